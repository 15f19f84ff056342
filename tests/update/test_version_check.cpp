// The version check and the update download against a download server of
// the test's own on 127.0.0.1: what each answer leads to (the messages, the
// builds' dates and MD5 texts, the update window asked for or not), the
// repeat while processing is disabled, and the downloaded file's checks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/log_file_fixture.h"
#include "foundation/test_files.h"
#include "foundation/test_http_server.h"
#include "host/main_state.h"
#include "ui/ui_fixture.h"
#include "update/update_files.h"
#include "update/update_window.h"
#include "update/version_check.h"

namespace {

// Runs the version check and the update download against a local server and judges them by the
// log, the main state and the window request. Most tests call the thread functions directly, so
// the work is done when the call returns; the repeating check gets a real thread. Tests first set
// the server's answer and the global address, then run the function, then read the log lines. The
// published MD5 in the main state links the two halves: the check stores it and the download is
// compared with it.
std::string upper(std::string text) {
  for (char& c : text) c = (char)toupper((unsigned char)c);
  return text;
}

std::vector<unsigned char> bytes_of(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// The stamped lines of the text log without their stamps.
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : text_lines(text)) {
    // Cuts at the first colon followed by a blank, so "stamp: warning: text" becomes "warning:
    // text". A line without such a colon is dropped.
    size_t body = line.find(": ");
    if (body != std::string::npos) lines.push_back(line.substr(body + 2));
  }
  return lines;
}

// One day after, the same day as and one day before the running library's build date, 2025-03-20,
// to try both sides of the date comparison.
const char dated_21_march[] = "Last-Modified: Fri, 21 Mar 2025 12:00:00 GMT";
const char dated_20_march[] = "Last-Modified: Thu, 20 Mar 2025 12:00:00 GMT";
const char dated_19_march[] = "Last-Modified: Wed, 19 Mar 2025 12:00:00 GMT";

// Gives every test a server, an add-on folder and a copied library that plays the running build.
// The log lives in the scratch folder and is closed in TearDown, before that folder's object is
// destroyed.
struct version_check_test : ::testing::Test {
  scratch_tree tree{L"ver"};
  test_http_server server;
  std::unique_ptr<log_file> log;
  // The two global addresses point into these strings, so they have to live as long as a check or
  // download may read them.
  std::wstring addon, own, info_url, library_url;
  std::string own_md5;
  main_state& m = g_main_state;
  const wchar_t* saved_info = version_info_address;
  const wchar_t* saved_library = update_address;

  void SetUp() override {
    prepare_ui_records();
    init_message_log(get_message_log());
    ASSERT_TRUE(server.start());
    addon = tree.make_folder(L"addons\\kestrix");
    // the running library: a build dated 2025-03-20 by its version number
    own = tree.file(L"kx_version_test.dll");
    ASSERT_TRUE(CopyFileW((update_tests_folder() + L"\\kx_version_test.dll").c_str(), own.c_str(), FALSE));
    // Taken from the copied file itself, so the server can publish exactly the running build or
    // something else.
    own_md5 = md5_hex(file_bytes(own));
    set_path(&m.addon_folder, addon);
    set_path(&m.own_path, own);
    m.processing_disabled = 0;
    m.remote_version_date = m.local_version_date = 0;
    fresh_log();
    // The request flag is process-wide. One left set would make the first row that expects no
    // window fail.
    window_asked_for();  // none left from another test
    info_url = server.url("/kestrix/x64/d3d11.dll.md5sum");
    library_url = server.url("/kestrix/x64/d3d11.dll");
    version_info_address = info_url.c_str();
    update_address = library_url.c_str();
  }
  // Puts back the addresses before their strings go, and sets the repeat time and the processing
  // flag to fixed values, so that no later check repeats quickly or without end.
  void TearDown() override {
    log.reset();
    version_info_address = saved_info;
    update_address = saved_library;
    version_check_repeat_ms = 120000;
    m.processing_disabled = 0;
    server.stop();
  }
  // Reuses a block that is already there, so the pointer stays the same, and overwrites the rest
  // of the first 383 characters with zeros.
  static void set_path(wchar_t** field, const std::wstring& value) {
    if (!*field) *field = static_cast<wchar_t*>(alloc_bytes(384 * sizeof(wchar_t)));
    wcsncpy(*field, value.c_str(), 383);
  }
  // Sets the answer for a path; tests call it again for the same path to change what the server
  // says. Without a header the answer carries no Last-Modified date.
  void serve(const char* path, int status, const std::string& body, const char* header = nullptr) {
    test_http_response r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Other";
    r.body = body;
    if (header) r.headers.push_back(header);
    server.add_route(path, r);
  }
  void fresh_log() {
    // The old log has to be closed before the new one opens the same file. Assigning directly
    // would build the new object while the old one still held it.
    log.reset();
    log = std::make_unique<log_file>(tree.path.c_str(), L"kestrix.log");
  }
  std::vector<std::string> lines() { return log_lines(log->read()); }
  // Takes the window request, if any, the way the frame pass does.
  bool window_asked_for() {
    // Read before the window is opened, because opening uses up the request and would always leave
    // zero.
    bool asked = update_window_requested() != 0;
    open_requested_update_window(&g_panel_registry);
    return asked;
  }
  // Goes the same way as the frame pass to get a real window state for the download to write to;
  // null if no window was made.
  vercheck_state* open_window() {
    request_update_window();
    open_requested_update_window(&g_panel_registry);
    panel* window = find_panel(&g_panel_registry, "vercheck");
    return window ? static_cast<vercheck_state*>(window->state) : nullptr;
  }
};

TEST_F(version_check_test, each_answer_of_the_server_asks_for_the_window_or_says_why_not) {
  std::string other = "0123456789abcdef0123456789abcdef";
  struct row {
    const char* name;
    bool unreachable;
    int status;
    std::string body;
    const char* header;
    const char* line;  // the one log line, starting so (none: no line)
    bool window;
  } rows[] = {
      {"unreachable", true, 0, "", nullptr, "warning: failed to get remote version info: error 12029 (", false},
      {"not found", false, 404, "", nullptr, "warning: failed to get remote version info. http response: 404", false},
      {"no body", false, 200, "", dated_21_march, "warning: failed to get remote version info: unknown error", false},
      {"the running build, in capitals", false, 200, upper(own_md5) + "  d3d11.dll\n", dated_21_march, nullptr, false},
      {"another build, older", false, 200, other, dated_19_march, nullptr, false},
      {"another build, the same day", false, 200, other, dated_20_march, nullptr, true},
      {"another build, newer", false, 200, other + "  d3d11.dll\n", dated_21_march, nullptr, true},
      {"an answer shorter than an MD5", false, 200, "abc\n", dated_21_march, nullptr, true},
  };
  // The table shows the order of the decision: a failed answer logs a warning, an equal MD5 ends
  // quietly whatever its date, and another MD5 asks for the window unless its date is earlier. So
  // 2025-03-19 is refused against 2025-03-20, while the same day is accepted.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fresh_log();
    // Declared outside the choice below, since the global address points into it until the row is
    // over. Nothing listens there, which gives error 12029, cannot connect.
    std::wstring closed = test_http_server::closed_url("/kestrix/x64/d3d11.dll.md5sum");
    version_info_address = r.unreachable ? closed.c_str() : info_url.c_str();
    serve("/kestrix/x64/d3d11.dll.md5sum", r.status, r.body, r.header);
    // Returns after one pass, because SetUp left processing enabled.
    download_version_info_thread(nullptr);
    std::vector<std::string> got = lines();
    if (r.line) {
      ASSERT_EQ(got.size(), 1u) << log->read();
      EXPECT_EQ(got[0].rfind(r.line, 0), 0u) << got[0];
      // Empty brackets would mean that no system text was found for the error number.
      EXPECT_EQ(got[0].find("()"), std::string::npos) << "the error has its text: " << got[0];
    } else {
      EXPECT_TRUE(got.empty()) << log->read();
    }
    // Also takes the request away, so the next row starts without one.
    EXPECT_EQ(window_asked_for(), r.window);
    version_info_address = info_url.c_str();
  }
}

TEST_F(version_check_test, the_builds_dates_and_md5_texts_are_kept_for_the_window) {
  std::string other = "FEDCBA9876543210FEDCBA9876543210";
  serve("/kestrix/x64/d3d11.dll.md5sum", 200, other + "  d3d11.dll\n", dated_21_march);
  download_version_info_thread(nullptr);
  EXPECT_EQ(m.remote_version_date, 20250321u);
  // The published date comes from the server's header and the local one from the library's version
  // number, so the two differ here by a day.
  EXPECT_EQ(m.local_version_date, 20250320u);
  ASSERT_NE(m.remote_md5, nullptr);
  // Kept in capitals as it came and cut after 32 characters: the two blanks and the file name of
  // the answer are not stored.
  EXPECT_EQ(std::string(m.remote_md5), other);
  for (int i = 32; i < 384; i++) ASSERT_EQ(m.remote_md5[i], 0) << i;
  ASSERT_NE(m.local_md5, nullptr);
  EXPECT_EQ(std::string(m.local_md5), own_md5);
  EXPECT_TRUE(window_asked_for());

  // what came, zero-filled, when the answer is shorter
  serve("/kestrix/x64/d3d11.dll.md5sum", 200, "ab", dated_21_march);
  download_version_info_thread(nullptr);
  EXPECT_EQ(std::string(m.remote_md5), "ab");
  // The block held 32 characters from the first check. Zeros from index 2 on prove that none of
  // them remain behind the shorter answer.
  for (int i = 2; i < 384; i++) ASSERT_EQ(m.remote_md5[i], 0) << i;

  // without its own file the program cannot tell its build
  set_path(&m.own_path, tree.file(L"gone.dll"));
  download_version_info_thread(nullptr);
  // Looks at the last line only, because this test keeps one log for its three checks.
  EXPECT_EQ(lines().back(), "warning: failed to get local version info");
}

TEST_F(version_check_test, while_processing_is_disabled_the_check_repeats_until_another_build_is_found) {
  serve("/kestrix/x64/d3d11.dll.md5sum", 200, own_md5, dated_21_march);
  version_check_repeat_ms = 100;
  m.processing_disabled = 1;
  // Needs its own thread: with processing disabled and the same build published, the function does
  // not return. The repeat time and the flag are set first, so the thread finds them from the
  // start.
  HANDLE first = CreateThread(nullptr, 0, download_version_info_thread, nullptr, 0, nullptr);
  ASSERT_NE(first, nullptr);
  CloseHandle(first);
  for (int waited = 0; waited < 30000 && server.received().size() < 2; waited += 20) Sleep(20);
  ASSERT_GE(server.received().size(), 2u);
  // Read once a second request has come, when the first pass has already stored its MD5. After two
  // more passes the pointer has to be the same, since others may hold it.
  char* block = m.remote_md5;
  for (int waited = 0; waited < 30000 && server.received().size() < 4; waited += 20) Sleep(20);
  ASSERT_GE(server.received().size(), 4u);
  EXPECT_EQ(m.remote_md5, block) << "the published MD5 keeps its one block";
  EXPECT_FALSE(window_asked_for());

  // another build is published: the window is asked for and the repeat ends
  serve("/kestrix/x64/d3d11.dll.md5sum", 200, "0123456789abcdef0123456789abcdef", dated_21_march);
  // Waits with the call that merely looks at the request; window_asked_for would take it and leave
  // nothing for the check that follows.
  for (int waited = 0; waited < 30000 && !update_window_requested(); waited += 20) Sleep(20);
  EXPECT_TRUE(window_asked_for());
  size_t asked = server.received().size();
  // Long enough for about six repeats of 100 ms, so a check still running would show up as further
  // requests.
  Sleep(600);
  EXPECT_EQ(server.received().size(), asked);
  m.processing_disabled = 0;
}

TEST_F(version_check_test, with_processing_enabled_the_same_build_is_asked_for_once) {
  serve("/kestrix/x64/d3d11.dll.md5sum", 200, own_md5, dated_21_march);
  version_check_repeat_ms = 50;
  download_version_info_thread(nullptr);
  // Eight repeats of 50 ms would fit in here, so a single request shows that the short repeat time
  // had no effect.
  Sleep(400);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(version_check_test, the_download_is_kept_only_when_it_is_the_published_build_of_this_program) {
  std::vector<unsigned char> build = file_bytes(kestrix_file());
  std::vector<unsigned char> no_program = file_bytes(update_tests_folder() + L"\\kx_version_test.dll");
  std::vector<unsigned char> entry_only = file_bytes(update_tests_folder() + L"\\record_update.dll");
  std::vector<unsigned char> text = bytes_of("not a library");
  // The name reported for a library that has c_closeandupdate but lacks the entries after it.
  std::string first_proxy_entry = get_update_export_names()[1];
  struct row {
    const char* name;
    std::vector<unsigned char> body;
    std::string published;  // the MD5 the version check found
    std::string warning;    // after "warning: " (none: verified)
  } rows[] = {
      {"the published build", build, upper(md5_hex(build)), ""},
      {"another file than published", build, "0123456789abcdef0123456789abcdef",
       "failed to verify kestrix update, hash mismatch: " + md5_hex(build)},
      {"no library", text, md5_hex(text), "failed to verify kestrix update, not a 64-bit library: " + md5_hex(text)},
      {"a library of another program", no_program, md5_hex(no_program),
       "failed to verify kestrix update, missing export c_closeandupdate: " + md5_hex(no_program)},
      {"a library without the proxy entries", entry_only, md5_hex(entry_only),
       "failed to verify kestrix update, missing export " + first_proxy_entry + ": " + md5_hex(entry_only)},
  };
  // Named after the running library's file and not after the file on the server, which is
  // d3d11.dll.
  std::wstring update_file = addon + L"\\kx_version_test.dll.dll_update";
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    prepare_ui_records();
    vercheck_state* state = open_window();
    ASSERT_NE(state, nullptr);
    fresh_log();
    // The block may not exist yet, as this test runs no version check that would make it.
    if (!m.remote_md5) m.remote_md5 = static_cast<char*>(alloc_bytes(384));
    // Cleared first because the copy brings just the 32 characters; the zero behind them ends the
    // text.
    memset(m.remote_md5, 0, 384);
    memcpy(m.remote_md5, r.published.data(), r.published.size());
    // an earlier download goes; a folder of that name is no download
    write_whole_file(addon + L"\\d3d11.dll.dll_update", std::string("earlier"));
    CreateDirectoryW((addon + L"\\kept.dll_update").c_str(), nullptr);
    // Built from iterators, so zero bytes inside the library do not cut the body short.
    serve("/kestrix/x64/d3d11.dll", 200, std::string(r.body.begin(), r.body.end()));
    download_update_thread(state);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u) << log->read();
    // Holds for the refused files too: a failed check leaves the file on disk and the verified
    // flag at 0.
    EXPECT_EQ(file_bytes(update_file), r.body) << "the file stays as it came";
    EXPECT_EQ(GetFileAttributesW((addon + L"\\d3d11.dll.dll_update").c_str()), INVALID_FILE_ATTRIBUTES);
    // The clean-up goes by the .dll_update ending, but the folder that has it must survive.
    EXPECT_NE(GetFileAttributesW((addon + L"\\kept.dll_update").c_str()), INVALID_FILE_ATTRIBUTES);
    if (r.warning.empty()) {
      // Logged in the lower case of md5_hex, although the published text was in capitals.
      EXPECT_EQ(got[0], "info: downloaded kestrix update: " + md5_hex(r.body));
      EXPECT_EQ(state->update_verified, 1);
    } else {
      EXPECT_EQ(got[0], "warning: " + r.warning);
      EXPECT_EQ(std::string(newest_message(9)->text), "<c=#FFFF60>warning</c>: " + r.warning);
      EXPECT_EQ(state->update_verified, 0);
    }
  }
}

TEST_F(version_check_test, a_failed_download_says_why_and_leaves_the_earlier_one_in_place) {
  struct row {
    const char* name;
    bool unreachable;
    int status;
    bool no_folder;
    const char* warning;  // after "warning: ", starting so
  } rows[] = {
      {"unreachable", true, 0, false, "failed to get kestrix update from server: error 12029 ("},
      {"server error", false, 500, false, "failed to get kestrix update from server: HTTP response 500"},
      {"no body", false, 200, false, "failed to get kestrix update from server: invalid data or response"},
      {"no add-on folder", false, 200, true, "failed to create temporary update file \""},
  };
  std::vector<unsigned char> build = file_bytes(kestrix_file());
  // In the first three rows the download fails before a file is written, so the earlier one must
  // survive. In the last the download succeeds and creating the file fails.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    prepare_ui_records();
    vercheck_state* state = open_window();
    fresh_log();
    write_whole_file(addon + L"\\d3d11.dll.dll_update", std::string("earlier"));
    // An empty body with status 200 is the "no body" case; the row without a folder needs a real
    // body to get as far as the file.
    serve("/kestrix/x64/d3d11.dll", r.status, r.no_folder ? std::string(build.begin(), build.end()) : "");
    std::wstring closed = test_http_server::closed_url("/kestrix/x64/d3d11.dll");
    update_address = r.unreachable ? closed.c_str() : library_url.c_str();
    if (r.no_folder) set_path(&m.addon_folder, tree.file(L"no such folder"));
    download_update_thread(state);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u) << log->read();
    EXPECT_EQ(got[0].rfind(std::string("warning: ") + r.warning, 0), 0u) << got[0];
    EXPECT_EQ(std::string(newest_message(9)->text).rfind(std::string("<c=#FFFF60>warning</c>: ") + r.warning, 0), 0u)
        << newest_message(9)->text;
    if (r.no_folder) {
      // Error 3 is path not found: the missing folder is reported, not created.
      EXPECT_NE(got[0].find("error 3 ("), std::string::npos) << got[0];
    }
    // Read through the fixture's own folder name, which stays right in the row that points the
    // main state elsewhere.
    EXPECT_EQ(read_file_text(addon + L"\\d3d11.dll.dll_update"), "earlier");
    EXPECT_EQ(state->update_verified, 0);
    set_path(&m.addon_folder, addon);
    // The closed address ends with this row, so the global must not keep pointing at it.
    update_address = library_url.c_str();
  }
}

}  // namespace

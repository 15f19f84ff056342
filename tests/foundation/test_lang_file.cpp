/*
 * Runs read_language and the translation download against a scratch folder and an HTTP server on
 * the local machine. The base fixture points g_main_state at that folder and at a fresh string
 * table, clears the download flags, and afterwards puts the folder, table and setting back. A test
 * writes a language file, applies it, and then compares the looked-up texts, the bytes on disk,
 * the text log and the newest entry of channel 9. The download tests also wait on
 * g_translation_download, which the fetch updates while the test goes on.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "foundation/test_http_server.h"
#include "foundation/lang_file.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "log_file_fixture.h"
#include "test_files.h"

namespace {

// True for a folder as well as for a file, so the checks on the .tmp path would also notice a
// folder left there.
int file_exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A null entry on the error channel becomes an empty string, which then fails the comparison with
// a readable message.
std::string newest_error_message() {
  message_entry* entry = newest_message(9);
  return entry ? entry->text : "";
}

class lang_file_test : public ::testing::Test {
 protected:
  // Must stay the first member: folder, lang_path and log are initialised from it in declaration
  // order, and it is destroyed after them.
  scratch_folder dir;
  std::wstring folder = dir.path;
  std::wstring lang_path = dir.file(L"kestrix_lang.ini");
  log_file log{dir.path.c_str(), L"kestrix.log"};
  wchar_t* saved_folder = nullptr;
  const char** saved_table = nullptr;
  uint32_t saved_check = 0;
  // g_main_state.addon_folder points at this buffer during a test. The zero fill supplies the
  // terminator, since wcsncpy writes at most 383 of the 384 characters and adds none when the path
  // is longer.
  wchar_t folder_text[384] = {};

  void SetUp() override {
    wcsncpy(folder_text, folder.c_str(), 383);
    saved_folder = g_main_state.addon_folder;
    g_main_state.addon_folder = folder_text;
    saved_table = g_main_state.string_table;
    // string_table_size counts entries, hence the factor. The new table has to be installed before
    // set_default_strings, so that the defaults do not go into the saved one.
    g_main_state.string_table = (const char**)alloc_bytes(string_table_size * sizeof(char*));
    set_default_strings();
    saved_check = g_settings.check_version3_lang;
    g_settings.check_version3_lang = 0;
    init_message_log(get_message_log());
    // Once a download has run, later calls do not fetch again, so both flags are cleared for each
    // test.
    g_translation_download.started = 0;
    g_translation_download.finished = 0;
  }

  void TearDown() override {
    g_main_state.addon_folder = saved_folder;
    g_main_state.string_table = saved_table;  // the test's table and texts stay allocated, as in the program
    g_settings.check_version3_lang = saved_check;
  }

  std::string log_text() { return log.read(); }
  std::string text(uint32_t id) { return get_ui_text(id); }
};

}  // namespace

// Only 390, 200, 0300 and 1208 count as replacements, which makes 4. The 300 outside [lang] is
// ignored, 0 and the keys that are no number are skipped, and 1500 is out of range and logged.
TEST_F(lang_file_test, overlay_turns_carets_into_line_feeds_and_skips_what_is_no_id) {
  std::wstring long_value(500, L'x');
  write_whole_file(lang_path, utf16_bytes(L"[other]\r\n300=not this section\r\n"
                                   L"[lang]\r\n"
                                   L"390=first words^second words\r\n"
                                   L"200=\u00dcbersicht \u2713 \u65e5\u672c\r\n"
                                   L"0=zero\r\n"
                                   L"word=not a number\r\n"
                                   L"url=http://127.0.0.1:1/never\r\n"
                                   L"1500=%s%n stays text\r\n"
                                   L"0300=leading zero\r\n"
                                   L"1208=" + long_value + L"\r\n"));
  // Taken before the overlay, to show below that a replaced text is neither freed nor overwritten
  // while a caller still holds it.
  const char* built_in_390 = get_ui_text(390);
  EXPECT_EQ(read_language(0), 4u);
  EXPECT_EQ(text(390), "first words\nsecond words");
  // The literal is split because a hex escape takes in every hex digit that follows: unsplit, the
  // "be" of "bersicht" would become part of \x9c.
  EXPECT_EQ(text(200), "\xc3\x9c" "bersicht \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac");
  EXPECT_EQ(text(300), "leading zero");
  EXPECT_EQ(text(1208), std::string(383, 'x')) << "values are read up to 383 characters";
  EXPECT_EQ(g_main_state.string_table[0], nullptr);
  EXPECT_EQ(text(133), "activations") << "ids the file does not name keep their texts";
  EXPECT_STREQ(built_in_390, "Log") << "the replaced text stays readable";

  std::string log = log_text();
  // Finding %s%n unchanged in the log shows that the value was not used as a format string.
  EXPECT_NE(log.find(": warning: out-of-range string id: 1500 (%s%n stays text)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("out-of-range string id: 0"), std::string::npos);
  EXPECT_EQ(g_translation_download.started, 0) << "no download while check_version3_lang is 0";
  EXPECT_EQ(language_reader, read_language) << "load_settings applies this file";
}

// Three ways of having nothing to apply: no file, a file without [lang], and no folder at all.
// Each gives 0.
TEST_F(lang_file_test, missing_file_or_section_replaces_nothing) {
  EXPECT_EQ(read_language(0), 0u);
  write_whole_file(lang_path, utf16_bytes(L"[session]\r\n390=elsewhere\r\n"));
  EXPECT_EQ(read_language(0), 0u);
  EXPECT_EQ(text(390), "Log");
  g_main_state.addon_folder = nullptr;
  EXPECT_EQ(read_language(0), 0u);
}

// The translation server is a server of the test's own on 127.0.0.1.
class lang_download_test : public lang_file_test {
 protected:
  test_http_server server;
  void SetUp() override {
    lang_file_test::SetUp();
    ASSERT_TRUE(server.start());
  }
  // Reverse order of SetUp: the server is stopped while the test's folder and table are still
  // installed.
  void TearDown() override {
    server.stop();
    lang_file_test::TearDown();
  }
  // Two ids and a url, so applying this file gives 2 and, with the check on, starts a fetch from
  // the test server.
  std::string old_file() {
    return utf16_bytes(L"[lang]\r\n390=old log\r\n200=old self\r\nurl=" + server.url("/lang.ini") + L"\r\n");
  }
  // Polls 1000 times at 10 ms, about ten seconds, and returns the flag as it stands, so a timeout
  // reaches the caller's ASSERT as 0.
  int wait_for_download() {
    for (int i = 0; i < 1000 && g_translation_download.finished == 0; i++) Sleep(10);
    return g_translation_download.finished;
  }
};

TEST_F(lang_download_test, one_download_per_start_replaces_the_file_byte_for_byte) {
  test_http_response response;
  response.body = utf16_bytes(L"[lang]\r\n390=new log\r\n826=new options\r\n");
  response.piece_bytes = 7;
  server.add_route("/lang.ini", response);
  write_whole_file(lang_path, old_file());
  g_settings.check_version3_lang = 1;

  // The 2 comes from the old file, which is applied at once while the download goes on. When
  // finished turns 1, the new file is both stored and applied, so the checks below need no further
  // wait.
  EXPECT_EQ(read_language(0), 2u);
  ASSERT_EQ(wait_for_download(), 1);
  EXPECT_EQ(read_file_text(lang_path), response.body);
  // The download is staged under this name and must have left it once the real file is replaced.
  EXPECT_FALSE(file_exists(lang_path + L".tmp"));
  EXPECT_EQ(text(390), "new log");
  EXPECT_EQ(text(826), "new options");
  EXPECT_EQ(text(200), "old self") << "ids missing from the new file keep their current texts";

  // later applications never fetch again
  read_language(0);
  read_language(1);
  // Gives an unwanted request time to reach the server before the requests are counted.
  Sleep(200);
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_EQ(g_translation_download.finished, 1);
}

TEST_F(lang_download_test, utf8_download_is_stored_as_utf16_and_keeps_its_letters) {
  test_http_response response;
  response.body = "\xEF\xBB\xBF[lang]\r\n390=Journal \xC3\xA9t\xC3\xA9 \xE2\x82\xAC\r\n";
  server.add_route("/lang.ini", response);
  write_whole_file(lang_path, old_file());
  g_settings.check_version3_lang = 1;
  read_language(0);
  ASSERT_EQ(wait_for_download(), 1);
  // The whole file is compared: the UTF-8 byte order mark is not carried over as text, and C3 A9
  // has become the single unit U+00E9. The lookup below turns it back into UTF-8.
  EXPECT_EQ(read_file_text(lang_path), utf16_bytes(L"[lang]\r\n390=Journal \u00e9t\u00e9 \u20ac\r\n"));
  EXPECT_EQ(text(390), "Journal \xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
}

// The file does carry a url, so the zero setting alone holds the fetch back; its two ids are still
// applied.
TEST_F(lang_download_test, with_check_off_no_download_starts_even_with_a_url) {
  write_whole_file(lang_path, old_file());
  g_settings.check_version3_lang = 0;
  EXPECT_EQ(read_language(0), 2u);
  Sleep(200);
  EXPECT_EQ(g_translation_download.started, 0);
  EXPECT_EQ(server.received().size(), 0u);
}

// Every failed download is reported to the text log and on the error
// channel, leaves the old file as it was and applies it again.
TEST_F(lang_download_test, failed_downloads_keep_the_old_file) {
  // status and body shape the server's answer, and refused swaps in a closed address. report is
  // matched as a beginning only, which is why some entries stop in mid-message.
  struct failure_case {
    const char* name;
    int status;
    const char* body;
    int refused;
    int temp_blocked;
    std::string report;
  } cases[] = {
      {"404", 404, "gone", 0, 0, "failed to get translation update from server: HTTP response 404"},
      {"503", 503, "", 0, 0, "failed to get translation update from server: HTTP response 503"},
      {"not a language file", 200, "<html><body>[nothing here]</body></html>", 0, 0,
       "failed to get translation update from server: invalid data or response"},
      {"empty", 200, "", 0, 0, "failed to get translation update from server: invalid data or response"},
      {"refused", 200, "", 1, 0, "failed to get translation update from server: error 12029 ("},
      {"file cannot be made", 200, "[lang]\r\n390=never stored\r\n", 0, 1, "failed to create translation file \""},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_http_response response;
    response.status = c.status;
    response.reason = c.status == 200 ? "OK" : "Failed";
    response.body = c.body;
    server.add_route("/lang.ini", response);
    std::string old_bytes = old_file();
    write_whole_file(lang_path, old_bytes);
    // A folder with the name of the staging file makes creating that file fail.
    if (c.temp_blocked) CreateDirectoryW((lang_path + L".tmp").c_str(), nullptr);
    // A marker that is neither the default nor the file's text, so "old log" below proves that the
    // file was read again.
    replace_ui_text(390, "before");
    uint32_t opened = get_error_window_requests();

    std::wstring url = c.refused ? test_http_server::closed_url("/")
                                 : server.url("/lang.ini");
    // http_get has run the callback by the time it returns and passes on its count of replaced
    // ids, so no polling is needed here.
    uint32_t count = http_get(url.c_str(), on_translation_downloaded, nullptr);
    // Has to go before the .tmp check below, which would report the folder too.
    if (c.temp_blocked) RemoveDirectoryW((lang_path + L".tmp").c_str());

    EXPECT_EQ(count, 2u) << "the old file is applied again";
    EXPECT_EQ(text(390), "old log");
    EXPECT_EQ(read_file_text(lang_path), old_bytes);
    EXPECT_FALSE(file_exists(lang_path + L".tmp"));
    std::string log = log_text();
    EXPECT_NE(log.find(": warning: " + c.report), std::string::npos) << log;
    // rfind from position 0 can match only at the start, so this tests a prefix. The channel's
    // text wraps "warning" in a colour tag, while the log line has it plain.
    EXPECT_EQ(newest_error_message().rfind("<c=#FFFF60>warning</c>: " + c.report, 0), 0u) << newest_error_message();
    EXPECT_EQ(get_error_window_requests(), opened + 1);
  }
}

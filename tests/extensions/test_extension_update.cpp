// An extension's self-update against the tests' loopback server: the new
// library replaces the working file only when it is a 64-bit DLL with both
// exports that loads, and every failure keeps the working file.
#include <gtest/gtest.h>
#include <windows.h>

#include "extension_fixture.h"
#include "foundation/test_http_server.h"

namespace {

// Returns the raw bytes in a string, so whole libraries can be compared with == and handed to the
// test server as a response body.
std::string file_bytes(const std::wstring& path) {
  std::vector<unsigned char> b = read_whole_file(path);
  return std::string(b.begin(), b.end());
}

// A copy of a library whose header says it is for 32-bit x86.
std::string as_x86(std::string image) {
  // The 32-bit value at 0x3C is the offset of the PE signature. The machine field follows its four
  // bytes, so 4C 01 at pe + 4 reads as 0x014C, the x86 value. The image is taken by value, so the
  // caller's copy keeps its own machine field.
  uint32_t pe = *reinterpret_cast<const uint32_t*>(image.data() + 0x3C);
  image[pe + 4] = 0x4C;
  image[pe + 5] = 0x01;
  return image;
}

// Gives each test its own running server and the exact bytes of both fixture builds. v1 is what a
// kept file must still equal, v2 what a replaced one must equal.
struct update : extension_host_test {
  test_http_server server;
  std::string v1 = file_bytes(fixture_library(L"kx_ext_fixture.dll"));
  std::string v2 = file_bytes(fixture_library(L"kx_ext_fixture_v2.dll"));
  void SetUp() override {
    extension_host_test::SetUp();
    ASSERT_TRUE(server.start());
    // Set after the base SetUp, so a load in these tests looks for an update unless the test
    // itself turns the setting off again.
    g_settings.check_version3_ext = 1;
  }
  void TearDown() override {
    extension_host_test::TearDown();
    server.stop();
  }
  // The address as the messages show it: from the host name on.
  std::string shown(const std::wstring& url) { return narrow(url.substr(url.find(L"://") + 3)); }
};

// One download and its expected outcome. A null channel_text means no warning is expected, so the
// message and error window checks are skipped.
struct update_row {
  const char* label;
  const char* body;       // "v2", "plain", "x86", "empty"
  int status;
  const char* build;      // the build text of what loaded afterwards
  const char* log_text;   // %s: the library's path; %u: the address from the host on
  const char* channel_text;
};

// The 404 row still sends a good library, so only the status can cause its refusal. The error 193
// texts stop at the opening parenthesis, which leaves the words after it uncompared.
const update_row update_rows[] = {
    {"a new version", "v2", 200, "fixture 2", "extensions: retrieved update for \"%s\"\n", nullptr},
    {"not found", "v2", 404, "fixture 1", "warning: failed to retrieve extension \"%u\": HTTP response 404\n",
     "<c=#FFFF60>warning</c>: failed to retrieve extension \"%u\": HTTP response 404"},
    {"a library without the update export", "plain", 200, "fixture 1",
     "warning: failed to retrieve \"%s\", missing update export\n",
     "<c=#FFFF60>warning</c>: failed to retrieve \"%s\", missing update export"},
    {"a 32-bit library", "x86", 200, "fixture 1", "warning: failed to load \"%s\": error 193 (",
     "<c=#FFFF60>warning</c>: failed to load \"%s\": error 193 ("},
    {"an empty file", "empty", 200, "fixture 1", "warning: failed to load \"%s\": error 193 (",
     "<c=#FFFF60>warning</c>: failed to load \"%s\": error 193 ("},
};

// Replaces the first %s and the first %u as plain text, not through printf. A placeholder that is
// absent is simply skipped.
std::string fill(const char* text, const std::string& path, const std::string& address) {
  std::string out = text;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  at = out.find("%u");
  if (at != std::string::npos) out.replace(at, 2, address);
  return out;
}

// All rows share one fixture, so the log and the error window count build up from row to row.
// Separate routes and file names, and a count taken before each load, keep the rows apart.
TEST_F(update, the_download_replaces_the_file_only_when_it_is_a_usable_extension) {
  int n = 0;
  for (const update_row& row : update_rows) {
    SCOPED_TRACE(row.label);
    std::string route = "/ext" + std::to_string(n) + ".dll";
    // n is raised here, after the route has used it, so the first row pairs /ext0.dll with
    // updated0.dll.
    std::wstring file = L"updated" + std::to_wstring(n++) + L".dll";
    test_http_response response;
    response.status = row.status;
    response.reason = row.status == 200 ? "OK" : "Not Found";
    std::string body = row.body;
    response.body = body == "v2" ? v2 : body == "plain" ? file_bytes(fixture_library(L"kx_ext_plain.dll"))
                    : body == "x86" ? as_x86(v2) : "";
    server.add_route(route, response);
    std::wstring url = server.url(route);
    std::wstring path = place(file.c_str(), "url=" + narrow(url) + "\nname=" + narrow(file));
    std::string path_utf8 = narrow(path);
    uint32_t errors = get_error_window_requests();

    // Zero is expected in the failing rows too: a refused update must not stop the working library
    // from loading.
    EXPECT_EQ(load_library_as_extension(path), 0u);
    extension_slot* s = loaded_slot(narrow(file).c_str());
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->build, row.build);
    EXPECT_TRUE(log_has(fill(row.log_text, path_utf8, shown(url)))) << log_text();
    if (row.channel_text) {
      std::string expected = fill(row.channel_text, path_utf8, shown(url));
      // Comparing only the first expected.size() characters makes this a prefix test, so the
      // message may go on after the expected text.
      EXPECT_EQ(recent_messages(9, 1)[0].compare(0, expected.size(), expected), 0) << recent_messages(9, 1)[0];
      EXPECT_EQ(get_error_window_requests(), errors + 1);
    }
    bool replaced = std::string(row.build) == "fixture 2";
    // The build text tells which library was loaded; these two lines check the file on disk. It
    // must equal one build or the other in full, so a partly written file fails in every row.
    EXPECT_EQ(file_bytes(path) == v2, replaced);
    EXPECT_EQ(file_bytes(path) == v1, !replaced);
    if (!replaced) {
      // The path is part of the search because the log still holds the success line of the first
      // row.
      EXPECT_EQ(log_text().find("retrieved update for \"" + path_utf8), std::string::npos);
    }
    // a download that was written and then turned down stays beside the file
    bool tmp_left = GetFileAttributesW((path + L".tmp").c_str()) != INVALID_FILE_ATTRIBUTES;
    EXPECT_EQ(tmp_left, row.status == 200 && !replaced);
    DeleteFileW((path + L".tmp").c_str());
  }
}

TEST_F(update, a_closed_port_keeps_the_extension_as_it_was) {
  std::wstring url = test_http_server::closed_url("/gone.dll");
  std::wstring path = place(L"unreachable.dll", "url=" + narrow(url));
  EXPECT_EQ(load_library_as_extension(path), 0u);
  EXPECT_STREQ(loaded_slot("unreachable")->build, "fixture 1");
  // Ends before the error number, so the test does not depend on which code the failed connection
  // gives.
  std::string expected = "warning: failed to retrieve extension \"" + shown(url) + "\": error ";
  EXPECT_TRUE(log_has(expected)) << log_text();
  EXPECT_EQ(recent_messages(9, 1)[0].find("<c=#FFFF60>warning</c>: failed to retrieve extension \"" + shown(url) +
                                          "\": error "),
            0u);
  EXPECT_EQ(file_bytes(path), v1);
}

TEST_F(update, a_file_that_cannot_be_replaced_stays_and_says_so) {
  test_http_response response;
  response.body = v2;
  server.add_route("/held.dll", response);
  std::wstring path = place(L"held.dll", "url=" + narrow(server.url("/held.dll")));
  // someone else has the file open without letting it be deleted
  HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // The open handle shares reading but not deletion, so the library can still be loaded while its
  // replacement fails.
  EXPECT_EQ(load_library_as_extension(path), 0u);
  CloseHandle(held);
  std::string text = log_text();
  std::string expected = "warning: failed to replace \"" + narrow(path) + "\": error ";
  size_t at = text.find(expected);
  // An assertion, because the next search starts at this position and so skips the error number in
  // between.
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find(". manual update required\n", at), std::string::npos) << text;
  EXPECT_EQ(text.find("retrieved update"), std::string::npos);
  EXPECT_EQ(file_bytes(path), v1);
  // Unlike a download refused as unusable, one that could not be put in place leaves no .tmp file
  // behind.
  EXPECT_EQ(GetFileAttributesW((path + L".tmp").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_STREQ(loaded_slot("held")->build, "fixture 1");
}

TEST_F(update, nothing_is_requested_without_an_address_or_with_update_checks_off) {
  test_http_response response;
  response.body = v2;
  server.add_route("/never.dll", response);
  ASSERT_EQ(load_library_as_extension(place(L"no_address.dll")), 0u);
  // With checks on, the extension is asked for its address and has none to give. With checks off,
  // further down, it is not even asked.
  EXPECT_TRUE(journal_has("no_address get_update_url build=" + std::string(extension_build_text()) + " constant=11"));
  g_settings.check_version3_ext = 0;
  std::wstring path = place(L"checks_off.dll", "url=" + narrow(server.url("/never.dll")));
  ASSERT_EQ(load_library_as_extension(path), 0u);
  EXPECT_TRUE(journal_of("checks_off get_update_url").empty());
  // Looked at after both loads, so one check covers the two cases.
  EXPECT_TRUE(server.received().empty());
  EXPECT_STREQ(loaded_slot("checks_off")->build, "fixture 1");
}

TEST_F(update, a_joining_extension_still_reports_its_update_failures) {
  test_http_response response;
  response.status = 404;
  response.reason = "Not Found";
  server.add_route("/joined.dll", response);
  std::wstring url = server.url("/joined.dll");
  // The library is loaded directly and then handed to addextension2, which is looked up among the
  // test program's own exports, so the program must export it by that name.
  HMODULE module = LoadLibraryW(place(L"joined.dll", "url=" + narrow(url)).c_str());
  auto addextension2 = reinterpret_cast<uint32_t (*)(HMODULE)>(GetProcAddress(GetModuleHandleW(nullptr), "addextension2"));
  EXPECT_EQ(addextension2(module), 0u);
  EXPECT_TRUE(log_has("warning: failed to retrieve extension \"" + shown(url) + "\": HTTP response 404\n"));
}

TEST(update_image, only_an_x64_dll_with_both_exports_passes) {
  std::string v2 = file_bytes(fixture_library(L"kx_ext_fixture_v2.dll"));
  std::string plain = file_bytes(fixture_library(L"kx_ext_plain.dll"));
  // the headers and the section table, nothing after them
  uint32_t pe = *reinterpret_cast<const uint32_t*>(v2.data() + 0x3C);
  uint16_t sections = *reinterpret_cast<const uint16_t*>(v2.data() + pe + 6);
  uint16_t optional = *reinterpret_cast<const uint16_t*>(v2.data() + pe + 20);
  // 24 is the 4-byte signature plus the 20-byte file header, and each section header takes 40
  // bytes. With an optional header of 240 bytes and 6 sections, the cut falls at pe + 504. The
  // headers still describe a 64-bit DLL, but the export data they point to is gone, hence the
  // missing export result.
  std::string truncated = v2.substr(0, pe + 24 + optional + 40u * sections);
  struct image_row {
    const char* label;
    std::string bytes;
    uint32_t result;
  } rows[] = {
      {"the fixture", v2, update_image_ok},
      {"no extension exports", plain, update_image_missing_export},
      {"x86", as_x86(v2), update_image_not_dll64},
      {"nothing", "", update_image_not_dll64},
      {"text", std::string(4096, 'x'), update_image_not_dll64},
      {"cut after the headers", truncated, update_image_missing_export},
      {"a program, not a library", file_bytes(program_folder() + L"test_extension_update.exe"),
       update_image_not_dll64},
  };
  // The empty row passes a size of 0, so the check has to go by the size before it reads a byte.
  for (const image_row& row : rows)
    EXPECT_EQ(check_update_image(reinterpret_cast<const uint8_t*>(row.bytes.data()), row.bytes.size()), row.result)
        << row.label;
}

}  // namespace

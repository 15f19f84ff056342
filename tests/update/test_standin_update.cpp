// The self-update in the running add-on: the stand-in game with the add-on as
// its d3d11.dll, pointed at a download server of the test's own that
// publishes another build. The add-on finds it, opens its update window,
// downloads the build next to itself and verifies it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "foundation/test_http_server.h"
#include "rig/child_process.h"
#include "update/update_files.h"

namespace {

TEST(standin_update, the_running_add_on_finds_the_published_build_downloads_and_verifies_it) {
  scratch_tree tree(L"sup");
  std::wstring game = tree.file(L"standin_game.exe");
  ASSERT_TRUE(CopyFileW((update_tests_folder() + L"\\standin_game.exe").c_str(), game.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(kestrix_file().c_str(), tree.file(L"d3d11.dll").c_str(), FALSE));
  // the published build: this one with other bytes after its end
  std::vector<unsigned char> build = file_bytes(kestrix_file());
  std::string trailer = "\nthe next build\n";
  build.insert(build.end(), trailer.begin(), trailer.end());
  std::string md5 = md5_hex(build);

  test_http_server server;
  ASSERT_TRUE(server.start());
  test_http_response info;
  info.body = md5 + "  d3d11.dll\n";
  info.headers.push_back("Last-Modified: Fri, 21 Mar 2025 12:00:00 GMT");
  server.add_route("/kestrix/x64/d3d11.dll.md5sum", info);
  test_http_response library;
  library.body.assign(build.begin(), build.end());
  server.add_route("/kestrix/x64/d3d11.dll", library);

  ASSERT_TRUE(set_program_load_order(L"standin_game.exe", "d3d11,dxgi=n,b", false));
  std::wstring url = server.url("");
  std::wstring command = L"\"" + game + L"\" --entry d3d11 --seconds 6 --update-server " + url;
  child_run run = run_child(game, command, tree.path, nullptr, 120000, 0xDEAD);
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_NE(run.output.find("standin: the add-on downloads from " + to_utf8(url)), std::string::npos) << run.output;

  std::string log = read_file_text(tree.file(L"addons\\kestrix\\kestrix.log"));
  EXPECT_NE(log.find("info: downloaded kestrix update: " + md5), std::string::npos) << log;
  EXPECT_EQ(log.find("warning"), std::string::npos) << log;
  EXPECT_EQ(file_bytes(tree.file(L"addons\\kestrix\\d3d11.dll.dll_update")), build);
  std::vector<std::string> asked = server.received();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].rfind("GET /kestrix/x64/d3d11.dll.md5sum ", 0), 0u) << asked[0];
  EXPECT_EQ(asked[1].rfind("GET /kestrix/x64/d3d11.dll ", 0), 0u) << asked[1];
  server.stop();
}

}  // namespace

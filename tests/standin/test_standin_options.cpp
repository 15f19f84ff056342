// The running add-on in the stand-in game draws its options window at the
// first start, and its "use advanced style options" switch, saved in the
// window's params, decides at start whether the saved colours apply: with
// the switch on the saved core colours colour the windows' grey texts (here
// magenta, a colour the game's picture never has); with a fresh window
// section (the two-byte "AAA=" params) the same saved colours are ignored.
// When the game closes its window the add-on saves its settings: the
// window's params with their full twelve bytes, and the colours only while
// the switch is on.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/test_files.h"
#include "rig/child_process.h"
#include "standin/png_reading.h"

namespace {


std::string base64(const void* bytes, DWORD size) {
  DWORD n = 0;
  CryptBinaryToStringA(static_cast<const BYTE*>(bytes), size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n);
  std::string text(n, '\0');
  CryptBinaryToStringA(static_cast<const BYTE*>(bytes), size, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, &text[0], &n);
  text.resize(n);
  return text;
}

std::vector<uint8_t> unbase64(const std::string& text) {
  DWORD n = 0;
  CryptStringToBinaryA(text.c_str(), (DWORD)text.size(), CRYPT_STRING_BASE64, nullptr, &n, nullptr, nullptr);
  std::vector<uint8_t> bytes(n);
  if (n) CryptStringToBinaryA(text.c_str(), (DWORD)text.size(), CRYPT_STRING_BASE64, bytes.data(), &n, nullptr, nullptr);
  bytes.resize(n);
  return bytes;
}

// A value of kestrix.ini as saved.
std::string ini_value(const std::wstring& ini, const wchar_t* section, const wchar_t* key) {
  wchar_t value[4096] = {};
  GetPrivateProfileStringW(section, key, L"", value, 4096, ini.c_str());
  std::wstring w(value);
  return std::string(w.begin(), w.end());
}

// The pixels of the screenshot in the saved grey's magenta.
uint32_t count_magenta(const std::vector<uint8_t>& rgba) {
  uint32_t n = 0;
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i] > 230 && rgba[i + 1] < 40 && rgba[i + 2] > 230) n++;
  return n;
}

void remove_folder(const std::wstring& folder) {
  if (testing::Test::HasFailure()) return;
  std::wstring from = folder + L'\0';
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

TEST(standin_options, the_saved_switch_decides_whether_the_saved_colours_apply) {
  // the core palette as saved: its first nine rows, CCOL_MGREY (row 8) magenta
  float core[9][4];
  for (auto& row : core) row[0] = row[1] = row[2] = row[3] = 1;
  core[0][3] = 0;
  core[8][0] = 1;
  core[8][1] = 0;
  core[8][2] = 1;
  uint8_t switch_on[12] = {};
  switch_on[4] = 1;
  struct {
    const char* what;
    std::string options_section;  // the options window's saved section
    bool magenta;
  } table[] = {
      {"switch on", "[panel_options]\r\nvisible=1\r\nparams=" + base64(switch_on, sizeof switch_on) + "\r\n", true},
      {"a fresh window section", "[panel_options]\r\nvisible=1\r\nparams=AAA=\r\n", false},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::wstring root = std::wstring(cwd) + L"\\standin_runs";
    CreateDirectoryW(root.c_str(), nullptr);
    std::wstring folder = root + L"\\options_" + std::to_wstring(row.magenta) + L"_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    std::wstring own = program_folder();
    ASSERT_TRUE(CopyFileW((own + L"standin_game.exe").c_str(), (folder + L"\\standin_game.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW((own + L"..\\kestrix.dll").c_str(), (folder + L"\\d3d11.dll").c_str(), FALSE));
    CreateDirectoryW((folder + L"\\addons").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\addons\\kestrix").c_str(), nullptr);
    std::string ini = "[session]\r\nappearance_krx_colours=" + base64(core, sizeof core) + "\r\n" + row.options_section;
    ASSERT_TRUE(write_whole_file(folder + L"\\addons\\kestrix\\kestrix.ini", ini));

    ASSERT_TRUE(set_program_load_order(L"standin_game.exe", "d3d11,dxgi=n,b", false));
    std::wstring exe = folder + L"\\standin_game.exe";
    child_run run = run_child(exe, L"\"" + exe + L"\" --entry d3d11 --frames 40 --png shot.png --min-ticks 48", folder,
                              nullptr, 120000, 0xDEAD);
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(decode_png(folder + L"\\shot.png", &w, &h, &rgba)) << run.output;
    uint32_t magenta = count_magenta(rgba);
    if (row.magenta) EXPECT_GT(magenta, 50u) << "the options window's headings in the saved grey";
    else EXPECT_EQ(magenta, 0u);

    // the game closed its window: the settings as the add-on saved them
    std::wstring saved = folder + L"\\addons\\kestrix\\kestrix.ini";
    EXPECT_NE(read_file_text(folder + L"\\addons\\kestrix\\kestrix.log").find("info: game exit"), std::string::npos);
    std::vector<uint8_t> params = unbase64(ini_value(saved, L"panel_options", L"params"));
    ASSERT_EQ(params.size(), 12u) << "the window's params with their twelve bytes";
    EXPECT_EQ(params[4], row.magenta ? 1 : 0);
    std::vector<uint8_t> colours = unbase64(ini_value(saved, L"session", L"appearance_krx_colours"));
    if (row.magenta) {
      // written back whole from the live palette: the saved rows and the tenth's default
      ASSERT_EQ(colours.size(), 160u);
      EXPECT_EQ(memcmp(colours.data(), core, sizeof core), 0);
    } else {
      EXPECT_EQ(colours.size(), sizeof core) << "left as it was";
    }
    remove_folder(folder);
  }
}

}  // namespace

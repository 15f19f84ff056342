/*
 * Prepares the add-on's settings for a crash run and translates the crash kinds to and from their
 * names. Settings go through the ini file beside the running program, while the extended mode is
 * written straight into the add-on's live state.
 */
#include "standin/standin_crash.h"

#include <shlobj.h>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "host/main_state.h"
#include "standin/sites.h"
#include "standin/standin_windows.h"

namespace {

const wchar_t* const crash_kind_names[] = {L"", L"assertion", L"fatal", L"exception", L"report"};

std::wstring addon_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring game(path, n);
  return game.substr(0, game.find_last_of(L'\\') + 1) + L"addons\\kestrix";
}

}  // namespace

// The search starts after the empty first name, so an empty text gives -1.
int parse_crash_kind(const wchar_t* text) {
  for (int kind = standin_crash_assertion; kind <= standin_crash_report; kind++)
    if (wcscmp(text, crash_kind_names[kind]) == 0) return kind;
  return -1;
}

const char* get_crash_kind_name(int kind) {
  static const char* const names[] = {"none", "assertion", "fatal", "exception", "report"};
  return kind >= 0 && kind <= standin_crash_report ? names[kind] : "?";
}

int write_addon_setting(const wchar_t* key, uint32_t value) { return write_addon_ini(L"session", key, value); }

int write_addon_ini(const wchar_t* section, const wchar_t* key, uint32_t value) {
  std::wstring folder = addon_folder();
  int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // A folder that is already there counts as success.
  if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS) return 0;
  std::wstring ini = folder + L"\\kestrix.ini";
  // CREATE_NEW fails on an existing file, which leaves its contents alone and skips the mark.
  HANDLE file = CreateFileW(ini.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    // WritePrivateProfileStringW writes UTF-16 only into a file that already is UTF-16, so the
    // mark has to come first.
    const unsigned char mark[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file, mark, sizeof mark, &written, nullptr);
    CloseHandle(file);
  }
  wchar_t text[16];
  swprintf(text, 16, L"%u", value);
  return WritePrivateProfileStringW(section, key, text, ini.c_str()) ? 1 : 0;
}

int set_addon_extended_mode(uint32_t value) {
  shared_pointer_block block = read_shared_block();
  if (!block.state) return 0;
  block.state->extended_mode = value;
  return 1;
}

// The text viewer the crash message opens the saved log with, as the tests
// see it: a recording program registered for .log files in the tests' Wine
// prefix, so the shell's "open" starts no viewer and only notes what it was
// given (record_open.cpp).
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "crash/report_lines.h"
#include "foundation/test_files.h"

// The folder of the test programs (the recording program lies there too).
inline std::wstring tests_folder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  *wcsrchr(path, L'\\') = 0;
  return path;
}

inline std::string utf8(const std::wstring& text) {
  char out[4096];
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out, sizeof out, nullptr, nullptr);
  return out;
}

// The shell opens .log files of this prefix with the recording program.
inline void register_log_viewer() {
  std::wstring command = L"\"" + tests_folder() + L"\\record_open.exe\" \"%1\"";
  const wchar_t* kind = L"kestrix.test.logfile";
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L".log", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)kind, (DWORD)((wcslen(kind) + 1) * 2));
    RegCloseKey(key);
  }
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, L"kestrix.test.logfile\\shell\\open\\command", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS) {
    RegSetValueExW(key, nullptr, 0, REG_SZ, (const BYTE*)command.c_str(), (DWORD)((command.size() + 1) * 2));
    RegCloseKey(key);
  }
}

inline std::wstring opened_record() { return tests_folder() + L"\\opened_logs.txt"; }

// What the recording program was asked to open, since offset in its record,
// that names this folder.
inline std::vector<std::string> opened_in(const std::wstring& folder, size_t offset) {
  std::string name = utf8(folder.substr(folder.rfind(L'\\') + 1));
  std::string record = read_file_text(opened_record());
  std::vector<std::string> found;
  for (const std::string& line : split_lines(record.size() > offset ? record.substr(offset) : ""))
    if (line.find(name) != std::string::npos) found.push_back(line);
  return found;
}

// A text log file of a test's own: made in a temp folder under the working
// directory, installed as the text log's handle, read back, removed at the end.
#pragma once
#include <windows.h>
#include <string>
#include "foundation/text_log.h"
#include "test_files.h"

struct log_file {
  std::wstring path;
  HANDLE previous;
  log_file(const wchar_t* folder, const wchar_t* name) {
    CreateDirectoryW(folder, nullptr);
    path = std::wstring(folder) + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    previous = get_text_log_handle();
    set_text_log_handle(file);
  }
  ~log_file() {
    CloseHandle(get_text_log_handle());
    set_text_log_handle(previous);
    DeleteFileW(path.c_str());
  }
  std::string read() { return read_file_text(path); }
};

// A text log file of a test's own: made in a temp folder under the working
// directory, installed as the text log's handle, read back, removed at the end.
#pragma once
#include <windows.h>
#include <cctype>
#include <cstring>
#include <string>
#include "foundation/message_log.h"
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

// The newest entry of a message-log channel.
inline message_entry* newest_message(uint32_t channel) {
  return (message_entry*)get_prev_ring_record(get_message_log()->rings[channel], nullptr, nullptr);
}

// Whether text starts with the shape: 'd' stands for any digit, every other
// character for itself.
inline bool starts_with_shape(const char* text, const char* shape) {
  for (size_t i = 0; shape[i]; i++)
    if (shape[i] == 'd' ? !isdigit((unsigned char)text[i]) : text[i] != shape[i]) return false;
  return true;
}

// Scratch files of the tests: a folder of its own under the working directory
// for every test case and process (one per test: a second scratch_folder in
// the same test is the same folder), and whole-file reads and writes.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

struct scratch_folder {
  std::wstring path;
  scratch_folder() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    path = std::wstring(cwd) + L"\\kx_scratch_" + std::wstring(name.begin(), name.end()) + L"_" +
           std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~scratch_folder() {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileW((path + L"\\" + found.cFileName).c_str());
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }
  std::wstring file(const wchar_t* name) const { return path + L"\\" + name; }
};

inline std::vector<unsigned char> read_whole_file(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return bytes;
  LARGE_INTEGER size;
  GetFileSizeEx(file, &size);
  bytes.resize((size_t)size.QuadPart);
  DWORD got = 0;
  if (!bytes.empty()) ReadFile(file, bytes.data(), (DWORD)bytes.size(), &got, nullptr);
  bytes.resize(got);
  CloseHandle(file);
  return bytes;
}

inline std::string read_file_text(const std::wstring& path) {
  std::vector<unsigned char> bytes = read_whole_file(path);
  return std::string(bytes.begin(), bytes.end());
}

// false (and a failure added) when the file cannot be created or written
inline bool write_whole_file(const std::wstring& path, const void* data, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot create a scratch file (error " << GetLastError() << ")";
    return false;
  }
  DWORD written = 0;
  BOOL ok = size ? WriteFile(file, data, (DWORD)size, &written, nullptr) : TRUE;
  CloseHandle(file);
  if (!ok || written != size) {
    ADD_FAILURE() << "cannot write a scratch file (error " << GetLastError() << ")";
    return false;
  }
  return true;
}

inline bool write_whole_file(const std::wstring& path, const std::string& bytes) {
  return write_whole_file(path, bytes.data(), bytes.size());
}

// The lines of a text without their line ends ("\n" or "\r\n"), a last line
// without one too.
inline std::vector<std::string> text_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

// An ini file's bytes as the profile functions keep it: UTF-16LE with its mark.
inline std::string utf16_bytes(const std::wstring& text) {
  std::string bytes = "\xFF\xFE";
  bytes.append((const char*)text.data(), text.size() * sizeof(wchar_t));
  return bytes;
}

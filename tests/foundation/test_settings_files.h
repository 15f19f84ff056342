// Scratch ini files for the settings and appearance tests: a folder of its
// own under the working directory for every test case.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>

// Owns one folder for the life of a test. The name combines suite, test and process id, so tests
// and parallel runs do not share files. It must be created while a test is running, as a fixture
// member or a local, because GoogleTest has no current test info outside one.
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
        // Only plain files are deleted. RemoveDirectoryW needs an empty folder, so a subfolder
        // made by a test would keep the whole folder in place.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileW((path + L"\\" + found.cFileName).c_str());
      } while (FindNextFileW(find, &found));
      // Must come before the removal, since an open search handle keeps the folder in use.
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }
  // Only builds the path; no file is created, which lets tests name absent files.
  std::wstring file(const wchar_t* name) const { return path + L"\\" + name; }
};

// Returns an empty vector for a file that cannot be opened, the same as for an empty file.
inline std::vector<unsigned char> read_whole_file(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  // Sharing for writing allows reading a file that is still open for writing elsewhere.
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

// Replaces existing content. A size of 0 leaves an empty file.
inline void write_whole_file(const std::wstring& path, const void* data, size_t size) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  if (size) WriteFile(file, data, (DWORD)size, &written, nullptr);
  CloseHandle(file);
}

// Writes an ini file as UTF-16LE with its byte-order mark.
inline void write_utf16_ini(const std::wstring& path, const std::wstring& text) {
  // In little-endian order this character is stored as the bytes FF FE.
  std::wstring content = L"\xFEFF" + text;
  write_whole_file(path, content.data(), content.size() * sizeof(wchar_t));
}

// What the self-update tests share: their folders and files, the message
// boxes of an update process (found among the windows of that process, read
// and answered with OK) and the processes they start and end.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "foundation/test_files.h"
#include "host/kestrix_file.h"

inline std::wstring update_tests_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring text(path, n);
  return text.substr(0, text.find_last_of(L'\\'));
}

inline std::string to_utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The lower-case hex MD5 of the bytes, by the system's own crypto provider
// (not the add-on's checksum code, which is what the tests check).
inline std::string md5_hex(const std::vector<unsigned char>& bytes) {
  HCRYPTPROV provider = 0;
  HCRYPTHASH hash = 0;
  std::string text;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return text;
  if (CryptCreateHash(provider, CALG_MD5, 0, 0, &hash)) {
    CryptHashData(hash, bytes.data(), (DWORD)bytes.size(), 0);
    BYTE digest[16];
    DWORD size = sizeof digest;
    if (CryptGetHashParam(hash, HP_HASHVAL, digest, &size, 0)) {
      static const char hex[] = "0123456789abcdef";
      for (DWORD i = 0; i < size; i++) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
      }
    }
    CryptDestroyHash(hash);
  }
  CryptReleaseContext(provider, 0);
  return text;
}

// A folder tree of the test's own under the working directory, removed whole
// at the end.
struct scratch_tree {
  std::wstring path;
  explicit scratch_tree(const wchar_t* tag) {
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    path = std::wstring(cwd) + L"\\kx_" + tag + L"_" + std::wstring(name.begin(), name.end()) + L"_" +
           std::to_wstring(GetCurrentProcessId());
    for (wchar_t& c : path)
      if (c == L'/') c = L'_';
    remove(path);
    CreateDirectoryW(path.c_str(), nullptr);
  }
  ~scratch_tree() { remove(path); }
  std::wstring file(const std::wstring& name) const { return path + L"\\" + name; }
  std::wstring make_folder(const std::wstring& name) const {
    std::wstring at = path;
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find(L'\\', start);
      if (end == std::wstring::npos) end = name.size();
      at += L"\\" + name.substr(start, end - start);
      CreateDirectoryW(at.c_str(), nullptr);
      start = end + 1;
    }
    return at;
  }
  static void remove(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring inner = folder + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove(inner);
        else
          DeleteFileW(inner.c_str());
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
    // a process just ended may still hold the folder as its current one
    for (int tries = 0; tries < 40 && !RemoveDirectoryW(folder.c_str()) &&
                        GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
         tries++)
      Sleep(50);
  }
};

inline std::vector<unsigned char> file_bytes(const std::wstring& path) { return read_whole_file(path); }

// A copy of a file with bytes put after its end (a library loads the same,
// its file differs).
inline void copy_with_trailer(const std::wstring& from, const std::wstring& to, const std::string& trailer) {
  std::vector<unsigned char> bytes = read_whole_file(from);
  ASSERT_FALSE(bytes.empty()) << to_utf8(from);
  bytes.insert(bytes.end(), trailer.begin(), trailer.end());
  write_whole_file(to, bytes.data(), bytes.size());
}

// ---- message boxes of one process -----------------------------------------

namespace update_box_detail {
struct search {
  DWORD owner;
  HWND found;
  std::wstring text;
};
inline BOOL CALLBACK read_child(HWND child, LPARAM p) {
  search* s = (search*)p;
  wchar_t name[32] = {};
  GetClassNameW(child, name, 32);
  if (_wcsicmp(name, L"Static") != 0) return TRUE;
  wchar_t text[4096] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(child, WM_GETTEXT, 4096, (LPARAM)text, SMTO_ABORTIFHUNG, 1000, &got);
  if (text[0]) s->text = text;
  return TRUE;
}
inline BOOL CALLBACK check_window(HWND window, LPARAM p) {
  search* s = (search*)p;
  if (!IsWindowVisible(window)) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != s->owner) return TRUE;
  wchar_t name[32] = {};
  GetClassNameW(window, name, 32);
  if (wcscmp(name, L"#32770") != 0) return TRUE;
  s->text.clear();
  EnumChildWindows(window, read_child, p);
  s->found = window;
  return FALSE;
}
}  // namespace update_box_detail

// The message box the process shows, with its text; none while it shows none.
inline HWND find_message_box(DWORD process_id, std::wstring* text) {
  update_box_detail::search s = {process_id, nullptr, L""};
  EnumWindows(update_box_detail::check_window, (LPARAM)&s);
  if (s.found && text) *text = s.text;
  return s.found;
}

inline void press_ok(HWND box) { PostMessageW(box, WM_COMMAND, IDOK, 0); }

// ---- processes ---------------------------------------------------------------

struct started_process {
  HANDLE handle = nullptr;
  DWORD id = 0;
  ~started_process() { end(); }
  void end() {
    if (!handle) return;
    if (WaitForSingleObject(handle, 0) != WAIT_OBJECT_0) {
      TerminateProcess(handle, 77);
      WaitForSingleObject(handle, 10000);
    }
    CloseHandle(handle);
    handle = nullptr;
  }
};

// Starts a program with its whole command line in a folder; 1 when it runs.
inline int start_process(const std::wstring& program, const std::wstring& command, const std::wstring& folder,
                         started_process* process) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  std::wstring line = command;
  for (int attempt = 0; attempt < 5; attempt++) {
    if (attempt) Sleep(500);
    if (CreateProcessW(program.empty() ? nullptr : program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &startup, &info)) {
      CloseHandle(info.hThread);
      process->handle = info.hProcess;
      process->id = info.dwProcessId;
      return 1;
    }
  }
  return 0;
}

// The arguments of a command line after its program, as the program reads them.
inline std::vector<std::wstring> arguments_of(const std::wstring& command_line) {
  std::vector<std::wstring> out;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(command_line.c_str(), &count);
  for (int i = 1; list && i < count; i++) out.push_back(list[i]);
  if (list) LocalFree(list);
  return out;
}

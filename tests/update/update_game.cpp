// The game the replace-and-restart tests end and start again: it loads the
// libraries it is told to (its copy of the add-on), writes one line to its
// record file ("<process id>\t<its whole command line, UTF-8>"), then runs
// until it is ended, for at most a minute.
//
//   update_game.exe [--record FILE] [--load FILE|none]... [anything else]...
//
// Without --record it records into launches.txt in its own folder; without
// --load it loads kestrix.dll from there. Other arguments are only carried.
#include <windows.h>
#include <shellapi.h>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {
std::wstring own_folder() {
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(nullptr, path, 32768);
  std::wstring text(path, n);
  size_t slash = text.find_last_of(L'\\');
  return slash == std::wstring::npos ? L"." : text.substr(0, slash);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring folder = own_folder();
  std::wstring record = folder + L"\\launches.txt";
  std::vector<std::wstring> loads;
  for (int i = 1; i + 1 < argc; i++) {
    if (wcscmp(argv[i], L"--record") == 0) record = argv[++i];
    else if (wcscmp(argv[i], L"--load") == 0) loads.push_back(argv[++i]);
  }
  if (loads.empty()) loads.push_back(L"kestrix.dll");
  for (const std::wstring& name : loads) {
    if (name == L"none") continue;
    std::wstring path = name.find(L'\\') == std::wstring::npos ? folder + L"\\" + name : name;
    if (!LoadLibraryW(path.c_str())) {
      printf("update_game: %ls did not load: %lu\n", path.c_str(), GetLastError());
      return 3;
    }
  }
  const wchar_t* command = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, command, -1, nullptr, 0, nullptr, nullptr);
  std::string line = std::to_string(GetCurrentProcessId()) + "\t";
  std::string utf8(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, command, -1, utf8.data(), n, nullptr, nullptr);
  line += utf8 + "\n";
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 4;
  DWORD written = 0;
  WriteFile(file, line.data(), (DWORD)line.size(), &written, nullptr);
  CloseHandle(file);
  Sleep(60000);
  return 0;
}

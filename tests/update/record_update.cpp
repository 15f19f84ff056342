// A stand-in for a downloaded build, for the update window's launch: its
// c_closeandupdate writes what it was given to update_calls.txt beside its
// file, one line each: the narrow argument, then the process's whole
// command line (UTF-8), and ends without touching the game. When
// update_hold.txt lies beside it, it first waits 5 s (an update process that
// does not end the game in time).
#include <windows.h>
#include <string>

namespace {
std::wstring own_folder() {
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&own_folder), &self);
  wchar_t path[32768];
  DWORD n = GetModuleFileNameW(self, path, 32768);
  std::wstring text(path, n);
  return text.substr(0, text.find_last_of(L'\\'));
}
}  // namespace

extern "C" __declspec(dllexport) int WINAPI c_closeandupdate(HWND, HINSTANCE, char* argument, int) {
  std::wstring folder = own_folder();
  if (GetFileAttributesW((folder + L"\\update_hold.txt").c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(5000);
  const wchar_t* command = GetCommandLineW();
  int n = WideCharToMultiByte(CP_UTF8, 0, command, -1, nullptr, 0, nullptr, nullptr);
  std::string wide(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, command, -1, wide.data(), n, nullptr, nullptr);
  std::string text = std::string(argument ? argument : "") + "\n" + wide + "\n";
  HANDLE file = CreateFileW((folder + L"\\update_calls.txt").c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  WriteFile(file, text.data(), (DWORD)text.size(), &written, nullptr);
  CloseHandle(file);
  return 0;
}

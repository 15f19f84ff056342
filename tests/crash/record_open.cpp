// Stands in for the user's text viewer: registered for .log files in the
// tests' own Wine prefix, it only notes what it was asked to open (its whole
// command line, one line each) in opened_logs.txt beside itself.
#include <windows.h>

#include <cwchar>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  wchar_t record[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, record, MAX_PATH);
  wchar_t* slash = wcsrchr(record, L'\\');
  if (!n || !slash) return 1;
  wcscpy(slash + 1, L"opened_logs.txt");
  char line[8192];
  int length = WideCharToMultiByte(CP_UTF8, 0, GetCommandLineW(), -1, line, sizeof line - 1, nullptr, nullptr);
  if (length <= 0) return 1;
  line[length - 1] = '\n';
  HANDLE file = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(file, line, (DWORD)length, &written, nullptr);
  CloseHandle(file);
  return 0;
}

// Starting a program of the tests as a child process under Wine: its output
// (standard output and error together), its exit code, and the Wine load
// order it runs with.
#pragma once
#include <windows.h>
#include <string>

struct child_run {
  int started = 0;
  int finished = 0;  // 0: it was still running at the time limit and was ended
  DWORD exit_code = 0xFFFFFFFF;
  DWORD start_error = 0;
  std::string output;
};

namespace child_process_detail {
struct pipe_reader {
  HANDLE pipe;
  std::string* text;
};

inline DWORD WINAPI read_pipe(void* p) {
  pipe_reader* reader = (pipe_reader*)p;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(reader->pipe, buffer, sizeof buffer, &got, nullptr) && got) reader->text->append(buffer, got);
  return 0;
}

}  // namespace child_process_detail

// A UTF-8 text as a wide one.
inline std::wstring widen_utf8(const std::string& text) {
  std::wstring out(text.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), (int)out.size());
  out.resize(n > 0 ? n - 1 : 0);
  return out;
}

// A wide text as UTF-8.
inline std::string narrow_utf8(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
  return out;
}

// The folder of the running program, with its closing backslash: the
// programs the tests start stand beside it.
inline std::wstring program_folder() {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\') + 1);
}

// A child between start_child and finish_child: its process, and the thread
// that reads its output into result.output (so it stays where it is).
struct running_child {
  child_run result;
  PROCESS_INFORMATION process = {};
  HANDLE read_end = nullptr;
  HANDLE reading = nullptr;
  child_process_detail::pipe_reader reader = {};
  running_child() = default;
  running_child(const running_child&) = delete;
  running_child& operator=(const running_child&) = delete;
};

// Starts program (command: its whole command line) in folder, with the given
// environment block (CREATE_UNICODE_ENVIRONMENT; none: this process's own),
// its output read from then on. Under a heavily loaded Wine a process start
// now and then fails with an internal error; the start is not what is
// tested, so it is tried again. 0 when it does not start (result.start_error
// says why; nothing is left to finish).
inline int start_child(running_child* child, const std::wstring& program, std::wstring command,
                       const std::wstring& folder, wchar_t* environment) {
  child_run& result = child->result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    result.start_error = GetLastError();
    return 0;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION& process = child->process;
  for (int attempt = 0; attempt < 5 && !result.started; attempt++) {
    if (attempt) Sleep(500);
    result.started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                    environment ? CREATE_UNICODE_ENVIRONMENT : 0, environment, folder.c_str(),
                                    &startup, &process)
                         ? 1
                         : 0;
    if (!result.started) result.start_error = GetLastError();
  }
  CloseHandle(write_end);
  if (!result.started) {
    CloseHandle(read_end);
    return 0;
  }
  child->read_end = read_end;
  child->reader = {read_end, &result.output};
  child->reading = CreateThread(nullptr, 0, child_process_detail::read_pipe, &child->reader, 0, nullptr);
  return 1;
}

// Waits for a started child to end; one still going after timeout_ms is
// ended with exit code kill_code. Its exit code and all it wrote.
inline child_run finish_child(running_child* child, DWORD timeout_ms, DWORD kill_code) {
  child_run& result = child->result;
  PROCESS_INFORMATION& process = child->process;
  if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_OBJECT_0) {
    result.finished = 1;
  } else {
    TerminateProcess(process.hProcess, kill_code);
    WaitForSingleObject(process.hProcess, 10000);
  }
  GetExitCodeProcess(process.hProcess, &result.exit_code);
  // the pipe may be held by helper processes the run started: read what came
  if (WaitForSingleObject(child->reading, 5000) != WAIT_OBJECT_0) CancelSynchronousIo(child->reading);
  WaitForSingleObject(child->reading, 5000);
  CloseHandle(child->reading);
  CloseHandle(child->read_end);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return result;
}

// start_child and finish_child in one.
inline child_run run_child(const std::wstring& program, std::wstring command, const std::wstring& folder,
                           wchar_t* environment, DWORD timeout_ms, DWORD kill_code) {
  running_child child;
  if (!start_child(&child, program, command, folder, environment)) return child.result;
  return finish_child(&child, timeout_ms, kill_code);
}

// The Wine load order of one program, as "d3d11,dxgi=n,b;other=" says it
// ("" for none). Under Wine a child's loader takes its DLL overrides from the
// Unix environment Wine itself was started with, not from the environment
// block given to CreateProcess, so the order is set where Wine looks it up by
// program name: per-program defaults in the prefix's registry. clear_first
// drops what was set for the name before; programs run side by side under one
// name must share one order and leave it in place.
inline bool set_program_load_order(const std::wstring& program_name, const char* overrides, bool clear_first) {
  std::wstring key = L"Software\\Wine\\AppDefaults\\" + program_name + L"\\DllOverrides";
  if (clear_first) RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
  if (!*overrides) return true;
  HKEY h = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &h, nullptr) !=
      ERROR_SUCCESS)
    return false;
  std::string all = overrides;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string rule = all.substr(start, end - start);
    size_t equals = rule.find('=');
    if (equals != std::string::npos) {
      std::string mode = rule.substr(equals + 1);
      std::wstring value = mode == "n,b" ? L"native,builtin" : mode == "b,n" ? L"builtin,native" : widen_utf8(mode);
      std::string names = rule.substr(0, equals);
      size_t n = 0;
      while (n <= names.size()) {
        size_t comma = names.find(',', n);
        if (comma == std::string::npos) comma = names.size();
        std::wstring name = widen_utf8(names.substr(n, comma - n));
        RegSetValueExW(h, name.c_str(), 0, REG_SZ, (const BYTE*)value.c_str(), (DWORD)((value.size() + 1) * 2));
        n = comma + 1;
      }
    }
    start = end + 1;
  }
  RegCloseKey(h);
  return true;
}

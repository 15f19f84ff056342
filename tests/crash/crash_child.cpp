// A program that crashes on purpose, for the tests of the crash finish. Its
// own crash handling does what the game's does with the program's hooks in
// place: the unhandled-exception path hands the exception to
// handle_hardware_exception, then the crash-report generator runs
// write_crash_report with the crash's context.
//
//   crash_child <mode> <add-on folder> <kestrix.dll> [ignore_error_log]
//
// modes: fault (an access violation with known registers), no_log (the same
// without an open text log), invalid_parameter (a runtime call with no
// buffer, outside any guard), two_threads (two threads through the finish).
// Notes for the test go to child.txt in the add-on folder.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "crash/crash_box.h"
#include "crash/crash_finish.h"
#include "crash/crash_report.h"
#include "crash/exception_filter.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "host/main_state.h"

// The faulting instruction (mov %eax, (%rcx): bytes 89 01) with RAX, RCX and
// RDX set to known values; a leaf, so the stack needs no unwind data.
extern "C" void fault_with_known_registers();
extern "C" char crash_child_fault_site[];
__asm__(".text\n"
        ".globl fault_with_known_registers\n"
        "fault_with_known_registers:\n"
        "  movabs $0x1111222233334444, %rax\n"
        "  movabs $0x5555666677778888, %rdx\n"
        "  mov $0x10, %ecx\n"
        ".globl crash_child_fault_site\n"
        "crash_child_fault_site:\n"
        "  mov %eax, (%rcx)\n"
        "  ret\n");

namespace {

wchar_t addon_folder[384], log_path[384], own_path[384];

void note(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line - 1, format, args);
  va_end(args);
  if (n < 0) return;
  if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
  line[n++] = '\n';
  std::wstring path = std::wstring(addon_folder) + L"\\child.txt";
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  WriteFile(file, line, (DWORD)n, &written, nullptr);
  CloseHandle(file);
}

LONG WINAPI game_crash_handling(EXCEPTION_POINTERS* pointers) {
  handle_hardware_exception(pointers);
  write_crash_report(pointers->ContextRecord);
  return EXCEPTION_CONTINUE_SEARCH;  // the game's own handling would go on
}

// the path the report names the fault's module by, and the offset in it
void note_fault_site() {
  HMODULE self = GetModuleHandleW(nullptr);
  char path[MAX_PATH];
  GetModuleFileNameA(self, path, MAX_PATH);
  note("site %s :0+x%llX", path, (unsigned long long)(crash_child_fault_site - (char*)self));
}

// A runtime's secure copy with the program's handler installed: msvcrt.dll
// where it takes one, else ucrtbase.dll.
typedef int(__cdecl* strcpy_s_function)(char*, size_t, const char*);
strcpy_s_function runtime_copy_with_handler() {
  if (install_invalid_parameter_handler())
    return (strcpy_s_function)(void*)GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "strcpy_s");
  typedef void(__cdecl * handler)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t);
  typedef handler(__cdecl * set_handler_function)(handler);
  HMODULE ucrt = LoadLibraryW(L"ucrtbase.dll");
  set_handler_function set_handler =
      ucrt ? (set_handler_function)(void*)GetProcAddress(ucrt, "_set_invalid_parameter_handler") : nullptr;
  if (!set_handler) return nullptr;
  set_handler(handle_invalid_parameter);
  return (strcpy_s_function)(void*)GetProcAddress(ucrt, "strcpy_s");
}

DWORD WINAPI first_through_the_finish(void*) {
  finish_crash();
  TerminateProcess(GetCurrentProcess(), 1);
  return 0;
}

DWORD WINAPI second_through_the_finish(void*) {
  finish_crash();
  note("second thread went on");
  return 0;
}

int run_two_threads() {
  HANDLE first = CreateThread(nullptr, 0, first_through_the_finish, nullptr, 0, nullptr);
  // the first thread waits for the message process once its box is up
  for (int i = 0; i < 1200 && !find_crash_box(GetCurrentProcessId()); i++) Sleep(50);
  if (!find_crash_box(GetCurrentProcessId())) note("no box");
  HANDLE second = CreateThread(nullptr, 0, second_through_the_finish, nullptr, 0, nullptr);
  DWORD code = 0;
  if (WaitForSingleObject(second, 30000) == WAIT_OBJECT_0 && GetExitCodeThread(second, &code))
    note("second thread ended with %lu", code);
  else
    note("second thread still running");
  WaitForSingleObject(first, INFINITE);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 4) {
    fprintf(stderr, "usage: crash_child <mode> <add-on folder> <kestrix.dll> [ignore_error_log]\n");
    return 2;
  }
  std::wstring mode = argv[1];
  wcsncpy(addon_folder, argv[2], 383);
  wcsncpy(own_path, argv[3], 383);
  swprintf(log_path, 384, L"%ls\\kestrix.log", addon_folder);
  g_main_state.addon_folder = addon_folder;
  g_main_state.log_path = log_path;
  g_main_state.own_path = own_path;
  g_settings.ueh_filter = 103000;
  g_settings.ignore_error_log = argc > 4 ? (uint32_t)_wtoi(argv[4]) : 0;
  if (mode != L"no_log") {
    HANDLE log = CreateFileW(log_path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0,
                             nullptr);
    set_text_log_handle(log);
    log_printf("info: crash child before the crash");
  }
  SetUnhandledExceptionFilter(game_crash_handling);

  if (mode == L"fault" || mode == L"no_log") {
    note_fault_site();
    fault_with_known_registers();
  } else if (mode == L"invalid_parameter") {
    strcpy_s_function copy = runtime_copy_with_handler();
    if (!copy) {
      note("no runtime takes a handler");
      return 3;
    }
    copy(nullptr, 8, "kestrix");
  } else if (mode == L"two_threads") {
    return run_two_threads();
  }
  note("still running");
  return 0;
}

/*
 * Gives the loader harnesses their common steps and prints what happens as text lines through one
 * flushed print function. A harness installs the exception filter first, loads its library, then
 * runs each step on a thread of its own and keeps the thread ids. Those ids are later matched
 * against the thread the library recorded for its start, which tells the step that caused it. The
 * message box watcher runs beside this on its own thread and ends after the first box it closes.
 */
#include "loaders/harness_common.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>

void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
  printf("\n");
  fflush(stdout);
}

namespace {
LONG WINAPI print_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  report("exception code=0x%08lX noncontinuable=%d", record->ExceptionCode,
         (record->ExceptionFlags & EXCEPTION_NONCONTINUABLE) ? 1 : 0);
  // ExitProcess does not return, so the filter needs no return value and no further handler runs.
  ExitProcess(3);
}

// Matches on the process as well as the class, since #32770 is the system's class for dialogs in
// every program. Returning FALSE ends the enumeration, so found keeps the first match and stays
// null without one.
BOOL CALLBACK find_dialog(HWND window, LPARAM found) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  wchar_t class_name[32] = {};
  GetClassNameW(window, class_name, 32);
  if (process == GetCurrentProcessId() && wcscmp(class_name, L"#32770") == 0) {
    *(HWND*)found = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK read_static_text(HWND child, LPARAM text) {
  wchar_t class_name[32] = {};
  GetClassNameW(child, class_name, 32);
  if (_wcsicmp(class_name, L"Static") == 0) {
    wchar_t buffer[512] = {};
    GetWindowTextW(child, buffer, 512);
    // A message box with an icon holds a Static control for it too, which has no text; passing
    // over empty ones reaches the message.
    if (buffer[0]) {
      WideCharToMultiByte(CP_UTF8, 0, buffer, -1, (char*)text, 512, nullptr, nullptr);
      return FALSE;
    }
  }
  return TRUE;
}

DWORD WINAPI message_box_watcher(void*) {
  for (;;) {
    HWND dialog = nullptr;
    EnumWindows(find_dialog, (LPARAM)&dialog);
    // A dialog can be enumerated before it is shown; it is then left for the next round, 20 ms
    // later.
    if (dialog && IsWindowVisible(dialog)) {
      char text[512] = {};
      EnumChildWindows(dialog, read_static_text, (LPARAM)text);
      wchar_t caption[128] = {};
      GetWindowTextW(dialog, caption, 128);
      char caption_utf8[256] = {};
      WideCharToMultiByte(CP_UTF8, 0, caption, -1, caption_utf8, 256, nullptr, nullptr);
      report("message_box text=%s", text);
      report("message_box caption=%s", caption_utf8);
      // Posted rather than sent, so the watcher does not wait for the thread that owns the box.
      PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      return 0;
    }
    Sleep(20);
  }
}

struct thread_step {
  void (*step)(void*);
  void* context;
};

DWORD WINAPI run_step(void* p) {
  thread_step* s = (thread_step*)p;
  s->step(s->context);
  return 0;
}
}  // namespace

void report_unhandled_exceptions() { SetUnhandledExceptionFilter(print_exception); }

void watch_message_boxes() {
  // The window system is set up here, on this thread, before anything else
  // loads: set up by the watcher while another thread loads a Direct3D
  // library, the two can wait on each other for good.
  HWND none = nullptr;
  EnumWindows(find_dialog, (LPARAM)&none);
  CloseHandle(CreateThread(nullptr, 0, message_box_watcher, nullptr, 0, nullptr));
}

DWORD run_on_new_thread(void (*step)(void*), void* context) {
  thread_step s = {step, context};
  DWORD id = 0;
  // The new thread reads s from this stack frame, so the wait below must finish before the
  // function returns. It also makes steps run strictly one after another.
  HANDLE thread = CreateThread(nullptr, 0, run_step, &s, 0, &id);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return id;
}

void report_start_state(HMODULE kestrix, const DWORD* step_threads, uint32_t step_count) {
  start_view view;
  if (!read_start_view(kestrix, &view)) {
    report("state found=0");
    return;
  }
  // With step_threads {10, 20, 30} and a recorded start_thread of 20 this becomes 1. A recorded
  // thread of 0 means no start and leaves -1, even if a slot is still 0.
  int start_step = -1;
  for (uint32_t i = 0; i < step_count; i++)
    if (view.start_thread && step_threads[i] == view.start_thread) start_step = (int)i;
  char d3d11[MAX_PATH], dxgi[MAX_PATH];
  get_module_name(view.d3d11_slot, d3d11, MAX_PATH);
  get_module_name(view.dxgi_slot, dxgi, MAX_PATH);
  report("state found=1 start_flag=%u start_calls=%u start_on_step=%d", view.start_flag, view.start_calls, start_step);
  report("state entry_family=%u dxgi_entry_family=%u entry_id=%u chainloading=%llu", view.entry_family,
         view.dxgi_entry_family, view.entry_id, (unsigned long long)view.chainloading_flag);
  report("state d3d11_slot=%s self=%d", d3d11, view.d3d11_slot == kestrix ? 1 : 0);
  report("state dxgi_slot=%s self=%d", dxgi, view.dxgi_slot == kestrix ? 1 : 0);
}

int load_library_argument(int argc, char** argv, const char* harness, HMODULE* library) {
  if (argc < 2) {
    report("error: usage: %s <library file>", harness);
    return 0;
  }
  wchar_t file[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, argv[1], -1, file, MAX_PATH);
  *library = LoadLibraryW(file);
  report("load ok=%d", *library ? 1 : 0);
  // Returns 1 even when the load failed, so callers must test *library before using it.
  return 1;
}

void report_device_check(create_device_function create) {
  uint32_t pixel = 0;
  HRESULT hr = create ? create_and_check_device(create, nullptr, &pixel) : E_NOINTERFACE;
  report("device hr=0x%08lX pixel=0x%08X", hr, pixel);
}

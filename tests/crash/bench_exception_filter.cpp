// What a guarded fault costs the faulting thread: with the text log open
// (a report with its six-frame trace), without one (counted only), after the
// 250th report (the engine line only) and on a silenced thread; and one
// 99-frame trace as the crash report takes it.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crash/exception_filter.h"
#include "foundation/guard.h"
#include "foundation/text_log.h"
#include "foundation/thread_scratch.h"
#include "host/main_state.h"

namespace {

double now_ms() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1000.0 / (double)frequency.QuadPart;
}

uint8_t* unreadable_page() {
  uint8_t* page = (uint8_t*)VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  return page;
}

void measure(const char* what, int faults) {
  static uint8_t* page = unreadable_page();
  uint8_t out[4];
  double start = now_ms();
  for (int i = 0; i < faults; i++) copy_guarded(page, 4, out);
  double per = (now_ms() - start) / faults;
  printf("%-44s %5d faults  %10.3f ms per fault\n", what, faults, per);
}

}  // namespace

int main() {
  wchar_t folder[MAX_PATH];
  GetTempPathW(MAX_PATH, folder);
  std::wstring path = std::wstring(folder) + L"kestrix_bench_filter.log";
  HANDLE log = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);

  set_text_log_handle(log);
  g_main_state.report_count = 0;
  measure("report with trace (text log open)", 10);
  set_text_log_handle(INVALID_HANDLE_VALUE);
  g_main_state.report_count = 0;
  measure("report counted only (no text log)", 1000);
  set_text_log_handle(log);
  g_main_state.report_count = exception_report_limit;
  measure("after 250 reports (engine line only)", 1000);
  get_thread_scratch()->suppress = 1;
  measure("silenced thread", 100000);
  get_thread_scratch()->suppress = 0;

  CONTEXT context;
  RtlCaptureContext(&context);
  std::vector<char> text(0x400000, 0);
  double start = now_ms();
  uint32_t frames = format_stack_trace(&context, text.data(), text.size(), 99);
  printf("%-44s %5u frames  %10.3f ms\n", "one trace of at most 99 frames", frames, now_ms() - start);

  set_text_log_handle(INVALID_HANDLE_VALUE);
  CloseHandle(log);
  DeleteFileW(path.c_str());
  return 0;
}

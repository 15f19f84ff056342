// The game failing for real: each crash mode runs the game's own failure
// code (sites_game.S) the way the game fails, with the register marks of
// sites_crash.S in the context its crash-report generator gets.
#include <windows.h>
#include <cstdio>

#include "standin/sites.h"

extern "C" {
void sg_fatal_shutdown(uint32_t kind, const char* reason, const char* file);
void standin_crash_fault(void);
void standin_crash_capture(CONTEXT* out);
}

namespace {

volatile LONG crash_running;
// the context of a crash that is no exception; one crash per game
alignas(16) CONTEXT crash_context;

// The game's crash handling after an assertion or a fatal shutdown: the
// context of the failing thread to its crash-report generator.
void report_this_thread() {
  standin_crash_capture(&crash_context);
  standin_write_crash_report(&crash_context, 1);
}

}  // namespace

extern "C" {

int standin_crash_running(void) { return crash_running != 0; }

void standin_end_after_crash(void) {
  printf("standin: the game's own crash handling ends the game\n");
  TerminateProcess(GetCurrentProcess(), 9);
}

void standin_crash(int kind) {
  InterlockedExchange(&crash_running, 1);
  switch (kind) {
    case standin_crash_assertion:
      standin_report_assertion(standin_crash_assertion_text, standin_crash_assertion_file,
                               standin_crash_assertion_line);
      report_this_thread();
      break;
    case standin_crash_fatal:
      sg_fatal_shutdown(1, standin_crash_fatal_reason, standin_crash_fatal_file);
      report_this_thread();
      break;
    case standin_crash_exception:
      // the game's unhandled-exception path takes what no handler takes
      SetUnhandledExceptionFilter(reinterpret_cast<LPTOP_LEVEL_EXCEPTION_FILTER>(
          reinterpret_cast<void*>(&standin_unhandled_exception)));
      standin_crash_fault();
      break;
    case standin_crash_report:
      report_this_thread();
      break;
    default:
      break;
  }
  standin_end_after_crash();
}
}

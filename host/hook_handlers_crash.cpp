// The hook handlers of the game's crash handling. Each runs on the failing
// game thread at its hooked place and hands what the game holds in its
// registers there to the crash routines (crash/crash_report.h):
//   the assertion routine: rdi the assertion text, rbx the source file, esi the line;
//   the unhandled-exception path: rcx the exception-pointers record;
//   the fatal-shutdown routine: rdx the reason text, r8 the source file;
//   the crash-report generator: rdi the crash's thread context.
// The game's pointers are handed on as they are: the crash routines read
// everything behind them under guards.
#include <windows.h>

#include "crash/crash_report.h"
#include "host/hook_handlers.h"
#include "host/hook_stubs.h"

void handle_game_assertion(hook_context* context) {
  InterlockedIncrement(&g_hook_handler_calls[hh_game_assertion]);
  handle_game_assertion((const char*)context->rdi, (const char*)context->rbx, (uint32_t)context->rsi);
}

void handle_hardware_exception(hook_context* context) {
  InterlockedIncrement(&g_hook_handler_calls[hh_hardware_exception]);
  handle_hardware_exception((const EXCEPTION_POINTERS*)context->rcx);
}

void handle_fatal_shutdown(hook_context* context) {
  InterlockedIncrement(&g_hook_handler_calls[hh_fatal_shutdown]);
  handle_fatal_shutdown((const char*)context->rdx, (const char*)context->r8);
}

// Writes the report; ends the process here unless the game's own crash
// handling is to go on (crash_ends_process).
void write_crash_report(hook_context* context) {
  InterlockedIncrement(&g_hook_handler_calls[hh_crash_report]);
  write_crash_report((const CONTEXT*)context->rdi);
}

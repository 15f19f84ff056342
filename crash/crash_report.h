// Interception of the game's own crash handling and the crash report. The
// game fails through its assertion routine, its unhandled-exception path or
// its fatal-shutdown routine and then runs its crash-report generator; the
// hook handlers of those four places hand what they find in the game's
// registers to the routines below, on the failing game thread.
#pragma once
#include <windows.h>
#include <cstdint>

enum crash_kinds : uint32_t {
  crash_unknown = 0,
  crash_hardware_exception = 1,
  crash_game_assertion = 2,
  crash_game_shutdown = 3,
};
// Why the game is failing, as the last interception handler saw it; 0 until
// one ran. Never reset.
extern volatile uint32_t crash_kind;

// The game's assertion failed (its text, source file and line).
void handle_game_assertion(const char* text, const char* file, uint32_t line);
// The game's unhandled-exception path runs for this exception.
void handle_hardware_exception(const EXCEPTION_POINTERS* pointers);
// The game shuts down for a fatal reason (its text and source file).
void handle_fatal_shutdown(const char* reason, const char* file);

// The game's crash-report generator runs for this thread context: writes the
// crash report to the text log (system, modules, threads, registers, code,
// stack, trace), then either returns, so that the game's own crash handling
// goes on, or ends the process itself through the crash finish (exit code 1).
void write_crash_report(const CONTEXT* context);
// The end decision: 1 when the program ends the process after the report
// (a known cause, not in extended mode, and the game build is not the one the
// ueh_filter setting names), 0 when the game's own handling goes on.
int crash_ends_process();

// Reads the two settings the crash handling decides by, ueh_filter and
// ignore_error_log, from the "session" section of the ini file into the
// settings values, as load_settings reads them. The start-up calls it before
// the crash hooks go in, so a crash during the rest of the start already
// follows the player's settings.
void read_crash_settings(const wchar_t* ini_path);

// The major Windows version a report shows: 11 from build 22000 on.
uint32_t reported_windows_major(uint32_t major, uint32_t build);
// A path from its second-to-last backslash on (the last folder and the file
// name), or the whole path when it has fewer than two backslashes.
const char* short_file_name(const char* path);

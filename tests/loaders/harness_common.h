// What every loader harness shares: line output for the test that runs it,
// a report of an unhandled exception, a watcher that reads and closes a
// message box, the record of which harness thread ran each step, the start
// of a harness that loads one library and the device check's line.
#pragma once
#include <windows.h>
#include <cstdint>
#include "loaders/d3d_check.h"
#include "loaders/kestrix_probe.h"

// printf to stdout, flushed at once (the process may end in the next call).
void report(const char* format, ...);

// An unhandled exception prints "exception code=0x%08lX noncontinuable=%d"
// and ends the process with exit code 3.
void report_unhandled_exceptions();

// Starts a thread that prints "message_box text=<text>" for the first
// message box of this process and closes it; the window system is set up
// first, on the calling thread.
void watch_message_boxes();

// Runs step(context) on a new thread and waits for it; returns the thread id.
DWORD run_on_new_thread(void (*step)(void*), void* context);

// Prints the start state of a kestrix module as "state ..." lines. step_threads
// lists the harness threads of earlier steps: the line start_on_step names
// the one that ran the start (-1 none).
void report_start_state(HMODULE kestrix, const DWORD* step_threads, uint32_t step_count);

// The start of "<harness> <library file>": without the file, reports the usage
// and returns 0; else loads the library into *library (null when it did not
// load), reports "load ok=<1|0>" and returns 1.
int load_library_argument(int argc, char** argv, const char* harness, HMODULE* library);

// Creates a device through create (E_NOINTERFACE when null), checks it and
// reports "device hr=0x<hr> pixel=0x<pixel>".
void report_device_check(create_device_function create);

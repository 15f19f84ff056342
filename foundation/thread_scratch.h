// Per-thread scratch record: the thread's last error text and the flag that
// keeps the exception filter quiet while the crash report dumps memory.
#pragma once
#include <windows.h>
#include <cstdint>

struct thread_scratch {
  uint32_t suppress;       // 1: faults on this thread are absorbed silently
  uint32_t text_is_local;  // the text came from FormatMessage (LocalFree), else alloc_bytes
  char* text;              // last error text of this thread, or none
};

// The calling thread's record (zeroed on first use).
thread_scratch* get_thread_scratch();
// Frees the thread's text slot; a text handed out earlier becomes invalid.
void release_scratch_text(thread_scratch* scratch);

// The start-up sequence, for now an empty hand-over that only notes that it
// ran and on which thread.
#include "host/once_start.h"

volatile LONG start_program_calls;
volatile DWORD start_program_thread;

void start_program() {
  if (InterlockedIncrement(&start_program_calls) == 1) start_program_thread = GetCurrentThreadId();
}

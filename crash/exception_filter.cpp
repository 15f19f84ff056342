// The filter of every guard: counts the fault and has it handled, so the
// guarded operation returns its failure value.
#include <windows.h>
#include <cstdint>
#include "foundation/guard.h"

static volatile LONG64 guard_fault_count;

extern "C" LONG filter_hardware_exception(DWORD code, EXCEPTION_POINTERS* pointers) {
  (void)code;
  (void)pointers;
  InterlockedIncrement64(&guard_fault_count);
  return EXCEPTION_EXECUTE_HANDLER;
}

extern "C" uint64_t get_guard_fault_count() { return (uint64_t)guard_fault_count; }

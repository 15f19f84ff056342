// Guarded memory access and guarded calls. A fault inside a guard is caught
// by a frame-based structured-exception handler and turned into a 0 result;
// handlers installed by code running inside the guard see the fault first.
#pragma once
#include <windows.h>
#include <cstdint>

extern "C" {

// Copies length bytes from source to destination; 0 on a null source or a
// fault (the destination may then hold a partial copy), else 1.
int copy_guarded(const void* source, uint32_t length, void* destination);
// Reads every byte of the range; 0 on a null address or a fault, else 1.
int probe_readable(const void* address, uint32_t length);
// Writes length bytes into memory that may not be valid (game objects).
int write_guarded(void* destination, const void* source, uint32_t length);

typedef void (*guarded_routine)(void* context);
// Runs routine(context); 1 when it returned, 0 when it faulted.
int call_guarded(guarded_routine routine, void* context);

// The verdict of every guard's filter (always "handle").
LONG filter_hardware_exception(DWORD code, EXCEPTION_POINTERS* pointers);

// Faults caught by guards since load (all threads).
uint64_t get_guard_fault_count();
}

// Runs a callable under a guard; 1 when it returned, 0 when it faulted. Keep
// the callable free of objects with destructors: a fault skips them.
template <class F>
int run_guarded(F&& f) {
  struct thunk {
    static void run(void* c) { (*static_cast<F*>(c))(); }
  };
  return call_guarded(&thunk::run, (void*)&f);
}

// Waiting in a combat test for what timers or threads bring about.
#pragma once
#include <windows.h>

#include <cstdint>

// Waits up to timeout_ms for the condition, looking every 5 ms.
template <class F>
bool wait_for(F&& done, uint32_t timeout_ms = 5000) {
  for (uint32_t waited = 0; waited < timeout_ms; waited += 5) {
    if (done()) return true;
    Sleep(5);
  }
  return done();
}

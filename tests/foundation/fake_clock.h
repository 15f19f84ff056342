// A tick counter the test sets by hand, in place of the one the timing
// routines read, for as long as the fake_clock lives; the clock that was in
// place before comes back when it goes.
#pragma once
#include <cstdint>

#include "foundation/timing.h"

struct fake_clock {
  static inline uint32_t now = 0;  // what the clock reads, in ms
  static uint32_t read() { return now; }

  explicit fake_clock(uint32_t start = 0) : saved(tick_source) {
    now = start;
    tick_source = read;
  }
  ~fake_clock() { tick_source = saved; }
  fake_clock(const fake_clock&) = delete;
  fake_clock& operator=(const fake_clock&) = delete;

 private:
  uint32_t (*saved)();
};

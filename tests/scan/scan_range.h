// Points the add-on's signature scan at the bytes a test chose, as the add-on
// does for the game image at start: the range, and no entry missing yet.
#pragma once
#include <cstdint>
#include "host/main_state.h"

inline void set_scan_range(uint8_t* start, uint64_t size) {
  g_main_state.scan_start = start;
  g_main_state.scan_size = size;
  g_main_state.essential_missing = 0;
  g_main_state.nonessential_missing = 0;
}

// The breakdown rows the drawing kit's tables draw (one skill, one target or
// one subgroup of an agent's fight) are the breakdown builds' own records;
// the detail window's count lists add two item kinds of their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/breakdowns.h"

// Items of the detail window's skill and buff count lists.
struct skill_count_item {
  uint32_t skill_id;
  uint32_t count;
  float time_ms;
};
struct buff_count_item {
  uint32_t skill_id;
  uint32_t count;
  uint8_t list_key;
  float time_ms;
};

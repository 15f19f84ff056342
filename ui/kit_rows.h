// The breakdown rows the drawing kit's tables draw (one skill, one target or
// one subgroup of an agent's fight) are the breakdown builds' own records;
// the detail window's count lists add two item kinds of their own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "combat/breakdowns.h"
#include "foundation/memory.h"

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

// Sorts a table's rows into a pointer array (a single row as two entries, so
// the comparator runs and caches its value for it too); the caller frees it
// with free_bytes. None for an empty table.
template <class row>
row** sorted_rows(row* table, uint32_t count, int (*compare)(const void*, const void*)) {
  if (!table || !count) return nullptr;
  uint32_t slots = count < 2 ? 2 : count;
  row** rows = static_cast<row**>(alloc_bytes(slots * sizeof(row*)));
  for (uint32_t i = 0; i < slots; i++) rows[i] = &table[i < count ? i : 0];
  qsort(rows, slots, sizeof(row*), compare);
  return rows;
}

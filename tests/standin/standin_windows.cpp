/*
 * Finds panels by name in the add-on's pool and prints the numbered ones, using pointers into the
 * add-on's memory rather than copies.
 */
#include "standin/standin_windows.h"

#include <cstdio>

#include "foundation/item_pool.h"
#include "ui/panel_registry.h"

const panel* find_live_panel(const item_pool* pool, const char* name) {
  // A null pool has no chunks to walk. With capacity 8 and never_used 5, slots 7, 6 and 5 are
  // searched.
  for (const pool_chunk* chunk = pool ? pool->oldest : nullptr; chunk; chunk = chunk->newer)
    for (uint32_t slot = chunk->capacity; slot-- > chunk->never_used;) {
      if (!chunk->used[slot]) continue;
      auto p = reinterpret_cast<const panel*>(chunk->storage + (uint64_t)slot * chunk->item_size);
      if (p->in_use && p->name && strcmp(p->name, name) == 0) return p;
    }
  return nullptr;
}

int print_numbered_windows(const char* what, const char* prefix, int (*shown)(const panel* window),
                           void (*print)(const char* name, const panel* window)) {
  auto registry = static_cast<panel_registry*>(read_shared_block().panel_registry);
  if (!registry || !registry->panels) {
    printf("standin: %s: the add-on has no window registry\n", what);
    return 0;
  }
  int printed = 0;
  // Held through the printing too, because `window` points into the pool itself.
  EnterCriticalSection(&registry->lock);
  for (int n = 0; n < 16; n++) {
    char name[16];
    // Sixteen bytes hold a prefix of up to 13 characters with a two-digit number; a longer name is
    // cut.
    snprintf(name, sizeof name, "%s%d", prefix, n);
    const panel* window = find_live_panel(registry->panels, name);
    if (!window || !shown(window)) continue;
    print(name, window);
    printed++;
  }
  LeaveCriticalSection(&registry->lock);
  if (!printed) printf("standin: %s: no window open\n", what);
  return printed;
}

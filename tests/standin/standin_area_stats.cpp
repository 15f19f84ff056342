#include "standin/standin_area_stats.h"

#include <cstdio>
#include <cstring>

#include "foundation/item_pool.h"
#include "host/main_state.h"
#include "ui/area_stats.h"
#include "ui/panel_registry.h"

namespace {

// Calls visit(item) for each live item of the pool, oldest chunk first and
// in hand-out order within a chunk (the forward order of the add-on's own
// walks), reading the add-on's records in place.
template <typename F>
void each_item(const item_pool* pool, F visit) {
  for (const pool_chunk* chunk = pool ? pool->oldest : nullptr; chunk; chunk = chunk->newer)
    for (uint32_t slot = chunk->capacity; slot-- > chunk->never_used;)
      if (chunk->used[slot]) visit(chunk->storage + (uint64_t)slot * chunk->item_size);
}

}  // namespace

int print_area_stats_rows(const shared_pointer_block& block, const char* window_name) {
  const panel_registry* registry = static_cast<const panel_registry*>(block.panel_registry);
  if (!registry || !registry->panels) {
    printf("standin: area stats %s: no window registry\n", window_name);
    return 0;
  }
  const panel* window = nullptr;
  each_item(registry->panels, [&](const uint8_t* item) {
    const panel* p = reinterpret_cast<const panel*>(item);
    if (p->in_use && p->name && strcmp(p->name, window_name) == 0) window = p;
  });
  if (!window || !window->state || window->state_size < sizeof(chcli_state)) {
    printf("standin: area stats %s: no such window\n", window_name);
    return 0;
  }
  const chcli_state* s = static_cast<const chcli_state*>(window->state);
  const char* title = window->title ? window->title : "";
  const char* id = strstr(title, "###");
  printf("standin: area stats %s \"%.*s\": %d rows\n", window_name, id ? (int)(id - title) : (int)strlen(title), title,
         s->row_count);
  for (int32_t r = 0; r < s->row_count && r < (int32_t)chcli_max_rows; r++) {
    const agent_record* a = s->rows[r];
    int32_t amount = 0;
    for (int32_t i = 0; i < s->row_count; i++)
      if (s->players[i] == a) amount = s->summaries[i].foe_out_all;
    printf("standin: area stats row %d: %s %d\n", r + 1, a && a->name ? a->name : "?", amount);
  }
  return s->row_count;
}

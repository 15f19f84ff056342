#include "standin/standin_area_stats.h"

#include <cstdio>
#include <cstring>

#include "combat/agent_record.h"
#include "foundation/item_pool.h"
#include "host/main_state.h"
#include "ui/area_stats.h"
#include "ui/panel_registry.h"

namespace {

// The add-on's shared pointer block, 100 bytes before the end of the image.
shared_pointer_block read_block() {
  auto base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  shared_pointer_block block;
  memcpy(&block, base + nt->OptionalHeader.SizeOfImage - 100, sizeof block);
  return block;
}

// The live panel of this name, read in place from the add-on's pool (its
// chunks from the oldest; a chunk hands its slots out from the highest down).
const panel* find_window(const item_pool* pool, const char* name) {
  for (const pool_chunk* chunk = pool ? pool->oldest : nullptr; chunk; chunk = chunk->newer)
    for (uint32_t slot = chunk->capacity; slot-- > chunk->never_used;) {
      if (!chunk->used[slot]) continue;
      auto p = reinterpret_cast<const panel*>(chunk->storage + (uint64_t)slot * chunk->item_size);
      if (p->in_use && p->name && strcmp(p->name, name) == 0) return p;
    }
  return nullptr;
}

void print_window(const char* name, const panel* window) {
  const chcli_state* s = static_cast<const chcli_state*>(window->state);
  const char* title = window->title ? window->title : "";
  const char* id = strstr(title, "###");
  int32_t count = s->row_count < 0 ? 0 : s->row_count > (int32_t)chcli_max_rows ? (int32_t)chcli_max_rows : s->row_count;
  printf("standin: area stats %s \"%.*s\": %d rows\n", name, id ? (int)(id - title) : (int)strlen(title), title,
         (int)count);
  for (int32_t r = 0; r < count; r++) {
    const agent_record* a = s->rows[r];
    // the amount the refresh stored beside the same player
    long long amount = -1;
    for (int32_t i = 0; i < count; i++)
      if (s->players[i] == a) amount = s->summaries[i].foe_out_all;
    printf("standin: area stats %s row %d: %s %lld\n", name, (int)r + 1, a && a->name ? a->name : "?", amount);
  }
}

}  // namespace

int print_area_stats_windows() {
  shared_pointer_block block = read_block();
  auto registry = static_cast<panel_registry*>(block.panel_registry);
  if (!registry || !registry->panels) {
    printf("standin: area stats: the add-on has no window registry\n");
    return 0;
  }
  int printed = 0;
  // the stats worker stores its refreshes under the registry's lock
  EnterCriticalSection(&registry->lock);
  for (int n = 0; n < 16; n++) {
    char name[16];
    snprintf(name, sizeof name, "chcli%d", n);
    const panel* window = find_window(registry->panels, name);
    if (!window || !window->state || window->state_size < sizeof(chcli_state)) continue;
    const chcli_state* s = static_cast<const chcli_state*>(window->state);
    if (!s->visible_pve || !*s->visible_pve) continue;
    print_window(name, window);
    printed++;
  }
  LeaveCriticalSection(&registry->lock);
  if (!printed) printf("standin: area stats: no window open\n");
  return printed;
}

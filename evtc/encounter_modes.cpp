/*
 * Walks the encounter pool under its lock and copies the enabled flag of each usable entry into
 * the game record found for its id.
 */
#include "evtc/encounter_modes.h"

#include "foundation/item_pool.h"
#include "foundation/settings.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {
constexpr uint32_t content_species = 66;
constexpr uint32_t highest_species_id = 0xFFFFFE;
}  // namespace

void apply_encounter_modes() {
  item_pool* pool = g_settings_store.encounter_pool;
  if (!pool) return;
  // The lock is held for the whole walk, so every way out of the loop must reach unlock_pool.
  lock_pool(pool);
  pool_iterator it;
  for (encounter_entry* e = static_cast<encounter_entry*>(begin_pool_forward(pool, &it)); e;
       e = static_cast<encounter_entry*>(step_pool_forward(&it))) {
    if (e->id == 0 || e->id > highest_species_id || e->is_gadget) continue;
    void* species = find_game_content(e->id, content_species);
    if (species) write_game_u16_68(species, (uint16_t)e->enabled);
  }
  unlock_pool(pool);
}

/*
 * Fills the hook slots with working routines and zeroes the call counters, at load through a
 * static object's constructor and again on each reset.
 */
#include "combat/game_data_hooks.h"

#include <windows.h>

#include "combat/agent_statistics.h"
#include "evtc/encounter_modes.h"

game_data_hooks g_game_data_hooks;
volatile long g_game_data_hook_calls[game_data_hook_count];

namespace {

// the statistics' per-agent rate limiter, in place
int agent_rate_limit(agent_record* agent, uint32_t key, uint32_t ms, const void* object) {
  return check_rate_limit(agent, key, ms, const_cast<void*>(object)) ? 1 : 0;
}

// Until this constructor runs the slots are null, so constructors in other source files can't
// count on them.
struct hooks_at_load {
  hooks_at_load() { reset_game_data_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_game_data_hooks() {
  g_game_data_hooks.check_rate_limit = agent_rate_limit;
  g_game_data_hooks.apply_encounter_modes = ::apply_encounter_modes;  // in place
  for (int i = 0; i < game_data_hook_count; i++) g_game_data_hook_calls[i] = 0;
}

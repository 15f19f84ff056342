#include "combat/game_data_hooks.h"

#include <windows.h>

#include "evtc/encounter_modes.h"

game_data_hooks g_game_data_hooks;
volatile long g_game_data_hook_calls[game_data_hook_count];

namespace {

void count(game_data_hook_id id) { InterlockedIncrement(&g_game_data_hook_calls[id]); }

int default_check_rate_limit(agent_record*, uint32_t, uint32_t, const void*) {
  count(ghook_check_rate_limit);
  return 1;
}

struct hooks_at_load {
  hooks_at_load() { reset_game_data_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_game_data_hooks() {
  g_game_data_hooks.check_rate_limit = default_check_rate_limit;
  g_game_data_hooks.apply_encounter_modes = ::apply_encounter_modes;  // in place
  for (int i = 0; i < game_data_hook_count; i++) g_game_data_hook_calls[i] = 0;
}

// Calls the game-data code (skill table, polling, buffs, attributes, skill
// facts) makes into parts of the program that are not in place yet: the
// agent statistics' rate limiter and the encounter-mode list. Each is a slot
// of g_game_data_hooks holding a default that counts its calls in
// g_game_data_hook_calls; tests may put their own routine in a slot.
#pragma once
#include <cstdint>

struct agent_record;

struct game_data_hooks {
  // agent statistics: 1 when the (key, object) pair of the agent may fire
  // now (then it is not allowed again for ms); object null: per agent only.
  // The default always allows.
  int (*check_rate_limit)(agent_record* agent, uint32_t key, uint32_t ms, const void* object);
  // encounter modes: the user's species entries into the game's species
  // records
  void (*apply_encounter_modes)();
};

enum game_data_hook_id {
  ghook_check_rate_limit,
  ghook_apply_encounter_modes,
  game_data_hook_count,
};

extern game_data_hooks g_game_data_hooks;
extern volatile long g_game_data_hook_calls[game_data_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_game_data_hooks();

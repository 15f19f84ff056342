// The sampling of the squad graphs, in steps the tests run on their own.
#pragma once
#include <cstdint>

struct agent_record;

// The time grid of one refresh: the view in whole seconds (at least 2), the
// sample length, the rolling window and the sample count.
struct squad_grid {
  uint32_t seconds;
  uint64_t sample_ms;
  uint64_t window_ms;
  uint32_t samples;
};
// capacity: samples that fit the graph (above 0); stride_ms as stored (it
// is used at most over the view's length).
squad_grid squad_sampling_grid(uint64_t view_start, uint64_t view_end, int32_t capacity, int32_t stride_ms);

// What every player's sampling of one refresh shares.
struct squad_sample_input {
  squad_grid grid;
  uint64_t view_start;
  uint64_t target;   // target agent id, or 1 for none
  uint32_t buff_id;  // 0: no buff event counts
  int32_t last_ms;   // "only calculate last milliseconds"
  uint8_t mask;      // exclusion filter mask
  uint8_t cumulative;
};
// Fills one block row (agent id, ten series) for the player and raises the
// maxima; marks the subgroup of the player's view in subgroups_met (50).
void sample_squad_player(const squad_sample_input& in, agent_record* player, uint8_t* row, float* maxima,
                         uint8_t* subgroups_met);

struct squad_state;
// The state block the removal clears references in (null before the
// window's first use).
squad_state* known_squad_state();
// 1 when the player is hidden, or its profession or subgroup is (the
// indexes are checked against the state's tables).
int squad_player_filtered(const squad_state* state, const agent_record* player);

struct squad_params;
// The exclusions of the map kind being played: the WvW ones on a WvW map,
// else the PvE ones.
uint8_t* current_exclusions(squad_params* p);

// What the buff select menu lists from the first area buffs window: list
// 0 or 1, its name (may be empty) and its buff ids: the area buffs window's
// first_area_buffs_list; tests may put their own.
struct squad_window_hooks {
  int (*area_buff_list)(uint32_t list, const char** name, const int32_t** ids, uint32_t* count);
};
extern squad_window_hooks g_squad_window_hooks;
void reset_squad_window_hooks();

// Fight views and the small reductions the windows make of them. The windows
// never read an agent's live event pool directly: they ask for a fight_view
// (the agent's current fight, a closed segment, a fight-history row or the
// squad's combat), filter its events with the six-toggle exclusion mask and
// a time window, and reduce them to a damage_summary or a self-stats tally.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/agent_stats.h"
#include "combat/damage_summary.h"
#include "combat/game_values.h"  // is_moving
#include "foundation/item_pool.h"

struct agent_record;
struct agent_fight_segment;
struct combat_event;
struct fight_history_entry;

// Which fight of an agent a window looks at (filled by get_fight_view).
struct fight_view {
  uint64_t start_ms;  // first instant of the fight (timeGetTime ms)
  uint64_t end_ms;    // last instant of the fight
  uint32_t profession;
  uint32_t elite;
  uint32_t subgroup;
  pool_iterator cursor;  // scratch space for walking events
  item_pool* events;     // the fight's combat_event copies
  agent_stats* stats;    // the statistics of that fight
  uint16_t saved;        // 1 for a viewed segment or a selected fight-history entry
};
static_assert(offsetof(fight_view, end_ms) == 8 && offsetof(fight_view, profession) == 16 &&
              offsetof(fight_view, subgroup) == 24 && offsetof(fight_view, cursor) == 32 &&
              offsetof(fight_view, events) == 64 && offsetof(fight_view, stats) == 72 &&
              offsetof(fight_view, saved) == 80 && sizeof(fight_view) == 88,
              "fight_view field offsets");

// Fills the view of the agent's fight: with squad_flag, the squad's combat
// (or the selected fight-history entry) instead of the agent's own fight.
void get_fight_view(agent_record* agent, fight_view* view, int squad_flag);

// Makes a closed segment the agent's viewed segment: the agent's viewing copy
// takes the segment and a copy of its events.
void select_agent_segment(agent_record* agent, agent_fight_segment* segment);
// The same for the agent's row of a fight-history entry; nothing when the
// entry is no longer listed. Takes the combat lock, then the agent's.
void select_history_segment(agent_record* agent, fight_history_entry* entry);

// The six exclusion toggles, in the exclusion menu's order: events whose
// affected side is a player, an NPC, a gadget; events whose acting side is a
// player, an NPC, a gadget. Bit i of the mask stands for bit i of an
// event's filter_bits.
uint8_t make_filter_mask(const uint8_t* toggles);
// The event passes the mask and start <= time <= end.
bool event_in_window(const combat_event* event, const uint64_t* window, uint8_t mask);

// Damage of one agent over its fight view (or the last last_ms of it).
// area_params is the area stats window's params blob (or null for the
// detail and self windows): only a window showing the built-in damage
// columns (stat kind 0) gets amounts; otherwise just the seconds are filled.
void compute_damage_summary(const void* area_params, agent_record* agent, uint8_t mask, uint32_t last_ms,
                            int squad_combat, damage_summary* out);
// A summary of the whole fight (no last_ms) goes on from where the calling
// thread's last one of the same fight, filter and target stopped, with the
// same result as a walk from the oldest event. How many did, and the points
// freed (a thread's end, tests).
uint32_t count_resumed_summaries();
// The events the calling thread's summaries have walked (the benchmark's measure).
uint64_t count_summary_events_walked();
void release_summary_resume_points();

// The group the area stats window reads: foe outgoing, friend outgoing, foe
// incoming, friend incoming (the caller's four area_group records).
inline uint32_t summary_group_index(int incoming, int friendly) {
  return (incoming ? 2u : 0u) + (friendly ? 1u : 0u);
}
template <class group>
group* select_summary_group(group* groups, int incoming, int friendly) {
  return groups + summary_group_index(incoming, friendly);
}

// One half of a self-stats tally.
struct self_stats_half {
  int32_t total;      // condition plus strike, written at the end
  int32_t condition;
  int32_t strike;
  int32_t hits;
  int32_t healing;
  int32_t barrier;
  float crits;
  float over_90;
  float under_50;
  float moving;
  float flanking;
  int32_t result_3;
  int32_t result_4;
  int32_t result_6;
  int32_t result_5;
  uint32_t unused;
};
// The self stats window's tally of one target choice.
struct self_stats_tally {
  uint32_t header[3];  // not touched by the tally
  self_stats_half incoming;
  self_stats_half outgoing;
};
static_assert(sizeof(self_stats_half) == 64 && offsetof(self_stats_half, crits) == 24 &&
              offsetof(self_stats_half, result_3) == 44 && offsetof(self_stats_half, result_5) == 56,
              "self_stats_half field offsets");
static_assert(offsetof(self_stats_tally, incoming) == 12 && offsetof(self_stats_tally, outgoing) == 76 &&
              sizeof(self_stats_tally) == 140,
              "self_stats_tally field offsets");

// Adds the agent's current fight into both tallies (the caller zeroes them):
// all targets, and the current target. Returns 0.
int tally_self_stats(self_stats_tally* all_targets, self_stats_tally* target, agent_record* agent);

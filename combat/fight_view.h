// fight_view: which fight of an agent the windows look at (its current
// fight, a closed segment, a fight-history row or the squad's current
// combat), filled by get_fight_view. The windows read only through views,
// never the agent's live pool directly.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/agent_stats.h"
#include "foundation/item_pool.h"

struct agent_fight_segment;
struct agent_record;
struct fight_history_entry;

struct fight_view {
  uint64_t start_ms;      // first instant of the fight (timeGetTime ms)
  uint64_t end_ms;        // last instant
  uint32_t profession;
  uint32_t elite;
  uint32_t subgroup;
  pool_iterator cursor;   // scratch space for walking events
  item_pool* events;      // the fight's combat_event copies; never null
  agent_stats* stats;     // the statistics of that fight
  uint16_t saved;         // 1 from a viewed segment or a selected history entry
};
static_assert(offsetof(fight_view, end_ms) == 8 && offsetof(fight_view, profession) == 16 &&
              offsetof(fight_view, elite) == 20 && offsetof(fight_view, subgroup) == 24 &&
              offsetof(fight_view, cursor) == 32 && offsetof(fight_view, events) == 64 &&
              offsetof(fight_view, stats) == 72 && offsetof(fight_view, saved) == 80 &&
              sizeof(fight_view) == 88,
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

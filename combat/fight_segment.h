// agent_fight_segment: one closed fight of a squad member: the fight's event
// pool, a copy of its statistics, its span and three texts for lists. An
// agent keeps its closed segments as a chain, newest first; a viewing copy
// of the same layout shows a chosen segment or fight-history row.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/agent_stats.h"

struct item_pool;

struct agent_fight_segment {
  item_pool* pool;               // the fight's combat_event copies
  agent_fight_segment* older;    // next older segment; null at the end
  agent_fight_segment* source;   // viewing copies: the segment copied
  uint64_t start_ms;             // combat entry (timeGetTime ms)
  uint64_t end_ms;               // last hit
  uint32_t profession;
  uint32_t elite;
  uint32_t subgroup;
  agent_stats stats;
  char start_text[16];           // "%H:%M:%S" of the combat entry
  char duration_text[16];
  char fight_name[64];
};
static_assert(sizeof(agent_fight_segment) == 816, "agent_fight_segment is 816 bytes");
static_assert(offsetof(agent_fight_segment, older) == 8 && offsetof(agent_fight_segment, source) == 16 &&
              offsetof(agent_fight_segment, start_ms) == 24 && offsetof(agent_fight_segment, end_ms) == 32 &&
              offsetof(agent_fight_segment, profession) == 40 &&
              offsetof(agent_fight_segment, subgroup) == 48 && offsetof(agent_fight_segment, stats) == 56 &&
              offsetof(agent_fight_segment, start_text) == 720 &&
              offsetof(agent_fight_segment, duration_text) == 736 &&
              offsetof(agent_fight_segment, fight_name) == 752,
              "agent_fight_segment field offsets");

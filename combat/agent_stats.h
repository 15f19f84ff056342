// agent_stats: the statistics record every agent carries. A few header
// values, then three parallel sets of 49 float counters that are added to
// together and differ only in when they are cleared: the agent's current
// fight, the squad's current fight, and the totals since the last reset.
// The record is copied whole into fight segments, fight-history rows, the
// saved entries of departed squad members and window snapshots, so its
// layout is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int stat_counter_count = 49;

struct agent_stats {
  uint32_t profession;      // when the agent's fight began
  uint32_t elite;
  uint32_t subgroup;
  uint64_t agent_id;        // 0 in the live record; the agent's id in history rows
  uint64_t build_checksum;  // last seen build; 1 while none has been seen
  float combat_seconds;     // sampled while in combat (squad members)
  float idle_seconds;       // sampled while out of combat
  float combat_distance;
  float idle_distance;
  uint32_t type62_count;
  float fight_counters[stat_counter_count];  // the agent's current fight
  float squad_counters[stat_counter_count];  // the squad's current fight
  float total_counters[stat_counter_count];  // since the last reset
  uint8_t reserved[24];                      // keeps the record at its stored size
};
static_assert(sizeof(agent_stats) == 664, "agent_stats is 664 bytes");
static_assert(offsetof(agent_stats, profession) == 0 && offsetof(agent_stats, elite) == 4 &&
              offsetof(agent_stats, subgroup) == 8 && offsetof(agent_stats, agent_id) == 16 &&
              offsetof(agent_stats, build_checksum) == 24 &&
              offsetof(agent_stats, combat_seconds) == 32 && offsetof(agent_stats, idle_seconds) == 36 &&
              offsetof(agent_stats, combat_distance) == 40 &&
              offsetof(agent_stats, idle_distance) == 44 && offsetof(agent_stats, type62_count) == 48 &&
              offsetof(agent_stats, fight_counters) == 52 &&
              offsetof(agent_stats, squad_counters) == 248 &&
              offsetof(agent_stats, total_counters) == 444 && offsetof(agent_stats, reserved) == 640,
              "agent_stats field offsets");

// Zeroes the three counter sets (the header stays).
inline void clear_counter_sets(agent_stats* stats) {
  for (int i = 0; i < stat_counter_count; i++) {
    stats->fight_counters[i] = 0.0f;
    stats->squad_counters[i] = 0.0f;
    stats->total_counters[i] = 0.0f;
  }
}

// Skill, target and subgroup breakdowns: one agent's fight sorted into rows,
// one row table per side (0 outgoing to foes, 1 incoming from foes, 2
// outgoing to friends, 3 incoming from friends). The windows draw these rows
// (skill tables, target tables, subgroup bars); a build makes fresh tables
// off to the side and swaps them in under the agent's own lock, which the
// windows hold while they read them.
#pragma once
#include <cstddef>
#include <cstdint>

struct agent_record;
struct combat_event;
struct name_entry;
struct skill_entry;

constexpr uint32_t breakdown_side_count = 4;

enum breakdown_side : uint32_t {
  side_out_foe = 0,
  side_in_foe = 1,
  side_out_friend = 2,
  side_in_friend = 3,
};

// One skill of the agent (or of one of its minion masters) on one side.
struct skill_row {
  skill_entry* skill;      // entry of the row's listing id
  uint64_t source_master;  // src_master_id of the row's events; 0 for the agent's own skills
  uint16_t present;
  uint16_t is_buff;
  uint16_t hit_range_set;
  uint16_t apply_range_set;
  uint16_t tick_range_set;
  float hits_dmg;          // direct hits with a positive value; applications for buffs
  float ticks;             // buff-damage events with result 0
  float cc_count;
  float damage;            // strike damage; applied durations for buffs
  float buff_damage;       // buff damage that was not shielded
  float defiance;
  float cc_ms;
  float hit_min;
  float tick_min;
  float hit_max;
  float tick_max;
  float applied_own_group;
  float applied_squad;
  float shielded;
  float vs_downed;
  float ticks_resisted;
  float hits_cmprs;        // hits and applications, at most one per 40 ms
  float ticks_cmprs;       // buff-damage events, at most one per 40 ms
  uint64_t last_hit_ms;
  uint64_t last_apply_ms;
  uint64_t last_tick_ms;
  float damage_vs_target;
  float buff_damage_vs_target;
  float activations;
  float completed;
  float completed_ms;
  float cancelled;
  float cancelled_ms;
  float hits_all;
  float crits;
  float glances;
  float reduced;
  float result_3;
  float result_4;
  float result_5;
  float result_6;
  float result_7;
  float zero_hits;
  float kills;
  float downs;
  float over_90;
  float under_50;
  float moving;
  float flanking;
  float overstack;
  float overstack_own_group;
  float overstack_squad;
  float removed_ms;
  float sort_key;          // cached by the row comparators
  float sort_key_target;
};
static_assert(offsetof(skill_row, source_master) == 8 && offsetof(skill_row, present) == 16 &&
              offsetof(skill_row, tick_range_set) == 24 && offsetof(skill_row, hits_dmg) == 28 &&
              offsetof(skill_row, ticks_cmprs) == 96 && offsetof(skill_row, last_hit_ms) == 104 &&
              offsetof(skill_row, last_tick_ms) == 120 && offsetof(skill_row, damage_vs_target) == 128 &&
              offsetof(skill_row, sort_key_target) == 240 && sizeof(skill_row) == 248,
              "skill_row field offsets");

// The other party of the agent's events, by profession, species or gadget id.
struct target_row {
  name_entry* name;  // species or gadget name; the default name entry for players and others
  uint16_t present;
  uint32_t key;      // profession, species or gadget id
  uint32_t kind;     // agent kind of the other party
  float damage;
  float buff_damage;
  float shielded;
  float applied_foe;
  float applied_friend;
  float hits;
  float applications_foe;
  float applications_friend;
  float crits;
  float glances;
  float reduced;
  float flanking;
};
static_assert(offsetof(target_row, present) == 8 && offsetof(target_row, key) == 12 &&
              offsetof(target_row, kind) == 16 && offsetof(target_row, damage) == 20 &&
              offsetof(target_row, flanking) == 64 && sizeof(target_row) == 72,
              "target_row field offsets");

// Strip-class applications between players, by subgroup.
struct subgroup_row {
  uint32_t subgroup;
  uint16_t present;
  float total;  // application durations between two players
};
static_assert(offsetof(subgroup_row, present) == 4 && offsetof(subgroup_row, total) == 8 &&
              sizeof(subgroup_row) == 12,
              "subgroup_row field offsets");

// The three breakdowns share one shape.
template <class row>
struct breakdown_tables {
  uint32_t capacity;        // rows per side table for the next build
  uint32_t built_capacity;  // the capacity the current tables were built with
  uint32_t row_count[breakdown_side_count];
  row* rows[breakdown_side_count];  // capacity + 1 rows each; the extra row stays zero
};
typedef breakdown_tables<skill_row> skill_breakdown;
typedef breakdown_tables<target_row> target_breakdown;
typedef breakdown_tables<subgroup_row> subgroup_breakdown;
static_assert(offsetof(skill_breakdown, built_capacity) == 4 && offsetof(skill_breakdown, row_count) == 8 &&
              offsetof(skill_breakdown, rows) == 24 && sizeof(skill_breakdown) == 56,
              "breakdown field offsets");

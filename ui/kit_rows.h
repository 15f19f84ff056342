// The breakdown rows the drawing kit's tables draw: one skill, one target or
// one subgroup of an agent's fight, as the breakdown builds make them.
#pragma once
#include <cstddef>
#include <cstdint>

struct skill_entry;
struct name_entry;

struct skill_row {
  skill_entry* skill;
  uint64_t source_master;  // nonzero: a minion row
  uint16_t present;
  uint16_t is_buff;
  uint16_t hit_range_set, apply_range_set, tick_range_set;
  float hits_dmg;
  float ticks;
  float cc_count;
  float damage;
  float buff_damage;
  float defiance;
  float cc_ms;
  float hit_min, tick_min, hit_max, tick_max;
  float applied_own_group;
  float applied_squad;
  float shielded;
  float vs_downed;
  float ticks_resisted;
  float hits_cmprs;
  float ticks_cmprs;
  uint64_t last_hit_ms, last_apply_ms, last_tick_ms;
  float damage_vs_target;
  float buff_damage_vs_target;
  float activations;
  float completed, completed_ms;
  float cancelled, cancelled_ms;
  float hits_all;
  float crits, glances;
  float reduced;
  float result_3, result_4, result_5, result_6, result_7;
  float zero_hits;
  float kills, downs;
  float over_90, under_50, moving, flanking;
  float overstack;
  float overstack_own_group, overstack_squad;
  float removed_ms;
  float sort_key, sort_key_target;
};

struct target_row {
  name_entry* name;
  uint16_t present;
  uint32_t key;   // profession, species or gadget id
  uint32_t kind;  // 10 gadget, 11 attack target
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

struct subgroup_row {
  uint32_t subgroup;
  uint16_t present;
  float total;  // milliseconds
};

// Items of the detail window's skill and buff count lists.
struct skill_count_item {
  uint32_t skill_id;
  uint32_t count;
  float time_ms;
};
struct buff_count_item {
  uint32_t skill_id;
  uint32_t count;
  uint8_t list_key;
  float time_ms;
};

// The fight summary of the agent detail window: how one agent's damage in
// one fight splits between its own skills and its minions, how its hits
// went, what it negated and suffered, its channelling, cancels, dodges and
// downed time, and the skills it cleansed and stripped with. Most values are
// sums over the skill breakdown's outgoing-to-foes and incoming-from-foes
// tables; the rest come from one more walk over the fight's events.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/breakdowns.h"

struct agent_record;
struct combat_event;
struct damage_summary;
struct item_pool;

// One skill the agent cleansed or stripped with (or was cleansed or stripped by).
struct removal_row {
  uint32_t skill_id;
  uint32_t count;
  uint32_t result_sum;  // stacks removed
  uint8_t kind;         // 0 cleanse, 1 strip
  uint64_t buff_damage_sum;
  uint64_t value_sum;
};
static_assert(offsetof(removal_row, kind) == 12 && offsetof(removal_row, buff_damage_sum) == 16 &&
              offsetof(removal_row, value_sum) == 24 && sizeof(removal_row) == 32,
              "removal_row field offsets");

// One skill whose casts were cancelled.
struct cancel_row {
  uint32_t skill_id;
  int32_t cancels;
  float cancel_ms;
};
static_assert(sizeof(cancel_row) == 12, "cancel_row is 12 bytes");

constexpr uint32_t removal_kind_cleanse = 0;
constexpr uint32_t removal_kind_strip = 1;

struct summary_half {
  float strike;
  float condition;
  float minion_damage;
  float hits;
  float crit_pct;
  float glance_pct;
  float reduced_pct;
  float under_50_pct;
  float over_90_pct;
  float moving_pct;
  float flanking_pct;
  float vs_downed_pct;
  float shielded;
  float result_3;
  float result_4;
  float result_5;
  float result_6;
  float result_7;
  float zero_hits;
  float kills;
  float downs;
  float strips;
  uint64_t strip_buff_damage;
  uint64_t strip_value;
  float cleanses;
  uint64_t cleanse_buff_damage;
  uint64_t cleanse_value;
  item_pool* removals;  // removal_row items, sorted by compare_removal_rows; none in the minion half
};
static_assert(offsetof(summary_half, strips) == 84 && offsetof(summary_half, strip_buff_damage) == 88 &&
              offsetof(summary_half, cleanses) == 104 && offsetof(summary_half, cleanse_buff_damage) == 112 &&
              offsetof(summary_half, removals) == 128 && sizeof(summary_half) == 136,
              "summary_half field offsets");

struct fight_summary {
  summary_half own;       // outgoing rows of the agent's own skills
  summary_half minions;   // outgoing rows with a source master
  summary_half incoming;  // incoming rows
  float channel_pct;
  float cancels;
  float cancel_ms;
  float dodges;
  float dodge_pct;
  item_pool* cancel_list;  // cancel_row items
  float downed_ms;
  float seconds;
};
static_assert(offsetof(fight_summary, minions) == 136 && offsetof(fight_summary, incoming) == 272 &&
              offsetof(fight_summary, channel_pct) == 408 && offsetof(fight_summary, cancel_list) == 432 &&
              offsetof(fight_summary, downed_ms) == 440 && sizeof(fight_summary) == 448,
              "fight_summary field offsets");

// Builds the summary of the agent's fight from the two side tables of its
// skill breakdown (rows up to capacity), its damage summary's seconds and a
// walk of its fight view, then copies it over out under the agent's lock,
// destroying the pools out held.
void compute_fight_summary(agent_record* agent, const skill_row* outgoing_rows, const skill_row* incoming_rows,
                           const damage_summary* summary, uint32_t capacity, fight_summary* out, int squad_combat,
                           uint8_t mask);
// Counts the removal event into the pool's row of its skill and kind (found
// newest first, or appended).
void find_or_add_skill_row(item_pool* removals, const combat_event* event, uint8_t kind);
// By count, then the low 32 bits of value_sum, then skill id, ascending
// (elements are row pointers).
int compare_removal_rows(const void* a, const void* b);
// Destroys the three pools a summary holds (a window's release).
void release_fight_summary(fight_summary* summary);

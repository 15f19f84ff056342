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

// ---- building ----

// Sets the skill breakdown's capacity to the number of distinct skill ids in
// the agent's view, counted apart for its own events and its minions'.
void count_distinct_skills(skill_breakdown* breakdown, agent_record* agent, int squad_combat);
// Rebuild the tables from the agent's fight view (events passing the mask),
// oldest event first, and swap them in under the agent's lock. The count and
// the skill build of a thread remember where they stopped, and the next one
// for the same fight, filter and target goes on from there with the same
// result. The skill build grows its tables while it walks, so no event is
// left without a row;
// the target and subgroup builds refuse rows beyond their capacity and raise
// it (by 32 and 16) for the next build.
void build_skill_breakdown(skill_breakdown* breakdown, agent_record* agent, int squad_combat, uint8_t mask);
void build_target_breakdown(target_breakdown* breakdown, agent_record* agent, int squad_combat, uint8_t mask);
void build_subgroup_breakdown(subgroup_breakdown* breakdown, agent_record* agent, int squad_combat,
                              uint8_t mask);
// Frees a breakdown's tables (a window's release).
void free_breakdown_tables(skill_breakdown* breakdown);
void free_breakdown_tables(target_breakdown* breakdown);
void free_breakdown_tables(subgroup_breakdown* breakdown);
// The calling thread's index maps and resume points, kept from build to
// build; freed here.
void release_breakdown_scratch();
// Distinct-skill counts and skill builds of the calling thread that went on
// from where the previous one of the same fight stopped.
uint32_t count_resumed_walks();

// Offer one event to one side table: the new row count, -1 when the event is
// not for this table, -2 when it needed a new row and the table was full.
// index_map holds a row index per skill id (skill rows), per key (target
// rows: 65536 entries) or per subgroup (256 entries); an index only counts
// when its row is live and carries that key, so the maps need no clearing.
int update_skill_rows(skill_row* table, uint32_t capacity, const combat_event* event, int on_target,
                      uint32_t* index_map, uint32_t row_count);
int update_target_rows(target_row* table, uint32_t capacity, const combat_event* event, uint32_t side,
                       uint32_t* index_map, uint32_t row_count);
int update_subgroup_rows(subgroup_row* table, uint32_t capacity, const combat_event* event, uint32_t side,
                         uint32_t* index_map, uint32_t row_count);
void accumulate_skill_row(skill_row* row, const combat_event* event, int on_target);
void accumulate_target_row(target_row* row, const combat_event* event);

constexpr uint32_t target_key_count = 65536;  // professions, species and gadget ids are 16-bit
constexpr uint32_t subgroup_key_count = 256;

// ---- reading ----

// Side 0 or 1 (incoming), and side 0, 2, 1 or 3 (neither, friendly,
// incoming, both), with the side's row count.
template <class row>
row* select_row_pair(int incoming, breakdown_tables<row>* breakdown, uint32_t* count) {
  uint32_t side = incoming ? side_in_foe : side_out_foe;
  *count = breakdown->row_count[side];
  return breakdown->rows[side];
}
template <class row>
row* select_row_quad(int incoming, int friendly, breakdown_tables<row>* breakdown, uint32_t* count) {
  uint32_t side = (incoming ? 1u : 0u) + (friendly ? 2u : 0u);
  *count = breakdown->row_count[side];
  return breakdown->rows[side];
}

// Sums and maxima of the cached sort keys over the visible rows of a sorted
// pointer array (mode 1: buff rows only; otherwise strike rows and buff rows
// with buff damage), stopping at the first absent row. Returns the number of
// visible rows.
uint32_t aggregate_visible_rows(skill_row* const* rows, uint32_t count, int mode, float* sum, float* max,
                                float* sum_target, float* max_target);

// Row comparators (elements are row pointers): absent rows sort after
// present ones, larger values first. The skill comparators cache their value
// in sort_key and sort_key_target and break ties by the larger skill id.
int compare_skill_rows_by_damage(const void* a, const void* b);
int compare_skill_rows_by_cc_count(const void* a, const void* b);
int compare_skill_rows_by_cc_total(const void* a, const void* b);
int compare_skill_rows_by_defiance(const void* a, const void* b);
int compare_skill_rows_by_kind(const void* a, const void* b);
// subgroup rows by total (ties: the smaller subgroup first)
int compare_rows_by_total(const void* a, const void* b);
// target rows by whole strike damage plus whole buff damage (ties: the smaller key first)
int compare_rows_by_pair_sum(const void* a, const void* b);

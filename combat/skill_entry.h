// skill_entry: one per skill id of the game, in the skill table the content
// set-up builds (combat/skill_table.h). Every skill id the program meets goes
// through the table; extensions and the log writer read entries, so the
// layout is fixed: the offsets are checked below.
#pragma once
#include <cstddef>
#include <cstdint>

struct agent_record;
struct combat_event;
struct skill_entry;
struct skill_fact;

// the per-skill special functions (combat/skill_facts.h)
// s: the effect's source, h: the agent that carries the buff or made the
// hit, t: the target, skill: the skill whose entry holds the constants
typedef float (*skill_value_function)(agent_record* s, agent_record* h, agent_record* t, uint32_t skill);
typedef float (*skill_extra_function)(agent_record* s, agent_record* h, agent_record* t, float value);
typedef void (*skill_hit_hook)(skill_entry* entry, agent_record* src, agent_record* dst, combat_event* event);
// nonzero: the skill's facts are not applied; other is a mode (0, 1, 2) or
// the game agent of the other party
typedef int (*skill_fact_veto)(agent_record* agent, float* values, uint32_t zero, uintptr_t other);

// the six fact flags of an entry, in order
enum skill_fact_flag_index {
  fact_flag_tick_damage = 0,  // raw effect kinds A to E
  fact_flag_while_still = 1,  // kind D
  fact_flag_while_moving = 2, // kind C
  fact_flag_kind_f = 3,
  fact_flag_kind_g = 4,       // procs on a cast
  fact_flag_kind_h = 5,       // procs on a hit
};

// name_state
enum skill_name_state : uint16_t { skill_unnamed = 0, skill_name_requested = 1, skill_named = 2 };

struct skill_entry {
  char* name;                    // 128-byte UTF-8 text, allocated on first naming
  uint64_t last_name_request;    // timeGetTime ms of the last failed request; 0 after a success
  void* game_definition;         // the skill's content record (type 63)
  uint16_t name_state;           // skill_name_state
  uint16_t first_user_kind;      // kind of the first agent seen using the skill
  uint8_t tries;                 // name requests made (at most 10)
  uint8_t initialised;
  uint32_t id;
  uint32_t second_id;
  uint32_t alias_ids[8];
  uint8_t alias_count;
  uint8_t name_compared;
  uint8_t canonical;
  uint8_t definition_flag;       // low byte of the record's u16 +88
  uint8_t has_base_data;
  uint8_t damage_class_flag;
  uint8_t facts_parsed;
  uint8_t trait_skill;           // part of some agent's build: its buff facts are not applied again
  uint32_t definition_value;
  uint16_t maximum_stacks;
  uint16_t counted_stacks;
  uint16_t stacking_type;
  uint8_t buff_class;
  uint8_t category;
  uint8_t fact_flags[6];         // skill_fact_flag_index
  uint8_t marked;
  uint8_t proc_flag;
  volatile uint32_t fact_count;  // published after the facts array
  skill_fact* facts;
  uint16_t timing_read;
  uint16_t timing_flags;         // bit 0: the cast advances at a fixed rate
  float longest_cast;
  void* timing_record;
  void* timing_record_after;
  float first_cast_time;
  float second_cast_time;
  float threshold;               // cast progress threshold, seconds
  float timing_value;
  float fact_triple_a[3];        // constant, level-squared and attribute terms off WvW maps
  float fact_triple_b[3];        // the same on WvW maps
  uint32_t rate_interval;        // ms between two evaluations for one key
  uint16_t per_target_rate;      // 1: the rate counts per source and target
  uint16_t proc_chance;          // percent
  skill_value_function damage_estimate;
  skill_value_function on_hit_value;
  skill_extra_function extra_function;
  skill_hit_hook on_hit_hook;
  skill_fact_veto fact_veto;
  uint8_t reserved[8];           // keeps the entry at its stored size
};
static_assert(sizeof(skill_entry) == 232, "skill_entry is 232 bytes");
static_assert(offsetof(skill_entry, last_name_request) == 8 && offsetof(skill_entry, game_definition) == 16 &&
              offsetof(skill_entry, name_state) == 24 && offsetof(skill_entry, first_user_kind) == 26 &&
              offsetof(skill_entry, tries) == 28 && offsetof(skill_entry, initialised) == 29 &&
              offsetof(skill_entry, id) == 32 && offsetof(skill_entry, second_id) == 36 &&
              offsetof(skill_entry, alias_ids) == 40 && offsetof(skill_entry, alias_count) == 72 &&
              offsetof(skill_entry, name_compared) == 73 && offsetof(skill_entry, canonical) == 74 &&
              offsetof(skill_entry, definition_flag) == 75 && offsetof(skill_entry, has_base_data) == 76 &&
              offsetof(skill_entry, damage_class_flag) == 77 && offsetof(skill_entry, facts_parsed) == 78 &&
              offsetof(skill_entry, trait_skill) == 79 && offsetof(skill_entry, definition_value) == 80 &&
              offsetof(skill_entry, maximum_stacks) == 84 && offsetof(skill_entry, counted_stacks) == 86 &&
              offsetof(skill_entry, stacking_type) == 88 && offsetof(skill_entry, buff_class) == 90 &&
              offsetof(skill_entry, category) == 91 && offsetof(skill_entry, fact_flags) == 92 &&
              offsetof(skill_entry, marked) == 98 && offsetof(skill_entry, proc_flag) == 99 &&
              offsetof(skill_entry, fact_count) == 100 && offsetof(skill_entry, facts) == 104,
              "skill_entry name, link and class offsets");
static_assert(offsetof(skill_entry, timing_read) == 112 && offsetof(skill_entry, timing_flags) == 114 &&
              offsetof(skill_entry, longest_cast) == 116 && offsetof(skill_entry, timing_record) == 120 &&
              offsetof(skill_entry, timing_record_after) == 128 &&
              offsetof(skill_entry, first_cast_time) == 136 && offsetof(skill_entry, second_cast_time) == 140 &&
              offsetof(skill_entry, threshold) == 144 && offsetof(skill_entry, timing_value) == 148 &&
              offsetof(skill_entry, fact_triple_a) == 152 && offsetof(skill_entry, fact_triple_b) == 164 &&
              offsetof(skill_entry, rate_interval) == 176 && offsetof(skill_entry, per_target_rate) == 180 &&
              offsetof(skill_entry, proc_chance) == 182 && offsetof(skill_entry, damage_estimate) == 184 &&
              offsetof(skill_entry, on_hit_value) == 192 && offsetof(skill_entry, extra_function) == 200 &&
              offsetof(skill_entry, on_hit_hook) == 208 && offsetof(skill_entry, fact_veto) == 216 &&
              offsetof(skill_entry, reserved) == 224,
              "skill_entry timing, fact and function offsets");

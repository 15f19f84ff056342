// agent_record: one per game agent the program tracks. Only the fields the
// event producers and the lookups use are here so far; the record grows as
// registration, polling and statistics arrive.
#pragma once
#include <windows.h>
#include <cstdint>

struct item_pool;
struct skill_entry;

enum agent_kind : uint16_t {
  agent_kind_none = 0,
  agent_kind_gadget = 10,
  agent_kind_attack_target = 11,
  agent_kind_npc = 0x2000,
  agent_kind_player = 0x3000,
  agent_kind_unknown = 0x8000,
};

// Order of the buff-class bytes.
enum buff_class_byte {
  buff_class_tick_damage = 0,
  buff_class_cast_proc = 1,
  buff_class_kind_f = 2,
  buff_class_marked = 3,
  buff_class_category_1 = 4,  // category of skill 27737
  buff_class_category_2 = 5,  // 31413
  buff_class_category_3 = 6,  // 72113
  buff_class_category_4 = 7,  // 72110
  buff_class_category_5 = 8,  // 72118
  buff_class_strip = 9,
  buff_class_cleanse = 10,
  buff_class_count = 11,
};

struct agent_cast {
  uint64_t start;  // timeGetTime ms
  uint32_t pseudo_skill;
  uint8_t active;
  uint8_t threshold_passed;
  float progress;  // seconds
  skill_entry* entry;
};

struct agent_record {
  uint64_t id;  // program-wide agent id; 0 only in placeholders
  void* game_agent;
  agent_record* owner;  // the null_agent when none
  uint16_t kind;
  uint16_t instance_id;
  uint16_t slot;
  uint16_t species_id;
  uint16_t subgroup;
  uint16_t profession;
  uint16_t elite;
  uint8_t buff_class[buff_class_count];
  uint8_t in_squad;
  uint8_t attributes_dirty;  // buffs changed: attributes to be recomputed
  uint8_t last_hit_kind_1;   // the last direct hit had result 1
  uint8_t in_encounter_log;
  item_pool* tick_sample_pool;
  // sampling
  uint32_t next_sample_tick;
  uint32_t sample_count;
  uint8_t sampling;
  agent_cast cast;
  // polled values (unset: fractions -1, z components -infinity, words 0xFFFF)
  float health_fraction;
  float barrier_fraction;
  float max_health;
  float position[3];
  float velocity[3];
  float facing[3];
  uint16_t defiance_state;
  float defiance_fraction;
  uint16_t targetable;
  uint16_t team;
  uint16_t seen_near;
  uint64_t last_encounter_stamp;
  // hit bookkeeping
  uint16_t last_target_instance;
  uint16_t pending_proc_instance;
  uint32_t pending_proc_skill;
  uint64_t pending_proc_time;
  uint64_t stun_window[2];
  uint16_t breakbar_credit_instance;
  // set by the agent's own combat entry, cleared by its exit
  uint8_t in_combat;
  // row flag of the squad lists: the in-combat byte as the stats worker last
  // collected the agent
  uint8_t row_in_combat;
};

// Tick samples are combat_events kept in an agent's tick-sample pool: value
// holds the milliseconds still to be sampled, skill_id the buff. A sample
// finalised by a removal keeps its remaining time in buff_damage, its skill in
// overstack and sets pad[0].
enum { sample_final_flag_byte = 0 };

// The agent is tracked and its game agent is still the live object it was.
int is_agent_valid(agent_record* agent);

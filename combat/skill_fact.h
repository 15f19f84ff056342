// skill_fact: one fact of a skill's definition as the program keeps it (an
// array per skill_entry). Its condition fields decide for whom and in which
// game mode the fact applies (combat/condition_tests.h).
#pragma once
#include <cstddef>
#include <cstdint>

// bits of skill_fact.flags
enum skill_fact_flag : uint32_t {
  fact_stop_after = 0x1,       // the fact walk stops after this fact when it applied
  fact_needs_strip = 0x2,      // the target must carry a strip-class buff
  fact_needs_cleanse = 0x4,    // the target must carry a cleanse-class buff
  fact_not_vs_players = 0x8,
  fact_not_vs_others = 0x10,   // not against non-players
};

struct skill_fact {
  uint32_t kind;    // fact type from the game; 40, 41, 42 for facts built from texts
  uint32_t target;  // attribute index 1..22; an unmapped fact's raw effect id; 0 disabled
  uint32_t second;
  float value_1;
  float value_2;
  float value_3;
  uint32_t mode;   // condition mode 0..5
  uint32_t flags;  // skill_fact_flag
  uint32_t source_build_id;
  uint32_t target_build_id;
  uint32_t source_buff_id;
  uint32_t target_buff_id;
  uint32_t condition_value;
  uint32_t condition_type;
  uint8_t tick_damage;
  uint8_t kind_f;
  uint8_t applies;
  uint8_t kind_g;
  uint8_t kind_h;
};
static_assert(sizeof(skill_fact) == 64, "skill_fact is 64 bytes");
static_assert(offsetof(skill_fact, mode) == 24 && offsetof(skill_fact, flags) == 28 &&
              offsetof(skill_fact, source_build_id) == 32 && offsetof(skill_fact, target_buff_id) == 44 &&
              offsetof(skill_fact, condition_type) == 52 && offsetof(skill_fact, tick_damage) == 56 &&
              offsetof(skill_fact, kind_h) == 60,
              "skill_fact field offsets");

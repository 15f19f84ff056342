// Shared set-up of the game-data tests: the combat test world with two
// tracked agents, the cached content values and the fact tables in their
// state after a set-up whose layout test passed, and helpers that give a
// skill its facts in the fake game.
#pragma once
#include <cstring>

#include "combat/agent_polling.h"
#include "combat/attributes.h"
#include "combat/buff_tracking.h"
#include "combat/game_data_hooks.h"
#include "combat/game_values.h"
#include "combat/skill_facts.h"
#include "combat/skill_table.h"
#include "combat_fixture.h"
#include "extensions/extension_agent.h"
#include "foundation/timing.h"
#include <algorithm>

// raw effect ids the tests give the cached effect kinds
enum : uint32_t {
  kind_a = 9001, kind_b = 9002, kind_c = 9003, kind_d = 9004, kind_e = 9005,
  kind_f = 9006, kind_g = 9007, kind_h = 9008,
  type_level_linear = 3, type_constant = 7,  // fact types with evaluators
};

class game_data_test : public agent_pair_test {
 protected:
  void SetUp() override {
    agent_pair_test::SetUp();
    reset_game_data_hooks();
    std::memset(&g_content_values, 0, sizeof(g_content_values));
    content_values& v = g_content_values;
    v.layout_known = 1;
    v.elem0_15773 = kind_a;
    v.elem0_736 = kind_b;
    v.elem18_20197 = kind_c;
    v.elem18_19426 = kind_d;
    v.elem0_7858 = kind_e;
    v.elem0_786 = kind_f;
    v.elem18_28450 = kind_g;
    v.elem0_16120 = kind_h;
    v.class_46587 = 0xA1;
    v.class_46668 = 0xA2;
    v.class_762 = 0xFFFF;
    v.condition_bound = 100;
    ctx->trait_bound = 3000;
    install_fact_tables(ctx);
    ctx->fact_evaluators[type_level_linear] = reinterpret_cast<generic_slot>(eval_level_linear);
    ctx->fact_evaluators[type_constant] = reinterpret_cast<generic_slot>(eval_constant);
    for (int i = 0; i < 84; i++) ctx->level_table[i] = 100.0f + (float)i;
  }

  // a game fact: raw effect id, fact type, three values
  static void fact_words(uint32_t* w, uint32_t effect, uint32_t type, float v1, float v2 = 0.0f, float v3 = 0.0f) {
    std::memset(w, 0, 72);
    w[0] = effect;
    w[1] = type;
    std::memcpy(&w[2], &v1, 4);
    std::memcpy(&w[3], &v2, 4);
    std::memcpy(&w[4], &v3, 4);
  }
  layout_skill_definition* skill_with_fact(uint32_t id, uint32_t effect, uint32_t type, float v1, float v2 = 0.0f,
                                           float v3 = 0.0f) {
    layout_skill_definition* d = add_fake_skill(id, 1);
    uint32_t w[18];
    fact_words(w, effect, type, v1, v2, v3);
    add_fake_game_fact(d, w);
    return d;
  }
  skill_entry* parsed(uint32_t id) {
    skill_entry* e = skill(id);
    parse_skill_facts(e);
    return e;
  }
  void set_level(fake_agent* f, uint16_t level) {
    f->profile->second_level_select = 1;
    f->profile->second_level = level;
    f->profile->first_level_select = 1;
    f->profile->first_level = level;
  }
};

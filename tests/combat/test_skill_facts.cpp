// Skill facts on the fake game: parsing game and text facts, the checks on
// the indexes game data carries, applying facts through the evaluators and
// combiners, the vetoes and special functions, and the damage estimate.
#include <cmath>

#include "game_data_fixture.h"

namespace {

class skill_facts : public game_data_test {};

TEST_F(skill_facts, game_facts_map_their_effects_to_attributes_and_kinds) {
  struct {
    uint32_t effect;
    uint32_t target;
    uint8_t applies, tick, kind_f, kind_g, kind_h;
    int entry_flag;  // the entry's fact flag it sets, -1 none
  } table[] = {
      {1, 11, 1, 0, 0, 0, 0, -1},
      {14, 1, 1, 0, 0, 0, 0, -1},
      {13, 6, 1, 0, 0, 0, 0, -1},
      {9, 9, 1, 0, 0, 0, 0, -1},
      {kind_a, kind_a, 0, 1, 0, 0, 0, fact_flag_tick_damage},
      {kind_c, kind_c, 0, 1, 0, 0, 0, fact_flag_while_moving},
      {kind_d, kind_d, 0, 1, 0, 0, 0, fact_flag_while_still},
      {kind_f, kind_f, 0, 0, 1, 0, 0, fact_flag_kind_f},
      {kind_g, kind_g, 0, 0, 0, 1, 0, fact_flag_kind_g},
      {kind_h, kind_h, 0, 0, 0, 0, 1, fact_flag_kind_h},
      {4321, 4321, 0, 0, 0, 0, 0, -1},  // unmapped, no kind
  };
  uint32_t id = 500;
  for (auto& row : table) {
    SCOPED_TRACE(row.effect);
    skill_with_fact(id, row.effect, type_constant, 12.0f, 0.5f, 0.25f);
    skill_entry* e = parsed(id);
    ASSERT_EQ(e->fact_count, 1u);
    const skill_fact& f = e->facts[0];
    EXPECT_EQ(f.target, row.target);
    EXPECT_EQ(f.applies, row.applies);
    EXPECT_EQ(f.tick_damage, row.tick);
    EXPECT_EQ(f.kind_f, row.kind_f);
    EXPECT_EQ(f.kind_g, row.kind_g);
    EXPECT_EQ(f.kind_h, row.kind_h);
    EXPECT_EQ(f.kind, (uint32_t)type_constant);
    EXPECT_EQ(f.value_1, 12.0f);
    EXPECT_EQ(f.value_3, 0.25f);
    for (int flag = 0; flag < 6; flag++) {
      bool expected = flag == row.entry_flag || (flag == fact_flag_tick_damage && row.tick);
      EXPECT_EQ(e->fact_flags[flag], expected ? 1 : 0) << flag;
    }
    id++;
  }
}

TEST_F(skill_facts, ids_and_types_out_of_range_disable_their_fact) {
  struct {
    int word;           // pointer word 8, 12, 14 or 16, or 1 for the type
    uint32_t value;
    bool disabled;
  } table[] = {
      {8, 2999, false}, {8, 3000, true},                       // source build id against the trait bound
      {12, 5000, true},                                         // target build id
      {14, test_skill_count - 1, false}, {14, test_skill_count, true},  // source buff id against the skill count
      {16, 0xFFFFFFF0, true},                                   // target buff id
      {1, 127, false}, {1, 128, true},                          // the fact type indexes 128 evaluator slots
  };
  uint32_t id = 600;
  for (auto& row : table) {
    SCOPED_TRACE(id);
    layout_skill_definition* d = add_fake_skill(id, 1);
    uint32_t w[18];
    fact_words(w, 14, type_constant, 5.0f);
    if (row.word == 1) {
      w[1] = row.value;
    } else {
      layout_content* object = add_fake_content(990, row.value);
      std::memcpy(&w[row.word], &object, 8);
    }
    add_fake_game_fact(d, w);
    skill_entry* e = parsed(id);
    ASSERT_EQ(e->fact_count, 1u);
    EXPECT_EQ(e->facts[0].applies, row.disabled ? 0 : 1);
    EXPECT_EQ(e->facts[0].target, row.disabled ? 0u : 1u);
    // applying never writes outside the block
    float values[24] = {};
    values[22] = values[23] = -1.0f;
    apply_skill_facts(values, e, a, 0);
    if (row.disabled) {
      EXPECT_EQ(values[0], 0.0f);
    }
    EXPECT_EQ(values[22], -1.0f);
    EXPECT_EQ(values[23], -1.0f);
    id++;
  }
}

TEST_F(skill_facts, text_facts_build_conversion_threshold_and_proc_facts) {
  layout_skill_definition* d = add_fake_skill(700, 1);
  add_fake_text_fact(d, L"To Attribute", 5);
  add_fake_text_fact(d, L"From Attribute", 1);
  add_fake_text_fact(d, L"Percentage", 10);
  float forty = 40.0f;
  uint32_t forty_bits;
  std::memcpy(&forty_bits, &forty, 4);
  add_fake_text_fact(d, L"Target Attribute", 7);  // contains "Attribute"
  add_fake_text_fact(d, L"Stat Increase", 120);
  add_fake_text_fact(d, L"Health Comparison", 1);
  add_fake_text_fact(d, L"Health Percentage", forty_bits);  // contains both: the longer label wins
  add_fake_text_fact(d, L"To Attribute", 40);  // beyond the 22 attributes
  add_fake_text_fact(d, L"From Attribute", 2);
  add_fake_text_fact(d, L"Percentage", 50);
  add_fake_text_fact(d, L"Proc Chance", 35);
  fa->health->current = 50.0f;
  fa->health->maximum = 100.0f;
  skill_entry* e = parsed(700);
  ASSERT_EQ(e->fact_count, 11u);
  const skill_fact* f = e->facts;
  EXPECT_EQ(f[0].kind, 40u);
  EXPECT_EQ(f[0].target, 5u);
  EXPECT_EQ(f[0].second, 1u);
  EXPECT_FLOAT_EQ(f[0].value_1, 0.1f);
  EXPECT_EQ(f[0].applies, 1);
  EXPECT_EQ(f[1].kind, 41u);
  EXPECT_EQ(f[1].target, 7u);
  EXPECT_EQ(f[1].second, 1u);
  EXPECT_EQ(f[1].value_1, 120.0f);
  EXPECT_FLOAT_EQ(f[1].value_2, 0.4f);
  EXPECT_EQ(f[2].kind, 40u);
  EXPECT_EQ(f[2].applies, 0);  // attribute 40 does not exist
  EXPECT_EQ(f[2].target, 0u);
  EXPECT_EQ(f[3].kind, 42u);
  EXPECT_EQ(f[3].value_1, 35.0f);
  EXPECT_EQ(f[3].applies, 0);
  EXPECT_EQ(e->proc_chance, 35);
  EXPECT_EQ(e->damage_estimate, nullptr);  // only a buff of the class of skill 46587 estimates it
  for (int i = 4; i < 11; i++) EXPECT_EQ(f[i].kind, 0u);
  layout_skill_definition* classed = add_fake_skill(701, 1);
  classed->buff_class = 0xA1;
  add_fake_text_fact(classed, L"Proc Chance", 20);
  EXPECT_EQ(parsed(701)->damage_estimate, &proc_chance_value);

  // the conversion adds rnd(attribute 1 x 0.1) to attribute 5
  a->attributes[1]->values[0] = 1234.0f;
  float values[22] = {};
  apply_skill_facts(values, e, a, 0);
  EXPECT_EQ(values[4], 123.0f);
  // the threshold fact: 120 while the health fraction is above 0.4
  EXPECT_EQ(values[6], 120.0f);
  fa->health->current = 30.0f;
  float low[22] = {};
  apply_skill_facts(low, e, a, 0);
  EXPECT_EQ(low[6], 0.0f);
}

TEST_F(skill_facts, application_follows_the_class_gate_veto_stop_flag_and_combiners) {
  layout_skill_definition* d = skill_with_fact(710, 14, type_constant, 30.0f);
  uint32_t w[18];
  fact_words(w, 16, type_level_linear, 5.0f, 2.0f);
  w[10] = fact_stop_after;
  add_fake_game_fact(d, w);
  fact_words(w, 18, type_constant, 99.0f);  // after the stop
  add_fake_game_fact(d, w);
  set_level(fa, 10);
  skill_entry* e = parsed(710);
  float values[22] = {};
  apply_skill_facts(values, e, a, 0);
  EXPECT_EQ(values[0], 30.0f);
  EXPECT_EQ(values[1], 25.0f);  // level 10 x 2 + 5
  EXPECT_EQ(values[2], 0.0f);
  float gated[22] = {};
  apply_skill_facts(gated, e, a, 1);  // mode 1 takes only the class of skill 46587
  EXPECT_EQ(gated[0], 0.0f);

  // the multiply combiner: 0 with 150 gives 1.5
  EXPECT_FLOAT_EQ(combine_multiply(0.0f, 150.0f), 1.5f);
  EXPECT_FLOAT_EQ(combine_multiply(200.0f, 0.0f), 200.0f * 0.000001f / 100.0f);
  skill_with_fact(711, 32134, type_constant, 150.0f);  // effect id cached to attribute 21
  g_content_values.elem0_32134 = 32134;
  skill_entry* m = parsed(711);
  float mul[22] = {};
  apply_skill_facts(mul, m, a, 0);
  EXPECT_FLOAT_EQ(mul[20], 1.5f);

  // vetoes: 33983 applies its own changes and stops the facts
  skill_with_fact(750, 14, type_constant, 30.0f);
  skill(750)->fact_veto = fact_veto_of(33983);
  float vetoed[22] = {};
  apply_skill_facts(vetoed, skill(750), a, 0);
  EXPECT_EQ(vetoed[0], 0.0f);
  EXPECT_EQ(vetoed[15], -75.0f);
  EXPECT_EQ(vetoed[16], -50.0f);
  // 26589 by the weapon types equipped; 29502 adds from the gear and lets the facts apply
  struct {
    int weapons;
    uint16_t pve;
    float bonus;
  } rows[] = {{0, 0, 0.0f}, {1, 0, 5.0f}, {2, 1, 7.5f}, {2, 0, 10.0f}};
  for (auto& row : rows) {
    std::memset(a->weapon_types, 0, sizeof(a->weapon_types));
    for (int i = 0; i < row.weapons; i++) a->weapon_types[i * 3] = 1;
    ctx->pve_map = row.pve;
    float v[22] = {};
    EXPECT_EQ(fact_veto_of(26589)(a, v, 0, 0), 1);
    EXPECT_EQ(v[13], row.bonus);
    EXPECT_EQ(v[18], row.bonus);
  }
  skill_with_fact(751, 14, type_constant, 30.0f);
  skill(751)->fact_veto = fact_veto_of(29502);
  a->build_set = static_cast<uint8_t*>(alloc_bytes(400));
  a->build_set_bytes = 400;
  set_build_bit(a, 2011, 1);
  a->attributes[0]->values[0] = 1000.0f;
  a->attributes[0]->values[1] = 500.0f;
  float veto_29502[22] = {};
  apply_skill_facts(veto_29502, skill(751), a, 0);
  EXPECT_EQ(veto_29502[4], 50.0f);
  EXPECT_EQ(veto_29502[6], 100.0f);
  EXPECT_EQ(veto_29502[0], 30.0f);
}

TEST_F(skill_facts, a_build_or_buff_condition_needs_the_bit_of_the_agent) {
  layout_skill_definition* d = add_fake_skill(720, 1);
  uint32_t w[18];
  fact_words(w, 14, type_constant, 8.0f);
  layout_content* trait = add_fake_content(990, 2500);
  std::memcpy(&w[12], &trait, 8);  // the target must hold build id 2500
  add_fake_game_fact(d, w);
  skill_entry* e = parsed(720);
  a->build_set = static_cast<uint8_t*>(alloc_bytes(400));
  a->build_set_bytes = 400;
  float without[22] = {};
  apply_skill_facts(without, e, a, 0);
  EXPECT_EQ(without[0], 0.0f);
  set_build_bit(a, 2500, 1);
  float with[22] = {};
  apply_skill_facts(with, e, a, 0);
  EXPECT_EQ(with[0], 8.0f);
  // bit sets ignore ids beyond their bounds
  EXPECT_EQ(has_build_id(a, 3000), 0);
  set_build_bit(a, 5000, 1);
  EXPECT_EQ(has_build_id(b, 2500), 0);  // no set
  set_buff_bit(a, test_skill_count, 1);
  EXPECT_EQ(has_active_buff(a, test_skill_count), 0);
  set_buff_bit(a, 77, 1);
  EXPECT_EQ(has_active_buff(a, 77), 1);
  set_buff_bit(a, 77, 0);
  EXPECT_EQ(has_active_buff(a, 77), 0);
  // a set smaller than the skill count is bounded by its own size
  agent_record small;
  std::memset(static_cast<void*>(&small), 0, sizeof(small));
  uint8_t one_byte = 0;
  small.active_buff_set = &one_byte;
  small.active_buff_bytes = 1;
  set_buff_bit(&small, 20000, 1);
  EXPECT_EQ(one_byte, 0);
  set_buff_bit(&small, 3, 1);
  EXPECT_EQ(one_byte, 8);
}

TEST_F(skill_facts, the_estimate_counts_40_ms_ticks_and_knows_when_nothing_applies) {
  skill_with_fact(730, kind_b, type_constant, 10.0f);
  parsed(730);
  // 1010 ms count 26 ticks of 40 ms: 1.04 s
  EXPECT_FLOAT_EQ(estimate_skill_damage(730, 1010, a, b, 0, 0), 10.4f);
  EXPECT_FLOAT_EQ(estimate_skill_damage(730, 1000, a, b, 0, 0), 10.0f);
  // proc mode takes kind B nothing: no fact evaluated
  EXPECT_EQ(estimate_skill_damage(730, 1010, a, b, 1, 0), -1.0f);
  // only kind F facts: -1
  skill_with_fact(731, kind_f, type_constant, 10.0f);
  parsed(731);
  EXPECT_EQ(estimate_skill_damage(731, 1000, a, b, 0, 0), -1.0f);
  // moving and still kinds by the target's movement, unless forced
  skill_with_fact(732, kind_c, type_constant, 10.0f);
  parsed(732);
  b->moving = 0;
  EXPECT_EQ(estimate_skill_damage(732, 1000, a, b, 0, 0), -1.0f);
  EXPECT_FLOAT_EQ(estimate_skill_damage(732, 1000, a, b, 0, 1), 10.0f);
  b->moving = 1;
  EXPECT_FLOAT_EQ(estimate_skill_damage(732, 1000, a, b, 0, 0), 10.0f);
  // kind A scales with the target's maximum health (an NPC)
  skill_with_fact(733, kind_a, type_constant, 0.01f);
  parsed(733);
  fb->health->maximum = 5000.0f;
  EXPECT_FLOAT_EQ(estimate_skill_damage(733, 1000, a, b, 0, 0), 50.0f);
  // kind G only in proc mode, over one second whatever the duration
  skill_with_fact(734, kind_g, type_constant, 3.0f);
  parsed(734);
  EXPECT_FLOAT_EQ(estimate_skill_damage(734, 0, a, b, 1, 0), 3.0f);
  EXPECT_EQ(estimate_skill_damage(734, 5000, a, b, 0, 0), -1.0f);
}

TEST_F(skill_facts, zero_divisors_and_missing_levels_give_zero_never_nan) {
  set_level(fa, 80);
  EXPECT_FLOAT_EQ(level_scale_of(a), 1.0f);
  ctx->level_table[80] = 0.0f;  // the level curves were not found
  EXPECT_EQ(level_scale_of(a), 0.0f);
  set_level(fa, 90);  // beyond the 84-entry table
  EXPECT_EQ(level_scale_of(a), 0.0f);
  // the shared evaluator then gives only its level and constant terms
  skill(740)->fact_triple_a[0] = 7.0f;
  a->attributes[2]->values[0] = 1000.0f;
  a->attributes[2]->values[18] = 50.0f;  // +50 % outgoing
  float v = shared_skill_value(a, a, b, 740);
  EXPECT_FALSE(std::isnan(v));
  EXPECT_EQ(v, std::round(7.0f * 1.5f));
  // the rate limiter refuses: 0
  g_game_data_hooks.check_rate_limit = [](agent_record*, uint32_t, uint32_t, const void*) { return 0; };
  EXPECT_EQ(shared_skill_value(a, a, b, 740), 0.0f);
  // the low-health doubler and the breakbar credit
  fb->health->maximum = 100.0f;
  fb->health->current = 40.0f;
  EXPECT_EQ(double_below_half_health(a, a, b, 10.0f), 20.0f);
  fb->health->current = 60.0f;
  EXPECT_EQ(double_below_half_health(a, a, b, 10.0f), 10.0f);
  credit_breakbar_hit(nullptr, a, b, nullptr);
  EXPECT_EQ(b->breakbar_credit_instance, 101);
}

}  // namespace

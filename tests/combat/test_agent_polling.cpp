// Agent polling on the fake game: the 100 ms poll and what it announces, the
// rate limits, nearness and the squad accumulators, the cast progress, the
// tick sampler, combat entry and exit, and the descriptor for extensions.
#include <cmath>
#include <vector>

#include "combat/fight_segments.h"
#include "game_data_fixture.h"

namespace {

class polling : public game_data_test {
 protected:
  fake_agent* fs = nullptr;
  agent_record* self = nullptr;
  void SetUp() override {
    game_data_test::SetUp();
    self = make_agent(1, agent_kind_player, &fs);
    fs->character->character_flags = 0x08;
    ctx->self_agent = self;
    for (agent_record* r : {a, b}) reset_polled_values(r);
    fb->health->current = fb->health->maximum = 1000.0f;
    fb->health->barrier = 250.0f;
    fb->motion->position[0] = 100.0f;
    fb->motion->velocity[0] = 30.0f;
    fb->motion->facing[1] = 1.0f;
    fb->defiance->state = 1;
    fb->defiance->fraction = 0.5f;
  }
  // the state changes of one poll, as (code, count)
  std::vector<uint8_t> codes() {
    std::vector<uint8_t> out;
    for (auto& e : take_events()) out.push_back(e.ev.state_change);
    return out;
  }
  void age_poll(agent_record* r) { r->last_poll_time = get_tick_ms() - 1000; }
};

TEST_F(polling, the_first_poll_announces_each_value_once_and_a_steady_value_is_not_repeated) {
  ctx->combat_start = 1;
  take_events();
  poll_agent_state(b);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{8, 38, 12, 19, 20, 21, 34, 35, 24}));
  EXPECT_EQ(b->barrier_fraction, 0.25f);
  age_poll(b);
  poll_agent_state(b);
  EXPECT_TRUE(codes().empty());
  // a change within 240 ms waits; targetability is polled every time
  fb->health->current = 500.0f;
  fb->character->targetability = 0x02;
  poll_agent_state(b);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{24}));
  EXPECT_EQ(b->targetable, 0);
  age_poll(b);
  poll_agent_state(b);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{8}));
  // a NaN the game reports is announced at every poll
  fb->health->current = NAN;
  for (int i = 0; i < 3; i++) {
    age_poll(b);
    poll_agent_state(b);
    EXPECT_EQ(codes(), (std::vector<uint8_t>{8})) << i;
  }
  // a zero maximum gives fractions of 0, never our own NaN
  fb->health->current = 10.0f;
  fb->health->maximum = 0.0f;
  age_poll(b);
  poll_agent_state(b);
  EXPECT_EQ(b->health_fraction, 0.0f);
  EXPECT_EQ(b->barrier_fraction, 0.0f);
  take_events();
  // a defiance fraction above 1 is neither stored nor announced
  fb->defiance->fraction = 1.5f;
  age_poll(b);
  poll_agent_state(b);
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(b->defiance_fraction, 0.5f);
  // a player's maximum health is not announced
  reset_polled_values(a);
  poll_agent_state(a);
  std::vector<uint8_t> player = codes();
  EXPECT_EQ(std::count(player.begin(), player.end(), 12), 0);
  EXPECT_EQ(std::count(player.begin(), player.end(), 8), 1);
}

TEST_F(polling, outside_a_squad_combat_only_the_pulse_nearness_and_accumulators_run) {
  ctx->combat_start = 0;
  b->in_combat = 1;
  b->combat_pulse_time = get_tick_ms() - 500;
  take_events();
  poll_agent_state(b);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{48}));
  poll_agent_state(b);  // within 200 ms: no pulse
  EXPECT_TRUE(codes().empty());
  EXPECT_EQ(b->health_fraction, -1.0f);
  EXPECT_EQ(b->near_self, 1);  // 100 from the self agent
  fb->motion->position[0] = 7000.0f;
  poll_agent_state(b);
  EXPECT_EQ(b->near_self, 0);
  ctx->map_log_map = 1;
  poll_agent_state(b);
  EXPECT_EQ(b->near_self, 1);
  ctx->map_log_map = 0;

  // a squad member in combat: time, distance, the counters while near
  fa->motion->velocity[0] = 30.0f;
  fa->motion->velocity[1] = 40.0f;  // 50 per second: 5 per poll
  fa->motion->position[0] = 10.0f;
  a->in_squad = 1;
  a->in_combat = 1;
  a->player_interaction_time = get_tick_ms();
  ctx->tag_agent = ctx->null_agent;
  ctx->tag_point[0] = 10.0f + 9000.0f;  // beyond 6000: capped
  a->minions_latched = 0;
  a->minions_counting = 2;
  poll_agent_state(a);
  EXPECT_FLOAT_EQ(a->accumulators[0].combat_time, 0.1f);
  EXPECT_FLOAT_EQ(a->accumulators[1].combat_distance, 5.0f);
  EXPECT_FLOAT_EQ(a->stats.fight_counters[46], 0.1f);
  EXPECT_FLOAT_EQ(a->stats.total_counters[46], 0.1f);
  EXPECT_EQ(a->stats.fight_counters[47], 0.0f);
  EXPECT_FLOAT_EQ(a->stats.squad_counters[41], 600.0f);
  EXPECT_EQ(a->minions_latched, 2);
  EXPECT_EQ(a->minions_counting, 0);
  EXPECT_EQ(ctx->polled_squad_members, 1u);
  EXPECT_EQ(ctx->summed_squad_members, 1u);
  EXPECT_EQ(ctx->squad_position_sums[0], 10.0f);
  a->in_combat = 0;
  poll_agent_state(a);
  EXPECT_FLOAT_EQ(a->accumulators[0].idle_time, 0.1f);
  EXPECT_FLOAT_EQ(a->accumulators[0].idle_distance, 5.0f);
}

TEST_F(polling, minions_of_a_player_are_counted_for_their_master) {
  fake_agent* fm = nullptr;
  agent_record* minion = make_agent(300, agent_kind_npc, &fm);
  minion->owner = a;
  set_level(fm, 5);
  poll_agent_state(minion);
  fm->character->health_visibility = 8;
  poll_agent_state(minion);
  EXPECT_EQ(a->minions_counting, 2);
  EXPECT_EQ(a->visible_minions_counting, 1);
  poll_agent_state(a);
  EXPECT_EQ(a->minions_latched, 2);
  EXPECT_EQ(a->visible_minions_latched, 1);
}

TEST_F(polling, a_cast_advances_by_cast_speed_and_passes_its_threshold_once) {
  struct {
    float speed;
    uint16_t defiance;
    uint16_t plain;
    float step;
  } table[] = {{50.0f, 1, 0, 0.015f}, {10.0f, 1, 0, 0.01f / 0.9f}, {50.0f, 0, 0, 0.01f}, {50.0f, 1, 1, 0.01f},
               {-40.0f, 1, 0, 0.01f / 1.4f}};
  for (auto& row : table) {
    SCOPED_TRACE(row.speed);
    skill(860)->timing_flags = row.plain;
    skill(860)->threshold = 100.0f;
    fb->defiance->state = row.defiance;
    b->attributes[1]->values[17] = row.speed;
    b->cast = {};
    b->cast.active = 1;
    b->cast.entry = skill(860);
    advance_cast_progress(b);
    EXPECT_NEAR(b->cast.progress, row.step, 1e-6);
  }
  // without a cast the progress still moves
  b->cast = {};
  advance_cast_progress(b);
  EXPECT_FLOAT_EQ(b->cast.progress, 0.01f);
  // the threshold: the pseudo skill becomes 23280 and the cast-proc buffs hit once
  skill(860)->threshold = 0.015f;
  b->cast = {};
  b->cast.active = 1;
  b->cast.entry = skill(860);
  b->buff_class[buff_class_cast_proc] = 1;
  fb->defiance->state = 1;
  b->attributes[1]->values[17] = 0.0f;
  take_events();
  advance_cast_progress(b);
  EXPECT_EQ(b->cast.threshold_passed, 0);
  advance_cast_progress(b);
  EXPECT_EQ(b->cast.threshold_passed, 1);
  EXPECT_EQ(b->cast.pseudo_skill, 23280u);
  advance_cast_progress(b);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.skill_id, 23279u);
  EXPECT_EQ(got[0].ev.result, 11);
}

TEST_F(polling, the_sampler_refreshes_attributes_per_tick_and_samples_each_second) {
  static uint32_t tick;
  tick = 100;
  g_later_hooks.get_server_tick = []() { return tick; };
  b->attributes[0]->values[0] = 300.0f;
  b->attributes_dirty = 1;
  b->last_tick_seen = 99;
  sample_agent_tick(b);
  EXPECT_EQ(b->attributes[2]->values[0], 300.0f);
  EXPECT_EQ(b->attributes_dirty, 0);
  EXPECT_EQ(b->last_tick_seen, 100u);
  // sampling: estimate what was taken, take new samples, one second on
  skill_with_fact(870, kind_b, type_constant, 1.0f);
  parsed(870);
  layout_buff_entry* e = add_fake_buff(fb, 870, 9000, 1, 1, 1);
  e->value = 3000;
  b->sampling = 1;
  b->next_sample_tick = 99;
  b->buff_class[buff_class_tick_damage] = 1;
  sample_agent_tick(b);
  EXPECT_EQ(count_pool_items(b->tick_sample_pool), 1u);
  EXPECT_EQ(b->next_sample_tick, 124u);
  EXPECT_EQ(b->sample_count, 1u);
  EXPECT_EQ(b->moving, 1);
  EXPECT_EQ(ms_until_sample(b), 24u * 40);
  tick = 125;
  take_events();
  sample_agent_tick(b);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.buff_damage, 1);
  EXPECT_EQ(ms_until_sample(b), 0u + 24 * 40);
  // with no tick-damage or kind-F buff left, sampling stops
  b->buff_class[buff_class_tick_damage] = 0;
  tick = 150;
  sample_agent_tick(b);
  EXPECT_EQ(b->sampling, 0);
  tick = 200;
  EXPECT_EQ(ms_until_sample(b), 0u);
}

TEST_F(polling, combat_entry_and_exit_follow_the_in_combat_bit) {
  // the exit closes the agent's fight: count the real routine's calls
  static int closes;
  closes = 0;
  struct close_counter {
    static int run(agent_record* agent, int mode) {
      closes++;
      return ::close_fight_segment(agent, mode);
    }
  };
  g_later_hooks.close_fight_segment = close_counter::run;
  static int starts;
  starts = 0;
  g_later_hooks.start_combat = [](combat_context*) { starts++; };
  a->in_squad = 1;
  fa->player->character_name = L"Ilsa Venn";
  add_fake_buff(fa, 880, 5000, 1, 1, 1)->stack_id = 1;
  item_pool* old_pool = a->event_pool;
  take_events();
  enter_agent_combat(a);
  EXPECT_EQ(a->in_combat, 1);
  EXPECT_NE(a->event_pool, old_pool);
  EXPECT_STREQ(a->name, "Ilsa Venn");
  EXPECT_EQ(a->player_name_taken, 1);
  EXPECT_EQ(a->gear_pending, 1);
  EXPECT_EQ(a->subgroup, 1);  // no squad
  EXPECT_EQ(starts, 1);
  std::vector<uint8_t> got = codes();
  EXPECT_EQ(got, (std::vector<uint8_t>{1, 18}));  // the entry, then the buff it has
  // the game sets its bit after the hook: a second entry changes nothing
  fa->character->character_flags |= 0x20;
  enter_agent_combat(a);
  EXPECT_TRUE(codes().empty());
  // holding its own lock, the start goes to the event thread (combat lock first)
  fb->character->character_flags = 0;
  b->in_squad = 1;
  lock_agent(b);
  enter_agent_combat(b);
  unlock_agent(b);
  take_events();
  EXPECT_EQ(starts, 2);
  // exit: only while the bit is still set
  leave_agent_combat(b);
  EXPECT_EQ(b->in_combat, 1);
  fb->character->character_flags = 0x20;
  take_events();
  leave_agent_combat(b);
  EXPECT_EQ(b->in_combat, 0);
  EXPECT_EQ(codes(), (std::vector<uint8_t>{2}));
  EXPECT_EQ(closes, 1);
  g_later_hooks.close_fight_segment = ::close_fight_segment;
}

TEST_F(polling, extensions_get_players_outside_the_squad_anonymously) {
  a->profession = 6;
  a->elite = 27;
  a->species_id = 0;
  struct {
    agent_record* agent;
    uint8_t in_squad;
    uint64_t id;
    bool named;
    uint32_t prof, elite, self;
  } table[] = {
      {nullptr, 1, 0, true, 6, 27, 0},
      {nullptr, 0, 6, false, 6, 27, 0},
  };
  table[0].agent = table[1].agent = a;
  table[0].id = a->id;
  for (auto& row : table) {
    a->in_squad = row.in_squad;
    extension_agent out = {};
    fill_extension_agent(a, &out);
    EXPECT_EQ(out.id, row.id);
    EXPECT_EQ(out.name != nullptr, row.named);
    EXPECT_EQ(out.prof, row.prof);
    EXPECT_EQ(out.elite, row.elite);
    EXPECT_EQ(out.self, row.self);
  }
  extension_agent me = {};
  self->in_squad = 1;
  fill_extension_agent(self, &me);
  EXPECT_EQ(me.self, 1u);
  fb->character->team_id = 9;
  b->species_id = 4321;
  extension_agent npc = {};
  fill_extension_agent(b, &npc);
  EXPECT_EQ(npc.prof, 4321u);
  EXPECT_EQ(npc.elite, 0xFFFFFFFFu);
  EXPECT_EQ(npc.team, 9);
  fake_agent* fg = nullptr;
  agent_record* gadget = make_agent(400, agent_kind_gadget, &fg);
  gadget->species_id = 77;
  extension_agent gad = {};
  fill_extension_agent(gadget, &gad);
  EXPECT_EQ(gad.prof, 0xFFFF0000u + 77);
  EXPECT_EQ(gad.team, 0);
}

}  // namespace

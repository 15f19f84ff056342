// The detail window's fight summary over a fixture fight: the three halves
// from the skill breakdown, cancels and channelling, cleanses and strips by
// skill, dodges and downed time from the event walk.
#include <cmath>
#include <vector>

#include "combat/breakdowns.h"
#include "combat/fight_summary.h"
#include "view_fixture.h"

namespace {

constexpr uint32_t cleanse_skill = 800;
constexpr uint32_t strip_skill = 810;

class fight_summary_test : public view_test {
 protected:
  agent_record* self = nullptr;
  agent_record* foe = nullptr;
  agent_record* mate = nullptr;
  skill_breakdown skills = {};
  damage_summary summary = {};
  fight_summary fight = {};

  void SetUp() override {
    view_test::SetUp();
    self = make_agent(agent_kind_player);
    foe = make_agent(agent_kind_npc);
    mate = make_agent(agent_kind_player);
    skill(cleanse_skill)->buff_class = 0xEE;
    skill(strip_skill)->buff_class = 0xDD;
    skill(1122)->buff_class = 0xEE;
    skill(720)->buff_class = 0xEE;
    summary.seconds = 60;
  }
  void TearDown() override {
    release_fight_summary(&fight);
    free_breakdown_tables(&skills);
    release_breakdown_scratch();
    view_test::TearDown();
  }

  void summarise(uint8_t mask = 0) {
    count_distinct_skills(&skills, self, 0);
    build_skill_breakdown(&skills, self, 0, mask);
    compute_fight_summary(self, skills.rows[side_out_foe], skills.rows[side_in_foe], &summary,
                          skills.built_capacity, &fight, 0, mask);
  }

  void cast(uint32_t skill_id, uint8_t activation, int32_t ms, uint64_t time) {
    combat_event e = pooled(category_activation, self->id, 0, skill_id, time);
    e.ev.activation = activation;
    e.ev.value = ms;
    add(self, out_foe(e));
  }
  // a remove-all: src lost the buff, dst removed it
  void removal(uint64_t src, uint64_t dst, uint32_t skill_id, uint8_t iff, int32_t value, uint64_t time,
               uint8_t stacks = 1) {
    combat_event e = pooled(category_buff_remove, src, dst, skill_id, time);
    e.ev.buff = 1;
    e.ev.buff_remove = buff_remove_all;
    e.ev.iff = iff;
    e.ev.value = value;
    e.ev.buff_damage = value / 2;
    e.ev.result = stacks;
    add(self, e);
  }
  void state(uint8_t change, uint64_t time) {
    combat_event e = pooled(category_state_change, self->id, 0, 0, time);
    e.ev.state_change = change;
    add(self, e);
  }

  std::vector<removal_row> removals(item_pool* pool) {
    std::vector<removal_row> out;
    pool_iterator it;
    for (removal_row* r = (removal_row*)begin_pool_forward(pool, &it); r; r = (removal_row*)step_pool_forward(&it))
      out.push_back(*r);
    return out;
  }
};

}  // namespace

TEST_F(fight_summary_test, a_fixture_fight_fills_every_half) {
  uint64_t t = fight_start + 1000;
  agent_record* foe_master = make_agent(agent_kind_player);
  combat_event e;
  // own strikes: two hits (one critical, one flanking), a zero hit and a block
  e = strike(self->id, foe->id, 100, 1000, t);
  e.ev.result = 1;
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 100, 500, t + 100);
  e.ev.flanking = 40;
  e.ev.src_above_90 = 1;
  add(self, out_foe(e));
  add(self, out_foe(e = strike(self->id, foe->id, 100, 0, t + 200)));
  e = strike(self->id, foe->id, 100, 0, t + 300);
  e.ev.result = 3;
  add(self, out_foe(e));
  // own buff damage, one tick shielded
  add(self, out_foe(e = tick(self->id, foe->id, 200, 300, t + 400)));
  e = tick(self->id, foe->id, 200, 100, t + 500);
  e.ev.shields = 1;
  add(self, out_foe(e));
  // the agent's minion: a hit on a downed foe and a tick
  e = strike(self->id, foe->id, 300, 400, t + 600);
  e.src_master_id = self->id;
  e.ev.off_cycle = 1;
  add(self, out_foe(e));
  e = tick(self->id, foe->id, 310, 50, t + 700);
  e.src_master_id = self->id;
  add(self, out_foe(e));
  // casts: one finished, cancels of two skills, and a cancelled resurrect
  cast(100, activation_finished, 2000, t + 800);
  cast(100, activation_interrupted, 1500, t + 900);
  cast(400, activation_interrupted, 500, t + 1000);
  cast(400, activation_interrupted, 500, t + 1100);
  cast(1066, activation_interrupted, 800, t + 1200);
  // incoming: a critical hit, a foe minion's hit and a tick
  e = strike(foe->id, self->id, 500, 700, t + 1300);
  e.ev.result = 1;
  add(self, in_foe(e));
  e = strike(foe->id, self->id, 600, 200, t + 1400);
  e.src_master_id = foe_master->id;
  add(self, in_foe(e));
  add(self, in_foe(e = tick(foe->id, self->id, 510, 90, t + 1500)));

  summarise();

  const summary_half& own = fight.own;
  EXPECT_FLOAT_EQ(own.strike, 1500);
  EXPECT_FLOAT_EQ(own.condition, 300);
  EXPECT_FLOAT_EQ(own.minion_damage, 450);
  EXPECT_FLOAT_EQ(own.hits, 2);
  EXPECT_FLOAT_EQ(own.crit_pct, 50);
  EXPECT_FLOAT_EQ(own.flanking_pct, 50);
  EXPECT_FLOAT_EQ(own.over_90_pct, 50);
  EXPECT_FLOAT_EQ(own.glance_pct, 0);
  EXPECT_FLOAT_EQ(own.result_3, 1);
  EXPECT_FLOAT_EQ(own.zero_hits, 1);
  EXPECT_FLOAT_EQ(own.shielded, 100);
  EXPECT_FLOAT_EQ(own.vs_downed_pct, 0);

  const summary_half& minions = fight.minions;
  EXPECT_FLOAT_EQ(minions.strike, 400);
  EXPECT_FLOAT_EQ(minions.condition, 50);
  EXPECT_FLOAT_EQ(minions.hits, 1);
  EXPECT_FLOAT_EQ(minions.minion_damage, 0);
  EXPECT_NEAR(minions.vs_downed_pct, 400.0f * 100 / 450, 1e-3) << "against the own half's minion damage";
  EXPECT_EQ(minions.removals, nullptr);

  const summary_half& in = fight.incoming;
  EXPECT_FLOAT_EQ(in.strike, 900);
  EXPECT_FLOAT_EQ(in.condition, 90);
  EXPECT_FLOAT_EQ(in.minion_damage, 200);
  EXPECT_FLOAT_EQ(in.hits, 2);
  EXPECT_FLOAT_EQ(in.crit_pct, 50);

  EXPECT_FLOAT_EQ(fight.seconds, 60);
  EXPECT_NEAR(fight.channel_pct, 2.0f / 60 * 100, 1e-4);
  EXPECT_FLOAT_EQ(fight.cancels, 3) << "the resurrect's cancel is not counted";
  EXPECT_FLOAT_EQ(fight.cancel_ms, 2500);
  ASSERT_NE(fight.cancel_list, nullptr);
  ASSERT_EQ(count_pool_items(fight.cancel_list), 2u);
  pool_iterator it;
  cancel_row* first = (cancel_row*)begin_pool_forward(fight.cancel_list, &it);
  cancel_row* second = (cancel_row*)step_pool_forward(&it);
  EXPECT_EQ(first->skill_id, 100u);
  EXPECT_EQ(first->cancels, 1);
  EXPECT_FLOAT_EQ(first->cancel_ms, 1500);
  EXPECT_EQ(second->skill_id, 400u);
  EXPECT_EQ(second->cancels, 2);
  EXPECT_FLOAT_EQ(second->cancel_ms, 1000);
}

TEST_F(fight_summary_test, cleanses_and_strips_are_counted_by_skill) {
  uint64_t t = fight_start + 2000;
  removal(mate->id, self->id, cleanse_skill, 0, 3000, t, 2);      // the agent cleansed a mate
  removal(foe->id, self->id, strip_skill, 1, 5000, t + 1);        // the agent stripped a foe
  removal(foe->id, self->id, strip_skill, 1, 7000, t + 2);
  removal(self->id, mate->id, cleanse_skill, 0, 1000, t + 3);     // a mate cleansed the agent
  removal(self->id, foe->id, strip_skill, 1, 2000, t + 4);        // a foe stripped the agent
  removal(self->id, self->id, cleanse_skill, 1, 400, t + 5);      // the agent cleansed itself
  removal(mate->id, self->id, 1122, 0, 9000, t + 6, 1);           // not a cleanse with result 0 or 1
  removal(self->id, self->id, 720, 0, 9000, t + 7);               // not counted on itself
  removal(foe->id, self->id, cleanse_skill, 1, 9000, t + 8);      // a cleanse of a foe is no cleanse
  removal(mate->id, 0, cleanse_skill, 0, 9000, t + 9);            // no remover
  summarise();

  const summary_half& own = fight.own;
  EXPECT_FLOAT_EQ(own.cleanses, 2);
  EXPECT_EQ(own.cleanse_value, 3400u);
  EXPECT_EQ(own.cleanse_buff_damage, 1700u);
  EXPECT_FLOAT_EQ(own.strips, 2);
  EXPECT_EQ(own.strip_value, 12000u);
  EXPECT_EQ(own.strip_buff_damage, 6000u);
  const summary_half& in = fight.incoming;
  EXPECT_FLOAT_EQ(in.cleanses, 2) << "received, and the cleanse of itself";
  EXPECT_EQ(in.cleanse_value, 1400u);
  EXPECT_FLOAT_EQ(in.strips, 1);
  EXPECT_EQ(in.strip_value, 2000u);

  // rows by count, then value, then skill id, ascending
  std::vector<removal_row> made = removals(own.removals);
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].skill_id, cleanse_skill);
  EXPECT_EQ(made[0].kind, removal_kind_cleanse);
  EXPECT_EQ(made[0].count, 2u);
  EXPECT_EQ(made[0].result_sum, 3u);
  EXPECT_EQ(made[0].value_sum, 3400u);
  EXPECT_EQ(made[1].skill_id, strip_skill);
  EXPECT_EQ(made[1].kind, removal_kind_strip);
  EXPECT_EQ(made[1].value_sum, 12000u);
  std::vector<removal_row> suffered = removals(in.removals);
  ASSERT_EQ(suffered.size(), 2u);
  EXPECT_EQ(suffered[0].skill_id, strip_skill);    // count 1
  EXPECT_EQ(suffered[1].skill_id, cleanse_skill);  // count 2
  EXPECT_EQ(suffered[0].kind, removal_kind_strip);
  EXPECT_EQ(suffered[1].count, 2u);
}

TEST_F(fight_summary_test, removal_rows_order_by_count_value_and_skill) {
  item_pool* pool = new_item_pool(16, sizeof(removal_row));
  combat_event e = pooled(category_buff_remove, 1, 2, 30, 0);
  auto count_in = [&](uint32_t skill_id, int32_t value) {
    e.ev.skill_id = skill_id;
    e.ev.value = value;
    find_or_add_skill_row(pool, &e, 0);
  };
  count_in(30, 100);
  count_in(30, 100);  // count 2
  count_in(20, 500);
  count_in(10, 500);  // count 1 and value 500 both: the smaller skill id first
  count_in(40, 50);
  e.ev.skill_id = 30;  // the same skill as a strip is a row of its own
  e.ev.value = -1;     // amounts are taken as unsigned 32-bit values
  e.ev.buff_damage = -2;
  find_or_add_skill_row(pool, &e, 1);
  sort_pool(pool, compare_removal_rows);
  std::vector<uint32_t> order;
  pool_iterator it;
  removal_row* strip_row = nullptr;
  for (removal_row* r = (removal_row*)begin_pool_forward(pool, &it); r; r = (removal_row*)step_pool_forward(&it)) {
    if (r->kind == 1) {
      strip_row = r;
      continue;
    }
    order.push_back(r->skill_id);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{40, 10, 20, 30}));
  ASSERT_NE(strip_row, nullptr);
  EXPECT_EQ(strip_row->count, 1u);
  EXPECT_EQ(strip_row->value_sum, 0xFFFFFFFFu);
  EXPECT_EQ(strip_row->buff_damage_sum, 0xFFFFFFFEu);
  delete_item_pool(pool);
}

TEST_F(fight_summary_test, dodges_and_downed_time_come_from_the_event_walk) {
  uint64_t t = fight_start;
  for (int i = 0; i < 3; i++) {
    combat_event e = pooled(category_activation, self->id, 0, 23275, t + 100 + i);
    e.ev.activation = activation_start;
    add(self, e);
  }
  for (int i = 0; i < 2; i++) {
    combat_event e = pooled(category_activation, self->id, 0, 23275, t + 200 + i);
    e.ev.activation = activation_reset;
    e.ev.buff_damage = 750;  // three quarters of a dodge
    add(self, e);
  }
  state(state_change_down, t + 50000);
  state(state_change_up, t + 52000);
  state(state_change_down, t + 58000);  // still down when the view ends
  combat_event minion_down = pooled(category_state_change, 9999, 0, 0, t + 10000);
  minion_down.ev.state_change = state_change_down;
  minion_down.src_master_id = self->id;  // a minion's down is not the agent's
  add(self, minion_down);
  add(self, out_foe(minion_down = strike(self->id, foe->id, 100, 10, t + 59500)));  // the newest event
  summarise();
  EXPECT_FLOAT_EQ(fight.dodges, 3);
  EXPECT_NEAR(fight.dodge_pct, 1.5f / 60 * 100, 1e-4);
  EXPECT_FLOAT_EQ(fight.downed_ms, 2000 + 1500);

  // a dodge sum above the fight's length shows as 100
  for (int i = 0; i < 100; i++) {
    combat_event e = pooled(category_activation, self->id, 0, 23275, t + 300 + i);
    e.ev.activation = activation_reset;
    e.ev.buff_damage = 1000;
    add(self, e);
  }
  summarise();
  EXPECT_FLOAT_EQ(fight.dodge_pct, 100);
}

TEST_F(fight_summary_test, the_walk_ends_only_at_an_explicit_view_end) {
  // the view ends at the last hit; the down after it still counts until the newest event
  state(state_change_down, fight_start + 61000);
  state(state_change_dead, fight_start + 64000);
  summarise();
  EXPECT_FLOAT_EQ(fight.downed_ms, 3000);

  // a view window chosen in the graphs ends the walk
  self->view_window[0] = fight_start;
  self->view_window[1] = fight_start + 62000;
  summarise();
  EXPECT_FLOAT_EQ(fight.downed_ms, 3000) << "the down lies in the window; the later time is the newest event";
  self->view_window[1] = fight_start + 60000;
  summarise();
  EXPECT_FLOAT_EQ(fight.downed_ms, 0);
}

TEST_F(fight_summary_test, a_fight_without_hits_has_no_percentages_and_pools_are_replaced) {
  cast(100, activation_start, 0, fight_start + 10);
  summary.seconds = 0.2f;  // raised to 1
  summarise();
  for (const summary_half* h : {&fight.own, &fight.minions, &fight.incoming}) {
    EXPECT_FLOAT_EQ(h->crit_pct, 0);
    EXPECT_FLOAT_EQ(h->flanking_pct, 0);
    EXPECT_FLOAT_EQ(h->vs_downed_pct, 0);
  }
  EXPECT_FLOAT_EQ(fight.channel_pct, 0);
  EXPECT_FLOAT_EQ(fight.seconds, 1);
  EXPECT_FALSE(std::isnan(fight.dodge_pct));

  // a refresh destroys the pools of the summary it replaces
  int64_t blocks = get_alloc_blocks();
  compute_fight_summary(self, skills.rows[side_out_foe], skills.rows[side_in_foe], &summary, skills.built_capacity,
                        &fight, 0, 0);
  EXPECT_EQ(get_alloc_blocks(), blocks);
  EXPECT_NE(fight.cancel_list, nullptr);
}

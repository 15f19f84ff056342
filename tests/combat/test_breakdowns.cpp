// Skill, target and subgroup breakdowns of fixture fights: the rows of every
// side, what each event adds to its row, the 40 ms compression, minion
// masters, capacities and their growth, the index maps kept between builds,
// the row comparators and the sums over the visible rows.
#include <cstdlib>
#include <string>

#include "combat/breakdowns.h"
#include "combat/name_tables.h"
#include "view_fixture.h"

namespace {

// Each test feeds hand-made events to an agent, runs a breakdown builder and checks the rows it
// leaves. Events come from the strike, tick, apply and pooled helpers, get their direction from
// out_foe, in_foe and the friendly variants, and are stored with add. For skills a counting pass
// sets the capacity before the build, while target and subgroup builds find theirs by being
// refused and run again. The three tables live in the fixture, so a test can build repeatedly into
// the same one. The last test checks resumed builds against full ones made on another thread.
class breakdown_test : public view_test {
 protected:
  agent_record* self = nullptr;
  agent_record* foe = nullptr;
  agent_record* mate = nullptr;
  skill_breakdown skills = {};
  target_breakdown targets = {};
  subgroup_breakdown subgroups = {};

  // The agents' kinds are just defaults: events carry src_kind and dst_kind of their own, and
  // tests that need another kind set it on the event.
  void SetUp() override {
    view_test::SetUp();
    self = make_agent(agent_kind_player);
    foe = make_agent(agent_kind_npc);
    mate = make_agent(agent_kind_player);
  }
  // Freeing the tables leaves the index maps of the builder in place, which one test below relies
  // on, so the scratch memory needs its own release.
  void TearDown() override {
    free_breakdown_tables(&skills);
    free_breakdown_tables(&targets);
    free_breakdown_tables(&subgroups);
    release_breakdown_scratch();
    view_test::TearDown();
  }

  // The order matters: the count writes skills.capacity and the build sizes its tables from it.
  // The count gets no mask, so a masked build can end with fewer rows than the capacity suggests.
  void build_skills(agent_record* a, uint8_t mask = 0) {
    count_distinct_skills(&skills, a, 0);
    build_skill_breakdown(&skills, a, 0, mask);
  }
  // The default master of 0 finds the row of events without a master. Several rows can share a
  // skill and a master, and then the earliest is returned. The pointer leads into the table
  // itself, so it is stale once the tables are freed or rebuilt.
  skill_row* find_row(uint32_t side, uint32_t skill_id, uint64_t master = 0) {
    for (uint32_t i = 0; i < skills.row_count[side]; i++) {
      skill_row* r = &skills.rows[side][i];
      if (r->skill->id == skill_id && r->source_master == master) return r;
    }
    return nullptr;
  }
  // The key is the species, gadget or profession number taken from the event, not an agent id.
  target_row* find_target(uint32_t side, uint32_t key) {
    for (uint32_t i = 0; i < targets.row_count[side]; i++)
      if (targets.rows[side][i].key == key) return &targets.rows[side][i];
    return nullptr;
  }
};

}  // namespace

TEST_F(breakdown_test, skill_rows_land_on_all_four_sides) {
  // With a target picked, damage_vs_target takes just the hits on foe: 500 of the 800 that skill
  // 100 deals below, since the other 300 go to another NPC.
  ctx->foe_target_agent = foe;
  ctx->foe_target_id = foe->id;
  agent_record* other = make_agent(agent_kind_npc);
  uint64_t t = fight_start + 1000;
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 100, 500, t)));
  e = strike(self->id, other->id, 100, 300, t + 100);
  e.ev.result = 1;
  add(self, out_foe(e));
  add(self, out_foe(e = tick(self->id, foe->id, 200, 40, t + 200)));
  add(self, in_foe(e = strike(foe->id, self->id, 300, 70, t + 300)));
  add(self, out_friend(e = apply(self->id, mate->id, 400, 5000, t + 400)));
  add(self, in_friend(e = apply(mate->id, self->id, 401, 3000, t + 500)));
  add(self, self_friend(e = strike(self->id, self->id, 500, 25, t + 600)));
  // This event and the next reuse skill 100, so if either were let in, it would show as damage
  // above 800 and not as an additional row.
  add(self, out_foe(e = strike(mate->id, foe->id, 100, 9999, t + 700)));  // not the agent's
  add(self, out_foe(e = strike(self->id, foe->id, 100, 8888, fight_start + 90000)));  // after the fight

  build_skills(self);
  // The ids are 100, 200, 300, 400, 401 and 500. Skill 500 takes up one unit of capacity although
  // it gets a row on two sides.
  EXPECT_EQ(skills.capacity, 6u) << "six distinct skill ids";
  EXPECT_EQ(skills.built_capacity, 6u);
  // Skills 100 and 200 go out to foes and 300 comes in. The friendly sides hold 400 and 500
  // outgoing, 401 and 500 incoming.
  EXPECT_EQ(skills.row_count[side_out_foe], 2u);
  EXPECT_EQ(skills.row_count[side_in_foe], 1u);
  EXPECT_EQ(skills.row_count[side_out_friend], 2u);
  EXPECT_EQ(skills.row_count[side_in_friend], 2u);

  skill_row* hits = find_row(side_out_foe, 100);
  ASSERT_NE(hits, nullptr);
  EXPECT_EQ(hits, &skills.rows[side_out_foe][0]) << "rows in the order of their first event";
  EXPECT_FLOAT_EQ(hits->damage, 800);
  EXPECT_FLOAT_EQ(hits->damage_vs_target, 500);
  EXPECT_FLOAT_EQ(hits->hits_dmg, 2);
  EXPECT_FLOAT_EQ(hits->crits, 1);
  EXPECT_FLOAT_EQ(hits->hit_min, 300);
  EXPECT_FLOAT_EQ(hits->hit_max, 500);
  EXPECT_EQ(hits->is_buff, 0);
  skill_row* ticks = find_row(side_out_foe, 200);
  ASSERT_NE(ticks, nullptr);
  EXPECT_EQ(ticks->is_buff, 1);
  EXPECT_FLOAT_EQ(ticks->buff_damage, 40);
  EXPECT_FLOAT_EQ(ticks->buff_damage_vs_target, 40);
  skill_row* taken = find_row(side_in_foe, 300);
  ASSERT_NE(taken, nullptr);
  EXPECT_FLOAT_EQ(taken->damage, 70);
  ASSERT_NE(find_row(side_out_friend, 400), nullptr);
  EXPECT_FLOAT_EQ(find_row(side_out_friend, 400)->damage, 5000) << "applications sum their durations";
  ASSERT_NE(find_row(side_in_friend, 401), nullptr);
  // the agent's friendly hit on itself is in both of its friendly tables
  ASSERT_NE(find_row(side_out_friend, 500), nullptr);
  ASSERT_NE(find_row(side_in_friend, 500), nullptr);
  EXPECT_FLOAT_EQ(find_row(side_in_friend, 500)->damage, 25);

  uint32_t n = 0;
  // The selectors return the first row of a side and write its row count to n. In the quad form
  // the first argument picks incoming over outgoing and the second friend over foe.
  EXPECT_EQ(select_row_pair(1, &skills, &n), skills.rows[side_in_foe]);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(select_row_quad(0, 1, &skills, &n), skills.rows[side_out_friend]);
  EXPECT_EQ(select_row_quad(1, 1, &skills, &n), skills.rows[side_in_friend]);
  EXPECT_EQ(select_row_quad(1, 0, &skills, &n), skills.rows[side_in_foe]);
  EXPECT_EQ(select_row_quad(0, 0, &skills, &n), skills.rows[side_out_foe]);

  // the mask drops events from the build
  free_breakdown_tables(&skills);
  // The skill id is new, so a missing row can only mean that the event was dropped. With an id
  // used before, the row would exist anyway.
  e = strike(self->id, foe->id, 150, 1, t + 800);
  e.filter_bits = 0x02;
  add(self, out_foe(e));
  build_skills(self, 0x02);
  EXPECT_EQ(find_row(side_out_foe, 150), nullptr);
  // Six ids from before plus 150, whose event the build then skips.
  EXPECT_EQ(skills.capacity, 7u) << "the count takes no mask";
}

TEST_F(breakdown_test, hits_count_once_per_40_ms_in_the_compressed_counts) {
  uint64_t t = fight_start + 5000;
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 100, 10, t)));
  add(self, out_foe(e = strike(self->id, foe->id, 100, 10, t + 30)));  // within 40 ms of the counted one
  add(self, out_foe(e = strike(self->id, foe->id, 100, 10, t + 60)));  // 60 ms after it
  add(self, out_foe(e = tick(self->id, foe->id, 200, 5, t)));
  add(self, out_foe(e = tick(self->id, foe->id, 200, 5, t + 50)));
  add(self, out_friend(e = apply(self->id, mate->id, 300, 1000, t)));
  add(self, out_friend(e = apply(self->id, mate->id, 300, 1000, t + 40)));  // exactly 40 ms: not more
  build_skills(self);
  skill_row* hits = find_row(side_out_foe, 100);
  EXPECT_FLOAT_EQ(hits->hits_dmg, 3);
  // The gap is measured from the last counted hit, not from the last hit. The hit at 30 ms is
  // skipped, and the one at 60 ms is compared with the first and counts. Measured from the skipped
  // hit the gap would be 30 ms and the result 1.
  EXPECT_FLOAT_EQ(hits->hits_cmprs, 2);
  skill_row* ticks = find_row(side_out_foe, 200);
  EXPECT_FLOAT_EQ(ticks->ticks, 2);
  // The ticks are 50 ms apart, so both count.
  EXPECT_FLOAT_EQ(ticks->ticks_cmprs, 2);
  skill_row* applications = find_row(side_out_friend, 300);
  EXPECT_FLOAT_EQ(applications->hits_dmg, 2);
  // The gap has to exceed 40 ms, so the second application stays out of the compressed count while
  // hits_dmg still takes it.
  EXPECT_FLOAT_EQ(applications->hits_cmprs, 1);
}

TEST_F(breakdown_test, each_event_adds_to_its_row_fields) {
  // The checked fields are floats, so one pointer-to-member type can name any of them and a single
  // loop can compare them.
  typedef float skill_row::*field;
  struct step {
    const char* what;
    combat_event event;
    std::vector<std::pair<field, float>> want;  // fields not listed stay 0
  };
  auto hit = [&](int32_t value, uint8_t result) {
    combat_event e = strike(self->id, foe->id, 100, value, fight_start + 10);
    e.ev.result = result;
    return out_foe(e);
  };
  // The event is taken by value, so the change edits a copy and the finished event can sit
  // directly in the table. The auto parameter accepts a different lambda for each case.
  auto with = [](combat_event e, auto change) {
    change(e);
    return e;
  };
  // out_foe changes its argument in place and needs a named event, so a temporary from tick is
  // given a name here first.
  auto out = [](combat_event e) {
    out_foe(e);
    return e;
  };
  // The table pins down which counters exclude each other. A killing blow raises kills but not
  // hits_all, and a downing blow on an NPC leaves the listed fields at 0. A resisted tick still
  // adds its 12 to buff_damage but counts in ticks_resisted instead of ticks. A shielded tick
  // moves its whole 12 to shielded, whereas a shielded strike is split by its overstack value.
  std::vector<step> steps = {
      {"zero hit", hit(0, 0), {{&skill_row::hits_all, 1}, {&skill_row::zero_hits, 1}}},
      {"evade", hit(0, 4), {{&skill_row::hits_all, 1}, {&skill_row::result_4, 1}}},
      {"miss", hit(0, 7), {{&skill_row::hits_all, 1}, {&skill_row::result_7, 1}}},
      {"killing blow on a player",
       with(hit(0, 8), [](combat_event& e) { e.dst_kind = agent_kind_player; }),
       {{&skill_row::kills, 1}}},
      {"downing blow on an NPC", hit(0, 9), {}},
      {"glancing shielded hit on a downed foe",
       with(hit(100, 2),
            [](combat_event& e) {
              // On a shielded strike overstack is the absorbed part: damage gets 100 - 30 = 70 and
              // shielded gets 30. The minimum, the maximum and vs_downed keep the full 100.
              e.ev.overstack = 30;
              e.ev.shields = 1;
              // On a strike this flag marks the foe as downed. On an application the same field
              // marks a duration change, as a case further down shows.
              e.ev.off_cycle = 1;
              e.low_modifier = 1;
              // The value 3 still adds 1 to moving, because the field counts hits and does not sum
              // the values.
              e.ev.moving = 3;
            }),
       {{&skill_row::damage, 70},
        {&skill_row::shielded, 30},
        {&skill_row::hits_all, 1},
        {&skill_row::hits_dmg, 1},
        {&skill_row::hit_min, 100},
        {&skill_row::hit_max, 100},
        {&skill_row::vs_downed, 100},
        {&skill_row::hits_cmprs, 1},
        {&skill_row::moving, 1},
        {&skill_row::reduced, 1},
        {&skill_row::glances, 1}}},
      {"resisted tick",
       with(out(tick(self->id, foe->id, 100, 12, fight_start + 10)),
            [](combat_event& e) { e.ev.result = 1; }),
       {{&skill_row::buff_damage, 12},
        {&skill_row::ticks_resisted, 1},
        {&skill_row::ticks_cmprs, 1},
        {&skill_row::tick_min, 12},
        {&skill_row::tick_max, 12}}},
      {"shielded tick",
       with(out(tick(self->id, foe->id, 100, 12, fight_start + 10)),
            [](combat_event& e) { e.ev.shields = 1; }),
       {{&skill_row::shielded, 12},
        {&skill_row::ticks, 1},
        {&skill_row::ticks_cmprs, 1},
        {&skill_row::tick_min, 12},
        {&skill_row::tick_max, 12}}},
      {"cast finished",
       with(pooled(category_activation, self->id, 0, 100, fight_start),
            [](combat_event& e) {
              // A finished cast adds its time to completed_ms but nothing to activations, which
              // the start event raises. One cast seen from start to end therefore counts once in
              // each.
              e.ev.activation = activation_finished;
              e.ev.value = 800;
            }),
       {{&skill_row::completed, 1}, {&skill_row::completed_ms, 800}}},
      {"cast cancelled",
       with(pooled(category_activation, self->id, 0, 100, fight_start),
            [](combat_event& e) {
              e.ev.activation = activation_interrupted;
              e.ev.value = 300;
            }),
       {{&skill_row::cancelled, 1}, {&skill_row::cancelled_ms, 300}}},
      {"cast started",
       with(pooled(category_activation, self->id, 0, 100, fight_start),
            [](combat_event& e) { e.ev.activation = activation_start; }),
       {{&skill_row::activations, 1}}},
      {"one stack of a remove-all",
       with(pooled(category_buff_remove, self->id, foe->id, 100, fight_start),
            [](combat_event& e) {
              // The removed duration is summed, and neither damage nor the hit counts change.
              e.ev.buff_remove = buff_remove_one_of_all;
              e.ev.value = 900;
            }),
       {{&skill_row::removed_ms, 900}}},
      {"application to the own subgroup",
       with(apply(self->id, mate->id, 100, 4000, fight_start + 10),
            [](combat_event& e) {
              e.ev.overstack = 500;
              // Equal subgroups put the application in both the own-group and the squad sums, so
              // applied_squad includes applied_own_group.
              e.src_subgroup = e.dst_subgroup = 2;
            }),
       {{&skill_row::hits_dmg, 1},
        {&skill_row::damage, 4000},
        {&skill_row::hits_cmprs, 1},
        {&skill_row::hit_min, 4000},
        {&skill_row::hit_max, 4000},
        {&skill_row::overstack, 500},
        {&skill_row::applied_own_group, 4000},
        {&skill_row::overstack_own_group, 500},
        {&skill_row::applied_squad, 4000},
        {&skill_row::overstack_squad, 500}}},
      {"duration change to another subgroup",
       with(apply(self->id, mate->id, 100, 4000, fight_start + 10),
            [](combat_event& e) {
              e.ev.overstack = 500;
              // For a duration change the overstack of 500 is left out of every overstack field,
              // while the 4000 still counts as applied.
              e.ev.off_cycle = 1;
              e.src_subgroup = 1;
              // Subgroups 1 and 3 differ, so the 4000 goes to applied_squad and not to
              // applied_own_group.
              e.dst_subgroup = 3;
            }),
       {{&skill_row::hits_dmg, 1},
        {&skill_row::damage, 4000},
        {&skill_row::hits_cmprs, 1},
        {&skill_row::hit_min, 4000},
        {&skill_row::hit_max, 4000},
        {&skill_row::applied_squad, 4000}}},
      {"a minion's application on itself",
       with(apply(self->id, self->id, 100, 4000, fight_start + 10),
            [&](combat_event& e) {
              // Source and target are the same agent and both name a master. Such an application
              // adds nothing, not even to the hit count.
              e.dst_master_id = self->id;
              e.src_master_id = self->id;
            }),
       {}},
      {"defiance damage",
       with(pooled(category_defiance, self->id, foe->id, 100, fight_start),
            [](combat_event& e) { e.ev.value = 250; }),
       {{&skill_row::defiance, 250}}},
      {"crowd control",
       with(pooled(category_crowd_control, self->id, foe->id, 100, fight_start),
            [](combat_event& e) { e.ev.value = 1500; }),
       {{&skill_row::cc_count, 1}, {&skill_row::cc_ms, 1500}}},
      {"a hit taken by a minion",
       with(strike(foe->id, mate->id, 100, 600, fight_start),
            [&](combat_event& e) {
              in_foe(e);
              // The master on the receiving end shows that a minion took the hit, so the 600 must
              // not appear as damage to the agent.
              e.dst_master_id = self->id;
            }),
       {}},
  };
  // The loop below expects 0 in any field of this list that a step does not mention, which catches
  // events that spill into the wrong counter. A field added to skill_row stays unchecked until it
  // is added here too.
  const field all_fields[] = {
      &skill_row::hits_dmg,        &skill_row::ticks,          &skill_row::cc_count,
      &skill_row::damage,          &skill_row::buff_damage,    &skill_row::defiance,
      &skill_row::cc_ms,           &skill_row::hit_min,        &skill_row::tick_min,
      &skill_row::hit_max,         &skill_row::tick_max,       &skill_row::applied_own_group,
      &skill_row::applied_squad,   &skill_row::shielded,       &skill_row::vs_downed,
      &skill_row::ticks_resisted,  &skill_row::hits_cmprs,     &skill_row::ticks_cmprs,
      &skill_row::damage_vs_target, &skill_row::buff_damage_vs_target, &skill_row::activations,
      &skill_row::completed,       &skill_row::completed_ms,   &skill_row::cancelled,
      &skill_row::cancelled_ms,    &skill_row::hits_all,       &skill_row::crits,
      &skill_row::glances,         &skill_row::reduced,        &skill_row::result_3,
      &skill_row::result_4,        &skill_row::result_5,       &skill_row::result_6,
      &skill_row::result_7,        &skill_row::zero_hits,      &skill_row::kills,
      &skill_row::downs,           &skill_row::over_90,        &skill_row::under_50,
      &skill_row::moving,          &skill_row::flanking,       &skill_row::overstack,
      &skill_row::overstack_own_group, &skill_row::overstack_squad, &skill_row::removed_ms,
  };
  for (const step& s : steps) {
    skill_row row;
    // A fresh zero row per step keeps the steps independent. It also shows that a minimum of 0
    // means no hit yet: the first hit of 100 sets hit_min to 100 instead of leaving it at 0.
    std::memset(&row, 0, sizeof(row));
    accumulate_skill_row(&row, &s.event, 0);
    for (size_t i = 0; i < sizeof(all_fields) / sizeof(all_fields[0]); i++) {
      float want = 0;
      for (auto& w : s.want)
        if (w.first == all_fields[i]) want = w.second;
      // The index is printed because a pointer to member has no readable name. It counts from 0 in
      // the order of all_fields.
      EXPECT_FLOAT_EQ(row.*all_fields[i], want) << s.what << ", field " << i << " of the list";
    }
  }
}

TEST_F(breakdown_test, every_hit_of_alternating_minion_masters_lands_in_a_row) {
  // minions of two foes take turns hitting the agent with the same skill
  agent_record* master_a = make_agent(agent_kind_player);
  agent_record* master_b = make_agent(agent_kind_player);
  agent_record* minion = make_agent(agent_kind_npc);
  int64_t total = 0;
  combat_event e;
  for (int i = 0; i < 50; i++) {
    // The damage runs from 100 to 149, so the 50 hits sum to 6225 and a lost hit changes the total
    // by an amount that identifies it.
    e = strike(minion->id, self->id, 700, 100 + i, fight_start + 100 * i);
    // Even steps belong to master_a and odd ones to master_b, so each hit has another master than
    // the one before.
    e.src_master_id = (i % 2 ? master_b : master_a)->id;
    add(self, in_foe(e));
    total += 100 + i;
  }
  add(self, in_foe(e = strike(foe->id, self->id, 700, 5, fight_start + 6000)));  // the same skill, no master
  total += 5;

  build_skills(self);
  // The count looks at skills and not at masters, so it announces 2 while the build needs 51 rows.
  // The build has to grow its table on the way instead of refusing hits.
  EXPECT_EQ(skills.capacity, 2u) << "one skill among the own events, one among the minions'";
  double summed = 0;
  for (uint32_t i = 0; i < skills.row_count[side_in_foe]; i++) {
    const skill_row& r = skills.rows[side_in_foe][i];
    EXPECT_TRUE(r.present);
    summed += r.damage;
  }
  // The sum is 6225 + 5 = 6230. Whole numbers of this size are exact in a float, so a plain
  // comparison works.
  EXPECT_EQ(summed, (double)total) << "no hit was refused";
  // each change of master starts a row of its own
  EXPECT_EQ(skills.row_count[side_in_foe], 51u);
  // built_capacity is the size the table really has, in contrast to the capacity of 2 from the
  // count. It may exceed the rows in use, so just the lower bound is checked.
  EXPECT_GE(skills.built_capacity, 51u);
  EXPECT_EQ(skills.rows[side_in_foe][0].source_master, master_a->id);
  EXPECT_EQ(skills.rows[side_in_foe][1].source_master, master_b->id);
  EXPECT_EQ(skills.rows[side_in_foe][50].source_master, 0u);
  // The table has one row more than built_capacity, which makes this index valid.
  EXPECT_EQ(skills.rows[side_in_foe][skills.built_capacity].present, 0) << "the extra row stays zero";

  // a buff of either master joins the newest row of its skill
  free_breakdown_tables(&skills);
  for (int i = 0; i < 4; i++) {
    e = tick(minion->id, self->id, 710, 10, fight_start + 7000 + i);
    e.src_master_id = (i % 2 ? master_b : master_a)->id;
    add(self, in_foe(e));
  }
  build_skills(self);
  // The first tick is master_a's and starts the row. The ticks of master_b then join it, so it
  // holds 4 * 10 = 40 under a master who caused half of it. Strikes, in contrast, start a new row
  // when the master changes.
  skill_row* buff = find_row(side_in_foe, 710, master_a->id);
  ASSERT_NE(buff, nullptr);
  EXPECT_FLOAT_EQ(buff->buff_damage, 40);
}

TEST_F(breakdown_test, distinct_skills_are_counted_apart_for_own_and_minion_events) {
  // Skill ids at or above this count are left out, so the 5000 below must not add to the capacity.
  ctx->skill_count = 1000;
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 10, 1, fight_start + 1)));
  add(self, out_foe(e = strike(self->id, foe->id, 10, 1, fight_start + 2)));
  add(self, out_foe(e = strike(self->id, foe->id, 11, 1, fight_start + 3)));
  e = strike(foe->id, foe->id, 10, 1, fight_start + 4);
  // Own events and minion events are counted in separate sets, so skill 10 counts twice here.
  e.src_master_id = self->id;  // the agent's minion, same skill id
  add(self, out_foe(e));
  add(self, out_foe(e = strike(self->id, foe->id, 5000, 1, fight_start + 5)));  // beyond the skill count
  add(self, out_foe(e = strike(mate->id, foe->id, 12, 1, fight_start + 6)));    // not the agent's
  add(self, out_foe(e = strike(self->id, foe->id, 13, 1, fight_start + 70000)));  // after the fight
  count_distinct_skills(&skills, self, 0);
  // Own skills 10 and 11 plus the minion's 10. The repeated 10, the id 5000, the strike by mate
  // and the late event add nothing.
  EXPECT_EQ(skills.capacity, 3u);
  // a second count starts afresh
  agent_record* quiet = make_agent();
  // An agent without events must bring the capacity down to 0, which shows that neither the old
  // value nor the marks of the earlier count carry over.
  count_distinct_skills(&skills, quiet, 0);
  EXPECT_EQ(skills.capacity, 0u);
}

TEST_F(breakdown_test, index_maps_kept_from_an_earlier_build_name_no_row) {
  combat_event e;
  add(mate, out_foe(e = strike(mate->id, foe->id, 700, 10, fight_start + 1)));
  build_skills(mate);  // the map of skill 700 now names row 0
  free_breakdown_tables(&skills);

  // Skill 800 comes first so that it takes row 0, the row the old map still names for skill 700.
  // If the build believed the map, the damage of 700 would land in the row of 800.
  add(self, out_foe(e = strike(self->id, foe->id, 800, 1, fight_start + 1)));
  add(self, out_foe(e = strike(self->id, foe->id, 700, 2, fight_start + 2)));
  e = strike(self->id, foe->id, 700, 4, fight_start + 3);
  e.src_master_id = self->id;  // the own row of 700 is no row for minion events
  add(self, out_foe(e));
  // This strike returns to the own row of 700 even though a minion event came between. Own and
  // minion events are tracked apart, so the change does not start a fourth row.
  add(self, out_foe(e = strike(self->id, foe->id, 700, 8, fight_start + 4)));
  build_skills(self);
  ASSERT_EQ(skills.row_count[side_out_foe], 3u);
  EXPECT_FLOAT_EQ(find_row(side_out_foe, 800)->damage, 1);
  // The own strikes give 2 + 8 = 10, and the 4 of the minion stays in its own row.
  EXPECT_FLOAT_EQ(find_row(side_out_foe, 700)->damage, 10);
  EXPECT_FLOAT_EQ(find_row(side_out_foe, 700, self->id)->damage, 4);
}

TEST_F(breakdown_test, rows_need_a_skill_and_something_to_show) {
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 0, 100, fight_start + 1)));  // no skill
  e = pooled(category_state_change, self->id, 0, 100, fight_start + 2);
  e.ev.state_change = state_change_down;
  add(self, out_foe(e));
  // accumulate_skill_row would count this as a zero hit, but a strike with neither a value nor a
  // telling result is not enough to start a row.
  add(self, out_foe(e = strike(self->id, foe->id, 101, 0, fight_start + 3)));  // nothing at all
  e = strike(self->id, foe->id, 102, 0, fight_start + 4);
  e.ev.result = 7;  // a miss starts a row
  add(self, out_foe(e));
  // a skill listed under another id shares that id's row
  skill(103)->second_id = 102;
  add(self, out_foe(e = strike(self->id, foe->id, 103, 40, fight_start + 5)));
  build_skills(self);
  // Skill 102 is started by the miss and then takes the 40 of skill 103 through second_id. The
  // first three events leave no row.
  ASSERT_EQ(skills.row_count[side_out_foe], 1u);
  EXPECT_EQ(skills.rows[side_out_foe][0].skill, skill(102));
  EXPECT_FLOAT_EQ(skills.rows[side_out_foe][0].result_7, 1);
  EXPECT_FLOAT_EQ(skills.rows[side_out_foe][0].damage, 40);

  // a buff skill's row is a buff row whatever its first event
  skill(104)->definition_flag = 1;
  add(self, out_foe(e = strike(self->id, foe->id, 104, 5, fight_start + 6)));
  build_skills(self);
  // The event was a plain strike, so the buff mark comes from definition_flag of the skill and not
  // from the event.
  EXPECT_EQ(find_row(side_out_foe, 104)->is_buff, 1);
}

// ---- targets ----

TEST_F(breakdown_test, target_rows_are_keyed_by_the_other_party) {
  // The same kind of number is looked up in different tables: species for NPCs and gadgets for
  // gadget kinds. The row's name depends on the kind in the event as well as on the key.
  name_entry* boar = add_placeholder_name(ctx, 4000, ctx->name_tables[name_table_species]);
  name_entry* turret = add_placeholder_name(ctx, 55, ctx->name_tables[name_table_gadget]);
  // There is no counting pass for targets. Starting from 0 the first build would have no room, so
  // the capacity is set by hand.
  targets.capacity = 32;
  combat_event e;
  e = strike(self->id, foe->id, 100, 500, fight_start + 1);
  e.dst_prof = 4000;
  e.ev.result = 1;
  e.ev.flanking = 50;
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 100, 0, fight_start + 2);
  e.dst_prof = 4000;
  e.ev.result = 8;  // a killing blow counts as a hit, not as a crit
  e.ev.flanking = 50;
  add(self, out_foe(e));
  e = tick(self->id, foe->id, 101, 30, fight_start + 3);
  e.dst_prof = 4000;
  add(self, out_foe(e));
  e = tick(self->id, foe->id, 101, 70, fight_start + 4);
  e.dst_prof = 4000;
  // The shielded tick goes to shielded and leaves buff_damage at the 30 of the tick before.
  e.ev.shields = 1;
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 100, 90, fight_start + 5);
  e.dst_prof = 55;
  e.dst_kind = agent_kind_gadget;
  add(self, out_foe(e));
  e = strike(mate->id, self->id, 100, 20, fight_start + 6);  // incoming: keyed by the source
  e.src_prof = 4;
  e.dst_prof = 7;
  e.src_kind = agent_kind_player;
  add(self, in_foe(e));
  e = apply(self->id, mate->id, 102, 6000, fight_start + 7);
  e.dst_prof = 4;
  e.dst_kind = agent_kind_player;
  add(self, out_friend(e));
  // The row of key 4 must stay at 6000 and one application, so this event shows up neither in the
  // sum nor in the count.
  e = apply(self->id, mate->id, 102, 120000, fight_start + 8);  // too long to be an application
  e.dst_prof = 4;
  e.dst_kind = agent_kind_player;
  add(self, out_friend(e));
  e = apply(self->id, self->id, 102, 6000, fight_start + 9);  // on itself
  e.src_prof = e.dst_prof = 7;
  e.dst_kind = agent_kind_player;
  add(self, self_friend(e));
  e = pooled(category_activation, self->id, 0, 103, fight_start + 10);  // casts have no target
  e.ev.activation = 1;
  add(self, out_foe(e));

  build_target_breakdown(&targets, self, 0, 0);
  EXPECT_EQ(targets.capacity, 32u) << "nothing was refused";
  // The keys are 4000, 55 and 7. The last comes from the agent's application on itself, which is
  // filed on the foe sides although the event is friendly.
  EXPECT_EQ(targets.row_count[side_out_foe], 3u);
  target_row* npc = find_target(side_out_foe, 4000);
  ASSERT_NE(npc, nullptr);
  EXPECT_EQ(npc->name, boar);
  EXPECT_EQ(npc->kind, agent_kind_npc);
  EXPECT_FLOAT_EQ(npc->damage, 500);
  EXPECT_FLOAT_EQ(npc->hits, 2);
  EXPECT_FLOAT_EQ(npc->crits, 1);
  // Both strikes carried a flanking value, yet one is counted, while hits takes both.
  EXPECT_FLOAT_EQ(npc->flanking, 1);
  EXPECT_FLOAT_EQ(npc->buff_damage, 30);
  EXPECT_FLOAT_EQ(npc->shielded, 70);
  target_row* gadget = find_target(side_out_foe, 55);
  ASSERT_NE(gadget, nullptr);
  EXPECT_EQ(gadget->name, turret);
  target_row* attacker = find_target(side_in_foe, 4);
  ASSERT_NE(attacker, nullptr);
  // The source is a player with no name added for key 4, so the row falls back to the default
  // entry.
  EXPECT_EQ(attacker->name, ctx->default_name_entry);
  EXPECT_FLOAT_EQ(attacker->damage, 20);
  target_row* friend_row = find_target(side_out_friend, 4);
  ASSERT_NE(friend_row, nullptr);
  EXPECT_FLOAT_EQ(friend_row->applied_friend, 6000);
  EXPECT_FLOAT_EQ(friend_row->applications_friend, 1);
  // the application on itself: a row on both of its sides, but no application
  ASSERT_NE(find_target(side_out_foe, 7), nullptr);
  ASSERT_NE(find_target(side_in_foe, 7), nullptr);
  EXPECT_FLOAT_EQ(find_target(side_out_foe, 7)->applications_foe + find_target(side_out_foe, 7)->applications_friend,
                  0);
}

TEST_F(breakdown_test, target_capacity_grows_after_a_refusal) {
  combat_event e;
  for (uint32_t key = 1; key <= 33; key++) {
    e = strike(self->id, foe->id, 100, 10, fight_start + key);
    // The keys run from 5001 to 5033, one more than the 32 rows of the first real capacity.
    e.dst_prof = (uint16_t)(5000 + key);
    add(self, out_foe(e));
  }
  ctx->skill_count = 50;  // the keys lie far beyond the skill count and still get rows
  // From a capacity of 0 this call builds no row and just raises capacity for the next one. Unlike
  // the skill build, the target build does not grow within a call, so a caller has to build again
  // to see the missing rows.
  build_target_breakdown(&targets, self, 0, 0);
  EXPECT_EQ(targets.row_count[side_out_foe], 0u) << "no room for the first row";
  EXPECT_EQ(targets.capacity, 32u);
  build_target_breakdown(&targets, self, 0, 0);
  EXPECT_EQ(targets.row_count[side_out_foe], 32u);
  // built_capacity describes the table just filled, and capacity the size wanted next. They differ
  // after a refusal: 32 against 64.
  EXPECT_EQ(targets.built_capacity, 32u);
  EXPECT_EQ(targets.capacity, 64u) << "the 33rd target was refused";
  build_target_breakdown(&targets, self, 0, 0);
  EXPECT_EQ(targets.row_count[side_out_foe], 33u);
  EXPECT_EQ(targets.capacity, 64u);
  EXPECT_NE(find_target(side_out_foe, 5033), nullptr);
  // Index 64 is the extra row behind the last usable one, and it must stay zero.
  EXPECT_EQ(targets.rows[side_out_foe][64].present, 0);
}

// ---- subgroups ----

TEST_F(breakdown_test, subgroup_rows_sum_strip_class_applications_between_players) {
  skill(740)->buff_class = 0xDD;  // the strip class
  skill(741)->buff_class = 0x11;
  combat_event e;
  // The value doubles as the time offset, so calls with different values also get different times.
  // The groups and kinds are set on the event, whatever the two agents are.
  auto strip_class = [&](uint8_t src_group, uint8_t dst_group, int32_t value, uint16_t dst_kind, uint32_t id) {
    combat_event a = apply(self->id, mate->id, id, value, fight_start + value);
    a.src_subgroup = src_group;
    a.dst_subgroup = dst_group;
    a.src_kind = agent_kind_player;
    a.dst_kind = dst_kind;
    return a;
  };
  add(self, out_friend(e = strip_class(1, 2, 1000, agent_kind_player, 740)));
  add(self, out_friend(e = strip_class(1, 2, 500, agent_kind_player, 740)));
  add(self, out_friend(e = strip_class(1, 3, 700, agent_kind_player, 740)));
  add(self, out_friend(e = strip_class(1, 4, 800, agent_kind_npc, 740)));     // a row, but no total
  add(self, out_friend(e = strip_class(1, 5, 900, agent_kind_player, 741)));  // another class
  add(self, in_friend(e = strip_class(6, 1, 300, agent_kind_player, 740)));   // keyed by the source

  build_subgroup_breakdown(&subgroups, self, 0, 0);
  EXPECT_EQ(subgroups.capacity, 16u) << "the first build had no room";
  // The second call uses the 16 rows the first one asked for. Without it there would be no rows to
  // check.
  build_subgroup_breakdown(&subgroups, self, 0, 0);
  // Subgroups 2, 3 and 4 have rows. Subgroup 5 has none, because skill 741 is of another class.
  ASSERT_EQ(subgroups.row_count[side_out_friend], 3u);
  EXPECT_EQ(subgroups.rows[side_out_friend][0].subgroup, 2u);
  // The two applications to subgroup 2 add up: 1000 + 500 = 1500.
  EXPECT_FLOAT_EQ(subgroups.rows[side_out_friend][0].total, 1500);
  EXPECT_FLOAT_EQ(subgroups.rows[side_out_friend][1].total, 700);
  EXPECT_EQ(subgroups.rows[side_out_friend][2].subgroup, 4u);
  EXPECT_FLOAT_EQ(subgroups.rows[side_out_friend][2].total, 0);
  ASSERT_EQ(subgroups.row_count[side_in_friend], 1u);
  EXPECT_EQ(subgroups.rows[side_in_friend][0].subgroup, 6u);
  EXPECT_EQ(subgroups.capacity, 16u);

  // sorted by total, the smaller subgroup first on a tie
  subgroup_row* rows[4] = {&subgroups.rows[side_out_friend][2], &subgroups.rows[side_out_friend][1],
                           &subgroups.rows[side_out_friend][3],  // the empty row after the last
                           &subgroups.rows[side_out_friend][0]};
  // The array holds pointers to rows, so the sort rearranges the pointers and leaves the table as
  // it was built.
  std::qsort(rows, 4, sizeof(rows[0]), compare_rows_by_total);
  EXPECT_EQ(rows[0]->subgroup, 2u);
  EXPECT_EQ(rows[1]->subgroup, 3u);
  EXPECT_EQ(rows[2]->subgroup, 4u);
  // Subgroup 4 and the empty row both have a total of 0. Being present decides, so the empty one
  // comes last.
  EXPECT_EQ(rows[3]->present, 0);
}

// ---- sorting and the visible sums ----

TEST(breakdown_rows, comparators_cache_their_key_and_sort_absent_rows_last) {
  skill_entry entries[5] = {};
  for (uint32_t i = 0; i < 5; i++) entries[i].id = 10 + i;
  // Row 4 stays absent and has a null skill, so a comparator must check present before it reads a
  // skill id.
  skill_row rows[5];
  std::memset(rows, 0, sizeof(rows));
  for (int i = 0; i < 4; i++) {
    rows[i].present = 1;
    rows[i].skill = &entries[i];
  }
  rows[0].damage = 100, rows[0].damage_vs_target = 50;
  // Sorted by kind, a buff row is ranked by its buff damage of 300. Its damage of 9000 is ignored,
  // as it would otherwise show up in sort_key.
  rows[1].is_buff = 1, rows[1].buff_damage = 300, rows[1].damage = 9000, rows[1].buff_damage_vs_target = 30;
  rows[2].damage = 100;  // the same as row 0: the larger skill id first
  rows[3].is_buff = 1, rows[3].buff_damage = 0, rows[3].damage = 2000;  // an application-only buff row
  skill_row* order[5] = {&rows[4], &rows[0], &rows[3], &rows[2], &rows[1]};
  std::qsort(order, 5, sizeof(order[0]), compare_skill_rows_by_kind);
  EXPECT_EQ(order[0], &rows[1]);
  EXPECT_EQ(order[1], &rows[2]);
  EXPECT_EQ(order[2], &rows[0]);
  EXPECT_EQ(order[3], &rows[3]);
  EXPECT_EQ(order[4], &rows[4]);
  // Sorting writes the keys into the rows, so they reflect the last comparator used. The later
  // sorts overwrite them.
  EXPECT_FLOAT_EQ(rows[1].sort_key, 300);
  EXPECT_FLOAT_EQ(rows[1].sort_key_target, 30);
  EXPECT_FLOAT_EQ(rows[0].sort_key_target, 50);

  float sum, max, sum_target, max_target;
  EXPECT_EQ(aggregate_visible_rows(order, 5, 0, &sum, &max, &sum_target, &max_target), 3u)
      << "strike rows and buff rows with buff damage";
  // 300 + 100 + 100 = 500. Row 3 is skipped for having no buff damage, and the absent row is
  // skipped too. The target sum is 30 + 50 = 80.
  EXPECT_FLOAT_EQ(sum, 500);
  EXPECT_FLOAT_EQ(max, 300);
  EXPECT_FLOAT_EQ(sum_target, 80);
  EXPECT_FLOAT_EQ(max_target, 50);
  EXPECT_EQ(aggregate_visible_rows(order, 5, 1, &sum, &max, &sum_target, &max_target), 2u) << "buff rows";
  // Mode 1 also counts row 3, which adds 0, so the count is 2 while the sum stays at 300.
  EXPECT_FLOAT_EQ(sum, 300);

  std::qsort(order, 5, sizeof(order[0]), compare_skill_rows_by_damage);
  EXPECT_EQ(order[0], &rows[1]);
  EXPECT_EQ(order[1], &rows[3]);
  // This comparator does use the damage field of buff rows, which lifts row 3 from a key of 0 to
  // 2000 and past both strike rows.
  EXPECT_FLOAT_EQ(rows[3].sort_key, 2000);
  // Row 2 has the higher count and row 0 the longer duration, so the two crowd control orders must
  // pick different winners.
  rows[2].cc_count = 3, rows[2].cc_ms = 100, rows[0].cc_ms = 900, rows[3].defiance = 5;
  std::qsort(order, 5, sizeof(order[0]), compare_skill_rows_by_cc_count);
  EXPECT_EQ(order[0], &rows[2]);
  EXPECT_FLOAT_EQ(rows[2].sort_key_target, 3);
  std::qsort(order, 5, sizeof(order[0]), compare_skill_rows_by_cc_total);
  EXPECT_EQ(order[0], &rows[0]);
  std::qsort(order, 5, sizeof(order[0]), compare_skill_rows_by_defiance);
  EXPECT_EQ(order[0], &rows[3]);
  EXPECT_EQ(order[4], &rows[4]);

  target_row targets[3];
  std::memset(targets, 0, sizeof(targets));
  // Each part is cut to a whole number before adding. Uncut, 10.9 + 5.9 = 16.8 would beat the 16
  // of key 9, but cut it is 15 and ties with key 3.
  targets[0] = {nullptr, 1, 8, 0, 10.9f, 5.9f};  // 10 + 5
  targets[1] = {nullptr, 1, 3, 0, 15.0f, 0.0f};  // 15: the same, the smaller key first
  targets[2] = {nullptr, 1, 9, 0, 16.0f, 0.0f};
  target_row* t[3] = {&targets[0], &targets[1], &targets[2]};
  std::qsort(t, 3, sizeof(t[0]), compare_rows_by_pair_sum);
  EXPECT_EQ(t[0]->key, 9u);
  EXPECT_EQ(t[1]->key, 3u);
  EXPECT_EQ(t[2]->key, 8u);
}

// ---- resumed builds ----

namespace {

// A thread function takes a single pointer, so the inputs and the result travel together. The
// object must outlive the thread, which the wait in the test ensures.
struct reference_build {
  agent_record* agent;
  skill_breakdown result;
  uint8_t mask;
};

// A build on a thread of its own: no resume point, every event from the oldest.
DWORD WINAPI build_from_the_oldest(void* context) {
  reference_build* r = static_cast<reference_build*>(context);
  count_distinct_skills(&r->result, r->agent, 0);
  build_skill_breakdown(&r->result, r->agent, 0, r->mask);
  // The scratch is released on the thread that used it, before the thread ends. The tables in
  // result stay, since the test still has to compare and free them.
  release_breakdown_scratch();
  return 0;
}

// A linear generator with unsigned wraparound, so a given seed replays the same fight. The low
// bits of such a generator repeat quickly, and the shift drops eight of them before callers take a
// remainder.
uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

}  // namespace

TEST_F(breakdown_test, a_build_that_resumes_matches_one_from_the_oldest_event) {
  uint32_t seed = 99;
  agent_record* master_a = make_agent();
  agent_record* master_b = make_agent();
  const uint8_t mask = 0x04;
  uint64_t now = fight_start;
  // The counter keeps running across builds, so the total at the end is taken as a difference from
  // this value.
  uint32_t resumed_before = count_resumed_walks();
  for (int step = 0; step < 80; step++) {
    // the fight goes on: events around now, some later than the view's end
    uint32_t n = next_random(&seed) % 40;
    for (uint32_t i = 0; i < n; i++) {
      uint32_t pick = next_random(&seed) % 10;
      // Times within a step are unordered and reach up to 299 ms past now, while the view ends 51
      // to 200 ms past it. Some events are therefore already stored but lie beyond the end, and a
      // later resumed build has to pick them up.
      uint64_t time = now + next_random(&seed) % 300;
      uint32_t id = 100 + next_random(&seed) % 12;
      combat_event e;
      if (pick < 4) {
        e = strike(self->id, foe->id, id, (int32_t)(next_random(&seed) % 900), time);
        e.ev.result = next_random(&seed) % 5;
        out_foe(e);
      } else if (pick < 5) {
        e = tick(self->id, foe->id, id, 40, time);
        out_foe(e);
      } else if (pick < 7) {
        e = strike(foe->id, self->id, id, 100, time);
        // Changing masters start additional rows, so resumed builds also meet tables that must
        // grow beyond the counted capacity.
        e.src_master_id = (next_random(&seed) % 2 ? master_a : master_b)->id;  // minions of two masters
        in_foe(e);
      } else if (pick < 8) {
        e = apply(self->id, self->id, id, 3000, time);
        self_friend(e);
      } else if (pick < 9) {
        e = strike(self->id, foe->id, 40000 + id, 50, time);  // beyond the skill count
        out_foe(e);
      } else {
        e = pooled(category_activation, self->id, 0, id, time);
        e.ev.activation = 1 + next_random(&seed) % 5;
        e.ev.value = 400;
      }
      // About one event in eight is dropped by the build but still seen by the count, so both
      // passes have to handle it the same way when they resume.
      if (next_random(&seed) % 8 == 0) e.filter_bits = mask;
      e.encounter_bits = next_random(&seed) % 2;
      add(self, e);
    }
    now += 200;
    // Apart from step 60 this end moves forward by at least 51 ms a step, as now gains 200 and the
    // random part varies by less than 150.
    self->last_hit_time = now - next_random(&seed) % 150;  // the view ends at the last hit
    // The sums against the target depend on who it is, so events already added under the old
    // choice have to be walked again.
    if (step == 40) {  // the user picks a target: a walk from the oldest event again
      ctx->foe_target_agent = foe;
      ctx->foe_target_id = foe->id;
    }
    if (step == 60) self->last_hit_time -= 5000;  // an end that moved back cannot resume either

    // Read before the two walks, so the check below sees whether either of them resumed.
    uint32_t resumed = count_resumed_walks();
    count_distinct_skills(&skills, self, 0);
    // The fixture's tables are not freed between steps, since a resumed build adds to the rows of
    // the step before.
    build_skill_breakdown(&skills, self, 0, mask);
    if (step == 0 || step == 40 || step == 60) {
      EXPECT_EQ(count_resumed_walks(), resumed) << "step " << step << " walks from the oldest event";
    }

    reference_build ref = {self, {}, mask};
    HANDLE t = CreateThread(nullptr, 0, build_from_the_oldest, &ref, 0, nullptr);
    ASSERT_NE(t, nullptr);
    // The rows may be read only after the thread has finished. Waiting also keeps this thread from
    // adding events while the other one walks them.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    ASSERT_EQ(skills.capacity, ref.result.capacity) << "step " << step;
    for (uint32_t side = 0; side < breakdown_side_count; side++) {
      ASSERT_EQ(skills.row_count[side], ref.result.row_count[side]) << "step " << step << " side " << side;
      // A byte comparison demands identical floats and not just close ones, so a resumed build
      // must add the same values in the same order. Only rows in use are compared.
      ASSERT_EQ(std::memcmp(skills.rows[side], ref.result.rows[side], skills.row_count[side] * sizeof(skill_row)), 0)
          << "step " << step << " side " << side;
    }
    free_breakdown_tables(&ref.result);
  }
  // Each step makes two walks, the count and the build. Of 80 steps 3 start from the oldest event,
  // which leaves at most 2 * 77 = 154 resumed walks, and the bound of 150 allows a little slack.
  EXPECT_GE(count_resumed_walks() - resumed_before, 2u * 75) << "the other steps resume";
}

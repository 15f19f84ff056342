// The event filter, the damage summary of one agent and the self-stats tally,
// over fixture fights.
#include <array>

#include "combat/area_params.h"
#include "foundation/fake_clock.h"
#include "view_fixture.h"

namespace {

// Checks how a fight's pooled events become the numbers shown for one agent: the filter that
// admits events, the damage summary and the self tally. Each test builds a small fight by adding
// events to an agent's pool, sets the target, map flag, clock or view window in the shared
// context, and then runs the computation over that pool. Hit amounts are mostly distinct, so a
// wrong sum tells which event was wrongly taken or dropped. Context and agent state must be set
// before the computation is called, because the results depend on both.
class fight_view_test : public view_test {
 protected:
  // All zeros, which selects the damage columns; a non-zero stat kind in these bytes makes the
  // amounts come out as 0.
  uint8_t area[area_params_bytes] = {};  // an area stats window on the built-in damage columns
  agent_record* self = nullptr;
  agent_record* foe = nullptr;

  void SetUp() override {
    view_test::SetUp();
    self = make_agent(agent_kind_player);
    foe = make_agent(agent_kind_npc);
  }

  damage_summary summarise(agent_record* a, uint8_t mask = 0, uint32_t last_ms = 0, const void* params = nullptr) {
    damage_summary s;
    // Filled with 0x55 instead of zeros, so a field that the computation leaves unwritten shows up
    // as a wild number and cannot pass for an expected 0.
    std::memset(&s, 0x55, sizeof(s));
    compute_damage_summary(params ? params : area, a, mask, last_ms, 0, &s);
    return s;
  }
  // The target is held both as a pointer and as an id, and the two must agree. Tests that skip
  // this helper run without a foe target.
  void target(agent_record* a) {
    ctx->foe_target_agent = a;
    ctx->foe_target_id = a->id;
  }
};

// Fixes the order for the expected arrays: foe before friend, in before out, and the whole amount
// before the target's share of it.
std::array<int32_t, 8> slots_of(const damage_summary& s) {
  return {s.foe_in_all,    s.foe_in_target,    s.foe_out_all,    s.foe_out_target,
          s.friend_in_all, s.friend_in_target, s.friend_out_all, s.friend_out_target};
}

}  // namespace

TEST(filter_mask, toggles_become_bits_and_the_window_takes_both_ends) {
  uint8_t toggles[6] = {0, 1, 0, 0, 7, 0};
  // Entries 1 and 4 are on, giving 0x02 + 0x10 = 0x12. The 7 counts as a plain "on" and sets one
  // bit, so toggle values do not leak into neighbouring bits.
  EXPECT_EQ(make_filter_mask(toggles), 0x12);
  uint8_t all[6] = {1, 1, 1, 1, 1, 1};
  EXPECT_EQ(make_filter_mask(all), 0x3F);

  combat_event e = pooled(category_direct_hit, 1, 2, 5, 500);
  uint64_t window[2] = {500, 900};
  // An event is dropped when its filter bits share a bit with the mask: 0x10 against 0x1F overlaps
  // and fails, while 0x01 against 0x02 has nothing in common and passes.
  struct {
    uint64_t time;
    uint8_t filter_bits, mask;
    bool in;
  } cases[] = {
      {500, 0, 0, true},   {900, 0, 0, true},     {499, 0, 0, false},  {901, 0, 0, false},
      {700, 0x02, 0x02, false},  // the affected side is an NPC and NPCs are excluded
      {700, 0x01, 0x02, true},   {700, 0x10, 0x1F, false},
  };
  for (auto& c : cases) {
    e.ev.time = c.time;
    e.filter_bits = c.filter_bits;
    EXPECT_EQ(event_in_window(&e, window, c.mask), c.in) << c.time << " " << (int)c.filter_bits;
  }
}

TEST(filter_mask, the_summary_group_follows_the_two_flags) {
  // The first flag moves two places (out to in) and the second moves one (foe to friend), so flags
  // 1, 0 land on index 2, the value 12.
  int groups[4] = {10, 11, 12, 13};  // foe out, friend out, foe in, friend in
  EXPECT_EQ(*select_summary_group(groups, 0, 0), 10);
  EXPECT_EQ(*select_summary_group(groups, 0, 1), 11);
  EXPECT_EQ(*select_summary_group(groups, 1, 0), 12);
  EXPECT_EQ(*select_summary_group(groups, 1, 1), 13);
}

TEST_F(fight_view_test, hits_fill_the_slots_of_their_half_and_direction) {
  target(foe);
  agent_record* other = make_agent(agent_kind_npc);
  agent_record* mate = make_agent(agent_kind_player);
  agent_record* minion = make_agent(agent_kind_npc);
  uint64_t t = fight_start + 1000;
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 5, 500, t)));        // on the target
  add(self, out_foe(e = strike(self->id, other->id, 5, 300, t + 1)));  // not on the target
  e = strike(minion->id, foe->id, 6, 40, t + 2);                       // a minion's hit counts for its master
  e.src_master_id = self->id;
  add(self, out_foe(e));
  add(self, in_foe(e = strike(foe->id, self->id, 7, 70, t + 3)));  // taken from the target
  e = tick(foe->id, self->id, 8, 9, t + 4);
  e.category = category_buff_damage;
  add(self, in_foe(e));
  add(self, out_friend(e = strike(self->id, mate->id, 9, 11, t + 5)));
  // A hit on oneself has the agent at both ends, so its 500 appears in friend in and again in
  // friend out, where it joins the 11 dealt to the mate.
  add(self, self_friend(e = strike(self->id, self->id, 9, 500, t + 6)));  // once out, once in
  add(self, out_foe(e = strike(mate->id, foe->id, 5, 999, t + 7)));       // neither the agent's nor on it
  e = strike(self->id, foe->id, 5, 50, t + 8);
  // The overstack amount is taken off the value: 50 - 50 leaves 0, so the foe out sum stays at
  // 840.
  e.ev.overstack = 50;  // all shield
  add(self, out_foe(e));
  e = tick(self->id, foe->id, 8, 600, t + 9);
  e.ev.shields = 1;  // shielded ticks do no damage
  add(self, out_foe(e));

  damage_summary s = summarise(self);
  // Foe out is 840 in all but 540 on the target, since the 300 went to the other foe. The 999 and
  // the shielded 600 appear nowhere.
  std::array<int32_t, 8> want = {70 + 9, 70 + 9, 500 + 300 + 40, 500 + 40, 500, 0, 11 + 500, 0};
  EXPECT_EQ(slots_of(s), want);
  EXPECT_FLOAT_EQ(s.seconds, 60.0f);
}

TEST_F(fight_view_test, the_target_row_itself_shows_no_target_damage) {
  target(foe);
  combat_event e;
  // Events go into the foe's own pool here, because a summary reads the pool of the agent it is
  // asked about.
  add(foe, in_foe(e = strike(self->id, foe->id, 5, 500, fight_start + 10)));
  add(foe, out_foe(e = strike(foe->id, self->id, 5, 20, fight_start + 20)));
  damage_summary s = summarise(foe);
  std::array<int32_t, 8> want = {500, 0, 20, 0, 0, 0, 0, 0};
  EXPECT_EQ(slots_of(s), want);
}

TEST_F(fight_view_test, without_a_foe_target_the_encounter_parts_are_the_target) {
  ctx->target_agent_id = foe->id;  // an encounter target: the target id is 0
  agent_record* add_part = make_agent(agent_kind_npc);
  combat_event e;
  e = strike(self->id, add_part->id, 5, 100, fight_start + 1);
  // With no foe target, this bit decides the target share: the marked 100 counts and the unmarked
  // 10 does not, even though the latter hits the encounter target itself.
  e.encounter_bits = 2;  // the destination is an encounter part
  add(self, out_foe(e));
  add(self, out_foe(e = strike(self->id, foe->id, 5, 10, fight_start + 2)));  // no encounter bits
  damage_summary s = summarise(self);
  EXPECT_EQ(s.foe_out_all, 110);
  EXPECT_EQ(s.foe_out_target, 100);
}

TEST_F(fight_view_test, on_wvw_maps_damage_between_players_counts_for_the_target_columns) {
  target(foe);
  ctx->wvw_map = 1;
  agent_record* enemy = make_agent(agent_kind_player);
  combat_event e;
  e = strike(self->id, enemy->id, 5, 100, fight_start + 1);
  // On these maps the kinds of both ends replace the comparison with the chosen target. The 100
  // between players counts, while the 30 on the chosen foe is left to the overall column.
  e.dst_kind = agent_kind_player;
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 5, 30, fight_start + 2);  // the foe target, but an NPC
  e.src_kind = agent_kind_npc;                            // the minion-like source is not a player either
  add(self, out_foe(e));
  damage_summary s = summarise(self);
  EXPECT_EQ(s.foe_out_all, 130);
  EXPECT_EQ(s.foe_out_target, 100);
}

TEST_F(fight_view_test, the_mask_and_the_last_milliseconds_narrow_the_events) {
  // The "last milliseconds" limit is measured back from this clock, not from the fight's end. At
  // 20000 with a limit of 5000 the window opens at 15000, so the hit at 14000 falls out and 10 +
  // 100 remain.
  fake_clock clock((uint32_t)fight_start + 20000);
  combat_event e;
  e = strike(self->id, foe->id, 5, 1, fight_start + 14000);  // 6 s before now
  e.filter_bits = 0x02 | 0x08;                               // an NPC hit by a player
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 5, 10, fight_start + 16000);
  e.filter_bits = 0x02 | 0x08;
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 5, 100, fight_start + 17000);
  e.filter_bits = 0x01 | 0x08;  // a player hit by a player
  add(self, out_foe(e));

  EXPECT_EQ(summarise(self).foe_out_all, 111);
  EXPECT_EQ(summarise(self, 0x02).foe_out_all, 100) << "bit 1 drops the events on NPCs";
  damage_summary last = summarise(self, 0, 5000);
  EXPECT_EQ(last.foe_out_all, 110) << "only the 5 s before now";
  // The limit also becomes the length, so rates divide by 5 s and not by the fight's 60 s.
  EXPECT_FLOAT_EQ(last.seconds, 5.0f);
}

TEST_F(fight_view_test, only_a_window_on_the_damage_columns_gets_amounts) {
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 5, 500, fight_start + 1)));
  uint8_t kind_window[area_params_bytes] = {};
  kind_window[area_param_stat_kind] = 9;
  damage_summary s;
  // Null parameters are accepted: the amounts are zeroed, but the fight's length is still worked
  // out.
  compute_damage_summary(nullptr, self, 0, 0, 0, &s);
  EXPECT_EQ(s.foe_out_all, 0);
  EXPECT_FLOAT_EQ(s.seconds, 60.0f);
  s = summarise(self, 0, 0, kind_window);
  EXPECT_EQ(s.foe_out_all, 0);
  EXPECT_FLOAT_EQ(s.seconds, 60.0f);
  EXPECT_EQ(summarise(self).foe_out_all, 500);

  // a fight whose first hit has not come yet spans nothing
  self->last_hit_time = self->combat_enter_time - 5000;
  // The last hit now lies 5 s before the entry, so subtracting the two would go below zero or
  // wrap; the length must be 0 instead.
  EXPECT_FLOAT_EQ(summarise(self).seconds, 0.0f);
}

TEST_F(fight_view_test, the_squad_view_and_its_window_come_from_the_view) {
  self->log_pool = new_item_pool(64, sizeof(combat_event));
  combat_event e;
  add(self, out_foe(e = strike(self->id, foe->id, 5, 1, fight_start + 1)));
  // The three amounts tell the sources apart: 1 sits in the agent's own event pool, 20 in the log
  // pool inside the view window, and 300 in the log pool after the window ends at 4000.
  append_pool_item(self->log_pool, &out_foe(e = strike(self->id, foe->id, 5, 20, fight_start + 2)));
  append_pool_item(self->log_pool, &out_foe(e = strike(self->id, foe->id, 5, 300, fight_start + 9000)));
  ctx->view_window[0] = fight_start;
  ctx->view_window[1] = fight_start + 4000;
  damage_summary s;
  // The fifth argument, 1, switches to the log pool and the context's view window, which also sets
  // the length to 4 s.
  compute_damage_summary(area, self, 0, 0, 1, &s);
  EXPECT_EQ(s.foe_out_all, 20);
  EXPECT_FLOAT_EQ(s.seconds, 4.0f);
}

// ---- the self tally ----

TEST_F(fight_view_test, the_self_tally_splits_by_direction_and_target) {
  target(foe);
  agent_record* other = make_agent(agent_kind_npc);
  uint64_t t = fight_start + 100;
  combat_event e;
  e = tick(self->id, foe->id, 20, 40, t++);
  add(self, out_foe(e));
  e = tick(self->id, foe->id, 20, 400, t++);
  e.ev.shields = 1;  // a shielded tick adds nothing to condition
  add(self, out_foe(e));
  e = strike(self->id, foe->id, 21, 1000, t++);
  e.ev.result = 1;
  e.ev.src_above_90 = e.ev.dst_below_50 = 1;
  e.ev.moving = 1;
  // The field holds 90, yet the tally expects 1: a non-zero value marks one flanking hit and is
  // not summed.
  e.ev.flanking = 90;
  add(self, out_foe(e));
  e = strike(self->id, other->id, 21, 300, t++);
  e.ev.shields = 1;  // a shielded strike counts as a hit, not as strike damage
  add(self, out_foe(e));
  e = strike(self->id, other->id, 21, 0, t++);
  e.ev.result = 4;
  add(self, out_foe(e));
  e = strike(foe->id, self->id, 22, 77, t++);
  add(self, in_foe(e));
  e = strike(foe->id, self->id, 22, 0, t++);
  e.ev.result = 3;
  add(self, in_foe(e));
  e = pooled(category_local_direct_positive, self->id, self->id, 23, t++);
  e.ev.value = 250;
  add(self, self_friend(e));
  e = pooled(category_local_buff_damage_positive, self->id, other->id, 24, t++);
  e.ev.buff = 1;
  e.ev.buff_damage = 60;
  e.ev.shields = 1;
  add(self, out_friend(e));
  // The fight ends at 60000, so this hit at 70000 must be ignored; if it were counted, outgoing
  // strike would be 6000 instead of 1000.
  e = strike(self->id, foe->id, 21, 5000, fight_start + 70000);  // after the fight's last hit
  add(self, out_foe(e));

  self_stats_tally all, on_target;
  std::memset(&all, 0, sizeof(all));
  std::memset(&on_target, 0, sizeof(on_target));
  // Marker values in the headers show that the tally writes its counters without clearing or
  // overwriting what the caller keeps there.
  all.header[0] = on_target.header[2] = 0xABCD;
  EXPECT_EQ(tally_self_stats(&all, &on_target, self), 0);

  EXPECT_EQ(all.header[0], 0xABCDu);
  EXPECT_EQ(on_target.header[2], 0xABCDu);
  EXPECT_EQ(all.outgoing.condition, 40);
  EXPECT_EQ(all.outgoing.strike, 1000);
  // The 1000 strike and the shielded 300 strike make two hits, while the zero strike with result 4
  // is counted under its result instead.
  EXPECT_EQ(all.outgoing.hits, 2);
  // Condition 40 plus strike 1000; healing and barrier are kept apart and do not enter the total.
  EXPECT_EQ(all.outgoing.total, 1040);
  EXPECT_FLOAT_EQ(all.outgoing.crits, 1.0f);
  EXPECT_FLOAT_EQ(all.outgoing.over_90, 1.0f);
  EXPECT_FLOAT_EQ(all.outgoing.under_50, 1.0f);
  EXPECT_FLOAT_EQ(all.outgoing.moving, 1.0f);
  EXPECT_FLOAT_EQ(all.outgoing.flanking, 1.0f);
  EXPECT_EQ(all.outgoing.result_4, 1);
  EXPECT_EQ(all.outgoing.healing, 250);
  EXPECT_EQ(all.outgoing.barrier, 60);
  EXPECT_EQ(all.incoming.strike, 77);
  EXPECT_EQ(all.incoming.hits, 1);
  EXPECT_EQ(all.incoming.result_3, 1);
  EXPECT_EQ(all.incoming.total, 77);

  EXPECT_EQ(on_target.outgoing.condition, 40);
  EXPECT_EQ(on_target.outgoing.strike, 1000);
  // The shielded strike and the result 4 strike went to the other foe, so one hit and no result 4
  // remain for the target.
  EXPECT_EQ(on_target.outgoing.hits, 1);
  EXPECT_EQ(on_target.outgoing.result_4, 0);
  EXPECT_EQ(on_target.outgoing.healing, 0);
  EXPECT_EQ(on_target.incoming.total, 77);
  EXPECT_EQ(on_target.incoming.result_3, 1);
}

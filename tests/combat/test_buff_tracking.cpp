// Buff tracking on the fake game: tick samples with the write-back, stack
// counts, snapshots, cast and hit procs, marked buffs, and the estimate that
// turns samples into buff-damage events.
#include <vector>

#include "game_data_fixture.h"

namespace {

// Runs the buff code on the fake agents a and b and follows a sample from start to end: it lands
// in an item pool, emit_estimated_buff_damage turns the pool into queued events, and take_events
// hands those over. The queue carries over from one step to the next, so a test drains it before
// the call it measures; otherwise events from the setup would be counted too. The two helpers
// reduce a pool or the queue to the part a test compares.
class buff_tracking : public game_data_test {
 protected:
  std::vector<uint32_t> sample_values(item_pool* pool) {
    std::vector<uint32_t> out;
    pool_iterator it;
    for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it))
      out.push_back((uint32_t) static_cast<combat_event*>(p)->ev.value);
    return out;
  }
  // Takes the whole queue and drops what does not match, so a second call sees only newer events.
  // The zero fields keep out state changes, buff removals and events that carry a value.
  std::vector<combat_event> buff_damage_events() {
    std::vector<combat_event> out;
    for (auto& e : take_events())
      if (e.ev.buff && e.ev.state_change == 0 && e.ev.buff_remove == 0 && e.ev.value == 0) out.push_back(e);
    return out;
  }
};

TEST_F(buff_tracking, a_stack_is_sampled_a_second_at_a_time_and_an_inactive_one_never) {
  skill(830)->fact_flags[fact_flag_tick_damage] = 1;
  layout_buff_entry* live = add_fake_buff(fb, 830, 10000, 1, 1, 1);
  live->value = 2500;
  live->source = fa->agent;
  layout_buff_entry* idle = add_fake_buff(fb, 830, 10000, 1, 0, 2);
  idle->value = 2500;
  std::vector<uint32_t> seen;
  for (int second = 0; second < 5; second++) {
    // Without the clear, the second round would find two samples and the size check would fail.
    clear_pool(b->tick_sample_pool);
    walk_agent_buffs(b, tick_sample_visitor, b->tick_sample_pool);
    std::vector<uint32_t> got = sample_values(b->tick_sample_pool);
    ASSERT_EQ(got.size(), 1u);
    seen.push_back(got[0]);
  }
  // 2500 gives 1000 and leaves 1500, then gives 1000 and leaves 500, then gives the last 500. The
  // used-up stack still yields a sample, of value 0, so the count stays at one per round.
  EXPECT_EQ(seen, (std::vector<uint32_t>{1000, 1000, 500, 0, 0}));
  EXPECT_EQ(live->value, 0u);
  EXPECT_EQ(idle->value, 2500u);
  combat_event* s = static_cast<combat_event*>(get_pool_item(b->tick_sample_pool, 0));
  EXPECT_EQ(s->ev.src, as_word(a));
  EXPECT_EQ(s->ev.dst, as_word(b));
  // a buff that has not started is not walked
  layout_buff_entry* later = add_fake_buff(fb, 830, 10000, 0, 1, 3);
  // Its active argument is 1 like that of the live stack, so only the 0 before it keeps it out. A
  // walk would write the 700 down to 0, as it did with the last 500.
  later->value = 700;
  clear_pool(b->tick_sample_pool);
  walk_agent_buffs(b, tick_sample_visitor, b->tick_sample_pool);
  EXPECT_EQ(later->value, 700u);
}

TEST_F(buff_tracking, samples_of_one_triple_make_one_event_and_no_estimate_makes_none) {
  skill_with_fact(831, kind_b, type_constant, 2.6f);
  skill_with_fact(832, kind_f, type_constant, 5.0f);  // estimates -1
  skill_with_fact(833, kind_b, type_constant, 0.0f);  // estimates 0
  for (uint32_t id : {831u, 832u, 833u}) {
    parsed(id);
    skill(id)->fact_flags[fact_flag_tick_damage] = 1;
  }
  item_pool* pool = b->tick_sample_pool;
  add_buff_sample(a, b, 831, 1000, pool);
  add_buff_sample(a, b, 831, 1000, pool);
  add_buff_sample(b, b, 831, 1000, pool);  // another source: its own event
  add_buff_sample(a, b, 832, 1000, pool);
  add_buff_sample(a, b, 833, 1000, pool);
  take_events();
  emit_estimated_buff_damage(b, pool, 0);
  EXPECT_EQ(count_pool_items(pool), 0u);
  std::vector<combat_event> got = buff_damage_events();
  // Five samples become three events: the first two share source, target and skill and merge, and
  // 832 is dropped for its negative estimate. An estimate of 0 is a valid one, so 833 keeps its
  // event.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ev.skill_id, 831u);
  EXPECT_EQ(got[0].ev.src, as_word(a));
  // The sum is rounded, not its parts: 5.2 gives 5, while rounding each 2.6 first would give 3 + 3
  // = 6.
  EXPECT_EQ(got[0].ev.buff_damage, 5);  // rnd(2.6 + 2.6)
  EXPECT_EQ(got[1].ev.skill_id, 831u);
  EXPECT_EQ(got[1].ev.src, as_word(b));
  EXPECT_EQ(got[1].ev.buff_damage, 3);
  EXPECT_EQ(got[2].ev.skill_id, 833u);
  EXPECT_EQ(got[2].ev.buff_damage, 0);
  // an empty pool queues nothing
  emit_estimated_buff_damage(b, pool, 0);
  EXPECT_TRUE(buff_damage_events().empty());
}

TEST_F(buff_tracking, stacks_snapshots_marks_and_lookups) {
  // Slot 0 stays unused so that the index equals the stack id.
  layout_buff_entry* stacks[5] = {};
  for (uint32_t stack = 1; stack <= 4; stack++) {
    layout_buff_entry* e = stacks[stack] = add_fake_buff(fb, 840, 9000, 1, 1, stack);
    e->stack_id = stack;
    e->value = 1000 * stack;
    e->source = fa->agent;
  }
  uint32_t smallest = 0;
  // The excluded stack is left out of the minimum as well; its 1000 would otherwise win over 2000.
  EXPECT_EQ(count_buff_stacks(b, 840, 1, &smallest), 3u);  // stack 1 excluded
  EXPECT_EQ(smallest, 2000u);
  for (int i = 0; i < 300; i++) add_fake_buff(fb, 841, 9000, 1, 1, 100 + i);
  EXPECT_EQ(count_buff_stacks(b, 841, 0xFFFFFFFF, nullptr), 255u);  // capped
  EXPECT_EQ(find_agent_buff_by_stack(b, 3), stacks[3]);
  EXPECT_EQ(get_buff_source_instance(find_agent_buff_by_skill(b, 840)), 101);
  // an agent entering combat reports what it has
  take_events();
  snapshot_agent_buffs(b, 1);
  std::vector<combat_event> got = take_events();
  // 4 entries of 840 plus 300 of 841: the cap of 255 in count_buff_stacks does not apply to the
  // snapshot.
  ASSERT_EQ(got.size(), 304u);
  EXPECT_EQ(got[0].ev.skill_id, 840u);
  EXPECT_EQ(got[0].ev.src, as_word(a));
  EXPECT_EQ(got[0].ev.state_change, state_buff_initial);
  // marked buffs
  EXPECT_EQ(has_marked_buff(b), 0);
  // The mark sits on the skill entry, not on the buff, so the answer for b flips with no change to
  // its buffs.
  skill(841)->marked = 1;
  EXPECT_EQ(has_marked_buff(b), 1);
}

TEST_F(buff_tracking, cast_and_hit_procs) {
  skill_with_fact(850, kind_g, type_constant, 4.0f);
  parsed(850);
  layout_buff_entry* g = add_fake_buff(fb, 850, 9000, 1, 1, 1);
  g->source = fa->agent;
  b->cast.pseudo_skill = 23280;
  item_pool* pool = new_item_pool(128, sizeof(combat_event));
  take_events();
  ctx->message_counter = 7;
  collect_cast_proc_buffs(b, pool);
  collect_cast_proc_buffs(b, pool);  // the same game message: one hit
  // Only the hit event is limited to one per message. Both calls add a sample, which is why the
  // damage comes to 4 + 4.
  EXPECT_EQ(count_pool_items(pool), 2u);
  std::vector<combat_event> hits = take_events();
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].ev.skill_id, 23280u);
  EXPECT_EQ(hits[0].ev.result, 11);
  EXPECT_EQ(hits[0].ev.src, as_word(a));
  emit_estimated_buff_damage(b, pool, 1);
  std::vector<combat_event> damage = buff_damage_events();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].ev.buff_damage, 8);  // two samples, each estimated over one second
  delete_item_pool(pool);

  // the target side: a kind-H buff on the hit agent estimates against the hitter
  skill_with_fact(851, kind_h, type_constant, 6.0f);
  parsed(851);
  add_fake_buff(fb, 851, 9000, 1, 1, 2)->source = fb->agent;
  take_events();
  // The first argument carries the buff and the second is the other side of the hit, so the event
  // runs from b to a. It is queued at once, with no emit_estimated_buff_damage call. Buff 850 is
  // still on b and adds nothing, as the single event shows.
  collect_hit_proc_buffs(b, a, hit_proc_target_side, nullptr);
  damage = buff_damage_events();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].ev.skill_id, 851u);
  EXPECT_EQ(damage[0].ev.src, as_word(b));
  EXPECT_EQ(damage[0].ev.dst, as_word(a));
  EXPECT_EQ(damage[0].ev.off_cycle, 4);
  EXPECT_EQ(damage[0].ev.buff_damage, 6);
  // the source side: a buff with a damage estimate function on the hitter
  skill(852)->damage_estimate = [](agent_record*, agent_record*, agent_record*, uint32_t) { return 9.7f; };
  add_fake_buff(fa, 852, 9000, 1, 1, 3);
  // Now a is the carrier and comes first. The off_cycle value tells the two sides apart: 3 here, 4
  // for the target side.
  collect_hit_proc_buffs(a, b, hit_proc_source_side, nullptr);
  damage = buff_damage_events();
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0].ev.off_cycle, 3);
  EXPECT_EQ(damage[0].ev.buff_damage, 9);  // truncated
}

}  // namespace

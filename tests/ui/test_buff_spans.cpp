// The buff step of one event and the spreading of its span over the graph's
// samples, which the detail and squad buff series share.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_event.h"
#include "ui/buff_spans.h"

namespace {

// Table-driven checks of the two stages that turn buff events into graph samples. The first builds
// one event per row, passes it to buff_step with a seen flag, and compares the signed amount, the
// agents on both sides and the flag afterwards. The second hands spread_buff_span a start and
// width in sample units and compares the giver and taker arrays it adds to. The stages are tested
// apart, so no amount from the first reaches the second.
constexpr uint64_t source = 7, target = 9, master = 5;

// One event and its expected reading. An amount of 0 means the event is no step, and the row's
// giver and taker are then not compared. A giver or taker of 0 beside a nonzero amount is a real
// expectation: that side has no agent.
struct step_case {
  const char* name;
  uint8_t category;
  uint8_t state_change;
  uint8_t buff_remove;
  int32_t value;
  uint32_t overstack;
  uint8_t shields;
  uint8_t off_cycle;
  uint64_t src_master;
  bool seen_before;
  int64_t amount;
  uint64_t giver, taker;
  bool seen_after;
};

// Applications, snapshots and activations give positive amounts, removals and resets negative
// ones. Once the flag is set, applications and activations yield 0 but snapshots still count. For
// removals, resets and activations the event's source is the taker. INT32_MIN must be widened
// before negation to give 2147483648, and overstack must stay unsigned to give -4294967295.
const step_case step_cases[] = {
    {"shielded_application", category_buff_apply, 0, 0, 3000, 0, 1, 0, 0, false, 3000, source, target, false},
    {"application_without_shields_has_no_taker", category_buff_apply, 0, 0, 3000, 0, 0, 0, 0, false, 3000, source,
     0, false},
    {"a_minion_gives_for_its_master", category_buff_apply, 0, 0, 3000, 0, 1, 0, master, false, 3000, master, target,
     false},
    {"off_cycle_application", category_buff_apply, 0, 0, 3000, 0, 1, 1, 0, false, 0, 0, 0, false},
    {"application_older_than_the_snapshot", category_buff_apply, 0, 0, 3000, 0, 1, 0, 0, true, 0, 0, 0, true},
    {"snapshot", category_state_change, state_buff_initial, 0, 2000, 0, 1, 0, 0, false, 2000, source, target, true},
    {"an_older_snapshot_counts_too", category_state_change, state_buff_initial, 0, 2000, 0, 1, 0, 0, true, 2000,
     source, target, true},
    {"off_cycle_snapshot_is_still_seen", category_state_change, state_buff_initial, 0, 2000, 0, 1, 1, 0, false, 0, 0,
     0, true},
    {"stack_active", category_state_change, state_stack_active, 0, 1500, 0, 0, 0, 0, false, 1500, 0, source, false},
    {"stack_active_older_than_the_snapshot", category_state_change, state_stack_active, 0, 1500, 0, 0, 0, 0, true, 0,
     0, 0, true},
    {"stack_active_of_a_minion", category_state_change, state_stack_active, 0, 1500, 0, 0, 0, master, false, 0, 0, 0,
     false},
    {"single_removal", category_buff_remove, 0, buff_remove_single, 800, 0, 1, 0, 0, false, -800, 0, source, false},
    {"one_of_all_removal", category_buff_remove, 0, buff_remove_one_of_all, 800, 0, 1, 0, 0, false, -800, 0, source,
     false},
    {"the_lowest_value_negated_in_64_bits", category_buff_remove, 0, buff_remove_single, INT32_MIN, 0, 1, 0, 0, false,
     2147483648LL, 0, source, false},
    {"removal_without_shields", category_buff_remove, 0, buff_remove_single, 800, 0, 0, 0, 0, false, 0, 0, 0, false},
    {"removal_of_all_stacks", category_buff_remove, 0, buff_remove_all, 800, 0, 1, 0, 0, false, 0, 0, 0, false},
    {"removal_by_a_minion", category_buff_remove, 0, buff_remove_single, 800, 0, 1, 0, master, false, 0, 0, 0, false},
    {"stack_reset_past_two_to_the_31", category_state_change, state_stack_reset, 0, 0, 0xFFFFFFFFu, 1, 0, 0, false,
     -4294967295LL, 0, source, false},
    {"stack_reset_without_shields", category_state_change, state_stack_reset, 0, 0, 250, 0, 0, 0, false, 0, 0, 0,
     false},
    {"a_hit_is_no_step", category_direct_hit, 0, 0, 3000, 0, 1, 0, 0, false, 0, 0, 0, false},
};

class buff_steps : public testing::TestWithParam<step_case> {};

TEST_P(buff_steps, read) {
  const step_case& c = GetParam();
  combat_event e;
  // Fields a row doesn't set must read as zero, or buff_step could see leftover stack bytes.
  std::memset(&e, 0, sizeof e);
  e.category = c.category;
  e.ev.state_change = c.state_change;
  e.ev.buff_remove = c.buff_remove;
  e.ev.src = source;
  e.ev.dst = target;
  e.ev.value = c.value;
  e.ev.overstack = c.overstack;
  e.ev.shields = c.shields;
  e.ev.off_cycle = c.off_cycle;
  e.src_master_id = c.src_master;
  bool seen = c.seen_before;
  // 99 is neither a test agent nor 0, so an output left unwritten fails even where 0 is expected.
  uint64_t giver = 99, taker = 99;
  EXPECT_EQ(buff_step(&e, &seen, &giver, &taker), c.amount);
  if (c.amount != 0) {
    EXPECT_EQ(giver, c.giver);
    EXPECT_EQ(taker, c.taker);
  }
  // Checked for zero amounts too: an off-cycle snapshot adds nothing yet must set the flag.
  EXPECT_EQ(seen, c.seen_after);
}

INSTANTIATE_TEST_SUITE_P(cases, buff_steps, testing::ValuesIn(step_cases),
                         [](const testing::TestParamInfo<step_case>& info) { return std::string(info.param.name); });

TEST(buff_span, spreads_over_the_samples_it_covers_and_no_further) {
  struct spread_case {
    const char* name;
    // Start and width in samples: 1.5 and 2 cover 1.5 to 3.5, which is half of sample 1, all of
    // sample 2 and half of sample 3.
    double x, w;
    bool ends, is_giver, is_taker;
    std::vector<float> giver, taker;  // 4 samples and 4 that must stay untouched
  };
  const spread_case cases[] = {
      {"a_beginning_for_both", 1.5, 2, false, true, true, {0, 0.5f, 1, 0.5f, 0, 0, 0, 0},
       {0, 0.5f, 1, 0.5f, 0, 0, 0, 0}},
      {"an_end_only_takes_from_the_taker", 1.5, 2, true, true, true, {0, 0, 0, 0, 0, 0, 0, 0},
       {0, -0.5f, -1, -0.5f, 0, 0, 0, 0}},
      {"the_taker_only", 0, 1.25, false, false, true, {0, 0, 0, 0, 0, 0, 0, 0}, {1, 0.25f, 0, 0, 0, 0, 0, 0}},
      {"begun_before_the_view", -1.25, 2, false, true, false, {0.75f, 0, 0, 0, 0, 0, 0, 0},
       {0, 0, 0, 0, 0, 0, 0, 0}},
      {"running_past_the_last_sample", 3.5, 5, false, true, true, {0, 0, 0, 0.5f, 0, 0, 0, 0},
       {0, 0, 0, 0.5f, 0, 0, 0, 0}},
      {"wholly_after_the_samples", 4, 2, false, true, true, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const spread_case& c : cases) {
    std::vector<float> giver(8, 0.0f), taker(8, 0.0f);
    // The count is 4 although the arrays hold 8, so a write past the last sample shows up in the
    // comparison.
    spread_buff_span(giver.data(), taker.data(), 4, c.x, c.w, c.ends, c.is_giver, c.is_taker);
    // Exact float equality works because every expected share is a multiple of a quarter, which
    // binary floats hold exactly.
    EXPECT_EQ(giver, c.giver) << c.name;
    EXPECT_EQ(taker, c.taker) << c.name;
  }
}

}  // namespace

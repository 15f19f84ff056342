// The area buffs windows' arithmetic over fixture fights: the replay of a
// player's history (stack counts and their bounds, hit and poll samples,
// received and given durations), the cell values of every mode and method,
// the visible columns, the refresh's rows, the refreshes queued to the stats
// worker with their state blocks and the periodic pass.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <functional>
#include <vector>

#include "combat/squad_hooks.h"
#include "combat/worker_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "ui/area_fixture.h"
#include "ui/buffs_fixture.h"

namespace {

constexpr uint64_t outsider_id = 99;  // an agent of no squad
// Used only as the source of an event that from_minion gives a master, so whatever it does has to
// be credited to that master's id.
constexpr uint64_t minion_id = 98;

class buff_values : public buffs_test {
 protected:
  // Refreshes the window with the players and returns each one's cells
  // (one value per slot of the selected list) as the draw computes them.
  std::vector<std::vector<float>> cells_of(panel* w, std::vector<agent_record*> players) {
    // The refresh sums up each player's history into s->results; the cells are computed from those
    // results afterwards, so it has to come first.
    refresh_bufftable(w, (uint32_t)players.size(), players.data());
    bufftable_state* s = state(w);
    // The draw's row list is rebuilt by hand here, so row i of the cells belongs to players[i] and
    // a test can index the answer by the order it passed in.
    s->row_count = 0;
    for (agent_record* a : players) s->rows[s->row_count++] = a;
    const uint32_t* list = selected_buff_list(params(w));
    // Takes the row count from the state, so rows and row_count must be complete before this call.
    // It also fills the subgroup sums that some tests read afterwards.
    fill_bufftable_cells(w, list, s->rows);
    std::vector<std::vector<float>> out;
    // The cells lie in one flat array with a stride of buff_list_slots, however short the list is:
    // row 2, slot 1 is at 2 * buff_list_slots + 1. Only the first buff_list_length values of a row
    // are copied, and they are copies, so a later fill does not change them.
    for (int32_t i = 0; i < s->row_count; i++)
      out.emplace_back(s->cells + i * buff_list_slots, s->cells + i * buff_list_slots + buff_list_length(list));
    return out;
  }
};

// One row of the table test: the buffs to list, the settings to switch, the history to replay and
// the values expected for the first player. A new case needs no code beyond its entry in
// fight_cases.
struct fight_case {
  const char* name;
  std::vector<uint32_t> list;
  // Changes only the fields it names; the others keep what a new window starts with.
  std::function<void(bufftable_params&)> set;
  // the player's history: p its id, o a squad member of subgroup 2
  std::function<std::vector<combat_event>(uint64_t p, uint64_t o)> events;
  // Given to both players. Durations are divided by it, with at least 1000 ms as divisor, while
  // the sampling methods divide by their number of samples instead.
  uint64_t length_ms;
  // Must have as many values as the list has slots, since the test asserts equal sizes. Values are
  // thousandths: 1000 means one stack held throughout, or 1000 ms given per second of fight.
  std::vector<float> cells;  // the player's, per slot
};

// Bit k of the filter bits is the one exclusions[k] tests: 0x01 goes with exclusions[0], 0x02 with
// exclusions[1] and 0x08 with exclusions[3]. Like the helpers below, it changes its own copy and
// returns it, so the calls can be nested.
combat_event with_filter(combat_event e, uint8_t bits) {
  e.filter_bits = bits;
  return e;
}
// Sets only the master and leaves the source id alone, so the event still names the minion as its
// source.
combat_event from_minion(combat_event e, uint64_t master) {
  e.src_master_id = master;
  return e;
}
combat_event off_cycle(combat_event e) {
  e.ev.off_cycle = 1;
  return e;
}
// An application with shields at 0 is the one the replay takes as inactive; it counts as a stack
// only in a slot with ignore_active set.
combat_event inactive(combat_event e) {
  e.ev.shields = 0;
  return e;
}
// Marks the hit as one on the boss, which hits_boss_1 asks for; a hit without the mark is then not
// sampled.
combat_event on_boss(combat_event e) {
  e.encounter_bits = 1;
  return e;
}
// casts every 200 ms from `from` to `to` (each one polled)
void casts(std::vector<combat_event>& v, uint64_t p, int64_t from, int64_t to) {
  for (int64_t t = from; t <= to; t += 200) v.push_back(cast(p, t));
}

// Leaves the volume settings alone, so gifts to any target count, even those outside the squad.
void outgoing(bufftable_params& p) { p.incoming = 0; }
// Average stacks held, sampled at the player's polls. The mean count is multiplied by 1000 for the
// cell.
void polled(bufftable_params& p) {
  p.incoming = 1;
  p.by_polls = 1;
}
// Like polled, but the samples are taken at hits: those the player dealt, unless hits_taken_1
// turns it to those it took.
void by_hits(bufftable_params& p) {
  p.incoming = 1;
  p.by_hits = 1;
}

// A's gifts: 6000 ms to a squad member of another subgroup, 4000 ms to
// itself, 3000 ms to an agent outside the squad, in a 5000 ms fight.
std::vector<combat_event> three_gifts(uint64_t p, uint64_t o) {
  // The three durations differ so that each target setting gives its own total: 13000 / 5 s = 2600
  // for any target, 10000 / 5 s = 2000 for the squad and 4000 / 5 s = 800 for the own subgroup.
  // The last two arguments follow the subgroups of giver and receiver, 0 for the outsider.
  return {applied(740, p, o, 6000, 100, 1, 2), applied(740, p, p, 4000, 200, 1, 1),
          applied(740, p, outsider_id, 3000, 300, 1, 0)};
}

std::vector<fight_case> fight_cases() {
  return {
      {"outgoing_any_target", {740}, outgoing, three_gifts, 5000, {2600}},
      {"outgoing_on_the_squad", {740}, [](bufftable_params& b) { b.volume_squad = 1; }, three_gifts, 5000, {2000}},
      {"outgoing_on_the_own_subgroup", {740}, [](bufftable_params& b) { b.volume_subgroup = 1; }, three_gifts, 5000,
       {800}},
      {"10000_ms_given_in_a_5000_ms_fight_is_2000", {740, 725}, outgoing,
       [](uint64_t p, uint64_t o) { return std::vector<combat_event>{applied(740, p, o, 10000, 100, 1, 2)}; }, 5000,
       {2000, 0}},
      {"a_minion_s_gift_is_its_master_s", {740}, outgoing,
       [](uint64_t p, uint64_t o) {
         // The source is the minion and the player is only its master, yet the 5000 ms count for
         // the player: 5000 / 5 s = 1000.
         return std::vector<combat_event>{from_minion(applied(740, minion_id, o, 5000, 100), p)};
       },
       5000, {1000}},
      {"a_fight_shorter_than_a_second_divides_by_1000", {740}, outgoing,
       [](uint64_t p, uint64_t o) { return std::vector<combat_event>{applied(740, p, o, 500, 100)}; }, 500, {500}},
      {"incoming_received_inside_the_view_only", {725, 740}, [](bufftable_params& b) { b.incoming = 1; },
       [](uint64_t p, uint64_t o) {
         // The 9000 ms came before the fight's start, at -500, and are left out, so 2500 / 5 s =
         // 500 remains. The 740 in the second slot was given and not received, hence 0.
         return std::vector<combat_event>{applied(725, o, p, 9000, -500), applied(725, o, p, 2500, 100),
                                          applied(740, p, o, 4000, 200)};
       },
       5000, {500, 0}},
      {"excluded_applications_are_not_given", {740},
       [](bufftable_params& b) { b.exclusions[0] = 1; },
       [](uint64_t p, uint64_t o) {
         // Only the bit that is excluded drops an application: the 6000 ms carry 0x01 and go, the
         // 4000 ms carry 0x02 and stay, giving 4000 / 5 s = 800.
         return std::vector<combat_event>{with_filter(applied(740, p, o, 6000, 100), 0x01),
                                          with_filter(applied(740, p, o, 4000, 200), 0x02)};
       },
       5000, {800}},
      {"two_stacks_at_every_poll_is_2000", {740}, polled,
       [](uint64_t p, uint64_t o) {
         // Both stacks are on before the first poll, so all nine samples read 2 and the mean is 2,
         // shown as 2000.
         std::vector<combat_event> v{applied(740, o, p, 10000, 10), applied(740, o, p, 10000, 20)};
         casts(v, p, 300, 1900);
         return v;
       },
       5000, {2000}},
      {"an_uptime_slot_counts_a_held_buff_as_one", {740},
       [](bufftable_params& b) {
         // Settings are built on top of polled; the uptime flag is per slot and caps each sample
         // at 1, so the same two stacks give 1000 here.
         polled(b);
         b.uptime_1[0] = 1;
       },
       [](uint64_t p, uint64_t o) {
         std::vector<combat_event> v{applied(740, o, p, 10000, 10), applied(740, o, p, 10000, 20)};
         casts(v, p, 300, 1900);
         return v;
       },
       5000, {1000}},
      {"a_removal_lowers_the_count", {740}, polled,
       [](uint64_t p, uint64_t o) {
         // The polls read 2, 2, 1 and 1: 6 / 4 = 1.5. The matched removal adds no sample of its
         // own, otherwise the mean would not be 1500.
         return std::vector<combat_event>{applied(740, o, p, 9000, 10), applied(740, o, p, 9000, 20),
                                          cast(p, 300), cast(p, 500), removed(740, p, 600, buff_remove_one_of_all),
                                          cast(p, 700), cast(p, 900)};
       },
       5000, {1500}},
      {"an_unmatched_removal_is_sampled_and_never_goes_below_0", {740}, polled,
       [](uint64_t p, uint64_t o) {
         // The removal finds no stack and counts as a sample of 0. The count stays at 0, so the
         // application after it makes it 1 and the poll reads 1: (0 + 1) / 2 = 0.5.
         return std::vector<combat_event>{removed(740, p, 250), applied(740, o, p, 9000, 260), cast(p, 500)};
       },
       5000, {500}},
      {"an_unmatched_stack_reset_is_sampled_too", {740}, polled,
       [](uint64_t p, uint64_t) {
         // As with the removal above, the reset with no stack to take adds a sample of 0; the poll
         // then reads 1, so the mean is 0.5.
         return std::vector<combat_event>{state_event(state_stack_reset, 740, p, 250), state_event(27, 740, p, 260),
                                          cast(p, 500)};
       },
       5000, {500}},
      {"stack_counts_stop_at_255", {740}, polled,
       [](uint64_t p, uint64_t o) {
         std::vector<combat_event> v;
         // 300 applications overrun the bound on purpose; the single poll must read 255, which is
         // 255000 as a cell.
         for (int i = 0; i < 300; i++) v.push_back(applied(740, o, p, 1000, 10));
         v.push_back(cast(p, 300));
         return v;
       },
       5000, {255000}},
      {"the_first_snapshot_clears_the_stacks_and_sums_before_it", {740}, polled,
       [](uint64_t p, uint64_t o) {
         // Built with the other player as its agent and then pointed at the player through dst,
         // because the holder of a snapshot's buff is its destination.
         combat_event snapshot = state_event(state_buff_initial, 740, o, 400);
         snapshot.ev.dst = p;
         combat_event second = snapshot;
         second.ev.time += 10;
         // The first snapshot drops the sum gathered at 300 but not that sample, so the divisor
         // stays 3. Were the samples cleared too, the result would be 3 / 2, or 1500; were nothing
         // cleared, it would exceed 1000 as well.
         return std::vector<combat_event>{applied(740, o, p, 9000, 10), cast(p, 300), snapshot, cast(p, 500),
                                          second, cast(p, 700)};
       },
       // one stack, then one from the first snapshot and one more from the second,
       // over three samples: (1 + 2) / 3
       5000, {1000}},
      {"stack_active_and_stack_reset_events", {740}, polled,
       [](uint64_t p, uint64_t) {
         // Two active events raise the count to 2 and the reset takes one off again, so the poll
         // reads 1.
         return std::vector<combat_event>{state_event(state_stack_active, 740, p, 100),
                                          state_event(state_stack_active, 740, p, 110),
                                          state_event(state_stack_reset, 740, p, 150), cast(p, 300)};
       },
       5000, {1000}},
      {"an_ignore_active_slot_skips_stack_active_events", {740},
       [](bufftable_params& b) {
         polled(b);
         b.ignore_active_1[0] = 1;
       },
       [](uint64_t p, uint64_t) {
         // The same kind of event that made a stack in the case above adds none here, so the only
         // sample is 0.
         return std::vector<combat_event>{state_event(state_stack_active, 740, p, 100), cast(p, 300)};
       },
       5000, {0}},
      {"an_inactive_application_is_no_stack", {740}, polled,
       [](uint64_t p, uint64_t o) {
         return std::vector<combat_event>{inactive(applied(740, o, p, 9000, 100)), cast(p, 300)};
       },
       5000, {0}},
      {"an_ignore_active_slot_counts_inactive_applications", {740},
       [](bufftable_params& b) {
         // With ignore_active the slot takes applications whatever their active flag, the opposite
         // of the case before, which has the same history and expects 0.
         polled(b);
         b.ignore_active_1[0] = 1;
       },
       [](uint64_t p, uint64_t o) {
         return std::vector<combat_event>{inactive(applied(740, o, p, 9000, 100)), cast(p, 300)};
       },
       5000, {1000}},
      {"an_off_cycle_application_is_no_stack", {740}, polled,
       [](uint64_t p, uint64_t o) {
         return std::vector<combat_event>{off_cycle(applied(740, o, p, 9000, 100)), cast(p, 300)};
       },
       5000, {0}},
      {"excluded_events_still_count_stacks_for_uptimes", {740},
       [](bufftable_params& b) {
         // Exclusions remove given durations and sampled hits, but not stacks: the application is
         // still held, and the poll reads 1.
         polled(b);
         b.exclusions[3] = 1;
       },
       [](uint64_t p, uint64_t o) {
         return std::vector<combat_event>{with_filter(applied(740, o, p, 9000, 100), 0x08), cast(p, 300)};
       },
       5000, {1000}},
      {"samples_at_the_hits_the_player_dealt", {740}, by_hits,
       [](uint64_t p, uint64_t o) {
         // The player's five hits read 1, 1, 0, 0 and 0: 2 / 5 = 0.4. The hits at 350 and 700 were
         // dealt by the other player and must not be sampled; with them the mean would be 3 / 7.
         return std::vector<combat_event>{applied(740, o, p, 9000, 10), hit(p, o, 300),      hit(o, p, 350, 1),
                                          hit(p, o, 400),               removed(740, p, 450), hit(p, o, 500),
                                          hit(p, o, 600),               hit(p, o, 650),       hit(o, p, 700, 1)};
       },
       5000, {400}},
      {"samples_at_the_hits_the_player_took", {740},
       [](bufftable_params& b) {
         by_hits(b);
         b.hits_taken_1 = 1;
       },
       [](uint64_t p, uint64_t o) {
         // Now only the four hits on the player count, reading 1, 0, 0 and 0: 1 / 4 = 0.25. The
         // player's own hits at 300 and 400 fall out.
         return std::vector<combat_event>{applied(740, o, p, 9000, 10), hit(p, o, 300),      hit(o, p, 350, 1),
                                          hit(p, o, 400),               removed(740, p, 450), hit(o, p, 700, 1),
                                          hit(o, p, 800, 1),            hit(o, p, 900, 1)};
       },
       5000, {250}},
      {"only_boss_hits_and_no_minion_or_excluded_hits", {740},
       [](bufftable_params& b) {
         by_hits(b);
         b.hits_boss_1 = 1;
         b.exclusions[1] = 1;
       },
       [](uint64_t p, uint64_t o) {
         // Three hits that must be skipped, one not on the boss, one of a minion and one excluded,
         // all come while the buff is held. Counting any one of them would give 2 / 3 in place of
         // (1 + 0) / 2.
         return std::vector<combat_event>{
             applied(740, o, p, 9000, 10), on_boss(hit(p, o, 300)), hit(p, o, 400),
             from_minion(on_boss(hit(minion_id, o, 410)), p), with_filter(on_boss(hit(p, o, 420)), 0x02),
             removed(740, p, 450), on_boss(hit(p, o, 500))};
       },
       5000, {500}},
      {"only_the_last_milliseconds_are_sampled", {740},
       [](bufftable_params& b) {
         by_hits(b);
         b.last_ms = 10000;
       },
       [](uint64_t p, uint64_t o) {
         // Sampling starts at 20000 - 10000 = 10000, so the hits at 3000 and 4000 are left out.
         // Those at 12000, 13000 and 15000 read 0, 0 and 1, a third; with the early two it would
         // be 3 / 5.
         return std::vector<combat_event>{applied(740, o, p, 9000, 10), hit(p, o, 3000),       hit(p, o, 4000),
                                          removed(740, p, 5000),        hit(p, o, 12000),      hit(p, o, 13000),
                                          applied(740, o, p, 9000, 14000), hit(p, o, 15000)};
       },
       20000, {333.333f}},
      {"a_repeated_id_shows_the_same_values_in_both_slots", {740, 725, 740}, outgoing, three_gifts, 5000,
       {2600, 0, 2600}},
      {"ids_at_or_above_the_skill_count_are_not_tracked", {40000, 740}, outgoing,
       [](uint64_t p, uint64_t o) {
         // An id past the skill count must leave its own slot at 0 without disturbing the slot
         // after it, which still gets 5000 / 5 s = 1000.
         return std::vector<combat_event>{applied(40000, p, o, 5000, 100), applied(740, p, o, 5000, 100)};
       },
       5000, {0, 1000}},
  };
}

TEST_F(buff_values, cells_of_each_mode_and_method_over_fixture_fights) {
  for (const fight_case& c : fight_cases()) {
    SCOPED_TRACE(c.name);
    // Every case needs a new window: the settings functions touch only a few fields, so flags of
    // the previous case would otherwise stay on.
    init_panel_registry(&g_panel_registry);
    panel* w = window(0);
    set_list(w, c.list);
    c.set(*params(w));
    agent_record* a = player("Alpha", 1, 1, c.length_ms);
    agent_record* o = player("Omega", 2, 2, c.length_ms);
    // All events go into the first player's history, including those the other player caused; only
    // that player's row is checked.
    for (const combat_event& e : c.events(a->id, o->id)) add(a, e);
    std::vector<std::vector<float>> cells = cells_of(w, {a, o});
    ASSERT_EQ(cells[0].size(), c.cells.size());
    // The tolerance of half a thousandth of a stack covers means with no exact value, such as
    // 333.333.
    for (size_t k = 0; k < c.cells.size(); k++) EXPECT_NEAR(cells[0][k], c.cells[k], 0.5f) << "slot " << k;
  }
}

TEST_F(buff_values, each_player_s_replay_starts_from_no_stacks) {
  panel* w = window(0);
  set_list(w, {740});
  polled(*params(w));
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 1);
  // Alpha ends with three stacks; Bravo's history only polls
  for (int i = 0; i < 3; i++) add(a, applied(740, b->id, a->id, 9000, 10 + i));
  // Polls the three stacks once, so Alpha's counts are in use when the replay moves on to Bravo.
  add(a, cast(a->id, 300));
  add(b, cast(b->id, 300));
  add(b, cast(b->id, 500));
  std::vector<std::vector<float>> cells = cells_of(w, {a, b});
  EXPECT_NEAR(cells[0][0], 3000, 0.5f);
  EXPECT_NEAR(cells[1][0], 0, 0.5f) << "Alpha's stacks leaked into Bravo's replay";
  const bufftable_row* r = row_of(w, b);
  ASSERT_NE(r, nullptr);
  // Shows that the 0 above is a mean over two real samples and not the 0 of a history that was
  // never polled.
  EXPECT_EQ(r->poll_samples, 2);
}

TEST_F(buff_values, a_refresh_lists_up_to_50_players_and_fills_the_selected_list_only) {
  panel* w = window(0);
  set_list(w, {740}, 0);
  set_list(w, {725, 740}, 1);
  // The second list has 740 in another slot than the first, so the values below show both which
  // list was used and that the slot follows it.
  params(w)->second_list = 1;
  std::vector<agent_record*> players;
  for (int i = 0; i < 55; i++) {
    agent_record* a = player("P", 1);
    add(a, applied(740, a->id, a->id, 5000, 100));
    // One null among the 55 leaves 54 players, still more than the 50 rows; the last ones are
    // dropped.
    players.push_back(i == 3 ? nullptr : a);
  }
  refresh_bufftable(w, (uint32_t)players.size(), players.data());
  bufftable_state* s = state(w);
  ASSERT_EQ(s->result_count, 50);
  // From the null on, a row's index lags the player's by one: row 3 is player 4 and row 49 is
  // player 50.
  EXPECT_EQ(s->results[3].agent, players[4]) << "a null player is no row";
  EXPECT_EQ(s->results[49].agent, players[50]);
  const bufftable_row& r = s->results[0];
  // The results hold plain milliseconds; dividing by the fight's length happens only when the
  // cells are filled.
  EXPECT_FLOAT_EQ(r.duration, 5000);
  EXPECT_FLOAT_EQ(r.given_2[1], 5000) << "list 2's slot 1 holds 740";
  EXPECT_FLOAT_EQ(r.given_1[0], 0) << "list 1 was not selected";
  // The player gave the buff to itself, so the same 5000 ms appear as given and as received.
  EXPECT_FLOAT_EQ(r.received_2[1], 5000);

  // a hidden window still lists its players, with zero sums
  w->visible = 0;
  // Only the sums are skipped for a hidden window; the row and its duration are still written.
  refresh_bufftable(w, (uint32_t)players.size(), players.data());
  ASSERT_EQ(s->result_count, 50);
  EXPECT_FLOAT_EQ(s->results[0].given_2[1], 0);
  EXPECT_FLOAT_EQ(s->results[0].duration, 5000);
}

TEST_F(buff_values, the_columns_shown_and_the_subgroup_sums) {
  panel* w = window(0);
  set_list(w, {740, 725, 1187, 40000});
  agent_record* a = player("Alpha", 1, 1);
  agent_record* b = player("Bravo", 1, 3);
  // The table has room for subgroups below bufftable_subgroups, so 60 must not be used as an index
  // into subgroup_sums.
  agent_record* c = player("Charlie", 1, 60);  // a subgroup beyond the table
  add(a, applied(740, a->id, b->id, 5000, 100));
  add(b, applied(740, b->id, a->id, 2500, 100));
  add(b, applied(725, b->id, a->id, 1000, 100));
  add(c, applied(1187, c->id, a->id, 5000, 100));
  cells_of(w, {a, b, c});
  bufftable_state* s = state(w);
  const uint32_t* list = params(w)->buff_list_1;
  // This call also writes column_sums, so the sums are read after it. The fourth column adds up to
  // 0 and is not counted.
  EXPECT_EQ(count_bufftable_columns(w, list, s->cells), 3u);
  // Alpha gives 5000 / 5 s = 1000 and Bravo 2500 / 5 s = 500.
  EXPECT_FLOAT_EQ(s->column_sums[0], 1500);
  EXPECT_FLOAT_EQ(s->column_sums[3], 0) << "nobody has 40000 (nor can it be tracked)";
  EXPECT_FLOAT_EQ(s->subgroup_sums[1 * buff_list_slots + 0], 1000);
  EXPECT_FLOAT_EQ(s->subgroup_sums[3 * buff_list_slots + 1], 200);
  float all = 0;
  // Looks through every subgroup, so Charlie's 1000 would be found even if it had been added to
  // some other one.
  for (uint32_t g = 0; g < bufftable_subgroups; g++) all += s->subgroup_sums[g * buff_list_slots + 2];
  EXPECT_FLOAT_EQ(all, 0) << "subgroups at or above 50 are not summed";
  // Charlie is missing from the subgroup sums only; the player's own cell, row 2 and slot 2, keeps
  // its value.
  EXPECT_FLOAT_EQ(s->cells[2 * buff_list_slots + 2], 1000);
  // every listed buff is a column with show_zero_columns
  params(w)->show_zero_columns = 1;
  EXPECT_EQ(count_bufftable_columns(w, list, s->cells), 4u);
  EXPECT_EQ(state(w)->visible_columns, 4u);
  EXPECT_FLOAT_EQ(s->column_sums[3], 3);
  // a player without a row (new since the refresh) shows zeros
  agent_record* late = player("Late", 1);
  // The row list now names a player for whom the last refresh made no result. The cells still hold
  // Alpha's values, so the fill has to overwrite them with 0 and not just skip the row.
  s->rows[0] = late;
  fill_bufftable_cells(w, list, s->rows);
  for (uint32_t k = 0; k < 4; k++) EXPECT_EQ(s->cells[k], 0);
}

TEST_F(buff_values, negative_values_are_zero_cells_but_count_in_the_subgroup_sums) {
  panel* w = window(0);
  set_list(w, {740});
  agent_record* a = player("Alpha", 1, 2);
  // A negative duration gives -2000 / 5 s = -400. The cell is held at 0, but the subgroup sum
  // takes the value before that bound.
  add(a, applied(740, a->id, a->id, -2000, 100));
  std::vector<std::vector<float>> cells = cells_of(w, {a});
  EXPECT_EQ(cells[0][0], 0);
  EXPECT_FLOAT_EQ(state(w)->subgroup_sums[2 * buff_list_slots], -400);
}

TEST_F(buff_values, the_working_arrays_are_kept_between_refreshes) {
  panel* w = window(0);
  agent_record* a = player("Alpha", 1);
  add(a, applied(740, a->id, a->id, 5000, 100));
  agent_record* players[1] = {a};
  refresh_bufftable(w, 1, players);
  // Read after a first refresh, which may itself have to make the arrays; only the change from
  // here on matters.
  uint32_t made = bufftable_scratch_generations();
  for (int i = 0; i < 5; i++) refresh_bufftable(w, 1, players);
  EXPECT_EQ(bufftable_scratch_generations(), made);
  // a larger skill table makes them again, once
  skill_entry* big = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * 32000));
  memset(big, 0, sizeof(skill_entry) * 32000);
  ctx->skill_table = big;
  ctx->skill_count = 32000;
  refresh_bufftable(w, 1, players);
  // The second refresh with the same table must reuse the arrays, so the count rises by one and
  // not by two.
  refresh_bufftable(w, 1, players);
  EXPECT_EQ(bufftable_scratch_generations(), made + 1);
  EXPECT_FLOAT_EQ(state(w)->results[0].given_1[0], 5000);
  ctx->skill_table = table();
  ctx->skill_count = buffs_skill_count;
  // The fixture's table goes back before the big one is freed, so the context never points at
  // freed memory. The working arrays made for 32000 skills are dropped as well, so later tests
  // start without them.
  release_bufftable_scratch();
  free_bytes(big);
}

// ---- the refreshes on the stats worker ----

TEST_F(buff_values, queued_refreshes_carry_their_state_block_and_skip_released_windows) {
  apc_worker worker;
  HANDLE kept_worker = g_worker_state.stats_worker;
  // Refreshes are queued to this handle, so the test's own thread stands in for the stats worker.
  // The old handle is put back at the end, because the local worker goes out of scope with the
  // test.
  g_worker_state.stats_worker = worker.thread;
  reset_ui_hooks();
  panel* w = window(0);
  agent_record* a = player("Alpha", 1);
  add(a, applied(740, a->id, a->id, 5000, 100));
  agent_record* players[1] = {a};
  // Gives the window its table of players, which the queued refresh goes through again: it is
  // passed only the state block and no players.
  refresh_bufftable(w, 1, players);
  // the window's own players are refreshed, with what changed since
  add(a, applied(740, a->id, a->id, 1000, 200));
  queue_bufftable_refresh(w->state);
  // The refresh runs on the other thread, so nothing of the window's state may be checked before
  // the queue is empty.
  worker.drain();
  ASSERT_EQ(state(w)->result_count, 1);
  EXPECT_FLOAT_EQ(state(w)->results[0].given_1[0], 6000);
  // every window of the list, as the history and the combat start ask
  panel* second = window(1);
  refresh_bufftable(second, 1, players);
  // Added after both windows were refreshed at 6000, so each can reach 7000 only through the
  // refresh queued for it.
  add(a, applied(740, a->id, a->id, 1000, 300));
  g_squad_hooks.queue_area_buffs_refreshes(worker.thread);
  worker.drain();
  EXPECT_FLOAT_EQ(state(w)->results[0].given_1[0], 7000);
  EXPECT_FLOAT_EQ(state(second)->results[0].given_1[0], 7000);

  // a window released before its refresh runs: its block stays untouched,
  // and the window that took its slot is not written either
  void* old_block = w->state;
  bufftable_state* old_state = state(w);
  // Block, state and slot number are kept now, since the panel itself is taken over by another
  // window below.
  uint32_t slot = w->id;
  old_state->removed = 1;
  w->temporary = w->no_save = 1;
  w->visible = 0;
  uint32_t kept_delay = panel_release_delay_ms;
  // The test reads the old state after the window closes, so its memory has to outlast the
  // release; the long delay holds it back.
  panel_release_delay_ms = 60000;
  g_main_state.present_count++;
  draw_panel(w, 1, 0);
  EXPECT_EQ(old_state->results, nullptr) << "the closed window's table goes with it";
  EXPECT_EQ(old_state->list_node, nullptr);
  panel* reused = window(7);
  EXPECT_EQ(reused->id, slot) << "the slot is taken again";
  // Queued directly with the old block, as a refresh still waiting when its window closed would
  // be. The slot is in use again by now, so the block itself has to be matched and not the slot.
  QueueUserAPC(refresh_bufftable_apc, worker.thread, reinterpret_cast<ULONG_PTR>(old_block));
  worker.drain();
  EXPECT_EQ(old_state->results, nullptr);
  EXPECT_EQ(old_state->result_count, 0);
  EXPECT_EQ(state(reused)->results, nullptr);
  // a stale block found in no window is not read either
  uint8_t stranger[bufftable_state_bytes] = {};
  // The block lives on this test's stack, so the queue must be drained before the function
  // returns.
  QueueUserAPC(refresh_bufftable_apc, worker.thread, reinterpret_cast<ULONG_PTR>(stranger));
  worker.drain();
  panel_release_delay_ms = kept_delay;
  g_worker_state.stats_worker = kept_worker;
}

// A global, because tick_source is a plain function pointer and fake_now can't carry a value of
// its own.
uint32_t g_fake_now;
uint32_t fake_now() { return g_fake_now; }

TEST_F(buff_values, the_worker_pass_refreshes_each_window_after_950_ms) {
  panel* shown = window(0);
  panel* hidden = window(1);
  hidden->visible = 0;
  agent_record* a = player("Alpha", 1);
  add(a, applied(740, a->id, a->id, 5000, 100));
  agent_record* players[1] = {a};
  uint32_t (*kept)() = tick_source;
  tick_source = fake_now;
  g_fake_now = 500000;
  // With the clock at 500000, a last refresh at 0 makes both windows due at once.
  state(shown)->last_refresh = state(hidden)->last_refresh = 0;
  g_worker_hooks.refresh_area_buffs_windows(ctx, 1, players);
  EXPECT_EQ(state(shown)->result_count, 1);
  EXPECT_EQ(state(hidden)->result_count, 1) << "a hidden window still refreshes";
  EXPECT_FLOAT_EQ(state(hidden)->results[0].given_1[0], 0) << "its sums stay 0";
  EXPECT_EQ(state(shown)->last_refresh, 500000u);
  struct step {
    uint32_t at;
    bool refreshed;
  };
  // The wait must exceed 950 ms: 500950 is exactly 950 after 500000 and still too early, 500951 is
  // due. That refresh restarts the wait, so 501500, only 549 later, does nothing.
  for (step s : {step{500900, false}, step{500950, false}, step{500951, true}, step{501500, false}}) {
    // Cleared before each step, so a count of 1 can only come from a refresh made in that step.
    state(shown)->result_count = state(hidden)->result_count = 0;
    g_fake_now = s.at;
    refresh_area_buffs_windows(ctx, 1, players);
    EXPECT_EQ(state(shown)->result_count == 1, s.refreshed) << s.at;
    EXPECT_EQ(state(hidden)->result_count == 1, s.refreshed) << s.at;
  }
  // The tick source is shared by the whole program, so the kept one has to return before other
  // tests run.
  tick_source = kept;
}

}  // namespace

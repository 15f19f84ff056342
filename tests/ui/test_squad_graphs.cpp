// The squad graphs' data: the time grid of a refresh, the binning of fixture
// fights into the ten series, the refresh's hand-over to the window, the
// queued and periodic refreshes, and the references a removal lets go of.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "combat/later_hooks.h"
#include "combat/squad_hooks.h"
#include "combat/view_fixture.h"
#include "combat/worker_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/fake_clock.h"
#include "foundation/item_pool.h"
#include "ui/panel_registry.h"
#include "ui/squad_graphs_internal.h"
#include "ui/squad_window.h"
#include "ui/ui_hooks.h"

namespace {

// Table test of the grid arithmetic alone. It needs no agents or pools, because the grid depends
// only on the view's two ends, the sample capacity and the rolling window's stride.
TEST(squad_graph_grid, follows_the_view_the_capacity_and_the_stride) {
  struct grid_case {
    const char* name;
    uint64_t length_ms;
    int32_t capacity;
    int32_t stride_ms;
    uint32_t seconds;
    uint64_t sample_ms;
    uint64_t window_ms;
    uint32_t samples;
  };
  // The rows fit a sample length of seconds / capacity + 1 whole seconds, and as many samples as
  // fit whole into the view. 600 s over 100 gives 6 + 1 = 7 s, and 600 / 7 gives 85 samples. 30 s
  // over 15 gives 3 s and 10 samples. The window is the stride cut to the view but at least one
  // sample long, so with capacity 1 it is 31000 ms, longer than the 30 s view, and no sample fits.
  const grid_case cases[] = {
      {"1.5 s is taken as 2 s", 1500, 100, 3500, 2, 1000, 2000, 2},
      {"an empty view is 2 s", 0, 100, 3500, 2, 1000, 2000, 2},
      {"600 s over 100 samples", 600000, 100, 3500, 600, 7000, 7000, 85},
      {"a stride above the sample length", 600000, 100, 10000, 600, 7000, 10000, 85},
      {"a stride longer than the view is cut to it", 10000, 100, 2000000000, 10, 1000, 10000, 10},
      {"one sample of capacity", 30000, 1, 3500, 30, 31000, 31000, 0},
      {"capacity 15 over 30 s", 30000, 15, 3500, 30, 3000, 3500, 10},
  };
  for (const grid_case& c : cases) {
    // The case name is streamed into each check because all rows share these four lines, and a
    // failure would otherwise not tell which row broke.
    squad_grid g = squad_sampling_grid(fight_start, fight_start + c.length_ms, c.capacity, c.stride_ms);
    EXPECT_EQ(g.seconds, c.seconds) << c.name;
    EXPECT_EQ(g.sample_ms, c.sample_ms) << c.name;
    EXPECT_EQ(g.window_ms, c.window_ms) << c.name;
    EXPECT_EQ(g.samples, c.samples) << c.name;
  }
  // a view that starts before the window's length never wraps below 0
  squad_grid g = squad_sampling_grid(500, 20500, 100, 2000000000);
  // The view is 20 s long but starts at 500. The times are unsigned, so subtracting an uncut
  // stride of 2000000000 from a sample's end would wrap; the cut to the view's length is what
  // keeps the window at 20000.
  EXPECT_EQ(g.window_ms, 20000u);
}

constexpr uint32_t buff_skill = 740;
constexpr uint32_t cleanse_skill = 3000;
constexpr uint32_t strip_skill = 3001;

// Fixture that bins one player's event pool directly, without a window or a worker. Tests add
// events to the pool and compare the returned series with numbers worked out by hand. The refresh
// tests below build on it for the same agents and skills.
class squad_sampling : public view_test {
 protected:
  void SetUp() override {
    view_test::SetUp();
    // The buff class decides whether a removal counts as a cleanse or a strip, and the definition
    // flag whether a skill is a buff at all. The cleanse skill has a class but no flag set here,
    // which the last test relies on for its "not a buff" case.
    skill(cleanse_skill)->buff_class = ctx->cleanse_class;
    skill(strip_skill)->buff_class = ctx->strip_class;
    skill(1122)->buff_class = ctx->cleanse_class;
    skill(buff_skill)->definition_flag = 1;
    player = make_agent(agent_kind_player, 3000);
    foe = make_agent(agent_kind_npc);
    other = make_agent(agent_kind_player);
  }

  // Three one-second samples over a 3 s view, windows as long as a sample.
  squad_sample_input input(int cumulative = 0, uint32_t buff = 0, uint64_t target = 1, uint8_t mask = 0) {
    squad_sample_input in = {};
    // Capacity 100 over 3 s gives the shortest sample, 1000 ms, and the stride of 1000 matches it.
    // Each window is then exactly one second, so a damage rate equals the plain sum of the strikes
    // in that sample.
    in.grid = squad_sampling_grid(fight_start, fight_start + 3000, 100, 1000);
    in.view_start = fight_start;
    in.target = target;
    in.buff_id = buff;
    in.mask = mask;
    in.cumulative = (uint8_t)cumulative;
    return in;
  }
  // Samples the player into a local row buffer and copies the ten series out of it, since the
  // buffer is gone on return. Every call also checks the row's agent id and the reported maxima,
  // so all tests using it cover those too.
  std::vector<std::vector<float>> sample(const squad_sample_input& in) {
    std::vector<uint8_t> row(squad_row_bytes((int32_t)in.grid.samples));
    float maxima[squad_series_total] = {};
    uint8_t met[50] = {};
    sample_squad_player(in, player, row.data(), maxima, met);
    EXPECT_EQ(squad_row_agent(row.data()), player->id);
    std::vector<std::vector<float>> out;
    for (uint32_t s = 0; s < squad_series_total; s++) {
      float* v = squad_row_series(row.data(), (int32_t)in.grid.samples, s);
      out.emplace_back(v, v + in.grid.samples);
    }
    for (uint32_t s = 0; s < squad_series_total; s++) {
      // The expected maximum starts at 0, not at the first value, so a series that dips below
      // zero, as the buff series can, does not report a negative maximum.
      float top = 0;
      for (float v : out[s]) top = v > top ? v : top;
      EXPECT_FLOAT_EQ(maxima[s], top) << "series " << s;
    }
    return out;
  }
  // Builds a removal of all stacks. The agents swap places on the way into the event: the owner
  // who loses the buff goes into the first agent slot and the remover into the second, the reverse
  // of a strike, where the acting agent comes first. An iff of 0 stands for a friend and 1 for a
  // foe.
  combat_event removal(uint64_t remover, uint64_t owner, uint32_t skill_id, uint8_t iff, uint64_t at) {
    combat_event e = pooled(category_buff_remove, owner, remover, skill_id, fight_start + at);
    e.ev.buff_remove = buff_remove_all;
    e.ev.iff = iff;
    return e;
  }

  // Collects the items first and removes them in a second pass, because removing an item during
  // the walk would pull it out from under the iterator.
  static void clear_pool(item_pool* pool) {
    pool_iterator it;
    std::vector<void*> items;
    for (void* item = begin_pool_forward(pool, &it); item; item = step_pool_forward(&it)) items.push_back(item);
    for (void* item : items) remove_pool_item(pool, item);
  }

  agent_record* player = nullptr;
  agent_record* foe = nullptr;
  agent_record* other = nullptr;
};

TEST_F(squad_sampling, fixture_fights_fill_the_series_they_belong_to) {
  struct event_case {
    const char* name;
    std::vector<combat_event> events;
    uint32_t series;
    std::vector<float> expected;
    int cumulative;
    // 0 in the table is a placeholder for the foe's id, which is known only at run time; 1 is
    // passed on as it is and selects the case without a target.
    uint64_t target;
    uint8_t mask;
  };
  uint64_t p = player->id, f = foe->id, o = other->id;
  // The source id 9999 is not the player's, so the 700 can reach the player's series only through
  // the master id set below.
  combat_event minion = strike(9999, f, 1, 700, fight_start + 1500);
  minion.src_master_id = p;
  // The struck id belongs to none of the fixture's agents. Only the encounter bit lets this strike
  // into series 2 when no target is set; the plain strike of 50 beside it in that case must stay
  // out.
  combat_event on_boss = strike(p, other->id + 100, 1, 300, fight_start + 200);
  on_boss.encounter_bits = 1;
  combat_event excluded = strike(p, f, 1, 900, fight_start + 1200);
  // The bit matches the case's mask of 0x02, and the event lies inside the second sample, so a
  // missed exclusion would show up as 900 there.
  excluded.filter_bits = 0x02;
  combat_event state_change = pooled(category_state_change, p, f, 1, fight_start + 1200);
  // A value is set so that a state change wrongly binned as damage would be visible.
  state_change.ev.value = 5000;
  combat_event shielded = strike(p, f, 1, 1000, fight_start + 1200);
  // The overstack part is taken off the damage: 1000 - 400 leaves 600.
  shielded.ev.overstack = 400;
  combat_event once = removal(p, o, 1122, 0, 500);
  // For a removal, result carries the number of stacks. The two events lie in different samples,
  // so the expected {0, 1, 0} shows that the one with 2 stacks counted and the one with 1 did not.
  once.ev.result = 1;
  combat_event twice = removal(p, o, 1122, 0, 1500);
  twice.ev.result = 2;
  combat_event self_removal = removal(p, p, 720, 0, 500);
  // The cleanse class makes 720 an otherwise countable removal, so the zeros expected below come
  // from the rule about removing it from oneself and not from a missing class.
  skill(720)->buff_class = ctx->cleanse_class;

  // In the cumulative row each sample is the damage so far divided by the time so far: 4000 / 1,
  // 4000 / 2 and 6000 / 3 give 4000, 2000, 2000. The same strikes without it give 4000, 0, 2000.
  const event_case cases[] = {
      {"strikes per second of each window", {strike(p, f, 1, 4000, fight_start + 500), strike(p, f, 1, 2000, fight_start + 2500)}, 0, {4000, 0, 2000}, 0, 1, 0},
      {"cumulative: the running mean", {strike(p, f, 1, 4000, fight_start + 500), strike(p, f, 1, 2000, fight_start + 2500)}, 0, {4000, 2000, 2000}, 1, 1, 0},
      {"a minion's strike is its master's", {minion}, 0, {0, 700, 0}, 0, 1, 0},
      {"the shield part is no damage", {shielded}, 0, {0, 600, 0}, 0, 1, 0},
      {"damage taken", {strike(f, p, 1, 300, fight_start + 1500)}, 1, {0, 300, 0}, 0, 1, 0},
      {"the target's strikes only", {strike(p, f, 1, 100, fight_start + 500), strike(p, o, 1, 50, fight_start + 600)}, 2, {100, 0, 0}, 0, 0, 0},
      {"without a target: encounter parts", {on_boss, strike(p, f, 1, 50, fight_start + 600)}, 2, {300, 0, 0}, 0, 1, 0},
      {"taken from the target", {strike(f, p, 1, 80, fight_start + 2100)}, 3, {0, 0, 80}, 0, 0, 0},
      {"an excluded event counts nowhere", {excluded}, 0, {0, 0, 0}, 0, 1, 0x02},
      {"state changes count nowhere", {state_change}, 0, {0, 0, 0}, 0, 1, 0},
      {"an event after the range end", {strike(p, f, 1, 100, fight_start + 3500)}, 0, {0, 0, 0}, 0, 1, 0},
      {"a condition the player removed from a friend", {removal(p, o, cleanse_skill, 0, 500)}, 4, {1, 0, 0}, 0, 1, 0},
      {"a boon the player stripped from a foe", {removal(p, f, strip_skill, 1, 1500)}, 6, {0, 1, 0}, 0, 1, 0},
      {"a friend cleansed the player", {removal(o, p, cleanse_skill, 0, 2500)}, 5, {0, 0, 1}, 0, 1, 0},
      {"a foe stripped the player", {removal(f, p, strip_skill, 1, 2500)}, 7, {0, 0, 1}, 0, 1, 0},
      {"a strip class with friend iff is no strip", {removal(p, o, strip_skill, 0, 500)}, 6, {0, 0, 0}, 0, 1, 0},
      {"skill 1122 counts only above one stack", {once, twice}, 4, {0, 1, 0}, 0, 1, 0},
      {"720 removed from oneself is not counted", {self_removal}, 4, {0, 0, 0}, 0, 1, 0},
      {"a cleanse of oneself counts out and in", {removal(p, p, cleanse_skill, 0, 1500)}, 5, {0, 1, 0}, 0, 1, 0},
  };
  for (const event_case& c : cases) {
    // All cases share one player, so the pool is emptied first; events left from the case before
    // would add to this one's sums.
    clear_pool(player->event_pool);
    for (const combat_event& e : c.events) add(player, e);
    auto series = sample(input(c.cumulative, 0, c.target ? c.target : f, c.mask));
    ASSERT_EQ(series[c.series].size(), c.expected.size()) << c.name;
    for (size_t j = 0; j < c.expected.size(); j++)
      EXPECT_FLOAT_EQ(series[c.series][j], c.expected[j]) << c.name << " sample " << j;
  }
}

TEST_F(squad_sampling, a_rolling_window_longer_than_a_sample_overlaps_its_neighbours) {
  add(player, strike(player->id, foe->id, 1, 3000, fight_start + 500));
  squad_sample_input in = input();
  // Replaces the one-second window by one of 2000 ms while samples stay 1000 ms apart, so
  // neighbouring windows share half their length.
  in.grid = squad_sampling_grid(fight_start, fight_start + 3000, 100, 2000);
  ASSERT_EQ(in.grid.window_ms, 2000u);
  auto series = sample(in);
  // samples end at 1000, 2000, 3000; each sums the 2000 ms before its end
  EXPECT_FLOAT_EQ(series[0][0], 1500);
  // The strike at 500 lies in the windows ending at 1000 and 2000, and each gives 3000 / 2 s =
  // 1500. The first window reaches back before the view's start but is still divided by its full
  // two seconds. The third covers 1000 to 3000 and misses the strike.
  EXPECT_FLOAT_EQ(series[0][1], 1500);
  EXPECT_FLOAT_EQ(series[0][2], 0);
}

TEST_F(squad_sampling, a_buff_span_is_spread_over_the_samples_it_covers) {
  uint64_t p = player->id, o = other->id;
  // samples cover (0, 1000], (1000, 2000], (2000, 3000] ms of the view, whatever
  // the rolling window's length or "only calculate last milliseconds"
  combat_event given = apply(p, o, buff_skill, 1500, fight_start + 500);
  // Runs from 2200 to 3000, right up to the view's end, and so fills 800 of the last sample's 1000
  // ms.
  combat_event late = apply(p, o, buff_skill, 800, fight_start + 2200);
  // Runs from 200 to 1200: 800 ms fall in the first sample and 200 ms in the second, giving 0.8
  // and 0.2.
  combat_event taken = apply(o, p, buff_skill, 1000, fight_start + 200);
  taken.ev.shields = 1;
  // Takes back the 500 ms that the stack still had to run at 1200. All of it lies in the second
  // sample, where 0.2 - 0.5 gives -0.3: the series is not held at zero.
  combat_event ended = pooled(category_buff_remove, p, o, buff_skill, fight_start + 1200);
  ended.ev.buff_remove = buff_remove_single;
  ended.ev.shields = 1;
  ended.ev.value = 500;
  // At 5000 ms this would nearly fill the whole view if it were counted, so the expected zeros are
  // a clear sign that it was skipped.
  combat_event off_cycle = apply(p, o, buff_skill, 5000, fight_start + 100);
  off_cycle.ev.off_cycle = 1;
  constexpr int32_t one_sample = 1000, whole_view = 3000;
  struct buff_case {
    const char* name;
    std::vector<combat_event> events;
    int32_t stride_ms;  // the rolling window: one sample, or the whole view
    int32_t last_ms;
    uint32_t series;
    std::vector<float> expected;
  };
  // The same events are repeated with other window lengths and a last_ms of 2000 but the same
  // expected values. Buff series are a share of each sample's own time, unlike the damage series,
  // which follow the rolling window.
  const buff_case cases[] = {
      {"given: half of one sample, then a whole one", {given}, one_sample, 0, 8, {0.5f, 1.0f, 0}},
      {"given, with a window as long as the view", {given}, whole_view, 0, 8, {0.5f, 1.0f, 0}},
      {"given, with only the last milliseconds", {given}, one_sample, 2000, 8, {0.5f, 1.0f, 0}},
      {"given in the last sample only", {late}, one_sample, 0, 8, {0, 0, 0.8f}},
      {"given in the last sample, window as long as the view", {late}, whole_view, 0, 8, {0, 0, 0.8f}},
      {"given is not taken", {given}, one_sample, 0, 9, {0, 0, 0}},
      {"taken with the shields byte", {taken}, one_sample, 0, 9, {0.8f, 0.2f, 0}},
      {"taken, with a window as long as the view", {taken}, whole_view, 0, 9, {0.8f, 0.2f, 0}},
      {"an end of a stack on the player subtracts", {taken, ended}, one_sample, 0, 9, {0.8f, -0.3f, 0}},
      {"an off-cycle application counts nothing", {off_cycle}, one_sample, 0, 8, {0, 0, 0}},
  };
  for (const buff_case& c : cases) {
    clear_pool(player->event_pool);
    for (const combat_event& e : c.events) add(player, e);
    squad_sample_input in = input(0, buff_skill);
    in.grid = squad_sampling_grid(fight_start, fight_start + 3000, 100, c.stride_ms);
    in.last_ms = c.last_ms;
    ASSERT_EQ(in.grid.window_ms, (uint64_t)c.stride_ms) << c.name;
    auto series = sample(in);
    ASSERT_EQ(series[c.series].size(), c.expected.size()) << c.name;
    for (size_t j = 0; j < c.expected.size(); j++)
      EXPECT_NEAR(series[c.series][j], c.expected[j], 1e-5) << c.name << " sample " << j;
  }
  // without a buff id no buff event is used
  clear_pool(player->event_pool);
  // The same application that gives 0.5 and 1.0 above must leave the series at zero here.
  add(player, given);
  auto none = sample(input(0, 0));
  for (float v : none[8]) EXPECT_EQ(v, 0.0f);
}

TEST_F(squad_sampling, once_an_initial_buff_state_is_seen_only_those_count) {
  uint64_t p = player->id, o = other->id;
  // Would cover 100 to 2100 of the view and give 0.9, 1.0 and 0.1 if it were counted. It is added
  // before the initial state, since the walk from the newest event back depends on the order in
  // the pool.
  combat_event older = apply(p, o, buff_skill, 2000, fight_start + 100);
  combat_event initial = pooled(category_state_change, p, o, buff_skill, fight_start + 1100);
  initial.ev.state_change = state_buff_initial;
  initial.ev.value = 1000;
  add(player, older);
  add(player, initial);
  auto series = sample(input(0, buff_skill));
  // newest first: the initial state is met first, so the older application is skipped
  EXPECT_NEAR(series[8][0], 0, 1e-6);
  // The initial state covers 1100 to 2100, so 900 ms fall in the second sample and 100 ms in the
  // third. With the older application counted as well, this would be 1.9.
  EXPECT_NEAR(series[8][1], 0.9f, 1e-5);
  EXPECT_NEAR(series[8][2], 0.1f, 1e-5);
}

// One thread appends to the pool while this one samples it. The sums themselves depend on timing,
// so the test checks only a property that holds for any number of whole events.
TEST_F(squad_sampling, a_pool_appended_to_while_sampled_is_read_whole_or_not_at_all) {
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint32_t i = 0; !stop.load() && i < 200000; i++) {
      // The modulo keeps each strike inside the 3 s view. Even all 200000 strikes add up to
      // 2000000, which a float still holds exactly, so rounding cannot disturb the multiple-of-10
      // check.
      add(player, strike(player->id, foe->id, 1, 10, fight_start + (i % 3000)));
      if (i % 1024 == 0) Sleep(0);
    }
  });
  squad_sample_input in = input();
  for (int round = 0; round < 50; round++) {
    auto series = sample(in);
    // every strike is 10: a torn read would show another multiple
    for (float v : series[0]) EXPECT_EQ(std::fmod(v, 10.0f), 0.0f);
  }
  // The writer has to be stopped and joined before the test returns: it uses the fixture's player
  // and pool, and destroying a std::thread that is still joinable ends the process. For the same
  // reason nothing in the loop above may return early.
  stop = true;
  writer.join();
}

// ---- the refresh and its hand-over ----------------------------------------

uint8_t self_flags(agent_record*) { return 0x08; }

// Adds a registered squad window to the sampling fixture. The hooks, the panel registry and the
// player marks are global, so they are set up afresh for each test, after the base class has made
// the agents.
class squad_refresh : public squad_sampling {
 protected:
  void SetUp() override {
    squad_sampling::SetUp();
    reset_ui_hooks();
    reset_squad_hooks();
    reset_worker_hooks();
    reset_squad_player_marks();
    init_panel_registry(&g_panel_registry);
    g_later_hooks.get_character_flags = self_flags;
    ctx->self_agent = player;
    window = find_panel(&g_panel_registry, "squad");
    state = get_squad_state(window);
    params = get_squad_params(window);
    correct_squad_params(params);
    // A refresh does nothing while the capacity is 0, so the tests need one set before they can
    // expect a block.
    state->capacity = 100;
  }
  void TearDown() override {
    // The context must not keep pointing at the player once the base class tears the fixture down.
    ctx->self_agent = nullptr;
    reset_later_hooks();
    squad_sampling::TearDown();
  }
  panel* window = nullptr;
  squad_state* state = nullptr;
  squad_params* params = nullptr;
};

TEST_F(squad_refresh, hands_the_rows_players_and_view_to_the_window) {
  player->subgroup = 3;
  other->subgroup = 7;
  add(player, strike(player->id, foe->id, 1, 6000, fight_start + 1000));
  // The null agent in the middle must be dropped and the rows closed up, so the third entry
  // becomes player 1 and row 1.
  agent_record* players[3] = {player, ctx->null_agent, other};
  refresh_squad_graphs(window, 3, players);
  ASSERT_NE(state->series_block, nullptr);
  EXPECT_EQ(state->player_count, 2u);
  EXPECT_EQ(state->players[0], player);
  EXPECT_EQ(state->players[1], other);
  EXPECT_EQ(state->view_start, fight_start);
  EXPECT_EQ(state->view_end, fight_start + 3000);
  EXPECT_EQ(state->samples, 3);
  EXPECT_TRUE(state->present_subgroups[3] && state->present_subgroups[7]);
  EXPECT_EQ(squad_row_agent(squad_block_row(state->series_block, 3, 1)), other->id);
  // the default stride of 3500 ms is cut to the 3 s view
  float* dps = squad_row_series(squad_block_row(state->series_block, 3, 0), 3, 0);
  // The last window covers the whole 3 s, so 6000 / 3 gives 2000. An uncut 3500 ms window would
  // give about 1714.
  EXPECT_FLOAT_EQ(dps[2], 2000);
  EXPECT_FLOAT_EQ(reinterpret_cast<squad_series_header*>(state->series_block)->maximum[0], 2000);

  // a refresh of nobody keeps an empty block in place of the old one
  refresh_squad_graphs(window, 0, players);
  // The old player list must be emptied along with the count, so no agent from the earlier refresh
  // stays referenced.
  EXPECT_EQ(state->player_count, 0u);
  EXPECT_EQ(state->players[0], nullptr);
}

TEST_F(squad_refresh, nothing_is_refreshed_without_a_capacity_or_before_950_ms) {
  fake_clock clock(50000);
  agent_record* players[1] = {player};
  state->capacity = 0;
  refresh_squad_graphs_window(ctx, 1, players);
  EXPECT_EQ(state->series_block, nullptr);
  // A call turned away for lack of capacity must not record a time, or it would hold back the
  // first real refresh.
  EXPECT_EQ(state->last_refresh, 0u);

  state->capacity = 100;
  refresh_squad_graphs_window(ctx, 1, players);
  ASSERT_NE(state->series_block, nullptr);
  EXPECT_EQ(state->last_refresh, 50000u);
  uint8_t* first = state->series_block;
  // Exactly 950 ms after the last refresh is still too early; the gap has to be greater. An
  // unchanged block pointer shows that no refresh ran.
  fake_clock::now = 50950;
  refresh_squad_graphs_window(ctx, 1, players);
  EXPECT_EQ(state->series_block, first);
  fake_clock::now = 50951;
  refresh_squad_graphs_window(ctx, 1, players);
  EXPECT_NE(state->series_block, first);
  EXPECT_EQ(state->last_refresh, 50951u);
}

TEST_F(squad_refresh, a_queued_refresh_runs_on_the_worker_with_the_windows_own_players) {
  agent_record* players[2] = {player, other};
  refresh_squad_graphs(window, 2, players);
  uint8_t* first = state->series_block;
  HANDLE self = nullptr;
  // GetCurrentThread returns a pseudo handle that means whichever thread uses it. Duplicating it
  // gives a real handle to this thread, which then stands in for the stats worker.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  HANDLE saved = g_worker_state.stats_worker;
  g_worker_state.stats_worker = self;
  // the squad hotkey's slot, and combat start's (through the history refresh)
  g_ui_hooks.queue_squad_graphs_refresh();
  EXPECT_EQ(g_ui_hook_calls[uh_queue_squad_graphs_refresh], 1);
  // A queued call runs only when its thread enters an alertable wait. This zero-length one runs it
  // here, on the test's own thread, so the results can be checked right after it.
  SleepEx(0, TRUE);
  EXPECT_NE(state->series_block, first);
  EXPECT_EQ(state->player_count, 2u);
  EXPECT_EQ(state->players[1], other);

  // with no capacity the queued call does nothing
  state->capacity = 0;
  uint8_t* second = state->series_block;
  g_squad_hooks.queue_squad_graphs_refresh(self);
  SleepEx(0, TRUE);
  EXPECT_EQ(state->series_block, second);
  // a state block that belongs to no window is never used
  squad_state stray = {};
  // The capacity is set so that a zero capacity cannot be what stops the call; the block must be
  // turned away because no window owns it.
  stray.capacity = 100;
  refresh_squad_graphs_apc(reinterpret_cast<ULONG_PTR>(&stray));
  EXPECT_EQ(stray.series_block, nullptr);
  // The global gets its old handle back before this one is closed, so it does not hold a closed
  // handle afterwards.
  g_worker_state.stats_worker = saved;
  CloseHandle(self);
}

TEST_F(squad_refresh, a_removed_agent_leaves_every_reference_of_the_window) {
  agent_record* players[2] = {player, other};
  refresh_squad_graphs(window, 2, players);
  state->selected = other;
  state->hovered = other;
  state->last_hovered = other;
  state->auto_selected = player;
  // Two agents are spread over the window's references so the test sees both sides: those to the
  // removed agent are cleared, and auto_selected, which points to the other player, stays.
  g_later_hooks.forget_window_agent(other);
  EXPECT_EQ(g_later_hook_calls[hook_forget_window_agent], 1);
  EXPECT_EQ(state->selected, nullptr);
  EXPECT_EQ(state->hovered, nullptr);
  EXPECT_EQ(state->last_hovered, nullptr);
  EXPECT_EQ(state->auto_selected, player);
  EXPECT_EQ(state->players[0], player);
  // The slot is filled with the null agent instead of being cleared, so the list keeps its length
  // and the later entries their places. The next refresh skips it, as in the hand-over test.
  EXPECT_EQ(state->players[1], ctx->null_agent);
  // a queued refresh after it leaves the removed player out
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  queue_squad_graphs_refresh_to(self);
  SleepEx(0, TRUE);
  CloseHandle(self);
  EXPECT_EQ(state->player_count, 1u);

  // a player whose removal began while it was sampled is not kept
  other->free_timer = nullptr;
  // The local array still names the removed player, so this refresh samples it again. The null
  // free_timer marks a removal under way, and its slot must end up with the null agent instead of
  // the player.
  refresh_squad_graphs(window, 2, players);
  EXPECT_EQ(state->players[1], ctx->null_agent);
  // Put back before teardown, so the agent no longer looks as if its removal were under way.
  other->free_timer = INVALID_HANDLE_VALUE;
}

TEST_F(squad_refresh, the_buff_series_use_the_buff_only_when_shown_and_a_buff) {
  // a 20 s view of one-second samples and a 3500 ms rolling window
  player->last_hit_time = fight_start + 20000;
  add(player, apply(player->id, other->id, buff_skill, 5000, fight_start + 100));
  // The same span with a skill that has no definition flag. Without this event the "not a buff"
  // case would find nothing to count and pass for the wrong reason.
  add(player, apply(player->id, other->id, 3000, 5000, fight_start + 100));
  agent_record* players[1] = {player};
  struct buff_case {
    const char* name;
    int32_t buff_id;
    uint8_t shown;
    bool counted;
  };
  const buff_case cases[] = {
      {"shown and a buff", (int32_t)buff_skill, 1, true},
      {"not shown", (int32_t)buff_skill, 0, false},
      {"not a buff", 3000, 1, false},
  };
  for (const buff_case& c : cases) {
    params->buff_id = c.buff_id;
    params->show_buff_out = c.shown;
    refresh_squad_graphs(window, 1, players);
    // Series 8 is the buff given. Its maximum is above 0 as soon as one sample counted part of the
    // span, so the check needs no exact shares.
    float top = reinterpret_cast<squad_series_header*>(state->series_block)->maximum[8];
    EXPECT_EQ(top > 0, c.counted) << c.name;
  }
}

}  // namespace

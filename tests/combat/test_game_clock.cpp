#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "combat/game_clock.h"
#include "foundation/fake_clock.h"
#include "foundation/timing.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "host/main_state.h"

namespace {

void* self_game_agent = nullptr;
void* get_self() { return self_game_agent; }

class game_clock : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.now = 100000;
    main_state& m = g_main_state;
    m.window_tick = m.window_start_tick = m.last_tick = 0;
    m.window_time = m.window_start_time = m.last_tick_time = m.tick_zero_time = 0;
    m.map_id = 0;
    m.server_seconds = 0;
    m.server_seconds_time = 0;
    m.ui_state = 0;
    install_fake_world();
    g_map_type_cache = {};
    g_game_clock_links = {get_self};
    self_game_agent = nullptr;
  }
  void TearDown() override {
    g_game_clock_links = {};
    remove_fake_world();
  }
  // reports tick by tick, one every 40 ms, for duration ms
  void run_server(uint32_t& tick, uint32_t duration) {
    for (uint32_t t = 0; t < duration; t += 40) {
      clock.now += 40;
      record_server_tick(++tick);
    }
  }
  fake_clock clock;
};

}  // namespace

TEST_F(game_clock, reports_close_together_move_only_the_last_tick) {
  record_server_tick(500);
  const main_state& m = g_main_state;
  EXPECT_EQ(m.window_tick, 500u);
  EXPECT_EQ(m.window_time, 100000u);
  EXPECT_EQ(m.tick_zero_time, 100000u - 500 * 40);
  clock.now += 100;
  record_server_tick(502);
  EXPECT_EQ(m.last_tick, 502u);
  EXPECT_EQ(m.last_tick_time, 100100u);
  EXPECT_EQ(m.window_tick, 500u);
  EXPECT_EQ(m.window_time, 100000u);
  clock.now += 100;  // exactly 200 ms after the window: not yet
  record_server_tick(505);
  EXPECT_EQ(m.window_tick, 500u);
  clock.now += 1;
  record_server_tick(505);
  EXPECT_EQ(m.window_tick, 505u);
  EXPECT_EQ(m.window_time, 100201u);
  // the old window spanned more than 300 ms from the cleared start: it became the start
  EXPECT_EQ(m.window_start_tick, 500u);
  EXPECT_EQ(m.window_start_time, 100000u);
  clock.now += 250;
  record_server_tick(511);  // the window (201 ms from its start) is too short to become the start
  EXPECT_EQ(m.window_tick, 511u);
  EXPECT_EQ(m.window_start_tick, 500u);
  clock.now += 250;
  record_server_tick(517);  // now it spans 451 ms
  EXPECT_EQ(m.window_start_tick, 511u);
  EXPECT_EQ(m.window_start_time, 100451u);
  EXPECT_EQ(m.window_tick, 517u);
}

TEST_F(game_clock, measured_rate_and_interpolation) {
  uint32_t tick = 1000;
  record_server_tick(tick);
  run_server(tick, 2000);
  EXPECT_NEAR(get_tick_rate(), 25.0f, 0.5f);
  uint32_t last = g_main_state.last_tick;
  EXPECT_EQ(get_server_tick(), last);
  clock.now += 200;  // inside the trusted 400 ms: the measured rate
  EXPECT_EQ(get_server_tick(), last + 5);
  clock.now += 800;  // 1000 ms after the report: 10 measured, then 15 at 40 ms
  EXPECT_EQ(get_server_tick(), last + 25);
}

TEST_F(game_clock, a_window_of_equal_ticks_counts_as_one_tick) {
  main_state& m = g_main_state;
  m.window_tick = m.window_start_tick = 700;
  m.window_time = 99000;
  m.window_start_time = 98500;
  m.last_tick = 700;
  m.last_tick_time = 100000;
  clock.now = 100100;
  EXPECT_EQ(get_server_tick(), 700u);  // 100 ms at 500 ms per "tick"
  EXPECT_EQ(get_tick_rate(), 0.0f);
  m.window_time = m.window_start_time;  // and no span at all
  EXPECT_EQ(get_server_tick(), 700u + 100);
}

TEST_F(game_clock, tick_zero_clears_and_the_tick_holds_until_the_next_report) {
  uint32_t tick = 50;
  record_server_tick(tick);
  run_server(tick, 1000);
  ASSERT_GT(get_tick_rate(), 0.0f);
  uint32_t before = get_server_tick();
  record_server_tick(0);  // a map change
  const main_state& m = g_main_state;
  EXPECT_EQ(m.window_tick, 0u);
  EXPECT_EQ(m.window_start_tick, 0u);
  EXPECT_EQ(m.window_time, 0u);
  EXPECT_EQ(m.last_tick_time, 0u);
  EXPECT_EQ(get_tick_rate(), 0.0f);
  // no report yet on the new map: the tick stays where it was, however late
  for (uint32_t later : {0u, 300u, 5000u, 90000u}) {
    clock.now = 200000 + later;
    EXPECT_EQ(get_server_tick(), before) << later;
  }
}

// The first reports of a new map give no measured rate yet: the tick goes on
// at the nominal 40 ms, whatever the new map's tick values are, and the rate
// window is measured from those reports only.
TEST_F(game_clock, the_first_reports_after_a_map_change_never_make_the_tick_jump) {
  uint32_t tick = 50;
  record_server_tick(tick);
  run_server(tick, 1000);
  record_server_tick(0);
  clock.now += 3000;
  for (uint32_t first : {5000000u, 3u}) {
    SCOPED_TRACE(first);
    record_server_tick(0);
    clock.now += 500;
    record_server_tick(first);
    EXPECT_EQ(get_server_tick(), first);
    clock.now += 100;
    EXPECT_EQ(get_server_tick(), first + 2);  // 100 ms at 40 ms per tick
    clock.now += 300;
    EXPECT_EQ(get_server_tick(), first + 10);
    uint32_t t = first + 10;
    record_server_tick(t);
    run_server(t, 1000);
    EXPECT_NEAR(get_tick_rate(), 25.0f, 0.5f);
    uint32_t last = g_main_state.last_tick;
    clock.now += 200;
    EXPECT_EQ(get_server_tick(), last + 5);
  }
}

// timeGetTime wraps past 2^32 every 49.7 days, and another game thread may
// record a tick between a reader's look at the clock and its use: every time
// difference is taken in 32 bits, a negative one as none.
TEST_F(game_clock, tick_times_are_compared_in_32_bits_across_the_wrap) {
  clock.now = 0xFFFFF7CCu;
  uint32_t tick = 1000;
  record_server_tick(tick);
  run_server(tick, 2000);
  ASSERT_EQ(clock.now, 0xFFFFFF9Cu);  // the last report, 100 ms before the wrap
  uint32_t last = g_main_state.last_tick;
  clock.now += 200;  // 100 ms past the wrap
  EXPECT_EQ(get_server_tick(), last + 5);
  // the server runs on across the wrap, twice as fast: the window follows
  for (int i = 0; i < 100; i++) {
    clock.now += 20;
    record_server_tick(++tick);
  }
  EXPECT_LT(clock.now, 0x10000u);
  EXPECT_NEAR(get_tick_rate(), 50.0f, 1.0f);
  last = g_main_state.last_tick;
  clock.now += 100;
  EXPECT_EQ(get_server_tick(), last + 5);
  // a report that came in after this reader read the clock
  g_main_state.last_tick_time = clock.now + 3;
  EXPECT_EQ(get_server_tick(), last);
  // the server time's age, across the wrap
  g_main_state.server_seconds = 700000000;
  g_main_state.server_seconds_time = 0xFFFFF000u;
  clock.now = 0x00000BB8u;  // 7096 ms later
  EXPECT_EQ(get_server_unix_time(), 700000000u + 978307200u + 7);
  g_main_state.server_seconds_time = clock.now + 5;  // recorded after this reader read the clock
  EXPECT_EQ(get_server_unix_time(), 700000000u + 978307200u);
}

TEST_F(game_clock, server_unix_time) {
  time_t local = time(nullptr);
  uint32_t before = get_server_unix_time();
  EXPECT_LE((uint32_t)local, before);
  EXPECT_LE(before, (uint32_t)time(nullptr));
  g_main_state.server_seconds = 700000000;
  g_main_state.server_seconds_time = 100000;
  clock.now = 102999;
  EXPECT_EQ(get_server_unix_time(), 700000000u + 978307200u + 2);
}

TEST_F(game_clock, map_type_and_map_kinds) {
  struct {
    uint32_t id;
    uint16_t type;
  } maps[] = {
      {38, 6},    // competitive
      {1315, 7},  // competitive
      {894, 8},   // the special-mode map
      {1154, 9},  // the map-log map
      {1099, 6}, {96, 6}, {95, 6}, {968, 6}, {899, 6},
      {15, 2},    // an open-world map
      {350, 2},   // the special-mode map by id
      {1000, 8},  // another map of the special type
  };
  for (const auto& m : maps) add_fake_content(44, m.id)->type44 = m.type;
  cache_map_types();
  EXPECT_EQ(g_map_type_cache.competitive[0], 6u);
  EXPECT_EQ(g_map_type_cache.competitive[6], 7u);
  EXPECT_EQ(g_map_type_cache.map_log, 9u);
  EXPECT_EQ(g_map_type_cache.special_mode, 8u);

  struct map_case {
    uint16_t id, type;
    int wvw, special;
  } cases[] = {{38, 6, 1, 0}, {1315, 7, 1, 0}, {15, 2, 0, 0}, {350, 2, 0, 1}, {1000, 8, 0, 1},
               {894, 8, 0, 1}, {4242, 0, 0, 0}, {0, 0, 0, 0}};
  for (const map_case& c : cases) {
    g_main_state.map_id = c.id;
    EXPECT_EQ(get_map_id(), c.id);
    EXPECT_EQ(get_map_type(), c.type) << c.id;
    EXPECT_EQ(is_wvw_map(), c.wvw) << c.id;
    EXPECT_EQ(is_special_mode_map(), c.special) << c.id;
  }
  // a competitive map type that was not found is cached as 0: neither map id
  // 0 nor a map without a definition (both of type 0) counts as WvW
  g_map_type_cache.competitive[3] = 0;
  for (uint16_t id : {0, 4242}) {
    g_main_state.map_id = id;
    EXPECT_EQ(get_map_type(), 0u) << id;
    EXPECT_EQ(is_wvw_map(), 0) << id;
  }
}

TEST_F(game_clock, ui_is_visible_with_a_shown_self_agent_outside_state_10) {
  fake_agent* self = add_fake_agent(3, layout_kind_player);
  EXPECT_EQ(is_ui_visible(), 0);  // no self agent
  self_game_agent = self->agent;
  EXPECT_EQ(is_ui_visible(), 0);  // bit 5 clear
  self->agent->flags |= layout_agent_ui_shown;
  EXPECT_EQ(is_ui_visible(), 1);
  g_main_state.ui_state = 10;
  EXPECT_EQ(is_ui_visible(), 0);
  g_main_state.ui_state = 11;
  EXPECT_EQ(is_ui_visible(), 1);
  g_game_clock_links.get_self_game_agent = nullptr;
  EXPECT_EQ(is_ui_visible(), 0);
}

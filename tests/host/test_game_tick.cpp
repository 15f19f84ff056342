// The frame-start and game-tick hooks: the frame stamps, the deferred start
// of the first tick (passive without a game context, the content check, the
// four workers), the upkeep of the later ticks and the pacing of an inactive
// game, against the fake game.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

#include "combat/name_tables.h"
#include "combat/stat_kinds.h"
#include "combat/worker_threads.h"
#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "handler_fixture.h"
#include "host/game_tick.h"
#include "ui/panel_registry.h"

namespace {

std::vector<int64_t> delays;  // the sleeps asked for, in 100-ns units
LONG NTAPI record_delay(BOOLEAN, const LARGE_INTEGER* interval) {
  delays.push_back(interval->QuadPart);
  return 0;
}

class game_tick : public handler_test {
 protected:
  void SetUp() override {
    handler_test::SetUp();
    g_main_state.deferred_init_state = deferred_init_pending;
    g_main_state.event_thread = g_main_state.combat_tick_thread = g_main_state.stats_worker =
        g_main_state.agent_thread = INVALID_HANDLE_VALUE;
    g_main_state.content_mismatch = 0;
    delays.clear();
  }
  void TearDown() override {
    // the workers end after their pass in progress: wait for them before the
    // world they read goes
    std::vector<HANDLE> workers;
    for (HANDLE h : {g_main_state.event_thread, g_main_state.combat_tick_thread, g_main_state.stats_worker,
                     g_main_state.agent_thread}) {
      HANDLE copy = nullptr;
      if (h != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
        workers.push_back(copy);
    }
    stop_worker_threads();
    for (HANDLE h : workers) {
      EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0) << "a worker did not end";
      CloseHandle(h);
    }
    handler_test::TearDown();
  }
  void tick() {
    hook_context c = registers();
    handle_game_tick(&c);
  }
  // the content record that tells the game's content layout
  void content_layout(uint16_t value) {
    layout_content* record = add_fake_content(311, 9);
    std::memcpy(reinterpret_cast<uint8_t*>(record) + 168, &value, sizeof(value));
  }
  static int installed_handlers() {
    int n = 0;
    for (uint32_t t = 0; t < 65536; t++) n += g_combat_context.message_handler_table[t] != nullptr;
    return n;
  }
  static int running_workers() {
    int n = 0;
    for (HANDLE h : {g_main_state.event_thread, g_main_state.combat_tick_thread, g_main_state.stats_worker,
                     g_main_state.agent_thread})
      n += h != INVALID_HANDLE_VALUE && WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    return n;
  }
};

TEST_F(game_tick, the_frame_start_counts_frames_and_the_tick_measures_from_it) {
  uint32_t frames = g_main_state.game_frame_counter;
  hook_context c = registers();
  handle_frame_start(&c);
  uint64_t start_us = g_main_state.frame_times[0];
  EXPECT_EQ(g_main_state.game_frame_counter, frames + 1);
  EXPECT_GE(g_main_state.frame_times[1] + 1, start_us / 1000);
  EXPECT_LE(g_main_state.frame_times[1], start_us / 1000 + 1);
  EXPECT_GE(g_main_state.frame_times[2], start_us);
  g_main_state.deferred_init_state = deferred_init_passive;  // the upkeep is not what is measured here
  Sleep(20);
  tick();
  EXPECT_GE(g_main_state.frame_times[3], 15000u);
  EXPECT_LT(g_main_state.frame_times[3], 2000000u);
  EXPECT_GE(g_main_state.frame_times[4], 15u);
  // the third pair is read a moment after the first on both ends, so the two
  // spans agree to within the clock reads between them
  EXPECT_LE(g_main_state.frame_times[5], g_main_state.frame_times[3] + 1000);
  EXPECT_GE(g_main_state.frame_times[5] + 1000, g_main_state.frame_times[3]);
}

// No game context at the first tick: the program stays passive for good, no
// handlers, no workers, no upkeep.
TEST_F(game_tick, a_first_tick_without_a_game_context_leaves_the_program_passive) {
  g_fake_game.context_ready = 0;
  tick();
  EXPECT_EQ(g_main_state.deferred_init_state, (uint32_t)deferred_init_passive);
  EXPECT_EQ(installed_handlers(), 0);
  EXPECT_EQ(running_workers(), 0);
  EXPECT_EQ(g_fake_game.registered_threads, 0);
  g_fake_game.context_ready = 1;
  ctx->combat_end_test = 0;
  tick();  // later ticks do nothing: no combat-end check ran
  EXPECT_EQ(ctx->combat_end_test, 0);
  EXPECT_EQ(g_main_state.deferred_init_state, (uint32_t)deferred_init_passive);
}

// A content layout that is not the expected one: reported, processing
// disabled, one empty skill entry; the workers start all the same.
TEST_F(game_tick, a_content_mismatch_is_reported_and_the_workers_start_all_the_same) {
  content_layout(5);
  log_file log(L"game_tick_log", L"kestrix.log");
  size_t errors = get_error_window_requests();
  tick();
  EXPECT_EQ(g_main_state.deferred_init_state, (uint32_t)deferred_init_done);
  EXPECT_EQ(g_main_state.content_mismatch, 1u);
  EXPECT_EQ(g_main_state.processing_disabled, 1u);
  EXPECT_EQ(ctx->skill_count, 1u);
  EXPECT_EQ(skill_entry_by_id(ctx, 5491), &ctx->skill_table[0]);
  EXPECT_EQ(get_error_window_requests(), errors + 1);
  EXPECT_STREQ(newest_message(9)->text, "<c=#FF6060>error</c>: content mismatch");
  EXPECT_NE(log.read().find("error: content mismatch"), std::string::npos);
  EXPECT_EQ(installed_handlers(), 9);
  EXPECT_TRUE(wait_for([] { return g_fake_game.registered_threads == 4; }));
  EXPECT_EQ(running_workers(), 4);
  EXPECT_EQ(GetThreadPriority(g_main_state.combat_tick_thread), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetThreadPriority(g_main_state.event_thread), THREAD_PRIORITY_NORMAL);
}

// The whole deferred start on a game with the expected layout: the stat
// kinds, the handlers, the content set-up (the skill table from the game's
// skill range), the four workers, and the skills the area buffs windows list.
TEST_F(game_tick, the_first_tick_builds_the_content_tables_and_starts_the_workers_once) {
  content_layout(4);
  init_panel_registry(&g_panel_registry);
  panel* buffs = get_or_create_bufftable(&g_panel_registry, 0);
  ASSERT_NE(buffs, nullptr);
  uint32_t* lists = static_cast<uint32_t*>(get_panel_params(buffs, bufftable_params_bytes));
  lists[10] = 740;  // list 1 (offset 40): 740, 725, then the end
  lists[11] = 725;
  lists[34] = 718;  // list 2 (offset 136)
  lists[36] = 719;  // after the end of list 2: not met
  tick();
  EXPECT_EQ(g_main_state.deferred_init_state, (uint32_t)deferred_init_done);
  EXPECT_EQ(g_main_state.content_mismatch, 0u);
  EXPECT_EQ(ctx->skill_count, 69100u);  // no skill from 68000 on in the fake game
  // the statistic kinds are built: kind 1's comparator and name are set
  EXPECT_NE(get_stat_kind_table(ctx)[1].comparator, nullptr);
  EXPECT_NE(get_stat_kind_table(ctx)[1].name, nullptr);
  EXPECT_EQ(installed_handlers(), 9);
  EXPECT_TRUE(wait_for([] { return g_fake_game.registered_threads == 4; }));
  EXPECT_EQ(running_workers(), 4);
  for (uint32_t id : {740u, 725u, 718u}) EXPECT_EQ(ctx->skill_table[id].initialised, 1) << id;
  EXPECT_EQ(ctx->skill_table[719].initialised, 0);
  HANDLE first = g_main_state.combat_tick_thread;
  tick();  // never again
  EXPECT_EQ(g_main_state.combat_tick_thread, first);
  EXPECT_EQ(g_fake_game.registered_threads, 4);
}

// Every later tick: the combat-end check, the pending name requests handed to
// the game.
TEST_F(game_tick, later_ticks_check_the_combat_end_and_hand_over_name_requests) {
  g_main_state.deferred_init_state = deferred_init_done;
  ctx->combat_end_test = 0;
  add_fake_text(4242, L"a name");
  char target[128] = {};
  push_name_request(&g_name_request_queue, 4242, 2, 4242, target);
  ASSERT_NE(g_name_request_queue.head, nullptr);
  tick();
  EXPECT_EQ(ctx->combat_end_test, 1);
  EXPECT_EQ(g_name_request_queue.head, nullptr);
  EXPECT_EQ(count_fake_text_requests(), 1u);
  complete_fake_text_requests();
}

// The pacing: ticks at least 66 ms apart while the game window is inactive or
// minimised and slowva is set; never otherwise.
TEST_F(game_tick, an_inactive_game_with_slowva_ticks_no_faster_than_every_66_ms) {
  ASSERT_EQ(resolve_delay_execution(), 1);
  delay_execution_fn saved = delay_execution;
  delay_execution = record_delay;
  struct pacing_case {
    uint32_t slowva, minimised;
    bool sleeps;
  };
  for (pacing_case p : {pacing_case{1, 1, true}, {0, 1, false}, {1, 0, false}, {0, 0, false}}) {
    SCOPED_TRACE(std::to_string(p.slowva) + "/" + std::to_string(p.minimised));
    g_settings.slowva = p.slowva;
    g_panel_registry.minimised = p.minimised;
    g_main_state.frame_times[6] = 0;
    delays.clear();
    EXPECT_EQ(pace_game_tick(), 0u);  // the first tick in a long while
    Sleep(10);
    uint32_t slept = pace_game_tick();
    if (p.sleeps) {
      EXPECT_GE(slept, 50u);
      EXPECT_LE(slept, 57u);
      ASSERT_EQ(delays.size(), 1u);
      EXPECT_EQ(delays[0], -(int64_t)slept * 10000);
      // the next tick is measured from the end of the sleep (which returned at once here)
      EXPECT_GE(pace_game_tick(), slow_tick_ms - 2);
    } else {
      EXPECT_EQ(slept, 0u);
      EXPECT_TRUE(delays.empty());
    }
  }
  delay_execution = saved;
  g_panel_registry.minimised = 0;
}

}  // namespace

// The four worker threads for real, on the fake game: start, their passes,
// the events they queue reaching the event thread, and the stop.
#include <vector>

#include "worker_fixture.h"

namespace {

// What the event thread processed, kept under a lock (the test reads it
// while the threads run).
struct processed_log {
  CRITICAL_SECTION lock;
  std::vector<combat_event> events;
  std::vector<DWORD> threads;
  processed_log() { InitializeCriticalSection(&lock); }
} g_processed;

void record_processed(combat_event* e) {
  EnterCriticalSection(&g_processed.lock);
  g_processed.events.push_back(*e);
  g_processed.threads.push_back(GetCurrentThreadId());
  LeaveCriticalSection(&g_processed.lock);
}

// the thread that processed the first event of the state-change code, or 0
DWORD processed_on(uint8_t code, uint32_t skill_id) {
  EnterCriticalSection(&g_processed.lock);
  DWORD found = 0;
  for (size_t i = 0; i < g_processed.events.size() && !found; i++) {
    const combat_event& e = g_processed.events[i];
    if (e.ev.state_change == code && e.ev.skill_id == skill_id) found = g_processed.threads[i];
  }
  LeaveCriticalSection(&g_processed.lock);
  return found;
}

template <class F>
bool wait_for(F done, DWORD ms) {
  for (DWORD waited = 0; waited < ms; waited += 10) {
    if (done()) return true;
    Sleep(10);
  }
  return done();
}

volatile LONG g_polled_mate = 0;
agent_record* g_mate = nullptr;

class threads : public worker_test {
 protected:
  HANDLE copies[4] = {};  // our own handles of the four threads, main-state order

  void SetUp() override {
    worker_test::SetUp();
    EnterCriticalSection(&g_processed.lock);
    g_processed.events.clear();
    g_processed.threads.clear();
    LeaveCriticalSection(&g_processed.lock);
    g_later_hooks.process_event = record_processed;
  }
  void TearDown() override {
    stop_worker_threads();
    for (HANDLE& h : copies) {
      if (!h) continue;
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
      h = nullptr;
    }
    worker_test::TearDown();
  }
  void keep_copies() {
    worker_state& w = g_worker_state;
    HANDLE slots[4] = {w.event_thread, w.combat_tick_thread, w.stats_worker, w.agent_thread};
    for (int i = 0; i < 4; i++)
      DuplicateHandle(GetCurrentProcess(), slots[i], GetCurrentProcess(), &copies[i], 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
  }
};

TEST_F(threads, the_workers_run_their_passes_and_their_events_reach_the_event_thread) {
  worker_state& w = g_worker_state;
  g_mate = make_agent(61, agent_kind_player);
  g_mate->in_squad = 1;
  g_polled_mate = 0;
  g_worker_hooks.poll_agent_state = [](agent_record* a) {
    if (a == g_mate) InterlockedIncrement(&g_polled_mate);
  };
  g_worker_hooks.advance_cast_progress = [](agent_record*) {
    InterlockedIncrement(&g_worker_hook_calls[whook_advance_cast_progress]);
  };
  g_worker_hooks.sample_agent_tick = [](agent_record*) {
    InterlockedIncrement(&g_worker_hook_calls[whook_sample_agent_tick]);
  };
  layout_squad* squad = set_fake_squad(1);

  // the purge as a stand-in that counts its passes
  g_worker_hooks.purge_saved_agents = [](combat_context*) {
    InterlockedIncrement(&g_worker_hook_calls[whook_purge_saved_agents]);
  };
  ASSERT_EQ(start_worker_threads(g_fake_game.context), 4u);
  keep_copies();

  EXPECT_EQ(GetThreadPriority(w.combat_tick_thread), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetThreadPriority(w.stats_worker), THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(GetThreadPriority(w.agent_thread), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(GetThreadPriority(w.event_thread), THREAD_PRIORITY_NORMAL);

  // each attaches itself to the game; the event thread takes the events
  EXPECT_TRUE(wait_for([] { return g_fake_game.registered_threads == 4; }, 5000));
  EXPECT_TRUE(wait_for([&] { return get_event_thread() == w.event_thread; }, 5000));

  // a marker placed now: the combat tick's notice is processed on the event
  // thread
  float* marker = reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(squad) + 328 + 16 * 2);
  marker[0] = 12.0f;
  ASSERT_TRUE(wait_for([] { return processed_on(state_squad_marker, 2) != 0; }, 5000));
  EXPECT_EQ(processed_on(state_squad_marker, 2), GetThreadId(w.event_thread));

  // the passes reach the agents
  EXPECT_TRUE(wait_for([] { return g_polled_mate > 0; }, 5000));
  EXPECT_TRUE(wait_for([] { return g_worker_hook_calls[whook_advance_cast_progress] > 0; }, 5000));
  EXPECT_TRUE(wait_for([] { return g_worker_hook_calls[whook_refresh_squad_graphs_window] > 0; }, 5000));
  EXPECT_GT(g_worker_hook_calls[whook_sample_agent_tick], 0);
  EXPECT_GT(g_worker_hook_calls[whook_purge_saved_agents], 0);

  // passes per second, counted in one-second windows (the agent thread's 10 ms
  // period gives it many more passes than the 100 ms combat tick)
  // (the first window closes at once with the first pass's count)
  EXPECT_TRUE(wait_for([&] { return w.pass_stats[timed_agent_thread].passes_per_second >= 20; }, 8000));
  EXPECT_GT(w.pass_stats[timed_agent_thread].total_passes, w.pass_stats[timed_combat_tick].total_passes);
  EXPECT_GT(w.pass_stats[timed_combat_tick].total_passes, 0u);
  EXPECT_GT(w.pass_stats[timed_stats_worker].total_passes, 0u);
}

TEST_F(threads, a_stop_ends_every_worker_within_its_period) {
  worker_state& w = g_worker_state;
  ASSERT_EQ(start_worker_threads(g_fake_game.context), 4u);
  keep_copies();
  ASSERT_TRUE(wait_for([&] { return get_event_thread() == w.event_thread; }, 5000));
  ASSERT_TRUE(wait_for([&] { return w.pass_stats[timed_combat_tick].total_passes > 0; }, 5000));

  EXPECT_EQ(stop_worker_threads(), 4u);
  EXPECT_EQ(w.event_thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(w.combat_tick_thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(w.stats_worker, INVALID_HANDLE_VALUE);
  EXPECT_EQ(w.agent_thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(get_event_thread(), INVALID_HANDLE_VALUE) << "producers no longer queue to it";

  // the event thread is woken from its 214748 ms sleep; the timed workers end
  // after the pass and wait in progress (100 ms at most, with room for a
  // busy machine)
  const char* names[4] = {"event thread", "combat tick", "stats worker", "agent thread"};
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(names[i]);
    ASSERT_EQ(WaitForSingleObject(copies[i], 3000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(copies[i], &code);
    EXPECT_EQ(code, 0u);
  }
  EXPECT_EQ(stop_worker_threads(), 0u) << "nothing left to stop";
}

}  // namespace

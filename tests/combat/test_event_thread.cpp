// The event processing on the real event thread of the four workers, over
// the fake game: a squad hit on an encounter NPC while the squad waits for
// its target, from the producer on a game thread to the notices the
// extensions would get.
#include <algorithm>
#include <vector>

#include "processing_fixture.h"
#include "worker_fixture.h"

namespace {

// What the statistics step saw on the event thread, kept under a lock.
struct seen_log {
  CRITICAL_SECTION lock;
  std::vector<apply_call> calls;
  std::vector<uint8_t> state_changes;
  std::vector<DWORD> threads;
  seen_log() { InitializeCriticalSection(&lock); }
  void clear() {
    EnterCriticalSection(&lock);
    calls.clear();
    state_changes.clear();
    threads.clear();
    LeaveCriticalSection(&lock);
  }
  size_t count_state(uint8_t code) {
    EnterCriticalSection(&lock);
    size_t n = 0;
    for (uint8_t c : state_changes) n += c == code;
    LeaveCriticalSection(&lock);
    return n;
  }
} g_seen;

void note_apply(agent_record* a, combat_event* e, agent_record* acting, agent_record* affected) {
  EnterCriticalSection(&g_seen.lock);
  g_seen.calls.push_back({a, e->ev.src, e->ev.dst, acting, affected, e->event_flags});
  g_seen.state_changes.push_back(e->ev.state_change);
  g_seen.threads.push_back(GetCurrentThreadId());
  LeaveCriticalSection(&g_seen.lock);
}

class event_thread_test : public worker_test {
 protected:
  uint32_t saved_has_combat_extension = 0;

  void SetUp() override {
    worker_test::SetUp();
    // the real event thread takes the place of the fixture's consumer: until
    // it registers, events are dropped, as they are in the program (the
    // combat tick's first poll announces every value before that)
    consumer.finish();
    set_event_thread(nullptr);
    reset_event_hooks();
    g_seen.clear();
    // the real processing on the event thread
    g_later_hooks.process_event = process_queued_event;
    g_later_hooks.process_local_event = process_queued_local_event;
    g_event_hooks.apply_event_to_agent = note_apply;
    plant_recording_extension();
    saved_has_combat_extension = g_main_state.has_combat_extension;
    g_main_state.has_combat_extension = 1;
  }
  void TearDown() override {
    stop_worker_threads();
    Sleep(100);  // the event thread leaves its last procedure
    g_main_state.has_combat_extension = saved_has_combat_extension;
    worker_test::TearDown();
    reset_event_hooks();
    reset_extension_table();
  }
};

TEST_F(event_thread_test, a_squad_hit_on_an_encounter_npc_sets_the_target_through_the_real_threads) {
  agent_record* self = make_self(61);
  fake_agent* fb = nullptr;
  agent_record* boss = make_agent(301, agent_kind_npc, &fb);
  boss->species_id = 500;
  boss->species_category = 1;
  name_entry boss_name{};
  std::strcpy(boss_name.name, "Stone Warden");
  boss->species_entry = &boss_name;
  // a squad combat waits for its target (the combat start sets this)
  uint64_t start = timeGetTime() - 500;
  ctx->combat_start = start;
  ctx->squad_state = 3;
  ctx->log_id = 1;
  const char* line = "squad: <c=#FFFF60>combat set to 500:0 (Stone Warden)</c>";
  int lines = count_messages(3, line);

  ASSERT_EQ(start_worker_threads(g_fake_game.context), 4u);
  HANDLE event_thread = g_worker_state.event_thread;
  ASSERT_TRUE(wait_for([&] { return get_event_thread() == event_thread; }, 5000));
  DWORD event_thread_id = GetThreadId(event_thread);

  // the hit, from a game thread
  DWORD sent = timeGetTime();
  emit_direct_hit(self, boss, 100, 1200, 0, result_hit);
  ASSERT_TRUE(wait_for([] { return g_seen.count_state(state_target_set) > 0; }, 5000));
  EXPECT_EQ(ctx->squad_state, 1u);
  EXPECT_EQ(ctx->target_agent_id, boss->id);
  EXPECT_EQ(ctx->log_id, 500u);
  EXPECT_EQ(ctx->target_interaction, 1);
  EXPECT_EQ(boss->fought_squad, 1);
  // a second hit chooses nothing new
  emit_direct_hit(self, boss, 100, 800, 0, result_hit);
  ASSERT_TRUE(wait_for([] {
    EnterCriticalSection(&g_seen.lock);
    size_t n = g_seen.calls.size();
    LeaveCriticalSection(&g_seen.lock);
    return n >= 5;  // two hits on two agents, and the target notice on the boss
  }, 5000));
  Sleep(200);
  EXPECT_EQ(count_messages(3, line) - lines, 1);
  EXPECT_EQ(g_seen.count_state(state_target_set), 1u);
  EXPECT_EQ(ctx->reset_pending, 1) << "a hit on the target that fought the squad asks for the reset";

  EnterCriticalSection(&g_seen.lock);
  for (DWORD t : g_seen.threads) EXPECT_EQ(t, event_thread_id);
  LeaveCriticalSection(&g_seen.lock);

  // the encounter log took both hits and the target notice, in order (the
  // combat tick's own notices, such as the low tick rate of the fake game,
  // are logged beside them)
  std::vector<log_event> logged;
  pool_iterator it;
  for (void* p = begin_pool_forward(ctx->encounter_log_events, &it); p; p = step_pool_forward(&it)) {
    log_event* item = static_cast<log_event*>(p);
    if (item->ev.state_change == state_none || item->ev.state_change == state_target_set) logged.push_back(*item);
  }
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0].ev.value, 1200);
  EXPECT_EQ(logged[0].ev.src, self->id);
  EXPECT_EQ(logged[1].ev.state_change, state_target_set);
  EXPECT_EQ(logged[1].ev.src, 500u);
  EXPECT_EQ(logged[1].ev.dst, boss->id);
  EXPECT_EQ(logged[2].ev.value, 800);

  // the extensions: the target notice locally at once, every area notice
  // 2790 ms after its event
  ASSERT_TRUE(wait_for([] { return delivered().size() == 4; }, 8000));
  std::vector<delivered_notice> got = delivered();
  std::vector<delivered_notice> area;
  std::vector<delivered_notice> local;
  for (const delivered_notice& d : got) (d.local ? local : area).push_back(d);
  // the timers fire on several threads: in sequence order
  std::sort(area.begin(), area.end(), [](const delivered_notice& x, const delivered_notice& y) { return x.id < y.id; });
  ASSERT_EQ(local.size(), 1u);
  ASSERT_EQ(area.size(), 3u);
  EXPECT_EQ(local[0].event.state_change, state_target_set);
  EXPECT_EQ(local[0].id, 2u);
  EXPECT_EQ(local[0].destination.id, boss->id);
  EXPECT_EQ(area[0].id, 2u);
  EXPECT_EQ(area[0].event.value, 1200);
  EXPECT_EQ(area[0].source.id, self->id);
  EXPECT_EQ(area[0].source.self, 1u);
  EXPECT_EQ(area[0].destination.id, boss->id);
  EXPECT_GE(area[0].at - sent + 20, 2790u);
  EXPECT_EQ(area[1].event.state_change, state_target_set);
  EXPECT_EQ(area[2].id, 4u);
  EXPECT_EQ(area[2].event.value, 800);
  EXPECT_TRUE(wait_for([] { return get_pending_notices() == 0; }, 1000));
}

}  // namespace

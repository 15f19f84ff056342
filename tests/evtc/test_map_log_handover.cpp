// The map log changes hands while the event thread appends to it: the local
// player leaves the map over and over (each time the running map log goes to
// its save) while another thread processes hits of the squad. No event may
// land in a list after it was handed to its save, and none may be lost.
#include <atomic>
#include <utility>

#include "combat/processing_fixture.h"

namespace {

struct handed_log {
  item_pool* events;
  uint32_t count_when_handed;
};
std::vector<handed_log> g_handed;

// the save takes the list; a new map log runs from that moment on, so every
// hit belongs to one map log or the next
void keep_map_log(combat_context* ctx, item_pool* events, item_pool* agents, name_entry*) {
  g_handed.push_back({events, count_pool_items(events)});
  release_pool_later(agents);
  ctx->map_log_start = 1;
}

struct appender {
  processing_test* test;
  agent_record* mate;
  agent_record* foe;
  std::atomic<bool> stop{false};
  std::atomic<long> processed{0};
};

class map_log_handover : public processing_test {
 public:
  void process_on(appender* a) {
    while (!a->stop) {
      process(hit(a->mate, a->foe, 100, 10));
      a->processed++;
    }
  }
};

DWORD WINAPI run_appender(void* arg) {
  appender* a = static_cast<appender*>(arg);
  static_cast<map_log_handover*>(a->test)->process_on(a);
  return 0;
}

TEST_F(map_log_handover, no_event_lands_in_a_map_log_after_it_went_to_its_save_and_none_is_lost) {
  uint32_t kept_free_delay = agent_free_delay_ms;
  agent_free_delay_ms = 5;
  g_handed.clear();
  g_later_hooks.save_map_log = keep_map_log;
  g_later_hooks.stop_combat = [](combat_context*) {};
  appender a;
  a.test = this;
  a.mate = player(101, true);
  a.foe = npc(201, 77);
  ctx->map_log_start = 1;
  HANDLE thread = CreateThread(nullptr, 0, run_appender, &a, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  while (a.processed < 50) Sleep(0);

  // the local player arrives and leaves, each time with a map log running
  for (uint16_t i = 0; i < 2000; i++) {
    agent_record* self = make_agent(uint16_t(1000 + i), agent_kind_player);
    self->in_squad = 1;
    ctx->self_agent = self;
    remove_agent(self);
  }
  a.stop = true;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);

  uint64_t logged = 0;
  int late = 0;
  for (const handed_log& h : g_handed) {
    uint32_t now = 0;
    pool_iterator it;
    for (log_event* e = static_cast<log_event*>(begin_pool_forward(h.events, &it)); e;
         e = static_cast<log_event*>(step_pool_forward(&it)))
      if (e->ev.state_change == 0) now++;
    uint32_t all = count_pool_items(h.events);
    if (all != h.count_when_handed) late++;
    logged += now;
  }
  pool_iterator it;
  for (log_event* e = static_cast<log_event*>(begin_pool_forward(ctx->map_log_events, &it)); e;
       e = static_cast<log_event*>(step_pool_forward(&it)))
    if (e->ev.state_change == 0) logged++;
  EXPECT_EQ(g_handed.size(), 2000u);
  EXPECT_EQ(late, 0) << "lists that grew after they went to their save";
  EXPECT_EQ(logged, (uint64_t)a.processed) << "hits the map logs took";
  for (const handed_log& h : g_handed) release_pool_later(h.events);
  g_handed.clear();
  agent_free_delay_ms = kept_free_delay;
  Sleep(50);  // the removed agents' timers
}

}  // namespace

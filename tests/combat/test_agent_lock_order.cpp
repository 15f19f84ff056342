// The lock order under load: threads registering, classifying and removing
// agents (players joining and leaving the squad among them), threads ending
// combat and walking the agents as the windows do, all at once for a few
// seconds. Ending combat (the real stop_combat, between real combat starts)
// and adding a log agent (the real one, to the encounter log and to a map
// log that runs all along) take the combat lock and then each agent's own
// lock; removal and a member leaving the squad must take them in the same
// order, or the threads deadlock. Afterwards no agent may be lost: every registered agent is found
// by its instance id and in its slot, every removed one is gone, and every
// registration and removal reached the event thread.
#include <atomic>
#include <vector>

#include "agent_fixture.h"
#include "combat/squad_combat.h"
#include "evtc/log_agent.h"

namespace {

constexpr int registering_threads = 4;
constexpr int agents_per_thread = 48;
constexpr int combat_threads = 2;
constexpr DWORD run_ms = 3000;
constexpr DWORD deadlock_ms = 30000;

std::atomic<bool> stop_flag;
std::atomic<long> log_agent_adds;
std::atomic<long> combat_stops;

// the real combat start and stop, counted: the stop takes the combat lock and
// then every tracked agent under its own lock, adding each to the log
void counted_stop_combat(combat_context* c) {
  stop_combat(c);
  combat_stops++;
}

// the real log agents, counted: the combat lock around the list, the agent
// read under its own lock (held by the caller)
int counted_add_log_agent(combat_context* c, agent_record* a, item_pool* agents, item_pool* events, int which) {
  log_agent_adds++;
  return add_log_agent(c, a, agents, events, which);
}

struct worker {
  int index;
  std::vector<fake_agent*> fakes;
  std::vector<agent_record*> records;  // null while not registered
  long registrations = 0;
  long removals = 0;
  uint32_t seed;

  uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
  uint16_t instance(int i) const { return uint16_t(1000 + index * 100 + i); }
};

DWORD WINAPI run_registering(void* arg) {
  worker* w = static_cast<worker*>(arg);
  while (!stop_flag) {
    int i = (int)(w->next() % agents_per_thread);
    agent_record*& r = w->records[i];
    fake_agent* f = w->fakes[i];
    if (!r) {
      r = new_agent_record();
      register_agent(r, w->instance(i));
      update_agent_kind(r);  // players join the squad here
      w->registrations++;
    } else if (f->player && (w->next() & 3) == 0) {
      f->member->in_party = !f->member->in_party;  // join or leave the squad
      update_agent_kind(r);
    } else {
      remove_agent(r);
      r = nullptr;
      w->removals++;
    }
  }
  return 0;
}

// combats opened and closed over and over: every close walks all agents;
// while a combat runs, removals and leavers go into its log
DWORD WINAPI run_combat_ends(void*) {
  while (!stop_flag) {
    start_combat(&g_combat_context);
    Sleep(1);
    g_later_hooks.stop_combat(&g_combat_context);
    Sleep(1);
  }
  return 0;
}

// the windows: the agent lock, then each agent under its own lock
DWORD WINAPI run_window_walks(void*) {
  combat_context* c = &g_combat_context;
  while (!stop_flag) {
    enter_list_lock(c);
    for_each_tracked(c, [](agent_record* a) {
      lock_agent(a);
      volatile uint16_t kind = a->kind;
      (void)kind;
      unlock_agent(a);
    });
    leave_list_lock(c);
    Sleep(0);
  }
  return 0;
}

class lock_order : public agent_test {};

TEST_F(lock_order, registering_removing_and_ending_combat_at_once_neither_deadlocks_nor_loses_agents) {
  agent_free_delay_ms = 5;
  pool_release_delay_ms = 5;
  stop_flag = false;
  log_agent_adds = 0;
  combat_stops = 0;
  g_later_hooks.stop_combat = counted_stop_combat;
  g_later_hooks.add_log_agent = counted_add_log_agent;
  // small pools: every combat start and stop makes and releases many
  struct chunk_bytes_restore {
    uint32_t saved = pool_chunk_bytes;
    ~chunk_bytes_restore() { pool_chunk_bytes = saved; }
  } restore_chunk_bytes;
  pool_chunk_bytes = 1024;
  // a map log runs all along: removals and leavers enter it too; a saved
  // encounter log's thread frees its request without writing a file
  ctx->map_log_start = 1;
  struct processing_restore {
    uint32_t saved = g_main_state.processing_disabled;
    ~processing_restore() {
      g_main_state.processing_disabled = saved;
      g_combat_context.map_log_start = 0;
    }
  } restore_processing;
  g_main_state.processing_disabled = 1;

  std::vector<worker> workers(registering_threads);
  for (int t = 0; t < registering_threads; t++) {
    worker& w = workers[t];
    w.index = t;
    w.seed = 12345u + 977u * t;
    w.records.assign(agents_per_thread, nullptr);
    for (int i = 0; i < agents_per_thread; i++) {
      bool player = i % 2 == 0;
      fake_agent* f = add_fake_agent(w.instance(i), player ? agent_kind_player : agent_kind_npc);
      if (player) {
        f->player->wide_name = L"Stress Player";
        for (int k = 0; k < 16; k++) f->player->identity[k] = uint8_t(t * 64 + i + k);
        f->member->in_party = 1;
      }
      w.fakes.push_back(f);
    }
  }

  std::vector<HANDLE> threads;
  for (worker& w : workers) threads.push_back(CreateThread(nullptr, 0, run_registering, &w, 0, nullptr));
  for (int i = 0; i < combat_threads; i++) threads.push_back(CreateThread(nullptr, 0, run_combat_ends, nullptr, 0, nullptr));
  threads.push_back(CreateThread(nullptr, 0, run_window_walks, nullptr, 0, nullptr));
  Sleep(run_ms);
  stop_flag = true;
  DWORD waited = WaitForMultipleObjects((DWORD)threads.size(), threads.data(), TRUE, deadlock_ms);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "a thread is stuck: the locks were taken in opposite orders";
  for (HANDLE h : threads) CloseHandle(h);

  // no agent lost: the registered ones are found, the removed ones are gone
  long registrations = 0, removals = 0;
  uint32_t live = 0;
  for (worker& w : workers) {
    registrations += w.registrations;
    removals += w.removals;
    for (int i = 0; i < agents_per_thread; i++) {
      uint16_t instance = w.instance(i);
      agent_record* r = w.records[i];
      if (r) {
        live++;
        EXPECT_EQ(agent_by_instance_id(ctx, instance), r);
        EXPECT_EQ(ctx->slot_list[r->slot], instance);
      } else {
        EXPECT_EQ(ctx->in_use[instance], 0) << instance;
      }
    }
  }
  uint32_t in_slots = 0;
  for (uint32_t i = 0; i < ctx->slot_count; i++) in_slots += ctx->slot_list[i] != 0;
  EXPECT_EQ(in_slots, live);
  // enough churn to have met every interleaving many times (a loaded machine
  // runs fewer rounds; what counts is that none of them stuck or lost anything)
  EXPECT_GT(registrations, 200);
  EXPECT_GT(combat_stops.load(), 10);
  EXPECT_GT(log_agent_adds.load(), 100);

  // every registration and removal reached the event thread
  std::vector<combat_event> events = take_events();
  long spawned = 0, despawned = 0;
  for (const combat_event& e : events) {
    spawned += e.ev.state_change == 6;
    despawned += e.ev.state_change == 7;
  }
  EXPECT_EQ(spawned, registrations);
  EXPECT_EQ(despawned, removals);

  // everything removed: the slot list and the in-use table are empty again
  for (worker& w : workers)
    for (agent_record*& r : w.records)
      if (r) {
        remove_agent(r);
        r = nullptr;
      }
  for (uint32_t i = 0; i < ctx->slot_count; i++) EXPECT_EQ(ctx->slot_list[i], 0) << i;
  for (worker& w : workers)
    for (int i = 0; i < agents_per_thread; i++) EXPECT_EQ(ctx->in_use[w.instance(i)], 0);
  printf("lock order: %ld registrations, %ld removals, %ld combat stops, %ld log adds in %lu ms\n",
         registrations, removals, combat_stops.load(), log_agent_adds.load(), (unsigned long)run_ms);
}

}  // namespace

// Shared set-up of the combat tests: a fresh fake game world, a combat
// context with its placeholders and a skill table, and a consumer thread in
// place of the event thread that keeps a copy of every event it is handed.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/later_hooks.h"
#include "foundation/float_bits.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "host/main_state.h"

#include "consumer_thread.h"
#include "tracked_agent.h"

constexpr uint32_t test_skill_count = 30000;

inline std::vector<combat_event> g_seen_events;
inline std::vector<combat_event> g_seen_local_events;

inline void capture_event(combat_event* e) { g_seen_events.push_back(*e); }
inline void capture_local_event(combat_event* e) { g_seen_local_events.push_back(*e); }

class combat_test : public ::testing::Test {
 protected:
  combat_context* ctx = &g_combat_context;
  consumer_thread consumer;
  agent_record* null_agent = nullptr;

  void SetUp() override {
    install_fake_world();
    reset_later_hooks();
    init_combat_context(ctx);
    init_placeholder_agents(ctx);
    null_agent = ctx->null_agent;
    ctx->skill_count = test_skill_count;
    ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * test_skill_count));
    for (uint32_t i = 0; i < test_skill_count; i++) ctx->skill_table[i].id = i;
    ctx->cleanse_class = 0xEE;
    ctx->strip_class = 0xDD;
    g_later_hooks.process_event = capture_event;
    g_later_hooks.process_local_event = capture_local_event;
    g_seen_events.clear();
    g_seen_local_events.clear();
    consumer.start();
    set_event_thread(consumer.thread);
  }

  void TearDown() override {
    consumer.finish();
    set_event_thread(nullptr);
    remove_fake_world();
  }

  // A tracked agent: a live fake game agent and its linked record.
  agent_record* make_agent(uint16_t instance_id, uint16_t kind, fake_agent** fake_out = nullptr) {
    return add_tracked_agent(ctx, instance_id, kind, fake_out);
  }

  skill_entry* skill(uint32_t id) { return &ctx->skill_table[id]; }

  // Events handed to the consumer since the last call.
  std::vector<combat_event> take_events() {
    consumer.drain();
    std::vector<combat_event> out;
    out.swap(g_seen_events);
    return out;
  }
  std::vector<combat_event> take_local_events() {
    consumer.drain();
    std::vector<combat_event> out;
    out.swap(g_seen_local_events);
    return out;
  }
};

// combat_test with two tracked agents: a player (instance 101) and an NPC (202)
class agent_pair_test : public combat_test {
 public:
  agent_record* a = nullptr;
  agent_record* b = nullptr;
  fake_agent* fa = nullptr;
  fake_agent* fb = nullptr;

 protected:
  void SetUp() override {
    combat_test::SetUp();
    a = make_agent(101, agent_kind_player, &fa);
    b = make_agent(202, agent_kind_npc, &fb);
  }
};

inline uint64_t as_word(const void* p) { return reinterpret_cast<uint64_t>(p); }

inline combat_event blank_event(uint16_t flags) {
  combat_event e;
  std::memset(&e, 0, sizeof(e));
  e.event_flags = flags;
  return e;
}

// Compares all 104 bytes, the time only against the window it was taken in.
inline void expect_same_event(const combat_event& got, combat_event want, uint32_t t0, uint32_t t1,
                              bool timed = true) {
  if (timed) {
    EXPECT_GE(got.ev.time, t0);
    EXPECT_LE(got.ev.time, t1);
    want.ev.time = got.ev.time;
  }
  const uint8_t* g = reinterpret_cast<const uint8_t*>(&got);
  const uint8_t* w = reinterpret_cast<const uint8_t*>(&want);
  for (size_t i = 0; i < sizeof(combat_event); i++)
    EXPECT_EQ(g[i], w[i]) << "byte " << i;
}

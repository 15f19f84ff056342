// Shared set-up of the fight view, statistic kind, breakdown and fight
// summary tests: a combat context with a fixture skill table, agents whose
// fight is their own event pool between their combat entry and last hit, and
// builders of pooled events as the event thread leaves them (sides,
// directions and categories already written).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/later_hooks.h"
#include "combat/view_hooks.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"

constexpr uint32_t fixture_skill_count = 30000;
constexpr uint64_t fight_start = 1000000;  // timeGetTime ms of the fixture fights' start

// The fixture's view of an agent's fight: its own pool (its log pool with
// the squad flag, when it has one) between combat entry and last hit; both
// view windows override the span as the real choice does.
inline int fixture_fight_view(agent_record* agent, fight_view* view, int squad_combat) {
  std::memset(view, 0, sizeof(*view));
  combat_context* ctx = &g_combat_context;
  view->start_ms = agent->combat_enter_time;
  view->end_ms = agent->last_hit_time;
  view->profession = agent->profession;
  view->elite = agent->elite;
  view->subgroup = agent->subgroup;
  view->events = squad_combat && agent->log_pool ? agent->log_pool : agent->event_pool;
  view->stats = &agent->stats;
  if (agent->view_window[0] && agent->view_window[1]) {
    view->start_ms = agent->view_window[0];
    view->end_ms = agent->view_window[1];
  }
  if (squad_combat && ctx->view_window[0] && ctx->view_window[1]) {
    view->start_ms = ctx->view_window[0];
    view->end_ms = ctx->view_window[1];
  }
  if (!view->events) view->events = ctx->empty_pool;
  return 1;
}

class view_test : public ::testing::Test {
 protected:
  combat_context* ctx = &g_combat_context;
  std::vector<agent_record*> agents;

  void SetUp() override {
    reset_later_hooks();
    reset_view_hooks();
    init_combat_context(ctx);
    init_placeholder_agents(ctx);
    ctx->skill_count = fixture_skill_count;
    ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * fixture_skill_count));
    for (uint32_t i = 0; i < fixture_skill_count; i++) ctx->skill_table[i].id = ctx->skill_table[i].second_id = i;
    ctx->cleanse_class = 0xEE;
    ctx->strip_class = 0xDD;
    g_view_hooks.get_fight_view = fixture_fight_view;
  }

  void TearDown() override { reset_view_hooks(); }

  // An agent whose fight runs from fight_start for the given length.
  agent_record* make_agent(uint16_t kind = agent_kind_player, uint64_t length_ms = 60000) {
    agent_record* a = new_agent_record();
    a->id = ctx->next_agent_id++;
    a->kind = kind;
    a->combat_enter_time = fight_start;
    a->last_hit_time = fight_start + length_ms;
    agents.push_back(a);
    return a;
  }

  skill_entry* skill(uint32_t id) { return &ctx->skill_table[id]; }

  static void add(agent_record* a, const combat_event& e) { append_pool_item(a->event_pool, &e); }
};

// ---- pooled events ----

inline combat_event pooled(uint8_t category, uint64_t src, uint64_t dst, uint32_t skill_id, uint64_t time) {
  combat_event e;
  std::memset(&e, 0, sizeof(e));
  e.category = category;
  e.ev.src = src;
  e.ev.dst = dst;
  e.ev.skill_id = skill_id;
  e.ev.time = time;
  e.ev.iff = 1;
  e.src_kind = agent_kind_player;
  e.dst_kind = agent_kind_npc;
  return e;
}

// Sides and directions as seen from the agent the pool belongs to: the
// event's foe-or-friend mark, its side, and its first pair of directions
// (0 and 1 for incoming, 2 and 3 for outgoing).
inline combat_event& seen_from_pool(combat_event& e, uint8_t iff, uint8_t side, uint8_t first_direction) {
  e.ev.iff = iff;
  e.side[0] = side;
  e.direction[0] = first_direction;
  e.direction[1] = (uint8_t)(first_direction + 1);
  return e;
}
inline combat_event& out_foe(combat_event& e) { return seen_from_pool(e, 1, 0, 2); }
inline combat_event& in_foe(combat_event& e) { return seen_from_pool(e, 1, 1, 0); }
inline combat_event& out_friend(combat_event& e) { return seen_from_pool(e, 0, 2, 2); }
inline combat_event& in_friend(combat_event& e) { return seen_from_pool(e, 0, 3, 0); }
// A friendly event of the agent on itself: outgoing, and incoming as its second side.
inline combat_event& self_friend(combat_event& e) {
  bool buffs = e.category == category_buff_remove || e.category == category_buff_apply;
  e.ev.iff = 0;
  e.side[0] = buffs ? 0 : 2;
  e.side[1] = buffs ? 1 : 3;
  e.second_side = 1;
  e.direction[0] = 2;
  e.direction[1] = 3;
  e.direction[2] = 0;
  e.direction[3] = 1;
  return e;
}

inline combat_event strike(uint64_t src, uint64_t dst, uint32_t skill_id, int32_t value, uint64_t time) {
  combat_event e = pooled(category_direct_hit, src, dst, skill_id, time);
  e.ev.value = value;
  return e;
}
inline combat_event tick(uint64_t src, uint64_t dst, uint32_t skill_id, int32_t amount, uint64_t time) {
  combat_event e = pooled(category_buff_damage, src, dst, skill_id, time);
  e.ev.buff = 1;
  e.ev.buff_damage = amount;
  return e;
}
inline combat_event apply(uint64_t src, uint64_t dst, uint32_t skill_id, int32_t duration, uint64_t time) {
  combat_event e = pooled(category_buff_apply, src, dst, skill_id, time);
  e.ev.buff = 1;
  e.ev.value = duration;
  return e;
}

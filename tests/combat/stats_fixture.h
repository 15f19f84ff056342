// Shared set-up of the statistics, squad combat, segment and history tests:
// the agent test world with the statistics' own hooks at their defaults, the
// state-change filter the content set-up fills, a hand-set clock, and a
// watch over the squad messages.
#pragma once
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "combat/agent_statistics.h"
#include "combat/event_hooks.h"
#include "combat/squad_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/fake_clock.h"
#include "foundation/message_log.h"
#include "foundation/record_ring.h"

// The texts a message-log channel received since the watch began, oldest first.
struct message_watch {
  uint32_t channel;
  void* newest_before;
  explicit message_watch(uint32_t ch) : channel(ch) { newest_before = newest(); }
  void* newest() const { return get_prev_ring_record(get_message_log()->rings[channel], nullptr, nullptr); }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    record_ring* ring = get_message_log()->rings[channel];
    void* first = newest();
    for (void* m = first; m && m != newest_before; m = get_prev_ring_record(ring, m, first)) {
      const message_entry* e = static_cast<const message_entry*>(m);
      if (!e->text[0]) break;
      out.insert(out.begin(), e->text);
    }
    return out;
  }
};

class stats_test : public agent_test {
 protected:
  settings_values kept_settings = g_settings;

  void SetUp() override {
    agent_test::SetUp();
    reset_squad_hooks();
    // the area windows' and detail windows' refreshes are not what these
    // tests look at: counting stand-ins tell that they were asked for
    g_squad_hooks.queue_area_stats_refreshes = [](HANDLE) {
      InterlockedIncrement(&g_squad_hook_calls[shook_queue_area_stats_refreshes]);
    };
    g_squad_hooks.queue_area_buffs_refreshes = [](HANDLE) {
      InterlockedIncrement(&g_squad_hook_calls[shook_queue_area_buffs_refreshes]);
    };
    g_squad_hooks.queue_detail_refreshes = [](HANDLE) {
      InterlockedIncrement(&g_squad_hook_calls[shook_queue_detail_refreshes]);
    };
    reset_event_hooks();
    reset_worker_state();
    const uint8_t accepted[] = {0, 1, 2, 3, 4, 5, 11, 18, 27, 28, 48, 56};
    for (uint8_t code : accepted) ctx->state_change_filter[code] = 1;
    pool_release_delay_ms = 5;
  }
  void TearDown() override {
    reset_squad_hooks();
    reset_worker_state();
    g_settings = kept_settings;
    agent_test::TearDown();
  }

  // a tracked agent of the kind, in the squad or not, in combat or not
  agent_record* member(uint16_t instance, uint16_t kind, int in_squad, int in_combat) {
    agent_record* r = make_agent(instance, kind);
    r->in_squad = (uint8_t)in_squad;
    r->in_combat = (uint8_t)in_combat;
    return r;
  }
};

// The filter bits the event thread gives an event: the acting side (the
// remover for removals) in bits 8..32, the other side in bits 1..4.
inline uint8_t kind_bits(uint16_t kind, uint8_t player, uint8_t npc, uint8_t gadget) {
  if (kind == agent_kind_player) return player;
  if (kind == agent_kind_npc) return npc;
  if (kind == agent_kind_gadget) return gadget;
  return 0;
}
inline uint8_t filter_bits_of(uint8_t category, agent_record* src, agent_record* dst) {
  agent_record* acting = category == category_buff_remove ? dst : src;
  agent_record* other = category == category_buff_remove ? src : dst;
  return kind_bits(acting->kind, 0x8, 0x10, 0x20) | kind_bits(other->kind, 0x1, 0x2, 0x4);
}

// The statistics step as the event thread runs it: the acting agent, its
// owner (with the acting side's id field naming the owner meanwhile) and the
// affected agent.
inline void apply_as_event_thread(combat_context* c, combat_event* e, agent_record* src, agent_record* dst) {
  bool removal = e->category == category_buff_remove;
  agent_record* acting = removal ? dst : src;
  agent_record* affected = removal ? src : dst;
  agent_record* owner = acting->owner ? acting->owner : c->null_agent;
  uint64_t* acting_field = removal ? &e->ev.dst : &e->ev.src;
  if (acting != c->null_agent) apply_event_to_agent(acting, e, acting, affected);
  if (owner != c->null_agent && owner != affected) {
    *acting_field = owner->id;
    apply_event_to_agent(owner, e, acting, affected);
    *acting_field = acting->id;
  }
  if (affected != c->null_agent && affected != acting) apply_event_to_agent(affected, e, acting, affected);
}

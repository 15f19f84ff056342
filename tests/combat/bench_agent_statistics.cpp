// The statistics step of event processing over a 50-player fight: a squad of
// 50 players (some with minions) against NPCs, players outside the squad and
// gadgets, in a mix of strikes, condition ticks, buff applications and
// removals, activations, crowd control and state changes. Every event goes
// through apply_event_to_agent as the event thread calls it: the acting
// agent, its owner when that differs, and the affected agent. Prints the
// mean time per event; asserts nothing.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/timing.h"

namespace {

constexpr int squad_size = 50;
constexpr int minion_count = 10;
constexpr int npc_count = 20;
constexpr int outsider_count = 10;
constexpr int gadget_count = 5;
constexpr int event_count = 400000;
constexpr uint32_t skill_count = 4096;

struct mix_state {
  uint32_t seed = 12345;
  uint32_t next() {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  }
};

double now_seconds() {
  LARGE_INTEGER t, f;
  QueryPerformanceCounter(&t);
  QueryPerformanceFrequency(&f);
  return double(t.QuadPart) / double(f.QuadPart);
}

agent_record* new_agent(combat_context* c, uint16_t kind, int in_squad) {
  agent_record* a = new_agent_record();
  a->id = c->next_agent_id++;
  a->kind = kind;
  a->in_squad = (uint8_t)in_squad;
  a->in_combat = 1;
  if (in_squad) {
    uint32_t per_chunk = pool_chunk_bytes * 16 / sizeof(combat_event);
    a->log_pool = new_item_pool(per_chunk, sizeof(combat_event));
  }
  return a;
}

uint8_t kind_bits(uint16_t kind, uint8_t player, uint8_t npc, uint8_t gadget) {
  return kind == agent_kind_player ? player : kind == agent_kind_npc ? npc : kind == agent_kind_gadget ? gadget : 0;
}

struct mixed_event {
  combat_event e;
  agent_record* src;
  agent_record* dst;
};

// What the event thread holds when the statistics step begins: categories,
// filter bits, owners and ids filled in.
mixed_event make_event(mix_state& r, combat_context* c, std::vector<agent_record*>& squad,
                       std::vector<agent_record*>& minions, std::vector<agent_record*>& foes,
                       std::vector<agent_record*>& outsiders, std::vector<agent_record*>& gadgets, uint32_t time) {
  mixed_event m{};
  combat_event& e = m.e;
  agent_record* member = squad[r.next() % squad.size()];
  agent_record* ally = squad[r.next() % squad.size()];
  uint32_t pick = r.next() % 100;
  agent_record* foe = pick < 70   ? foes[r.next() % foes.size()]
                      : pick < 90 ? outsiders[r.next() % outsiders.size()]
                                  : gadgets[r.next() % gadgets.size()];
  agent_record* actor = (r.next() % 10) == 0 ? minions[r.next() % minions.size()] : member;
  bool outgoing = r.next() % 3 != 0;
  uint32_t kind = r.next() % 100;
  m.src = outgoing ? actor : foe;
  m.dst = outgoing ? foe : member;
  e.ev.iff = 1;
  e.ev.skill_id = 100 + r.next() % 2000;
  if (kind < 45) {  // strikes
    e.category = category_direct_hit;
    e.ev.result = (uint8_t)(r.next() % 10 == 0 ? 4 : r.next() % 3);
    e.ev.value = e.ev.result == 4 ? 0 : (int32_t)(200 + r.next() % 3000);
  } else if (kind < 70) {  // condition ticks
    e.category = category_buff_damage;
    e.ev.buff = 1;
    e.ev.buff_damage = (int32_t)(50 + r.next() % 500);
  } else if (kind < 82) {  // boons and conditions applied
    e.category = category_buff_apply;
    e.ev.buff = 1;
    e.ev.value = (int32_t)(1000 + r.next() % 9000);
    if (r.next() % 2) {
      m.src = member;
      m.dst = ally;
      e.ev.iff = 0;
    }
  } else if (kind < 88) {  // removals: src lost it, dst removed it
    e.category = category_buff_remove;
    e.ev.buff = 1;
    e.ev.buff_remove = (uint8_t)(1 + r.next() % 3);
    e.ev.result = 1;
    bool cleanse = r.next() % 2;
    m.src = cleanse ? ally : foe;
    m.dst = member;
    e.ev.iff = cleanse ? 0 : 1;
    e.ev.skill_id = cleanse ? 10 : 11;
  } else if (kind < 94) {  // activations
    e.category = category_activation;
    e.ev.activation = (uint8_t)(r.next() % 2 ? 1 : 3);
    m.src = actor;
    m.dst = c->null_agent;
  } else if (kind < 97) {  // crowd control and defiance
    e.category = r.next() % 2 ? category_crowd_control : category_defiance;
    e.ev.value = (int32_t)(500 + r.next() % 2000);
  } else {  // state changes
    e.category = category_state_change;
    e.ev.state_change = (uint8_t)(r.next() % 2 ? 1 : 8);
    m.src = member;
    m.dst = c->null_agent;
  }
  e.ev.time = time;
  e.ev.src = m.src->id;
  e.ev.dst = m.dst->id;
  if (m.src->owner != c->null_agent) e.src_master_id = m.src->owner->id;
  if (m.dst->owner != c->null_agent) e.dst_master_id = m.dst->owner->id;
  agent_record* acting = e.category == category_buff_remove ? m.dst : m.src;
  agent_record* other = e.category == category_buff_remove ? m.src : m.dst;
  e.filter_bits = kind_bits(acting->kind, 0x8, 0x10, 0x20) | kind_bits(other->kind, 0x1, 0x2, 0x4);
  return m;
}

// the event thread's three calls
int apply_three(combat_context* c, combat_event* e, agent_record* src, agent_record* dst) {
  bool removal = e->category == category_buff_remove;
  agent_record* acting = removal ? dst : src;
  agent_record* affected = removal ? src : dst;
  agent_record* owner = acting->owner;
  uint64_t* acting_field = removal ? &e->ev.dst : &e->ev.src;
  int calls = 0;
  if (acting != c->null_agent) {
    apply_event_to_agent(acting, e, acting, affected);
    calls++;
  }
  if (owner != c->null_agent && owner != affected) {
    *acting_field = owner->id;
    apply_event_to_agent(owner, e, acting, affected);
    *acting_field = acting->id;
    calls++;
  }
  if (affected != c->null_agent && affected != acting) {
    apply_event_to_agent(affected, e, acting, affected);
    calls++;
  }
  return calls;
}

}  // namespace

int main() {
  combat_context* c = &g_combat_context;
  init_combat_context(c);
  init_placeholder_agents(c);
  c->skill_count = skill_count;
  c->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * skill_count));
  c->cleanse_class = 3;
  c->strip_class = 4;
  c->skill_table[10].buff_class = 3;
  c->skill_table[11].buff_class = 4;
  const uint8_t accepted[] = {0, 1, 2, 3, 4, 5, 11, 18, 27, 28, 48, 56};
  for (uint8_t code : accepted) c->state_change_filter[code] = 1;
  uint32_t start = get_tick_ms();
  c->combat_start = start;

  std::vector<agent_record*> squad, minions, foes, outsiders, gadgets;
  for (int i = 0; i < squad_size; i++) squad.push_back(new_agent(c, agent_kind_player, 1));
  for (int i = 0; i < minion_count; i++) {
    agent_record* m = new_agent(c, agent_kind_npc, 0);
    m->owner = squad[i];
    minions.push_back(m);
  }
  for (int i = 0; i < npc_count; i++) foes.push_back(new_agent(c, agent_kind_npc, 0));
  for (int i = 0; i < outsider_count; i++) outsiders.push_back(new_agent(c, agent_kind_player, 0));
  for (int i = 0; i < gadget_count; i++) gadgets.push_back(new_agent(c, agent_kind_gadget, 0));

  mix_state r;
  std::vector<mixed_event> mix;
  mix.reserve(event_count);
  for (int i = 0; i < event_count; i++) mix.push_back(make_event(r, c, squad, minions, foes, outsiders, gadgets, start));

  // the copy each event needs (the step changes it), on its own
  double copy_start = now_seconds();
  volatile uint64_t sink = 0;
  for (const mixed_event& m : mix) {
    combat_event e = m.e;
    sink = sink + e.ev.src;
  }
  double copy_seconds = now_seconds() - copy_start;

  // the whole step: counters, times, and the events filed into the pools,
  // which grow into fresh memory as a long fight's pools do
  long calls = 0;
  double t0 = now_seconds();
  for (const mixed_event& m : mix) {
    combat_event e = m.e;
    calls += apply_three(c, &e, m.src, m.dst);
  }
  double seconds = now_seconds() - t0 - copy_seconds;
  int64_t heap_after = get_alloc_bytes();

  // the same mix without the filing (both pool skips set): what the counters
  // and the bookkeeping cost alone
  double t1 = now_seconds();
  for (const mixed_event& m : mix) {
    combat_event e = m.e;
    e.event_flags |= skip_agent_pool | skip_agent_log_pool;
    apply_three(c, &e, m.src, m.dst);
  }
  double counter_seconds = now_seconds() - t1 - copy_seconds;

  // a second fight: fresh pools on every agent, the first fight's given back
  // (counted after the run without the filing, whose events went nowhere)
  std::vector<agent_record*> all;
  for (auto* v : {&squad, &minions, &foes, &outsiders, &gadgets}) all.insert(all.end(), v->begin(), v->end());
  for (agent_record* a : all) {
    delete_item_pool(a->event_pool);
    a->event_pool = new_item_pool(pool_chunk_bytes / sizeof(combat_event), sizeof(combat_event));
    if (a->log_pool) {
      delete_item_pool(a->log_pool);
      a->log_pool = new_item_pool(pool_chunk_bytes * 16 / sizeof(combat_event), sizeof(combat_event));
    }
  }
  double t2 = now_seconds();
  for (const mixed_event& m : mix) {
    combat_event e = m.e;
    apply_three(c, &e, m.src, m.dst);
  }
  double second_seconds = now_seconds() - t2 - copy_seconds;

  uint64_t pooled = 0, logged = 0;
  for (agent_record* a : squad) {
    pooled += count_pool_items(a->event_pool);
    logged += count_pool_items(a->log_pool);
  }
  std::printf("statistics step over a 50-player fight: %d events, %ld calls of apply_event_to_agent (%.2f per event)\n",
              event_count, calls, double(calls) / event_count);
  std::printf("  mean per event, the whole step:       %.3f us (target at most 0.5 us); per call %.3f us\n",
              seconds * 1e6 / event_count, seconds * 1e6 / calls);
  std::printf("  mean per event, a second fight:       %.3f us (its pools reuse memory the first gave back)\n",
              second_seconds * 1e6 / event_count);
  std::printf("  mean per event, without the filing:   %.3f us (counters, times, directions, the agent's lock)\n",
              counter_seconds * 1e6 / event_count);
  std::printf("  events filed: %llu in the squad's fight pools, %llu in its log pools; counted heap %.1f MB\n",
              (unsigned long long)pooled, (unsigned long long)logged, double(heap_after) / (1 << 20));
  return 0;
}

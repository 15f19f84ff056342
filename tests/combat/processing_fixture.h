// Set-up of the event processing tests: the combat fixture with the event
// hooks observed (every statistics call recorded with the ids the event
// carried at that moment), counters that really add, the damage rule of the
// statistics, the local player's character flag, and helpers that build the
// events the producers queue.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_notice.h"
#include "combat/event_hooks.h"
#include "combat/event_processing.h"
#include "combat_fixture.h"
#include "evtc/log_records.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_slot.h"
#include "extensions/extension_table.h"
#include "foundation/message_log.h"
#include "foundation/record_ring.h"
#include "wait_for.h"

struct apply_call {
  agent_record* agent;
  uint64_t src;  // the event's src and dst while the agent was applied
  uint64_t dst;
  agent_record* acting;
  agent_record* affected;
  uint16_t event_flags;
};

inline std::vector<apply_call> g_applied;

// A notice the processing asked for: the event as it stood, the two records
// (null for none) and which of the two deliveries.
struct asked_notice {
  evtc_event event;
  agent_record* src;
  agent_record* dst;
  bool local;
};
inline std::vector<asked_notice> g_armed;

inline combat_notice* note_area_notice(combat_context*, const evtc_event* e, agent_record* src, agent_record* dst) {
  g_armed.push_back({*e, src, dst, false});
  return nullptr;
}
inline combat_notice* note_local_notice(combat_context*, const evtc_event* e, agent_record* src,
                                        agent_record* dst) {
  g_armed.push_back({*e, src, dst, true});
  return nullptr;
}

// What an extension's combat callbacks were handed, copied at the call.
struct delivered_notice {
  bool local;
  evtc_event event;
  bool has_event, has_source, has_destination;
  extension_agent source, destination;
  std::string source_name, skill;
  uint64_t id, revision;
  DWORD at;
};
inline CRITICAL_SECTION* delivered_lock() {
  static CRITICAL_SECTION lock;
  static bool ready = (InitializeCriticalSection(&lock), true);
  (void)ready;
  return &lock;
}
inline std::vector<delivered_notice> g_delivered;

inline void record_delivery(bool local, evtc_event* e, extension_agent* s, extension_agent* d, const char* skill,
                            uint64_t id, uint64_t revision) {
  delivered_notice n{};
  n.local = local;
  n.has_event = e != nullptr;
  if (e) n.event = *e;
  n.has_source = s != nullptr;
  if (s) {
    n.source = *s;
    n.source_name = s->name ? s->name : "(null)";
  }
  n.has_destination = d != nullptr;
  if (d) n.destination = *d;
  n.skill = skill ? skill : "(null)";
  n.id = id;
  n.revision = revision;
  n.at = timeGetTime();
  EnterCriticalSection(delivered_lock());
  g_delivered.push_back(n);
  LeaveCriticalSection(delivered_lock());
}
inline void recording_combat_cb(evtc_event* e, extension_agent* s, extension_agent* d, const char* skill,
                                uint64_t id, uint64_t revision) {
  record_delivery(false, e, s, d, skill, id, revision);
}
inline void recording_combat_local_cb(evtc_event* e, extension_agent* s, extension_agent* d, const char* skill,
                                      uint64_t id, uint64_t revision) {
  record_delivery(true, e, s, d, skill, id, revision);
}
// An extension of this program in slot 0 with the two combat callbacks.
inline void plant_recording_extension() {
  reset_extension_table();
  EnterCriticalSection(delivered_lock());
  g_delivered.clear();
  LeaveCriticalSection(delivered_lock());
  extension_slot* slot = extension_slot_at(0);
  slot->module = reinterpret_cast<uint64_t>(GetModuleHandleW(nullptr));
  slot->combat_cb = recording_combat_cb;
  slot->combat_local_cb = recording_combat_local_cb;
  *g_extension_table.count = 1;
}
inline std::vector<delivered_notice> delivered() {
  EnterCriticalSection(delivered_lock());
  std::vector<delivered_notice> out = g_delivered;
  LeaveCriticalSection(delivered_lock());
  return out;
}

inline agent_record* g_processing_self = nullptr;  // the agent whose character flags have bit 3

inline void record_apply(agent_record* agent, combat_event* e, agent_record* acting, agent_record* affected) {
  g_applied.push_back({agent, e->ev.src, e->ev.dst, acting, affected, e->event_flags});
}

// the statistics' damage of an event: direct hits their value less the
// overstack, buff damage its amount unless shields took it
inline int32_t damage_of(const combat_event* e) {
  if (e->category == category_direct_hit) return e->ev.value - (int32_t)e->ev.overstack;
  if (e->category == category_buff_damage) return e->ev.shields ? 0 : e->ev.buff_damage;
  return 0;
}

inline void add_to_fight_set(agent_stats* stats, uint32_t index, float amount) {
  stats->fight_counters[index] += amount;
}

// Messages of a channel whose text holds the part.
inline int count_messages(uint32_t channel, const char* part) {
  record_ring* ring = get_message_log()->rings[channel];
  int n = 0;
  void* start = get_prev_ring_record(ring, nullptr, nullptr);
  for (void* r = start; r; r = get_prev_ring_record(ring, r, start))
    if (std::strstr(static_cast<message_entry*>(r)->text, part)) n++;
  return n;
}

inline message_entry* newest_message_of(uint32_t channel) {
  return static_cast<message_entry*>(get_prev_ring_record(get_message_log()->rings[channel], nullptr, nullptr));
}

class processing_test : public combat_test {
 protected:
  uint32_t saved_has_combat_extension = 0;
  uint32_t saved_extended_events = 0;

  void SetUp() override {
    combat_test::SetUp();
    reset_event_hooks();
    g_applied.clear();
    g_armed.clear();
    g_processing_self = nullptr;
    g_event_hooks.deliver_area_event = note_area_notice;
    g_event_hooks.deliver_local_event = note_local_notice;
    g_event_hooks.apply_event_to_agent = record_apply;
    g_event_hooks.get_event_damage = damage_of;
    g_event_hooks.add_stat_counter = add_to_fight_set;
    g_later_hooks.get_character_flags = [](agent_record* a) -> uint8_t {
      return a && a == g_processing_self ? 0x08 : 0;
    };
    saved_has_combat_extension = g_main_state.has_combat_extension;
    saved_extended_events = g_main_state.extended_events;
    g_main_state.has_combat_extension = 0;
    g_main_state.extended_events = 0;
  }

  void TearDown() override {
    g_main_state.has_combat_extension = saved_has_combat_extension;
    g_main_state.extended_events = saved_extended_events;
    combat_test::TearDown();
    reset_event_hooks();
    reset_extension_table();
    create_notice_timer = CreateTimerQueueTimer;
  }

  // a tracked player of the squad, or outside it
  agent_record* player(uint16_t instance_id, bool in_squad, uint16_t profession = 4,
                       fake_agent** fake_out = nullptr) {
    fake_agent* f = nullptr;
    agent_record* r = make_agent(instance_id, agent_kind_player, &f);
    f->character->attitude = 0;  // friendly
    if (fake_out) *fake_out = f;
    r->in_squad = in_squad ? 1 : 0;
    r->profession = profession;
    r->subgroup = in_squad ? 1 : 0;
    return r;
  }
  agent_record* npc(uint16_t instance_id, uint16_t species, uint8_t category = 0, fake_agent** fake_out = nullptr) {
    agent_record* r = make_agent(instance_id, agent_kind_npc, fake_out);
    r->species_id = species;
    r->species_category = category;
    return r;
  }
  // the local player: a squad player whose character is the own one
  agent_record* self_player(uint16_t instance_id) {
    agent_record* s = player(instance_id, true);
    ctx->self_agent = s;
    g_processing_self = s;
    return s;
  }
  void own(agent_record* minion, agent_record* owner) { minion->owner = owner; }

  // a squad combat that started at the given time
  void run_combat(uint64_t start) {
    ctx->combat_start = start;
    ctx->squad_state = 3;
    ctx->log_id = 1;
  }

  static combat_event hit(agent_record* src, agent_record* dst, uint32_t skill_id, int32_t value,
                          uint8_t result = result_hit, uint64_t time = 0) {
    combat_event e = blank_event(preset_plain);
    e.ev.src = as_word(src);
    e.ev.dst = as_word(dst);
    e.ev.skill_id = skill_id;
    e.ev.value = value;
    e.ev.result = result;
    e.ev.time = time ? time : timeGetTime();
    return e;
  }
  static combat_event removal(agent_record* loser, agent_record* remover, uint32_t skill_id, uint8_t kind,
                              uint64_t time = 0) {
    combat_event e = blank_event(preset_plain);
    e.ev.src = as_word(loser);
    e.ev.dst = as_word(remover);
    e.ev.skill_id = skill_id;
    e.ev.buff_remove = kind;
    e.ev.time = time ? time : timeGetTime();
    return e;
  }

  combat_event process(combat_event e) {
    process_event(ctx, &e);
    return e;
  }

  std::vector<log_event> log_items(item_pool* pool) {
    std::vector<log_event> out;
    pool_iterator it;
    for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it))
      out.push_back(*static_cast<log_event*>(p));
    return out;
  }

  // a processed event as the statistics leave it in an agent's current pool
  static void pool_event(agent_record* a, const combat_event& e) { append_pool_item(a->event_pool, &e); }
};

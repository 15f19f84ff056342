// Shared set-up of the area buffs tests: the UI records, a skill table of
// 31000 ids (the default list ids fit; a few carry names and stack limits),
// squad players whose fight is their own event pool between combat entry and
// last hit, builders of pooled buff events, and area buffs windows shown on
// PvE maps.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/later_hooks.h"
#include "combat/view_fixture.h"
#include "combat/view_hooks.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "ui/area_buffs.h"
#include "ui/area_buffs_hooks.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

constexpr uint32_t buffs_skill_count = 31000;

// The self agent is the one whose character flags say so.
inline agent_record*& buffs_self() {
  static agent_record* self = nullptr;
  return self;
}
inline uint8_t buffs_self_flags(agent_record* a) { return a && a == buffs_self() ? 0x08 : 0; }

inline std::vector<void*>& queued_buff_refreshes() {
  static std::vector<void*> queued;
  return queued;
}
inline void record_buff_refresh(void* state) { queued_buff_refreshes().push_back(state); }

// ---- pooled buff events (as the event thread files them) ----

inline combat_event buff_event(uint8_t category, uint32_t buff, uint64_t src, uint64_t dst, int64_t at) {
  combat_event e;
  memset(&e, 0, sizeof e);
  e.category = category;
  e.ev.skill_id = buff;
  e.ev.src = src;
  e.ev.dst = dst;
  e.ev.time = (uint64_t)((int64_t)fight_start + at);
  e.ev.iff = 0;
  return e;
}
// An application of ms of the buff from src to dst (an active stack).
inline combat_event applied(uint32_t buff, uint64_t src, uint64_t dst, int32_t ms, int64_t at,
                            uint8_t src_subgroup = 1, uint8_t dst_subgroup = 1) {
  combat_event e = buff_event(category_buff_apply, buff, src, dst, at);
  e.ev.value = ms;
  e.ev.shields = 1;
  e.src_subgroup = src_subgroup;
  e.dst_subgroup = dst_subgroup;
  return e;
}
// A removal of kind 2 (single) or 3 from the agent that had the buff.
inline combat_event removed(uint32_t buff, uint64_t from, int64_t at, uint8_t kind = buff_remove_single) {
  combat_event e = buff_event(category_buff_remove, buff, from, 0, at);
  e.ev.buff_remove = kind;
  e.ev.shields = 1;
  return e;
}
inline combat_event state_event(uint8_t code, uint32_t buff, uint64_t src, int64_t at, uint8_t shields = 1) {
  combat_event e = buff_event(category_state_change, buff, src, 0, at);
  e.ev.state_change = code;
  e.ev.shields = shields;
  return e;
}
// A direct hit seen from the player's side: side 0 dealt, side 1 taken.
inline combat_event hit(uint64_t src, uint64_t dst, int64_t at, uint8_t side = 0) {
  combat_event e = buff_event(category_direct_hit, 0, src, dst, at);
  e.ev.iff = 1;
  e.ev.value = 100;
  e.side[0] = side;
  return e;
}
// Anything else the history holds (a cast): polled, never a hit.
inline combat_event cast(uint64_t src, int64_t at) {
  combat_event e = buff_event(category_activation, 5, src, 0, at);
  e.ev.activation = activation_start;
  return e;
}

class buffs_test : public testing::Test {
 protected:
  combat_context* ctx = &g_combat_context;

  void SetUp() override {
    prepare_ui_records();
    reset_area_buffs_hooks();
    reset_later_hooks();
    reset_view_hooks();
    g_view_hooks.get_fight_view = fixture_fight_view;
    g_later_hooks.get_character_flags = buffs_self_flags;
    buffs_self() = nullptr;
    ctx->self_agent = nullptr;
    ctx->pve_map = 1;
    ctx->wvw_map = ctx->special_mode_map = 0;
    ctx->selected_history = nullptr;
    ctx->view_window[0] = ctx->view_window[1] = 0;
    ctx->sort_count_all = ctx->sort_active_seen = ctx->sort_squad_mode = 0;
    kept_table = ctx->skill_table;
    kept_count = ctx->skill_count;
    ctx->skill_table = table();
    ctx->skill_count = buffs_skill_count;
    queued_buff_refreshes().clear();
    g_ui_hooks.queue_bufftable_refresh = record_buff_refresh;
  }
  void TearDown() override {
    ctx->skill_table = kept_table;
    ctx->skill_count = kept_count;
    reset_later_hooks();
    reset_view_hooks();
    reset_area_buffs_hooks();
  }

  // One skill table for the program: ids equal their index; the named
  // buffs have names and stack limits.
  static skill_entry* table() {
    static skill_entry* entries = nullptr;
    if (!entries) {
      entries = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * buffs_skill_count));
      memset(entries, 0, sizeof(skill_entry) * buffs_skill_count);
      for (uint32_t i = 0; i < buffs_skill_count; i++) entries[i].id = entries[i].second_id = i;
      struct named {
        uint32_t id;
        const char* name;
        uint16_t stacks;
      };
      for (named n : {named{740, "Might", 25}, named{725, "Fury", 1}, named{1187, "Quickness", 1},
                      named{30328, "Alacrity", 1}, named{717, "Protection", 1}, named{718, "Regeneration", 1}}) {
        entries[n.id].name = const_cast<char*>(n.name);
        entries[n.id].maximum_stacks = n.stacks;
      }
    }
    return entries;
  }

  agent_record* player(const char* name, uint16_t profession, uint16_t subgroup = 1, uint64_t length_ms = 5000) {
    agent_record* a = new_agent_record();
    a->id = 2000 + next_id++;
    strcpy(a->name, name);
    strcpy(a->account, (std::string(":") + name + ".1234").c_str());
    a->profession = profession;
    a->stats.profession = profession;
    a->subgroup = subgroup;
    a->in_squad = 1;
    a->combat_enter_time = fight_start;
    a->last_hit_time = fight_start + length_ms;
    return a;
  }
  void make_self(agent_record* a) {
    buffs_self() = a;
    ctx->self_agent = a;
  }
  static void add(agent_record* a, const combat_event& e) { append_pool_item(a->event_pool, &e); }

  // Area buffs window n, shown on PvE maps.
  panel* window(uint32_t n) {
    panel* w = get_or_create_bufftable(&g_panel_registry, n);
    reinterpret_cast<uint8_t*>(&w->visible)[1] = 1;
    return w;
  }
  static bufftable_params* params(panel* w) { return static_cast<bufftable_params*>(w->params); }
  static bufftable_state* state(panel* w) { return static_cast<bufftable_state*>(w->state); }
  static void set_list(panel* w, std::vector<uint32_t> ids, int second = 0) {
    uint32_t* list = second ? params(w)->buff_list_2 : params(w)->buff_list_1;
    memset(list, 0, buff_list_slots * sizeof(uint32_t));
    for (size_t k = 0; k < ids.size(); k++) list[k] = ids[k];
  }
  static const bufftable_row* row_of(panel* w, agent_record* a) {
    bufftable_state* s = state(w);
    for (int32_t i = 0; s->results && i < s->result_count; i++)
      if (s->results[i].agent == a) return &s->results[i];
    return nullptr;
  }

  skill_entry* kept_table = nullptr;
  uint32_t kept_count = 0;
  uint32_t next_id = 0;
};

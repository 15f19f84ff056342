// Shared set-up of the detail window and detail graph tests: the UI records
// and colours, a skill table with a few named skills, squad members whose
// fight is their own event pool (the fixture fight view), a stand-in stats
// worker that runs the queued refreshes when drained, and detail windows
// drawn through the registry's draw_panel in the frame harness.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/consumer_thread.h"
#include "combat/later_hooks.h"
#include "combat/view_fixture.h"
#include "combat/view_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/detail_graphs.h"
#include "ui/detail_state.h"
#include "ui/detail_window.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

constexpr uint32_t detail_skill_count = 2000;

// The refreshes asked for, by state block.
inline std::vector<void*>& queued_refreshes() {
  static std::vector<void*> queued;
  return queued;
}

class detail_test : public testing::Test {
 protected:
  combat_context* ctx = &g_combat_context;
  frame_harness harness;
  consumer_thread worker;
  HANDLE kept_worker = nullptr;
  uint32_t kept_delay = 0;

  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    static skill_entry* table = nullptr;
    if (!table) {
      table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * detail_skill_count));
      for (uint32_t i = 0; i < detail_skill_count; i++) table[i].id = table[i].second_id = i;
    }
    ctx->skill_table = table;
    ctx->skill_count = detail_skill_count;
    ctx->pve_map = 1;
    ctx->wvw_map = ctx->special_mode_map = 0;
    ctx->selected_history = nullptr;
    ctx->history_head = nullptr;
    ctx->view_window[0] = ctx->view_window[1] = 0;
    ctx->target_agent_id = 0;
    ctx->foe_target_agent = ctx->current_target_agent = ctx->null_agent;
    g_settings = settings_values{};
    reset_later_hooks();
    reset_view_hooks();
    g_view_hooks.get_fight_view = fixture_fight_view;
    hover_detail_panel = nullptr;
    worker.start();
    kept_worker = g_worker_state.stats_worker;
    g_worker_state.stats_worker = worker.thread;
    kept_delay = panel_release_delay_ms;
    panel_release_delay_ms = 60000;
    queued_refreshes().clear();
  }
  void TearDown() override {
    g_worker_state.stats_worker = kept_worker;
    worker.finish();
    panel_release_delay_ms = kept_delay;
    reset_view_hooks();
    reset_later_hooks();
    reset_ui_hooks();
  }

  // Refreshes asked for are recorded and still queued to the worker.
  static void record_refreshes() {
    g_ui_hooks.queue_detail_refresh = [](void* state) {
      queued_refreshes().push_back(state);
      queue_detail_refresh(state);
    };
  }

  skill_entry* skill(uint32_t id, const char* name = nullptr) {
    skill_entry* e = &ctx->skill_table[id];
    if (name) {
      if (!e->name) e->name = static_cast<char*>(alloc_bytes(128));
      strncpy(e->name, name, 127);
    }
    return e;
  }

  // A squad member whose fight runs from fight_start for the given length.
  agent_record* member(const char* name, uint16_t profession = 1, uint64_t length_ms = 10000) {
    agent_record* a = new_agent_record();
    a->id = ctx->next_agent_id++;
    strcpy(a->name, name);
    a->kind = agent_kind_player;
    a->profession = profession;
    a->stats.profession = profession;
    a->subgroup = 1;
    a->in_squad = 1;
    a->combat_enter_time = fight_start;
    a->last_hit_time = fight_start + length_ms;
    return a;
  }
  static void add(agent_record* a, const combat_event& e) { append_pool_item(a->event_pool, &e); }

  panel* open(agent_record* a) { return open_detail_window(&g_panel_registry, a, nullptr, nullptr, 0); }
  static detail_state* state(panel* w) { return static_cast<detail_state*>(w->state); }

  // One frame drawing the window as the frame pass does.
  void draw(panel* w) {
    harness.frame([&] {
      g_main_state.present_count++;
      draw_panel(w, 1, 0);
    });
  }
  void draws(panel* w, int n) {
    for (int i = 0; i < n; i++) draw(w);
  }
  // The GUI window of a detail window.
  ImGuiWindow* gui_window(panel* w) {
    char id[32];
    snprintf(id, sizeof id, "detail%u", state(w)->number);
    return harness.window(id);
  }
  static std::string title_of(panel* w) {
    std::string t = w->title;
    return t.substr(0, t.find("###"));
  }
};

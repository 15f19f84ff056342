// The records the windows read, made once per test program: the UI texts,
// the combat context with its placeholder agents, the colour tables, and a
// fresh window registry for every test.
#pragma once
#include <gtest/gtest.h>
#include <windows.h>

#include "combat/combat_context.h"
#include "imgui.h"
#include "foundation/appearance.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/detail_window.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

inline void prepare_ui_records() {
  static bool made = false;
  if (!made) {
    g_main_state.string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
    set_default_strings();
    init_combat_context(&g_combat_context);
    init_placeholder_agents(&g_combat_context);
    init_settings_store();
    // the colour tables exist before any window draws (their defaults: prepare_colours)
    init_colour_tables();
    made = true;
  }
  reset_ui_hooks();
  init_panel_registry(&g_panel_registry);
}

// The colour tables with their defaults (needs a GUI context for the style).
// The library's own style stays as it was.
inline void prepare_colours() {
  ImGuiStyle style = ImGui::GetStyle();
  read_appearance(L"", 1);
  ImGui::GetStyle() = style;
}

// Counts of ui hooks since the last reset.
inline long ui_calls(ui_hook_id id) { return g_ui_hook_calls[id]; }

// The detail window's queue, close and destroy slots hold the real routines:
// tests that look for the calls count them here, and the calls go on to the
// routines (the refresh requests to nothing: no worker runs).
struct detail_slot_calls {
  static inline volatile long refreshes, closes, destroys;
};
inline void count_detail_slots() {
  detail_slot_calls::refreshes = 0;
  detail_slot_calls::closes = 0;
  detail_slot_calls::destroys = 0;
  g_ui_hooks.queue_detail_refresh = [](void*) { InterlockedIncrement(&detail_slot_calls::refreshes); };
  g_ui_hooks.close_detail = [](panel* w) {
    InterlockedIncrement(&detail_slot_calls::closes);
    close_detail(w);
  };
  g_ui_hooks.destroy_detail = [](panel* w) {
    InterlockedIncrement(&detail_slot_calls::destroys);
    destroy_detail(w);
  };
}

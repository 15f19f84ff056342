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

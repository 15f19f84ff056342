// What the area windows' benchmarks share (no test framework needed): the
// records the windows draw from, a squad player, and the timed frames.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/stat_kinds.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/bench_clock.h"
#include "ui/headless_gui.h"
#include "ui/panel_registry.h"

inline uint8_t no_character_flags(agent_record*) { return 0; }

// The records the area windows draw from: the default strings, the combat
// context on a PvE map with its statistic kinds, the settings store, the
// window registry; the GUI with a font texture id, and no player who is
// the local one.
inline void set_up_area_records() {
  g_main_state.string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
  set_default_strings();
  init_combat_context(&g_combat_context);
  init_placeholder_agents(&g_combat_context);
  init_settings_store();
  g_later_hooks.get_character_flags = no_character_flags;
  start_headless_gui();
  ImGui::GetIO().Fonts->SetTexID((ImTextureID)(intptr_t)1);
  init_panel_registry(&g_panel_registry);
  build_stat_kind_table(&g_combat_context);
  g_combat_context.pve_map = 1;
}

// A squad player "Player <index>" in combat from start to end: id 100 +
// index, a profession of 1 to 9, subgroups of five from 1.
inline agent_record* new_squad_fighter(uint32_t index, uint64_t start, uint64_t end) {
  agent_record* a = new_agent_record();
  a->id = 100 + index;
  snprintf(a->name, agent_text_bytes, "Player %u", index);
  a->profession = (uint16_t)(1 + index % 9);
  a->stats.profession = a->profession;
  a->subgroup = (uint16_t)(1 + index / 5);
  a->in_squad = 1;
  a->in_combat = a->row_in_combat = 1;
  a->combat_enter_time = start;
  a->last_hit_time = end;
  return a;
}

// 600 frames drawing the windows, each followed by an empty frame; the
// times of the last 500 of each.
inline void time_window_frames(const std::vector<panel*>& windows, std::vector<double>* frames,
                               std::vector<double>* empty) {
  for (int i = 0; i < 600; i++) {
    double t0 = now_us();
    ImGui::NewFrame();
    g_main_state.present_count++;
    for (panel* w : windows) w->draw(w, 1, 0);
    ImGui::Render();
    if (i >= 100) frames->push_back(now_us() - t0);
    t0 = now_us();
    ImGui::NewFrame();
    ImGui::Render();
    if (i >= 100) empty->push_back(now_us() - t0);
  }
}

// One headless GUI frame with the drawing kit's tables filled (a 50-row skill
// table and a 50-row target table with a hovered row's tooltip each, and a
// page of colour-markup text), NewFrame to Render, next to an empty frame in
// the same run: median and 99th percentile over 1000 frames each.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "combat/combat_context.h"
#include "foundation/appearance.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "ui/bench_clock.h"
#include "ui/headless_gui.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

namespace {

void report(const char* what, std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2];
  double p99 = times[(size_t)(times.size() * 0.99)];
  printf("%-40s median %8.1f us, 99th percentile %8.1f us\n", what, median, p99);
}

}  // namespace

int main() {
  g_main_state.string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
  set_default_strings();
  init_combat_context(&g_combat_context);
  init_placeholder_agents(&g_combat_context);
  start_headless_gui();
  ImGuiIO& io = ImGui::GetIO();

  static skill_entry entries[50];
  static skill_row skill_rows[50];
  static target_row target_rows[50];
  static name_entry names[50];
  skill_row* skills[50];
  target_row* targets[50];
  char skill_names[50][32];
  for (int i = 0; i < 50; i++) {
    snprintf(skill_names[i], sizeof skill_names[i], "Skill number %d", i);
    entries[i].name = skill_names[i];
    entries[i].id = 5000 + i;
    skill_rows[i].skill = &entries[i];
    skill_rows[i].present = 1;
    skill_rows[i].damage = skill_rows[i].sort_key = 100000.0f / (i + 1);
    skill_rows[i].sort_key_target = skill_rows[i].sort_key / 2;
    skill_rows[i].hits_dmg = skill_rows[i].hits_all = 40;
    skill_rows[i].completed_ms = 30000;
    skills[i] = &skill_rows[i];
    snprintf(names[i].name, sizeof names[i].name, "Target %d", i);
    target_rows[i] = {&names[i], 1, (uint32_t)(20000 + i), 0x2000, 50000.0f / (i + 1), 1000, 0, 0, 0, 30};
    targets[i] = &target_rows[i];
  }
  std::string page;
  for (int i = 0; i < 40; i++)
    page += "<c=#FF6060>error</c>: a line of the message log with <c=#60FF60>coloured</c> words, number " +
            std::to_string(i) + "\n";
  uint64_t skill_hover = 0, target_hover = 0;
  agent_record* agent = g_combat_context.null_agent;

  auto tables_frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 1080));
    ImGui::Begin("skills");
    draw_skill_table(skills, 50, 120, agent, &skill_hover, "", 0, kit_index_column, 0);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(600, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 1080));
    ImGui::Begin("targets");
    draw_target_table(targets, 50, 120, agent, &target_hover, "", 0, kit_index_column);
    ImGui::End();
    ImGui::SetNextWindowPos(ImVec2(1200, 0));
    ImGui::SetNextWindowSize(ImVec2(700, 1080));
    ImGui::Begin("log");
    draw_markup_text(page.c_str(), 1);
    ImGui::End();
    ImGui::Render();
  };
  auto empty_frame = [] {
    ImGui::NewFrame();
    ImGui::Render();
  };
  // the mouse over the third skill row, so its tooltip is drawn every frame
  for (float y = 20; y < 300 && skill_hover == 0; y += 3) {
    io.MousePos = ImVec2(60, y);
    tables_frame();
    tables_frame();
    if (skill_hover == skill_hover_none) skill_hover = 0;
  }
  for (int i = 0; i < 50; i++) tables_frame();
  // the tables frames in a row (a window left out of a frame is not hovered
  // in the next), then the empty ones
  std::vector<double> tables, empty;
  uint32_t with_tooltip = 0;
  for (int i = 0; i < 1000; i++) {
    double start = now_us();
    tables_frame();
    tables.push_back(now_us() - start);
    with_tooltip += skill_hover != skill_hover_none;
  }
  for (int i = 0; i < 1000; i++) {
    double start = now_us();
    empty_frame();
    empty.push_back(now_us() - start);
  }
  printf("frame pass, headless, 1000 frames each (a skill tooltip shown in %u of the tables frames)\n", with_tooltip);
  report("empty frame", empty);
  report("tables (2 x 50 rows), tooltip, markup page", tables);
  printf("target: tables frame under 1000 us median\n");
  return 0;
}

// One series of the squad graphs, plotted for every listed player, and the
// time range dragged on it.
//
// Every player's line is a plot over the same rectangle. All but the
// highlighted player's are disabled items, and this GUI library lets a
// disabled item take the hover (it only refuses to act on it): the first
// plot drawn would keep the hover and the highlighted line, drawn later,
// would lose its hover colour and its value tooltip. So each disabled plot
// lets the hover pass on to the items drawn after it over the same place.
#include <cmath>
#include <cstdio>

#include "imgui.h"
#include "imgui_internal.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/fight_history.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/string_table.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/squad_graphs_internal.h"
#include "ui/squad_window.h"

namespace {

ImVec4 profession_colour(const agent_record* a, float alpha) {
  if (a->profession == 0) {
    ImVec4 c = core_row_colour(CCOL_LGREY);
    c.w = alpha;
    return c;
  }
  if (a->profession <= 9) return colour_of(g_colour_tables.profession_b[a->profession], alpha);
  ImVec4 c = core_row_colour(CCOL_MGREY);
  c.w = alpha;
  return c;
}

ImVec4 line_colour(const squad_params* p, const agent_record* a, float alpha) {
  ImVec4 c = profession_colour(a, alpha);
  if (p->subgroup_colours && a->subgroup < squad_colour_rows)
    c = colour_of(g_colour_tables.squad_b[a->subgroup], alpha);
  if (p->unique_colours) {
    float u[4];
    get_unique_player_colour(a->id, u);
    c = ImVec4(u[0], u[1], u[2], alpha);
  }
  return c;
}

// One plot at the graph's origin; disabled plots pass the hover on.
void plot(const char* label, const float* values, int32_t count, float maximum, ImVec2 origin, ImVec2 size,
          bool disabled) {
  ImGui::SetCursorPos(origin);
  if (disabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  ImGui::PlotLines(label, values, count, 0, nullptr, 0.0f, maximum, size, sizeof(float));
  if (disabled) {
    ImGui::PopItemFlag();
    // plots are items without an id of their own, so the hover they took is
    // handed on here rather than through SetItemAllowOverlap
    ImGuiContext& g = *GImGui;
    if (g.HoveredId && g.HoveredId == ImGui::GetID(label)) g.HoveredIdAllowOverlap = true;
  }
}

// The time under the cursor, on the plot just drawn.
uint64_t time_under_cursor(const squad_state* s, float width) {
  int32_t x = 0, y = 0;
  read_cursor_position(&x, &y);
  float f = width > 0 ? ((float)x - ImGui::GetItemRectMin().x) / width : 0.0f;
  if (f < 0) f = 0;
  if (f > 100) f = 100;
  uint64_t span = s->view_end > s->view_start ? s->view_end - s->view_start : 0;
  return s->view_start + (uint64_t)((double)f * (double)span);
}

void drag_time_range(const squad_state* s, float width) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled | ImGuiHoveredFlags_AllowWhenOverlapped |
                            ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
    return;
  combat_context* ctx = &g_combat_context;
  uint64_t* range = ctx->view_window;
  if (ImGui::IsMouseClicked(0)) {
    uint64_t time = time_under_cursor(s, width);
    if (!range[0] && !range[1]) {
      range[0] = time;
    } else {
      range[0] = range[1] = 0;
      queue_history_refresh(ctx, 0);
    }
  } else if (ImGui::IsMouseReleased(0) && range[0] && !range[1]) {
    uint64_t time = time_under_cursor(s, width);
    if (time == range[0]) {
      range[0] = 0;
    } else if (time < range[0]) {
      range[1] = range[0];
      range[0] = time;
    } else {
      range[1] = time;
    }
    queue_history_refresh(ctx, 0);
  }
}

}  // namespace

void draw_squad_graph(panel* window, uint32_t series, float width, float height, const char* label) {
  squad_state* s = get_squad_state(window);
  squad_params* p = get_squad_params(window);
  combat_context* ctx = &g_combat_context;
  if (!s->series_block || series >= squad_series_total) return;
  ImVec2 origin = ImGui::GetCursorPos();
  ImVec2 size(width, std::floor(height));
  int32_t c = s->samples;
  float header_max = reinterpret_cast<squad_series_header*>(s->series_block)->maximum[series];
  float maximum = header_max > 1 ? header_max : 1;

  ImGui::PushStyleColor(ImGuiCol_FrameBg, core_row_colour(CCOL_TRANSPARENT));
  ImGui::PushStyleColor(ImGuiCol_PlotLines, core_row_colour(CCOL_MGREY));
  ImGui::PushStyleColor(ImGuiCol_PlotLinesHovered, core_row_colour(CCOL_MGREY));
  static const float zeros[2] = {0, 0};
  plot("###sqbg", zeros, 2, 1.0f, origin, size, true);
  ImGui::PopStyleColor(2);

  agent_record* highlight = s->hovered ? s->hovered : s->selected ? s->selected : get_self_agent(ctx);
  float alpha = 1.0f;
  if (s->selected) alpha = fminf(p->selected_opacity / 100.0f, 1.0f);
  else if (s->hovered) alpha = fminf(p->hovered_opacity / 100.0f, 1.0f);

  int selected_row = -1, hovered_row = -1;
  char id[48];
  for (uint32_t i = 0; i < s->player_count && i < squad_max_players; i++) {
    agent_record* a = s->players[i];
    uint8_t* row = squad_block_row(s->series_block, c, i);
    if (!a || a == ctx->null_agent || squad_row_agent(row) != a->id) continue;
    if (squad_player_filtered(s, a)) continue;
    if (a == s->hovered) {
      hovered_row = (int)i;
      continue;
    }
    if (a == s->selected) {
      selected_row = (int)i;
      continue;
    }
    ImGui::PushStyleColor(ImGuiCol_PlotLinesHovered, core_row_colour(CCOL_WHITE));
    ImGui::PushStyleColor(ImGuiCol_PlotLines, line_colour(p, a, alpha));
    _snprintf(id, sizeof id - 1, "###sq%upl%u", series, i);
    id[sizeof id - 1] = 0;
    plot(id, squad_row_series(row, c, series), c, maximum, origin, size, a != highlight);
    ImGui::PopStyleColor(2);
  }
  if (selected_row >= 0) {
    agent_record* a = s->players[selected_row];
    ImVec4 own = profession_colour(a, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_PlotLinesHovered, own);
    ImGui::PushStyleColor(ImGuiCol_PlotLines,
                          p->keep_selected_colour
                              ? own
                              : colour_of(g_colour_tables.graphs[CCOL_GRAPHS_NAME_SELECTED]));
    _snprintf(id, sizeof id - 1, "###sqsel%u", series);
    id[sizeof id - 1] = 0;
    uint8_t* row = squad_block_row(s->series_block, c, (uint32_t)selected_row);
    plot(id, squad_row_series(row, c, series), c, maximum, origin, size, a != highlight);
    ImGui::PopStyleColor(2);
  }
  if (hovered_row >= 0) {
    agent_record* a = s->players[hovered_row];
    ImGui::PushStyleColor(ImGuiCol_PlotLinesHovered, profession_colour(a, 1.0f));
    ImGui::PushStyleColor(ImGuiCol_PlotLines,
                          colour_of(g_colour_tables.graphs[CCOL_GRAPHS_NAME_HIGHLIGHT]));
    _snprintf(id, sizeof id - 1, "###sqhig%u", series);
    id[sizeof id - 1] = 0;
    uint8_t* row = squad_block_row(s->series_block, c, (uint32_t)hovered_row);
    plot(id, squad_row_series(row, c, series), c, maximum, origin, size, false);
    ImGui::PopStyleColor(2);
  }

  drag_time_range(s, width);
  ImVec2 after = ImGui::GetCursorPos();

  ImGui::SetCursorPos(origin);
  ImGui::TextUnformatted(label ? label : "");
  uint8_t no_max = p->no_max[2 * series];
  if (!no_max) {
    char number[64];
    format_number(header_max, number, sizeof number, 0, 1);
    ImGui::SameLine();
    ImGui::Text("%s: %s", get_ui_text(916), number);
  }
  ImGui::SetCursorPos(after);
  ImGui::PopStyleColor(1);
}

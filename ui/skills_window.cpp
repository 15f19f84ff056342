/*
 * Draws the self stats agent's skill rows as a scrolling table with its own menu. It computes no
 * breakdown itself: it has the "dps" panel's state refreshed, picks one of the row sets there by
 * direction and by foes or friends, and sorts pointers to those rows for the table. Both windows
 * thus share one refresh period, and whichever draws first does the work. The agent stays locked
 * from the refresh until the table is drawn, because the rows belong to that shared state.
 */
#include "ui/skills_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/breakdowns.h"
#include "combat/combat_context.h"
#include "foundation/appearance.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/self_stats_window.h"

// Guards the casts below: the blocks are requested by these constants and used as the structs.
static_assert(sizeof(skills_params) == skills_params_bytes && sizeof(skills_state) == skills_state_bytes,
              "the skills window's block sizes");

void draw_skills(panel* window, uint32_t, uint32_t) {
  if (!window->visible) return;
  skills_params* p = static_cast<skills_params*>(get_panel_params(window, skills_params_bytes));
  skills_state* state = static_cast<skills_state*>(get_panel_state(window, skills_state_bytes));
  // Zero stands for unset and is replaced in the params themselves, so the menu shows the real
  // number. Entering 0 there brings the default back.
  if (!p->max_rows) p->max_rows = skills_default_rows;
  if (!p->width) p->width = skills_default_width;
  p->padding[0] = roundf(p->padding[0]);
  p->padding[1] = roundf(p->padding[1]);

  combat_context* ctx = &g_combat_context;
  agent_record* agent = ctx->self_stats_agent;
  panel* dps = find_panel(&g_panel_registry, "dps");
  // without a valid self stats agent (or the window holding its figures)
  // nothing is drawn this frame
  if (!dps || !is_agent_valid(agent)) return;

  int padded = p->padding[0] != 0 || p->padding[1] != 0;
  if (padded) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(p->padding[0], p->padding[1]));
  if (p->no_background) ImGui::PushStyleColor(ImGuiCol_WindowBg, core_row_colour(CCOL_TRANSPARENT));

  lock_agent(agent);
  // Takes the dps panel, not this window, because the figures and the refresh time live in that
  // panel's state.
  refresh_self_stats(dps);
  dps_state* figures = static_cast<dps_state*>(get_panel_state(dps, dps_state_bytes));
  uint32_t count = 0;
  skill_row* rows = select_row_quad(p->incoming, p->friendly, &figures->skills, &count);
  if (!rows) count = 0;
  // none when there are no rows: the table then draws nothing
  skill_row** sorted = sorted_rows(rows, count, compare_skill_rows_by_kind);

  float line = ImGui::GetTextLineHeightWithSpacing();
  // A negative max_rows becomes a huge unsigned number here and picks count; the next test then
  // brings it to 1. With no rows at all, one line is kept for the message drawn instead.
  uint32_t shown = (uint32_t)p->max_rows < count ? (uint32_t)p->max_rows : count;
  if (p->max_rows < 1) shown = 1;
  if (shown < 1) shown = 1;
  float list_height = ceilf(shown * line);
  // The list height plus frame padding and, if there is a title bar, one more line for it. With it
  // the list child normally fits without the outer window scrolling.
  float height = list_height + 5 * ImGui::GetStyle().FramePadding.y + (p->no_title_bar ? 0 : line);

  set_panel_title(window, get_ui_text(240));
  // Equal minimum and maximum widths fix the width, while the automatic resize may choose the
  // height up to the limit.
  ImGui::SetNextWindowSizeConstraints(ImVec2((float)p->width, 1), ImVec2((float)p->width, height));
  int flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollWithMouse |
              (p->no_title_bar ? ImGuiWindowFlags_NoTitleBar : 0);
  int drawn = begin_panel_window(window, flags);
  if (padded) ImGui::PopStyleVar(1);
  if (drawn) {
    store_panel_rect(window);
    apply_panel_position(window);
    draw_skills_menu(window);
    // The child is as high as the shown rows, but the table gets the full count; the rest is
    // reached by scrolling.
    ImGui::BeginChild("###skillslist", ImVec2(0, list_height), false,
                      p->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0);
    uint32_t table_flags = kit_totals_mode | (p->friendly ? kit_index_friend_row : 0) |
                           (p->no_index ? 0 : kit_index_column);
    uint32_t drawn_rows =
        draw_skill_table(sorted, count, agent->summary.seconds, agent, &state->hover, "", 0, table_flags, 0);
    if (!drawn_rows) ImGui::TextColored(core_row_colour(CCOL_LGREY), "%s", get_ui_text(149));
    // the menu opens from the list too
    draw_skills_menu(window);
    ImGui::EndChild();
  }
  // Like the child's end above, this has to match its begin call whatever that returned.
  ImGui::End();
  unlock_agent(agent);
  // This function owns the sorted pointer array but not the rows it points to, so the array alone
  // is freed, after the table has used it.
  if (sorted) free_bytes(sorted);
  if (p->no_background) ImGui::PopStyleColor(1);
}

// Runs up to twice in a frame, once for the window and once inside the list, so it must leave
// ImGui's stacks as it found them: the style variable and popup left open by begin_area_menu are
// closed at the end.
void draw_skills_menu(panel* window) {
  if (!begin_area_menu()) return;
  skills_params* p = static_cast<skills_params*>(get_panel_params(window, skills_params_bytes));
  skills_state* state = static_cast<skills_state*>(get_panel_state(window, skills_state_bytes));
  float line = ImGui::GetTextLineHeight();

  draw_self_history_heading(&state->history_hover);

  float box_indent = ceilf(0.2f * line);
  ImGui::Indent(box_indent);
  checkbox_byte(get_ui_text(670), &p->incoming);
  checkbox_byte(get_ui_text(954), &p->friendly);
  ImGui::Unindent(box_indent);

  ImGui::Spacing();
  ImGui::Spacing();
  if (ImGui::BeginMenu(get_ui_text(691))) {
    ImGui::TextColored(core_row_colour(CCOL_MGREY), "%s", get_ui_text(762));
    ImGui::Spacing();
    menu_input_int(674, 3, &p->max_rows);
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu(get_ui_text(688))) {
    ImGui::TextColored(core_row_colour(CCOL_MGREY), "%s", get_ui_text(763));
    ImGui::Spacing();
    checkbox_byte_inverted(get_ui_text(671), &p->no_title_bar);
    checkbox_byte_inverted(get_ui_text(675), &p->no_scroll_bar);
    checkbox_byte_inverted(get_ui_text(663), &p->no_background);
    ImGui::SetNextItemWidth(ceilf(5 * line));
    // Edits the width in place; draw_skills applies it as both size limits on its next draw.
    ImGui::InputInt(get_ui_text(702), &p->width);
    menu_padding_input("skpad", p->padding);
    ImGui::EndMenu();
  }
  draw_position_menu(window);
  ImGui::PopStyleVar(1);
  ImGui::EndPopup();
}

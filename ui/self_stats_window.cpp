/*
 * Draws the self stats agent's figures as a small grid of labels, a current-target column and an
 * all-targets column, and offers the menu that configures it. A draw locks the agent, refreshes
 * the panel's state block if it is old enough, and then formats the cached tallies, so most of the
 * cost is bound to the refresh period and not to the frame rate. The menu writes straight into the
 * params block that the drawing code reads. The lock has to span the refresh and the drawing,
 * since both use the agent.
 */
#include "ui/self_stats_window.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"

// The blocks are requested by these byte constants but accessed through the structs, so a size
// that differs would put fields outside the block.
static_assert(sizeof(dps_params) == dps_params_bytes && sizeof(dps_state) == dps_state_bytes,
              "the dps window's block sizes");

namespace {

// The figure of one line of one column: the outgoing half, or the incoming
// half in incoming mode.
int32_t line_total(const self_stats_tally& tally, int incoming, int line) {
  const self_stats_half& half = incoming ? tally.incoming : tally.outgoing;
  return line == 0 ? half.total : line == 1 ? half.healing : half.barrier;
}

}  // namespace

void refresh_self_stats(panel* window) {
  combat_context* ctx = &g_combat_context;
  agent_record* agent = ctx->self_stats_agent;
  dps_state* state = static_cast<dps_state*>(get_panel_state(window, dps_state_bytes));
  uint32_t now = get_tick_ms();
  // The difference is taken in 32 bits, so it survives a wrap of the clock: from 0xFFFFFFF0 to 50
  // it is 66 ms, still under 100. A last_refresh of 0 skips the test and forces the first refresh.
  if (state->last_refresh && (uint32_t)(now - (uint32_t)state->last_refresh) < self_stats_refresh_ms) return;
  // Both tallies start from zero, so nothing from the previous refresh is left in them.
  memset(&state->all_targets, 0, sizeof state->all_targets);
  memset(&state->target, 0, sizeof state->target);
  // Writes agent->summary, whose seconds draw_dps reads as its divisor right after the refresh.
  compute_damage_summary(nullptr, agent, 0, 0, 0, &agent->summary);
  count_distinct_skills(&state->skills, agent, 0);
  build_skill_breakdown(&state->skills, agent, 0, 0);
  tally_self_stats(&state->all_targets, &state->target, agent);
  // a clock reading of 0 still counts as refreshed
  state->last_refresh = now ? now : 1;
}

void draw_dps(panel* window, uint32_t, uint32_t) {
  if (!window->visible) return;
  dps_params* p = static_cast<dps_params*>(get_panel_params(window, dps_params_bytes));
  dps_state* state = static_cast<dps_state*>(get_panel_state(window, dps_state_bytes));
  // The rounded values are written back to the params, so the stored padding settles on whole
  // pixels as well.
  p->padding[0] = roundf(p->padding[0]);
  p->padding[1] = roundf(p->padding[1]);

  combat_context* ctx = &g_combat_context;
  agent_record* agent = ctx->self_stats_agent;
  // without a valid self stats agent nothing is drawn this frame
  if (!is_agent_valid(agent)) return;

  int padded = p->padding[0] != 0 || p->padding[1] != 0;
  if (padded) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(p->padding[0], p->padding[1]));
  if (p->no_background) ImGui::PushStyleColor(ImGuiCol_WindowBg, core_row_colour(CCOL_TRANSPARENT));

  lock_agent(agent);
  refresh_self_stats(window);
  // Fights shorter than a second count as one second, which avoids a division by zero and inflated
  // rates in the first moments.
  float seconds = agent->summary.seconds > 1 ? agent->summary.seconds : 1;
  char duration[64];
  format_duration(seconds, duration, sizeof duration, 0, 0, 1);
  // In totals mode a divisor of 1 sends the plain figure through the same code. The duration text
  // is formatted beforehand, while seconds still holds the time.
  if (p->totals) seconds = 1;

  set_panel_title(window, get_ui_text(200));
  int flags = ImGuiWindowFlags_AlwaysAutoResize | (p->no_title_bar ? ImGuiWindowFlags_NoTitleBar : 0);
  int drawn = begin_panel_window(window, flags);
  // Begin has taken the padding by now. Popping it here keeps it from the menu and other windows
  // opened during the draw.
  if (padded) ImGui::PopStyleVar(1);
  if (drawn) {
    store_panel_rect(window);
    apply_panel_position(window);
    // Drawn ahead of the content, so a line or column switched in the menu shows in the same
    // frame.
    draw_dps_menu(window);

    int show_line[3] = {!p->no_damage, !p->no_healing, p->barrier != 0};
    // With every line switched off the window still shows some text instead of being empty.
    if (!show_line[0] && !show_line[1] && !show_line[2]) ImGui::TextUnformatted("???");

    float line = ImGui::GetTextLineHeightWithSpacing();
    float ww = ImGui::CalcTextSize("WW").x;
    ImVec2 start = ImGui::GetCursorPos();
    float x = start.x;

    // the label column
    if (!p->no_labels) {
      static const uint32_t label_ids[3] = {205, 208, 226};
      ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LGREY));
      int row = 0;
      for (int i = 0; i < 3; i++) {
        if (!show_line[i]) continue;
        char label[128];
        if (p->incoming) _snprintf(label, sizeof label - 1, "%s %s", get_ui_text(label_ids[i]), get_ui_text(704));
        else _snprintf(label, sizeof label - 1, "%s", get_ui_text(label_ids[i]));
        label[sizeof label - 1] = 0;
        // The row number advances for shown lines only, so hidden ones leave no gap. The value
        // columns count the same way, which keeps numbers beside their labels.
        ImGui::SetCursorPos(ImVec2(x, start.y + row * line));
        ImGui::TextUnformatted(label);
        row++;
      }
      ImGui::PopStyleColor(1);
      float width = fmaxf(ImGui::CalcTextSize(get_ui_text(205)).x, ImGui::CalcTextSize(get_ui_text(208)).x) + ww;
      if (p->incoming) width += ImGui::CalcTextSize(get_ui_text(704)).x + ImGui::CalcTextSize("W").x;
      x += width;
    }

    // the current-target column, then the all-targets column
    const self_stats_tally* columns[2] = {&state->target, &state->all_targets};
    int shown_column[2] = {!p->no_target, !p->no_cleave};
    const char* marker = agent->viewed_segment ? "*" : "";
    for (int c = 0; c < 2; c++) {
      if (!shown_column[c]) continue;
      float widest = 0;
      int row = 0;
      for (int i = 0; i < 3; i++) {
        if (!show_line[i]) continue;
        int32_t total = line_total(*columns[c], p->incoming, i);
        // Drops the fraction instead of rounding: 1000 over 3 seconds shows as 333.
        float value = truncf((float)total / seconds);
        char number[64];
        format_number(value, number, sizeof number, 1, 0);
        char text[96];
        _snprintf(text, sizeof text - 1, "%s%s%s", number, p->totals ? "" : "/s", marker);
        text[sizeof text - 1] = 0;
        ImGui::SetCursorPos(ImVec2(x, start.y + row * line));
        ImGui::TextUnformatted(text);
        // Refers to the text item just drawn, so nothing may be submitted in between. It shows the
        // undivided total with the duration behind the rate.
        if (!p->totals && ImGui::IsItemHovered()) ImGui::SetTooltip("%d, %s", total, duration);
        widest = fmaxf(widest, ImGui::CalcTextSize(text).x);
        row++;
      }
      // The next column starts after the widest text of this one plus the width of two letters, so
      // columns shift as numbers grow.
      x += widest + ww;
    }
  }
  // ImGui needs End even when Begin reported nothing to draw, so this stays outside the block
  // above.
  ImGui::End();
  unlock_agent(agent);
  if (p->no_background) ImGui::PopStyleColor(1);
}

// The hover slot belongs to the calling window's state, so the self stats and skills menus don't
// share one.
void draw_self_history_heading(agent_fight_segment** history_hover) {
  ImGui::TextUnformatted(get_ui_text(696));
  float history_indent = ceilf(0.8f * ImGui::GetTextLineHeight());
  ImGui::Indent(history_indent);
  if (ImGui::BeginMenu(get_ui_text(736))) {
    draw_history_menu(g_combat_context.self_stats_agent, history_hover);
    ImGui::EndMenu();
  }
  ImGui::Unindent(history_indent);
}

// When begin_area_menu returns 0 there is nothing to close. Otherwise its popup and one style
// variable are still open, and the last two calls here must end them.
void draw_dps_menu(panel* window) {
  if (!begin_area_menu()) return;
  dps_params* p = static_cast<dps_params*>(get_panel_params(window, dps_params_bytes));
  dps_state* state = static_cast<dps_state*>(get_panel_state(window, dps_state_bytes));
  float line = ImGui::GetTextLineHeight();

  draw_self_history_heading(&state->history_hover);

  float box_indent = ceilf(0.2f * line);
  ImGui::Indent(box_indent);
  checkbox_byte_inverted(get_ui_text(205), &p->no_damage);
  checkbox_byte_inverted(get_ui_text(208), &p->no_healing);
  checkbox_byte(get_ui_text(226), &p->barrier);
  checkbox_byte_inverted(get_ui_text(668), &p->no_cleave);
  checkbox_byte_inverted(get_ui_text(669), &p->no_target);
  checkbox_byte(get_ui_text(670), &p->incoming);
  checkbox_byte(get_ui_text(667), &p->totals);
  ImGui::Unindent(box_indent);

  ImGui::Spacing();
  ImGui::Spacing();
  if (ImGui::BeginMenu(get_ui_text(688))) {
    ImGui::TextColored(core_row_colour(CCOL_MGREY), "%s", get_ui_text(763));
    ImGui::Spacing();
    checkbox_byte_inverted(get_ui_text(671), &p->no_title_bar);
    checkbox_byte_inverted(get_ui_text(663), &p->no_background);
    checkbox_byte_inverted(get_ui_text(697), &p->no_labels);
    menu_padding_input("dpspad", p->padding);
    ImGui::EndMenu();
  }
  draw_position_menu(window);
  ImGui::PopStyleVar(1);
  ImGui::EndPopup();
}

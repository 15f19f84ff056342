// The area stats window's context menu "###pconf": every persisted option
// of its params (the statistic through 22 pairs of current-fight and
// normalized kinds, the sort orders, the combat-time window, the detail
// window defaults, the display and style switches) and its placement.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "combat/combat_context.h"
#include "foundation/appearance.h"
#include "foundation/item_pool.h"
#include "foundation/string_table.h"
#include "ui/area_stats.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

// Each pair is one menu row: the left kind gets the current-fight box, the right one the
// normalized box. The numbers index the stat kind table, and the left is not always the smaller.
// Kinds 12 and 13 are special on the left: draw_stat_kind_pair turns them into stat_kind 0 with
// taken off or on.
const uint8_t stat_kind_pairs[22][2] = {
    {12, 9},  {13, 10}, {14, 11}, {7, 15},  {8, 16},  {33, 34}, {35, 36}, {37, 38}, {24, 23}, {39, 40}, {41, 42},
    {22, 21}, {28, 27}, {20, 19}, {31, 32}, {43, 44}, {18, 17}, {26, 25}, {29, 5},  {30, 6},  {1, 2},   {3, 4},
};

namespace {

chcli_params* params_of(panel* window) {
  return static_cast<chcli_params*>(get_panel_params(window, chcli_params_bytes));
}
chcli_state* state_of(panel* window) { return static_cast<chcli_state*>(get_panel_state(window, chcli_state_bytes)); }

// Clears the stamp before queueing, so the queued refresh finds 0 rather than the time of the last
// one. The queue takes the state block, not the panel.
void refresh(panel* window) {
  static_cast<chcli_state*>(window->state)->last_refresh = 0;
  g_ui_hooks.queue_chcli_refresh(window->state);
}

// A sort order box: ticking or unticking it clears the other orders named.
void sort_box(uint32_t text_id, uint8_t* value, uint8_t* const* others, int count) {
  if (!checkbox_byte(get_ui_text(text_id), value)) return;
  for (int i = 0; i < count; i++) *others[i] = 0;
}

void data_section(panel* window, chcli_params* p, chcli_state* s) {
  float deep = scale_by_font_size(0.8f), shallow = scale_by_font_size(0.2f);
  draw_history_heading(&s->history_hover);

  ImGui::Indent(shallow);
  if (p->stat_kind == 0) {
    // These two boxes do not clear each other, so per-second and target order can be combined.
    // Each still clears the three orders that stand alone.
    uint8_t* clears[3] = {&p->sort_subgroup, &p->sort_profession, &p->sort_match};
    sort_box(687, &p->sort_per_second, clears, 3);
    sort_box(690, &p->sort_target, clears, 3);
  }
  {
    // A standalone order clears all four others, including the two boxes above that are hidden
    // while a statistic is chosen.
    uint8_t* clears[4] = {&p->sort_per_second, &p->sort_target, &p->sort_profession, &p->sort_match};
    sort_box(722, &p->sort_subgroup, clears, 4);
  }
  {
    uint8_t* clears[4] = {&p->sort_per_second, &p->sort_target, &p->sort_subgroup, &p->sort_match};
    sort_box(1065, &p->sort_profession, clears, 4);
  }
  {
    uint8_t* clears[4] = {&p->sort_per_second, &p->sort_target, &p->sort_subgroup, &p->sort_profession};
    sort_box(1090, &p->sort_match, clears, 4);
    // Tests the checkbox just drawn by sort_box, so no other item may come between them. The
    // registry value is written again on each hovered frame.
    if (ImGui::IsItemHovered()) {
      hover_tip(1092);
      g_panel_registry.show_ids = 2;
    }
  }
  if (p->sort_match) {
    // This input places itself on the line of the box above, so it has to follow that box
    // directly.
    draw_match_window_input(&p->match_window);
    checkbox_byte(get_ui_text(1093), &p->match_scroll);
    hover_tip(1094);
  }
  ImGui::Unindent(shallow);

  ImGui::Indent(deep);
  if (ImGui::BeginMenu(get_ui_text(733))) {
    grey_text(get_ui_text(1184));
    // The menu edits the template in use on the current map, by the same test the formatter makes.
    // The other template is reached by opening the menu on the other kind of map.
    int pve = g_combat_context.pve_map != 0;
    menu_input_text(707, "areatitlefmt", pve ? p->title_format_pve : p->title_format_other,
                    sizeof p->title_format_pve, 10);
    hover_tip(p->stat_kind == 0 ? 706 : 1112);
    checkbox_byte_inverted(get_ui_text(697), &p->custom_title_only);
    // Rows of a chosen statistic do not use the template, so its input is offered for stat_kind 0
    // alone.
    if (p->stat_kind == 0) {
      menu_input_text(694, "areaplayerfmt", pve ? p->row_format_pve : p->row_format_other,
                      sizeof p->row_format_pve, 10);
      hover_tip(693);
    }
    grey_text(get_ui_text(860));
    for (const uint8_t* pair : stat_kind_pairs) draw_stat_kind_pair(window, pair[0], pair[1]);
    ImGui::EndMenu();
  }

  draw_exclusion_menu(window, p->exclusions, get_ui_text(750), g_ui_hooks.queue_chcli_refresh);

  // The refresh follows a change of the squad duration box; the time input is offered for
  // stat_kind 0 alone and does not report its edits here.
  if (draw_combat_time_menu(&p->squad_duration, &p->last_ms, p->stat_kind == 0)) refresh(window);

  if (ImGui::BeginMenu(get_ui_text(770))) {
    grey_text(get_ui_text(771));
    checkbox_byte(get_ui_text(670), &p->detail_incoming);
    checkbox_byte(get_ui_text(954), &p->detail_friendly);
    checkbox_byte(get_ui_text(428), &p->detail_activation);
    checkbox_byte(get_ui_text(429), &p->detail_buffremove);
    checkbox_byte(get_ui_text(430), &p->detail_buffapply);
    // Options stored as no_... go through the inverted checkbox: the tick stands for a zero byte,
    // so zeroed params show these parts.
    checkbox_byte_inverted(get_ui_text(431), &p->detail_no_buffdamage);
    checkbox_byte_inverted(get_ui_text(433), &p->detail_no_strikedamage);
    checkbox_byte_inverted(get_ui_text(437), &p->detail_no_defiance);
    checkbox_byte_inverted(get_ui_text(439), &p->detail_no_cc);
    checkbox_byte_inverted(get_ui_text(436), &p->detail_no_minion);
    checkbox_byte(get_ui_text(729), &p->detail_detailed);
    checkbox_byte(get_ui_text(958), &p->detail_hidden_buffs);
    checkbox_byte_inverted(get_ui_text(960), &p->detail_no_target);
    menu_input_int(923, 5, &p->detail_stride_ms);
    ImGui::EndMenu();
  }
  ImGui::Unindent(deep);
}

// Nothing here asks for a refresh. Options such as no_units and pad_values are read by the
// formatters on each call, so they act on the next text made.
void display_menu(chcli_params* p) {
  if (!ImGui::BeginMenu(get_ui_text(691))) return;
  grey_text(get_ui_text(762));
  checkbox_byte(get_ui_text(686), &p->show_duration);
  checkbox_byte_inverted(get_ui_text(1058), &p->no_units);
  checkbox_byte_inverted(get_ui_text(1044), &p->no_target_bar);
  checkbox_byte_inverted(get_ui_text(1045), &p->no_cleave_bar);
  hover_tip(1046);
  checkbox_byte(get_ui_text(1126), &p->combine_bars);
  hover_tip(1127);
  checkbox_byte(get_ui_text(692), &p->bar_colour_subgroup);
  draw_row_switches(p);
  checkbox_byte(get_ui_text(972), &p->pad_values);
  draw_list_size_inputs(&p->max_name_length, &p->max_displayed);
  ImGui::EndMenu();
}

void style_menu(chcli_params* p) {
  if (!ImGui::BeginMenu(get_ui_text(688))) return;
  grey_text(get_ui_text(763));
  checkbox_byte_inverted(get_ui_text(671), &p->no_title_bar);
  checkbox_byte(get_ui_text(705), &p->window_style_title);
  checkbox_byte_inverted(get_ui_text(675), &p->no_scroll_bar);
  checkbox_byte_inverted(get_ui_text(663), &p->no_background);
  checkbox_byte_inverted(get_ui_text(1130), &p->no_focus);
  menu_input_int(702, 5, &p->window_width);
  menu_input_int(1128, 5, &p->min_height);
  menu_input_float2(662, "areapad", "%.0f", p->window_padding);
  menu_input_float2(1129, "areatitlealign", "%.2f", p->title_align);
  menu_input_float2(1037, "areabarpad", "%.0f", p->bar_padding);
  // The size passed is that of the array itself, because menu_input_text writes a terminator into
  // its last byte.
  menu_input_text(885, "areacustomname", p->custom_name, sizeof p->custom_name, 5);
  ImGui::EndMenu();
}

}  // namespace

void draw_stat_kind_pair(panel* window, uint32_t a, uint32_t b) {
  chcli_params* p = params_of(window);
  chcli_state* s = state_of(window);
  // Both numbers index kind_selected and the kind table below, so a pair outside the range draws
  // nothing.
  if (a >= stat_kind_count || b >= stat_kind_count) return;
  char id[32];
  // Kinds 12 and 13 share stat_kind 0 and are told apart by taken; the rest rely on the selection
  // flags in the state.
  bool current = a == 12 ? p->stat_kind == 0 && !p->taken
                 : a == 13 ? p->stat_kind == 0 && p->taken
                           : s->kind_selected[a] != 0;
  // The label is nothing but an id, so the box shows no text of its own. _snprintf may leave a
  // full buffer without a terminator, hence the explicit zero.
  _snprintf(id, sizeof id - 1, "###kindcur%u", a);
  id[sizeof id - 1] = 0;
  if (ImGui::Checkbox(id, &current)) {
    // Clearing all flags before setting one keeps at most one kind selected. Since the new value
    // of current is not looked at, clicking a ticked box selects it again rather than leaving
    // nothing chosen.
    memset(s->kind_selected, 0, sizeof s->kind_selected);
    if (a == 12 || a == 13) {
      p->stat_kind = 0;
      p->taken = a == 13;
    } else {
      p->stat_kind = (uint16_t)a;
      s->kind_selected[a] = 1;
    }
    refresh(window);
  }
  hover_tip(1149);
  ImGui::SameLine();
  // Read after the left box has been handled, so a click there already shows as unticked here in
  // the same frame.
  bool normalized = s->kind_selected[b] != 0;
  _snprintf(id, sizeof id - 1, "###kindnorm%u", b);
  id[sizeof id - 1] = 0;
  if (ImGui::Checkbox(id, &normalized)) {
    p->stat_kind = (uint16_t)b;
    memset(s->kind_selected, 0, sizeof s->kind_selected);
    s->kind_selected[b] = 1;
    refresh(window);
  }
  hover_tip(1148);
  ImGui::SameLine();
  const stat_kind* table = get_stat_kind_table(&g_combat_context);
  // A stored kind outside the table is treated as kind 0 for this lookup; the param itself is left
  // alone.
  uint32_t selected = p->stat_kind < stat_kind_count ? p->stat_kind : 0;
  // The flag of the selected kind, not of this row, picks the name. Once a kind flagged as
  // normalized is selected, each row shows the name and tooltip of its right-hand kind.
  const stat_kind& shown = table[(table[selected].flags & stat_kind_normalized) ? b : a];
  ImGui::TextUnformatted(shown.name ? shown.name : "");
  hover_tip(shown.tooltip);
}

void draw_chcli_menu(panel* window) {
  // A closed menu returns here, before anything that end_area_menu would have to undo.
  if (!begin_area_menu()) return;
  chcli_params* p = params_of(window);
  chcli_state* s = state_of(window);
  data_section(window, p, s);
  ImGui::Spacing();
  ImGui::Spacing();
  display_menu(p);
  style_menu(p);
  // Must run once for each successful begin: it adds the placement menu and the footer, then pops
  // the style and ends the popup.
  end_area_menu(window, p->custom_name, s->number);
}

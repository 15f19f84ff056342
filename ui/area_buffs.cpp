/*
 * Draws a panel's table of buff values, with one row per agent, one column per buff and optional
 * rows of subgroup averages. Each frame, draw_bufftable repairs the settings, takes the list lock,
 * copies the results into rows, sorts them, fills the cells and measures the widths, and then
 * opens the window and draws into it. The cells are found by row position, so the order of the
 * rows must be settled before they are filled and must not change afterwards. A draw_pass carries
 * the values of one frame between the steps, while the panel's state keeps what must outlast it,
 * such as the hovered cell and the measured width of the title buttons.
 */
#include "ui/area_buffs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/breakdowns.h"
#include "combat/combat_context.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/skill_entry.h"
#include "combat/stat_kinds.h"
#include "combat/view_hooks.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/area_buffs_hooks.h"
#include "ui/area_stats.h"
#include "ui/area_windows.h"
#include "ui/detail_sources.h"
#include "ui/detail_state.h"
#include "ui/drawing_kit.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

const uint32_t default_buff_list_1[4] = {740, 725, 1187, 30328};
const uint32_t default_buff_list_2[8] = {717, 718, 1122, 719, 26980, 726, 873, 743};

namespace {

combat_context* ctx() { return &g_combat_context; }

bufftable_params* params_of(panel* window) {
  return static_cast<bufftable_params*>(get_panel_params(window, bufftable_params_bytes));
}

ImVec4 buffs_ink(uint32_t row) { return colour_of(g_colour_tables.buffs[row]); }
constexpr uint32_t buffs_selected = 9;     // highlighted cell and the button of the current choice
constexpr uint32_t buffs_flagged_slot = 12;  // header of a slot with a per-slot flag

float not_nan(float v) { return std::isnan(v) ? 0.0f : v; }

// Puts a zero in the last byte, so that string calls stop inside the field; a text that fills the
// field loses its last character.
template <size_t n>
void terminate(char (&text)[n]) {
  text[n - 1] = 0;
}

// Fills in the defaults when the first four slots are all 0. Later slots are not looked at: a list
// that starts with four zeros and has an id in slot five is replaced. The count must not exceed
// buff_list_slots.
void default_list(uint32_t* list, const uint32_t* ids, uint32_t count) {
  for (uint32_t k = 0; k < 4; k++)
    if (list[k]) return;
  memset(list, 0, buff_list_slots * sizeof(uint32_t));
  memcpy(list, ids, count * sizeof(uint32_t));
}

}  // namespace

// Runs at the start of each draw, before anything else uses the settings, so the other steps can
// rely on the ranges and terminated texts set here.
void normalise_bufftable_params(bufftable_params* p) {
  terminate(p->list_name_1);
  terminate(p->list_name_2);
  terminate(p->custom_name);
  terminate(p->title_format_1);
  terminate(p->title_format_2);
  // A maximum of 0 rows stays when the self row is on top; draw_list then still gives the list the
  // height of one row.
  if (!p->max_displayed && !p->self_on_top) p->max_displayed = 10;
  if (!p->max_name_length) p->max_name_length = 19;
  default_list(p->buff_list_1, default_buff_list_1, 4);
  default_list(p->buff_list_2, default_buff_list_2, 8);
  // The last slot is kept at 0, so that a full list still has an end.
  p->buff_list_1[buff_list_slots - 1] = p->buff_list_2[buff_list_slots - 1] = 0;
  if (!p->list_name_1[0]) strcpy(p->list_name_1, "1");
  if (!p->list_name_2[0]) strcpy(p->list_name_2, "2");
  // A positive span is raised to at least 10000, so 2500 becomes 10000; zero and negative values
  // stay as they are.
  if (p->last_ms > 0 && p->last_ms < 10000) p->last_ms = 10000;
  // Window numbers count from 1. sort_rows subtracts 1 and casts to unsigned, so a 0 would turn
  // into a huge index.
  if (p->match_window < 1) p->match_window = 1;
  for (int i = 0; i < 2; i++) {
    // NaN is replaced before rounding, as it would otherwise spread through the sums into widths
    // and positions.
    p->window_padding[i] = roundf(not_nan(p->window_padding[i]));
    p->bar_padding[i] = roundf(not_nan(p->bar_padding[i]));
  }
}

uint32_t* selected_buff_list(bufftable_params* p) { return p->second_list ? p->buff_list_2 : p->buff_list_1; }
// Gives the name and ids of list 0 or 1 of the first live window. On a return of 0 the outputs are
// untouched. The name lies in a static buffer that the next call for the same list overwrites, and
// the ids point straight into the window's settings. The count is the number of slots, so the
// caller has to stop at the first 0 itself.
int first_area_buffs_list(uint32_t list, const char** name, const int32_t** ids, uint32_t* count) {
  static char names[2][sizeof(bufftable_params::list_name_1) + 1];
  if (list > 1 || !g_panel_registry.panels) return 0;
  // the first live id: the pool's first slot is empty once its window left
  panel* window = area_window_at(g_panel_registry.bufftable_ids, 0);
  if (!window) return 0;
  bufftable_params* p = static_cast<bufftable_params*>(get_panel_params(window, bufftable_params_bytes));
  if (!p) return 0;
  // the stored name need not end within its field
  memcpy(names[list], list ? p->list_name_2 : p->list_name_1, sizeof(p->list_name_1));
  // The buffer is one byte longer than the field, so a name without an end is kept whole.
  names[list][sizeof(p->list_name_1)] = 0;
  *name = names[list];
  *ids = reinterpret_cast<const int32_t*>(list ? p->buff_list_2 : p->buff_list_1);
  *count = buff_list_slots;
  return 1;
}
uint8_t* selected_ignore_active(bufftable_params* p) {
  return p->second_list ? p->ignore_active_2 : p->ignore_active_1;
}
uint8_t* selected_uptime(bufftable_params* p) { return p->second_list ? p->uptime_2 : p->uptime_1; }

int is_bufftable_visible(panel* window) {
  bufftable_state* s = bufftable_state_of(window);
  return s && shown_on_this_map(s->visible_pve, s->visible_wvw);
}

void request_bufftable_refresh(bufftable_state* s) {
  s->last_refresh = 0;
  g_ui_hooks.queue_bufftable_refresh(s);
}

// The state is looked up before the window is closed, because the close needs its list node and
// removed flag. The data is released under the same lock that draw_bufftable holds, so no draw
// loses its rows and cells halfway.
void close_bufftable(panel* window) {
  bufftable_state* state = bufftable_state_of(window);
  close_area_window(window, g_panel_registry.bufftable_ids, state ? &state->list_node : nullptr,
                    state && state->removed);
  // the window goes: nothing draws or refreshes it from here on (a refresh
  // under way finds the slot released and keeps its table to itself)
  if (state) {
    combat_context* c = ctx();
    enter_list_lock(c);
    release_bufftable_data(state);
    leave_list_lock(c);
  }
}

// ---- the tooltip extra ----

void draw_bufftable_tooltip_extra(void* argument) {
  panel* window = static_cast<panel*>(argument);
  panel* hover = hover_detail_panel;
  // The size is checked before the cast, so a panel with a shorter state is not read as a
  // detail_state.
  if (!window || !window->params || !hover || !hover->state || hover->state_size < detail_state_bytes) return;
  const bufftable_params* p = static_cast<const bufftable_params*>(window->params);
  detail_state* ds = static_cast<detail_state*>(hover->state);
  if (!ds->agent) return;
  lock_agent(ds->agent);
  uint32_t count = 0;
  subgroup_row* table = select_row_pair(p->incoming, &ds->subgroup_rows, &count);
  // The sorted pointers belong to this call and are freed after drawing. When there are none,
  // nothing is drawn, but the agent is still unlocked.
  if (subgroup_row** rows = sorted_rows(table, count, compare_rows_by_total)) {
    draw_subgroup_bars(rows, count, ds->agent, &ds->subgroup_hover, 5, 0, p->squad_duration);
    free_bytes(rows);
  }
  unlock_agent(ds->agent);
}

// ---- the draw ----

namespace {

// The working values of one draw. It starts zeroed, which the counters and the two hover flags
// depend on; the pointers are borrowed and are used while the list lock is held.
struct draw_pass {
  panel* window;
  bufftable_params* p;
  bufftable_state* s;
  agent_record* self;
  const uint32_t* list;
  uint32_t length;  // ids before the first 0
  const uint8_t* ignore;
  const uint8_t* uptime;
  area_window_style style;  // pushed for the window, popped at the draw's end
  int tooltip_shown;
  int cell_hovered;
  float index_width, profession_width, icon_width, name_width, left_width, column_width;
  uint32_t listed_in[bufftable_subgroups];  // listed rows per subgroup
  uint8_t fighting_in[bufftable_subgroups]; // a listed row of the subgroup is in combat
  // M is the value at which a bar is full: a cell of 0.5 in a column with an M of 2 gets a quarter
  // of a bar.
  float column_max[buff_list_slots];        // M of the player rows
  float subgroup_max[buff_list_slots];      // M of the subgroup rows
};

// The menu opens with the window's padding, not the one pushed for the window.
void menu_here(draw_pass& d) {
  pop_area_window_padding(d.style);
  draw_bufftable_menu(d.window);
  push_area_window_padding(d.style, d.p->window_padding);
}

// A column whose sum is 0 takes no room. The header, the player rows and the subgroup rows all ask
// this same test, which keeps their columns aligned.
bool column_shown(const draw_pass& d, uint32_t k) { return d.s->column_sums && d.s->column_sums[k] != 0; }

// The nominal of a slot in the incoming mode: 1 for an uptime slot, else
// the buff's maximum stacks.
float limit_by_nominal(const draw_pass& d, uint32_t k, float m) {
  // Outgoing values have no nominal and pass unchanged. For a buff of 25 stacks, limit_nominal_max
  // lowers a largest value of 30 to 25, and limit_nominal_min raises one of 12.5 to 25, so that
  // its bar is half full. With both set, M is the nominal itself.
  if (!d.p->incoming) return m;
  float nominal = d.uptime[k] ? 1.0f : (float)skill_entry_by_id(ctx(), d.list[k])->maximum_stacks;
  if (d.p->limit_nominal_max && m > nominal) m = nominal;
  if (d.p->limit_nominal_min && m < nominal) m = nominal;
  return m;
}

// Recognises the window by its draw function. The test for a null draw keeps a window without one
// from matching a hook that is not set, and the size test must come before callers cast the state.
int is_area_stats_window(panel* w) {
  return w && w->in_use && w->draw && w->draw == g_ui_hooks.draw_chcli && w->state &&
         w->state_size >= chcli_state_bytes;
}

// ---- steps 2 to 4: the rows, their order and this frame's values ----

void collect_rows(draw_pass& d) {
  bufftable_state* s = d.s;
  int32_t n = s->results ? s->result_count : 0;
  if (n < 0) n = 0;
  // The rows are cut to bufftable_max_rows; missing results or a negative count give no rows.
  if (n > (int32_t)bufftable_max_rows) n = bufftable_max_rows;
  for (int32_t i = 0; i < n; i++) {
    agent_record* a = s->results[i].agent;
    s->rows[i] = a;
    // The agent's own values are selected again, whatever these pointers were left at.
    a->stats_ptr = &a->stats;
    a->summary_ptr = &a->summary;
  }
  // The self agent takes row 0 and the others are dropped. With no results the count stays 0, so
  // draw_list shows its text for an empty list instead of a row.
  if (d.p->self_only) {
    s->rows[0] = d.self;
    d.self->stats_ptr = &d.self->stats;
    d.self->summary_ptr = &d.self->summary;
    if (n > 1) n = 1;
  }
  s->row_count = n;
}

// Profession order wins over matching another window, and matching wins over subgroup order.
void sort_rows(draw_pass& d) {
  combat_context* c = ctx();
  bufftable_state* s = d.s;
  const bufftable_params* p = d.p;
  int32_t n = s->row_count;
  // The mode sits in the shared context for the time of the sort and goes back to 0 below, so it
  // does not leak into other sorts.
  c->sort_squad_mode = p->squad_duration;
  if (p->sort_profession) {
    sort_agent_rows(s->rows, n, compare_rows_by_profession);
  } else if (p->sort_match) {
    panel* w = area_window_at(g_panel_registry.chcli_ids, (uint32_t)(p->match_window - 1));
    if (is_area_stats_window(w) && is_chcli_visible(w)) {
      const chcli_state* ws = static_cast<const chcli_state*>(w->state);
      // The other window's order is copied just when both hold the same agents in the same number;
      // otherwise the rows keep the order of the results.
      if (ws->row_count == n && holds_same_agents(ws->rows, s->rows, (uint32_t)n))
        memcpy(s->rows, ws->rows, (size_t)n * sizeof(agent_record*));
    }
  } else {
    sort_agent_rows(s->rows, n, compare_rows_by_subgroup);
  }
  c->sort_squad_mode = 0;
}

// Needs the sorted rows, since cell k of row i is at i * buff_list_slots + k. The cells are filled
// first because the columns are counted from them.
void compute_values(draw_pass& d) {
  bufftable_state* s = d.s;
  fill_bufftable_cells(d.window, d.list, s->rows);
  count_bufftable_columns(d.window, d.list, s->cells);
  for (int32_t i = 0; i < s->row_count; i++) {
    agent_record* a = s->rows[i];
    // Rows without an agent or with a subgroup past the arrays are left out of the subgroup
    // counts, though their cells still count towards the column's maximum.
    if (!a || a->subgroup >= bufftable_subgroups) continue;
    d.listed_in[a->subgroup]++;
    if (a->row_in_combat) d.fighting_in[a->subgroup] = 1;
  }
  for (uint32_t k = 0; k < d.length; k++) {
    float m = 0, sm = 0;
    for (int32_t i = 0; i < s->row_count; i++) {
      // Cells hold thousandths: 500 becomes 0.5, which is drawn as 50.
      float v = s->cells[(size_t)i * buff_list_slots + k] / 1000;
      if (v > m) m = v;
    }
    for (uint32_t g = 0; g < bufftable_subgroups; g++) {
      if (!d.listed_in[g]) continue;
      // The average is taken over all listed members, including those without the buff: a sum of
      // 2000 over five members gives 2 / 5 = 0.4.
      float avg = s->subgroup_sums[g * buff_list_slots + k] / 1000 / (float)d.listed_in[g];
      if (avg > sm) sm = avg;
    }
    d.column_max[k] = limit_by_nominal(d, k, m);
    d.subgroup_max[k] = limit_by_nominal(d, k, sm);
  }
}

// ---- steps 5 and 6: widths and the title ----

void measure(draw_pass& d) {
  const bufftable_params* p = d.p;
  const ImGuiStyle& style = ImGui::GetStyle();
  // The index column has room for two digits and the colon.
  d.index_width = p->no_index ? 0 : ImGui::CalcTextSize("00:").x + style.ItemSpacing.x;
  d.profession_width = p->show_profession ? g_main_state.abbreviation_width : 0;
  d.icon_width = p->no_icons ? 0 : ImGui::GetTextLineHeightWithSpacing();
  // A negative maximum means no letters: -1 gives 0, leaving a name column of just twice the
  // window's padding. When that padding is 0 as well, the width is 0 and draw_row leaves the name
  // out.
  int32_t letters = p->max_name_length + 1 > 0 ? p->max_name_length + 1 : 0;
  d.name_width = (float)letters * ImGui::CalcTextSize("w").x + 2 * style.WindowPadding.x;
  d.left_width = d.index_width + d.profession_width + d.icon_width + d.name_width;
  // The number gets 3.2 font sizes, rounded up to whole pixels. With a font of 13, a bar padding
  // of 2 and an item spacing of 8 the column is 4 + 42 + 8 = 54 wide.
  d.column_width = 2 * p->bar_padding[0] + ceilf(ImGui::GetFontSize() * 3.2f) + style.ItemSpacing.x;
}

void build_title(draw_pass& d, char* title) {
  const bufftable_params* p = d.p;
  // The parts are appended one after another, so the text has to start empty. With
  // custom_title_only set, just the list's own format is left to add.
  title[0] = 0;
  if (!p->custom_title_only) {
    append_title(title, p->title_from_list ? (p->second_list ? p->list_name_2 : p->list_name_1) : get_ui_text(590));
    append_coverage_notes(title, p->squad_duration, d.s->exclusion_mask, p->last_ms);
  }
  if (!ctx()->special_mode_map) {
    // the list's title format, every "@1" left out
    const char* format = p->second_list ? p->title_format_2 : p->title_format_1;
    char shown[sizeof p->title_format_1 + 1];
    size_t n = 0;
    for (size_t i = 0; i < sizeof p->title_format_1 && format[i]; i++) {
      // Looking one character ahead stays inside the field, because normalise_bufftable_params has
      // put a zero in its last byte. "A@1B" comes out as "AB".
      if (format[i] == '@' && format[i + 1] == '1') {
        i++;
        continue;
      }
      shown[n++] = format[i];
    }
    shown[n] = 0;
    append_title(title, shown);
  }
}

// ---- step 9: the title-bar buttons ----

// The first whole character of a list's name, or its number.
void first_character(const char* name, char fallback, char* out) {
  // The length is taken in UTF-8 bytes, so a letter of several bytes is not cut apart. An empty
  // name or a length outside 1 to 4 gives the fallback digit. The output needs room for five
  // bytes.
  uint32_t n = name[0] ? get_utf8_char_length(name) : 0;
  if (n == 0 || n > 4) {
    out[0] = fallback;
    out[1] = 0;
    return;
  }
  memcpy(out, name, n);
  out[n] = 0;
}

struct title_button {
  const char* text;
  const char* id;
  uint32_t tooltip_id;  // 0: the tooltip is tooltip_text
  const char* tooltip_text;
  bool current;
};

// The part after ### alone makes up the button's identity, so it stays the same button when its
// text changes with the list's name or the language. The text colour is popped before the tooltip,
// which keeps the tooltip in its own colour.
int button_in_title(const title_button& b) {
  char label[96];
  _snprintf(label, sizeof label - 1, "%s###%s", b.text, b.id);
  label[sizeof label - 1] = 0;
  ImGui::PushStyleColor(ImGuiCol_Text, buffs_ink(b.current ? buffs_selected : CCOL_BUFFS_TABLE_OOC));
  int clicked = ImGui::Button(label) ? 1 : 0;
  ImGui::PopStyleColor(1);
  hover_tip(b.tooltip_id ? get_ui_text(b.tooltip_id) : b.tooltip_text);
  return clicked;
}

// Places the buttons from the width measured in the previous draw, measures them again for the
// next one, and puts the cursor back so that they take no room in the window's content.
void draw_title_buttons(draw_pass& d) {
  bufftable_params* p = d.p;
  bufftable_state* s = d.s;
  if (p->no_title_bar || (p->no_mode_buttons && p->no_list_buttons && p->no_method_buttons)) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 saved = ImGui::GetCursorPos();
  int clipped = s->buttons_width != 0;
  // The buttons lie above the content area, where the window's own clipping would hide them, so a
  // wide rectangle replaces it. In the first draw the width is still unknown and the clipping
  // stays, so the buttons are measured before they show up in their right place.
  if (clipped) ImGui::PushClipRect(ImVec2(0, 0), ImVec2(20000, 20000), false);
  float start_x = saved.x + ImGui::GetContentRegionAvail().x - s->buttons_width;
  ImGui::SetCursorPos(
      ImVec2(start_x, saved.y - (ImGui::GetTextLineHeight() + style.FramePadding.y + style.WindowPadding.y)));
  ImVec4 button = style.Colors[ImGuiCol_Button];
  button.w *= 0.5f;
  ImGui::PushStyleColor(ImGuiCol_Button, button);
  float pad = ceilf(ImGui::GetFontSize() * 0.3f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(pad, 0));
  float gap = pad;  // the frame padding pushed
  float last_x = start_x;
  // Notes the right edge of the button just drawn, relative to the window, and keeps the next one
  // on the same line.
  auto after = [&](float space) {
    last_x = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
    ImGui::SameLine(0, space);
  };

  if (!p->no_mode_buttons) {
    if (button_in_title({get_ui_text(1018), "buffbdirin", 670, nullptr, p->incoming != 0})) p->incoming = 1;
    after(gap);
    if (button_in_title({get_ui_text(1019), "buffbdirout", 904, nullptr, p->incoming == 0})) p->incoming = 0;
    after(3 * gap);
  }
  if (!p->no_list_buttons) {
    char first[8], second[8];
    first_character(p->list_name_1, '1', first);
    first_character(p->list_name_2, '2', second);
    if (button_in_title({first, "buffbtabl", 0, p->list_name_1, p->second_list == 0})) {
      // The current frame has already chosen its list and goes on drawing that one; the new list
      // appears in the next draw, and a refresh is requested for it.
      p->second_list = 0;
      request_bufftable_refresh(s);
    }
    after(gap);
    if (button_in_title({second, "buffbtabr", 0, p->list_name_2, p->second_list != 0})) {
      p->second_list = 1;
      request_bufftable_refresh(s);
    }
    after(3 * gap);
  }
  if (!p->no_method_buttons) {
    if (!p->incoming) {
      // Three choices are kept in two flags. Neither flag set means the first choice, and if both
      // are set the squad one wins, so exactly one button is highlighted.
      int any = !p->volume_squad && !p->volume_subgroup;
      if (button_in_title({get_ui_text(1025), "buffbvola", 1022, nullptr, any != 0}))
        p->volume_squad = p->volume_subgroup = 0;
      after(gap);
      if (button_in_title({get_ui_text(1026), "buffbvols", 1023, nullptr, p->volume_squad != 0})) {
        p->volume_squad = 1;
        p->volume_subgroup = 0;
      }
      after(gap);
      if (button_in_title({get_ui_text(1027), "buffbvolg", 1024, nullptr, !p->volume_squad && p->volume_subgroup}))
        p->volume_squad = 0, p->volume_subgroup = 1;
      after(gap);
    } else {
      // The same scheme for incoming values: no flag means volume, and by_hits wins over by_polls.
      int volume = !p->by_hits && !p->by_polls;
      if (button_in_title({get_ui_text(1004), "buffbinv", 990, nullptr, volume != 0})) p->by_hits = p->by_polls = 0;
      after(gap);
      if (button_in_title({get_ui_text(1002), "buffbinh", 988, nullptr, p->by_hits != 0}))
        p->by_hits = 1, p->by_polls = 0;
      after(gap);
      if (button_in_title({get_ui_text(1003), "buffbinu", 989, nullptr, !p->by_hits && p->by_polls}))
        p->by_hits = 0, p->by_polls = 1;
      after(gap);
    }
  }
  // Without window_style_title an empty stretch of two font sizes follows the buttons and counts
  // as part of their width. Otherwise the line that the last button left open is just ended.
  if (!p->window_style_title) {
    ImGui::Dummy(ImVec2(ceilf(ImGui::GetFontSize() * 2), 1));
    last_x = ImGui::GetItemRectMax().x - ImGui::GetWindowPos().x;
  } else {
    ImGui::NewLine();
  }
  s->buttons_width = (last_x > 1 ? last_x : 1) - start_x;
  // The width is at least 1, since 0 tells the next draw that nothing has been measured yet.
  if (s->buttons_width < 1) s->buttons_width = 1;
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(1);
  if (clipped) ImGui::PopClipRect();
  ImGui::SetCursorPos(saved);
}

// ---- step 10: the header ----

void header_tooltip(draw_pass& d, uint32_t id) {
  skill_entry* entry = skill_entry_by_id(ctx(), id);
  // The tooltip gets the usual padding instead of the table's; the table's is pushed again at the
  // end, which keeps the style stack balanced.
  pop_area_window_padding(d.style);
  float width = ceilf(ImGui::GetFontSize() * 15);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(width, 10000));
  ImGui::BeginTooltip();
  char name[32];
  // The entry found can carry a different id, and its name would then be wrong for this buff, so
  // the id is shown instead.
  if (entry->name && entry->id == id) ImGui::TextUnformatted(entry->name);
  else {
    _snprintf(name, sizeof name - 1, "%u", id);
    name[sizeof name - 1] = 0;
    ImGui::TextUnformatted(name);
  }
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LWHITE));
  // An empty item of full width keeps the tooltip equally wide for short and long names.
  ImGui::Dummy(ImVec2(width, 0));
  // The figures use the scale of the cells, where one stack is 100: a buff of 25 stacks gives 25
  // and 2500, and in the outgoing mode also 12500 and 25000, the sums for five and ten agents.
  int64_t stacks = entry->id == id ? entry->maximum_stacks : 0;
  draw_label_int("%s", get_ui_text(894), "%lld", stacks, 0);
  draw_label_int("%s", get_ui_text(895), "%lld", stacks * 100, 0);
  if (!d.p->incoming) {
    draw_label_int("%s", get_ui_text(896), "%lld", stacks * 500, 0);
    draw_label_int("%s", get_ui_text(897), "%lld", stacks * 1000, 0);
  }
  ImGui::PopStyleColor(1);
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LGREY));
  ImGui::Text("id %u", id);
  ImGui::PopStyleColor(1);
  ImGui::EndTooltip();
  push_area_window_padding(d.style, d.p->window_padding);
}

// The buff's name cut to four columns and lowercased, or its id.
void header_text(uint32_t id, char* out) {
  skill_entry* entry = skill_entry_by_id(ctx(), id);
  const char* name = entry->id == id ? entry->name : nullptr;
  abbreviate_name(out, name && name[0] ? name : nullptr, id, 4);
  lowercase_utf8(out);
}

void draw_header(draw_pass& d) {
  const bufftable_params* p = d.p;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImVec2 start = ImGui::GetCursorPos();
  float x = start.x + d.left_width;
  if (d.s->visible_columns == 0) {
    // With no column to show, a blank still holds the place of the header.
    text_at(x, start.y, core_row_colour(CCOL_LWHITE), " ");
  } else {
    for (uint32_t k = 0; k < d.length; k++) {
      if (!column_shown(d, k)) continue;
      char text[64];
      header_text(d.list[k], text);
      float w = ImGui::CalcTextSize(text).x;
      ImVec4 ink = buffs_ink(d.ignore[k] || d.uptime[k] ? buffs_flagged_slot : CCOL_BUFFS_ABBREV);
      // Right-aligned by the same sum as in draw_cell, so the names end where the numbers below
      // them end. With x 200, a column of 54, a text of 20, a window padding of 4 and a bar
      // padding of 2, the text starts at 224.
      text_at(x + d.column_width - w - 2 * style.WindowPadding.x - p->bar_padding[0], start.y, ink, text);
      if (ImGui::IsItemHovered()) header_tooltip(d, d.list[k]);
      if (ImGui::IsItemClicked(0)) {
        g_area_buffs_hooks.show_squad_buff_graph(d.list[k], p->incoming);
      }
      x += d.column_width;
    }
  }
  // The texts were placed freely, so the cursor returns to the start and a blank item moves it
  // down by one line.
  ImGui::SetCursorPos(ImVec2(start.x, start.y));
  ImGui::TextUnformatted(" ");
}

// ---- step 13: a player row ----

void open_detail(draw_pass& d, agent_record* a, uint32_t buff) {
  panel* existing = static_cast<panel*>(a->detail_window);
  // A second click on the same agent in this table hides the detail window again. One that was
  // opened from another source is not hidden but goes through the opening below.
  if (existing && detail_source_of(a) == d.window) {
    existing->visible = 0;
    return;
  }
  panel* detail = open_detail_window(&g_panel_registry, a, nullptr, d.window, 0);
  if (!detail || !detail->state || detail->state_size < detail_state_bytes) return;
  detail_state* ds = static_cast<detail_state*>(detail->state);
  ds->show_buffs = 1;
  ds->incoming = d.p->incoming;
  ds->no_scroll_bar = d.p->no_scroll_bar;
  // Old filters are emptied, so they cannot hide the rows the user has just asked for.
  if (ds->skill_filter) ds->skill_filter[0] = 0;
  if (ds->target_filter) ds->target_filter[0] = 0;
  ds->account_names = d.p->account_names;
  ds->squad_mode = d.p->squad_duration;
  // Stored as the id plus one, so that 0 can mean no selection: 740 is kept as 741. A click on the
  // name passes 0 and leaves the selection alone.
  if (buff) ds->selected_buff = buff + 1;
}

// One cell at (x, y) of the window: its bar (unless bars are off) in the
// colour's palette, its text right-aligned in ink (or highlighted when it is
// the hovered cell), and, when hoverable, whether the mouse is over it; the
// cell under the mouse becomes the hovered one.
bool draw_cell(draw_pass& d, float x, float y, uint32_t code, const char* text, float fraction, uint32_t colour,
               uint32_t palette, const ImVec4& ink, int hoverable) {
  const bufftable_params* p = d.p;
  const ImGuiStyle& style = ImGui::GetStyle();
  float bx = x - style.WindowPadding.x;
  if (!p->no_bars) {
    ImGui::SetCursorPos(ImVec2(bx, y));
    draw_stacked_bars(colour, fraction, 0, d.column_width - style.WindowPadding.x, p->bar_padding[1], palette);
  }
  float w = ImGui::CalcTextSize(text).x;
  // The highlight compares with the cell noted before this one was tested, so it appears one draw
  // after the mouse arrives.
  text_at(x + d.column_width - w - 2 * style.WindowPadding.x - p->bar_padding[0], y + p->bar_padding[1],
          d.s->hovered_cell == code ? buffs_ink(buffs_selected) : ink, text);
  if (!hoverable) return false;
  ImVec2 origin = ImGui::GetWindowPos();
  // Cursor positions count from the window's scrolled content while the mouse is in screen
  // coordinates, so the window's origin is added and the scrolling subtracted. The rectangle spans
  // the full column, leaving no gap between neighbouring cells.
  ImVec2 top(origin.x + bx - ImGui::GetScrollX(), origin.y + y - ImGui::GetScrollY());
  ImVec2 bottom(top.x + d.column_width, top.y + ImGui::GetTextLineHeightWithSpacing() + 2 * p->bar_padding[1]);
  // The window test keeps a cell from reacting while another window covers it.
  if (!ImGui::IsWindowHovered() || !ImGui::IsMouseHoveringRect(top, bottom)) return false;
  d.s->hovered_cell = code;
  d.cell_hovered = 1;
  return true;
}

// The position must be the agent's index in the rows, because it selects the cells. Rows that are
// not drawn return before the lock is taken and leave the cursor where it was.
void draw_row(draw_pass& d, agent_record* a, int32_t position, int with_index) {
  combat_context* c = ctx();
  const bufftable_params* p = d.p;
  bufftable_state* s = d.s;
  if (!a || a == c->null_agent) return;
  if (p->subgroup_only && a->subgroup != d.self->subgroup) return;
  lock_agent(a);
  agent_record* shown = p->anonymous && a != d.self ? c->anonymous_agent : a;
  int interactive = !p->anonymous || a == d.self;
  const ImGuiStyle& style = ImGui::GetStyle();
  float line = ImGui::GetTextLineHeight();
  float line_spaced = ImGui::GetTextLineHeightWithSpacing();
  ImVec2 start = ImGui::GetCursorPos();
  float x = start.x, y = start.y + p->bar_padding[1];

  if (!p->no_index) {
    if (with_index) {
      char index[16];
      _snprintf(index, sizeof index - 1, "%d:", position + 1);
      index[sizeof index - 1] = 0;
      text_at(x, y, buffs_ink(CCOL_BUFFS_INDEX_FRIEND), index);
    }
    // The room is used up even without an index, so the self row on top lines up with the list.
    x += d.index_width;
  }

  fight_view view;
  g_view_hooks.get_fight_view(shown, &view, p->squad_duration);
  uint32_t profession = view.profession, elite = view.elite;
  // Unless the view is a saved one, the profession comes from the agent itself.
  if (!view.saved) profession = shown->profession, elite = shown->elite;
  if (!p->no_icons) {
    if (void* icon = get_profession_icon(profession, elite)) {
      ImGui::SetCursorPos(ImVec2(x, y + 1));
      ImGui::Image(icon, ImVec2(line - 1, line - 1), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 0.8f));
    }
    x += d.icon_width;
  }
  if (p->show_profession) {
    char text[160];
    _snprintf(text, sizeof text - 1, "(%s)", get_profession_name(profession, elite, g_main_state.string_table));
    text[sizeof text - 1] = 0;
    text_at(x, y, p->no_index ? buffs_ink(CCOL_BUFFS_PROF_FRIEND) : ImGui::GetStyleColorVec4(ImGuiCol_Text), text);
    x += d.profession_width;
  }

  if (d.name_width != 0) {
    // The later tests override the earlier ones: a loading agent's colour gives way to the
    // profession's, that to the subgroup's, and the hovered name beats them all.
    ImVec4 ink = buffs_ink(a == d.self ? CCOL_BUFFS_NAME_SELF : CCOL_BUFFS_NAME_FRIEND);
    if (!p->no_loading_colour && !(get_game_agent_flags(a) & 0x20)) ink = buffs_ink(CCOL_BUFFS_NAME_LOADING);
    if (p->name_colour_profession && a->profession < profession_colour_rows)
      ink = colour_of(g_colour_tables.profession_b[a->profession], 1.0f);
    if (p->name_colour_subgroup && a->subgroup < squad_colour_rows)
      ink = colour_of(g_colour_tables.squad_b[shown->subgroup < squad_colour_rows ? shown->subgroup : 0], 1.0f);
    if (a == s->hovered) ink = buffs_ink(CCOL_BUFFS_NAME_HIGHLIGHT);
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Text, ink);
    draw_agent_name(shown, p->max_name_length, p->account_names, p->squad_duration);
    ImGui::PopStyleColor(1);
    if (interactive) {
      if (ImGui::IsItemClicked(0)) open_detail(d, a, 0);
      if (ImGui::IsItemHovered()) {
        // An agent can be listed without a result of its own, as the self agent in self_only mode;
        // its duration is then 0.
        const bufftable_row* own = bufftable_result_of(s, a);
        draw_area_name_tooltip(d.style, p->window_padding, a, p->account_names, p->squad_duration, 0, p->last_ms,
                               p->exclusions, own ? own->duration / 1000 : 0.0f, draw_bufftable_tooltip_extra,
                               d.window, &s->hovered, &d.tooltip_shown);
      }
    }
    x += d.name_width;
  }

  // The name and index stood lower by the bar padding. draw_cell adds that padding itself, so it
  // is taken off again here.
  y -= p->bar_padding[1];
  ImVec4 row_ink = buffs_ink(a->row_in_combat ? CCOL_BUFFS_TABLE_COMBAT : CCOL_BUFFS_TABLE_OOC);
  uint32_t colour_index = p->bar_colour_subgroup ? view.subgroup : view.profession;
  int cells_drawn = 0;
  for (uint32_t k = 0; k < d.length; k++) {
    if (!column_shown(d, k)) continue;
    float v = s->cells[(size_t)position * buff_list_slots + k] / 1000;
    char text[64];
    // Values are drawn times 100 without decimals: 0.504 gives 50 and 12.5 gives 1250. From 1000
    // on, the number would outgrow the column and a mark replaces it.
    if (v < 1000) _snprintf(text, sizeof text - 1, "%.0f", v * 100);
    else strcpy(text, "!");
    text[sizeof text - 1] = 0;
    float m = d.column_max[k];
    float fraction = m > 0 ? v / m : 0.0f;  // a column of zeros has no bars, never 0/0
    // Two bars one pixel wide mark the left and right edges of the cell; they are drawn first, so
    // the cell's own bar and text come on top.
    if (!p->no_bars && p->edge_lines) {
      float bx = x - style.WindowPadding.x;
      ImGui::SetCursorPos(ImVec2(bx, y));
      draw_stacked_bars(colour_index, 100, 0, 1, p->bar_padding[1], p->bar_colour_subgroup);
      ImGui::SetCursorPos(ImVec2(bx + d.column_width - style.WindowPadding.x - 1, y));
      draw_stacked_bars(colour_index, 100, 0, 1, p->bar_padding[1], p->bar_colour_subgroup);
    }
    // The call has to come first in the condition, since it also draws the cell; the click is
    // asked about just for the cell under the mouse.
    if (draw_cell(d, x, y, bufftable_cell_code(k, (uint32_t)position), text, fraction, colour_index,
                  p->bar_colour_subgroup, row_ink, interactive) &&
        ImGui::IsMouseClicked(0))
      open_detail(d, a, d.list[k]);
    cells_drawn++;
    x += d.column_width;
  }
  if (!cells_drawn) {
    ImGui::SetCursorPos(ImVec2(start.x, y + p->bar_padding[1]));
    ImGui::TextUnformatted(" ");
  }
  // The step down equals the row_height that draw_list uses for the size of the list, and the two
  // must stay equal for whole rows to fit.
  ImGui::SetCursorPos(ImVec2(start.x, start.y + 2 * p->bar_padding[1] + line_spaced));
  unlock_agent(a);
}

// ---- step 14: the subgroup rows ----

void draw_subgroup_rows(draw_pass& d) {
  const bufftable_params* p = d.p;
  bufftable_state* s = d.s;
  const ImGuiStyle& style = ImGui::GetStyle();
  float line_spaced = ImGui::GetTextLineHeightWithSpacing();
  ImVec2 start = ImGui::GetCursorPos();
  float y = start.y;
  int rows = 0;
  for (uint32_t g = 0; g < bufftable_subgroups; g++) {
    uint32_t members = d.listed_in[g];
    if (!members) continue;
    // Together with the padding added after each row this makes twice the bar padding plus one
    // line, the same step as between player rows.
    if (rows) y += p->bar_padding[1];
    if (p->max_name_length > 0) {
      char label[16];
      _snprintf(label, sizeof label - 1, "%u:", g);
      label[sizeof label - 1] = 0;
      text_at(start.x + d.index_width + d.profession_width + d.icon_width, y + p->bar_padding[1],
              colour_of(g_colour_tables.squad_b[g < squad_colour_rows ? g : squad_colour_rows - 1], 1.0f), label);
    }
    float x = start.x + d.left_width;
    for (uint32_t k = 0; k < d.length; k++) {
      if (!column_shown(d, k)) continue;
      // Computed as in compute_values, so the highest average gets a full bar unless a nominal
      // limit has changed M.
      float avg = s->subgroup_sums[g * buff_list_slots + k] / 1000 / (float)members;
      float m = d.subgroup_max[k];
      float fraction = m > 0 ? avg / m : 0.0f;
      char text[64];
      if (avg <= 999.9f) _snprintf(text, sizeof text - 1, "%.0f", avg * 100);
      else strcpy(text, "!");
      text[sizeof text - 1] = 0;
      ImVec4 ink = buffs_ink(d.fighting_in[g] ? CCOL_BUFFS_TABLE_COMBAT : CCOL_BUFFS_TABLE_OOC);
      if (draw_cell(d, x, y, bufftable_subgroup_cell_code(k, g), text, fraction, g, 1, ink, 1)) {
        pop_area_window_padding(d.style);
        ImGui::BeginTooltip();
        char tip[256];
        // Multiplying by the members gives back the subgroup's total: an average of 0.4 over five
        // members shows 200 and 5.
        _snprintf(tip, sizeof tip - 1, "%.0f <c=#%s>%s /</c> %.0f <c=#%s>%s", avg * 100 * (float)members, "A0A0A0",
                  get_ui_text(667), (float)members, "A0A0A0", get_ui_text(1197));
        tip[sizeof tip - 1] = 0;
        draw_markup_text(tip, 0);
        ImGui::EndTooltip();
        push_area_window_padding(d.style, d.p->window_padding);
      }
      x += d.column_width;
    }
    y += p->bar_padding[1] + line_spaced;
    rows++;
  }
  if (rows) {
    // Moving the cursor is not enough to enlarge the window; the blank item makes its automatic
    // size include the rows.
    ImGui::SetCursorPos(ImVec2(start.x, y + style.WindowPadding.y + 1 + 2 * p->bar_padding[1]));
    ImGui::TextUnformatted(" ");
  }
}

// ---- steps 11 and 12: the self row and the list ----

int32_t position_of(const bufftable_state* s, agent_record* a) {
  for (int32_t i = 0; i < s->row_count; i++)
    if (s->rows[i] == a) return i;
  return -1;
}

void draw_list(draw_pass& d) {
  const bufftable_params* p = d.p;
  bufftable_state* s = d.s;
  // A single row is not repeated on top of itself.
  int self_row = p->self_on_top && s->row_count > 1;
  if (self_row) {
    // The self agent can be missing from the results, and the row on top is then left out.
    int32_t at = position_of(s, d.self);
    if (at >= 0) draw_row(d, d.self, at, 0);
  }
  if (self_row || !p->hide_header) {
    ImGui::PushStyleColor(ImGuiCol_Separator, buffs_ink(CCOL_BUFFS_TABLE_SEPARATOR));
    ImGui::Separator();
    ImGui::PopStyleColor(1);
  }
  if (p->subgroup_average_only) {
    ImGui::Spacing();
    return;
  }
  int32_t n = s->row_count;
  if (p->subgroup_only) {
    n = 0;
    // Counts the rows that draw_row will really draw, so the list is not made taller than its
    // content.
    for (int32_t i = 0; i < s->row_count; i++)
      if (s->rows[i] && s->rows[i]->subgroup == d.self->subgroup) n++;
  }
  // With 12 rows, the self row hidden and a maximum of 10, 11 rows remain and the list is 10 high;
  // the last is reached by scrolling. At least one row of height is kept, which the text for an
  // empty list needs.
  int32_t shown = n - (p->hide_self_in_list ? 1 : 0);
  if (shown > p->max_displayed) shown = p->max_displayed;
  if (shown < 1) shown = 1;
  float row_height = 2 * p->bar_padding[1] + ImGui::GetTextLineHeightWithSpacing();
  int flags = p->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0;
  if (ImGui::BeginChild("###buffsplist", ImVec2(0, (float)shown * row_height), false, flags)) {
    menu_here(d);
    if (s->row_count <= 0) {
      text_at(ImGui::GetCursorPosX(), ImGui::GetCursorPosY(), core_row_colour(CCOL_LGREY), get_ui_text(322));
    } else {
      // The self row is left out of the list just when it can stand on top; otherwise the agent
      // would vanish from the table.
      int skip_self = p->self_on_top && p->hide_self_in_list && s->row_count > 1;
      for (int32_t i = 0; i < s->row_count; i++) {
        agent_record* a = s->rows[i];
        if (skip_self && a == d.self) continue;
        // The index stays that of the full list, so a skipped self row leaves a gap in the
        // numbers, such as 1, 3, 4.
        draw_row(d, a, i, 1);
      }
    }
  }
  // The library wants this call even when BeginChild returned false.
  ImGui::EndChild();
}

}  // namespace

void draw_bufftable(panel* window, uint32_t, uint32_t) {
  // Leaves before any style is pushed or lock taken, so there is nothing to undo.
  if (!is_bufftable_visible(window)) return;
  combat_context* c = ctx();
  draw_pass d = {};
  d.window = window;
  d.p = params_of(window);
  d.s = bufftable_state_of(window);
  bufftable_params* p = d.p;
  bufftable_state* s = d.s;
  normalise_bufftable_params(p);
  d.list = selected_buff_list(p);
  d.length = buff_list_length(d.list);
  d.ignore = selected_ignore_active(p);
  d.uptime = selected_uptime(p);

  // what is pushed here is popped at the one common end of the draw
  push_area_window_style(&d.style, p->window_padding, p->no_background);

  // Held until the window has ended, because the drawing reads the rows, cells and hover state
  // throughout.
  enter_list_lock(c);
  d.self = get_self_agent(c);
  collect_rows(d);
  sort_rows(d);
  compute_values(d);
  measure(d);

  char title[panel_text_bytes];
  build_title(d, title);
  // The title must be set before the width is computed below, since the heading is measured from
  // it.
  set_panel_title(window, title);

  const ImGuiStyle& style = ImGui::GetStyle();
  float table_width = (float)s->visible_columns * d.column_width + d.left_width;
  if (!p->no_scroll_bar && p->max_displayed < s->row_count) table_width += style.ScrollbarSize;
  float heading = 3 * style.FramePadding.x + ImGui::CalcTextSize(window->title, nullptr, true).x + s->buttons_width;
  float width = table_width > heading ? table_width : heading;
  // Equal lower and upper limits fix the width at the larger of table and heading, and the
  // automatic resize is left to settle the height. The width of the buttons is the one from the
  // previous draw.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, 1), ImVec2(width, 10000));

  int flags = get_panel_window_flags(window) | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollWithMouse;
  if (p->no_title_bar) flags |= ImGuiWindowFlags_NoTitleBar;
  bool drawn = begin_area_window(window, c->wvw_map ? s->visible_wvw : s->visible_pve, p->window_style_title, flags);
  if (drawn) {
    menu_here(d);
    if (c->special_mode_map) {
      text_at(ImGui::GetCursorPosX(), ImGui::GetCursorPosY(), core_row_colour(CCOL_LGREY), get_ui_text(732));
      s->hovered = nullptr;
    } else {
      draw_title_buttons(d);
      if (!p->hide_header) draw_header(d);
      draw_list(d);
    }
    if (p->subgroup_average) draw_subgroup_rows(d);
  }
  // The hover marks outlive the frame, so they are cleared when nothing was hovered in this one;
  // otherwise the last name or cell would stay highlighted.
  if (!d.tooltip_shown) s->hovered = nullptr;
  if (!d.cell_hovered) s->hovered_cell = 0;
  // Called even when the window was not drawn, as the library requires for each begun window.
  ImGui::End();
  leave_list_lock(c);
  pop_area_window_style(d.style);
}

/*
 * Draws the squad window: the shown graphs stacked on top, a list of players with checkboxes
 * below, and the context menu. Each draw first repairs the params, then works out how many samples
 * fit the width; the stats worker samples nothing until that number is set. The graphs and the
 * list are drawn under the list lock, because the worker swaps the series block and the player
 * list under it. Clicks and menu items change the params or the state, and those that need new
 * samples queue a refresh through the UI hooks.
 */
#include "ui/squad_window.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "imgui_internal.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/fight_history.h"
#include "combat/game_clock.h"
#include "combat/skill_entry.h"
#include "combat/stat_kinds.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/area_buffs.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/squad_graphs_internal.h"
#include "combat/view_hooks.h"
#include "combat/fight_view.h"
#include "ui/ui_hooks.h"

namespace {

// The state block the removal clears references in; the built-in window
// lives as long as the process, so no lock is needed to reach it.
squad_state* volatile known_state = nullptr;

// Params offsets of each series' show byte, height share and hide-max byte.
struct series_place {
  uint16_t enable;
  uint16_t share;
  uint16_t no_max;
};
// Row i belongs to series i of the sampled block. The offsets are written out by hand, so a field
// moved in squad_params must be moved here too. The third column is 197 + 2 * i, the same bytes
// that draw_squad_graph reads as no_max[2 * series].
constexpr series_place series_places[squad_series_total] = {
    {0, 28, 197},  {1, 32, 199},  {185, 188, 201}, {186, 192, 203}, {2, 36, 205},
    {3, 40, 207},  {4, 44, 209},  {5, 48, 211},    {64, 168, 213},  {65, 172, 215},
};
// Text ids in series order, used by series_label when the binding has no label.
constexpr uint32_t series_names[squad_series_total] = {907, 908, 961, 962, 909, 910, 911, 912, 913, 914};

// The binding row of the series when the combat context's table points into
// this blob, else null (then the blob is read by the places above).
squad_series_binding* binding_of(const squad_params* p, uint32_t series) {
  combat_context* ctx = &g_combat_context;
  if (!ctx->squad_series_binding) return nullptr;
  squad_series_binding* row = &get_squad_series_bindings(ctx)[series];
  const uint8_t* base = reinterpret_cast<const uint8_t*>(p);
  // The row is taken only when its enable pointer lies in this very blob; otherwise an edit in
  // this window would change another blob's settings.
  return row->enable == base + series_places[series].enable ? row : nullptr;
}
uint8_t* enable_byte(squad_params* p, uint32_t series) {
  squad_series_binding* b = binding_of(p, series);
  return b ? b->enable : reinterpret_cast<uint8_t*>(p) + series_places[series].enable;
}
uint8_t* no_max_byte(squad_params* p, uint32_t series) {
  squad_series_binding* b = binding_of(p, series);
  return b ? b->no_max : reinterpret_cast<uint8_t*>(p) + series_places[series].no_max;
}
// The height share in percent. The pointer leads into the live params, so the menu's input field
// edits the value in place.
float* share_of(squad_params* p, uint32_t series) {
  squad_series_binding* b = binding_of(p, series);
  return b ? b->height : reinterpret_cast<float*>(reinterpret_cast<uint8_t*>(p) + series_places[series].share);
}
const char* series_label(const squad_params* p, uint32_t series) {
  squad_series_binding* b = binding_of(p, series);
  return b && b->label ? b->label : get_ui_text(series_names[series]);
}

ImVec4 core(uint32_t row) { return core_row_colour(row); }
float line_height() { return ImGui::GetTextLineHeight(); }
float line_height_spaced() { return ImGui::GetTextLineHeightWithSpacing(); }

void queue_refresh_of(void*) { g_ui_hooks.queue_squad_graphs_refresh(); }

const char* buff_name(uint32_t id) {
  combat_context* ctx = &g_combat_context;
  // A negative id becomes a very large unsigned number and fails the range check like other
  // unknown ids. Callers get null for these and for empty names and must bring their own text.
  if (!ctx->skill_table || id >= ctx->skill_count) return nullptr;
  const char* name = ctx->skill_table[id].name;
  return name && name[0] ? name : nullptr;
}

void choose_buff(panel* window, int32_t id) {
  squad_params* p = get_squad_params(window);
  squad_state* s = get_squad_state(window);
  p->buff_id = id;
  // Clearing last_refresh lets the next periodic call through at once, in case the queued refresh
  // below cannot be placed.
  s->last_refresh = 0;
  g_ui_hooks.queue_squad_graphs_refresh();
}

// One line of a buff list in the buff select menu.
void draw_buff_line(panel* window, int32_t id, const char* text, int* hovered) {
  squad_params* p = get_squad_params(window);
  squad_state* s = get_squad_state(window);
  // The colour uses the hover found in the previous frame, because an item's hover is known only
  // after it is drawn. The line under the cursor therefore turns white one frame later.
  uint32_t row = s->hovered_buff == id ? CCOL_WHITE : p->buff_id == id ? CCOL_LWHITE : CCOL_LGREY;
  ImGui::TextColored(core(row), "%s", text);
  if (ImGui::IsItemHovered()) {
    s->hovered_buff = id;
    *hovered = 1;
  }
  if (ImGui::IsItemClicked()) choose_buff(window, id);
}

bool profession_hidden(const squad_state* s, uint32_t profession) {
  // The index is tested against the table size first; a profession outside the table counts as not
  // hidden.
  return profession < sizeof s->hidden_professions && s->hidden_professions[profession];
}
bool subgroup_hidden(const squad_state* s, uint32_t subgroup) {
  return subgroup < sizeof s->hidden_subgroups && s->hidden_subgroups[subgroup];
}

// The two buff lists of the first area buffs window.
void draw_area_buff_lists(panel* window, int* hovered) {
  for (uint32_t list = 0; list < 2; list++) {
    const char* name = nullptr;
    const int32_t* ids = nullptr;
    uint32_t count = 0;
    // A list that the hook does not supply is skipped without a heading, and the other one is
    // still drawn.
    if (!g_squad_window_hooks.area_buff_list(list, &name, &ids, &count) || !ids) continue;
    if (name && name[0]) ImGui::TextColored(core(CCOL_MGREY), "%s (%s)", get_ui_text(948), name);
    else ImGui::TextColored(core(CCOL_MGREY), "%s (%u)", get_ui_text(948), list + 1);
    for (uint32_t i = 0; i < count; i++) {
      const char* buff = ids[i] ? buff_name((uint32_t)ids[i]) : nullptr;
      if (!buff) continue;
      // The same buff can stand in both lists, so the list number goes into the id: entry 5 of the
      // second list gets 1005. This keeps the ids apart as long as a list has fewer than 1000
      // entries.
      ImGui::PushID((int)(list * 1000 + i));
      draw_buff_line(window, ids[i], buff, hovered);
      ImGui::PopID();
    }
  }
}

// The title-bar mode buttons; returns the width drawn.
float draw_title_buttons(panel* window, squad_params* p, squad_state* s) {
  ImGuiStyle& style = ImGui::GetStyle();
  float lh = line_height();
  ImVec2 start = ImGui::GetCursorPos();
  float y = start.y - lh - style.FramePadding.y - style.WindowPadding.y;
  // The row is aligned to the right with the width measured in the previous frame. In the first
  // frame that width is 0, so the buttons start at the right edge and are drawn only to be
  // measured.
  float x = ImGui::GetWindowContentRegionMax().x - s->buttons_width;
  bool clipped = s->buttons_width > 0;
  // The buttons lie above the content region, in the title bar, where the window's own clipping
  // would cut them off. Passing false replaces the clip rectangle instead of intersecting with it.
  if (clipped) ImGui::PushClipRect(ImVec2(0, 0), ImVec2(20000, 20000), false);
  ImVec4 button = style.Colors[ImGuiCol_Button];
  button.w *= 0.5f;
  ImGui::PushStyleColor(ImGuiCol_Button, button);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(std::ceil(0.3f * lh), 0));
  struct mode_button {
    uint32_t text, tooltip;
    bool active;
  };
  // Buttons 0 to 2 choose one of three colour modes and 3 and 4 switch cumulative on and off; the
  // wider gap before button 3 separates the groups.
  const mode_button buttons[5] = {
      {1170, 1169, !p->subgroup_colours && !p->unique_colours},
      {1171, 1167, p->subgroup_colours != 0},
      {1172, 950, p->unique_colours != 0},
      {1174, 1173, p->cumulative != 0},
      {1176, 1175, p->cumulative == 0},
  };
  ImGui::SetCursorPos(ImVec2(x, y));
  float left = ImGui::GetCursorScreenPos().x;
  for (int i = 0; i < 5; i++) {
    if (i) ImGui::SameLine(0, i == 3 ? 3 * style.FramePadding.x : style.FramePadding.x);
    ImGui::PushStyleColor(ImGuiCol_Text, core(buttons[i].active ? CCOL_WHITE : CCOL_LGREY));
    char label[32];
    // The id is the part after ###, so it does not change with the translated text.
    _snprintf(label, sizeof label - 1, "%s###sqbtn%d", get_ui_text(buttons[i].text), i);
    label[sizeof label - 1] = 0;
    bool pressed = ImGui::Button(label);
    ImGui::PopStyleColor(1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", get_ui_text(buttons[i].tooltip));
    if (!pressed) continue;
    // Colours are looked up at each draw and need no new data. The cumulative mean is computed
    // while sampling, so its two buttons must queue a refresh.
    switch (i) {
      case 0: p->subgroup_colours = 0, p->unique_colours = 0; break;
      case 1: p->subgroup_colours = 1, p->unique_colours = 0; break;
      case 2: p->subgroup_colours = 0, p->unique_colours = 1; break;
      case 3: p->cumulative = 1, g_ui_hooks.queue_squad_graphs_refresh(); break;
      default: p->cumulative = 0, g_ui_hooks.queue_squad_graphs_refresh(); break;
    }
  }
  if (!p->window_style_title) {
    ImGui::SameLine(0, style.FramePadding.x);
    // This blank item is the last one drawn, so the width measured below includes it and the
    // buttons stay that far from the right edge.
    ImGui::Dummy(ImVec2(std::ceil(2 * lh), 1));
  }
  float width = ImGui::GetItemRectMax().x - left;
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(1);
  if (clipped) ImGui::PopClipRect();
  ImGui::SetCursorPos(start);
  (void)window;
  // At least 1, because the next frame takes 0 to mean not measured yet.
  return width < 1 ? 1 : width;
}

void make_title(squad_params* p, squad_state* s, char* title, size_t size) {
  combat_context* ctx = &g_combat_context;
  int n = _snprintf(title, size - 1, "%s", get_ui_text(906));
  // The mask is the one the last refresh used, so the title describes the data on screen. The
  // seconds come from the current params and are rounded up: 2500 ms is shown as 3s.
  if (s->exclusion_mask || p->last_ms) {
    n += _snprintf(title + n, size - 1 - n, " (");
    if (s->exclusion_mask) n += _snprintf(title + n, size - 1 - n, "%s%s", "", get_ui_text(751));
    if (p->last_ms)
      n += _snprintf(title + n, size - 1 - n, "%s%.0fs", s->exclusion_mask ? " " : "",
                     std::ceil(p->last_ms / 1000.0));
    n += _snprintf(title + n, size - 1 - n, ")");
  }
  char a[64], b[64];
  // A range counts once both ends are set; during a drag only the first one is. With combat start
  // 10000 and a range from 70000 to 100000 the title gives 60 s to 90 s. If the start is unknown
  // or later than the range, times count from the range itself.
  if (ctx->view_window[0] && ctx->view_window[1]) {
    // from the squad combat's start, which the range lies in (the range
    // itself has become the views' span)
    uint64_t origin = ctx->combat_start && ctx->combat_start <= ctx->view_window[0] ? ctx->combat_start
                                                                                     : ctx->view_window[0];
    format_duration((float)(ctx->view_window[0] - origin) / 1000.0f, a, sizeof a, 0, 0, 1);
    format_duration((float)(ctx->view_window[1] - origin) / 1000.0f, b, sizeof b, 0, 0, 1);
    _snprintf(title + n, size - 1 - n, " (%s: %s - %s)", get_ui_text(955), a, b);
  } else {
    fight_view view;
    g_view_hooks.get_fight_view(get_self_agent(ctx), &view, 1);
    float seconds = view.end_ms > view.start_ms ? (float)(view.end_ms - view.start_ms) / 1000.0f : 0.0f;
    format_duration(seconds, a, sizeof a, 0, 0, 1);
    _snprintf(title + n, size - 1 - n, " (%s: %s)", get_ui_text(613), a);
  }
  // _snprintf writes no terminator when the text fills the buffer.
  title[size - 1] = 0;
}

// The row colour of one player in the list.
ImVec4 list_colour(squad_params* p, squad_state* s, agent_record* a) {
  // Later tests override earlier ones: profession, subgroup, unique colour, selected, hovered,
  // filtered group, hidden player. Changing the order would, for example, let a hidden player look
  // selected.
  ImVec4 c = core(CCOL_LGREY);
  if (a->profession >= 1 && a->profession <= 9) c = colour_of(g_colour_tables.profession_b[a->profession], 1.0f);
  if (p->subgroup_colours && a->subgroup < squad_colour_rows) c = colour_of(g_colour_tables.squad_b[a->subgroup], 1.0f);
  if (p->unique_colours) {
    float u[4];
    get_unique_player_colour(a->id, u);
    c = ImVec4(u[0], u[1], u[2], u[3]);
  }
  if (a == s->selected) c = colour_of(g_colour_tables.graphs[CCOL_GRAPHS_NAME_SELECTED], g_colour_tables.graphs[1][3]);
  if (a == s->hovered) c = colour_of(g_colour_tables.graphs[CCOL_GRAPHS_NAME_HIGHLIGHT], g_colour_tables.graphs[0][3]);
  if (profession_hidden(s, a->profession) || subgroup_hidden(s, a->subgroup)) c = core(CCOL_LGREY);  // checked indexes
  if (is_squad_player_hidden(a->id)) c = core(CCOL_MGREY);
  return c;
}

}  // namespace

// ---- the blocks ----------------------------------------------------------

squad_params* get_squad_params(panel* window) {
  return static_cast<squad_params*>(get_panel_params(window, sizeof(squad_params)));
}

uint8_t* current_exclusions(squad_params* p) {
  return g_combat_context.wvw_map ? p->exclusions_wvw : p->exclusions_pve;
}

squad_state* get_squad_state(panel* window) {
  // Besides returning the block, this records it for forget_squad_agent when the window is the one
  // named squad, so the first call must come before agents are stored in it.
  squad_state* s = static_cast<squad_state*>(get_panel_state(window, sizeof(squad_state)));
  if (window->name && strcmp(window->name, "squad") == 0) known_state = s;
  return s;
}

squad_state* known_squad_state() { return known_state; }

int squad_player_filtered(const squad_state* s, const agent_record* a) {
  return is_squad_player_hidden(a->id) || profession_hidden(s, a->profession) || subgroup_hidden(s, a->subgroup);
}

squad_window_hooks g_squad_window_hooks = {first_area_buffs_list};
void reset_squad_window_hooks() {
  g_squad_window_hooks.area_buff_list = first_area_buffs_list;  // in place
}

void correct_squad_params(squad_params* p) {
  // Runs at every draw, so a zeroed blob gets its defaults and bad menu input lasts at most until
  // the next frame. The float tests are written as !(x >= limit) so that NaN fails them as well. A
  // share of 0 or 15 becomes 100, and 20 stays.
  if (p->rows < 1) p->rows = 5;
  if (p->stride_ms < 3500) p->stride_ms = 3500;
  for (float& share : p->share)
    if (!(share >= 20)) share = 100;
  for (float& share : p->share_buff)
    if (!(share >= 20)) share = 100;
  for (float& share : p->share_target)
    if (!(share >= 20)) share = 100;
  // below one pixel a sample could not be seen, and the sample count would
  // grow without limit
  if (!(p->pixels_per_sample > 0)) p->pixels_per_sample = 7.0f;
  else if (p->pixels_per_sample < 1.0f) p->pixels_per_sample = 1.0f;
  if (!(p->selected_opacity > 0)) p->selected_opacity = 100;
  if (!(p->hovered_opacity > 0)) p->hovered_opacity = 100;
  if (p->buff_id == 0) p->buff_id = 740;
}

int squad_series_shown(const squad_params* p, uint32_t series) {
  if (series >= squad_series_total) return 0;
  uint8_t v = reinterpret_cast<const uint8_t*>(p)[series_places[series].enable];
  // The byte of series 0 is stored inverted, so a zeroed blob shows that series and no other.
  return series == 0 ? v == 0 : v != 0;
}

float squad_series_share(const squad_params* p, uint32_t series) {
  return *reinterpret_cast<const float*>(reinterpret_cast<const uint8_t*>(p) + series_places[series].share);
}

void set_squad_graph_buff(uint32_t buff_id, int incoming) {
  if (!g_panel_registry.panels) return;
  panel* window = find_panel(&g_panel_registry, "squad");
  if (!window) return;
  squad_params* p = get_squad_params(window);
  p->buff_id = (int32_t)buff_id;
  if (incoming) p->show_buff_in = 1;
  else p->show_buff_out = 1;
  // Only the low byte is the visible flag, the one draw_squad tests; the other bytes of the field
  // keep their values.
  reinterpret_cast<uint8_t*>(&window->visible)[0] = 1;
  get_squad_state(window)->last_refresh = 0;
  g_ui_hooks.queue_squad_graphs_refresh();
}

// ---- the window ------------------------------------------------------------

void draw_squad(panel* window, uint32_t, uint32_t) {
  if (!(window->visible & 0xFF)) return;
  squad_params* p = get_squad_params(window);
  squad_state* s = get_squad_state(window);
  correct_squad_params(p);
  combat_context* ctx = &g_combat_context;

  uint32_t map = get_map_id();
  // The marked agents belong to the map just left, so they are dropped. The local player is
  // selected at most once per agent record: auto_selected remembers it, and a selection the user
  // clears is not forced back.
  if ((int32_t)map != s->map) {
    s->hovered = nullptr;
    s->selected = nullptr;
    s->map = (int32_t)map;
    agent_record* self = get_self_agent(ctx);
    if (p->auto_select_self && self != ctx->null_agent && self != s->auto_selected) {
      s->selected = self;
      s->auto_selected = self;
    }
  }

  // Shares are weights, not parts of 100. Two shown graphs with 100 and 50 add up to 1.5; with 300
  // pixels to fill, unit is 200 and they get 200 and 100 pixels.
  float total_share = 0;
  for (uint32_t i = 0; i < squad_series_total; i++)
    if (squad_series_shown(p, i)) total_share += *share_of(p, i) / 100.0f;

  ImGuiStyle& style = ImGui::GetStyle();
  int styled = p->window_style_title != 0;
  if (styled) {
    ImVec4 bg = style.Colors[ImGuiCol_WindowBg];
    ImGui::PushStyleColor(ImGuiCol_TitleBg, bg);
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, bg);
    ImGui::PushStyleColor(ImGuiCol_TitleBgCollapsed, bg);
  }
  char title[256];
  make_title(p, s, title, sizeof title);
  set_panel_title(window, title);
  float lh = line_height();
  ImGui::SetNextWindowSizeConstraints(ImVec2(std::ceil(40 * lh), std::ceil(10 * lh)), ImVec2(6000, 2000));
  int open = begin_panel_window(window, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  // The title bar is drawn by the begin call, so the colours can be popped straight after it,
  // before the early returns.
  if (styled) ImGui::PopStyleColor(3);
  if (!open) {
    ImGui::End();
    return;
  }
  store_panel_rect(window);
  apply_panel_position(window);
  // Called before the returns below, so the menu can be opened even when there are no players to
  // draw.
  draw_squad_menu(window);

  // Room for one list entry: the width of 21 letters, plus the icon and the profession text when
  // they are on. The wrapping at the end of the list loop uses the same width.
  float column = 2 * style.WindowPadding.x + 21 * ImGui::CalcTextSize("w").x +
                 (p->no_icons ? 0 : line_height_spaced()) +
                 (p->profession_text ? g_main_state.abbreviation_width : 0);
  ImVec2 avail = ImGui::GetContentRegionAvail();
  int columns = column > 0 ? (int)std::floor(avail.x / column) : 1;
  if (columns < 1) columns = 1;
  // A width of 700 pixels at 7 pixels per sample gives 100. It must be set before the return for
  // an empty player list, since the refresh that fills that list does nothing while the capacity
  // is 0.
  s->capacity = (int32_t)std::floor(avail.x / p->pixels_per_sample);

  if (ctx->special_mode_map) {
    ImGui::TextColored(core(CCOL_LGREY), "%s", get_ui_text(732));
    ImGui::End();
    return;
  }
  if (!s->player_count) {
    ImGui::TextColored(core(CCOL_LGREY), "%s", get_ui_text(322));
    ImGui::End();
    return;
  }

  // Held until after the list is drawn, so a return added in between must release it first.
  enter_list_lock(ctx);
  if (!p->no_title_buttons) s->buttons_width = draw_title_buttons(window, p, s);

  agent_record* order[squad_max_players];
  uint32_t n = 0;
  for (uint32_t i = 0; i < s->player_count && i < squad_max_players; i++) {
    agent_record* a = s->players[i];
    if (!a || a == ctx->null_agent) continue;
    a->stats_ptr = &a->stats;
    a->summary_ptr = &a->summary;
    // Adds subgroups seen while drawing to those the refresh found, so that the filter menu can
    // offer them.
    if (a->subgroup < 50) s->present_subgroups[a->subgroup] = 1;
    order[n++] = a;
  }
  // the list's player order: by subgroup or by profession
  sort_agent_rows(order, (int32_t)n, p->subgroup_colours ? compare_rows_by_subgroup : compare_rows_by_profession);

  // 12 players in 5 columns need 3 rows. More rows than the setting allows are reached by
  // scrolling, so the list cannot push the graphs out.
  uint32_t list_rows = (uint32_t)std::ceil((double)n / columns);
  if (list_rows > (uint32_t)p->rows) list_rows = (uint32_t)p->rows;
  float list_height = std::ceil(list_rows * line_height_spaced());
  float graph_area = ImGui::GetContentRegionAvail().y - list_height - style.ItemSpacing.y;
  float unit = total_share > 0 ? graph_area / total_share : 0;

  // The block is null until the first refresh has finished; the list is drawn without it.
  if (s->series_block) {
    for (uint32_t i = 0; i < squad_series_total; i++) {
      if (!squad_series_shown(p, i)) continue;
      float height = *share_of(p, i) / 100.0f * unit;
      char label[160];
      if (i >= 8) {
        const char* name = buff_name((uint32_t)p->buff_id);
        _snprintf(label, sizeof label - 1, "%s (%s)", series_label(p, i), name ? name : "-");
      } else {
        _snprintf(label, sizeof label - 1, "%s", series_label(p, i));
      }
      label[sizeof label - 1] = 0;
      draw_squad_graph(window, i, avail.x, height, label);
    }
  }

  int flags = ImGuiWindowFlags_AlwaysAutoResize | (p->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0);
  ImGui::BeginChild("###sqlist", ImVec2(0, list_height), false, flags);
  bool any_hovered = false;
  float x0 = ImGui::GetCursorPosX();
  int in_row = 0;
  for (uint32_t i = 0; i < n; i++) {
    agent_record* a = order[i];
    ImVec4 colour = list_colour(p, s, a);
    // The group makes checkbox, icon and name one item, so the hover and click tests after
    // EndGroup cover the whole entry.
    ImGui::BeginGroup();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    char id[48];
    // The id comes from the agent and not from the position, so a checkbox keeps its state when
    // the sorting changes.
    _snprintf(id, sizeof id - 1, "###cb%llu", (unsigned long long)a->id);
    id[sizeof id - 1] = 0;
    bool shown = !is_squad_player_hidden(a->id);
    if (ImGui::Checkbox(id, &shown)) set_squad_player_hidden(a->id, shown ? 0 : 1);
    ImGui::PopStyleVar(1);
    // offsets inside the group are from the entry's own start
    float x = std::ceil(1.5f * lh);
    ImGui::SameLine(x);
    if (!p->no_icons) {
      void* icon = get_profession_icon(a->profession, a->elite);
      ImVec2 at = ImGui::GetCursorPos();
      ImGui::SetCursorPos(ImVec2(at.x, at.y + 1));
      if (icon) ImGui::Image(icon, ImVec2(lh - 1, lh - 1), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 0.8f));
      else ImGui::Dummy(ImVec2(lh - 1, lh - 1));
      x += line_height_spaced();
      ImGui::SameLine(x);
    }
    if (p->profession_text) {
      ImGui::TextColored(colour, "(%s)", get_profession_name(a->profession, a->elite, g_main_state.string_table));
      x += g_main_state.abbreviation_width;
      ImGui::SameLine(x);
    }
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    draw_agent_name(a, 63, p->account_names, 1);
    ImGui::PopStyleColor(1);
    ImGui::EndGroup();
    if (ImGui::IsItemHovered()) {
      any_hovered = true;
      // The graphs were drawn before the list, so they pick up this highlight in the next frame.
      s->hovered = s->last_hovered = a;
      begin_sized_tooltip(0);
      ImGui::PushStyleColor(ImGuiCol_Text, core(CCOL_LWHITE));
      fight_view view;
      g_view_hooks.get_fight_view(a, &view, 1);
      float seconds = view.end_ms > view.start_ms ? (float)(view.end_ms - view.start_ms) / 1000.0f : 0.0f;
      draw_agent_tooltip(a, p->account_names, 1, 0, (uint32_t)p->last_ms, current_exclusions(p), seconds,
                         nullptr, nullptr);
      ImGui::PopStyleColor(1);
      ImGui::EndTooltip();
    }
    // a player whose removal has begun is not taken as the selection
    if (ImGui::IsItemClicked() && a->free_timer == INVALID_HANDLE_VALUE)
      s->selected = s->selected == a ? nullptr : a;
    // the next entry goes one column to the right while two more fit
    if ((float)(in_row + 2) * column <= avail.x) {
      // With 700 pixels and a column of 300, the first entry passes (600) and the second does not
      // (900), so a row holds two. This has to agree with columns above, from which the list
      // height was computed.
      in_row++;
      ImGui::SameLine(x0 + in_row * column);
    } else {
      in_row = 0;
    }
  }
  // Tried again while the list's child window is the current one, as the call near the top was
  // made for the outer window.
  draw_squad_menu(window);
  if (!any_hovered) s->hovered = nullptr;
  // The slot is read once, since forget_squad_agent takes no lock of its own and could clear it
  // between the test and the use. A selected player who is now filtered out loses the selection,
  // so the other lines do not stay dimmed for it.
  agent_record* selected = s->selected;
  if (selected && squad_player_filtered(s, selected)) s->selected = nullptr;
  ImGui::EndChild();
  leave_list_lock(ctx);
  ImGui::End();
}

// ---- the menu --------------------------------------------------------------

void draw_series_options(panel* window, uint32_t series) {
  squad_params* p = get_squad_params(window);
  float lh = line_height();
  const char* name = series_label(p, series);
  uint8_t* enable = enable_byte(p, series);
  if (series == 0) checkbox_byte_inverted(name, enable);
  else checkbox_byte(name, enable);
  // Share and maximum options appear only for a shown series; ticking the box brings them up in
  // the same frame, as the byte is read again here.
  if (!squad_series_shown(p, series)) return;
  ImGui::SameLine();
  ImGui::TextUnformatted(" ");
  ImGui::SameLine(ImGui::GetCursorPosX() > std::ceil(10 * lh) ? 0.0f : std::ceil(10 * lh));
  char label[96];
  _snprintf(label, sizeof label - 1, "%%###pctgc%s", name);
  label[sizeof label - 1] = 0;
  ImGui::SetNextItemWidth(std::ceil(3 * lh));
  // A share below 20 goes back to 100 at the next draw, in correct_squad_params.
  ImGui::InputFloat(label, share_of(p, series), 0, 0, "%.0f");
  ImGui::SameLine();
  _snprintf(label, sizeof label - 1, "###maxgc%s", name);
  checkbox_byte_inverted(label, no_max_byte(p, series));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", get_ui_text(916));
}

void draw_buff_slot(panel* window, int32_t* list, uint32_t index, int* hovered) {
  // Shows the slots up to the last used one and a single empty one after it, so the list grows as
  // it is filled. With slots 0 and 2 in use, 0 to 3 are drawn; with none, only slot 0.
  int32_t last = -1;
  for (int32_t i = 0; i < 24; i++)
    if (list[i]) last = i;
  if ((int32_t)index > last + 1 || index >= 24) return;
  char label[64];
  _snprintf(label, sizeof label - 1, "###list%llxid%u", (unsigned long long)(uintptr_t)list, index);
  label[sizeof label - 1] = 0;
  ImGui::SetNextItemWidth(std::ceil(4 * line_height()));
  ImGui::InputInt(label, &list[index], 0, 0);
  ImGui::SameLine();
  int32_t id = list[index];
  const char* name = id ? buff_name((uint32_t)id) : " ";
  char number[16];
  // An id without a known name is shown as its number and can still be clicked.
  if (!name) {
    _snprintf(number, sizeof number - 1, "%d", id);
    number[sizeof number - 1] = 0;
    name = number;
  }
  if (id) draw_buff_line(window, id, name, hovered);
  else ImGui::TextColored(core(CCOL_LGREY), "%s", name);
}

void draw_squad_menu(panel* window) {
  // When this succeeds a popup and one style variable are open, and the last two calls of the
  // function close them. A return in between would leave the library's stacks unbalanced.
  if (!begin_area_menu()) return;
  squad_params* p = get_squad_params(window);
  squad_state* s = get_squad_state(window);
  float lh = line_height();

  draw_history_heading(&s->history_hover);
  ImGui::Spacing();
  grey_text(get_ui_text(929));
  ImGui::Spacing();

  ImGui::Indent(std::ceil(0.2f * lh));
  for (uint32_t i = 0; i < squad_series_total; i++) draw_series_options(window, i);
  ImGui::Unindent(std::ceil(0.2f * lh));

  ImGui::Spacing();
  ImGui::Spacing();
  ImGui::Indent(std::ceil(0.8f * lh));
  int hovered = 0;
  // The buff menu is of use only to series 8 and 9, so it needs one of them to be shown.
  if ((squad_series_shown(p, 8) || squad_series_shown(p, 9)) && ImGui::BeginMenu(get_ui_text(947))) {
    grey_text(get_ui_text(946));
    ImGui::Spacing();
    for (uint32_t i = 0; i < 24; i++) draw_buff_slot(window, p->buff_slots, i, &hovered);
    ImGui::Spacing();
    draw_area_buff_lists(window, &hovered);
    ImGui::EndMenu();
  }
  // Also reached when the submenu is closed, so no line keeps its hover colour.
  if (!hovered) s->hovered_buff = 0;

  draw_exclusion_menu(window, current_exclusions(p), get_ui_text(1181), queue_refresh_of);
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", get_ui_text(1202));

  if (ImGui::BeginMenu(get_ui_text(917))) {
    grey_text(get_ui_text(918));
    ImGui::SetNextItemWidth(std::ceil(5 * lh));
    // Nothing in this submenu queues a refresh; new values take effect at the next one. The sample
    // width first goes through the capacity that draw_squad computes.
    ImGui::InputFloat(get_ui_text(940), &p->pixels_per_sample, 0, 0, "%.0f");
    ImGui::SetNextItemWidth(std::ceil(5 * lh));
    ImGui::InputInt(get_ui_text(923), &p->stride_ms, 0, 0);
    ImGui::SetNextItemWidth(std::ceil(3 * lh));
    ImGui::InputInt(get_ui_text(872), &p->last_ms, 0, 0);
    ImGui::Spacing();
    grey_text(get_ui_text(942));
    checkbox_byte_inverted(get_ui_text(941), &p->cumulative);
    ImGui::EndMenu();
  }

  if (ImGui::BeginMenu(get_ui_text(1177))) {
    if (ImGui::BeginTable("###tbfilter", 3)) {
      ImGui::TableNextColumn();
      grey_text(get_ui_text(927));
      // Index 0 gets no box; professions 1 to 9 use the texts 931 to 939.
      for (uint32_t prof = 1; prof <= 9; prof++) checkbox_byte(get_ui_text(930 + prof), &s->hidden_professions[prof]);
      ImGui::TableNextColumn();
      grey_text(get_ui_text(1178));
      uint32_t present = 0;
      for (uint32_t g = 1; g < 50; g++)
        if (s->present_subgroups[g] || s->hidden_subgroups[g]) present++;
      float height = std::ceil((present < 10 ? present : 10) * line_height_spaced());
      ImGui::BeginChild("###subhidelist", ImVec2(0, height));
      for (uint32_t g = 1; g < 50; g++) {
        if (!s->present_subgroups[g] && !s->hidden_subgroups[g]) continue;
        char label[8];
        _snprintf(label, sizeof label - 1, "%u", g);
        label[sizeof label - 1] = 0;
        checkbox_byte(label, &s->hidden_subgroups[g]);
      }
      ImGui::EndChild();
      ImGui::EndTable();
    }
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(std::ceil(0.15f * lh), std::ceil(0.1f * lh)));
    if (ImGui::Button(get_ui_text(928))) {
      // Clears all three filters that squad_player_filtered combines; the unique colours are kept.
      memset(s->hidden_professions, 0, sizeof s->hidden_professions);
      memset(s->hidden_subgroups, 0, sizeof s->hidden_subgroups);
      unhide_all_squad_players();
    }
    ImGui::PopStyleVar(1);
    ImGui::EndMenu();
  }
  ImGui::Unindent(std::ceil(0.8f * lh));

  ImGui::Spacing();
  ImGui::Spacing();
  if (ImGui::BeginMenu(get_ui_text(691))) {
    grey_text(get_ui_text(762));
    // Unlike the title buttons, these two boxes can both be ticked; the unique colours then win,
    // as they are applied after the subgroup ones.
    checkbox_byte(get_ui_text(1167), &p->subgroup_colours);
    checkbox_byte(get_ui_text(950), &p->unique_colours);
    checkbox_byte(get_ui_text(949), &p->keep_selected_colour);
    checkbox_byte(get_ui_text(699), &p->profession_text);
    checkbox_byte_inverted(get_ui_text(892), &p->no_icons);
    checkbox_byte(get_ui_text(945), &p->auto_select_self);
    ImGui::SetNextItemWidth(std::ceil(5 * lh));
    // Percentages: draw_squad_graph divides them by 100 and caps the result at 1. An entry of 0
    // becomes 100 at the next draw.
    ImGui::InputFloat(get_ui_text(943), &p->selected_opacity, 0, 0, "%.0f");
    ImGui::SetNextItemWidth(std::ceil(5 * lh));
    ImGui::InputFloat(get_ui_text(944), &p->hovered_opacity, 0, 0, "%.0f");
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu(get_ui_text(688))) {
    grey_text(get_ui_text(763));
    checkbox_byte_inverted(get_ui_text(1086), &p->no_title_buttons);
    checkbox_byte(get_ui_text(705), &p->window_style_title);
    checkbox_byte_inverted(get_ui_text(675), &p->no_scroll_bar);
    ImGui::SetNextItemWidth(std::ceil(5 * lh));
    // Sets the most rows the list may take before it scrolls; a value below 1 becomes 5.
    ImGui::InputInt(get_ui_text(915), &p->rows, 0, 0);
    ImGui::EndMenu();
  }
  ImGui::PopStyleVar(1);
  ImGui::EndPopup();
}

/*
 * Holds what the area windows share: finding them through id lists, closing them, refreshing their
 * data, and the pieces of their frames, titles and menus. A refresh goes from id to panel to state
 * block, either queued to the worker as one APC per window or run in a pass that collects the
 * blocks under the registry lock and looks each one up again before use. The drawing helpers come
 * in pairs around the caller's content, so each push or begin needs its matching pop or end.
 * Titles are built by appending to a fixed buffer that stays terminated.
 */
#include "ui/area_windows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "combat/combat_context.h"
#include "combat/worker_passes.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"

// ---- the id lists ----

panel* area_window_at(item_pool* ids, uint32_t position) {
  // A position beyond the signed range turns negative in the cast and is answered with -1, so it
  // ends as a null window like any other miss.
  int32_t id = area_id_at(ids, (int32_t)position);
  return id >= 0 ? find_panel_by_id(&g_panel_registry, (uint32_t)id) : nullptr;
}

// Walks the list from its start, so the cost grows with the position. Positions count from 0; a
// missing list, a negative position or one past the end gives -1.
int32_t area_id_at(item_pool* ids, int32_t position) {
  if (!ids || position < 0) return -1;
  pool_iterator it;
  int32_t i = 0;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it), i++)
    if (i == position) return *static_cast<int32_t*>(item);
  return -1;
}

// Runs under the list lock from unlinking to the settings file. The node is cleared after its
// removal, so a second close does not remove it twice. A removed window loses its saved section;
// one that is merely closed has its settings written.
void close_area_window(panel* window, item_pool* ids, void** list_node, int removed) {
  combat_context* c = &g_combat_context;
  enter_list_lock(c);
  if (list_node && *list_node) {
    remove_pool_item(ids, *list_node);
    *list_node = nullptr;
  }
  if (removed) {
    wchar_t name[65] = {};
    int n = MultiByteToWideChar(CP_UTF8, 0, window->name ? window->name : "", -1, name, 65);
    // The conversion returns 0 when the name and its terminator do not fit 65 characters. A name
    // of 70 is then converted into the larger buffer and cut to its first 64.
    if (n <= 0) {
      // longer than 64 characters: the first 64 of them
      wchar_t whole[panel_text_bytes] = {};
      MultiByteToWideChar(CP_UTF8, 0, window->name ? window->name : "", -1, whole, panel_text_bytes);
      wcsncpy(name, whole, 64);
    }
    name[64] = 0;
    wchar_t section[80];
    // The prefix and at most 64 characters make 70, which fits the 80 of the buffer.
    _snwprintf(section, 79, L"panel_%s", name);
    section[79] = 0;
    delete_ini_section(section, get_ini_path());
  } else {
    write_panel(window, get_ini_path());
  }
  leave_list_lock(c);
}

// A null switch counts as off. On a map that is neither kind the window stays hidden, whatever the
// switches say.
int shown_on_this_map(const uint8_t* visible_pve, const uint8_t* visible_wvw) {
  const combat_context* c = &g_combat_context;
  return (visible_pve && *visible_pve && c->pve_map) || (visible_wvw && *visible_wvw && c->wvw_map);
}

// ---- refreshes on the stats worker ----

int stats_worker_ready(HANDLE worker) { return worker && worker != INVALID_HANDLE_VALUE; }

// Finds the panel that owns a state block now, or null if there is none. The kind test rejects a
// block that belongs to a different sort of window.
panel* area_window_of_state(const area_refresh_kind& kind, const void* state) {
  panel* window = find_panel_by_state(&g_panel_registry, state);
  return window && kind.is_window(window) ? window : nullptr;
}

void queue_area_window_refreshes(const area_refresh_kind& kind, HANDLE worker) {
  panel_registry* registry = &g_panel_registry;
  item_pool* ids = kind.ids();
  if (!stats_worker_ready(worker) || !ids) return;
  // Held over the whole walk, so the ids and the panels they lead to stay consistent while the
  // calls are queued.
  EnterCriticalSection(&registry->lock);
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
    // The APC carries the state block rather than the panel, so the receiver can look its window
    // up again. Windows runs such a call when the worker thread is in an alertable wait.
    if (window && kind.is_window(window))
      QueueUserAPC(kind.apc, worker, reinterpret_cast<ULONG_PTR>(window->state));
  }
  LeaveCriticalSection(&registry->lock);
}

// Works in two steps: a snapshot of state blocks under the lock, then one refresh at a time. Other
// threads can use the registry between refreshes.
void refresh_area_windows(const area_refresh_kind& kind, uint32_t count, agent_record** players) {
  panel_registry* registry = &g_panel_registry;
  item_pool* ids = kind.ids();
  if (!ids || !registry->panels) return;
  // the windows of this pass, by their state blocks
  EnterCriticalSection(&registry->lock);
  uint32_t capacity = count_pool_items(ids);
  // One slot more than the count keeps the request above zero bytes for an empty list.
  void** blocks = static_cast<void**>(alloc_bytes((capacity + 1) * sizeof(void*)));
  uint32_t n = 0;
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item && n < capacity; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
    if (window && kind.is_window(window)) blocks[n++] = window->state;
  }
  LeaveCriticalSection(&registry->lock);

  uint32_t now = get_tick_ms();
  for (uint32_t i = 0; i < n; i++) {
    EnterCriticalSection(&registry->lock);
    // The snapshot may be stale by now, so each block is looked up again; a window closed since
    // then gives null and is skipped.
    panel* window = area_window_of_state(kind, blocks[i]);
    // With one_now all windows are measured against the start of the pass, so time spent on
    // earlier refreshes cannot make a later window due. Otherwise the clock is read again for
    // each.
    int due = window && panel_refresh_due(kind.last_refresh(blocks[i]), kind.interval_ms(window),
                                          kind.one_now ? now : get_tick_ms());
    // The lock covers the lookup and the due test; the refresh and the yield after it run without
    // it.
    LeaveCriticalSection(&registry->lock);
    if (!due) continue;
    uint64_t start = get_precise_time(1000);
    kind.refresh(window, blocks[i], count, players);
    yield_after_refresh(start);
  }
  free_bytes(blocks);
}

// ---- the draw ----

void push_area_window_style(area_window_style* style, const float* window_padding, int no_background) {
  if (window_padding[0] != 0 || window_padding[1] != 0) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(window_padding[0], window_padding[1]));
    style->vars++;
    style->padding_pushed = 1;
  }
  if (no_background) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour_of(g_colour_tables.core[CCOL_TRANSPARENT]));
    style->colours++;
  }
}

void pop_area_window_style(const area_window_style& style) {
  if (style.colours) ImGui::PopStyleColor(style.colours);
  if (style.vars) ImGui::PopStyleVar(style.vars);
}

void pop_area_window_padding(const area_window_style& style) {
  // Pops the top style variable, so the padding must be the last one pushed at this point. The
  // counters do not change, since the matching push puts it back.
  if (style.padding_pushed) ImGui::PopStyleVar(1);
}
void push_area_window_padding(const area_window_style& style, const float* window_padding) {
  if (style.padding_pushed)
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(window_padding[0], window_padding[1]));
}

void draw_area_name_tooltip(const area_window_style& style, const float* window_padding, agent_record* agent,
                            int account_names, int squad_duration, int normalised, uint32_t last_ms,
                            const uint8_t* exclusions, float seconds, tooltip_extra extra, void* argument,
                            agent_record** hovered, int* tooltip_shown) {
  // The window's padding is lifted before the tooltip begins and restored after it ends, so the
  // tooltip has the normal padding and the final pop still finds the right number of entries.
  pop_area_window_padding(style);
  ImGui::BeginTooltip();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LWHITE));
  draw_agent_tooltip(agent, account_names, squad_duration, normalised, last_ms, exclusions, seconds, extra, argument);
  ImGui::PopStyleColor(1);
  ImGui::EndTooltip();
  push_area_window_padding(style, window_padding);
  *hovered = agent;
  *tooltip_shown = 1;
}

bool begin_area_window(panel* window, uint8_t* close_byte, int window_style_title, int flags) {
  int title_colours = 0;
  bool open = true;
  bool* close_box = nullptr;
  if (window_style_title) {
    // Reads the style in force, so a transparent background pushed earlier also makes the title
    // bar transparent. In this style the window gets no close box.
    ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    ImGui::PushStyleColor(ImGuiCol_TitleBg, background);
    ImGui::PushStyleColor(ImGuiCol_TitleBgCollapsed, background);
    ImGui::PushStyleColor(ImGuiCol_TitleBgActive, background);
    title_colours = 3;
  } else if (close_byte) {
    // ImGui wants a bool, while the setting is a byte, so a local copy goes in and the byte is
    // written back when the box was clicked.
    open = *close_byte != 0;
    close_box = &open;
  }
  bool drawn = ImGui::Begin(window->title, close_box, flags);
  if (close_box && !open) *close_byte = 0;
  // These act on the current ImGui window, so they have to come after Begin.
  store_panel_rect(window);
  apply_panel_position(window);
  // Begin has used the title colours by now; popping them here keeps them off the contents. ImGui
  // needs End after Begin even if the result is false.
  if (title_colours) ImGui::PopStyleColor(title_colours);
  return drawn;
}

// Cuts text to the room left: with 384 bytes and 380 used, 3 more fit. A full title is left
// unchanged. The title must already be terminated.
void append_title(char* title, const char* text) {
  size_t used = strlen(title);
  if (used >= panel_text_bytes - 1) return;
  size_t n = strlen(text);
  if (n > panel_text_bytes - 1 - used) n = panel_text_bytes - 1 - used;
  memcpy(title + used, text, n);
  title[used + n] = 0;
}

// Builds one bracketed note after the title, with spaces between the parts present, and adds
// nothing if none applies. For exclusions and a last_ms of 2500 it appends " (", the exclusion
// text, " 3s" and ")".
void append_coverage_notes(char* title, int squad_duration, int excluded, uint32_t last_ms) {
  if (!squad_duration && !excluded && !last_ms) return;
  int first = 1;
  append_title(title, " (");
  if (squad_duration) append_title(title, get_ui_text(1160)), first = 0;
  if (excluded) {
    if (!first) append_title(title, " ");
    append_title(title, get_ui_text(751));
    first = 0;
  }
  if (last_ms) {
    char piece[40];
    if (!first) append_title(title, " ");
    // Rounded up, so even 1 ms shows as 1s and not as 0s.
    _snprintf(piece, sizeof piece - 1, "%.0fs", ceilf((float)last_ms / 1000.0f));
    piece[sizeof piece - 1] = 0;
    append_title(title, piece);
  }
  append_title(title, ")");
}

void sort_agent_rows(agent_record** rows, int32_t n, sort_comparator compare) {
  // qsort has nothing to compare in a single row. Sorting a pair that holds the row twice makes
  // the comparator run on it all the same, so anything it does besides comparing still happens.
  // The rows array itself is not touched.
  if (n == 1) {
    agent_record* pair[2] = {rows[0], rows[0]};
    qsort(pair, 2, sizeof(agent_record*), compare);
  } else if (n > 1) {
    qsort(rows, (size_t)n, sizeof(agent_record*), compare);
  }
}

// Tests whether each agent in order also occurs in rows, whatever its place; two empty lists
// match. The test goes one way, so it relies on order holding no duplicates. The cost is up to n
// times n comparisons.
int holds_same_agents(agent_record* const* order, agent_record* const* rows, uint32_t n) {
  uint32_t found = 0;
  for (uint32_t i = 0; i < n; i++)
    for (uint32_t j = 0; j < n; j++)
      if (order[i] == rows[j]) {
        found++;
        break;
      }
  return found == n;
}

// ---- drawing and menu pieces ----

void text_at(float x, float y, const ImVec4& colour, const char* text) {
  // The position is relative to the window, and the cursor is left after the text, not put back.
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

void grey_text(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour_of(g_colour_tables.core[CCOL_MGREY]));
  // Drawn unformatted, so a percent sign in the text is shown as it is.
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

// Refers to the item drawn last, so the call belongs directly after the widget it explains. A null
// text shows nothing.
void hover_tip(const char* text) {
  if (!text || !ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text);
  ImGui::EndTooltip();
}
void hover_tip(uint32_t text_id) { hover_tip(get_ui_text(text_id)); }

labelled::labelled(uint32_t text_id, const char* id) {
  // ImGui derives the id from the part starting at "###", so the input keeps its identity when the
  // visible text changes with the language.
  _snprintf(text, sizeof text - 1, "%s###%s", get_ui_text(text_id), id);
  text[sizeof text - 1] = 0;
}

// Returns 1 on an edit. The value is not limited here; callers with a range must clamp it
// themselves.
int menu_input_int(uint32_t text_id, float width_factor, int32_t* value) {
  ImGui::PushItemWidth(scale_by_font_size(width_factor));
  int changed = ImGui::InputInt(get_ui_text(text_id), value) ? 1 : 0;
  ImGui::PopItemWidth();
  return changed;
}

void menu_input_float2(uint32_t text_id, const char* id, const char* format, float* values) {
  labelled label(text_id, id);
  ImGui::PushItemWidth(scale_by_font_size(5));
  ImGui::InputFloat2(label.text, values, format);
  ImGui::PopItemWidth();
}

void menu_input_text(uint32_t text_id, const char* id, char* buffer, size_t bytes, float width_factor) {
  labelled label(text_id, id);
  ImGui::PushItemWidth(scale_by_font_size(width_factor));
  ImGui::InputText(label.text, buffer, bytes);
  ImGui::PopItemWidth();
  // Keeps the buffer terminated whatever the input did, so bytes must be at least 1.
  buffer[bytes - 1] = 0;
}

int begin_area_menu() {
  if (!ImGui::BeginPopupContextWindow("###pconf", ImGuiPopupFlags_MouseButtonRight)) return 0;
  // Pushed once the popup is open, so end_area_menu may be called only after a result of 1.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  return 1;
}

void end_area_menu(panel* window, const char* custom_name, uint32_t number) {
  draw_position_menu(window);
  ImGui::Spacing();
  ImGui::Spacing();
  char footer[64];
  // The name is cut to 23 bytes; with the brackets and a number of ten digits that makes 36, well
  // inside the 64.
  if (custom_name[0]) _snprintf(footer, sizeof footer - 1, "%.23s (%u)", custom_name, number);
  else _snprintf(footer, sizeof footer - 1, "%u", number);
  footer[sizeof footer - 1] = 0;
  grey_text(footer);
  ImGui::PopStyleVar(1);
  ImGui::EndPopup();
}

void draw_history_heading(void** history_hover) {
  float deep = scale_by_font_size(0.8f);
  ImGui::TextUnformatted(get_ui_text(696));
  ImGui::Indent(deep);
  if (ImGui::BeginMenu(get_ui_text(1164))) {
    draw_group_history_menu(history_hover);
    ImGui::EndMenu();
  }
  // Outside the menu test, since the indent was made whether or not the submenu is open.
  ImGui::Unindent(deep);
}

void draw_match_window_input(int32_t* match_window) {
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(scale_by_font_size(0.3f), 0));
  ImGui::PushItemWidth(scale_by_font_size(1.4f));
  // Steps of 0 leave out the plus and minus buttons, which would not fit the narrow field.
  ImGui::InputInt("###sortchcli", match_window, 0, 0);
  ImGui::PopItemWidth();
  ImGui::PopStyleVar(1);
  // The user counts windows from 1, the list from 0: entering 1 reads position 0. An entry of 0 or
  // less, or past the end, gives -1 and no tooltip.
  int32_t id = area_id_at(g_panel_registry.chcli_ids, *match_window - 1);
  if (id >= 0) draw_match_tooltip((uint32_t)id);
}

int draw_combat_time_menu(uint8_t* squad_duration, uint32_t* last_ms, int offer_last_ms) {
  if (!ImGui::BeginMenu(get_ui_text(788))) return 0;
  grey_text(get_ui_text(1067));
  // The return value reports this box alone; an edit of the time below goes straight into
  // *last_ms.
  int changed = checkbox_byte(get_ui_text(1157), squad_duration);
  if (offer_last_ms) {
    // The input works on a signed number, so a larger stored value is shown as 2147483647. It is
    // written back on an edit alone, and a negative entry becomes 0.
    int32_t ms = *last_ms > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)*last_ms;
    if (menu_input_int(872, 3, &ms)) *last_ms = ms < 0 ? 0 : (uint32_t)ms;
  }
  ImGui::EndMenu();
  return changed;
}

void draw_list_size_inputs(int32_t* max_name_length, int32_t* max_displayed) {
  menu_input_int(713, 3, max_name_length);
  // Stands between the two inputs because it explains the name length, not the number of rows.
  hover_tip(1187);
  menu_input_int(674, 3, max_displayed);
}

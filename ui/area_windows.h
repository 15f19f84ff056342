// What the numbered area windows (area stats "chcli" N and area buffs
// "bufftable" N) share: their place in the id lists, the close callback's
// section handling, the refreshes on the stats worker that carry the
// window's state block (never its slot, which another window may hold by
// the time the work runs), and the small text and menu pieces their draws
// and context menus are made of.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "imgui.h"
#include "combat/stat_kinds.h"
#include "foundation/appearance.h"
#include "foundation/string_table.h"
#include "ui/placement.h"

struct agent_record;
struct item_pool;
struct panel;

// ---- the id lists ----

// The window whose id sits at this 0-based position of the list, or none.
panel* area_window_at(item_pool* ids, uint32_t position);
// The id at this 0-based position of the list, or -1.
int32_t area_id_at(item_pool* ids, int32_t position);

// The close callback's work for either kind: the window leaves its list
// (under the combat context's agent lock); a window deleted in the options
// window loses its "panel_" + name section (the name as UTF-16, at most 64
// characters), any other is saved.
void close_area_window(panel* window, item_pool* ids, void** list_node, int removed);

// Shown on this map kind: its PvE byte on a PvE map, its WvW byte on a WvW
// map (a null byte never shows).
int shown_on_this_map(const uint8_t* visible_pve, const uint8_t* visible_wvw);

// ---- refreshes on the stats worker ----

// 1 for a worker handle that can take an APC.
int stats_worker_ready(HANDLE worker);

// What the shared refresh walks need of a kind of area window.
struct area_refresh_kind {
  item_pool* (*ids)();                    // the kind's id list (it may not exist yet)
  int (*is_window)(panel* window);        // a live window of the kind, with its blocks
  uint32_t (*interval_ms)(panel* window); // how old its data may get in the periodic pass
  uint64_t* (*last_refresh)(void* state); // the state block's last-refresh time
  // the refresh of a window still owning the state block it was asked for
  void (*refresh)(panel* window, void* state, uint32_t count, agent_record** players);
  PAPCFUNC apc;                           // the queued refresh (argument: the state block)
  int one_now;                            // 1: one time for the whole pass, else read per window
};

// Queues the kind's APC with every window's state block, in list order.
void queue_area_window_refreshes(const area_refresh_kind& kind, HANDLE worker);
// The periodic pass (list order): each window whose interval has passed is
// refreshed with the collected players, then the worker yields as long as
// the refresh took. A window released during the pass is found no more.
void refresh_area_windows(const area_refresh_kind& kind, uint32_t count, agent_record** players);
// The live window owning the state block (the caller holds the registry lock).
panel* area_window_of_state(const area_refresh_kind& kind, const void* state);

// ---- the draw ----

// What a draw pushes before its window begins (the window padding when it
// is not 0, a transparent background), popped at the draw's one common end.
struct area_window_style {
  int vars;
  int colours;
  int padding_pushed;
};
void push_area_window_style(area_window_style* style, const float* window_padding, int no_background);
void pop_area_window_style(const area_window_style& style);
// Around what should take the style's own padding (a menu, a tooltip): the
// window padding pushed for the window is popped, then pushed again.
void pop_area_window_padding(const area_window_style& style);
void push_area_window_padding(const area_window_style& style, const float* window_padding);
// The tooltip of a hovered player name, with the style's own padding: the
// agent tooltip in CCOL_LWHITE (the arguments are draw_agent_tooltip's);
// the agent becomes the hovered one and the frame's tooltip is marked shown.
void draw_area_name_tooltip(const area_window_style& style, const float* window_padding, agent_record* agent,
                            int account_names, int squad_duration, int normalised, uint32_t last_ms,
                            const uint8_t* exclusions, float seconds, tooltip_extra extra, void* argument,
                            agent_record** hovered, int* tooltip_shown);
// Begin on the window's title. With the window style title the title bar
// takes the window background and there is no close box; else the close box
// stands for the map's visibility byte (none without one).
bool begin_area_window(panel* window, uint8_t* close_byte, int window_style_title, int flags);

// Appends text to a title of panel_text_bytes, cut to the buffer.
void append_title(char* title, const char* text);
// The title's " (...)" of what the figures cover: squad time, exclusions,
// the last seconds; nothing when none of them is set.
void append_coverage_notes(char* title, int squad_duration, int excluded, uint32_t last_ms);

// qsort over the first n rows; a single row is sorted as two entries, so the
// comparator runs (and caches its value) for it too.
void sort_agent_rows(agent_record** rows, int32_t n, sort_comparator compare);
// 1 when each of the first n agents of order is among the first n of rows:
// the order can then be taken over.
int holds_same_agents(agent_record* const* order, agent_record* const* rows, uint32_t n);

// ---- drawing and menu pieces ----

inline ImVec4 colour_of(const colour_row& row, float alpha) { return ImVec4(row[0], row[1], row[2], alpha); }
inline ImVec4 colour_of(const colour_row& row) { return ImVec4(row[0], row[1], row[2], row[3]); }
// Text at a place of the window, in a colour.
void text_at(float x, float y, const ImVec4& colour, const char* text);
// Text in CCOL_MGREY (the menus' headings).
void grey_text(const char* text);
// A tooltip on the last item while it is hovered.
void hover_tip(const char* text);
void hover_tip(uint32_t text_id);
// "%s###id": a UI text shown with a fixed id.
struct labelled {
  char text[160];
  labelled(uint32_t text_id, const char* id);
};
// Menu inputs sized by the font (width factor x font size, rounded up).
int menu_input_int(uint32_t text_id, float width_factor, int32_t* value);
void menu_input_float2(uint32_t text_id, const char* id, const char* format, float* values);
void menu_input_text(uint32_t text_id, const char* id, char* buffer, size_t bytes, float width_factor);

// The context menu "###pconf" opened by a right click, with no frame padding;
// end_area_menu closes it after the window's own sections.
int begin_area_menu();
// The "Position" submenu, then the window's name and number in grey.
void end_area_menu(panel* window, const char* custom_name, uint32_t number);
// The data heading with the group history submenu.
void draw_history_heading(void** history_hover);
// Beside the match sort box: the 1-based position of the area stats window
// whose order is matched, with that window's tooltip.
void draw_match_window_input(int32_t* match_window);
// The combat time submenu: the squad's duration box and, when offered, the
// last milliseconds counted (negative input counts as 0); 1 when the box
// changed, which the window answers with a refresh.
int draw_combat_time_menu(uint8_t* squad_duration, uint32_t* last_ms, int offer_last_ms);
// The longest name and the most rows shown.
void draw_list_size_inputs(int32_t* max_name_length, int32_t* max_displayed);

// The display switches of a player row, the same for both kinds of params.
template <class params>
void draw_row_switches(params* p) {
  checkbox_byte_inverted(get_ui_text(698), &p->no_index);
  checkbox_byte(get_ui_text(699), &p->show_profession);
  checkbox_byte_inverted(get_ui_text(892), &p->no_icons);
  hover_tip(898);
  checkbox_byte(get_ui_text(1186), &p->account_names);
  checkbox_byte(get_ui_text(720), &p->name_colour_profession);
  checkbox_byte(get_ui_text(721), &p->name_colour_subgroup);
  checkbox_byte_inverted(get_ui_text(868), &p->no_loading_colour);
  checkbox_byte(get_ui_text(874), &p->self_on_top);
  if (p->self_on_top) checkbox_byte(get_ui_text(875), &p->hide_self_in_list);
  else p->hide_self_in_list = 0;
  checkbox_byte(get_ui_text(1014), &p->self_only);
  checkbox_byte(get_ui_text(1124), &p->anonymous);
  hover_tip(1125);
}

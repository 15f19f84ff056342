// The area stats windows ("chcli" and a number N, shown as Area Stats N+1):
// up to 50 squad players ranked by the built-in damage columns or by one
// statistic kind, one row each with index, profession, combat time, name,
// two stacked bars and a value text.
//
// The data refresh runs on the stats worker (every pass and on request as an
// APC that carries the window's state block): it computes the damage
// summaries without locks, then stores summaries, statistics snapshots and
// the player list in the state block under the registry lock and the
// combat context's agent lock. The draw runs on the render thread under the
// agent lock: it sorts the stored rows with the window's comparator, adds up
// the group totals and draws. The window's params blob is persisted base64
// in its ini section, so its layout is fixed (offsets checked below).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "combat/agent_stats.h"
#include "combat/agent_statistics.h"
#include "combat/damage_summary.h"
#include "combat/stat_kinds.h"
#include "ui/panel_registry.h"

struct agent_record;
struct combat_context;

// Flags are bytes; a no_... field stores the negation of the box the menu
// shows, so a zero blob is the default look. Numeric fields that are 0 get
// their defaults at every draw.
struct chcli_params {
  char row_format_pve[32];       // row text format on PvE maps; "@1 (@2, @3)" when empty
  char row_format_other[32];     // on other maps
  char old_title_format_pve[16];  // older title format, taken over when the new one is empty
  char old_title_format_other[16];
  int32_t max_displayed;         // rows visible; 0 becomes 10 unless self_on_top
  int32_t window_width;          // 0 becomes 400
  float window_padding[2];       // (0, 0): the style's padding
  uint8_t taken;                 // incoming damage (built-in damage only)
  uint8_t reserved_113;
  uint8_t friendly;              // the friend half of the summaries
  uint8_t no_title_bar;
  uint8_t no_scroll_bar;
  uint8_t no_background;
  uint8_t show_duration;
  uint8_t sort_per_second;
  uint8_t sort_target;
  uint8_t reserved_121[7];
  uint8_t bar_colour_subgroup;
  uint8_t reserved_129;
  uint8_t no_index;
  uint8_t reserved_131[3];
  uint8_t window_style_title;    // title bar in the window background colour, no close box
  uint8_t reserved_135;
  int32_t max_name_length;       // -1 hides names, 0 = 63
  uint8_t custom_title_only;     // the title is only the expanded title format
  uint8_t reserved_141;
  uint16_t stat_kind;            // 0 built-in damage, 1..44 a statistic kind
  uint8_t detail_friendly;
  uint8_t detail_incoming;
  uint8_t detail_activation;
  uint8_t detail_buffremove;
  uint8_t detail_buffapply;
  uint8_t detail_no_buffdamage;
  uint8_t reserved_150;
  uint8_t detail_no_strikedamage;
  uint8_t reserved_152;
  uint8_t detail_no_minion;
  uint8_t detail_detailed;
  uint8_t reserved_155[3];
  uint8_t exclusions[6];         // the six event-source exclusion toggles
  uint8_t no_loading_colour;
  uint8_t reserved_165[3];
  uint32_t last_ms;              // only the last milliseconds; 0 whole fight; 1..4999 become 5000
  uint8_t self_on_top;
  uint8_t hide_self_in_list;
  uint8_t detail_no_defiance;
  uint8_t reserved_175;
  uint8_t name_colour_profession;
  uint8_t name_colour_subgroup;
  char custom_name[24];          // the window's name in the options window; empty: "Area Stats N"
  uint8_t no_icons;
  char title_format_pve[32];
  char title_format_other[32];
  uint8_t show_profession;
  int32_t detail_stride_ms;
  uint8_t detail_hidden_buffs;
  uint8_t detail_no_target;
  uint8_t pad_values;
  uint8_t reserved_275[2];
  uint8_t self_only;
  uint8_t reserved_278[2];
  float bar_padding[2];
  uint8_t no_target_bar;
  uint8_t no_cleave_bar;
  uint8_t no_units;
  uint8_t sort_subgroup;
  uint8_t sort_profession;
  uint8_t sort_match;
  uint8_t reserved_294[2];
  int32_t match_window;          // 1-based position in chcli_ids; 0 = this window (bar combining)
  uint8_t match_scroll;
  uint8_t anonymous;
  uint8_t combine_bars;
  uint8_t reserved_303;
  int32_t min_height;            // below 1 counts as 1
  float title_align[2];          // y 0 becomes 0.5
  uint8_t no_focus;
  uint8_t detail_no_cc;
  uint8_t squad_duration;        // "use squad for combat duration"
  uint8_t reserved_319;
  uint8_t account_names;
  uint8_t reserved_321[3];
};
static_assert(sizeof(chcli_params) == chcli_params_bytes, "chcli_params is 324 bytes");
static_assert(offsetof(chcli_params, row_format_other) == 32 && offsetof(chcli_params, old_title_format_pve) == 64 &&
              offsetof(chcli_params, old_title_format_other) == 80 && offsetof(chcli_params, max_displayed) == 96 &&
              offsetof(chcli_params, window_width) == 100 && offsetof(chcli_params, window_padding) == 104 &&
              offsetof(chcli_params, taken) == 112 && offsetof(chcli_params, friendly) == 114 &&
              offsetof(chcli_params, no_title_bar) == 115 && offsetof(chcli_params, no_scroll_bar) == 116 &&
              offsetof(chcli_params, no_background) == 117 && offsetof(chcli_params, show_duration) == 118 &&
              offsetof(chcli_params, sort_per_second) == 119 && offsetof(chcli_params, sort_target) == 120 &&
              offsetof(chcli_params, bar_colour_subgroup) == 128 && offsetof(chcli_params, no_index) == 130 &&
              offsetof(chcli_params, window_style_title) == 134 && offsetof(chcli_params, max_name_length) == 136 &&
              offsetof(chcli_params, custom_title_only) == 140 && offsetof(chcli_params, stat_kind) == 142,
              "chcli_params: formats, window and sort fields");
static_assert(offsetof(chcli_params, detail_friendly) == 144 && offsetof(chcli_params, detail_incoming) == 145 &&
              offsetof(chcli_params, detail_activation) == 146 && offsetof(chcli_params, detail_buffremove) == 147 &&
              offsetof(chcli_params, detail_buffapply) == 148 &&
              offsetof(chcli_params, detail_no_buffdamage) == 149 &&
              offsetof(chcli_params, detail_no_strikedamage) == 151 &&
              offsetof(chcli_params, detail_no_minion) == 153 && offsetof(chcli_params, detail_detailed) == 154 &&
              offsetof(chcli_params, exclusions) == 158 && offsetof(chcli_params, no_loading_colour) == 164 &&
              offsetof(chcli_params, last_ms) == 168 && offsetof(chcli_params, self_on_top) == 172 &&
              offsetof(chcli_params, hide_self_in_list) == 173 && offsetof(chcli_params, detail_no_defiance) == 174 &&
              offsetof(chcli_params, name_colour_profession) == 176 &&
              offsetof(chcli_params, name_colour_subgroup) == 177 && offsetof(chcli_params, custom_name) == 178 &&
              offsetof(chcli_params, no_icons) == 202 && offsetof(chcli_params, title_format_pve) == 203 &&
              offsetof(chcli_params, title_format_other) == 235 && offsetof(chcli_params, show_profession) == 267 &&
              offsetof(chcli_params, detail_stride_ms) == 268,
              "chcli_params: detail defaults, exclusions, names and title formats");
static_assert(offsetof(chcli_params, detail_hidden_buffs) == 272 && offsetof(chcli_params, detail_no_target) == 273 &&
              offsetof(chcli_params, pad_values) == 274 && offsetof(chcli_params, self_only) == 277 &&
              offsetof(chcli_params, bar_padding) == 280 && offsetof(chcli_params, no_target_bar) == 288 &&
              offsetof(chcli_params, no_cleave_bar) == 289 && offsetof(chcli_params, no_units) == 290 &&
              offsetof(chcli_params, sort_subgroup) == 291 && offsetof(chcli_params, sort_profession) == 292 &&
              offsetof(chcli_params, sort_match) == 293 && offsetof(chcli_params, match_window) == 296 &&
              offsetof(chcli_params, match_scroll) == 300 && offsetof(chcli_params, anonymous) == 301 &&
              offsetof(chcli_params, combine_bars) == 302 && offsetof(chcli_params, min_height) == 304 &&
              offsetof(chcli_params, title_align) == 308 && offsetof(chcli_params, no_focus) == 316 &&
              offsetof(chcli_params, detail_no_cc) == 317 && offsetof(chcli_params, squad_duration) == 318 &&
              offsetof(chcli_params, account_names) == 320,
              "chcli_params: bars, matching, style and tail fields");

constexpr uint32_t chcli_max_rows = 50;

// The runtime block (never persisted).
struct chcli_state {
  uint8_t kind_selected[stat_kind_count];  // the stats submenu's boxes; the selected kind's is set every draw
  void* history_hover;                     // the group-history entry under the mouse
  agent_record* hovered;                   // the agent whose name showed a tooltip last frame
  uint32_t number;                         // window number N+1
  uint8_t exclusion_mask;                  // of exclusions, written by each refresh
  int32_t row_count;                       // players stored by the last refresh (0..50)
  agent_record* players[chcli_max_rows];   // refresh order
  damage_summary summaries[chcli_max_rows];
  agent_stats snapshots[chcli_max_rows];
  agent_record* rows[chcli_max_rows];      // drawing order, rebuilt every frame
  area_group groups[4];                    // foe out, friend out, foe in, friend in
  float value_total;                       // sum of the rows' cached sort values
  float amount_max;
  float amount_per_second_max;
  float amount_min;
  void* list_node;                         // the window's node in chcli_ids
  float scroll_y;                          // the list's scroll last frame (for windows matching this one)
  uint64_t last_refresh;                   // ms of the last periodic refresh; 0 asks for one
  uint8_t* visible_pve;                    // byte 1 of the panel's visible word
  uint8_t* visible_wvw;                    // byte 2
  uint8_t removed;                         // deleted in the options window
};
static_assert(sizeof(chcli_state) == chcli_state_bytes, "chcli_state is 36072 bytes");
static_assert(offsetof(chcli_state, history_hover) == 48 && offsetof(chcli_state, hovered) == 56 &&
              offsetof(chcli_state, number) == 64 && offsetof(chcli_state, exclusion_mask) == 68 &&
              offsetof(chcli_state, row_count) == 72 && offsetof(chcli_state, players) == 80 &&
              offsetof(chcli_state, summaries) == 480 && offsetof(chcli_state, snapshots) == 2280 &&
              offsetof(chcli_state, rows) == 35480 && offsetof(chcli_state, groups) == 35880 &&
              offsetof(chcli_state, value_total) == 36008 && offsetof(chcli_state, amount_min) == 36020 &&
              offsetof(chcli_state, list_node) == 36024 && offsetof(chcli_state, scroll_y) == 36032 &&
              offsetof(chcli_state, last_refresh) == 36040 && offsetof(chcli_state, visible_pve) == 36048 &&
              offsetof(chcli_state, visible_wvw) == 36056 && offsetof(chcli_state, removed) == 36064,
              "chcli_state field offsets");
// The places the registry and the window-list sorts use.
static_assert(offsetof(chcli_state, list_node) == chcli_list_node_offset &&
              offsetof(chcli_state, last_refresh) == chcli_last_refresh_offset &&
              offsetof(chcli_state, visible_pve) == chcli_visible_pve_offset &&
              offsetof(chcli_state, visible_wvw) == chcli_visible_wvw_offset &&
              offsetof(chcli_state, number) == offsetof(chcli_state_head, number) &&
              offsetof(chcli_state, hovered) == offsetof(chcli_state_head, hovered) &&
              offsetof(chcli_state, number) == area_state_number_offset,
              "chcli_state agrees with the registry's places");

// ---- the window ----
void draw_chcli(panel* window, uint32_t show, uint32_t in_combat);
void close_chcli(panel* window);
// Shown on this map kind: the PvE byte on a PvE map, the WvW byte on a WvW
// map; never on a special-mode map.
int is_chcli_visible(panel* window);
// The params' defaults and repairs, written back (once per draw).
void normalise_chcli_params(chcli_params* params, chcli_state* state);

// ---- the data ----
// Stores up to 50 players' summaries and snapshots in the window's state.
void refresh_chcli(panel* window, uint32_t count, agent_record** players);
// The APC: the state block it was queued with, refreshed with its own
// stored players when a live window still owns that block.
void CALLBACK refresh_chcli_apc(ULONG_PTR state);
// Queues refresh_chcli_apc with the state block to the stats worker.
void queue_chcli_refresh(void* state);
// Every area stats window's refresh, queued to the worker (chcli_ids order).
void queue_area_stats_refreshes(HANDLE worker);
// The stats worker's periodic pass over the windows (chcli_ids order): each
// window whose 50 ms (950 ms with squad_duration) have passed is refreshed
// with the collected squad players, then the worker yields as long as the
// refresh took.
void refresh_area_stats_windows(combat_context* ctx, uint32_t count, agent_record** agents);
// The agent's fight statistics with each counter set's totals recomputed
// under the six exclusion toggles.
void snapshot_area_stats(agent_record* agent, const uint8_t* exclusions, int squad_flag, agent_stats* out);

// ---- drawing parts ----
// The two bars of a row; with combine_bars the fractions are the part of a
// bar laid across every combined window that falls within this one.
void draw_area_bars(panel* window, uint32_t colour_index, float f1, float f2, float width, float height_padding);
// Inside the agent tooltip: what the hover detail window holds for the
// window's statistic (argument: the panel).
void draw_area_tooltip_extra(void* window);

// ---- formats and menu ----
// The value text of one row (into out of 384 bytes); returns its length.
uint32_t format_area_row(panel* window, agent_record* agent, const cell_rates* cell, float sort_value, char* out);
// The expanded title template (into out of 384 bytes); returns its length.
uint32_t format_area_title(panel* window, const area_group* group, char* out);
void draw_chcli_menu(panel* window);
void draw_stat_kind_pair(panel* window, uint32_t current_kind, uint32_t normalized_kind);

// The 22 current-fight and normalized pairs of the stats submenu.
extern const uint8_t stat_kind_pairs[22][2];

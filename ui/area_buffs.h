// The area buffs windows ("bufftable" and a number N, shown as Area Buffs
// N+1): one row per squad player (up to 50), one column per buff of the
// selected buff list (up to 23 ids, two lists per window), and optional
// rows of subgroup averages. A cell shows how much of the buff the player
// had or gave: incoming, its average stack count sampled at its hits or
// every 200 ms of its history, or the buff time it received per second of
// fight; outgoing, the buff time it applied (to anyone, to squad members or
// to its own subgroup) per second of fight.
//
// The data refresh runs on the stats worker (about once a second, and on
// request as an APC that carries the window's state block): it replays each
// listed player's event history once and stores one bufftable_row per
// player, swapped into the state block under the registry lock and then the
// combat context's agent lock. Every frame the draw turns the stored rows
// into cell values by the window's mode and method (1000 is one stack on
// average, or one second of buff per second of fight), decides which
// columns show, sorts the rows and draws. The params blob is persisted
// base64 in the window's ini section, so its layout is fixed (offsets
// checked below).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "ui/panel_registry.h"

struct agent_record;
struct combat_context;

constexpr uint32_t buff_list_slots = 24;   // slot 23 always stays 0
constexpr uint32_t bufftable_max_rows = 50;
constexpr uint32_t bufftable_subgroups = 50;

// Flags are bytes; a no_... field stores the negation of the box the menu
// shows, so a zero blob is the default look. Numeric fields that are 0 get
// their defaults at every draw. Reserved bytes are kept as they were read.
struct bufftable_params {
  int32_t max_displayed;     // rows visible; 0 becomes 10 unless self_on_top
  uint8_t incoming;          // buffs the player had or received; 0: buffs it applied
  uint8_t no_title_bar;
  uint8_t no_scroll_bar;
  uint8_t no_background;
  uint8_t no_index;
  uint8_t reserved_9[3];
  int32_t max_name_length;   // 0 becomes 19; -1 hides names
  uint8_t name_colour_profession;
  uint8_t name_colour_subgroup;
  uint8_t reserved_18;
  uint8_t bar_colour_subgroup;
  uint8_t no_bars;
  uint8_t reserved_21[3];
  float window_padding[2];   // (0, 0): the style's
  uint8_t window_style_title;  // title bar in the window background colour, no close box
  uint8_t no_loading_colour;
  uint8_t self_on_top;
  uint8_t hide_self_in_list;
  uint8_t second_list;       // 0: buff list 1 selected, 1: buff list 2
  uint8_t no_icons;
  uint8_t show_profession;
  uint8_t subgroup_average;
  uint32_t buff_list_1[buff_list_slots];
  uint32_t buff_list_2[buff_list_slots];
  char list_name_1[24];      // empty becomes "1"
  char list_name_2[24];      // empty becomes "2"
  uint8_t limit_nominal_max;
  uint8_t reserved_281;
  uint8_t limit_nominal_min;
  uint8_t subgroup_average_only;
  uint8_t edge_lines;
  uint8_t by_hits;           // incoming method "as percentage of hits"
  uint8_t by_polls;          // incoming method "as percentage polled"
  uint8_t hits_taken_1;      // list 1 samples at hits the player took
  uint8_t hits_taken_2;
  uint8_t subgroup_only;
  char custom_name[24];      // the window's name in the options window
  uint8_t title_from_list;
  uint8_t hits_boss_1;       // list 1 samples only at hits with an encounter part
  uint8_t hits_boss_2;
  uint8_t self_only;
  uint8_t volume_squad;      // outgoing method "as volume on squad"
  uint8_t volume_subgroup;   // outgoing method "as volume on subgroup"
  float bar_padding[2];
  uint8_t show_zero_columns;  // inverted "hide zero buff columns"
  uint8_t sort_profession;
  uint8_t reserved_330[2];
  uint32_t last_ms;          // only the last milliseconds; 0 whole fight; 1..9999 become 10000
  uint8_t reserved_336[48];
  uint8_t no_mode_buttons;
  uint8_t no_list_buttons;
  uint8_t no_method_buttons;
  uint8_t reserved_387;
  int32_t match_window;      // 1-based position in chcli_ids; below 1 becomes 1
  uint8_t sort_match;
  uint8_t hide_header;
  uint8_t reserved_394;
  uint8_t anonymous;
  uint8_t squad_duration;    // "use squad for combat duration"
  uint8_t exclusions[6];
  uint8_t reserved_403;
  uint8_t ignore_active_1[buff_list_slots];
  uint8_t ignore_active_2[buff_list_slots];
  uint8_t reserved_452;
  uint8_t account_names;
  uint8_t uptime_1[buff_list_slots];  // a stack count above 0 counts as 1
  uint8_t uptime_2[buff_list_slots];
  uint8_t reserved_502[48];
  char title_format_1[32];
  char title_format_2[32];
  uint8_t custom_title_only;  // inverted "default title"
  uint8_t reserved_615;
};
static_assert(sizeof(bufftable_params) == bufftable_params_bytes, "bufftable_params is 616 bytes");
static_assert(offsetof(bufftable_params, incoming) == 4 && offsetof(bufftable_params, no_title_bar) == 5 &&
              offsetof(bufftable_params, no_scroll_bar) == 6 && offsetof(bufftable_params, no_background) == 7 &&
              offsetof(bufftable_params, no_index) == 8 && offsetof(bufftable_params, max_name_length) == 12 &&
              offsetof(bufftable_params, name_colour_profession) == 16 &&
              offsetof(bufftable_params, name_colour_subgroup) == 17 &&
              offsetof(bufftable_params, bar_colour_subgroup) == 19 && offsetof(bufftable_params, no_bars) == 20 &&
              offsetof(bufftable_params, window_padding) == 24 &&
              offsetof(bufftable_params, window_style_title) == 32 &&
              offsetof(bufftable_params, no_loading_colour) == 33 && offsetof(bufftable_params, self_on_top) == 34 &&
              offsetof(bufftable_params, hide_self_in_list) == 35 && offsetof(bufftable_params, second_list) == 36 &&
              offsetof(bufftable_params, no_icons) == 37 && offsetof(bufftable_params, show_profession) == 38 &&
              offsetof(bufftable_params, subgroup_average) == 39,
              "bufftable_params: the display head");
static_assert(offsetof(bufftable_params, buff_list_1) == 40 && offsetof(bufftable_params, buff_list_2) == 136 &&
              offsetof(bufftable_params, list_name_1) == 232 && offsetof(bufftable_params, list_name_2) == 256 &&
              offsetof(bufftable_params, limit_nominal_max) == 280 &&
              offsetof(bufftable_params, limit_nominal_min) == 282 &&
              offsetof(bufftable_params, subgroup_average_only) == 283 &&
              offsetof(bufftable_params, edge_lines) == 284 && offsetof(bufftable_params, by_hits) == 285 &&
              offsetof(bufftable_params, by_polls) == 286 && offsetof(bufftable_params, hits_taken_1) == 287 &&
              offsetof(bufftable_params, hits_taken_2) == 288 && offsetof(bufftable_params, subgroup_only) == 289 &&
              offsetof(bufftable_params, custom_name) == 290 && offsetof(bufftable_params, title_from_list) == 314 &&
              offsetof(bufftable_params, hits_boss_1) == 315 && offsetof(bufftable_params, hits_boss_2) == 316 &&
              offsetof(bufftable_params, self_only) == 317 && offsetof(bufftable_params, volume_squad) == 318 &&
              offsetof(bufftable_params, volume_subgroup) == 319 && offsetof(bufftable_params, bar_padding) == 320 &&
              offsetof(bufftable_params, show_zero_columns) == 328 &&
              offsetof(bufftable_params, sort_profession) == 329 && offsetof(bufftable_params, last_ms) == 332,
              "bufftable_params: the lists, methods and limits");
static_assert(offsetof(bufftable_params, no_mode_buttons) == 384 && offsetof(bufftable_params, no_list_buttons) == 385 &&
              offsetof(bufftable_params, no_method_buttons) == 386 &&
              offsetof(bufftable_params, match_window) == 388 && offsetof(bufftable_params, sort_match) == 392 &&
              offsetof(bufftable_params, hide_header) == 393 && offsetof(bufftable_params, anonymous) == 395 &&
              offsetof(bufftable_params, squad_duration) == 396 && offsetof(bufftable_params, exclusions) == 397 &&
              offsetof(bufftable_params, ignore_active_1) == 404 &&
              offsetof(bufftable_params, ignore_active_2) == 428 &&
              offsetof(bufftable_params, account_names) == 453 && offsetof(bufftable_params, uptime_1) == 454 &&
              offsetof(bufftable_params, uptime_2) == 478 && offsetof(bufftable_params, title_format_1) == 550 &&
              offsetof(bufftable_params, title_format_2) == 582 &&
              offsetof(bufftable_params, custom_title_only) == 614,
              "bufftable_params: the buttons, matching and per-slot flags");

// One player of a refresh. List arrays follow the list's slots; only the
// arrays of the list selected at refresh time are filled.
struct bufftable_row {
  agent_record* agent;
  float hit_samples;
  float poll_samples;
  float duration;  // the fight view's end minus start, ms
  float hit_sums_1[buff_list_slots];  // summed stack counts at hit samples
  float hit_sums_2[buff_list_slots];
  float poll_sums_1[buff_list_slots];  // summed stack counts at poll samples
  float poll_sums_2[buff_list_slots];
  float received_1[buff_list_slots];  // summed durations (ms) of applications received
  float received_2[buff_list_slots];
  float given_1[buff_list_slots];  // applied by the player or its minions
  float given_2[buff_list_slots];
  float given_squad_1[buff_list_slots];  // only to agents with a squad subgroup
  float given_squad_2[buff_list_slots];
  float given_subgroup_1[buff_list_slots];  // only to the giver's own subgroup number
  float given_subgroup_2[buff_list_slots];
};
static_assert(offsetof(bufftable_row, hit_samples) == 8 && offsetof(bufftable_row, duration) == 16 &&
              offsetof(bufftable_row, hit_sums_1) == 20 && offsetof(bufftable_row, poll_sums_1) == 212 &&
              offsetof(bufftable_row, received_1) == 404 && offsetof(bufftable_row, given_1) == 596 &&
              offsetof(bufftable_row, given_squad_1) == 788 && offsetof(bufftable_row, given_subgroup_1) == 980 &&
              sizeof(bufftable_row) == 1176,
              "bufftable_row field offsets");

// The runtime block (never persisted).
struct bufftable_state {
  uint32_t number;           // window number N+1
  uint32_t visible_columns;  // columns shown this frame
  float* cells;              // this frame's values: rows x list slots
  float* column_sums;        // per slot
  float* subgroup_sums;      // 50 subgroups x list slots
  float* spare_cells;        // unused: stays null
  int32_t row_count;         // rows listed this frame
  agent_record* rows[bufftable_max_rows];  // drawing order
  int32_t result_count;      // rows in results
  const uint32_t* active_list;  // unused: stays null
  agent_record* hovered;     // the agent whose name showed a tooltip last frame
  uint32_t hovered_cell;     // the cell under the mouse last frame (bufftable_cell_code); 0 none
  uint8_t exclusion_mask;    // of exclusions, written by each refresh
  void* history_hover;       // the group-history entry under the mouse
  uint64_t last_refresh;     // ms of the last periodic refresh; 0 asks for one
  bufftable_row* results;    // the last refresh's 50 rows, owned by the state
  void* list_node;           // the window's node in bufftable_ids
  uint8_t* visible_pve;      // byte 1 of the panel's visible word
  uint8_t* visible_wvw;      // byte 2
  uint8_t removed;           // deleted in the options window
  float buttons_width;       // the title-bar buttons' width last frame (0 before the first)
  uint8_t reserved_536[8];   // the block keeps its 544 bytes
};
static_assert(sizeof(bufftable_state) == bufftable_state_bytes, "bufftable_state is 544 bytes");
static_assert(offsetof(bufftable_state, visible_columns) == 4 && offsetof(bufftable_state, cells) == 8 &&
              offsetof(bufftable_state, column_sums) == 16 && offsetof(bufftable_state, subgroup_sums) == 24 &&
              offsetof(bufftable_state, spare_cells) == 32 && offsetof(bufftable_state, row_count) == 40 &&
              offsetof(bufftable_state, rows) == 48 && offsetof(bufftable_state, result_count) == 448 &&
              offsetof(bufftable_state, active_list) == 456 && offsetof(bufftable_state, hovered) == 464 &&
              offsetof(bufftable_state, hovered_cell) == 472 && offsetof(bufftable_state, exclusion_mask) == 476 &&
              offsetof(bufftable_state, history_hover) == 480 && offsetof(bufftable_state, last_refresh) == 488 &&
              offsetof(bufftable_state, results) == 496 && offsetof(bufftable_state, list_node) == 504 &&
              offsetof(bufftable_state, visible_pve) == 512 && offsetof(bufftable_state, visible_wvw) == 520 &&
              offsetof(bufftable_state, removed) == 528 && offsetof(bufftable_state, buttons_width) == 532,
              "bufftable_state field offsets");
// The places the registry and the window-list sorts use.
static_assert(offsetof(bufftable_state, number) == offsetof(bufftable_state_head, number) &&
              offsetof(bufftable_state, last_refresh) == bufftable_last_refresh_offset &&
              offsetof(bufftable_state, list_node) == bufftable_list_node_offset &&
              offsetof(bufftable_state, visible_pve) == bufftable_visible_pve_offset &&
              offsetof(bufftable_state, visible_wvw) == bufftable_visible_wvw_offset,
              "bufftable_state agrees with the registry's places");

// The default ids a list whose first four ids are 0 gets.
extern const uint32_t default_buff_list_1[4];
extern const uint32_t default_buff_list_2[8];

// The hovered-cell code of a player cell (row position) or a subgroup cell.
// Column 0 of row 0 is not 0: 0 is "no cell".
inline uint32_t bufftable_cell_code(uint32_t column, uint32_t row) { return column + 1 + row * 1000000u; }
inline uint32_t bufftable_subgroup_cell_code(uint32_t column, uint32_t subgroup) {
  return column + 1 + (subgroup + 50) * 1000000u;
}

// ---- the window ----
void draw_bufftable(panel* window, uint32_t show, uint32_t in_combat);
void close_bufftable(panel* window);
// Shown on this map kind: the PvE byte on a PvE map, the WvW byte on a WvW map.
int is_bufftable_visible(panel* window);
// The params' defaults and repairs, written back (once per draw).
void normalise_bufftable_params(bufftable_params* params);
// List 0 or 1 of the first area buffs window (by window number), for the
// squad window's buff select menu: its name (terminated; may be empty), its
// ids (zeros included) and their count. 0 when there is no such window.
int first_area_buffs_list(uint32_t list, const char** name, const int32_t** ids, uint32_t* count);
// The selected list's fields.
uint32_t* selected_buff_list(bufftable_params* params);
uint8_t* selected_ignore_active(bufftable_params* params);
uint8_t* selected_uptime(bufftable_params* params);
// Inside the agent tooltip: the hover detail window's subgroup rows of the
// window's direction (argument: the panel).
void draw_bufftable_tooltip_extra(void* window);

// ---- the data ----
// The window's state block, or none when it has not its full size.
bufftable_state* bufftable_state_of(panel* window);
// The last refresh's row of the agent, or none.
const bufftable_row* bufftable_result_of(const bufftable_state* state, agent_record* agent);
// A refresh asked for from the draw or the menu: the periodic pass's time is
// reset and the refresh queued through the ui hooks.
void request_bufftable_refresh(bufftable_state* state);
// Replays the players' histories (up to 50) into a new result table.
void refresh_bufftable(panel* window, uint32_t count, agent_record** players);
// The APC: the state block it was queued with, refreshed with the agents of
// its own results when a live window still owns that block.
void CALLBACK refresh_bufftable_apc(ULONG_PTR state);
// Queues refresh_bufftable_apc with the state block to the stats worker.
void queue_bufftable_refresh(void* state);
// Every area buffs window's refresh, queued to the worker (bufftable_ids order).
void queue_area_buffs_refreshes(HANDLE worker);
// The stats worker's periodic pass (bufftable_ids order): each window whose
// 950 ms have passed is refreshed with the collected squad players, then the
// worker yields as long as the refresh took.
void refresh_area_buffs_windows(combat_context* ctx, uint32_t count, agent_record** agents);
// This frame's values of the rows (in drawing order) for the list: cells and
// subgroup sums, replacing last frame's.
void fill_bufftable_cells(panel* window, const uint32_t* list, agent_record* const* rows);
// The column sums of the cells (each value + 1 with show_zero_columns) and
// the number of columns whose sum is not 0; stored and returned.
uint32_t count_bufftable_columns(panel* window, const uint32_t* list, const float* cells);
// The number of ids of the list before its first 0.
uint32_t buff_list_length(const uint32_t* list);
// Frees the state's result table and matrices (the window is going away).
void release_bufftable_data(bufftable_state* state);
// Frees the refresh's per-id working arrays (they are kept from refresh to
// refresh, and made again only when the skill count outgrows them).
void release_bufftable_scratch();
// How many times the working arrays were made since the program started.
uint32_t bufftable_scratch_generations();

// ---- the menus ----
void draw_bufftable_menu(panel* window);
void draw_buff_list_menu(panel* window, uint32_t list);

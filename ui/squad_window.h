// The "squad" window (title "Area Graphs"): up to ten stacked graphs over the
// current fight, one line per squad player in each (damage out and in, the
// same against the current target, cleanses and strips given and received,
// the uptime of one chosen buff given and received), above a list of the
// players that can be hovered, selected and hidden.
//
// The graph data is built on the stats worker (refresh_squad_graphs) from up
// to 50 players, either by its periodic pass or by a queued call, and handed
// to the window's state block under the combat context's agent lock, which
// the window holds while it draws.
//
// Agent references of the state block are cleared when their agent is
// removed (forget_squad_agent, called by the removal), so a reference the
// window keeps never outlives its record. The players' hide flags and unique
// colours are kept by agent id, so they stay with a player who leaves and
// comes back.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct panel;
struct agent_record;
struct combat_context;

constexpr uint32_t squad_series_total = 10;
constexpr uint32_t squad_max_players = 50;

// The window's persisted parameters (base64 under "params" of panel_squad).
// A zero blob is the default look; draw_squad corrects values out of range.
struct squad_params {
  uint8_t hide_dps_out;        // 0: series 0 shown
  uint8_t show_dps_in;         // series 1
  uint8_t show_cleanse_out;    // series 4
  uint8_t show_cleanse_in;     // series 5
  uint8_t show_strip_out;      // series 6
  uint8_t show_strip_in;       // series 7
  uint8_t subgroup_colours;
  uint8_t window_style_title;
  int32_t last_ms;             // only the last milliseconds
  uint8_t no_icons;
  uint8_t profession_text;
  uint8_t reserved_14[2];
  int32_t rows;                // player list rows
  uint8_t no_scroll_bar;
  uint8_t reserved_21[3];
  int32_t stride_ms;
  float share[6];              // series 0, 1, 4, 5, 6, 7
  float pixels_per_sample;
  uint8_t cumulative;
  uint8_t auto_select_self;
  uint8_t reserved_58[2];
  float selected_opacity;      // others' opacity percent while one is selected
  uint8_t show_buff_out;       // series 8
  uint8_t show_buff_in;        // series 9
  uint8_t reserved_66[2];
  int32_t buff_id;
  int32_t buff_slots[24];      // hand-entered buff ids
  float share_buff[2];         // series 8, 9
  uint8_t keep_selected_colour;
  uint8_t reserved_177[3];
  float hovered_opacity;       // others' opacity percent while one is hovered
  uint8_t unique_colours;
  uint8_t show_dps_out_target;  // series 2
  uint8_t show_dps_in_target;   // series 3
  uint8_t reserved_187;
  float share_target[2];       // series 2, 3
  uint8_t reserved_196;
  uint8_t no_max[19];          // bytes 197..215: series s at 2s (the even ones reserved)
  uint8_t exclusions_pve[6];
  uint8_t no_title_buttons;
  uint8_t reserved_223;
  uint8_t account_names;
  uint8_t exclusions_wvw[6];
  uint8_t reserved_231;
};
static_assert(sizeof(squad_params) == 232, "squad_params is 232 bytes");
static_assert(offsetof(squad_params, last_ms) == 8 && offsetof(squad_params, no_icons) == 12 &&
              offsetof(squad_params, rows) == 16 && offsetof(squad_params, no_scroll_bar) == 20 &&
              offsetof(squad_params, stride_ms) == 24 && offsetof(squad_params, share) == 28 &&
              offsetof(squad_params, pixels_per_sample) == 52 && offsetof(squad_params, cumulative) == 56 &&
              offsetof(squad_params, auto_select_self) == 57 && offsetof(squad_params, selected_opacity) == 60 &&
              offsetof(squad_params, show_buff_out) == 64 && offsetof(squad_params, buff_id) == 68 &&
              offsetof(squad_params, buff_slots) == 72 && offsetof(squad_params, share_buff) == 168 &&
              offsetof(squad_params, keep_selected_colour) == 176 &&
              offsetof(squad_params, hovered_opacity) == 180 && offsetof(squad_params, unique_colours) == 184 &&
              offsetof(squad_params, show_dps_out_target) == 185 && offsetof(squad_params, share_target) == 188 &&
              offsetof(squad_params, no_max) == 197 && offsetof(squad_params, exclusions_pve) == 216 &&
              offsetof(squad_params, no_title_buttons) == 222 && offsetof(squad_params, account_names) == 224 &&
              offsetof(squad_params, exclusions_wvw) == 225,
              "squad_params field offsets");

// The window's runtime block.
struct squad_state {
  agent_record* hovered;
  agent_record* last_hovered;
  agent_record* selected;
  agent_record* auto_selected;
  uint64_t last_refresh;       // timeGetTime ms; 0 forces the next periodic refresh
  int32_t hovered_buff;
  int32_t map;
  void* history_hover;         // hover slot of the group history menu
  uint8_t exclusion_mask;
  uint8_t* series_block;       // the last refresh's graph data (see squad_graphs)
  int32_t capacity;            // samples that fit the graph width
  int32_t samples;             // samples per series in the block
  uint32_t player_count;
  agent_record* players[squad_max_players];  // in block row order
  uint64_t view_start;
  uint64_t view_end;
  uint8_t hidden_professions[10];
  uint8_t hidden_subgroups[50];
  uint8_t present_subgroups[50];
  float buttons_width;
};
static_assert(sizeof(squad_state) == 624, "squad_state is 624 bytes");
static_assert(offsetof(squad_state, last_refresh) == 32 && offsetof(squad_state, hovered_buff) == 40 &&
              offsetof(squad_state, history_hover) == 48 && offsetof(squad_state, exclusion_mask) == 56 &&
              offsetof(squad_state, series_block) == 64 && offsetof(squad_state, capacity) == 72 &&
              offsetof(squad_state, player_count) == 80 && offsetof(squad_state, players) == 88 &&
              offsetof(squad_state, view_start) == 488 && offsetof(squad_state, hidden_professions) == 504 &&
              offsetof(squad_state, hidden_subgroups) == 514 && offsetof(squad_state, present_subgroups) == 564 &&
              offsetof(squad_state, buttons_width) == 616,
              "squad_state field offsets");

// The series block: ten f32 maxima, then one row per player of an agent id
// followed by the ten series of `samples` f32 values each.
struct squad_series_header {
  float maximum[squad_series_total];
};
inline uint64_t squad_row_bytes(int32_t samples) { return 8 + 4ull * squad_series_total * (uint64_t)samples; }
inline uint8_t* squad_block_row(uint8_t* block, int32_t samples, uint32_t row) {
  return block + sizeof(squad_series_header) + row * squad_row_bytes(samples);
}
inline uint64_t squad_row_agent(const uint8_t* row) { return *reinterpret_cast<const uint64_t*>(row); }
inline float* squad_row_series(uint8_t* row, int32_t samples, uint32_t series) {
  return reinterpret_cast<float*>(row + 8) + (uint64_t)series * (uint64_t)samples;
}

// The params blob and state block of the window (grown to their sizes).
squad_params* get_squad_params(panel* window);
squad_state* get_squad_state(panel* window);
// The corrections of a zero or out-of-range blob, applied at every draw.
void correct_squad_params(squad_params* p);

// draw callback of the "squad" panel
void draw_squad(panel* window, uint32_t show, uint32_t in_combat);
// the context menu (after Begin and again inside the list)
void draw_squad_menu(panel* window);
// one series' line of the menu (row of the squad series bindings)
void draw_series_options(panel* window, uint32_t series);
// one hand-entered buff id line of the buff select menu
void draw_buff_slot(panel* window, int32_t* list, uint32_t index, int* hovered);

// The graphs: rebuilds the series block from the players (stats worker).
void refresh_squad_graphs(panel* window, uint32_t count, agent_record** players);
// The queued refresh: its argument is the window's state block.
void CALLBACK refresh_squad_graphs_apc(ULONG_PTR state);
// Queues refresh_squad_graphs_apc for the "squad" panel to the worker
// (the stats worker when none is given). Returns 1 when queued.
int queue_squad_graphs_refresh_to(HANDLE worker);
// The periodic pass of the stats worker: every 950 ms while the window has
// a capacity.
void refresh_squad_graphs_window(combat_context* ctx, uint32_t count, agent_record** agents);
// One series plotted for every player at the cursor.
void draw_squad_graph(panel* window, uint32_t series, float width, float height, const char* label);

// The area buffs window's header click: the graphs show this buff, given
// (incoming 0) or received (incoming 1), and the window opens.
void set_squad_graph_buff(uint32_t buff_id, int incoming);

// Called by the agent removal: every reference of the window to the agent
// becomes the null agent (or null) at once.
void forget_squad_agent(agent_record* agent);

// Per-player marks of the window, kept by agent id (render thread only).
int is_squad_player_hidden(uint64_t agent_id);
void set_squad_player_hidden(uint64_t agent_id, int hidden);
void unhide_all_squad_players();
// The player's unique colour, made when it has none (rgba).
void get_unique_player_colour(uint64_t agent_id, float* rgba);
// Forgets every mark and colour (tests).
void reset_squad_player_marks();

// The series' show test on the params blob (series 0 is shown when its byte
// is 0), its height share and hide-max byte.
int squad_series_shown(const squad_params* p, uint32_t series);
float squad_series_share(const squad_params* p, uint32_t series);

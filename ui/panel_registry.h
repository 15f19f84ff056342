// The window registry: every window of the program is a panel, one slot of
// the global registry. A panel carries its name, placement, open flags, two
// heap blocks owned by the window (a persisted parameter blob and a runtime
// state block) and its draw, close and destroy callbacks. The registry makes
// the built-in windows, the numbered area windows and the agent detail
// windows, draws every panel once a frame on the render thread, releases
// temporary windows once closed (their blocks 10 s later) and keeps each
// window's placement and parameters in a "panel_<name>" section of
// kestrix.ini.
//
// Other modules of the process reach the registry through the shared pointer
// block, so the panel layout is fixed (offsets checked below).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

struct item_pool;
struct agent_record;
struct panel;

typedef void (*panel_draw_callback)(panel* window, uint32_t show, uint32_t in_combat);
typedef void (*panel_close_callback)(panel* window);
typedef void (*panel_destroy_callback)(panel* released_copy);

constexpr uint32_t panel_text_bytes = 384;  // title and page buffers

struct panel {
  uint32_t id;          // slot index in the registry pool
  uint32_t in_use;
  uint64_t last_frame;  // present count of the frame it was last drawn in
  char* name;           // exactly strlen + 1 bytes
  char* title;          // 384 bytes: "%s###%s"
  int32_t x;
  int32_t y;
  float pos[2];         // (-1000, -1000) until drawn
  float size[2];
  uint32_t a;           // anchor bits
  uint32_t visible;     // byte 0 open; byte 1 shown on PvE maps; byte 2 on WvW maps
  uint32_t esc_closable;
  uint32_t subpage;     // byte 0 screen-relative, byte 1 window-relative placement
  char* page;           // 384 bytes: the anchor window's name
  void* params;
  uint32_t params_size;
  void* state;
  uint32_t state_size;
  panel_draw_callback draw;
  panel_close_callback close;
  panel_destroy_callback destroy;
  uint32_t always_draw;
  uint32_t no_save;
  uint32_t temporary;
  HANDLE release_timer;
};
static_assert(offsetof(panel, last_frame) == 8 && offsetof(panel, name) == 16 && offsetof(panel, title) == 24 &&
              offsetof(panel, x) == 32 && offsetof(panel, pos) == 40 && offsetof(panel, size) == 48 &&
              offsetof(panel, a) == 56 && offsetof(panel, visible) == 60 && offsetof(panel, esc_closable) == 64 &&
              offsetof(panel, subpage) == 68 && offsetof(panel, page) == 72 && offsetof(panel, params) == 80 &&
              offsetof(panel, params_size) == 88 && offsetof(panel, state) == 96 &&
              offsetof(panel, state_size) == 104 && offsetof(panel, draw) == 112 && offsetof(panel, close) == 120 &&
              offsetof(panel, destroy) == 128 && offsetof(panel, always_draw) == 136 &&
              offsetof(panel, no_save) == 140 && offsetof(panel, temporary) == 144 &&
              offsetof(panel, release_timer) == 152 && sizeof(panel) == 160,
              "panel layout");

// The pools are headers of the runtime's object allocation (as every pool
// header is), so the record holds pointers to them.
struct panel_registry {
  item_pool* panels;        // panel slots, 32 per chunk
  CRITICAL_SECTION lock;    // adding and removing panels; swaps of refreshed results
  RECT client_rect;         // the game window's client area
  item_pool* chcli_ids;     // i32 panel ids of the area stats windows, by window number
  item_pool* bufftable_ids; // the area buffs windows, by window number
  item_pool* detail_ids;    // the open agent detail windows
  uint32_t minimised;       // game window minimised or inactive
  uint32_t show_names;      // frame countdown: titles show panel names
  uint32_t show_ids;        // frame countdown: area stats titles show their numbers
};
static_assert(offsetof(panel_registry, lock) == 8 && offsetof(panel_registry, client_rect) == 48 &&
              offsetof(panel_registry, chcli_ids) == 64 && offsetof(panel_registry, detail_ids) == 80 &&
              offsetof(panel_registry, minimised) == 88 && offsetof(panel_registry, show_ids) == 96,
              "panel_registry layout");

// Sizes of the windows' blocks.
constexpr uint32_t options_params_bytes = 12, options_state_bytes = 48;
constexpr uint32_t dps_params_bytes = 24, dps_state_bytes = 360;
constexpr uint32_t skills_params_bytes = 24, skills_state_bytes = 8;
constexpr uint32_t metrics_params_bytes = 48, metrics_state_bytes = 4;
constexpr uint32_t squad_params_bytes = 232, squad_state_bytes = 624;
constexpr uint32_t log_params_bytes = 20, log_state_bytes = 16488;
constexpr uint32_t hookerr_state_bytes = 1;
constexpr uint32_t chcli_params_bytes = 324, chcli_state_bytes = 36072;
constexpr uint32_t bufftable_params_bytes = 616, bufftable_state_bytes = 544;
constexpr uint32_t detail_state_bytes = 968;
constexpr uint32_t vercheck_params_bytes = 4, vercheck_state_bytes = 16;

// The head of the area stats window's state block: the fields the registry
// sets and reads (the window's own Part lays out the rest).
struct chcli_state_head {
  uint8_t kind_selected[45];
  void* history_hover;
  agent_record* hovered;
  uint32_t number;  // window number N+1
};
// Places of the tail fields, after the 50 stored players and the group totals.
constexpr uint32_t chcli_list_node_offset = 36024;
constexpr uint32_t chcli_last_refresh_offset = 36040;
constexpr uint32_t chcli_visible_pve_offset = 36048;
constexpr uint32_t chcli_visible_wvw_offset = 36056;

// The head of the area buffs window's state block, and the places of the
// fields the registry sets (ui/area_buffs.h checks them against its record).
struct bufftable_state_head {
  uint32_t number;
};
constexpr uint32_t bufftable_last_refresh_offset = 488;
constexpr uint32_t bufftable_list_node_offset = 504;
constexpr uint32_t bufftable_visible_pve_offset = 512;
constexpr uint32_t bufftable_visible_wvw_offset = 520;

// The head of the detail window's state block, up to its refresh time (the
// breakdowns, summaries and graph series follow; the window's own Part lays
// them out).
struct detail_state_head {
  agent_record* agent;
  uint64_t agent_id;
  char* log_lines;
  char* skill_filter;
  char* target_filter;
  char* log_filter;
  uint64_t skill_hover;
  uint64_t target_hover;
  uint64_t subgroup_hover;
  void* history_hover;
  int32_t* list_node;
  uint32_t number;
  uint8_t no_damage_on_top;
  uint8_t incoming;
  uint8_t show_buffs;
  uint8_t friendly;
  uint8_t tab;
  uint8_t no_scroll_bar;
  uint8_t no_index;
  int32_t max_lines;
  uint8_t activation, buffremove, buffapply;
  uint8_t no_buffdamage, no_strikedamage, no_minion;
  uint8_t detailed;
  uint8_t no_defiance, no_cc;
  uint8_t hidden_buffs;
  uint8_t no_target;
  int32_t stride_ms;
  float buttons_width;
  uint32_t account_names;
  uint32_t squad_mode;
  uint8_t exclusions[6];
  uint8_t exclusion_mask;
  uint64_t last_refresh;
};
static_assert(offsetof(detail_state_head, list_node) == 80 && offsetof(detail_state_head, number) == 88 &&
              offsetof(detail_state_head, max_lines) == 100 && offsetof(detail_state_head, stride_ms) == 116 &&
              offsetof(detail_state_head, account_names) == 124 && offsetof(detail_state_head, exclusions) == 132 &&
              offsetof(detail_state_head, last_refresh) == 144,
              "detail_state head layout");
// The hover window's number: it is in no list and linked to no agent.
constexpr uint32_t detail_hover_number = 0xFFFFFFFFu;
// The state defaults a new detail window gets (target rows capacity 32,
// subgroup rows capacity 50, graph width 4), at their places in the block.
constexpr uint32_t detail_target_capacity_offset = 208;
constexpr uint32_t detail_subgroup_capacity_offset = 264;
constexpr uint32_t detail_graph_width_offset = 832;

// The fields of the area stats params blob the detail window takes as its
// defaults (by offset in chcli_params).
struct detail_default_field {
  uint16_t chcli_offset;
  uint16_t detail_offset;
  uint8_t bytes;        // bytes read from the params blob
  uint8_t widened;      // 1: stored as a u32
};

// The log window's state: hovered channel, hover flag, the 11 channel names
// and the filter text.
struct log_state_head {
  uint64_t hovered_channel;
  uint64_t hover_flag;
  const char* channel_names[11];
  char filter[384];
};

extern panel_registry g_panel_registry;
extern panel* hover_detail_panel;

// Builds the registry and its built-in windows ("options", "dps", "skills",
// "metrics", "squad", "log"). Returns the registry.
panel_registry* init_panel_registry(panel_registry* registry);
panel* create_panel(panel_registry* registry, const char* name);
panel* find_panel(panel_registry* registry, const char* name);
panel* find_panel_by_id(panel_registry* registry, uint32_t id);
void remove_panel(panel_registry* registry, panel* window);
void* get_panel_params(panel* window, uint32_t size);
void* get_panel_state(panel* window, uint32_t size);
// The live panel that owns this state block, or none (checked under the
// registry lock): queued work finds its window through this, never through a
// slot that may hold another window by now.
panel* find_panel_by_state(panel_registry* registry, const void* state);

void read_panels(const wchar_t* ini_path);
void read_panel(panel* window, const wchar_t* ini_path);
void write_panel(panel* window, const wchar_t* ini_path);
// Every saved window's section, in forward pool order (the settings writer's part).
void write_panels(const wchar_t* ini_path);

void draw_panels(panel_registry* registry);
void draw_panel(panel* window, uint32_t show, uint32_t in_combat);
void toggle_panel(panel* window);
int close_top_panel(panel_registry* registry);

panel* get_or_create_chcli(panel_registry* registry, uint32_t n);
panel* get_or_create_bufftable(panel_registry* registry, uint32_t n);
void toggle_chcli(panel_registry* registry, uint32_t n);
void toggle_bufftable(panel_registry* registry, uint32_t n);
uint32_t get_area_window_number(panel* window);

panel* open_detail_window(panel_registry* registry, agent_record* agent, panel* source_window, void* source,
                          int hover);
panel* open_hookerr_window(panel_registry* registry);
// Asks for the errors window from any thread; the render thread opens it.
void request_hookerr_window();
void CALLBACK release_closed_panel(void* copy, BOOLEAN fired);

// The log window's state (16488 bytes) and its five channel names.
void prepare_log_window();

// The delay before a released panel's blocks are freed (10000 ms; tests shorten it).
extern uint32_t panel_release_delay_ms;

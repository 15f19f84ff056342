// main_state: the program's one main record, constructed at load (zero
// filled), zeroed whole and filled by the start-up sequence, never torn down.
// Its words are plain: each is written by one side (start-up, a hook handler,
// the render thread, the window procedure or a worker) and read by the others.
//
// Another module of the process reaches this record through the block of
// state pointers in the game image, so the layout is fixed: fields keep their
// order and widths (checked below). Fields that another part of the program
// owns point to that part's record, or are that part's storage: the settings
// values (g_settings) and the colour rows and table pointers
// (g_colour_tables) live here, the text log writes through text_log_handle.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>
#include "foundation/appearance.h"
#include "foundation/settings.h"
#include "host/game_functions.h"

struct item_pool;

// Pass statistics of one timed worker (the combat tick, stats and agent
// threads, in that order).
struct worker_pass_stats {
  uint32_t passes_this_second;
  uint32_t passes_per_second;
  uint64_t total_passes;
  uint64_t last_pass_us;    // duration of the last pass
  uint64_t window_end;      // end of the current one-second window (ms)
};

struct main_state {
  const char** string_table;        // 1209 UI texts by id (foundation/string_table.h)
  char* build_id;                   // 4096-byte text block
  wchar_t* addon_folder;            // 384 wide characters, no trailing backslash
  wchar_t* documents_addon_folder;  // 384: Documents\Veyrath\addons\kestrix
  wchar_t* own_path;                // 384: the program's own file
  wchar_t* ini_path;                // 384: kestrix.ini in the add-on folder
  wchar_t* log_path;                // 384: kestrix.log in the add-on folder
  HANDLE text_log_handle;           // the open text log; -1 (or 0 before start) when none
  void* extension_slots;            // room for 129 extension slots
  void** extension_slot_refs;       // 129 pointers, one per slot
  uint32_t* extension_slot_values;  // 129 values, one per slot
  uint32_t extension_count;
  uint32_t remote_version_date;
  char* remote_md5;
  uint32_t local_version_date;
  char* local_md5;
  const char* wine_version;         // wine_get_version's text; null off Wine
  char* imgui_ini_name;             // 384-byte UTF-8 path of kestrix_imgui.ini
  colour_row* core_colours;         // 10 rows
  colour_row* chcli_colours;        // 13 rows
  colour_row* buffs_colours;        // 13 rows
  colour_row* graphs_colours;       // 3 rows
  colour_row* lists_colours;        // 21 rows
  void* ui_font;                    // the GUI font pushed around all windows
  float abbreviation_width;
  float mode_label_width;
  float duration_width;
  void* icon_table;
  HWND game_window;
  void* device_context;
  void* device;
  void* render_target_view;
  void* swap_chain;
  void** swap_chain_table;
  void* saved_present;
  void* saved_resize_buffers;
  uint16_t device_taken;
  uint16_t present_hook_installed;
  uint16_t ui_hidden;
  uint64_t present_count;           // nonzero: the GUI drew at least one frame
  // copies of the game image's scan range (the image without its first page)
  uint8_t* scan_start;
  uint64_t scan_size;
  uint8_t* cave_pointer;            // next free byte of the code cave; null without one
  game_function_table game_functions;  // filled by the signature scan
  uint64_t language_id;
  void* skill_timing_record;
  void* current_message;
  void* current_payload;
  uint64_t coded_message_values[3];
  uint64_t ui_state;                // a game interface state captured by a hook (10, 11 tested)
  uint32_t started;                 // 1 once run_startup completed; 0 again at game exit
  uint32_t deferred_init_state;     // 0 not run, 1 done, 2 no game context
  uint32_t processing_disabled;
  uint32_t report_count;
  uint32_t pool_chunk_bytes;
  uint32_t render_hook_installed;   // the render hook's stub was built
  uint32_t has_combat_extension;
  uint32_t extended_mode;           // set only by another module, never by the program
  uint32_t extended_events;
  uint32_t has_options_tab_extension;
  uint32_t has_options_windows_extension;
  uint32_t has_window_message_extension;
  uint32_t layout_mismatch;
  uint32_t mismatch_warned[9];
  uint32_t essential_missing;       // signatures not found
  uint32_t nonessential_missing;
  uint32_t mouse_captured;
  uint32_t qpc_not_invariant;
  uint32_t timegettime_not_invariant;
  uint32_t exe_differs;
  uint32_t content_mismatch;
  // server clock (combat/game_clock.h)
  uint32_t window_tick;
  uint32_t window_start_tick;
  uint64_t window_time;
  uint64_t window_start_time;
  uint64_t tick_zero_time;
  uint8_t* frame_hook_address;      // the frame-start hook's site, set when its stub is built
  uint8_t* tick_hook_address;       // the game-tick hook's site; null when not found
  uint64_t frame_times[7];
  uint32_t game_frame_counter;
  // server clock, continued
  uint32_t last_tick;
  uint64_t last_tick_time;
  uint64_t reset_time;
  union {
    uint16_t map_message_id;
    uint16_t map_id;                // the current map
  };
  uint16_t shard_id;
  uint16_t shard_hex;
  uint32_t map_clock_value;
  // from the server-time hook
  union {
    uint32_t server_time;
    uint32_t server_seconds;        // seconds since 2001-01-01
  };
  union {
    uint32_t local_time;
    uint32_t server_seconds_time;   // timeGetTime when they came; 0 none yet
  };
  uint64_t time_offset;
  uint32_t map_level;
  uint32_t history_length;          // copies of the settings, taken at start-up
  uint32_t history_length_individual;
  wchar_t* boss_encounter_path;     // the settings store's wide and UTF-8 forms
  char* boss_encounter_path_utf8;
  item_pool* encounter_pool;        // the settings store's boss list
  uint32_t font_size;
  // the bar colours: base and top rows of professions and squad subgroups
  colour_row profession_t_colours[profession_colour_rows];
  colour_row profession_b_colours[profession_colour_rows];
  colour_row squad_t_colours[squad_colour_rows];
  colour_row squad_b_colours[squad_colour_rows];
  settings_values settings;         // [session] and [keys] (g_settings)
  // worker threads, -1 when none
  HANDLE event_thread;
  HANDLE combat_tick_thread;
  HANDLE stats_worker;
  HANDLE agent_thread;
  worker_pass_stats thread_stats[3];
  uint64_t last_frame_time_us;
};

// The layout other modules read (natural alignment of the fields in order).
static_assert(offsetof(main_state, text_log_handle) == 56);
static_assert(offsetof(main_state, extension_count) == 88);
static_assert(offsetof(main_state, wine_version) == 120);
static_assert(offsetof(main_state, core_colours) == 136);
static_assert(offsetof(main_state, ui_font) == 176);
static_assert(offsetof(main_state, abbreviation_width) == 184);
static_assert(offsetof(main_state, icon_table) == 200);
static_assert(offsetof(main_state, saved_resize_buffers) == 264);
static_assert(offsetof(main_state, device_taken) == 272);
static_assert(offsetof(main_state, ui_hidden) == 276);
static_assert(offsetof(main_state, present_count) == 280);
static_assert(offsetof(main_state, scan_start) == 288);
static_assert(offsetof(main_state, cave_pointer) == 304);
static_assert(offsetof(main_state, game_functions) == 312);
static_assert(offsetof(main_state, language_id) == 640);
static_assert(offsetof(main_state, ui_state) == 696);
static_assert(offsetof(main_state, started) == 704);
static_assert(offsetof(main_state, render_hook_installed) == 724);
static_assert(offsetof(main_state, extended_mode) == 732);
static_assert(offsetof(main_state, mismatch_warned) == 756);
static_assert(offsetof(main_state, essential_missing) == 792);
static_assert(offsetof(main_state, content_mismatch) == 816);
static_assert(offsetof(main_state, window_tick) == 820);
static_assert(offsetof(main_state, window_time) == 832);
static_assert(offsetof(main_state, frame_hook_address) == 856);
static_assert(offsetof(main_state, tick_hook_address) == 864);
static_assert(offsetof(main_state, frame_times) == 872);
static_assert(offsetof(main_state, game_frame_counter) == 928);
static_assert(offsetof(main_state, last_tick) == 932);
static_assert(offsetof(main_state, last_tick_time) == 936);
static_assert(offsetof(main_state, reset_time) == 944);
static_assert(offsetof(main_state, map_message_id) == 952);
static_assert(offsetof(main_state, map_id) == 952);
static_assert(offsetof(main_state, map_clock_value) == 960);
static_assert(offsetof(main_state, server_time) == 964);
static_assert(offsetof(main_state, local_time) == 968);
static_assert(offsetof(main_state, time_offset) == 976);
static_assert(offsetof(main_state, map_level) == 984);
static_assert(offsetof(main_state, boss_encounter_path) == 1000);
static_assert(offsetof(main_state, encounter_pool) == 1016);
static_assert(offsetof(main_state, font_size) == 1024);
static_assert(offsetof(main_state, profession_t_colours) == 1028);
static_assert(offsetof(main_state, profession_b_colours) == 1188);
static_assert(offsetof(main_state, squad_t_colours) == 1348);
static_assert(offsetof(main_state, settings) == 1860);
static_assert(offsetof(main_state, event_thread) == 2120);
static_assert(offsetof(main_state, combat_tick_thread) == 2128);
static_assert(offsetof(main_state, thread_stats) == 2152);
static_assert(offsetof(main_state, last_frame_time_us) == 2248);
static_assert(offsetof(main_state, event_thread) == offsetof(main_state, settings) + sizeof(settings_values));
static_assert(sizeof(main_state) == 2256);

extern main_state g_main_state;

// The block of six state pointers another module finds in the game image
// (100 bytes before its end).
struct shared_pointer_block {
  main_state* state;
  struct combat_context* combat;
  void* name_request_queue;
  void* panel_registry;
  struct message_log* messages;
  HANDLE process_heap;
};
static_assert(sizeof(shared_pointer_block) == 48);

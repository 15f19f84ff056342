// The settings store: every value of the sections "session" and "keys" of
// kestrix.ini, read once at start-up and written back at game exit. The
// values are plain aligned words: any thread reads them without a lock; only
// the load and the options window write them.
#pragma once
#include <windows.h>
#include <cstdint>
#include "foundation/item_pool.h"

// Hotkeys of the key table, in file order: options, area stats 1 to 8, area
// buffs 1 to 4, details.
enum hotkey_slot : uint32_t {
  HOTKEY_OPTIONS = 0,
  HOTKEY_CHCLI_FIRST = 1,   // area stats windows 1 to 8: 1 .. 8
  HOTKEY_BUFFS_FIRST = 9,   // area buffs windows 1 to 4: 9 .. 12
  HOTKEY_SELF = 13,
  HOTKEY_TABLE_COUNT = 14,
};

struct settings_values {
  // [session]
  uint32_t history_length;
  uint32_t history_length_individual;
  uint32_t ueh_filter;
  uint32_t ignore_error_log;
  uint32_t always_draw_windows;
  uint32_t hide_in_combat;
  uint32_t show_in_combat;
  uint32_t movelock_altui;
  uint32_t clicklock_altui;
  uint32_t font_size;
  uint32_t window_fastclose;
  uint32_t boss_encounter_saving;
  uint32_t boss_encounter_npc_dirs;
  uint32_t boss_encounter_player_dirs;
  uint32_t boss_encounter_guild_dirs;
  uint32_t boss_encounter_savewvw;
  uint32_t boss_encounter_savemap_disableatlaunch;
  uint32_t boss_encounter_savemap;
  uint32_t boss_encounter_minsq;
  uint32_t boss_encounter_maxsq;
  uint32_t boss_encounter_pctsq;
  uint32_t boss_encounter_minenemy;
  uint32_t check_version3;
  uint32_t check_version3_ext;
  uint32_t check_version3_lang;
  uint32_t no_obl_combattext;
  uint32_t no_obl_alltext;
  uint32_t slowva;
  uint32_t target_mb_usage;
  uint32_t historyselfonly2;
  uint32_t minimum_log_duration;
  uint32_t minimum_log_duration_pve;
  uint32_t minimum_fight_duration;
  uint32_t ignore_wvw_conditions_historical;
  uint32_t disconnected_history_time;
  uint32_t no_warn_nonessential_patterns;
  uint32_t reset_on_partychange;
  uint32_t reset_on_profchange;
  uint32_t reset_on_buildchange;
  uint32_t reset_on_mapchange;
  uint32_t wvwinactive;
  // the window procedure's key capture for the options window's key fields
  uint32_t key_capture_requested;
  uint32_t captured_key;
  // [keys]: virtual-key codes, 0 = not set
  uint32_t global_mod1;
  uint32_t global_mod2;
  uint32_t global_hide;
  uint32_t hotkeys[HOTKEY_TABLE_COUNT];  // global_options .. global_self
  uint32_t global_graphs;
  uint32_t global_selfstats;
  uint32_t global_selfskills;
  uint32_t global_metrics;
  uint32_t global_close;
};

// One entry of the additional boss list (also the layout of the blob in
// boss_encounter_ids2).
struct encounter_entry {
  uint32_t id;          // species id, or gadget id when is_gadget is set
  uint32_t reserved;    // 0
  uint8_t is_gadget;
  uint8_t enabled;      // 1 enabled, 0 disabled
  uint16_t reserved2;   // 0
};
static_assert(sizeof(encounter_entry) == 12, "encounter entries are stored as raw bytes");

// What the store keeps beside the plain values.
struct settings_store {
  wchar_t ini_path[384];                  // kestrix.ini in the add-on folder
  item_pool* encounter_pool;              // encounter_entry items, 16 per chunk
  wchar_t boss_encounter_path[384];       // log folder, wide (at most 383 characters)
  char boss_encounter_path_utf8[384];     // the same as UTF-8 (at most 383 bytes)
  uint32_t ready;
};

// The values themselves live in main_state (host/main_state.h).
extern settings_values& g_settings;
extern settings_store g_settings_store;

// Key names of the hotkey table, in order.
extern const wchar_t* const hotkey_table_names[HOTKEY_TABLE_COUNT];

// Total physical memory in bytes; replaceable for tests (GlobalMemoryStatusEx).
extern uint64_t (*query_total_memory)();
// Machines with at least this much memory keep more history by default.
constexpr uint64_t large_memory_bytes = 13ull << 30;

// Builds the encounter pool once (idempotent).
void init_settings_store();
// Sets the path of kestrix.ini used by load_settings and save_settings.
void set_ini_path(const wchar_t* path);
const wchar_t* get_ini_path();

// Start-up reads this one value itself, before anything else.
uint32_t read_pattern_warning_setting(const wchar_t* ini_path);

// Reads every key of "session" and "keys" with its default and correction,
// appends the saved boss list and reads the log folder; starts the version
// check when check_version3 is set.
void read_core_settings(const wchar_t* ini_path);
// With flag 0: read_core_settings of the ini path; then the appearance and
// the language file. Returns the number of translated texts.
uint32_t load_settings(uint32_t flag);
// Writes every setting back to the ini path (game exit).
void save_settings();
// Writes "session" and "keys" to the given file (the first two steps of
// save_settings).
void write_core_settings(const wchar_t* ini_path);

// Hooks for the work of later subsystems. The version check runs on a
// detached thread when a routine is set (the self-update's check; tests may
// take it out); the counter records each start.
extern LPTHREAD_START_ROUTINE version_check_routine;
extern volatile uint32_t version_check_starts;
// Applies the language file (0 = first application); returns texts replaced.
extern uint32_t (*language_reader)(uint32_t reapply);
// Writes the window sections of the registry.
extern void (*panel_saver)(const wchar_t* ini_path);

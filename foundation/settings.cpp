/*
 * Loads and saves the integer settings, hotkeys, boss list and log folder in an ini file. Two
 * tables pair a key name with the offset of a field in g_settings, and load and save both walk
 * them. set_ini_path has to come before load_settings or save_settings, which take the path from
 * the store. A load reads tables, boss list and folder, may start the version check thread, then
 * goes on to the appearance and the language hook; a save writes the values back and ends with the
 * panel hook.
 */
#include "foundation/settings.h"
#include "host/main_state.h"
#include <cstddef>
#include <cstring>
#include "foundation/appearance.h"
#include "foundation/base64.h"
#include "foundation/format.h"
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "foundation/text_log.h"
#include "update/version_check.h"

settings_values& g_settings = g_main_state.settings;
settings_store g_settings_store;

// Indexed by hotkey slot, so the position of a name here must match its element in
// settings_values::hotkeys.
const wchar_t* const hotkey_table_names[HOTKEY_TABLE_COUNT] = {
    L"global_options", L"global_chcli1e", L"global_chcli2e", L"global_chcli3e", L"global_chcli4e",
    L"global_chcli5e", L"global_chcli6e", L"global_chcli7e", L"global_chcli8e", L"global_buffs1e",
    L"global_buffs2e", L"global_buffs3e", L"global_buffs4e", L"global_self",
};

// dwLength must be filled in before the call, or GlobalMemoryStatusEx fails. A failure gives 0,
// which counts as a small machine and selects the lower defaults.
static uint64_t query_system_memory() {
  MEMORYSTATUSEX status;
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return status.ullTotalPhys;
}

// Must not be null: read_core_settings calls it untested. The other three hooks may be null, and
// their step is then skipped.
uint64_t (*query_total_memory)() = query_system_memory;
LPTHREAD_START_ROUTINE version_check_routine = download_version_info_thread;
volatile uint32_t version_check_starts = 0;
uint32_t (*language_reader)(uint32_t reapply) = nullptr;
void (*panel_saver)(const wchar_t* ini_path) = nullptr;

namespace {

const wchar_t session_section[] = L"session";
const wchar_t keys_section[] = L"keys";

enum default_kind : uint8_t {
  DEFAULT_FIXED,
  DEFAULT_HISTORY,  // 10 on a large machine, else 4
  DEFAULT_MEMORY,   // 1024 MB on a large machine, else 512
};

// Corrections are applied when a value is loaded; the save writes the field as it stands.
enum correction_kind : uint8_t {
  KEEP_VALUE,
  AT_LEAST_ONE,     // 0 or 1 become 1
  FONT_SIZE,        // anything below 6, read as signed 32 bits, becomes 5
  ZERO_OR_ONE,      // anything but 0 becomes 1
  SAVEMAP,          // read only while map saving is not disabled at launch
  READ_AT_STARTUP,  // read by the start-up itself, not by the load
};

struct setting_key {
  const wchar_t* name;
  uint32_t offset;  // into settings_values
  // Used for DEFAULT_FIXED only; for the other two kinds default_of ignores it and picks by memory
  // size.
  uint32_t default_value;
  default_kind default_from;
  correction_kind correction;
};

// The field name doubles as the ini key, so after renaming a field in settings_values, values
// saved under the old name are no longer read.
#define SETTING(name, value, from, fix) {L## #name, offsetof(settings_values, name), value, from, fix}

// [session], in file order. The boss list and the log folder sit between
// window_fastclose and boss_encounter_saving (they are not plain integers).
const setting_key session_keys[] = {
    SETTING(history_length, 4, DEFAULT_HISTORY, AT_LEAST_ONE),
    SETTING(history_length_individual, 4, DEFAULT_HISTORY, AT_LEAST_ONE),
    SETTING(ueh_filter, 103000, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(ignore_error_log, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(always_draw_windows, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(hide_in_combat, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(show_in_combat, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(movelock_altui, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(clicklock_altui, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(font_size, 13, DEFAULT_FIXED, FONT_SIZE),
    SETTING(window_fastclose, 1, DEFAULT_FIXED, KEEP_VALUE),
    // boss_encounter_ids2, boss_encounter_path
    SETTING(boss_encounter_saving, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_npc_dirs, 1, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_player_dirs, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_guild_dirs, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_savewvw, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_savemap_disableatlaunch, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_savemap, 0, DEFAULT_FIXED, SAVEMAP),
    SETTING(boss_encounter_minsq, 5, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_maxsq, 50, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_pctsq, 50, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(boss_encounter_minenemy, 1, DEFAULT_FIXED, KEEP_VALUE),
    // the save writes the boss list and the log folder here
    SETTING(check_version3, 1, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(check_version3_ext, 1, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(check_version3_lang, 1, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(no_obl_combattext, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(no_obl_alltext, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(slowva, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(target_mb_usage, 512, DEFAULT_MEMORY, KEEP_VALUE),
    SETTING(historyselfonly2, 0, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(minimum_log_duration, 10, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(minimum_log_duration_pve, 10, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(minimum_fight_duration, 3, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(ignore_wvw_conditions_historical, 1, DEFAULT_FIXED, ZERO_OR_ONE),
    SETTING(disconnected_history_time, 30, DEFAULT_FIXED, KEEP_VALUE),
    SETTING(no_warn_nonessential_patterns, 0, DEFAULT_FIXED, READ_AT_STARTUP),
    SETTING(reset_on_partychange, 1, DEFAULT_FIXED, ZERO_OR_ONE),
    SETTING(reset_on_profchange, 1, DEFAULT_FIXED, ZERO_OR_ONE),
    SETTING(reset_on_buildchange, 1, DEFAULT_FIXED, ZERO_OR_ONE),
    SETTING(reset_on_mapchange, 0, DEFAULT_FIXED, ZERO_OR_ONE),
    SETTING(wvwinactive, 15, DEFAULT_FIXED, KEEP_VALUE),
};
constexpr uint32_t session_key_count = sizeof session_keys / sizeof session_keys[0];
// Indexes into session_keys at which a range ends: the load pauses after 11 rows for hotkeys, boss
// list and folder, the save after 22 rows for boss list and folder. A row inserted above either
// point means raising that number by one, or the ranges split at the wrong key.
constexpr uint32_t session_before_boss_list = 11;  // history_length .. window_fastclose
constexpr uint32_t session_before_check_version = 22;  // .. boss_encounter_minenemy

// [keys], in file order; the hotkey table lies in the middle.
struct hotkey_key {
  const wchar_t* name;
  uint32_t offset;
  uint32_t default_value;
};

#define HOTKEY(name, value) {L## #name, offsetof(settings_values, name), value}
#define TABLE_KEY(slot, value) {hotkey_table_names[slot], offsetof(settings_values, hotkeys) + 4 * (slot), value}

const hotkey_key key_keys[] = {
    HOTKEY(global_mod1, 16),   // shift
    HOTKEY(global_mod2, 18),   // alt
    HOTKEY(global_hide, 72),   // H
    TABLE_KEY(0, 84),          // T
    TABLE_KEY(1, 0),  TABLE_KEY(2, 0),  TABLE_KEY(3, 0),  TABLE_KEY(4, 0),
    TABLE_KEY(5, 0),  TABLE_KEY(6, 0),  TABLE_KEY(7, 0),  TABLE_KEY(8, 0),
    TABLE_KEY(9, 0),  TABLE_KEY(10, 0), TABLE_KEY(11, 0), TABLE_KEY(12, 0),
    TABLE_KEY(13, 83),         // S
    HOTKEY(global_graphs, 86), // V
    HOTKEY(global_selfstats, 0),
    HOTKEY(global_selfskills, 0),
    HOTKEY(global_metrics, 0),
    HOTKEY(global_close, 81),  // Q
};

// Works only for offsets of uint32_t fields, which is what both tables hold.
uint32_t* value_at(uint32_t offset) { return (uint32_t*)((uint8_t*)&g_settings + offset); }

uint32_t default_of(const setting_key& key, uint32_t large_memory) {
  switch (key.default_from) {
    case DEFAULT_HISTORY: return large_memory ? 10 : 4;
    case DEFAULT_MEMORY: return large_memory ? 1024 : 512;
    default: return key.default_value;
  }
}

void read_session_range(const wchar_t* ini_path, uint32_t first, uint32_t end, uint32_t large_memory) {
  for (uint32_t i = first; i < end; i++) {
    const setting_key& key = session_keys[i];
    // The field keeps what read_pattern_warning_setting stored; the save still writes it with the
    // other rows.
    if (key.correction == READ_AT_STARTUP) continue;
    // Relies on row order: boss_encounter_savemap_disableatlaunch stands directly above
    // boss_encounter_savemap, so its value has just been read.
    if (key.correction == SAVEMAP && g_settings.boss_encounter_savemap_disableatlaunch) {
      *value_at(key.offset) = 0;  // off for this run
      continue;
    }
    uint32_t value =
        (uint32_t)read_ini_int(session_section, key.name, default_of(key, large_memory), ini_path);
    // For example, a history_length of 0 becomes 1, a font_size of -3 becomes 5 while 6 stays, and
    // a reset_on_mapchange of 7 becomes 1.
    switch (key.correction) {
      case AT_LEAST_ONE: if (value <= 1) value = 1; break;
      case FONT_SIZE: if ((int32_t)value < 6) value = 5; break;  // signed: a negative size too
      case ZERO_OR_ONE: if (value) value = 1; break;
      default: break;
    }
    *value_at(key.offset) = value;
  }
}

void write_session_range(const wchar_t* ini_path, uint32_t first, uint32_t end) {
  for (uint32_t i = first; i < end; i++)
    write_ini_int(session_section, session_keys[i].name, *value_at(session_keys[i].offset), ini_path);
}

// The saved boss list: raw encounter entries as base64.
void read_boss_list(const wchar_t* ini_path) {
  // read whole: a list of more than 255 entries is longer than an ordinary
  // value, and a cut text would not decode at all
  char* text = read_ini_long_string(session_section, L"boss_encounter_ids2", L"", ini_path);
  if (text[0]) {
    void* block = nullptr;
    uint32_t size = decode_base64(&block, text, 0);
    if (size >= sizeof(encounter_entry)) {
      // Adds to the pool without emptying it, so this read belongs to a single load at start-up.
      append_pool_buffer(g_settings_store.encounter_pool, block, size);
      if (size % sizeof(encounter_entry))
        log_printf("warning: boss_encounter_ids2: ignoring %u trailing bytes of a partial entry",
                   size % (uint32_t)sizeof(encounter_entry));
    } else {
      log_printf("warning: boss_encounter_ids2: ignoring a value that holds no whole entry (%u bytes)",
                 size);
    }
    if (block) free_bytes(block);
  }
  free_bytes(text);
}

// An empty pool gives size 0, so nothing is encoded and an empty value is written over the old
// list; skipping the write would bring removed entries back at the next start.
void write_boss_list(const wchar_t* ini_path) {
  void* block = nullptr;
  uint32_t size = copy_pool_to_block(g_settings_store.encounter_pool, &block);
  char* text = nullptr;
  if (size) encode_base64(&text, block, size);
  write_ini_string(session_section, L"boss_encounter_ids2", text ? text : "", ini_path);
  if (text) free_bytes(text);
  if (block) free_bytes(block);
}

// The log folder, kept wide and as UTF-8. A UTF-8 form longer than 383 bytes
// is cut after the last whole character that fits.
void read_log_folder(const wchar_t* ini_path) {
  settings_store& store = g_settings_store;
  read_ini_wide(session_section, L"boss_encounter_path", L"", store.boss_encounter_path, 384, ini_path);
  store.boss_encounter_path[383] = 0;
  char utf8[384 * 3 + 1];
  // One UTF-16 unit takes at most 3 bytes in UTF-8, so the buffer holds the longest path of 383
  // units with its terminator: 1150 of 1153 bytes.
  int length = WideCharToMultiByte(CP_UTF8, 0, store.boss_encounter_path, -1, utf8, sizeof utf8,
                                   nullptr, nullptr);
  // After a failed conversion the buffer has no dependable terminator, so it is made an empty
  // string before strlen reads it.
  if (length <= 0) utf8[0] = 0;
  // A path of 200 three-byte characters has 600 bytes; 127 of them fit in 383, so cut is 381. The
  // copy takes one byte more for the terminator, at most the 384 bytes of the field.
  uint32_t cut = cut_utf8_text(utf8, (uint32_t)strlen(utf8), 383);
  memcpy(store.boss_encounter_path_utf8, utf8, cut + 1);
}

// Looks at the hook again on the new thread, because it may have been cleared since
// start_version_check tested it.
DWORD WINAPI run_version_check(void* parameter) {
  return version_check_routine ? version_check_routine(parameter) : 0;
}

// The counter goes up even when no routine is set or the thread cannot be created. Closing the
// handle only drops the reference; the thread runs on.
void start_version_check() {
  InterlockedIncrement((volatile LONG*)&version_check_starts);
  if (!version_check_routine) return;
  HANDLE thread = CreateThread(nullptr, 0, run_version_check, nullptr, 0, nullptr);
  if (thread) CloseHandle(thread);
}

}  // namespace

// Called by both the load and the save, so a save that comes first still finds a pool.
void init_settings_store() {
  if (g_settings_store.ready) return;
  // the header comes from the runtime's allocator, as every counted header must
  g_settings_store.encounter_pool = new_item_pool(16, sizeof(encounter_entry));
  g_settings_store.ready = 1;
}

// wcsncpy writes no terminator when the path has 383 characters or more, hence the explicit one.
// Null is stored as an empty path.
void set_ini_path(const wchar_t* path) {
  wcsncpy(g_settings_store.ini_path, path ? path : L"", 383);
  g_settings_store.ini_path[383] = 0;
}

const wchar_t* get_ini_path() { return g_settings_store.ini_path; }

uint32_t read_pattern_warning_setting(const wchar_t* ini_path) {
  g_settings.no_warn_nonessential_patterns =
      (uint32_t)read_ini_int(session_section, L"no_warn_nonessential_patterns", 0, ini_path);
  return g_settings.no_warn_nonessential_patterns;
}

void read_core_settings(const wchar_t* ini_path) {
  init_settings_store();
  // At 16 GiB the history defaults are 10 and that of target_mb_usage is 1024; at 8 GiB they are 4
  // and 512.
  uint32_t large_memory = query_total_memory() >= large_memory_bytes;
  read_session_range(ini_path, 0, session_before_boss_list, large_memory);
  for (const hotkey_key& key : key_keys)
    *value_at(key.offset) = (uint32_t)read_ini_int(keys_section, key.name, key.default_value, ini_path);
  read_boss_list(ini_path);
  read_log_folder(ini_path);
  read_session_range(ini_path, session_before_boss_list, session_key_count, large_memory);
  // Comes last, so that the settings are in place before the new thread can look at them.
  if (g_settings.check_version3) start_version_check();
}

// A non-zero flag leaves the session and keys values as they are and reads just the appearance and
// the language.
uint32_t load_settings(uint32_t flag) {
  // some hundred keys of a few sections, each section read from the file once
  int caching = begin_ini_read_cache();
  if (flag == 0) read_core_settings(g_settings_store.ini_path);
  read_appearance(g_settings_store.ini_path, 0);
  uint32_t translated = language_reader ? language_reader(0) : 0;
  if (caching) end_ini_read_cache();
  return translated;
}

void write_core_settings(const wchar_t* ini_path) {
  init_settings_store();
  for (const hotkey_key& key : key_keys) write_ini_int(keys_section, key.name, *value_at(key.offset), ini_path);
  write_session_range(ini_path, 0, session_before_check_version);
  write_boss_list(ini_path);
  write_ini_wide(session_section, L"boss_encounter_path", g_settings_store.boss_encounter_path, ini_path);
  write_session_range(ini_path, session_before_check_version, session_key_count);
}

void save_settings() {
  const wchar_t* ini_path = g_settings_store.ini_path;
  write_core_settings(ini_path);
  write_appearance(ini_path);
  if (panel_saver) panel_saver(ini_path);
}

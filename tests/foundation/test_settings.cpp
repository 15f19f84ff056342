/*
 * Exercises reading and saving the program's settings through a real ini file in a scratch folder.
 * Settings live in the globals g_settings and g_settings_store, so the fixture resets both before
 * each test and points the store at a fresh file. A test then typically puts text into the file,
 * calls read_core_settings or load_settings, and compares the globals. The round-trip tests go the
 * other way: fill the globals, save, wipe them, read again. Machine memory, the version check and
 * the language reader are replaced through function pointers, which keeps results independent of
 * the machine running the tests.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "foundation/appearance.h"
#include "foundation/base64.h"
#include "foundation/counted_block_watch.h"
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "log_file_fixture.h"
#include "test_files.h"

namespace {

// The size that fake_memory reports. Tests change it between reads to move the defaults that
// depend on machine memory.
uint64_t machine_memory = 8ull << 30;
uint64_t fake_memory() { return machine_memory; }

// Volatile and changed with an interlocked increment because the test polls it while the routine
// may be running on another thread.
volatile LONG version_checks_run = 0;
DWORD WINAPI fake_version_check(void*) {
  InterlockedIncrement(&version_checks_run);
  return 0;
}

// The flag starts at 99, which no test passes in, so a 0 found there later must have been stored
// by fake_language. Its return value of 7 is likewise recognisable when load_settings hands it
// back.
uint32_t language_calls = 0, language_flag = 99;
uint32_t fake_language(uint32_t reapply) {
  language_calls++;
  language_flag = reapply;
  return 7;
}

// Member order matters. Both ini and log take their paths from dir, so dir has to be constructed
// first; destruction runs in reverse, so log is gone before dir deletes the files and the folder.
struct settings_test : ::testing::Test {
  scratch_folder dir;
  std::wstring ini = dir.file(L"kestrix.ini");
  log_file log{dir.path.c_str(), L"kestrix.log"};

  void SetUp() override {
    // This has to come before clear_pool, since it is the call that builds the encounter pool. The
    // clearing below is still needed because the store outlives a single test and could hold
    // entries from the previous one.
    init_settings_store();
    clear_pool(g_settings_store.encounter_pool);
    memset(&g_settings, 0, sizeof g_settings);
    memset(g_settings_store.boss_encounter_path, 0, sizeof g_settings_store.boss_encounter_path);
    memset(g_settings_store.boss_encounter_path_utf8, 0, sizeof g_settings_store.boss_encounter_path_utf8);
    machine_memory = 8ull << 30;
    query_total_memory = fake_memory;
    // Drops hooks left by an earlier test. check_version3 defaults to 1, so a fake left in place
    // would be started by nearly every later read.
    version_check_routine = nullptr;
    language_reader = nullptr;
    ASSERT_EQ(create_ini_file(ini.c_str()), 1);
    // save_settings and load_settings take no path argument; they work on the file named here.
    set_ini_path(ini.c_str());
  }
  // Writes through the Windows call directly, so the input of a read test does not depend on the
  // project's own writers. A null value removes the key, which is how a test gets back to the
  // default.
  void put(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    WritePrivateProfileStringW(section, key, value, ini.c_str());
  }
  std::string log_text() { return log.read(); }
  // Copies the entries out in pool order. The result stays valid after clear_pool, which the
  // round-trip test relies on when it compares the lists from before and after.
  std::vector<encounter_entry> boss_list() {
    std::vector<encounter_entry> out;
    pool_iterator it;
    for (void* item = begin_pool_forward(g_settings_store.encounter_pool, &it); item;
         item = step_pool_forward(&it))
      out.push_back(*(encounter_entry*)item);
    return out;
  }
  // key names of one section in file order
  std::vector<std::wstring> keys_in_file(const wchar_t* section) {
    // Parses the raw bytes instead of asking the profile functions, so the order on disk is what
    // gets checked. The first two bytes are the byte-order mark; the rest is taken as UTF-16LE.
    std::vector<unsigned char> bytes = read_whole_file(ini);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    std::wstring text((const wchar_t*)(bytes.data() + 2), (bytes.size() - 2) / 2);
    std::vector<std::wstring> keys;
    bool inside = false;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(L'\n', start);
      // The last line may lack a newline. Then end is the text size, start becomes one more than
      // that, and the loop stops.
      if (end == std::wstring::npos) end = text.size();
      std::wstring line = text.substr(start, end - start);
      // With the carriage return left on, "[keys]\r" would not equal the "[keys]" built below and
      // the section would never be entered.
      if (!line.empty() && line.back() == L'\r') line.pop_back();
      start = end + 1;
      if (!line.empty() && line[0] == L'[') {
        // Compares the whole line, so a section whose name merely starts the same does not match.
        // Any other header switches collecting off again.
        inside = line == std::wstring(L"[") + section + L"]";
        continue;
      }
      size_t eq = line.find(L'=');
      if (inside && eq != std::wstring::npos) keys.push_back(line.substr(0, eq));
    }
    return keys;
  }
};

// Expands to two initialisers, the name as text for failure messages and the member pointer for
// access, so the two cannot drift apart.
#define FIELD(name) #name, &settings_values::name

// One setting with the value expected below 13 GiB of memory and the one expected from 13 GiB
// upwards.
struct expected_default {
  const char* name;
  uint32_t settings_values::*field;
  uint32_t small_machine;
  uint32_t large_machine;
};

// Only the two history lengths and target_mb_usage differ between the columns.
// no_warn_nonessential_patterns is left out because read_core_settings does not set it, and the
// hotkey table is checked separately in the test. A new setting with a default needs a row here to
// be covered.
const expected_default all_defaults[] = {
    {FIELD(history_length), 4, 10},
    {FIELD(history_length_individual), 4, 10},
    {FIELD(ueh_filter), 103000, 103000},
    {FIELD(ignore_error_log), 0, 0},
    {FIELD(always_draw_windows), 0, 0},
    {FIELD(hide_in_combat), 0, 0},
    {FIELD(show_in_combat), 0, 0},
    {FIELD(movelock_altui), 0, 0},
    {FIELD(clicklock_altui), 0, 0},
    {FIELD(font_size), 13, 13},
    {FIELD(window_fastclose), 1, 1},
    {FIELD(boss_encounter_saving), 0, 0},
    {FIELD(boss_encounter_npc_dirs), 1, 1},
    {FIELD(boss_encounter_player_dirs), 0, 0},
    {FIELD(boss_encounter_guild_dirs), 0, 0},
    {FIELD(boss_encounter_savewvw), 0, 0},
    {FIELD(boss_encounter_savemap_disableatlaunch), 0, 0},
    {FIELD(boss_encounter_savemap), 0, 0},
    {FIELD(boss_encounter_minsq), 5, 5},
    {FIELD(boss_encounter_maxsq), 50, 50},
    {FIELD(boss_encounter_pctsq), 50, 50},
    {FIELD(boss_encounter_minenemy), 1, 1},
    {FIELD(check_version3), 1, 1},
    {FIELD(check_version3_ext), 1, 1},
    {FIELD(check_version3_lang), 1, 1},
    {FIELD(no_obl_combattext), 0, 0},
    {FIELD(no_obl_alltext), 0, 0},
    {FIELD(slowva), 0, 0},
    {FIELD(target_mb_usage), 512, 1024},
    {FIELD(historyselfonly2), 0, 0},
    {FIELD(minimum_log_duration), 10, 10},
    {FIELD(minimum_log_duration_pve), 10, 10},
    {FIELD(minimum_fight_duration), 3, 3},
    {FIELD(ignore_wvw_conditions_historical), 1, 1},
    {FIELD(disconnected_history_time), 30, 30},
    {FIELD(reset_on_partychange), 1, 1},
    {FIELD(reset_on_profchange), 1, 1},
    {FIELD(reset_on_buildchange), 1, 1},
    {FIELD(reset_on_mapchange), 0, 0},
    {FIELD(wvwinactive), 15, 15},
    {FIELD(global_mod1), 16, 16},
    {FIELD(global_mod2), 18, 18},
    {FIELD(global_hide), 72, 72},
    {FIELD(global_graphs), 86, 86},
    {FIELD(global_selfstats), 0, 0},
    {FIELD(global_selfskills), 0, 0},
    {FIELD(global_metrics), 0, 0},
    {FIELD(global_close), 81, 81},
};

}  // namespace

// The boss list's pool lives as long as the store; the header it counts must
// be one the runtime allocated, or the totals hold a made-up size for good.
TEST(settings_store, the_boss_list_pool_counts_only_blocks_the_runtime_allocated) {
  // Makes sure a store exists, whichever test ran before, so that there is a pool to delete.
  init_settings_store();
  delete_item_pool(g_settings_store.encounter_pool);  // built afresh below, under the watch
  g_settings_store.encounter_pool = nullptr;
  // With the pool gone and ready back at 0, the next init_settings_store builds the pool again.
  // The watch must already exist by then to see that allocation.
  g_settings_store.ready = 0;
  counted_block_watch watch;
  init_settings_store();
  // Guards the next check: if the watch had seen no block at all, a foreign count of 0 would prove
  // nothing.
  EXPECT_GT(counted_block_watch::seen, 0);
  EXPECT_EQ(counted_block_watch::foreign, 0);
}

TEST_F(settings_test, absent_file_gives_every_default_by_machine_memory) {
  // The sizes close in on the switch point: one byte less than 13 GiB still gives the small
  // defaults, exactly 13 GiB gives the large ones.
  struct {
    uint64_t memory;
    bool large;
  } machines[] = {
      {8ull << 30, false}, {(13ull << 30) - 1, false}, {13ull << 30, true}, {16ull << 30, true}};
  std::wstring absent = dir.file(L"absent.ini");
  for (auto& machine : machines) {
    machine_memory = machine.memory;
    // Fills every word with 0xEEEEEEEE, a value no default has, so a field the read fails to set
    // shows up as a mismatch instead of passing on an old 0.
    memset(&g_settings, 0xEE, sizeof g_settings);
    // read_core_settings leaves this field alone, so the filler would otherwise stay in it.
    g_settings.no_warn_nonessential_patterns = 0;
    read_core_settings(absent.c_str());
    for (const expected_default& d : all_defaults)
      EXPECT_EQ(g_settings.*d.field, machine.large ? d.large_machine : d.small_machine)
          << d.name << " with " << (machine.memory >> 20) << " MiB";
    // Only index 0 and index 13 have a key by default, 84 and 83; the other entries expect 0.
    uint32_t table_defaults[HOTKEY_TABLE_COUNT] = {84, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 83};
    for (uint32_t i = 0; i < HOTKEY_TABLE_COUNT; i++) EXPECT_EQ(g_settings.hotkeys[i], table_defaults[i]);
  }
  EXPECT_EQ(count_pool_items(g_settings_store.encounter_pool), 0u);
  EXPECT_STREQ(g_settings_store.boss_encounter_path, L"");
  EXPECT_STREQ(g_settings_store.boss_encounter_path_utf8, "");
  EXPECT_EQ(GetFileAttributesW(absent.c_str()), INVALID_FILE_ATTRIBUTES);  // reading creates nothing
}

TEST_F(settings_test, corrections_and_base_detection_on_load) {
  // Each row is one key, its text and the value expected after loading. History lengths are raised
  // to at least 1 and the font size to at least 5, while the flags become 0 or 1, so 7 and -1 both
  // load as 1. A leading 0x means hexadecimal and a leading 0 octal, so "010" gives 8. Present but
  // unreadable or empty text gives 0, not the default: ueh_filter "garbage" loads as 0 and not
  // 103000. The text 4294967293 is -3 as a signed 32-bit number, hence font size 5.
  struct {
    const wchar_t* key;
    const wchar_t* text;
    uint32_t settings_values::*field;
    uint32_t expected;
  } cases[] = {
      {L"history_length", L"0", &settings_values::history_length, 1},
      {L"history_length", L"1", &settings_values::history_length, 1},
      {L"history_length", L"2", &settings_values::history_length, 2},
      {L"history_length_individual", L"0", &settings_values::history_length_individual, 1},
      {L"history_length_individual", L"25", &settings_values::history_length_individual, 25},
      {L"font_size", L"0", &settings_values::font_size, 5},
      {L"font_size", L"3", &settings_values::font_size, 5},
      {L"font_size", L"5", &settings_values::font_size, 5},
      {L"font_size", L"6", &settings_values::font_size, 6},
      {L"font_size", L"0x10", &settings_values::font_size, 16},
      // read as a signed 32-bit value: negatives are below 6 as well
      {L"font_size", L"-1", &settings_values::font_size, 5},
      {L"font_size", L"-300", &settings_values::font_size, 5},
      {L"font_size", L"4294967293", &settings_values::font_size, 5},
      {L"font_size", L"-2147483648", &settings_values::font_size, 5},
      {L"reset_on_mapchange", L"7", &settings_values::reset_on_mapchange, 1},
      {L"reset_on_mapchange", L"0", &settings_values::reset_on_mapchange, 0},
      {L"reset_on_partychange", L"0", &settings_values::reset_on_partychange, 0},
      {L"reset_on_profchange", L"-1", &settings_values::reset_on_profchange, 1},
      {L"reset_on_buildchange", L"2", &settings_values::reset_on_buildchange, 1},
      {L"ignore_wvw_conditions_historical", L"0", &settings_values::ignore_wvw_conditions_historical, 0},
      {L"ignore_wvw_conditions_historical", L"9", &settings_values::ignore_wvw_conditions_historical, 1},
      {L"ueh_filter", L"0x19258", &settings_values::ueh_filter, 103000},
      {L"ueh_filter", L"010", &settings_values::ueh_filter, 8},
      {L"ueh_filter", L"garbage", &settings_values::ueh_filter, 0},
      {L"ueh_filter", L"", &settings_values::ueh_filter, 0},
      {L"ueh_filter", L"4294967297", &settings_values::ueh_filter, 1},  // the low 32 bits
      {L"target_mb_usage", L"2048", &settings_values::target_mb_usage, 2048},
      {L"wvwinactive", L"-1", &settings_values::wvwinactive, 0xFFFFFFFFu},
  };
  for (auto& c : cases) {
    put(L"session", c.key, c.text);
    read_core_settings(ini.c_str());
    EXPECT_EQ(g_settings.*c.field, c.expected) << std::string(c.key, c.key + wcslen(c.key)) << "="
                                               << std::string(c.text, c.text + wcslen(c.text));
    // Removes the key again so that each row is read with the other settings at their defaults.
    put(L"session", c.key, nullptr);
  }
  // Hotkeys come from their own section and accept the same number forms: 0x51 is 81. An explicit
  // 0 is stored as 0.
  put(L"keys", L"global_close", L"0x51");
  put(L"keys", L"global_chcli3e", L"0x70");
  put(L"keys", L"global_self", L"0");
  read_core_settings(ini.c_str());
  EXPECT_EQ(g_settings.global_close, 81u);
  EXPECT_EQ(g_settings.hotkeys[HOTKEY_CHCLI_FIRST + 2], 0x70u);
  EXPECT_EQ(g_settings.hotkeys[HOTKEY_SELF], 0u);
}

TEST_F(settings_test, map_saving_is_off_for_the_run_when_disabled_at_launch) {
  // A null entry removes the key, so the default of 0 applies to it. Saving ends up on only where
  // savemap is 1 and the launch switch is 0 or absent; with both set to 1 the switch wins.
  struct {
    const wchar_t* disable;
    const wchar_t* savemap;
    uint32_t expected;
  } cases[] = {{L"1", L"1", 0}, {L"0", L"1", 1}, {nullptr, L"1", 1}, {L"1", nullptr, 0}};
  for (auto& c : cases) {
    put(L"session", L"boss_encounter_savemap_disableatlaunch", c.disable);
    put(L"session", L"boss_encounter_savemap", c.savemap);
    // 55 is neither possible result, so a read that left the field untouched would fail.
    g_settings.boss_encounter_savemap = 55;
    read_core_settings(ini.c_str());
    EXPECT_EQ(g_settings.boss_encounter_savemap, c.expected);
  }
}

TEST_F(settings_test, no_warn_nonessential_patterns_is_left_to_the_start_up) {
  // The file says 1, yet read_core_settings must leave the field at 0. Only
  // read_pattern_warning_setting takes it over, both returning the value and storing it in
  // g_settings.
  put(L"session", L"no_warn_nonessential_patterns", L"1");
  g_settings.no_warn_nonessential_patterns = 0;
  read_core_settings(ini.c_str());
  EXPECT_EQ(g_settings.no_warn_nonessential_patterns, 0u);
  EXPECT_EQ(read_pattern_warning_setting(ini.c_str()), 1u);
  EXPECT_EQ(g_settings.no_warn_nonessential_patterns, 1u);
}

TEST_F(settings_test, boss_list_decodes_whole_entries_and_drops_a_partial_one) {
  // 30 bytes are two entries of 12 bytes and 6 left over. The leftover must be reported in the log
  // and must not become a third entry.
  uint8_t raw[30] = {};
  encounter_entry first = {17154, 0, 0, 1, 0}, second = {0xABCDEF, 0, 1, 0, 0};
  memcpy(raw, &first, 12);
  memcpy(raw + 12, &second, 12);
  memset(raw + 24, 0x77, 6);  // a partial third entry
  char* text = nullptr;
  encode_base64(&text, raw, sizeof raw);
  write_ini_string(L"session", L"boss_encounter_ids2", text, ini.c_str());
  // encode_base64 hands over a buffer that the caller releases with free_bytes; the ini write is
  // finished with it by now.
  free_bytes(text);

  read_core_settings(ini.c_str());
  std::vector<encounter_entry> list = boss_list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, 17154u);
  EXPECT_EQ(list[0].enabled, 1);
  EXPECT_EQ(list[0].is_gadget, 0);
  EXPECT_EQ(list[1].id, 0xABCDEFu);
  EXPECT_EQ(list[1].is_gadget, 1);
  EXPECT_EQ(list[1].enabled, 0);
  EXPECT_NE(log_text().find("ignoring 6 trailing bytes"), std::string::npos) << log_text();
}

TEST_F(settings_test, boss_list_that_holds_no_entry_is_ignored) {
  // The first value decodes to 2 bytes and the second to 11, one short of a 12-byte entry. The
  // other two contain characters outside the base64 alphabet.
  const char* values[] = {"AAA=", "AAAAAAAAAAAAAAA=", "not base64 at all!", "%%%%"};
  for (const char* value : values) {
    // Empties the pool so that the count below reflects this value alone.
    clear_pool(g_settings_store.encounter_pool);
    write_ini_string(L"session", L"boss_encounter_ids2", value, ini.c_str());
    read_core_settings(ini.c_str());
    EXPECT_EQ(count_pool_items(g_settings_store.encounter_pool), 0u) << value;
  }
  EXPECT_NE(log_text().find("holds no whole entry"), std::string::npos);
  // an empty value is simply an empty list
  SetFilePointer(get_text_log_handle(), 0, nullptr, FILE_BEGIN);
  // The file pointer was just moved to the start, so this cuts the log to nothing. Messages from
  // the loop above would otherwise fail the check that an empty value logs nothing.
  SetEndOfFile(get_text_log_handle());
  write_ini_string(L"session", L"boss_encounter_ids2", "", ini.c_str());
  read_core_settings(ini.c_str());
  EXPECT_EQ(log_text(), "");
}

TEST_F(settings_test, log_folder_is_kept_wide_and_as_utf8) {
  const wchar_t* folder = L"E:\\Kampf\x00E4nde \x65E5\x672C";
  put(L"session", L"boss_encounter_path", folder);
  read_core_settings(ini.c_str());
  EXPECT_STREQ(g_settings_store.boss_encounter_path, folder);
  EXPECT_STREQ(g_settings_store.boss_encounter_path_utf8, "E:\\Kampf\xC3\xA4nde \xE6\x97\xA5\xE6\x9C\xAC");

  // 200 characters of 2 UTF-8 bytes each: the UTF-8 form ends on a whole character
  std::wstring wide(200, L'\x00E4');
  put(L"session", L"boss_encounter_path", wide.c_str());
  read_core_settings(ini.c_str());
  EXPECT_EQ(wcslen(g_settings_store.boss_encounter_path), 200u);
  // The UTF-8 buffer holds 383 bytes besides the terminator, as the 500-character case below
  // shows. 191 characters fill 382 of them, and the next would need two more, so it is dropped
  // whole instead of leaving half a character.
  EXPECT_EQ(strlen(g_settings_store.boss_encounter_path_utf8), 382u);

  std::wstring too_long(500, L'x');
  put(L"session", L"boss_encounter_path", too_long.c_str());
  read_core_settings(ini.c_str());
  // A path that is too long is cut to 383 characters, not rejected.
  EXPECT_EQ(wcslen(g_settings_store.boss_encounter_path), 383u);
  EXPECT_EQ(strlen(g_settings_store.boss_encounter_path_utf8), 383u);
}

TEST_F(settings_test, save_then_load_reproduces_every_value) {
  read_core_settings(ini.c_str());
  // a distinct value for every word, above any correction
  uint32_t* words = (uint32_t*)&g_settings;
  for (uint32_t i = 0; i < sizeof g_settings / 4; i++) words[i] = 100 + 3 * i;
  // Loading turns any nonzero flag into 1, so the numbers from the loop would not survive here.
  g_settings.reset_on_partychange = 0;  // the flags hold 0 or 1
  g_settings.reset_on_profchange = 1;
  g_settings.reset_on_buildchange = 0;
  g_settings.reset_on_mapchange = 1;
  g_settings.ignore_wvw_conditions_historical = 0;
  // A nonzero value would force boss_encounter_savemap to 0 on load and break the comparison for
  // that field.
  g_settings.boss_encounter_savemap_disableatlaunch = 0;
  g_settings.ueh_filter = 0xFFFFFFFFu;  // survives as the low 32 bits
  // Neither capture field has a key in the file. After the wipe they stay 0, so they have to be 0
  // in the copy as well.
  g_settings.key_capture_requested = 0;
  g_settings.captured_key = 0;
  for (uint32_t i = 0; i < 40; i++) {  // three chunks' worth
    encounter_entry entry = {1000 + i, 0, (uint8_t)(i & 1), (uint8_t)(i % 3 == 0), 0};
    append_pool_item(g_settings_store.encounter_pool, &entry);
  }
  std::vector<encounter_entry> list_before = boss_list();
  const wchar_t* folder = L"C:\\Users\\J\x00F6rg\\Logs";
  wcscpy(g_settings_store.boss_encounter_path, folder);
  // Taken after the last adjustment above and before the wipe; this copy is what the loaded values
  // are measured against.
  settings_values before = g_settings;

  // Saves as a 32 GiB machine and loads as a 4 GiB one: values in the file must win over the
  // defaults that depend on memory.
  machine_memory = 32ull << 30;
  save_settings();

  // After this wipe, matching values can only have come from the file.
  memset(&g_settings, 0, sizeof g_settings);
  clear_pool(g_settings_store.encounter_pool);
  memset(g_settings_store.boss_encounter_path, 0, sizeof g_settings_store.boss_encounter_path);
  machine_memory = 4ull << 30;
  // Needed beside read_core_settings, which would leave no_warn_nonessential_patterns at 0 and so
  // fail the comparison of the whole struct.
  read_pattern_warning_setting(ini.c_str());
  read_core_settings(ini.c_str());

  EXPECT_EQ(memcmp(&g_settings, &before, sizeof before), 0);
  // Repeats the comparison word by word so that a failure names the position of the field that
  // differs.
  for (uint32_t i = 0; i < sizeof g_settings / 4; i++)
    EXPECT_EQ(((uint32_t*)&g_settings)[i], ((uint32_t*)&before)[i]) << "word " << i;
  std::vector<encounter_entry> list_after = boss_list();
  ASSERT_EQ(list_after.size(), list_before.size());
  EXPECT_EQ(memcmp(list_after.data(), list_before.data(), list_before.size() * 12), 0);
  EXPECT_EQ(list_after[0].id, 1000u);
  EXPECT_STREQ(g_settings_store.boss_encounter_path, folder);
  EXPECT_STREQ(g_settings_store.boss_encounter_path_utf8, "C:\\Users\\J\xC3\xB6rg\\Logs");
}

TEST_F(settings_test, save_writes_decimal_values_in_order) {
  read_core_settings(ini.c_str());
  g_settings.ueh_filter = 0x19258;
  save_settings();
  // The file was empty before the save, so the order of keys on disk is the order in which
  // save_settings wrote them. Comparing the complete lists also catches an extra or a missing key.
  std::vector<std::wstring> keys = keys_in_file(L"keys");
  std::vector<std::wstring> expected_keys = {L"global_mod1", L"global_mod2", L"global_hide"};
  // The hotkey table sits between global_hide and global_graphs, in the order of its name array.
  for (const wchar_t* name : hotkey_table_names) expected_keys.push_back(name);
  for (const wchar_t* name : {L"global_graphs", L"global_selfstats", L"global_selfskills",
                              L"global_metrics", L"global_close"})
    expected_keys.push_back(name);
  EXPECT_EQ(keys, expected_keys);

  std::vector<std::wstring> expected_session = {
      L"history_length", L"history_length_individual", L"ueh_filter", L"ignore_error_log",
      L"always_draw_windows", L"hide_in_combat", L"show_in_combat", L"movelock_altui",
      L"clicklock_altui", L"font_size", L"window_fastclose", L"boss_encounter_saving",
      L"boss_encounter_npc_dirs", L"boss_encounter_player_dirs", L"boss_encounter_guild_dirs",
      L"boss_encounter_savewvw", L"boss_encounter_savemap_disableatlaunch", L"boss_encounter_savemap",
      L"boss_encounter_minsq", L"boss_encounter_maxsq", L"boss_encounter_pctsq",
      L"boss_encounter_minenemy", L"boss_encounter_ids2", L"boss_encounter_path", L"check_version3",
      L"check_version3_ext", L"check_version3_lang", L"no_obl_combattext", L"no_obl_alltext",
      L"slowva", L"target_mb_usage", L"historyselfonly2", L"minimum_log_duration",
      L"minimum_log_duration_pve", L"minimum_fight_duration", L"ignore_wvw_conditions_historical",
      L"disconnected_history_time", L"no_warn_nonessential_patterns", L"reset_on_partychange",
      L"reset_on_profchange", L"reset_on_buildchange", L"reset_on_mapchange", L"wvwinactive"};
  EXPECT_EQ(keys_in_file(L"session"), expected_session);

  wchar_t text[64];
  // The default "?" tells a missing key from an empty value in the reads below: an empty result
  // means the key is there with nothing after it. Here the hexadecimal 0x19258 must come out as
  // decimal text.
  read_ini_wide(L"session", L"ueh_filter", L"?", text, 64, ini.c_str());
  EXPECT_STREQ(text, L"103000");
  // an empty list and an empty folder write empty values
  read_ini_wide(L"session", L"boss_encounter_ids2", L"?", text, 64, ini.c_str());
  EXPECT_STREQ(text, L"");
  read_ini_wide(L"session", L"boss_encounter_path", L"?", text, 64, ini.c_str());
  EXPECT_STREQ(text, L"");
  read_ini_wide(L"keys", L"global_close", L"?", text, 64, ini.c_str());
  EXPECT_STREQ(text, L"81");
  // advanced style is off: no appearance blob is written
  EXPECT_EQ(read_ini_int(L"session", L"appearance_krx_colours", -1, ini.c_str()), -1);
}

TEST_F(settings_test, version_check_starts_only_when_enabled) {
  version_check_routine = fake_version_check;
  version_checks_run = 0;
  // SetUp does not reset this counter, so the checks compare against its value at this point.
  uint32_t starts = version_check_starts;
  put(L"session", L"check_version3", L"0");
  read_core_settings(ini.c_str());
  EXPECT_EQ(version_check_starts, starts);
  put(L"session", L"check_version3", L"2");
  read_core_settings(ini.c_str());
  EXPECT_EQ(version_check_starts, starts + 1);
  // The start is counted by the time the read returns, but the routine itself may run later. Waits
  // for it in steps of 10 ms, at most about 2 seconds.
  for (int i = 0; i < 200 && version_checks_run == 0; i++) Sleep(10);
  EXPECT_EQ(version_checks_run, 1);
}

TEST_F(settings_test, load_settings_reads_core_values_then_appearance_and_language) {
  language_reader = fake_language;
  language_calls = 0;
  put(L"session", L"font_size", L"20");
  // Flag 0 asks for the core values too. The 7 is the result of fake_language passed through, and
  // the flag reaches the reader unchanged.
  EXPECT_EQ(load_settings(0), 7u);
  EXPECT_EQ(g_settings.font_size, 20u);
  EXPECT_EQ(language_calls, 1u);
  EXPECT_EQ(language_flag, 0u);
  // An assert, because the next line indexes the table and would crash on a null pointer.
  ASSERT_NE(g_colour_tables.core, nullptr);
  EXPECT_EQ(g_colour_tables.core[CCOL_LYELLOW][2], 0.38f);
  // any other flag leaves the core values alone
  put(L"session", L"font_size", L"30");
  load_settings(1);
  EXPECT_EQ(g_settings.font_size, 20u);
}

TEST_F(settings_test, a_long_boss_list_survives_save_and_load) {
  // 400 entries are 4800 bytes, 6400 base64 characters: more than an
  // ordinary value read holds
  for (uint32_t i = 0; i < 400; i++) {
    encounter_entry entry = {50000 + i, 0, 0, 1, 0};
    append_pool_item(g_settings_store.encounter_pool, &entry);
  }
  // read_ini_string cuts a value at 4095 characters, which would leave only 255 whole entries of
  // the 400, so the list needs a longer read.
  save_settings();
  clear_pool(g_settings_store.encounter_pool);
  read_core_settings(ini.c_str());
  std::vector<encounter_entry> list = boss_list();
  ASSERT_EQ(list.size(), 400u);
  for (uint32_t i = 0; i < 400; i++) EXPECT_EQ(list[i].id, 50000 + i);
}

// The options window, drawn headless through the registry's frame pass and
// driven by synthetic clicks and typing: the area window list with its add
// and remove buttons, key bindings and their capture, the modifier rule,
// every tab's settings, the boss list editor, the log folder's button, the
// appearance switch and its pages with the colour editor, the extension
// pages and the About page; and the advanced-style switch read through the
// window's grown params.
#include <gtest/gtest.h>
#include <windows.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "extensions/extension_table.h"
#include "foundation/appearance.h"
#include "foundation/base64.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/test_files.h"
#include "game/fake_world.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "host/proxy_exports.h"
#include "host/render_hooks.h"
#include "evtc/encounter_modes.h"
#include "ui/area_buffs.h"
#include "ui/area_stats.h"
#include "ui/area_windows.h"
#include "ui/frame_harness.h"
#include "ui/options_window.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

namespace {

combat_context* ctx = &g_combat_context;

// What the replaced shell calls saw.
std::vector<std::wstring> g_created, g_opened;
// The Windows error code that the replaced create call returns. The tests set it to steer the
// caller: success and "already exists" both lead on to opening the folder, "access denied" does
// not.
int g_create_result = ERROR_SUCCESS;
int record_create(const wchar_t* path) {
  g_created.push_back(path);
  return g_create_result;
}
void record_open(const wchar_t* path) { g_opened.push_back(path); }

// Modifier keys held, as the window procedure's key state read sees them.
std::vector<int> g_held;
short held_key_state(int key) {
  for (int k : g_held)
    if (k == key) return (short)0x8000;
  return 0;
}

std::vector<uint32_t> g_ensured;
// The id is all that is kept. Callers get null back, as no skill entry is made.
skill_entry* record_ensure(uint32_t id, const char*) {
  g_ensured.push_back(id);
  return nullptr;
}

// The extension pages' calls.
std::vector<std::string> g_pages;
void page_alpha() {
  g_pages.push_back("alpha");
  ImGui::TextUnformatted("alpha page");
}
void page_beta() {
  g_pages.push_back("beta");
  ImGui::TextUnformatted("beta page");
}
std::vector<std::string> g_window_calls;
// The window also calls this with a null name, and building a std::string from null is undefined,
// so null is recorded as a visible marker.
void options_windows_alpha(const char* name) { g_window_calls.push_back(name ? name : "(null)"); }

// GetKeyNameText expects the scan code in bits 16 and up of its argument, hence the mapping and
// the shift. Key names depend on the keyboard layout and language, so the tests ask the system
// instead of spelling them out.
std::string system_key_name(uint32_t key) {
  char name[64] = {};
  GetKeyNameTextA((LONG)(MapVirtualKeyA(key, MAPVK_VK_TO_VSC) << 16), name, 64);
  return name;
}

class options_window : public testing::Test {
 protected:
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    // Kept for tests that edit the live ImGui style: they assign it back themselves at their end,
    // as TearDown does not.
    style_before = ImGui::GetStyle();
    ctx->pve_map = 1;
    ctx->wvw_map = ctx->special_mode_map = 0;
    g_settings = settings_values{};
    // The boss list and the folder paths live in g_settings_store, so resetting g_settings does
    // not touch them.
    clear_pool(g_settings_store.encounter_pool);
    memset(g_settings_store.boss_encounter_path, 0, sizeof g_settings_store.boss_encounter_path);
    memset(g_settings_store.boss_encounter_path_utf8, 0, sizeof g_settings_store.boss_encounter_path_utf8);
    // The ini path points into this test's own scratch folder. No file exists there until
    // something is written, which one test relies on.
    ini = folder.file(L"kestrix.ini");
    set_ini_path(ini.c_str());
    reset_later_hooks();
    g_later_hooks.ensure_skill_entry = record_ensure;
    g_ensured.clear();
    reset_extension_table();
    g_pages.clear();
    g_window_calls.clear();
    reset_options_shell();
    g_options_shell.create_directory = record_create;
    g_options_shell.open_folder = record_open;
    g_created.clear();
    g_opened.clear();
    g_create_result = ERROR_SUCCESS;
    reset_render_seams();
    g_render_seams.get_key_state = held_key_state;
    g_held.clear();
    init_message_log(get_message_log());
    options = find_panel(&g_panel_registry, "options");
    // A fatal failure in SetUp makes Google Test skip the test body, so the tests can use options
    // without checking it.
    ASSERT_NE(options, nullptr);
    // a new auto-sized window lays itself out in its first frame
    passes(2);
  }
  void TearDown() override {
    // uses_advanced_style reads through a source tied to the window's params, so the tie is cut
    // before the records are rebuilt for another test.
    set_advanced_style_source(nullptr);
    reset_options_shell();
    reset_render_seams();
    reset_later_hooks();
    reset_extension_table();
    clear_pool(g_settings_store.encounter_pool);
    set_ini_path(L"");
  }

  // The registry's pass (the options window and every area window), twice:
  // the auto-sized window takes its new size in the second frame, so what
  // a change added is inside it and drawn.
  void pass() {
    for (int i = 0; i < 2; i++)
      harness.frame([] {
        g_main_state.present_count++;
        draw_panels(&g_panel_registry);
      });
  }
  // For tests that count calls: pass() draws two frames and would record every callback twice.
  void frame_once() {
    harness.frame([] {
      g_main_state.present_count++;
      draw_panels(&g_panel_registry);
    });
  }
  void passes(int n) {
    for (int i = 0; i < n; i++) pass();
  }
  // Hover, press and release happen in separate passes, since ImGui compares the button state
  // between frames. The mouse stays at the spot afterwards, so the clicked control remains
  // hovered.
  void click(ImVec2 at) {
    harness.mouse = at;
    pass();
    harness.mouse_down = true;
    pass();
    harness.mouse_down = false;
    passes(2);
  }
  // Matches the end of an item's label, so "###chcliname2" finds "bosses###chcliname2" whatever
  // the visible part says.
  const drawn_item* item_with(const std::string& id) { return harness.item_ending(id); }
  void click_item(const std::string& id) {
    const drawn_item* item = item_with(id);
    // A fatal check in a helper leaves only the helper. The calling test goes on after a missing
    // item, so later checks in it can fail as a result.
    ASSERT_NE(item, nullptr) << "no item " << id;
    click(item->box.GetCenter());
  }
  // Tabs are found by their drawn label: the topmost run of exactly that text.
  bool find_label(const std::string& label, drawn_text* found) {
    bool any = false;
    // The same word can also be drawn lower down in the page, so among exact matches the one with
    // the smallest y wins.
    for (const drawn_text& t : harness.texts())
      if (t.text == label && (!any || t.pos.y < found->pos.y)) {
        *found = t;
        any = true;
      }
    return any;
  }
  bool tab_shown(uint32_t text_id) {
    drawn_text t;
    return find_label(get_ui_text(text_id), &t);
  }
  void click_tab(uint32_t text_id) {
    drawn_text t;
    ASSERT_TRUE(find_label(get_ui_text(text_id), &t)) << "no tab " << get_ui_text(text_id) << "\n" << harness.all_text();
    // The run's position is its top-left corner; a few pixels further in is certain to hit the
    // label.
    click(ImVec2(t.pos.x + 3, t.pos.y + 4));
  }
  void open_tab(uint32_t text_id) {
    pass();
    click_tab(text_id);
  }
  // Typed characters reach the field that has the keyboard.
  void type(const char* text) {
    ImGui::GetIO().AddInputCharactersUTF8(text);
    passes(2);
  }
  bool shows(const std::string& text) { return harness.find_text(text); }
  // If nothing matches, the caller gets a default run, so its comparison fails instead of the
  // program stopping.
  drawn_text text_with(const std::string& wanted) {
    drawn_text t;
    harness.find_text(wanted, &t);
    return t;
  }
  // Every run on the line of the first run holding the text, left to right.
  std::string line_of(const std::string& wanted) {
    drawn_text first;
    if (!harness.find_text(wanted, &first)) return "";
    std::vector<drawn_text> runs;
    // Runs belong to one line when they are in the same window and their tops differ by less than
    // 3 pixels, which lets a label join a field that sits slightly higher or lower.
    for (const drawn_text& t : harness.texts())
      if (std::fabs(t.pos.y - first.pos.y) < 3 && t.window == first.window) runs.push_back(t);
    std::sort(runs.begin(), runs.end(), [](const drawn_text& a, const drawn_text& b) { return a.pos.x < b.pos.x; });
    std::string line;
    for (const drawn_text& t : runs) line += (line.empty() ? "" : " ") + t.text;
    return line;
  }
  // The first run of text drawn inside an item's box.
  drawn_text text_in(const drawn_item* item) {
    drawn_text found;
    if (!item) return found;
    for (const drawn_text& t : harness.texts())
      if (item->box.Contains(ImVec2(t.pos.x + 1, t.pos.y + 1))) return t;
    return found;
  }
  static ImU32 packed(const colour_row& row) { return ImGui::ColorConvertFloat4ToU32(colour_of(row)); }

  // Both accessors fetch the pointer anew at each call, because the panel's blocks can be
  // replaced: bind_options_params swaps the params for a larger block.
  options_state* state() { return static_cast<options_state*>(options->state); }
  options_params* params() { return static_cast<options_params*>(options->params); }

  // Area windows with these numbers (N+1), in list order.
  std::vector<panel*> area_windows(bool buffs, std::initializer_list<uint32_t> numbers) {
    // Window numbers count from 1 and the create functions from 0: number 5 is index 4, the panel
    // named chcli4 or bufftable4.
    std::vector<panel*> made;
    for (uint32_t n : numbers)
      made.push_back(buffs ? get_or_create_bufftable(&g_panel_registry, n - 1)
                           : get_or_create_chcli(&g_panel_registry, n - 1));
    return made;
  }
  // The pool holds panel ids, not panels. An id that no longer leads to a panel is skipped, and
  // the numbers come back in list order.
  std::vector<uint32_t> listed_numbers(bool buffs) {
    std::vector<uint32_t> numbers;
    item_pool* ids = buffs ? g_panel_registry.bufftable_ids : g_panel_registry.chcli_ids;
    pool_iterator it;
    for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it))
      if (panel* w = find_panel_by_id(&g_panel_registry, (uint32_t)*static_cast<int32_t*>(item)))
        numbers.push_back(get_area_window_number(w));
    return numbers;
  }

  frame_harness harness;
  scratch_folder folder;
  std::wstring ini;
  panel* options = nullptr;
  ImGuiStyle style_before;
};

// ---- the frame ----

TEST_F(options_window, the_window_shows_its_tabs_and_measures_the_tab_row) {
  pass();
  ImGuiWindow* w = harness.window("options");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->Flags & ImGuiWindowFlags_AlwaysAutoResize, 0);
  for (uint32_t id : {493u, 536u, 681u, 549u, 1001u}) EXPECT_TRUE(tab_shown(id)) << id;
  // no extension with a page: no Extensions tab, though its label is measured
  EXPECT_FALSE(tab_shown(993));
  // The expected width is the sum of six labels, each with one horizontal padding. The Extensions
  // label counts although its tab is hidden.
  float width = 0, padding = ImGui::GetStyle().FramePadding.x;
  for (uint32_t id : {493u, 536u, 681u, 549u, 993u, 1001u}) width += ImGui::CalcTextSize(get_ui_text(id)).x + padding;
  EXPECT_FLOAT_EQ(state()->tab_row_width, width);
  // closed: nothing is drawn
  options->visible = 0;
  passes(2);
  EXPECT_EQ(harness.window("options"), nullptr);
}

// ---- area windows ----

TEST_F(options_window, plus_makes_the_next_window_and_minus_deletes_the_highest) {
  struct {
    const char* what;
    bool buffs;
    // Must be in ascending order, because the test takes the last number as the highest.
    std::vector<uint32_t> before;
    // One more than the highest number: with 1, 2 and 5 the new window is 6, and the gaps 3 and 4
    // stay free.
    uint32_t made;                  // the number " + " makes
    std::vector<uint32_t> after_minus;  // from the list before, after " - "
  } table[] = {
      {"no area stats window", false, {}, 1, {}},
      {"area stats 1, 2 and 5", false, {1, 2, 5}, 6, {1, 2}},
      {"no area buffs window", true, {}, 1, {}},
      {"area buffs 1, 2 and 5", true, {1, 2, 5}, 6, {1, 2}},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    // Each row starts from fresh records. The old options pointer belongs to the previous ones, so
    // it is looked up again.
    prepare_ui_records();
    options = find_panel(&g_panel_registry, "options");
    for (uint32_t n : row.before) area_windows(row.buffs, {n});
    passes(2);
    const char* add = row.buffs ? "###buffsadd" : "###chcliadd";
    const char* remove = row.buffs ? "###buffsremove" : "###chcliremove";

    // " - " is grey while there is nothing to remove
    pass();
    drawn_text minus = text_in(item_with(remove));
    if (row.before.empty()) {
      EXPECT_EQ(minus.colour, packed(g_colour_tables.core[CCOL_MGREY]));
      // The grey button can still be clicked, but with an empty list the click must change
      // nothing.
      click_item(remove);
      EXPECT_TRUE(listed_numbers(row.buffs).empty());
    }

    // " - " removes the highest-numbered window: its section goes with it
    if (!row.before.empty()) {
      std::vector<panel*> windows;
      for (uint32_t n : row.before) windows.push_back(find_panel(&g_panel_registry, ((row.buffs ? "bufftable" : "chcli") + std::to_string(n - 1)).c_str()));
      panel* highest = windows.back();
      // The section is written first and checked to hold keys, so finding none later proves that
      // the button deleted it. Its name is built before the click, because the panel is gone
      // afterwards.
      write_panel(highest, ini.c_str());
      std::wstring section = std::wstring(L"panel_") + std::wstring(highest->name, highest->name + strlen(highest->name));
      wchar_t keys[256];
      ASSERT_GT(read_ini_keys(section.c_str(), keys, 256, ini.c_str()), 0u);
      EXPECT_EQ(minus.colour, packed(g_colour_tables.core[CCOL_LWHITE]));
      click_item(remove);
      EXPECT_EQ(listed_numbers(row.buffs), row.after_minus);
      EXPECT_EQ(read_ini_keys(section.c_str(), keys, 256, ini.c_str()), 0u) << "the deleted window's section";
      // put it back for the " + " below
      area_windows(row.buffs, {row.before.back()});
      pass();
    }

    click_item(add);
    std::vector<uint32_t> expected = row.before;
    expected.push_back(row.made);
    EXPECT_EQ(listed_numbers(row.buffs), expected);
  }
}

TEST_F(options_window, a_new_buffs_window_completes_the_skills_of_its_lists) {
  // the section of the window " + " will make (bufftable1): its lists as saved
  bufftable_params saved = {};
  // The 9 behind the 0 must not be asked for, so the expected calls are 740, 725 and then 1187
  // from the second list.
  const uint32_t list_1[] = {740, 725, 0, 9};  // the list ends at its first 0
  const uint32_t list_2[] = {1187};
  memcpy(saved.buff_list_1, list_1, sizeof list_1);
  memcpy(saved.buff_list_2, list_2, sizeof list_2);
  char* text = nullptr;
  // An ini keeps a panel's params as the Base64 text of the raw struct, so the test saves them in
  // the form the new window will read.
  encode_base64(&text, &saved, sizeof saved);
  write_ini_string(L"panel_bufftable1", L"params", text, ini.c_str());
  free_bytes(text);
  // With window 1 present the button makes number 2, whose panel is named bufftable1, the section
  // written above.
  area_windows(true, {1});
  pass();
  click_item("###buffsadd");
  EXPECT_EQ(g_ensured, (std::vector<uint32_t>{740, 725, 1187}));
}

TEST_F(options_window, the_list_checks_the_map_kinds_byte_and_shows_names) {
  std::vector<panel*> w = area_windows(false, {1, 2});
  strcpy(static_cast<chcli_params*>(w[1]->params)->custom_name, "bosses");
  // a name that fills its field to the last byte is cut before it
  memset(static_cast<chcli_params*>(w[0]->params)->custom_name, 'n', 24);
  for (int wvw : {0, 1}) {
    SCOPED_TRACE(wvw ? "WvW map" : "PvE map");
    ctx->wvw_map = (uint16_t)wvw;
    ctx->pve_map = (uint16_t)!wvw;
    // Cleared in each round, so the bit set on the PvE map is not still there on the WvW map.
    w[1]->visible = 0;
    pass();
    EXPECT_TRUE(shows(wvw ? "(WvW)" : "(PvE)"));
    EXPECT_NE(item_with("bosses###chcliname2"), nullptr);
    EXPECT_NE(item_with(std::string(23, 'n') + "###chcliname1"), nullptr);
    click_item("###chcliname2");
    // The box ticks the byte of the current map kind: byte 1 (0x100) on a PvE map, byte 2
    // (0x10000) on a WvW map. Byte 0 stays 0 in both.
    EXPECT_EQ(w[1]->visible, wvw ? 0x10000u : 0x100u);
  }
}

// ---- key bindings ----

TEST_F(options_window, a_key_field_takes_the_captured_key_but_not_backspace_and_x_unbinds) {
  // For letters the virtual key code equals the upper-case character, so 'O' and 'K' can be stored
  // as they are.
  g_settings.hotkeys[HOTKEY_OPTIONS] = 'O';
  pass();
  EXPECT_TRUE(shows(system_key_name('O'))) << harness.all_text();
  click_item("###optionskeyoptions");
  EXPECT_EQ(g_settings.key_capture_requested, 1u);

  struct {
    const char* what;
    uint32_t pressed;
    // Expected after the row has run. The rows share one setting and build on each other:
    // backspace expects the K that the row before it bound.
    uint32_t binding;
  } table[] = {
      {"a letter", 'K', 'K'},
      {"backspace keeps the binding", VK_BACK, 'K'},
      {"a function key", VK_F7, VK_F7},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    // the window procedure's half: the request is cleared, the key stored
    g_settings.key_capture_requested = 0;
    g_settings.captured_key = row.pressed;
    pass();
    EXPECT_EQ(g_settings.hotkeys[HOTKEY_OPTIONS], row.binding);
    // The window takes the key by clearing it, even when it refuses it as a binding; otherwise
    // backspace would come up again in every frame.
    EXPECT_EQ(g_settings.captured_key, 0u);
    EXPECT_EQ(g_settings.key_capture_requested, 1u) << "the field still waits";
    pass();
    EXPECT_TRUE(shows(system_key_name(row.binding)));
  }

  // leaving the field asks for no key any more: the next key is the game's
  click(ImVec2(1500, 900));
  EXPECT_EQ(g_settings.key_capture_requested, 0u);
  EXPECT_EQ(g_settings.captured_key, 0u);
  EXPECT_EQ(g_settings.hotkeys[HOTKEY_OPTIONS], (uint32_t)VK_F7);

  // Each unbind button carries the address of its key setting as hex in its id, because all of
  // them show the same " x ". The test builds the same text from the address.
  const drawn_item* unbind = item_with(" x ###rem" + [] {
    char hex[32];
    snprintf(hex, sizeof hex, "%llx", (unsigned long long)(uintptr_t)&g_settings.hotkeys[HOTKEY_OPTIONS]);
    return std::string(hex);
  }());
  ASSERT_NE(unbind, nullptr);
  click(unbind->box.GetCenter());
  EXPECT_EQ(g_settings.hotkeys[HOTKEY_OPTIONS], 0u);
  std::string row = line_of(std::string(get_ui_text(826)) + ":");
  EXPECT_NE(row.find(get_ui_text(821)), std::string::npos) << row;
}

TEST_F(options_window, every_key_row_names_its_setting) {
  settings_values& s = g_settings;
  struct {
    std::string label;
    // Points straight at the setting. The labels count from 1 and the array from 0, so "8" goes
    // with HOTKEY_CHCLI_FIRST + 7.
    uint32_t* key;
  } rows[] = {
      {get_ui_text(822), &s.global_mod1},       {get_ui_text(823), &s.global_mod2},
      {get_ui_text(825), &s.global_hide},       {get_ui_text(1006), &s.global_close},
      {get_ui_text(826), &s.hotkeys[HOTKEY_OPTIONS]},
      {std::string(get_ui_text(827)) + " 8", &s.hotkeys[HOTKEY_CHCLI_FIRST + 7]},
      {std::string(get_ui_text(828)) + " 4", &s.hotkeys[HOTKEY_BUFFS_FIRST + 3]},
      {get_ui_text(919), &s.global_graphs},     {get_ui_text(1076), &s.global_selfstats},
      {get_ui_text(1077), &s.global_selfskills}, {get_ui_text(1078), &s.global_metrics},
      {get_ui_text(829), &s.hotkeys[HOTKEY_SELF]},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.label);
    pass();
    click_item("###optionskey" + row.label);
    // The test sets the captured key itself, which is what the window procedure would do after a
    // key press.
    g_settings.captured_key = VK_F9;
    pass();
    EXPECT_EQ(*row.key, (uint32_t)VK_F9);
    *row.key = 0;
  }
}

TEST_F(options_window, clicking_windows_requires_modifiers_is_locked_without_both_modifiers) {
  g_settings.global_mod1 = VK_SHIFT;
  g_settings.global_mod2 = VK_CONTROL;
  struct {
    const char* what;
    std::vector<int> held;
    uint32_t after;
  } table[] = {
      {"none held", {}, 0},
      {"one of two", {VK_SHIFT}, 0},
      {"both held", {VK_SHIFT, VK_CONTROL}, 1},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    // Every row starts from 0, so the value afterwards is the effect of one click. With only one
    // of two modifiers held the click has to be ignored.
    g_settings.clicklock_altui = 0;
    g_held = row.held;
    pass();
    click_item(get_ui_text(534));
    EXPECT_EQ(g_settings.clicklock_altui, row.after);
  }
}

// ---- settings of the tabs ----

TEST_F(options_window, check_boxes_and_number_fields_land_in_their_settings) {
  settings_values& s = g_settings;
  struct {
    uint32_t tab;
    std::string label;
    // SetUp left all of these at their defaults, and one click is expected to leave 1. Each row
    // also proves that the box sits on the tab it names.
    uint32_t* setting;
  } checks[] = {
      {493, get_ui_text(1042), &s.historyselfonly2},        {493, get_ui_text(1199), &s.ignore_wvw_conditions_historical},
      {493, get_ui_text(768), &s.reset_on_partychange},      {493, get_ui_text(973), &s.reset_on_mapchange},
      {493, get_ui_text(682), &s.check_version3},            {493, get_ui_text(1056), &s.check_version3_ext},
      {493, get_ui_text(1040), &s.show_in_combat},           {493, get_ui_text(541), &s.window_fastclose},
      {493, get_ui_text(1083), &s.no_warn_nonessential_patterns},
      {536, get_ui_text(506), &s.boss_encounter_saving},     {536, get_ui_text(1010), &s.boss_encounter_savemap_disableatlaunch},
      {536, get_ui_text(522), &s.boss_encounter_guild_dirs}, {536, get_ui_text(772), &s.boss_encounter_savewvw},
      {681, get_ui_text(685), &s.no_obl_combattext},         {681, get_ui_text(964), &s.no_obl_alltext},
      {681, get_ui_text(731), &s.slowva},
  };
  for (auto& row : checks) {
    SCOPED_TRACE(row.label);
    open_tab(row.tab);
    click_item(row.label);
    EXPECT_EQ(*row.setting, 1u);
  }

  struct {
    uint32_t tab;
    // Either the visible label or a hidden id after ###; both work because the lookup compares the
    // end of the item's label.
    std::string id;
    const char* typed;
    uint32_t* setting;
    uint32_t value;
  } numbers[] = {
      {493, get_ui_text(809), "25", &s.history_length, 25},
      {493, get_ui_text(1079), "7", &s.disconnected_history_time, 7},
      {493, get_ui_text(810), "123456", &s.ueh_filter, 123456},
      {536, "###mindurpve", "30", &s.minimum_log_duration_pve, 30},
      {536, "###mindurwvw", "45", &s.minimum_log_duration, 45},
      {536, get_ui_text(966), "60", &s.boss_encounter_pctsq, 60},
      {536, get_ui_text(978), "90", &s.wvwinactive, 90},
  };
  for (auto& row : numbers) {
    SCOPED_TRACE(row.id);
    open_tab(row.tab);
    click_item(row.id);
    type(row.typed);
    EXPECT_EQ(*row.setting, row.value);
  }
}

TEST_F(options_window, tooltips_follow_the_hovered_control) {
  open_tab(536);
  const drawn_item* saving = item_with(get_ui_text(506));
  ASSERT_NE(saving, nullptr);
  harness.mouse = saving->box.GetCenter();
  // Nothing is clicked: the mouse only rests on the box, and the extra passes give the tooltip
  // time to appear.
  passes(3);
  EXPECT_TRUE(shows("Default bosses include raids"));
  const drawn_item* pve = item_with("###mindurpve");
  ASSERT_NE(pve, nullptr);
  harness.mouse = pve->box.GetCenter();
  passes(3);
  EXPECT_TRUE(shows(get_ui_text(1080)));
}

TEST_F(options_window, other_windows_boxes_open_the_built_in_windows_and_call_the_extensions) {
  panel* dps = find_panel(&g_panel_registry, "dps");
  pass();
  click_item(get_ui_text(200));
  EXPECT_EQ(dps->visible & 0xFF, 1u);
  EXPECT_EQ(item_with(get_ui_text(1091)), nullptr);

  extension_slot* slot = extension_slot_at(0);
  // The slot needs a module handle to count as loaded, and the test program's own handle is a real
  // one.
  slot->module = (uint64_t)(uintptr_t)GetModuleHandleW(nullptr);
  slot->options_windows_cb = options_windows_alpha;
  *g_extension_table.count = 1;
  *g_extension_table.has_options_windows_extension = 1;
  pass();
  // The passes before this have already called the extension. Clearing the list and drawing a
  // single frame leaves exactly one frame's calls: one per built-in window, in order, and a last
  // one with a null name.
  g_window_calls.clear();
  frame_once();
  EXPECT_TRUE(shows(get_ui_text(1091)));
  EXPECT_EQ(g_window_calls, (std::vector<std::string>{"squad", "dps", "skills", "metrics", "error", "(null)"}));
}

TEST_F(options_window, edits_stay_in_memory_until_the_settings_are_saved) {
  open_tab(681);
  click_item(get_ui_text(731));
  open_tab(549);
  click_item(get_ui_text(715));
  open_tab(493);
  click_item(get_ui_text(809));
  type("44");
  ASSERT_EQ(g_settings.slowva, 1u);
  ASSERT_EQ(g_settings.history_length, 44u);
  // the window wrote nothing: no file was made
  EXPECT_EQ(GetFileAttributesW(ini.c_str()), INVALID_FILE_ATTRIBUTES);
  // the game exit's writer saves them, the window's params with the switch
  auto saver = panel_saver;
  // save_settings reaches the panels through this pointer. It is pointed at the real writer for
  // one save and then put back for the other tests.
  panel_saver = write_panels;
  save_settings();
  panel_saver = saver;
  EXPECT_EQ(read_ini_int(L"session", L"slowva", 0, ini.c_str()), 1);
  EXPECT_EQ(read_ini_int(L"session", L"history_length", 0, ini.c_str()), 44);
  char* saved = read_ini_string(L"panel_options", L"params", L"", ini.c_str());
  void* blob = nullptr;
  uint32_t size = decode_base64(&blob, saved, 0);
  // The size check has to stop the test, because the next line reads byte 4, the advanced-style
  // switch, straight from the decoded block.
  ASSERT_EQ(size, options_params_bytes);
  EXPECT_EQ(static_cast<uint8_t*>(blob)[4], 1);
  free_bytes(blob);
  free_bytes(saved);
  // with the switch on, the colour tables are saved too
  char* core = read_ini_string(L"session", L"appearance_krx_colours", L"", ini.c_str());
  EXPECT_GT(strlen(core), 16u);
  free_bytes(core);
}

// ---- logging ----

TEST_F(options_window, the_boss_list_adds_entries_newest_first_removes_them_and_applies_them) {
  install_fake_world();
  layout_content* boss = add_fake_content(66, 16235);
  boss->encounter_mode = 0;
  open_tab(536);
  EXPECT_EQ(item_with("###adbossid"), nullptr) << "no region while the list is empty";
  click_item(get_ui_text(1000));
  click_item(get_ui_text(1000));
  item_pool* pool = g_settings_store.encounter_pool;
  ASSERT_EQ(count_pool_items(pool), 2u);
  std::vector<encounter_entry*> entries;
  pool_iterator it;
  // The pool runs from oldest to newest, so entries[0] is the first click's entry and entries[1]
  // the second's. The window lists them the other way round.
  for (void* e = begin_pool_forward(pool, &it); e; e = step_pool_forward(&it)) entries.push_back(static_cast<encounter_entry*>(e));
  for (encounter_entry* e : entries) {
    EXPECT_EQ(e->id, 0u);
    EXPECT_EQ(e->is_gadget, 0);
    EXPECT_EQ(e->enabled, 1);
  }
  // The row's controls have the entry's address in their ids, which keeps two rows with equal
  // contents apart.
  auto hex = [](encounter_entry* e) {
    char text[32];
    snprintf(text, sizeof text, "%llx", (unsigned long long)(uintptr_t)e);
    return std::string(text);
  };
  // the newest is listed first
  const drawn_item* older = item_with("###id" + hex(entries[0]));
  const drawn_item* newer = item_with("###id" + hex(entries[1]));
  ASSERT_NE(older, nullptr);
  ASSERT_NE(newer, nullptr);
  EXPECT_LT(newer->box.Min.y, older->box.Min.y);
  // the column headings stand over the enabled box and the gadget box
  const drawn_item* remove_button = item_with(" x ###rem" + hex(entries[1]));
  ASSERT_NE(remove_button, nullptr);
  float row_start = remove_button->box.Min.x;
  // (both on one line: one run of glyphs, each with its own place)
  auto heading_x = [&](uint32_t text_id) {
    // Takes the x of the glyph where the heading begins inside the shared run. If the heading is
    // missing, find returns npos and the -1000 makes the comparison fail.
    drawn_text t = text_with(get_ui_text(text_id));
    size_t at = t.text.find(get_ui_text(text_id));
    return at < t.xs.size() ? t.xs[at] : -1000.0f;
  };
  EXPECT_NEAR(heading_x(999) - row_start, scale_by_font_size(1.3f), 2);
  EXPECT_NEAR(heading_x(998) - row_start, scale_by_font_size(8), 2);

  // the newest gets the boss's id and is applied with its flag off
  click_item("###id" + hex(entries[1]));
  type("16235");
  EXPECT_EQ(entries[1]->id, 16235u);
  click_item("###ac" + hex(entries[1]));
  EXPECT_EQ(entries[1]->enabled, 0);
  click_item("###gd" + hex(entries[0]));
  EXPECT_EQ(entries[0]->is_gadget, 1);
  // Set to 1 by hand so the effect of the apply button shows: it copies the enabled flag, now 0,
  // from the entry with id 16235 to the content with that id.
  boss->encounter_mode = 1;
  click_item(get_ui_text(819));
  EXPECT_EQ(boss->encounter_mode, 0);

  click_item(" x ###rem" + hex(entries[0]));
  EXPECT_EQ(count_pool_items(pool), 1u);
  // entries[0] has been removed here. Its address is only printed to form the id and must not be
  // read through.
  EXPECT_EQ(item_with("###id" + hex(entries[0])), nullptr);
  remove_fake_world();
}

TEST_F(options_window, the_log_folder_field_keeps_both_forms_and_open_creates_and_opens_the_folder) {
  // The folder buffer is allocated on first use and kept in g_main_state; if it is there already,
  // only its text is replaced.
  wcscpy(g_main_state.documents_addon_folder ? g_main_state.documents_addon_folder
                                             : (g_main_state.documents_addon_folder =
                                                    static_cast<wchar_t*>(alloc_bytes(384 * sizeof(wchar_t)))),
         L"C:\\docs\\kestrix");
  open_tab(536);
  // empty: under the documents add-on folder
  click_item(get_ui_text(542));
  ASSERT_EQ(g_created.size(), 1u);
  EXPECT_EQ(g_created[0], L"C:\\docs\\kestrix\\kestrix.cbtlogs\\");
  // The folder that is opened has to be the very path that was created, final backslash included.
  EXPECT_EQ(g_opened, g_created);

  // typed: the wide path follows the text, with characters beyond ASCII
  click_item("###optionsbosspath");
  // The two bytes C3 A9 are the UTF-8 form of U+00E9, so the wide path must hold one character
  // where the typed text has two bytes.
  type("D:\\logs\xc3\xa9");
  EXPECT_STREQ(g_settings_store.boss_encounter_path_utf8, "D:\\logs\xc3\xa9");
  EXPECT_STREQ(g_settings_store.boss_encounter_path, L"D:\\logs\u00e9");
  g_created.clear();
  g_opened.clear();
  g_create_result = ERROR_ALREADY_EXISTS;
  click_item(get_ui_text(542));
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0], L"D:\\logs\u00e9\\kestrix.cbtlogs\\");

  // a folder that cannot be made is reported and not opened
  g_opened.clear();
  g_create_result = ERROR_ACCESS_DENIED;
  // The request counter only grows, so the test compares with its value before the click.
  uint32_t requests = get_error_window_requests();
  click_item(get_ui_text(542));
  EXPECT_TRUE(g_opened.empty());
  EXPECT_EQ(get_error_window_requests(), requests + 1);
  record_ring* ring = get_message_log()->rings[9];
  // Stepping back from null gives the newest record of the ring.
  message_entry* newest = static_cast<message_entry*>(get_prev_ring_record(ring, nullptr, nullptr));
  ASSERT_NE(newest, nullptr);
  std::string text = newest->text;
  // rfind from position 0 is a prefix test. The comparison stops at the opening bracket because
  // the text behind it comes from the system and depends on its language.
  EXPECT_EQ(text.rfind("<c=#FF6060>error</c>: failed to create \"D:\\logs\xc3\xa9\\kestrix.cbtlogs\\\": error 5 (", 0), 0u)
      << text;

  // a folder too long for the shell is refused before it is made
  g_created.clear();
  // 300 characters exceed MAX_PATH, which is 260. The two passes let the wide path follow the new
  // text before open_log_folder is called directly.
  std::string longest(300, 'a');
  strcpy(g_settings_store.boss_encounter_path_utf8, longest.c_str());
  passes(2);
  EXPECT_EQ(open_log_folder(), 0);
  EXPECT_TRUE(g_created.empty());
}

TEST_F(options_window, a_format_in_the_log_folder_is_shown_as_text) {
  strcpy(g_settings_store.boss_encounter_path_utf8, "%s%n%x");
  open_tab(536);
  // The refusal sends the path through the error message. Used as a format there, %s would read an
  // argument that does not exist and %n would write through one.
  g_create_result = ERROR_ACCESS_DENIED;
  click_item(get_ui_text(542));
  message_entry* newest =
      static_cast<message_entry*>(get_prev_ring_record(get_message_log()->rings[9], nullptr, nullptr));
  ASSERT_NE(newest, nullptr);
  EXPECT_NE(std::string(newest->text).find("\"%s%n%x\\kestrix.cbtlogs\\\""), std::string::npos) << newest->text;
}

// ---- appearance ----

TEST_F(options_window, font_size_zero_becomes_13_and_the_style_pages_follow_the_switch) {
  open_tab(549);
  click_item(get_ui_text(811));
  type("0");
  EXPECT_EQ(g_settings.font_size, 13u);
  click_item(get_ui_text(811));
  type("17");
  EXPECT_EQ(g_settings.font_size, 17u);

  EXPECT_FALSE(tab_shown(544)) << "no style pages while the switch is off";
  click_item(get_ui_text(715));
  // The switch is checked twice: as the byte in the window's params and as uses_advanced_style
  // reports it through its source.
  EXPECT_EQ(params()->advanced_style, 1);
  EXPECT_EQ(uses_advanced_style(), 1u);
  for (uint32_t id : {544u, 545u, 546u, 547u, 548u, 951u, 878u, 876u, 877u}) EXPECT_TRUE(tab_shown(id)) << id;

  // an edited colour stays when the switch goes off
  g_colour_tables.core[CCOL_LRED][0] = 0.25f;
  click_item(get_ui_text(715));
  EXPECT_EQ(uses_advanced_style(), 0u);
  EXPECT_FALSE(tab_shown(544));
  EXPECT_FLOAT_EQ(g_colour_tables.core[CCOL_LRED][0], 0.25f);
}

TEST_F(options_window, the_style_page_edits_the_live_style_as_it_stands_outside_the_tab) {
  params()->advanced_style = 1;
  // 7 and 5 differ from each other and from the tab's own padding, so the page can only show them
  // if it read the style from outside the tab.
  ImGui::GetStyle().FramePadding = ImVec2(7, 5);
  open_tab(549);
  click_tab(544);
  EXPECT_NE(item_with("CircleSegmentMaxError"), nullptr);
  EXPECT_EQ(item_with("DisabledAlpha"), nullptr);
  EXPECT_EQ(item_with("CircleTessellationMaxError"), nullptr);

  // the FramePadding pair shows 7 and 5, not the tab's own padding of 0
  EXPECT_EQ(line_of("FramePadding").substr(0, 16), "7 5 FramePadding");

  struct {
    const char* label;
    const char* typed;
    // A pointer to member lets one loop check any float of the style. The label can differ from
    // the field: CircleSegmentMaxError edits CircleTessellationMaxError.
    float ImGuiStyle::*field;
    float value;
  } table[] = {
      {"CircleSegmentMaxError", "2.5", &ImGuiStyle::CircleTessellationMaxError, 2.5f},
      {"Alpha", "0.5", &ImGuiStyle::Alpha, 0.5f},
      {"GrabRounding", "3", &ImGuiStyle::GrabRounding, 3},
      // values the library refuses are kept in its range
      {"CurveTessellationTol", "0", &ImGuiStyle::CurveTessellationTol, 0.01f},
      {"Alpha", "7", &ImGuiStyle::Alpha, 1},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.label);
    click_item(row.label);
    type(row.typed);
    // A click on an empty spot outside the window ends the edit, so the value is compared after
    // the field has let go of it.
    click(ImVec2(1500, 900));
    EXPECT_FLOAT_EQ(ImGui::GetStyle().*row.field, row.value);
  }
  EXPECT_EQ(ImGui::GetStyle().FramePadding.x, 7);
  ImGui::GetStyle() = style_before;
}

TEST_F(options_window, colour_pages_list_their_rows_in_order) {
  params()->advanced_style = 1;
  struct {
    uint32_t page;
    // Only some of the rows are listed, and others may stand between them. The test asks that each
    // name exists and lies lower than the one before.
    std::vector<std::string> first_column;  // in order, top to bottom
    std::vector<std::string> absent;
  } table[] = {
      {546, {"CCOL_TRANSPARENT", "CCOL_WHITE", "CCOL_LYELLOW", "CCOL_DGREY"}, {}},
      {877,
       {"CCOL_BUFFS_ABBREV", "CCOL_BUFFS_TABLE_OOC", "CCOL_BUFFS_TABLE_SEPARATOR", "CCOL_BUFFS_ABBREV_OVERRIDE"},
       {}},
      {878,
       {"CCOL_LISTS_GRAPH_2HOVER", "CCOL_LISTS_GRAPH_3", "CCOL_LISTS_GRAPH_4HOVER", "CCOL_LISTS_GRAPH_RANGE",
        "CCOL_LISTS_GRAPH_BACKGROUND", "CCOL_LISTS_GRAPH_SPLITTER"},
       {}},
      {547, {"0T", "0B", "4T", "4B"}, {}},
      {548, {"0T", "7B"}, {}},
      {545, {"Text", "TitleBg", "TitleBgCollapsed", "TitleBgActive", "HeaderActive"}, {"DisabledAlpha"}},
  };
  for (auto& row : table) {
    SCOPED_TRACE(get_ui_text(row.page));
    open_tab(549);
    click_tab(row.page);
    float last_y = -1;
    for (const std::string& label : row.first_column) {
      drawn_text t;
      bool found = false;
      for (const drawn_text& run : harness.texts())
        if (run.text == label) {
          t = run;
          found = true;
          break;
        }
      ASSERT_TRUE(found) << label << "\n" << harness.all_text();
      EXPECT_GT(t.pos.y, last_y) << label;
      last_y = t.pos.y;
    }
  }
  // the second column of the bar pairs starts at the given row
  open_tab(549);
  click_tab(547);
  EXPECT_GT(text_with("5T").pos.x, text_with("4T").pos.x);
  // 5T stands level with 0T and to the right of 4T, so the first column holds pairs 0 to 4 and the
  // second begins with 5.
  EXPECT_FLOAT_EQ(text_with("5T").pos.y, text_with("0T").pos.y);
  // the buffs table's row 9 has no name and is not offered
  click_tab(877);
  int rows = 0;
  // Adds 1 for each run that starts with the prefix, so an unnamed or extra row would change the
  // total.
  for (const drawn_text& t : harness.texts()) rows += t.text.rfind("CCOL_BUFFS_", 0) == 0;
  EXPECT_EQ(rows, 12);
}

TEST_F(options_window, a_clicked_swatch_opens_the_editor_beside_the_rows_and_a_second_click_closes_it) {
  params()->advanced_style = 1;
  open_tab(549);
  click_tab(546);
  drawn_text red = text_with("CCOL_LRED");
  EXPECT_EQ(red.colour, packed(g_colour_tables.core[CCOL_LWHITE]));
  click(ImVec2(red.pos.x + 5, red.pos.y + 4));
  // The state keeps a pointer to the colour row itself, not a copy, so the editor changes the
  // table directly.
  EXPECT_EQ(state()->editing, &g_colour_tables.core[CCOL_LRED]);
  EXPECT_EQ(text_with("CCOL_LRED").colour, packed(g_colour_tables.core[CCOL_WHITE]));

  // the editor's label stops editing
  drawn_text label;
  // The name is now drawn twice, by the row and by the editor. The editor's label is the one more
  // than 50 pixels to the right.
  for (const drawn_text& t : harness.texts())
    if (t.text == "CCOL_LRED" && t.pos.x > red.pos.x + 50) label = t;
  ASSERT_FALSE(label.text.empty()) << harness.all_text();
  click(ImVec2(label.pos.x + 5, label.pos.y + 4));
  EXPECT_EQ(state()->editing, nullptr);
  // Counting the runs with this exact text shows whether the editor is open: one for the row
  // alone, two with the editor beside it.
  int labels = 0;
  for (const drawn_text& t : harness.texts()) labels += t.text == "CCOL_LRED";
  EXPECT_EQ(labels, 1) << "the editor's column is gone";

  // a style colour: the editor works on the live style's row
  click_tab(545);
  drawn_text text = text_with("TextDisabled");
  click(ImVec2(text.pos.x + 5, text.pos.y + 4));
  // ImGui keeps a style colour as four floats in a row, the layout of a colour_row, so one editor
  // can work on both kinds.
  EXPECT_EQ(state()->editing, reinterpret_cast<colour_row*>(&ImGui::GetStyle().Colors[ImGuiCol_TextDisabled]));
  labels = 0;
  for (const drawn_text& t : harness.texts()) labels += t.text == "TextDisabled";
  EXPECT_EQ(labels, 2) << "the row and the editor's label";
  // the swatch again closes it
  click(ImVec2(text.pos.x + 5, text.pos.y + 4));
  EXPECT_EQ(state()->editing, nullptr);
}

TEST_F(options_window, reset_to_default_style_refills_the_colours_and_the_style) {
  params()->advanced_style = 1;
  // One value is changed in each of two colour tables and one in the style, because the reset has
  // to reach all of them.
  g_colour_tables.core[CCOL_LGREEN][1] = 0.1f;
  g_colour_tables.squad_b[3][2] = 0.9f;
  ImGui::GetStyle().GrabRounding = 9;
  ImGuiStyle fresh;
  ImGui::StyleColorsClassic(&fresh);
  open_tab(549);
  click_item(get_ui_text(881));
  EXPECT_FLOAT_EQ(g_colour_tables.core[CCOL_LGREEN][1], 1.0f);
  EXPECT_NE(g_colour_tables.squad_b[3][2], 0.9f);
  EXPECT_NE(ImGui::GetStyle().GrabRounding, 9);
  ImGui::GetStyle() = style_before;
}

// ---- the advanced-style switch and the params' growth ----

TEST_F(options_window, the_switch_is_read_through_the_grown_params_of_a_fresh_ini) {
  // a fresh ini's params are "AAA=": two bytes (read before any draw, as at start)
  prepare_ui_records();
  options = find_panel(&g_panel_registry, "options");
  // Only visible is written. The params are missing from the section, so reading it leaves the
  // short default block.
  write_ini_string(L"panel_options", L"visible", "1", ini.c_str());
  read_panel(options, ini.c_str());
  ASSERT_EQ(options->params_size, 2u);
  // The switch is byte 4 of the params, beyond a two-byte block, so the block has to grow before
  // anything reads or sets the switch.
  bind_options_params(&g_panel_registry);
  EXPECT_EQ(options->params_size, options_params_bytes);
  EXPECT_EQ(uses_advanced_style(), 0u);
  void* grown = options->params;
  params()->advanced_style = 1;
  EXPECT_EQ(uses_advanced_style(), 1u);
  // drawing never moves the block again, and the switch still reads it
  open_tab(549);
  // The switch is read through the address of this block, so a later move would leave the reader
  // on the old one.
  EXPECT_EQ(options->params, grown);
  click_item(get_ui_text(715));
  EXPECT_EQ(params()->advanced_style, 0);
  EXPECT_EQ(uses_advanced_style(), 0u);
}

// ---- extensions ----

TEST_F(options_window, extension_pages_are_chosen_by_their_buttons_and_follow_the_loaded_extensions) {
  auto load = [](uint32_t index, const char* name, plain_callback page) {
    extension_slot* slot = extension_slot_at(index);
    slot->module = (uint64_t)(uintptr_t)GetModuleHandleW(nullptr);
    slot->name = const_cast<char*>(name);
    slot->build = const_cast<char*>("1.0");
    slot->options_tab_cb = page;
    // The count is the highest used index plus one. It is only raised, so loading a lower slot
    // again does not hide a higher one.
    if (*g_extension_table.count < index + 1) *g_extension_table.count = index + 1;
    *g_extension_table.has_options_tab_extension = 1;
  };
  load(0, "alpha", page_alpha);
  open_tab(993);
  EXPECT_EQ(state()->selected_tab, page_alpha) << "one extension: its page at once";
  EXPECT_TRUE(shows("alpha page"));

  load(1, "beta", page_beta);
  pass();
  click_item("###extpage1");
  EXPECT_EQ(state()->selected_tab, page_beta);
  g_pages.clear();
  frame_once();
  EXPECT_EQ(g_pages, std::vector<std::string>{"beta"});
  EXPECT_TRUE(shows("beta page"));

  // the chosen one unloads: the first one left is chosen
  memset(extension_slot_at(1), 0, sizeof(extension_slot));
  pass();
  EXPECT_EQ(state()->selected_tab, page_alpha);
  // a slot still loading is never listed
  extension_slot_at(2)->module = slot_loading;
  extension_slot_at(2)->options_tab_cb = page_beta;
  *g_extension_table.count = 3;
  pass();
  EXPECT_EQ(item_with("###extpage2"), nullptr);
}

TEST_F(options_window, extension_buttons_wrap_when_the_row_is_full) {
  const char* names[] = {"first extension", "second extension", "third extension", "fourth extension"};
  for (uint32_t i = 0; i < 4; i++) {
    extension_slot* slot = extension_slot_at(i);
    slot->module = (uint64_t)(uintptr_t)GetModuleHandleW(nullptr);
    slot->name = const_cast<char*>(names[i]);
    slot->options_tab_cb = page_alpha;
  }
  *g_extension_table.count = 4;
  *g_extension_table.has_options_tab_extension = 1;
  open_tab(993);
  float row = state()->tab_row_width, line = 0;
  ASSERT_NE(item_with("###extpage0"), nullptr);
  float y = item_with("###extpage0")->box.Min.y;
  for (uint32_t i = 1; i < 4; i++) {
    float width = ImGui::CalcTextSize(names[i - 1]).x;
    // The same rule as the window's, worked from the previous button's label: with a row of 300
    // and labels of 100, the tests are 150, 250 and 350, so the fourth button starts a new line.
    bool wraps = 1.5f * width + line > row;
    line = wraps ? 0 : line + width;
    const drawn_item* button = item_with("###extpage" + std::to_string(i));
    ASSERT_NE(button, nullptr);
    if (wraps) EXPECT_GT(button->box.Min.y, y) << i;
    else EXPECT_FLOAT_EQ(button->box.Min.y, y) << i;
    // The next button is compared with this one, not with the first, so a second line counts as
    // level with itself.
    y = button->box.Min.y;
  }
}

// ---- about ----

TEST_F(options_window, the_about_page_shows_the_build_the_location_the_extensions_and_the_mode) {
  char build[64] = "2025-03-20 kx";
  // The main state points at local arrays from here on, so the end of the test has to set these
  // pointers back to null.
  g_main_state.build_id = build;
  wchar_t own[64] = L"C:\\game\\d3d11.dll";
  g_main_state.own_path = own;
  g_main_state.processing_disabled = 1;
  uint64_t chain = chainloading_flag;
  uint32_t entry = entry_id;
  // Entry 0 gives "addon method 0" with no ending; any other entry here gives "proxy method" with
  // its number. The ending is vt when present_hook_installed is 1 and native when it is 0.
  // Chainloading adds a word of its own.
  struct {
    uint64_t chainloading;
    uint32_t entry;
    uint16_t vt;
    std::string mode;
  } modes[] = {
      {0, 0, 0, "addon method 0"},
      {0, 5, 1, "proxy method 5 vt"},
      {1, 3, 0, "proxy method 3 native"},
  };
  for (auto& row : modes) {
    SCOPED_TRACE(row.mode);
    chainloading_flag = row.chainloading;
    entry_id = row.entry;
    g_main_state.present_hook_installed = row.vt;
    open_tab(1001);
    EXPECT_TRUE(shows(row.mode)) << harness.all_text();
    EXPECT_EQ(shows("chainloading"), row.chainloading == 1);
  }
  EXPECT_TRUE(shows(build));
  EXPECT_TRUE(shows("(degraded)"));
  EXPECT_TRUE(shows("C:\\game\\d3d11.dll"));
  EXPECT_TRUE(shows("-")) << "no extension";
  EXPECT_EQ(item_with(get_ui_text(1041)), nullptr) << "no errors window";

  extension_slot* slot = extension_slot_at(0);
  slot->module = (uint64_t)(uintptr_t)GetModuleHandleW(nullptr);
  slot->name = const_cast<char*>("alpha");
  slot->build = const_cast<char*>("2.1");
  *g_extension_table.count = 1;
  // Creates the errors window, whose box was missing from the page above and is expected at the
  // end.
  open_hookerr_window(&g_panel_registry);
  panel* log = find_panel(&g_panel_registry, "log");
  log->visible = 0;
  open_tab(1001);
  EXPECT_TRUE(shows("alpha: 2.1"));
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  // A UTF-16 unit takes at most 3 bytes in UTF-8, so this holds any path that fits the wide
  // buffer.
  char utf8[MAX_PATH * 3];
  WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr);
  EXPECT_TRUE(shows(utf8));
  click_item("log");
  EXPECT_EQ(log->visible & 0xFF, 1u);
  EXPECT_NE(item_with(get_ui_text(1041)), nullptr);

  // These globals are not part of what SetUp resets, so the saved values go back here.
  chainloading_flag = chain;
  entry_id = entry;
  g_main_state.present_hook_installed = 0;
  g_main_state.processing_disabled = 0;
  g_main_state.build_id = nullptr;
  g_main_state.own_path = nullptr;
}

}  // namespace

// The window registry: the built-in windows, the ini sections (their keys,
// order and defaults), the saved windows read back at start, the numbered
// area windows, toggles, Esc, the temporary windows and their late release,
// the errors window asked for from any thread, and the show rules.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "combat/combat_context.h"
#include "foundation/base64.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/test_files.h"
#include "host/main_state.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

namespace {

std::string file_text(const std::wstring& path) {
  std::vector<unsigned char> bytes = read_whole_file(path);
  std::string text;
  // the ini files are UTF-16 (with the mark) or plain
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += (char)bytes[i];
  } else {
    text.assign(bytes.begin(), bytes.end());
  }
  std::string plain;
  for (char c : text)
    if (c != '\r') plain += c;
  return plain;
}

void write_text(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  WriteFile(file, text.data(), (DWORD)text.size(), &done, nullptr);
  CloseHandle(file);
}

std::vector<uint32_t> area_numbers(item_pool* ids) {
  std::vector<uint32_t> numbers;
  pool_iterator it;
  for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it))
    numbers.push_back(get_area_window_number(find_panel_by_id(&g_panel_registry, *static_cast<int32_t*>(item))));
  return numbers;
}

class registry_test : public testing::Test {
 protected:
  void SetUp() override {
    prepare_ui_records();
    set_ini_path(ini.c_str());
    g_combat_context.wvw_map = g_combat_context.special_mode_map = 0;
    g_combat_context.pve_map = 1;
    g_settings = settings_values{};
  }
  void TearDown() override { DeleteFileW(ini.c_str()); }
  // a file of its own for every case (parameterised names hold a slash, so
  // no folder is named after them)
  std::wstring ini = [] {
    static int number = 0;
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    return std::wstring(cwd) + L"\\ui_registry_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
           std::to_wstring(++number) + L".ini";
  }();
};

TEST_F(registry_test, builds_the_built_in_windows_with_their_flags) {
  struct expected {
    const char* name;
    uint32_t visible, always_draw, esc_closable;
  };
  const expected windows[] = {{"options", 1, 1, 1}, {"dps", 0, 0, 0},    {"skills", 0, 0, 0},
                              {"metrics", 0, 0, 0}, {"squad", 0, 0, 0}, {"log", 0, 1, 0}};
  for (const expected& e : windows) {
    panel* w = find_panel(&g_panel_registry, e.name);
    ASSERT_NE(w, nullptr) << e.name;
    EXPECT_EQ(w->visible, e.visible) << e.name;
    EXPECT_EQ(w->always_draw, e.always_draw) << e.name;
    EXPECT_EQ(w->esc_closable, e.esc_closable) << e.name;
    EXPECT_EQ(find_panel_by_id(&g_panel_registry, w->id), w);
    EXPECT_EQ(strlen(w->name) + 1, 1 + strlen(e.name));
    EXPECT_EQ(w->pos[0], -1000.0f);
    EXPECT_NE(w->draw, nullptr);
  }
  EXPECT_EQ(find_panel(&g_panel_registry, "Options"), nullptr);  // names are case-sensitive
  EXPECT_EQ(find_panel_by_id(&g_panel_registry, 1000), nullptr);
  // the log window's state and its channel names
  prepare_log_window();
  panel* log = find_panel(&g_panel_registry, "log");
  ASSERT_EQ(log->state_size, log_state_bytes);
  const log_state_head* state = static_cast<const log_state_head*>(log->state);
  EXPECT_STREQ(state->channel_names[0], get_ui_text(802));
  EXPECT_STREQ(state->channel_names[4], get_ui_text(884));
  EXPECT_EQ(state->channel_names[9], nullptr);
}

TEST_F(registry_test, writes_a_section_with_its_keys_in_order_and_reads_it_back) {
  create_ini_file(ini.c_str());
  panel* dps = find_panel(&g_panel_registry, "dps");
  dps->visible = 0x00020101;
  strcpy(dps->page, "skills");
  dps->subpage = 0x100;
  dps->x = -12;
  dps->y = 34;
  dps->a = 0x81;
  uint8_t* params = static_cast<uint8_t*>(get_panel_params(dps, dps_params_bytes));
  for (uint32_t i = 0; i < dps_params_bytes; i++) params[i] = (uint8_t)(i * 7);
  write_panel(dps, ini.c_str());
  std::string text = file_text(ini);
  char* encoded = nullptr;
  encode_base64(&encoded, params, dps_params_bytes);
  std::string want = "[panel_dps]\nvisible=131329\npage=skills\nsubpage=256\nx=-12\ny=34\na=129\nparams=" +
                     std::string(encoded) + "\n";
  free_bytes(encoded);
  EXPECT_NE(text.find(want), std::string::npos) << text;

  // read back into a panel without params: every field, the blob too
  panel* copy = create_panel(&g_panel_registry, "dps_copy");
  free_bytes(copy->name);
  copy->name = static_cast<char*>(alloc_bytes(4));
  strcpy(copy->name, "dps");
  read_panel(copy, ini.c_str());
  EXPECT_EQ(copy->visible, 0x00020101u);
  EXPECT_STREQ(copy->page, "skills");
  EXPECT_EQ(copy->subpage, 0x100u);
  EXPECT_EQ(copy->x, -12);
  EXPECT_EQ(copy->y, 34);
  EXPECT_EQ(copy->a, 0x81u);
  ASSERT_EQ(copy->params_size, dps_params_bytes);
  EXPECT_EQ(memcmp(copy->params, params, dps_params_bytes), 0);
  // a second read keeps the blob it has
  static_cast<uint8_t*>(copy->params)[0] = 0xEE;
  read_panel(copy, ini.c_str());
  EXPECT_EQ(static_cast<uint8_t*>(copy->params)[0], 0xEE);

  // no_save windows never get a section
  panel* hookerr = open_hookerr_window(&g_panel_registry);
  write_panel(hookerr, ini.c_str());
  EXPECT_EQ(file_text(ini).find("panel_hookerr"), std::string::npos);
}

TEST_F(registry_test, missing_sections_give_the_defaults_and_short_blobs_grow_with_zeros) {
  panel* metrics = find_panel(&g_panel_registry, "metrics");
  metrics->a = 7;  // the read default of "a" is the panel's own
  read_panel(metrics, ini.c_str());
  EXPECT_EQ(metrics->visible, 0u);
  EXPECT_EQ(metrics->a, 7u);
  // "AAA=" is two zero bytes
  ASSERT_EQ(metrics->params_size, 2u);
  // a blob an older version stored, shorter than today's, keeps its bytes
  write_text(ini, "[panel_squad]\nparams=AQID\n");
  panel* squad = find_panel(&g_panel_registry, "squad");
  read_panel(squad, ini.c_str());
  ASSERT_EQ(squad->params_size, 3u);
  uint8_t* blob = static_cast<uint8_t*>(get_panel_params(squad, squad_params_bytes));
  EXPECT_EQ(squad->params_size, squad_params_bytes);
  EXPECT_EQ(blob[0], 1);
  EXPECT_EQ(blob[2], 3);
  for (uint32_t i = 3; i < squad_params_bytes; i++) ASSERT_EQ(blob[i], 0) << i;
  // a text that is no base64 gives an empty blob, filled to size by the window
  write_text(ini, "[panel_skills]\nparams=@@@@\n");
  panel* skills = find_panel(&g_panel_registry, "skills");
  read_panel(skills, ini.c_str());
  uint8_t* filled = static_cast<uint8_t*>(get_panel_params(skills, skills_params_bytes));
  for (uint32_t i = 0; i < skills_params_bytes; i++) ASSERT_EQ(filled[i], 0) << i;
  // the blocks never shrink
  get_panel_state(skills, 100);
  EXPECT_EQ(get_panel_state(skills, 8), skills->state);
  EXPECT_EQ(skills->state_size, 100u);
}

struct saved_case {
  const char* name;
  const char* ini;
  std::vector<uint32_t> chcli_numbers;
  std::vector<uint32_t> bufftable_numbers;
};

class read_panels_test : public registry_test, public testing::WithParamInterface<saved_case> {};

TEST_P(read_panels_test, makes_the_saved_windows_or_the_defaults) {
  const saved_case& c = GetParam();
  write_text(ini, c.ini);
  read_panels(ini.c_str());
  EXPECT_EQ(area_numbers(g_panel_registry.chcli_ids), c.chcli_numbers);
  EXPECT_EQ(area_numbers(g_panel_registry.bufftable_ids), c.bufftable_numbers);
  // the hover window: in no list, closed, linked to no agent
  ASSERT_NE(hover_detail_panel, nullptr);
  EXPECT_EQ(hover_detail_panel->visible, 0u);
  EXPECT_EQ(count_pool_items(g_panel_registry.detail_ids), 0u);
  const detail_state_head* hover = static_cast<const detail_state_head*>(hover_detail_panel->state);
  EXPECT_EQ(hover->number, detail_hover_number);
  EXPECT_EQ(*hover->list_node, -1);
  EXPECT_EQ(static_cast<const void*>(hover->list_node), static_cast<const void*>(&hover->number));
  EXPECT_EQ(find_panel(&g_panel_registry, "panel_detail"), nullptr);
  // every area window's list node holds its own id, after the sort as before
  for (item_pool* ids : {g_panel_registry.chcli_ids, g_panel_registry.bufftable_ids}) {
    uint32_t node_offset = ids == g_panel_registry.chcli_ids ? chcli_list_node_offset : bufftable_list_node_offset;
    pool_iterator it;
    for (void* item = begin_pool_forward(ids, &it); item; item = step_pool_forward(&it)) {
      panel* w = find_panel_by_id(&g_panel_registry, *static_cast<int32_t*>(item));
      void* node;
      memcpy(&node, static_cast<uint8_t*>(w->state) + node_offset, sizeof node);
      EXPECT_EQ(node, item) << w->name;
    }
  }
}

const saved_case saved_cases[] = {
    {"nothing_saved", "", {1, 2, 3, 4}, {1, 2}},
    {"only_chcli5", "[panel_chcli5]\nvisible=0\n", {6}, {1, 2}},
    {"sorted_by_number", "[panel_chcli3]\nvisible=0\n[panel_chcli0]\nvisible=1\n[panel_bufftable7]\nvisible=0\n"
                         "[panel_bufftable2]\nvisible=0\n",
     {1, 4}, {3, 8}},
    {"unknown_sections_ignored", "[panel_detail]\nvisible=1\n[panel_nothing]\nvisible=1\n[session]\nx=1\n",
     {1, 2, 3, 4}, {1, 2}},
};
INSTANTIATE_TEST_SUITE_P(saved, read_panels_test, testing::ValuesIn(saved_cases),
                         [](const testing::TestParamInfo<saved_case>& info) { return std::string(info.param.name); });

// At start the window sections are read before the settings store knows
// the ini path: a saved area window still gets its own blob.
TEST_F(registry_test, saved_area_windows_keep_their_blobs_at_start) {
  uint8_t params[chcli_params_bytes] = {};
  for (uint32_t i = 0; i < chcli_params_bytes; i++) params[i] = (uint8_t)(i * 3 + 1);
  char* text = nullptr;
  encode_base64(&text, params, chcli_params_bytes);
  write_text(ini, std::string("[panel_chcli1]\nvisible=256\nx=5\nparams=") + text + "\n");
  free_bytes(text);
  set_ini_path(L"");
  read_panels(ini.c_str());
  panel* area = find_panel(&g_panel_registry, "chcli1");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->visible, 256u);
  EXPECT_EQ(area->x, 5);
  ASSERT_EQ(area->params_size, chcli_params_bytes);
  EXPECT_EQ(memcmp(area->params, params, chcli_params_bytes), 0);
}

TEST_F(registry_test, the_first_default_area_stats_window_shows_on_both_map_kinds) {
  read_panels(ini.c_str());
  panel* first = find_panel(&g_panel_registry, "chcli0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->visible, 0x00020100u);
  EXPECT_EQ(find_panel(&g_panel_registry, "chcli1")->visible, 0u);
  // a saved area window keeps its section's visible word; bytes 1 and 2 show it
  write_text(ini, "[panel_chcli2]\nvisible=65792\n");
  init_panel_registry(&g_panel_registry);
  read_panels(ini.c_str());
  EXPECT_EQ(find_panel(&g_panel_registry, "chcli2")->visible, 0x10100u);
  EXPECT_EQ(find_panel(&g_panel_registry, "chcli0"), nullptr);
}

TEST_F(registry_test, toggles_rewrite_the_whole_word_and_area_toggles_follow_the_map_kind) {
  struct toggle_case {
    uint32_t before, after;
  };
  panel* dps = find_panel(&g_panel_registry, "dps");
  for (toggle_case t : {toggle_case{0x102, 1}, {0x101, 0}, {0, 1}, {1, 0}}) {
    dps->visible = t.before;
    toggle_panel(dps);
    EXPECT_EQ(dps->visible, t.after) << std::hex << t.before;
  }
  // a missing area window is made closed, with no refresh
  g_ui_hooks.queue_chcli_refresh = [](void*) { InterlockedIncrement(&g_ui_hook_calls[uh_queue_chcli_refresh]); };
  g_ui_hooks.queue_bufftable_refresh = [](void*) {
    InterlockedIncrement(&g_ui_hook_calls[uh_queue_bufftable_refresh]);
  };
  toggle_chcli(&g_panel_registry, 4);
  panel* area = find_panel(&g_panel_registry, "chcli4");
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->visible, 0u);
  EXPECT_EQ(ui_calls(uh_queue_chcli_refresh), 0);
  // then PvE maps flip byte 1, WvW maps byte 2; each asks for a refresh
  toggle_chcli(&g_panel_registry, 4);
  EXPECT_EQ(area->visible, 0x100u);
  g_combat_context.wvw_map = 1;
  toggle_chcli(&g_panel_registry, 4);
  EXPECT_EQ(area->visible, 0x10100u);
  EXPECT_EQ(ui_calls(uh_queue_chcli_refresh), 2);
  // the options window's get_or_create flips nothing on a special-mode map
  g_combat_context.wvw_map = 0;
  g_combat_context.special_mode_map = 1;
  EXPECT_EQ(get_or_create_chcli(&g_panel_registry, 4), area);
  EXPECT_EQ(area->visible, 0x10100u);
  toggle_bufftable(&g_panel_registry, 0);
  toggle_bufftable(&g_panel_registry, 0);
  EXPECT_EQ(find_panel(&g_panel_registry, "bufftable0")->visible, 0x100u);
  EXPECT_EQ(ui_calls(uh_queue_bufftable_refresh), 1);
}

TEST_F(registry_test, esc_closes_the_last_open_closable_window_first) {
  panel* options = find_panel(&g_panel_registry, "options");
  agent_record agent_a{}, agent_b{};
  panel* a = open_detail_window(&g_panel_registry, &agent_a, nullptr, nullptr, 0);
  panel* b = open_detail_window(&g_panel_registry, &agent_b, nullptr, nullptr, 0);
  ASSERT_NE(a, b);
  // backward pool order: the slot handed out last comes first
  EXPECT_EQ(close_top_panel(&g_panel_registry), 1);
  EXPECT_EQ(b->visible, 0u);
  EXPECT_EQ(close_top_panel(&g_panel_registry), 1);
  EXPECT_EQ(a->visible, 0u);
  EXPECT_EQ(close_top_panel(&g_panel_registry), 1);
  EXPECT_EQ(options->visible, 0u);
  EXPECT_EQ(close_top_panel(&g_panel_registry), 0);
}

TEST_F(registry_test, a_detail_window_is_reused_per_agent_and_takes_its_defaults_from_an_area_window) {
  count_detail_slots();
  panel* area = get_or_create_chcli(&g_panel_registry, 0);
  uint8_t* params = static_cast<uint8_t*>(area->params);
  params[144] = 1;                     // friendly
  params[320] = 1;                     // account names
  int32_t stride = 2500;
  memcpy(params + 268, &stride, 4);    // stride ms
  memcpy(params + 158, "\1\0\1\0\1\0", 6);
  agent_record agent{};
  agent.id = 2042;
  panel* w = open_detail_window(&g_panel_registry, &agent, nullptr, nullptr, 0);
  const detail_state_head* state = static_cast<const detail_state_head*>(w->state);
  EXPECT_EQ(w->state_size, detail_state_bytes);
  EXPECT_EQ(state->agent, &agent);
  EXPECT_EQ(state->agent_id, 2042u);
  EXPECT_EQ(state->friendly, 1);
  EXPECT_EQ(state->account_names, 1u);
  EXPECT_EQ(state->stride_ms, 2500);
  EXPECT_EQ(memcmp(state->exclusions, "\1\0\1\0\1\0", 6), 0);
  EXPECT_EQ(agent.detail_window, w);
  EXPECT_TRUE(w->temporary && w->esc_closable && w->no_save);
  EXPECT_EQ(w->visible, 1u);
  EXPECT_EQ(*state->list_node, (int32_t)w->id);
  uint32_t capacity, width;
  memcpy(&capacity, static_cast<uint8_t*>(w->state) + detail_target_capacity_offset, 4);
  memcpy(&width, static_cast<uint8_t*>(w->state) + detail_graph_width_offset, 4);
  EXPECT_EQ(capacity, 32u);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(detail_slot_calls::refreshes, 1);
  EXPECT_EQ(open_detail_window(&g_panel_registry, &agent, nullptr, nullptr, 0), w);
  EXPECT_EQ(count_pool_items(g_panel_registry.detail_ids), 1u);
  EXPECT_EQ(detail_slot_calls::refreshes, 2);
}

// A closed temporary window goes on the next frame; its state block lives on
// 10 s for the work queued before the close, and that work finds no window
// through it even once another window has taken the slot.
TEST_F(registry_test, a_closed_temporary_window_is_released_and_its_state_outlives_it) {
  frame_harness harness;
  count_detail_slots();
  panel_release_delay_ms = 300;
  // the close takes the agent's lock: a record as the program makes them
  agent_record& agent = *new_agent_record();
  panel* w = open_detail_window(&g_panel_registry, &agent, nullptr, nullptr, 0);
  uint32_t slot = w->id;
  void* state = w->state;
  EXPECT_EQ(find_panel_by_state(&g_panel_registry, state), w);
  int64_t blocks_before = g_alloc_stats.blocks;
  g_main_state.present_count++;
  harness.frame([] { draw_panels(&g_panel_registry); });
  EXPECT_EQ(w->in_use, 1u);
  w->visible = 0;  // the close box
  g_main_state.present_count++;
  harness.frame([] { draw_panels(&g_panel_registry); });
  EXPECT_EQ(w->in_use, 0u);
  EXPECT_EQ(agent.detail_window, nullptr);
  EXPECT_EQ(detail_slot_calls::closes, 1);
  EXPECT_EQ(count_pool_items(g_panel_registry.detail_ids), 0u);
  // the slot is handed out again at once
  agent_record other{};
  panel* next = open_detail_window(&g_panel_registry, &other, nullptr, nullptr, 0);
  EXPECT_EQ(next->id, slot);
  EXPECT_NE(next->state, state);
  EXPECT_EQ(find_panel_by_state(&g_panel_registry, state), nullptr);
  // still readable until the release
  EXPECT_EQ(static_cast<detail_state_head*>(state)->agent, &agent);
  for (int i = 0; i < 200 && detail_slot_calls::destroys == 0; i++) Sleep(10);
  EXPECT_EQ(detail_slot_calls::destroys, 1);
  Sleep(50);
  // the released copy, its params and state went (the new window added its own)
  EXPECT_LE(g_alloc_stats.blocks, blocks_before + 4);
  panel_release_delay_ms = 10000;
}

// A message of channel 9 written on any thread only asks for the errors
// window; the frame pass opens it on the render thread.
TEST_F(registry_test, the_errors_window_opens_on_the_render_thread) {
  frame_harness harness;
  // the errors window draws its lines in the core colours
  prepare_colours();
  init_message_log(get_message_log());
  HANDLE writer = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD {
        add_message(get_message_log(), 9, "<c=#FF6060>error</c>: from %s", "a worker");
        return 0;
      },
      nullptr, 0, nullptr);
  WaitForSingleObject(writer, 5000);
  CloseHandle(writer);
  EXPECT_EQ(find_panel(&g_panel_registry, "hookerr"), nullptr);
  g_main_state.present_count++;
  harness.frame([] { draw_panels(&g_panel_registry); });
  panel* errors = find_panel(&g_panel_registry, "hookerr");
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->visible, 1u);
  EXPECT_TRUE(errors->no_save && errors->always_draw);
  EXPECT_STREQ(static_cast<log_state_head*>(find_panel(&g_panel_registry, "log")->state)->channel_names[9],
               get_ui_text(1041));
  // closed, a new message opens it again
  errors->visible = 0;
  add_message(get_message_log(), 9, "again");
  g_main_state.present_count++;
  harness.frame([] { draw_panels(&g_panel_registry); });
  EXPECT_EQ(errors->visible, 1u);
  EXPECT_EQ(find_panel(&g_panel_registry, "hookerr"), errors);
}

struct show_case {
  const char* name;
  uint32_t show, in_combat, hide_in_combat, show_in_combat, always_draw_windows, always_draw;
  bool drawn;
  uint32_t show_passed;
};

uint32_t last_show = 99;
int draws = 0;
void counting_draw(panel*, uint32_t show, uint32_t) {
  draws++;
  last_show = show;
}

class show_rules : public registry_test, public testing::WithParamInterface<show_case> {};

TEST_P(show_rules, decide_whether_the_draw_runs) {
  const show_case& c = GetParam();
  g_settings.hide_in_combat = c.hide_in_combat;
  g_settings.show_in_combat = c.show_in_combat;
  g_settings.always_draw_windows = c.always_draw_windows;
  panel* w = create_panel(&g_panel_registry, "probe");
  w->draw = counting_draw;
  w->always_draw = c.always_draw;
  draws = 0;
  last_show = 99;
  g_main_state.present_count++;
  draw_panel(w, c.show, c.in_combat);
  draw_panel(w, c.show, c.in_combat);  // at most once a frame
  EXPECT_EQ(draws, c.drawn ? 1 : 0);
  if (c.drawn) {
    EXPECT_EQ(last_show, c.show_passed);
  }
}

const show_case show_cases[] = {
    {"shown", 1, 0, 0, 0, 0, 0, true, 1},
    {"interface_hidden", 0, 0, 0, 0, 0, 0, false, 0},
    {"hidden_in_combat", 1, 1, 1, 0, 0, 0, false, 0},
    {"hide_in_combat_out_of_combat", 1, 0, 1, 0, 0, 0, true, 1},
    {"only_in_combat_out_of_it", 1, 0, 0, 1, 0, 0, false, 0},
    {"only_in_combat_in_it", 1, 1, 0, 1, 0, 0, true, 1},
    {"always_draw_setting", 0, 0, 0, 0, 1, 0, true, 0},
    {"always_draw_window_in_combat_hidden", 1, 1, 1, 0, 0, 1, true, 0},
};
INSTANTIATE_TEST_SUITE_P(cases, show_rules, testing::ValuesIn(show_cases),
                         [](const testing::TestParamInfo<show_case>& info) { return std::string(info.param.name); });

TEST_F(registry_test, the_settings_writer_saves_every_saved_window) {
  create_ini_file(ini.c_str());
  read_panels(ini.c_str());
  open_hookerr_window(&g_panel_registry);
  ASSERT_NE(panel_saver, nullptr);
  panel_saver(ini.c_str());
  std::string text = file_text(ini);
  for (const char* section : {"[panel_options]", "[panel_dps]", "[panel_log]", "[panel_chcli0]", "[panel_chcli3]",
                              "[panel_bufftable1]"})
    EXPECT_NE(text.find(section), std::string::npos) << section;
  EXPECT_EQ(text.find("[panel_hookerr]"), std::string::npos);
  EXPECT_EQ(text.find("[panel_detail]"), std::string::npos);
}

}  // namespace

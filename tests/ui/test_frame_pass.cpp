// The per-frame GUI pass driven headless: what draw_frame does around the
// windows, the window titles and flags, the close box on the open byte only,
// placement by screen corner and by the corners of an anchor window, and
// the Position menu's mode switch.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/fight_segment.h"
#include "foundation/format.h"
#include "extensions/extension_exports.h"
#include "foundation/settings.h"
#include "host/main_state.h"
#include "host/render_hooks.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"
#include "foundation/log_file_fixture.h"
#include "imgui_glue.h"

namespace {

// The replaced seams and draw functions are plain function pointers with no room for a test
// object, so what they see goes into file-level variables. These outlive a test; SetUp zeroes
// rendered, so a count covers one test only.
int rendered = 0;
void count_render(void*) { rendered++; }
void no_renderer() {}
short no_keys(int) { return 0; }
// The top bit of a key state means "down", as with GetKeyState. Only Shift reports it, so a second
// modifier bound to another key counts as not held.
short shift_held(int key) { return key == VK_SHIFT ? (short)0x8000 : 0; }
// 99 is neither of the expected words (0 and 2), so a hook that is never called cannot pass the
// checks by chance.
uint32_t gui_a = 99, gui_b = 99;
// It takes the place of the counting hook, so it has to raise the call counter itself; the test
// checks both the count and the two words.
void record_gui(main_state*, uint32_t a, uint32_t b) {
  InterlockedIncrement(&g_ui_hook_calls[uh_extensions_gui]);
  gui_a = a;
  gui_b = b;
}

class frame_pass : public testing::Test {
 protected:
  // The settings, registry and main state are globals shared by the whole test program, so each
  // test starts by setting the values a pass depends on.
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    g_settings = settings_values{};
    g_combat_context.wvw_map = g_combat_context.special_mode_map = 0;
    g_combat_context.pve_map = 1;
    main_state& m = g_main_state;
    m.ui_hidden = 0;
    m.ui_font = nullptr;
    m.abbreviation_width = 0;
    m.game_window = nullptr;
    m.device_context = nullptr;
    m.icon_table = nullptr;
    m.present_count = 1;
    // The corner tests compute their expected positions from this rectangle: right edge 1920,
    // bottom edge 1080.
    g_panel_registry.client_rect = {0, 0, 1920, 1080};
    // The reset comes before the three replacements; after them it would put the real functions
    // back.
    reset_render_seams();
    g_render_seams.renderer_new_frame = no_renderer;
    g_render_seams.renderer_render = count_render;
    g_render_seams.get_key_state = no_keys;
    rendered = 0;
  }
  void TearDown() override { reset_render_seams(); }
  // One pass as the Present hook runs it.
  void pass() {
    // Each pass counts as a new present. SetUp starts at 1, so the first pass draws with 2.
    g_main_state.present_count++;
    // Only the newest pass's items can be found. Take what you need from a drawn_item, such as the
    // centre of its box, before the next pass, because clearing the list ends the entry.
    harness.items.clear();
    ImGuiIO& io = ImGui::GetIO();
    // The input goes in before draw_frame, since ImGui samples it when the frame begins. Only the
    // left button is copied from the harness; a test that needs the right button writes
    // MouseDown[1] itself, and it stays down until the test clears it.
    io.MousePos = harness.mouse;
    io.MouseDown[0] = harness.mouse_down;
    draw_frame(&g_main_state);
  }
  // Google Test builds a new fixture object for each test, so the harness is constructed before
  // SetUp runs and no mouse position or item list carries over.
  frame_harness harness;
};

TEST_F(frame_pass, draws_the_windows_and_hands_the_extensions_their_words) {
  g_settings.hotkeys[0] = 0;  // global_options read as 0
  g_settings.movelock_altui = 1;
  g_settings.window_fastclose = 1;
  g_settings.global_mod1 = 16;
  g_settings.global_mod2 = 17;
  g_settings.show_in_combat = 1;  // (the options window draws all the same)
  g_ui_hooks.extensions_gui = record_gui;
  // This starts below the 0.25 checked later, so a pass that left the style untouched would fail.
  ImGui::GetStyle().Alpha = 0.1f;
  pass();
  pass();
  EXPECT_EQ(rendered, 2);
  EXPECT_TRUE(harness.window("options")) << "the options window is open at start";
  // The lambda lists every drawn run with its position. Google Test evaluates a streamed message
  // only when the check fails, so a passing run never builds it.
  EXPECT_TRUE(harness.find_text(get_ui_text(490))) << [&] { std::string d; for (auto& t : harness.texts()) d += t.text + "@" + std::to_string(t.pos.x) + "," + std::to_string(t.pos.y) + " "; return d; }();
  EXPECT_EQ(g_settings.hotkeys[0], 84u);
  EXPECT_GE(ImGui::GetStyle().Alpha, 0.25f);
  // SetUp zeroed the width, and the strict comparison asks for more than the bare brackets and
  // space, so the measured text has to include an abbreviation.
  EXPECT_GT(g_main_state.abbreviation_width, ImGui::CalcTextSize("() ").x);
  EXPECT_EQ(g_main_state.duration_width, ImGui::CalcTextSize("19m99s").x);
  EXPECT_EQ(g_main_state.mode_label_width, ImGui::CalcTextSize("WW: ").x);
  // The comparison is exact: bit 0, which the hidden-interface test expects, has to be clear here.
  EXPECT_EQ(get_extension_ui_flags(), 4u | 16u);
  // Three 16-bit fields are packed into one word: 16 in the lowest, 17 above it, 0xFFFF above
  // that, giving 0xFFFF00110010. The operands are 64-bit because shifting a 32-bit value by 32 is
  // undefined.
  EXPECT_EQ(get_extension_modifiers(), 16ull | (17ull << 16) | (0xFFFFull << 32));
  EXPECT_EQ(ui_calls(uh_extensions_gui), 2);
  EXPECT_EQ(gui_a, 0u);  // no self agent
  EXPECT_EQ(gui_b, 2u);  // show_in_combat, not in combat
  EXPECT_EQ(ui_calls(uh_draw_options), 2);
}

// The renderer is still called once, so the ImGui frame is begun and ended as usual; what must be
// missing is the content: no hook calls, no window and no vertices.
TEST_F(frame_pass, a_hidden_interface_renders_an_empty_frame) {
  g_main_state.ui_hidden = 1;
  pass();
  EXPECT_EQ(rendered, 1);
  EXPECT_EQ(ui_calls(uh_extensions_gui), 0);
  EXPECT_EQ(ui_calls(uh_draw_options), 0);
  EXPECT_EQ(harness.window("options"), nullptr);
  EXPECT_EQ(ImGui::GetDrawData()->TotalVtxCount, 0);
  EXPECT_EQ(get_extension_ui_flags() & 1u, 1u);
}

// ImGui takes a window's identity from the part of the title that starts at ###. The text before
// it can change freely while the window keeps its place and size.
TEST_F(frame_pass, titles_keep_the_panel_name_as_their_identity) {
  panel* dps = find_panel(&g_panel_registry, "dps");
  set_panel_title(dps, "Self Stats %s %n");  // shown text is data, never a format
  EXPECT_STREQ(dps->title, "Self Stats %s %n###dps");
  g_panel_registry.show_names = 1;
  set_panel_title(dps, "Self Stats");
  EXPECT_STREQ(dps->title, "dps###dps");
  g_panel_registry.show_names = 0;
  g_panel_registry.show_ids = 1;
  // The index counts from 0 and the shown number from 1, so index 6 is titled 7 while its identity
  // stays chcli6.
  panel* area = get_or_create_chcli(&g_panel_registry, 6);
  set_panel_title(area, "Area Stats");
  EXPECT_STREQ(area->title, "7###chcli6");
  // show_ids is still on here, yet dps shows its given title: the switch replaces the title of the
  // numbered window above but not this one.
  set_panel_title(dps, "Self Stats");
  EXPECT_STREQ(dps->title, "Self Stats###dps");
  // flags: no collapse; placed windows do not move; the move lock holds without both modifiers
  EXPECT_EQ(get_panel_window_flags(dps), ImGuiWindowFlags_NoCollapse);
  dps->subpage = 1;
  EXPECT_EQ(get_panel_window_flags(dps), ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
  dps->subpage = 0;
  g_settings.movelock_altui = 1;
  // No key is held yet, so the move lock applies. Holding Shift then lifts it, and binding the
  // second modifier to Ctrl makes Shift alone too little.
  g_settings.global_mod1 = VK_SHIFT;
  EXPECT_EQ(get_panel_window_flags(dps), ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoMove);
  g_render_seams.get_key_state = shift_held;
  EXPECT_EQ(get_panel_window_flags(dps), ImGuiWindowFlags_NoCollapse);
  EXPECT_EQ(check_hotkey_modifiers(&g_main_state), 1u);
  g_settings.global_mod2 = VK_CONTROL;
  EXPECT_EQ(check_hotkey_modifiers(&g_main_state), 0u);
}

// The close box clears byte 0 of the visible word and nothing else: an area
// window keeps its map bytes.
TEST_F(frame_pass, the_close_box_clears_only_the_open_byte) {
  panel* options = find_panel(&g_panel_registry, "options");
  // Byte 0 is the open flag and the bytes above it belong to the maps. Clearing byte 0 of
  // 0x00020201 leaves 0x00020200, whereas storing a plain 0 would lose both 2s.
  options->visible = 0x00020201;
  pass();
  pass();
  ImGuiWindow* window = harness.window("options");
  ASSERT_NE(window, nullptr);
  // ImGui forms the close button's id from this string with the window's own id as seed, so it has
  // to be asked of the window and cannot be a constant.
  const drawn_item* close = harness.item(window->GetID("#CLOSE"));
  ASSERT_NE(close, nullptr) << "no close box";
  // Hover, press and release each need a pass of their own, because the button state is sampled
  // once per frame and the close button acts on the release.
  harness.mouse = close->box.GetCenter();
  pass();
  harness.mouse_down = true;
  pass();
  harness.mouse_down = false;
  pass();
  EXPECT_EQ(options->visible, 0x00020200u);
}

void placed_draw(panel* w, uint32_t, uint32_t) {
  set_panel_title(w, w->name);
  // The size is forced in every frame, so the expected positions can be worked out from 200x100
  // whatever the window would hold.
  ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_Always);
  if (begin_panel_window(w, 0)) {
    // The rectangle is stored first, so the panel holds this frame's size when its position is
    // applied.
    store_panel_rect(w);
    apply_panel_position(w);
  }
  // ImGui wants an End for every Begin, even when Begin returned false, so this stays outside the
  // if.
  ImGui::End();
}

struct corner_case {
  const char* name;
  // One byte per screen corner: 0 or 1 is top-left, 0x100 top-right, 0x10000 bottom-left,
  // 0x1000000 bottom-right.
  uint32_t a;
  float x, y;  // expected position, window 200x100, offsets (10, 20), client rect 1920x1080
};

// frame_pass already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class screen_corners : public frame_pass, public testing::WithParamInterface<corner_case> {};

TEST_P(screen_corners, place_the_window_from_the_client_rectangle) {
  const corner_case& c = GetParam();
  panel* w = create_panel(&g_panel_registry, "placed");
  w->draw = placed_draw;
  w->always_draw = 1;
  w->visible = 1;
  w->subpage = 1;
  w->a = c.a;
  w->x = 10;
  w->y = 20;
  // placed_draw stores the rectangle before it applies the position, so the stored place can lag
  // one pass behind the window. Extra passes let both settle.
  for (int i = 0; i < 3; i++) pass();
  ImGuiWindow* window = harness.window("placed");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Pos.x, c.x);
  EXPECT_EQ(window->Pos.y, c.y);
  EXPECT_EQ(w->pos[0], c.x);
  EXPECT_EQ(w->size[0], 200.0f);
}

// Offsets count inwards from the chosen edges. For bottom_right, x is 1920 - 200 - 10 = 1710 and y
// is 1080 - 100 - 20 = 960. The last row has two corner bytes set and still expects (1710, 960),
// not the top-right's (1710, 20).
const corner_case corner_cases[] = {
    {"top_left", 0, 10, 20},
    {"top_left_box", 1, 10, 20},
    {"top_right", 0x100, 1920 - 200 - 10, 20},
    {"bottom_left", 0x10000, 10, 1080 - 100 - 20},
    {"bottom_right", 0x1000000, 1920 - 200 - 10, 1080 - 100 - 20},
    // two corners from a hand-edited ini: bottom-right is tested first
    {"top_right_and_bottom_right", 0x1000100, 1920 - 200 - 10, 1080 - 100 - 20},
};
// The row's name becomes part of the test name, so it has to be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(cases, screen_corners, testing::ValuesIn(corner_cases),
                         [](const testing::TestParamInfo<corner_case>& info) { return std::string(info.param.name); });

struct anchor_case {
  // from_bit picks the anchor's corner: 1 top-left, 2 top-right, 4 bottom-left, 8 bottom-right.
  // to_bit picks this window's corner in the same order: 0x10, 0x20, 0x40, 0x80. Both are joined
  // into the one word a.
  uint32_t from_bit, to_bit;  // 0 none
};

class anchor_corners : public frame_pass, public testing::WithParamInterface<anchor_case> {};

// The anchor stands at (500, 300), 200x100; this window is 200x100 too, with
// offsets (10, 20).
TEST_P(anchor_corners, join_a_corner_of_this_window_to_a_corner_of_the_anchor) {
  const anchor_case& c = GetParam();
  panel* anchor = create_panel(&g_panel_registry, "anchor");
  anchor->draw = placed_draw;
  anchor->always_draw = anchor->visible = 1;
  anchor->subpage = 1;
  anchor->x = 500;
  anchor->y = 300;
  panel* w = create_panel(&g_panel_registry, "follower");
  w->draw = placed_draw;
  w->always_draw = w->visible = 1;
  // 0x100 places the window relative to another one, which page names; 1, as used for the anchor,
  // places it on the screen.
  w->subpage = 0x100;
  strcpy(w->page, "anchor");
  w->a = c.from_bit | c.to_bit;
  w->x = 10;
  w->y = 20;
  // The follower's place depends on the anchor's, which has to settle first, so this takes one
  // pass more than the screen corners.
  for (int i = 0; i < 4; i++) pass();
  float px = 500 + 200, py = 300;  // top-right unless a bit says otherwise
  if (c.from_bit == 8) px = 700, py = 400;
  else if (c.from_bit == 4) px = 500, py = 400;
  else if (c.from_bit == 1) px = 500, py = 300;
  // The expected place is worked out here on its own. For bits 8 and 0x80 the joined corner is
  // (700, 400), so x is 700 - 200 - 10 = 490 and y is 400 - 100 - 20 = 280.
  float x = px + 10, y = py + 20;
  if (c.to_bit == 0x80) x = px - 200 - 10, y = py - 100 - 20;
  else if (c.to_bit == 0x40) x = px + 10, y = py - 100 - 20;
  else if (c.to_bit == 0x20) x = px - 200 - 10, y = py + 20;
  ImGuiWindow* window = harness.window("follower");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->Pos.x, x) << std::hex << w->a;
  EXPECT_EQ(window->Pos.y, y) << std::hex << w->a;
}

// Four anchor corners times four window corners make 16 pairs, and the pair without bits makes 17.
// With no bits the window lands at (710, 320).
std::vector<anchor_case> all_anchor_pairs() {
  std::vector<anchor_case> pairs;
  for (uint32_t from : {1u, 2u, 4u, 8u})
    for (uint32_t to : {0x10u, 0x20u, 0x40u, 0x80u}) pairs.push_back({from, to});
  pairs.push_back({0, 0});  // a = 0: this top-left to the anchor's top-right
  return pairs;
}
INSTANTIATE_TEST_SUITE_P(pairs, anchor_corners, testing::ValuesIn(all_anchor_pairs()),
                         [](const testing::TestParamInfo<anchor_case>& info) {
                           return "from" + std::to_string(info.param.from_bit) + "_to" +
                                  std::to_string(info.param.to_bit);
                         });

TEST_F(frame_pass, a_missing_anchor_puts_the_window_at_the_origin_and_a_mutual_pair_loses_its_names) {
  panel* w = create_panel(&g_panel_registry, "lonely");
  w->draw = placed_draw;
  w->always_draw = w->visible = 1;
  w->subpage = 0x100;
  strcpy(w->page, "nobody");
  for (int i = 0; i < 2; i++) pass();
  EXPECT_EQ(harness.window("lonely")->Pos.x, 0.0f);
  EXPECT_EQ(harness.window("lonely")->Pos.y, 0.0f);
  panel* other = create_panel(&g_panel_registry, "other");
  other->draw = placed_draw;
  other->always_draw = other->visible = 1;
  other->subpage = 0x100;
  // With the next line this closes a loop of two: each window names the other as its anchor. The
  // following pass must empty both names, or neither place could be worked out first.
  strcpy(other->page, "lonely");
  strcpy(w->page, "other");
  pass();
  EXPECT_STREQ(w->page, "");
  EXPECT_STREQ(other->page, "");
}

// The Position submenu of a window's context menu, driven by the mouse.
void menu_draw(panel* w, uint32_t, uint32_t) {
  // The title differs from the panel's name, menued, so the last check can tell which of the two
  // is shown.
  set_panel_title(w, "menu");
  // The window covers (100, 100) to (400, 300), so the test's right click at (200, 200) falls
  // inside it.
  ImGui::SetNextWindowPos(ImVec2(100, 100), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
  if (begin_panel_window(w, 0)) {
    store_panel_rect(w);
    // ImGui opens this popup when the right button is released over the window, and the call
    // returns true only while it is open. EndPopup belongs to that case alone.
    if (ImGui::BeginPopupContextWindow()) {
      draw_position_menu(w);
      ImGui::EndPopup();
    }
  }
  ImGui::End();
}

TEST_F(frame_pass, switching_to_window_relative_resets_the_corner_and_offsets_in_that_frame) {
  find_panel(&g_panel_registry, "options")->visible = 0;  // it would take the right click
  panel* w = create_panel(&g_panel_registry, "menued");
  w->draw = menu_draw;
  w->always_draw = w->visible = 1;
  w->subpage = 1;  // screen-relative, bottom-right, offsets
  w->a = 0x1000000;
  w->x = 30;
  w->y = 40;
  pass();
  // right click opens the context menu
  harness.mouse = ImVec2(200, 200);
  pass();
  ImGui::GetIO().MouseDown[1] = true;
  pass();
  ImGui::GetIO().MouseDown[1] = false;
  pass();
  const drawn_item* position = harness.item(get_ui_text(836));
  ASSERT_NE(position, nullptr) << "no Position menu";
  harness.mouse = position->box.GetCenter();
  // A submenu opens on hover without a click, and its items are recorded only once it is drawn,
  // hence the extra passes before the lookup.
  for (int i = 0; i < 3; i++) pass();
  const drawn_item* relative = harness.item(get_ui_text(845));
  ASSERT_NE(relative, nullptr) << "no window-relative box";
  // while the menu is open, window titles show panel names
  EXPECT_EQ(g_panel_registry.show_names, 0u);
  harness.mouse = relative->box.GetCenter();
  pass();
  harness.mouse_down = true;
  pass();
  harness.mouse_down = false;
  pass();
  // The word a has one byte per corner in screen mode and one bit per joined corner in window
  // mode, so the old 0x1000000 and the offsets 30 and 40 must not carry over.
  EXPECT_EQ(w->subpage, 0x100u);
  EXPECT_EQ(w->a, 0u);
  EXPECT_EQ(w->x, 0);
  EXPECT_EQ(w->y, 0);
  // The switch raised this from 0 to 2. While it is not 0, set_panel_title shows the panel's name
  // instead of the title it is given.
  EXPECT_EQ(g_panel_registry.show_names, 2u);
  // the title shows the name one more frame after the menu closes
  set_panel_title(w, "menu");
  EXPECT_STREQ(w->title, "menued###menued");
}

// In the add-on a failed GUI assertion is a line of the text log, and the
// frame goes on.
TEST_F(frame_pass, a_gui_assertion_is_logged_and_the_frame_goes_on) {
  // The process id in the name keeps two test programs running at once from writing to the same
  // log.
  std::wstring name = L"assert_" + std::to_wstring(GetCurrentProcessId()) + L".log";
  log_file log(L"frame_pass_runs", name.c_str());
  kx_imgui_assert_sink = log_gui_assertion;
  // The style colour is still on ImGui's stack at End, which ImGui checks for and reports as an
  // assertion. The second frame then shows that drawing goes on.
  harness.frame([] {
    ImGui::Begin("unbalanced");
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 0, 0, 1));  // never popped
    ImGui::End();
  });
  harness.frame([] { ImGui::Text("%s", "next frame"); });
  EXPECT_TRUE(harness.find_text("next frame"));
  std::string text = log.read();
  EXPECT_NE(text.find("error: gui assertion failed: "), std::string::npos) << text;
}

// exclusion_draw and its refresh callback are plain functions without captures, so the bytes, the
// received state and the count are shared with the test through these variables.
uint8_t menu_exclusions[6];
void* refreshed_state;
int refreshes;
void exclusion_draw(panel* w, uint32_t, uint32_t) {
  set_panel_title(w, "excl");
  ImGui::SetNextWindowPos(ImVec2(100, 100), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
  if (begin_panel_window(w, 0)) {
    if (ImGui::BeginPopupContextWindow()) {
      draw_exclusion_menu(w, menu_exclusions, "heading", [](void* state) {
        refreshed_state = state;
        refreshes++;
      });
      ImGui::EndPopup();
    }
  }
  ImGui::End();
}

// A tick in the exclusion submenu sets its byte and queues the window's
// refresh with the window's state block.
TEST_F(frame_pass, an_exclusion_tick_sets_its_byte_and_asks_for_a_refresh) {
  find_panel(&g_panel_registry, "options")->visible = 0;  // it would take the right click
  panel* w = create_panel(&g_panel_registry, "excluding");
  w->draw = exclusion_draw;
  w->always_draw = w->visible = 1;
  // The panel asks for a 16-byte state block here, so the final comparison has a real block to
  // match.
  get_panel_state(w, 16);
  memset(menu_exclusions, 0, sizeof menu_exclusions);
  refreshes = 0;
  pass();
  harness.mouse = ImVec2(200, 200);
  pass();
  ImGui::GetIO().MouseDown[1] = true;
  pass();
  ImGui::GetIO().MouseDown[1] = false;
  pass();
  const drawn_item* menu = harness.item(get_ui_text(749));
  ASSERT_NE(menu, nullptr) << "no exclusion menu";
  harness.mouse = menu->box.GetCenter();
  for (int i = 0; i < 3; i++) pass();
  const drawn_item* npcs = harness.item(get_ui_text(753));
  ASSERT_NE(npcs, nullptr) << "no vs npcs box";
  EXPECT_TRUE(harness.find_text("heading"));
  EXPECT_EQ(refreshes, 0);
  harness.mouse = npcs->box.GetCenter();
  pass();
  harness.mouse_down = true;
  pass();
  harness.mouse_down = false;
  pass();
  EXPECT_EQ(menu_exclusions[1], 1);
  // The bytes are unsigned, so a sum of 0 means that each of the five is 0.
  EXPECT_EQ(menu_exclusions[0] + menu_exclusions[2] + menu_exclusions[3] + menu_exclusions[4] + menu_exclusions[5], 0);
  EXPECT_EQ(refreshes, 1);
  EXPECT_EQ(refreshed_state, w->state);
}

struct agent_name_case {
  const char* name;
  const char* character;
  const char* account;
  // Counted in bytes and including the markers. 0 means no limit, and a negative limit draws
  // nothing.
  int32_t limit;
  int account_flag;
  bool segment, view;
  const char* shown;  // null: nothing drawn
};

class agent_names : public frame_pass, public testing::WithParamInterface<agent_name_case> {};

TEST_P(agent_names, carry_their_markers_and_are_cut_on_whole_characters) {
  const agent_name_case& c = GetParam();
  agent_record* agent = new_agent_record();
  strcpy(agent->name, c.character);
  strcpy(agent->account, c.account);
  agent_fight_segment segment = {};
  if (c.segment) agent->viewed_segment = &segment;
  if (c.view) agent->view_window[0] = 1000, agent->view_window[1] = 5000;
  auto draw = [&] {
    ImGui::SetNextWindowSize(ImVec2(400, 100), ImGuiCond_Always);
    // Without a title bar the agent's name is the only text in the window, so the test can demand
    // exactly one run.
    ImGui::Begin("names", nullptr, ImGuiWindowFlags_NoTitleBar);
    draw_agent_name(agent, c.limit, c.account_flag, 0);
    ImGui::End();
  };
  harness.frame(draw);
  drawn_text text;
  std::vector<drawn_text> all = harness.texts();
  if (!c.shown) {
    EXPECT_TRUE(all.empty()) << harness.all_text();
  } else {
    // This has to stop the test, because the next line reads the first run.
    ASSERT_EQ(all.size(), 1u) << harness.all_text();
    EXPECT_EQ(all[0].text, c.shown);
  }
  // The segment is a local variable, so the record must let go of it before the test returns.
  agent->viewed_segment = nullptr;
}

// With limit 8 the suffix " *" takes 2 bytes and leaves 6, which is "Player". In
// cut_on_a_character each letter is 2 bytes, so limit 3 would split the second one and only the
// first is kept.
const agent_name_case agent_name_cases[] = {
    {"plain", "Player Name", ":Acct.1234", 0, 0, false, false, "Player Name"},
    {"account_without_colon", "Player Name", ":Acct.1234", 0, 1, false, false, "Acct.1234"},
    {"segment_marker", "Player Name", "", 0, 0, true, false, "Player Name *"},
    {"view_marker", "Player Name", "", 0, 0, false, true, "Player Name -"},
    {"both_markers", "Player Name", "", 0, 0, true, true, "Player Name *-"},
    {"cut_for_the_suffix", "Player Name", "", 8, 0, true, false, "Player *"},
    {"cut_on_a_character", "\xC3\x9C\xC3\x9C\xC3\x9C", "", 3, 0, false, false, "\xC3\x9C"},
    {"negative_limit", "Player Name", "", -1, 0, false, false, nullptr},
};
INSTANTIATE_TEST_SUITE_P(cases, agent_names, testing::ValuesIn(agent_name_cases),
                         [](const testing::TestParamInfo<agent_name_case>& info) {
                           return std::string(info.param.name);
                         });

// The agent tooltip names the agent in its profession's colour, says its
// combat time and points the hover window at the agent (once a second).
TEST_F(frame_pass, the_agent_tooltip_points_the_hover_window_at_its_agent) {
  count_detail_slots();
  // The hover window starts on the null agent, so finding the new agent in it later proves that
  // the tooltip moved it.
  hover_detail_panel = open_detail_window(&g_panel_registry, g_combat_context.null_agent, nullptr, nullptr, 1);
  agent_record* agent = new_agent_record();
  strcpy(agent->name, "Char Name");
  strcpy(agent->account, ":Acct.5678");
  agent->profession = 3;
  agent->id = 4242;
  const uint8_t exclusions[6] = {1, 0, 0, 1, 0, 0};
  int extra_calls = 0;
  auto draw = [&] {
    ImGui::SetNextWindowSize(ImVec2(500, 300), ImGuiCond_Always);
    ImGui::Begin("tips");
    draw_agent_tooltip(agent, 0, 1, 0, 250, exclusions, 75, [](void* n) { ++*static_cast<int*>(n); }, &extra_calls);
    ImGui::End();
  };
  // The counter is shared and keeps running, so the checks compare against its value before the
  // first frame.
  long before = detail_slot_calls::refreshes;
  harness.frame(draw);
  drawn_text first;
  ASSERT_TRUE(harness.find_text("Acct.5678", &first)) << harness.all_text();
  // Only the red, green and blue come from the row of profession 3; the expected alpha is always
  // 1.
  colour_row& base = g_colour_tables.profession_b[3];
  EXPECT_EQ(first.colour, ImGui::ColorConvertFloat4ToU32(ImVec4(base[0], base[1], base[2], 1.0f)));
  char duration[64];
  format_duration(75, duration, sizeof duration, 0, 0, 1);
  EXPECT_TRUE(harness.find_text(std::string(get_ui_text(686)) + ": " + duration)) << harness.all_text();
  EXPECT_TRUE(harness.find_text(std::string("(") + get_ui_text(1160) + ")")) << harness.all_text();
  EXPECT_TRUE(harness.find_text(std::string(get_ui_text(1165)) + ": 250")) << harness.all_text();
  EXPECT_TRUE(harness.find_text(std::string(get_ui_text(1158)) + ": " + get_ui_text(1163))) << harness.all_text();
  const detail_state_head* hover = static_cast<const detail_state_head*>(hover_detail_panel->state);
  EXPECT_EQ(hover->agent, agent);
  EXPECT_EQ(hover->agent_id, 4242u);
  EXPECT_EQ(memcmp(hover->exclusions, exclusions, 6), 0);
  EXPECT_EQ(detail_slot_calls::refreshes, before + 1);
  // the same agent within the second: no second refresh
  harness.frame(draw);
  EXPECT_EQ(detail_slot_calls::refreshes, before + 1);
  // The extra part is drawn in both frames, although the hover window was refreshed only once.
  EXPECT_EQ(extra_calls, 2);
}

}  // namespace

// The game window's procedure, in process: a window of the test thread's own
// stands for the game's, with a procedure that records what reaches the game,
// subclassed as the render hooks do it. Keys are held through the thread's
// own keyboard state (SetKeyboardState), which GetKeyState reads.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "extensions/extension_table.h"
#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "host/main_state.h"
#include "host/render_hooks.h"
#include "host/window_procedure.h"
#include "imgui.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

namespace {

// One message as it arrived at the game's side. The lparam is not kept, so a test can tell what
// kind of message got through but not which position it carried.
struct received {
  UINT message;
  WPARAM wparam;
};
std::vector<received> game_got;

// Stands in for the game's procedure. It leaves out the messages of window creation and sizing
// queries and records the rest, then hands each one to DefWindowProcA, without which the window
// could not be created. DefWindowProcA may send further messages of its own, so one send can leave
// several entries in game_got.
LRESULT CALLBACK record_game_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_NCCREATE && message != WM_CREATE && message != WM_NCCALCSIZE && message != WM_GETMINMAXINFO)
    game_got.push_back({message, wparam});
  return DefWindowProcA(window, message, wparam, lparam);
}

// Replaces the thread's whole key table, so a key that is not listed is released by the call and
// hold_keys({}) lets go of everything. The high bit, 0x80, is what GetKeyState reports as down.
// Keys index a table of 256, so they must be virtual key codes below that.
void hold_keys(std::initializer_list<int> keys) {
  BYTE state[256] = {};
  for (int key : keys) state[key] = 0x80;
  SetKeyboardState(state);
}

class window_procedure : public testing::Test {
 protected:
  // Resets the shared global state first, then makes the window, subclasses it and draws a first
  // GUI frame. The settings, main state, key table and ImGui input are all process or thread wide,
  // so a value left by one test would otherwise decide the outcome of the next.
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    reset_render_seams();
    reset_extension_table();
    reset_typed_character();
    settings_values& s = g_settings;
    // Zero means no key is bound. With both modifiers zero a hotkey acts without anything held,
    // which is why most tests can send the bare key.
    s.global_mod1 = s.global_mod2 = s.global_hide = s.global_graphs = 0;
    s.global_selfstats = s.global_selfskills = s.global_metrics = s.global_close = 0;
    for (uint32_t& key : s.hotkeys) key = 0;
    s.window_fastclose = s.clicklock_altui = s.key_capture_requested = s.captured_key = 0;
    main_state& m = g_main_state;
    m.ui_hidden = 0;
    m.ui_state = 0;
    m.mouse_captured = 0;
    m.started = 0;
    g_combat_context.foe_target_agent = nullptr;
    hold_keys({});

    WNDCLASSA window_class = {};
    window_class.lpfnWndProc = record_game_message;
    window_class.hInstance = GetModuleHandleA(nullptr);
    window_class.lpszClassName = "kx_test_game_window";
    // The class stays registered after a test, so in a later test of the same process this call
    // fails and CreateWindowExA finds the class from before. The result is therefore not checked.
    RegisterClassA(&window_class);
    window = CreateWindowExA(0, "kx_test_game_window", "game", WS_OVERLAPPEDWINDOW, 0, 0, 640, 400, nullptr,
                             nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    // The procedure is swapped after creation, so handle_window_message does not see the creation
    // messages. The old procedure, record_game_message, is kept as the one to forward to; TearDown
    // needs the same value to undo the swap.
    game_window_procedure = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(handle_window_message)));
    m.game_window = window;
    // Creation has already put messages into the record, and they say nothing about the procedure
    // under test.
    game_got.clear();
    ImGui::GetIO().DisplaySize = ImVec2(640, 400);
    // the GUI window is sized in its first frame and shown from the second
    gui_frame();
  }
  // Clears started and puts the recording procedure back before the window is destroyed, so the
  // WM_DESTROY of the clean-up goes straight to record_game_message and does not run the exit
  // work.
  void TearDown() override {
    g_main_state.started = 0;
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(game_window_procedure));
    DestroyWindow(window);
    g_main_state.game_window = nullptr;
    reset_extension_table();
    // Restored here and not at the end of the test that swaps it, so a failed assertion in that
    // test cannot leave its code page reader in place.
    read_input_code_page = saved_code_page;
    hold_keys({});
  }

  // Empties the record first, so the checks that follow speak of this message alone. The window
  // belongs to the calling thread, so SendMessageA runs the procedure directly and the effects are
  // complete on return. A result of 1 is how the tests recognise a message the GUI has taken.
  LRESULT send(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    game_got.clear();
    return SendMessageA(window, message, wparam, lparam);
  }
  // What reached the game of the last message sent (WM_NULL counts).
  bool game_received(UINT message, WPARAM wparam) const {
    // Looks through the whole record instead of comparing a single entry, because default handling
    // can add messages around the one that was sent.
    for (const received& r : game_got)
      if (r.message == message && r.wparam == wparam) return true;
    return false;
  }
  // Tells a replaced message from a swallowed one. A key that a hotkey has used still arrives, as
  // WM_NULL, so the record must hold something; a message taken by the GUI leaves the record empty
  // and fails here.
  bool game_received_nothing_but_null() const {
    for (const received& r : game_got)
      if (r.message != WM_NULL) return false;
    return !game_got.empty();
  }

  // One frame with a GUI window at (100, 100), 200 x 100, holding a button.
  void gui_frame() {
    // ImGui works out the hovered window and WantCaptureMouse in NewFrame, from the mouse position
    // it has by then. A test must therefore send the move first and call this afterwards before it
    // relies on the capture flag. The point (150, 150) lies inside the window; (300, 300) and
    // (600, 380) do not.
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(100, 100), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(200, 100), ImGuiCond_Always);
    ImGui::Begin("gui window");
    ImGui::Button("a button", ImVec2(150, 40));
    ImGui::End();
    ImGui::Render();
  }

  // Looks the panel up again on each call, since some panels come into being during a test. Most
  // callers use the result without a check and so need a name that is already registered.
  panel* named(const char* name) { return find_panel(&g_panel_registry, name); }

  // As a member it is constructed before SetUp and destroyed after TearDown, so it outlives each
  // ImGui call the tests make.
  frame_harness harness;
  HWND window = nullptr;
  // Taken when the fixture is constructed, before a test can replace the pointer.
  UINT (*saved_code_page)() = read_input_code_page;
};

TEST_F(window_procedure, esc_closes_the_top_window_only_with_fast_close_and_then_the_game_gets_a_null_message) {
  struct esc_case {
    uint32_t fastclose;
    uint32_t options_open;
    bool closes;
  };
  // Both conditions are needed. With the setting on but options closed there is nothing to close,
  // and with the setting off the open window stays; in both cases Esc goes to the game unchanged.
  const esc_case cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
  for (const esc_case& c : cases) {
    g_settings.window_fastclose = c.fastclose;
    named("options")->visible = c.options_open;
    send(WM_KEYDOWN, VK_ESCAPE);
    SCOPED_TRACE(testing::Message() << "fastclose " << c.fastclose << ", open " << c.options_open);
    EXPECT_EQ(named("options")->visible, c.closes ? 0u : c.options_open);
    if (c.closes) EXPECT_TRUE(game_received_nothing_but_null());
    else EXPECT_TRUE(game_received(WM_KEYDOWN, VK_ESCAPE));
  }
}

TEST_F(window_procedure, modifiers_are_held_or_not_set) {
  struct modifier_case {
    uint32_t mod1, mod2;
    std::initializer_list<int> held;
    uint32_t result;
  };
  // A modifier of 0 counts as held, so {0, 0} passes with no key down and {0, VK_MENU} needs Alt
  // alone. When both are set both must be down: Shift and Control with just Shift held gives 0.
  const modifier_case cases[] = {
      {0, 0, {}, 1},
      {VK_SHIFT, 0, {}, 0},
      {VK_SHIFT, 0, {VK_SHIFT}, 1},
      {VK_SHIFT, VK_CONTROL, {VK_SHIFT}, 0},
      {VK_SHIFT, VK_CONTROL, {VK_SHIFT, VK_CONTROL}, 1},
      {0, VK_MENU, {VK_MENU}, 1},
  };
  for (const modifier_case& c : cases) {
    g_settings.global_mod1 = c.mod1;
    g_settings.global_mod2 = c.mod2;
    hold_keys(c.held);
    EXPECT_EQ(check_hotkey_modifiers(&g_main_state), c.result) << c.mod1 << " " << c.mod2;
  }
}

TEST_F(window_procedure, the_hide_hotkey_works_only_while_its_modifier_is_held) {
  g_settings.global_mod1 = VK_SHIFT;
  g_settings.global_hide = 'H';
  // Shift is not down yet, so the key is no hotkey and must reach the game as it was, not as
  // WM_NULL.
  send(WM_KEYDOWN, 'H');
  EXPECT_EQ(g_main_state.ui_hidden, 0);
  EXPECT_TRUE(game_received(WM_KEYDOWN, 'H'));

  hold_keys({VK_SHIFT});
  send(WM_KEYDOWN, 'H');
  EXPECT_EQ(g_main_state.ui_hidden, 1);
  EXPECT_TRUE(game_received_nothing_but_null());
  // pressed again it shows the interface again
  send(WM_KEYDOWN, 'H');
  EXPECT_EQ(g_main_state.ui_hidden, 0);
}

TEST_F(window_procedure, a_window_hotkey_toggles_its_window_and_shows_the_hidden_interface_again) {
  settings_values& s = g_settings;
  s.global_selfstats = VK_F1;
  s.global_selfskills = VK_F2;
  s.global_metrics = VK_F3;
  s.global_graphs = VK_F4;
  // The offset from the first slot becomes the number in the window's name: slot FIRST + 2 makes
  // "chcli2" below, and FIRST + 1 of the buff slots makes "bufftable1".
  s.hotkeys[HOTKEY_CHCLI_FIRST + 2] = VK_F5;
  s.hotkeys[HOTKEY_BUFFS_FIRST + 1] = VK_F6;
  struct toggle_case {
    WPARAM key;
    const char* window;
  };
  const toggle_case cases[] = {{VK_F1, "dps"}, {VK_F2, "skills"}, {VK_F3, "metrics"}, {VK_F4, "squad"}};
  for (const toggle_case& c : cases) {
    SCOPED_TRACE(c.window);
    // Starts hidden with the window closed, so the first press has to do two things: open the
    // window and bring the interface back. The second press then finds the interface shown and
    // closes the window.
    g_main_state.ui_hidden = 1;
    named(c.window)->visible = 0;
    send(WM_KEYDOWN, c.key);
    EXPECT_EQ(named(c.window)->visible, 1u);
    EXPECT_EQ(g_main_state.ui_hidden, 0);
    EXPECT_TRUE(game_received_nothing_but_null());
    send(WM_KEYDOWN, c.key);
    EXPECT_EQ(named(c.window)->visible, 0u);
  }
  // the squad graphs are refreshed on the stats worker each time
  EXPECT_EQ(ui_calls(uh_queue_squad_graphs_refresh), 2);
  // the numbered area windows are made by their first toggle
  g_main_state.ui_hidden = 1;
  send(WM_KEYDOWN, VK_F5);
  EXPECT_NE(named("chcli2"), nullptr);
  EXPECT_EQ(g_main_state.ui_hidden, 0);
  send(WM_KEYDOWN, VK_F6);
  EXPECT_NE(named("bufftable1"), nullptr);
  EXPECT_TRUE(game_received_nothing_but_null());
}

TEST_F(window_procedure, the_close_and_options_hotkeys) {
  g_settings.global_close = VK_F7;
  g_settings.hotkeys[HOTKEY_OPTIONS] = VK_F8;
  // close: only a closed window counts as an action
  named("options")->visible = 1;
  g_main_state.ui_hidden = 1;
  send(WM_KEYDOWN, VK_F7);
  EXPECT_EQ(named("options")->visible, 0u);
  EXPECT_EQ(g_main_state.ui_hidden, 0);
  EXPECT_TRUE(game_received_nothing_but_null());
  // The same key again with options already closed. No window is left to close, so the interface
  // stays hidden and the game gets the key itself.
  g_main_state.ui_hidden = 1;
  send(WM_KEYDOWN, VK_F7);
  EXPECT_EQ(g_main_state.ui_hidden, 1);
  EXPECT_TRUE(game_received(WM_KEYDOWN, VK_F7));
  // options: toggled, shown, and the game gets a null message at once
  send(WM_KEYDOWN, VK_F8);
  EXPECT_EQ(named("options")->visible, 1u);
  EXPECT_EQ(g_main_state.ui_hidden, 0);
  EXPECT_TRUE(game_received_nothing_but_null());
}

TEST_F(window_procedure, the_self_hotkey_opens_and_closes_the_targets_detail_window) {
  g_settings.hotkeys[HOTKEY_SELF] = VK_F9;
  // no target and no self agent: nothing to show
  send(WM_KEYDOWN, VK_F9);
  EXPECT_EQ(ui_calls(uh_queue_detail_refresh), 0);
  // The window hangs on the agent's own record: the first press with a target fills detail_window,
  // and the second hides that same panel without freeing it, so the pointer read after the first
  // press is still good for the last check.
  agent_record* foe = new_agent_record();
  foe->id = 4242;
  g_combat_context.foe_target_agent = foe;
  send(WM_KEYDOWN, VK_F9);
  panel* detail = static_cast<panel*>(foe->detail_window);
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->visible, 1u);
  EXPECT_TRUE(game_received_nothing_but_null());
  send(WM_KEYDOWN, VK_F9);
  EXPECT_EQ(detail->visible, 0u);
  // The context is global, so the target is taken out again before the test ends.
  g_combat_context.foe_target_agent = nullptr;
}

TEST_F(window_procedure, a_gui_click_and_its_release_never_reach_the_game) {
  // A plain move goes to both sides: the game receives it and the GUI takes the position, which
  // the next frame needs to find the hovered window.
  send(WM_MOUSEMOVE, 0, MAKELPARAM(150, 150));
  EXPECT_TRUE(game_received(WM_MOUSEMOVE, 0));
  EXPECT_EQ(ImGui::GetIO().MousePos.x, 150);
  gui_frame();
  ASSERT_TRUE(ImGui::GetIO().WantCaptureMouse);
  // The press is swallowed, not replaced: the procedure returns 1 and the game gets no message at
  // all, not even WM_NULL. mouse_captured then marks the button as the GUI's until its release.
  EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 150)), 1);
  EXPECT_TRUE(game_got.empty());
  EXPECT_EQ(g_main_state.mouse_captured, 1u);
  gui_frame();
  // the release happens outside the window
  send(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(600, 380));
  gui_frame();
  // The press belonged to the GUI, so its release does too, although the pointer is now at (600,
  // 380). Otherwise the game would see a release without a press, and the GUI would keep the
  // button down.
  EXPECT_EQ(send(WM_LBUTTONUP, 0, MAKELPARAM(600, 380)), 1);
  EXPECT_TRUE(game_got.empty());
  EXPECT_EQ(g_main_state.mouse_captured, 0u);
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);

  // a click outside every GUI window is the game's (the GUI remembers a
  // hovered item for one frame)
  gui_frame();
  gui_frame();
  ASSERT_FALSE(ImGui::GetIO().WantCaptureMouse);
  send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(600, 380));
  EXPECT_TRUE(game_received(WM_LBUTTONDOWN, MK_LBUTTON));
  gui_frame();
  send(WM_LBUTTONUP, 0, MAKELPARAM(600, 380));
  EXPECT_TRUE(game_received(WM_LBUTTONUP, 0));
  // the wheel over the GUI scrolls it, not the game
  send(WM_MOUSEMOVE, 0, MAKELPARAM(150, 150));
  gui_frame();
  // The wheel amount travels in the high word of wparam, which is why WHEEL_DELTA is the second
  // argument.
  EXPECT_EQ(send(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), MAKELPARAM(150, 150)), 1);
  EXPECT_TRUE(game_got.empty());
}

TEST_F(window_procedure, with_clicklock_a_gui_click_needs_the_modifiers) {
  g_settings.clicklock_altui = 1;
  g_settings.global_mod1 = VK_MENU;
  send(WM_MOUSEMOVE, 0, MAKELPARAM(150, 150));
  gui_frame();
  send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 150));
  // The pointer is over the GUI, yet without Alt the press passes through it: the game gets the
  // click and the GUI's button state stays up.
  EXPECT_TRUE(game_received(WM_LBUTTONDOWN, MK_LBUTTON));
  EXPECT_FALSE(ImGui::GetIO().MouseDown[0]);
  hold_keys({VK_MENU});
  EXPECT_EQ(send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 150)), 1);
  EXPECT_TRUE(ImGui::GetIO().MouseDown[0]);
}

TEST_F(window_procedure, while_the_game_restricts_input_only_releases_reach_the_gui) {
  // Hover is set up before the state changes, so the GUI would want the press that follows. That
  // makes it the state, and not the position, that sends the press to the game.
  send(WM_MOUSEMOVE, 0, MAKELPARAM(150, 150));
  gui_frame();
  g_main_state.ui_state = 11;
  ImGuiIO& io = ImGui::GetIO();
  // a press over the GUI is the game's, and the GUI does not see it
  send(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, 150));
  EXPECT_TRUE(game_received(WM_LBUTTONDOWN, MK_LBUTTON));
  EXPECT_FALSE(io.MouseDown[0]);
  // The GUI keeps the old x of 150 because the move to (300, 300) is withheld from it.
  send(WM_MOUSEMOVE, 0, MAKELPARAM(300, 300));
  EXPECT_EQ(io.MousePos.x, 150);
  send(WM_KEYDOWN, 'A');
  EXPECT_FALSE(io.KeysDown['A']);
  // releases still go to the GUI (and on to the game)
  io.MouseDown[0] = true;
  io.KeysDown['A'] = true;
  send(WM_LBUTTONUP, 0, MAKELPARAM(150, 150));
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_TRUE(game_received(WM_LBUTTONUP, 0));
  send(WM_KEYUP, 'A');
  EXPECT_FALSE(io.KeysDown['A']);
  EXPECT_TRUE(game_received(WM_KEYUP, 'A'));
}

TEST_F(window_procedure, a_key_for_a_binding_field_is_captured_and_still_reaches_the_game) {
  // The request is good for one key. 'K' clears it and is stored; 'L' finds no request and leaves
  // the stored 'K' alone.
  g_settings.key_capture_requested = 1;
  send(WM_KEYDOWN, 'K');
  EXPECT_EQ(g_settings.key_capture_requested, 0u);
  EXPECT_EQ(g_settings.captured_key, (uint32_t)'K');
  EXPECT_TRUE(game_received(WM_KEYDOWN, 'K'));
  // the next key is the game's alone
  send(WM_KEYDOWN, 'L');
  EXPECT_EQ(g_settings.captured_key, (uint32_t)'K');
  // a key the GUI wants (a text field is active) is kept from the game
  ImGui::GetIO().WantCaptureKeyboard = true;
  // The flag was set by hand and NewFrame would work it out anew, so no frame may run between
  // setting it and this send.
  EXPECT_EQ(send(WM_KEYDOWN, 'M'), 1);
  EXPECT_TRUE(game_got.empty());
  EXPECT_TRUE(ImGui::GetIO().KeysDown['M']);
  ImGui::GetIO().WantCaptureKeyboard = false;
}

TEST_F(window_procedure, activation_and_size_keep_the_minimised_flag_and_the_client_area) {
  struct state_case {
    UINT message;
    WPARAM wparam;
    uint32_t before, after;
    bool reads_rect;
  };
  // Losing activation sets the minimised flag just as minimising does. The client area is read
  // again for a restored or maximised size alone, and SIZE_MAXSHOW, which concerns other windows,
  // changes neither value.
  const state_case cases[] = {
      {WM_ACTIVATE, WA_INACTIVE, 0, 1, false}, {WM_ACTIVATE, WA_ACTIVE, 1, 0, false},
      {WM_SIZE, SIZE_MINIMIZED, 0, 1, false},  {WM_SIZE, SIZE_RESTORED, 1, 0, true},
      {WM_SIZE, SIZE_MAXIMIZED, 1, 0, true},   {WM_SIZE, SIZE_MAXSHOW, 1, 1, false},
  };
  RECT client;
  // Read once for all cases: a WM_SIZE sent by hand does not resize the window, so its real client
  // area stays the same.
  GetClientRect(window, &client);
  for (const state_case& c : cases) {
    g_panel_registry.minimised = c.before;
    // A marker no real client area would match. If right is still 3 afterwards, the rectangle was
    // not read.
    g_panel_registry.client_rect = RECT{1, 2, 3, 4};
    send(c.message, c.wparam);
    EXPECT_EQ(g_panel_registry.minimised, c.after) << c.message << " " << c.wparam;
    EXPECT_EQ(g_panel_registry.client_rect.right, c.reads_rect ? client.right : 3) << c.message << " " << c.wparam;
    EXPECT_TRUE(game_received(c.message, c.wparam));
  }
}

TEST_F(window_procedure, the_gui_input_state_takes_each_message_as_it_is_meant) {
  ImGuiIO& io = ImGui::GetIO();
  struct wheel_case {
    int16_t amount;
    float step;
  };
  // a wheel amount of 0 is no scroll
  for (wheel_case c : {wheel_case{WHEEL_DELTA, 1}, wheel_case{-2 * WHEEL_DELTA, -1}, wheel_case{0, 0}}) {
    io.MouseWheel = 0;
    feed_imgui_input(window, WM_MOUSEWHEEL, MAKEWPARAM(0, (WORD)c.amount), 0);
    EXPECT_EQ(io.MouseWheel, c.step) << c.amount;
  }
  // side buttons have their own slots, never the left button's
  feed_imgui_input(window, WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1), 0);
  EXPECT_FALSE(io.MouseDown[0]);
  EXPECT_TRUE(io.MouseDown[3]);
  feed_imgui_input(window, WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON2, XBUTTON2), 0);
  EXPECT_TRUE(io.MouseDown[4]);
  feed_imgui_input(window, WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON1), 0);
  EXPECT_FALSE(io.MouseDown[3]);
  // ImGui's slots are left 0, right 1 and middle 2, the same order as the messages here.
  for (UINT down : {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) feed_imgui_input(window, down, 0, 0);
  EXPECT_TRUE(io.MouseDown[0] && io.MouseDown[1] && io.MouseDown[2]);
  for (UINT up : {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP}) feed_imgui_input(window, up, 0, 0);
  EXPECT_FALSE(io.MouseDown[0] || io.MouseDown[1] || io.MouseDown[2]);
  // the position is signed; keys beyond 255 and double clicks are left alone
  feed_imgui_input(window, WM_MOUSEMOVE, 0, MAKELPARAM(-5, -7));
  EXPECT_EQ(io.MousePos.x, -5);
  EXPECT_EQ(io.MousePos.y, -7);
  feed_imgui_input(window, WM_KEYDOWN, 300, 0);
  feed_imgui_input(window, WM_LBUTTONDBLCLK, 0, 0);
  EXPECT_FALSE(io.MouseDown[0]);

  // through the procedure a side button over the GUI is still the game's
  send(WM_MOUSEMOVE, 0, MAKELPARAM(150, 150));
  gui_frame();
  io.MouseDown[3] = false;
  send(WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1), MAKELPARAM(150, 150));
  EXPECT_TRUE(game_received(WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1)));
  EXPECT_FALSE(io.MouseDown[0]);
}

// A global, because read_input_code_page is a plain function pointer and cannot carry a value of
// the test's own. It frees the cases from the keyboard layout of the machine they run on.
UINT code_page;
UINT test_code_page() { return code_page; }

TEST_F(window_procedure, typed_characters_reach_the_gui_in_the_input_code_page) {
  ImGuiIO& io = ImGui::GetIO();
  read_input_code_page = test_code_page;
  struct char_case {
    UINT code_page;
    // Each entry is the wparam of one WM_CHAR, so two entries mean two messages.
    std::vector<WPARAM> bytes;
    std::vector<ImWchar> expected;
  };
  // In code page 932 the byte 0x82 is the first half of a character: alone it must queue nothing
  // and be held until 0xA0 completes U+3042. When both come together the first byte is the high
  // one, 0x82A0. 0xB1 is complete by itself and must not wait for a second byte.
  const char_case cases[] = {
      {1252, {'a'}, {L'a'}},
      {1252, {0xE9}, {0x00E9}},                     // e acute
      {1252, {0x80}, {0x20AC}},                     // the euro sign, not U+0080
      {1251, {0xC4}, {0x0414}},                     // Cyrillic De
      {932, {0x82, 0xA0}, {0x3042}},                // a double-byte character in two messages
      {932, {0x82A0}, {0x3042}},                    // both bytes at once
      {932, {0xB1}, {0xFF71}},                      // a single-byte katakana
  };
  for (const char_case& c : cases) {
    code_page = c.code_page;
    // Emptied for each case, so the comparison also catches an extra character, such as one queued
    // for a first byte alone.
    io.InputQueueCharacters.resize(0);
    for (WPARAM byte : c.bytes) feed_imgui_input(window, WM_CHAR, byte, 0);
    std::vector<ImWchar> got(io.InputQueueCharacters.begin(), io.InputQueueCharacters.end());
    EXPECT_EQ(got, c.expected) << "code page " << c.code_page << ", first byte " << c.bytes[0];
  }
  // through the procedure: taken while the GUI wants text, else the game's
  code_page = 1252;
  io.InputQueueCharacters.resize(0);
  io.WantTextInput = true;
  EXPECT_EQ(send(WM_CHAR, 0xE9), 1);
  EXPECT_TRUE(game_got.empty());
  ASSERT_EQ(io.InputQueueCharacters.Size, 1);
  EXPECT_EQ(io.InputQueueCharacters[0], 0x00E9);
  io.WantTextInput = false;
  send(WM_CHAR, 'x');
  EXPECT_TRUE(game_received(WM_CHAR, 'x'));
}

// Extension callbacks of a slot of the test's own.
uint32_t to_null(HWND, uint32_t message, WPARAM wparam, LPARAM) {
  // Changes just the press of Q and returns other messages as they came, so the remaining traffic
  // of the window is undisturbed.
  return message == WM_KEYDOWN && wparam == 'Q' ? WM_NULL : message;
}
uint32_t to_system_key(HWND, uint32_t message, WPARAM wparam, LPARAM) {
  return message == WM_KEYDOWN && wparam == 'E' ? WM_SYSKEYDOWN : message;
}
uint32_t hotkey_to_null(HWND, uint32_t message, WPARAM wparam, LPARAM) {
  return wparam == VK_F1 ? WM_NULL : message;
}

// Fills slot 0 and sets the count to 1, making it the sole extension. A call overwrites both
// callbacks, with null for none, so a test can switch from one arrangement to the next without a
// reset between.
void install_extension(window_message_callback window_cb, window_message_callback hotkey_cb) {
  extension_slot* slot = extension_slot_at(0);
  slot->module = reinterpret_cast<uint64_t>(GetModuleHandleA(nullptr));
  slot->window_message_cb = window_cb;
  slot->hotkey_cb = hotkey_cb;
  *g_extension_table.count = 1;
}

TEST_F(window_procedure, extensions_see_the_message_first_and_may_change_it) {
  install_extension(to_null, nullptr);
  send(WM_KEYDOWN, 'Q');
  EXPECT_TRUE(game_received_nothing_but_null());
  install_extension(to_system_key, nullptr);
  g_main_state.ui_hidden = 1;
  // The extension turns the press into WM_SYSKEYDOWN, and the game must get that form with the
  // same key in wparam.
  send(WM_KEYDOWN, 'E');
  EXPECT_TRUE(game_received(WM_SYSKEYDOWN, 'E'));
  // a changed key without a binding shows the interface again
  EXPECT_EQ(g_main_state.ui_hidden, 0);
  // a hotkey callback that makes the message null keeps the binding from acting
  install_extension(nullptr, hotkey_to_null);
  g_settings.global_selfstats = VK_F1;
  // F1 is bound and needs no modifier, so it would open "dps" if the callback had not turned the
  // message into WM_NULL first.
  send(WM_KEYDOWN, VK_F1);
  EXPECT_EQ(named("dps")->visible, 0u);
  EXPECT_TRUE(game_received_nothing_but_null());
  // a null message never reaches the extensions
  install_extension(to_system_key, nullptr);
  send(WM_NULL, 'E');
  EXPECT_TRUE(game_received(WM_NULL, 'E'));
}

TEST_F(window_procedure, the_windows_destruction_runs_the_exit_work_once) {
  // Comes before the handle is fetched and handed to the main state, so that the exit line goes to
  // the log this test reads back.
  log_file log(L"window_procedure_log", L"kestrix.log");
  g_main_state.text_log_handle = get_text_log_handle();
  g_main_state.started = 1;
  g_main_state.present_count = 0;
  send(WM_DESTROY);
  EXPECT_EQ(g_main_state.started, 0u);
  EXPECT_TRUE(game_received(WM_DESTROY, 0));
  // Sending WM_DESTROY by hand does not destroy the window, so it can be sent twice. The first one
  // cleared started, and the second must find it 0 and write no further exit line.
  send(WM_DESTROY);
  std::string text = log.read();
  size_t first = text.find("info: game exit");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("info: game exit", first + 1), std::string::npos) << text;
}

}  // namespace

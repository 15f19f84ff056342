/*
 * Takes a message of the game window through fixed stages, each working on the message as the
 * stage before left it: window state, extensions, key capture, GUI, hotkeys, and last the game's
 * own procedure. A stage swallows a message by turning it into WM_NULL, which no later stage acts
 * on, or, when the GUI keeps it, by returning without calling the game. The stages share the main
 * state (hidden UI, captured mouse), the panel registry and the settings. Typed characters also
 * depend on a lead byte kept from one message to the next.
 */
#include "host/window_procedure.h"

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "extensions/extension_delivery.h"
#include "foundation/settings.h"
#include "host/main_state.h"
#include "host/render_hooks.h"
#include "host/startup.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

namespace {

UINT keyboard_layout_code_page() {
  LANGID language = LOWORD(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)));
  DWORD code_page = 0;
  // LOCALE_RETURN_NUMBER stores a binary number instead of digits, yet the size is still counted
  // in wchar_t: 4 / 2 = 2.
  if (!GetLocaleInfoW(MAKELCID(language, SORT_DEFAULT), LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                      reinterpret_cast<wchar_t*>(&code_page), sizeof code_page / sizeof(wchar_t)))
    return CP_ACP;
  // A locale that has no ANSI code page reports 0, which falls back to the system's own.
  return code_page ? (UINT)code_page : CP_ACP;
}

// A double-byte character comes as two WM_CHAR messages: the lead byte waits
// here for its trail byte.
uint8_t pending_lead_byte;
// The page the lead byte was read under; after a change of page the two bytes would belong to
// different encodings, so they are not joined.
UINT pending_code_page;

// Adds one typed ANSI character (or byte of one) to the GUI's input.
void add_typed_character(ImGuiIO& io, WPARAM wparam) {
  UINT code_page = read_input_code_page();
  char bytes[2];
  int count = 0;
  if (wparam > 0xFF) {
    // both bytes of a double-byte character at once: the lead byte high
    pending_lead_byte = 0;
    // With code page 932, wparam 0x82A0 gives the bytes 0x82 and 0xA0, which convert to the single
    // character U+3042.
    bytes[0] = (char)((wparam >> 8) & 0xFF);
    bytes[1] = (char)(wparam & 0xFF);
    count = 2;
  } else if (pending_lead_byte && pending_code_page == code_page) {
    // Tested before the lead-byte check because a trail byte may itself lie in the lead-byte range
    // and would otherwise start a new character.
    bytes[0] = (char)pending_lead_byte;
    bytes[1] = (char)wparam;
    count = 2;
    pending_lead_byte = 0;
  } else if (IsDBCSLeadByteEx(code_page, (BYTE)wparam)) {
    pending_lead_byte = (uint8_t)wparam;
    pending_code_page = code_page;
    return;
  } else {
    pending_lead_byte = 0;
    bytes[0] = (char)wparam;
    count = 1;
  }
  wchar_t wide[4];
  // A failed conversion returns 0, so the loop below adds nothing.
  int n = MultiByteToWideChar(code_page, 0, bytes, count, wide, 4);
  for (int i = 0; i < n; i++)
    if (wide[i]) io.AddInputCharacterUTF16((ImWchar16)wide[i]);
}

int is_button_down(UINT m) {
  return m == WM_LBUTTONDOWN || m == WM_LBUTTONDBLCLK || m == WM_RBUTTONDOWN || m == WM_RBUTTONDBLCLK ||
         m == WM_MBUTTONDOWN;
}
int is_button_up(UINT m) { return m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP; }
int is_key_down(UINT m) { return m == WM_KEYDOWN || m == WM_SYSKEYDOWN; }
int is_key_up(UINT m) { return m == WM_KEYUP || m == WM_SYSKEYUP; }

LRESULT pass_on(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return CallWindowProcA(game_window_procedure, window, message, wparam, lparam);
}

void track_window_state(main_state* m, UINT message, WPARAM wparam) {
  panel_registry* registry = &g_panel_registry;
  if (message == WM_ACTIVATE) {
    // The flag also goes up when the window merely loses activation (wparam 0), not just when it
    // is minimised.
    registry->minimised = wparam == 0 ? 1 : 0;
  } else if (message == WM_SIZE) {
    if (wparam == SIZE_MINIMIZED) {
      registry->minimised = 1;
    } else if (wparam == SIZE_RESTORED || wparam == SIZE_MAXIMIZED) {
      RECT rect;
      // The rectangle is left alone while minimised or when the call fails, so the last usable
      // client size stays in the registry.
      if (m->game_window && GetClientRect(m->game_window, &rect)) registry->client_rect = rect;
      registry->minimised = 0;
    }
  }
}

void toggle_named(const char* name) {
  if (panel* window = find_panel(&g_panel_registry, name)) toggle_panel(window);
}

// The detail window of the foe target, else of the self agent: closed when
// open, else opened.
void toggle_target_detail() {
  combat_context* ctx = &g_combat_context;
  agent_record* agent = get_target_agent(ctx, 1);
  if (agent == ctx->null_agent) agent = get_self_agent(ctx);
  // null_agent is a placeholder record, not a null pointer, so both have to be ruled out.
  if (agent == ctx->null_agent || !agent) return;
  if (agent->detail_window) static_cast<panel*>(agent->detail_window)->visible = 0;
  else open_detail_window(&g_panel_registry, agent, nullptr, nullptr, 0);
}

// Separate bits, because one key may be bound to several actions and the caller must see all of
// them.
enum hotkey_result { hotkey_none = 0, hotkey_hide = 1, hotkey_window = 2, hotkey_options = 4 };

// Acts on every binding the key matches; the options binding ends the walk.
uint32_t run_hotkeys(main_state* m, uint32_t key) {
  const settings_values& s = g_settings;
  panel_registry* registry = &g_panel_registry;
  uint32_t result = hotkey_none;
  // The caller never passes key 0, so a binding left at 0 matches nothing here or below.
  for (uint32_t n = 0; n < 4; n++)
    if (s.hotkeys[HOTKEY_BUFFS_FIRST + n] == key) {
      toggle_bufftable(registry, n);
      result |= hotkey_window;
    }
  for (uint32_t n = 0; n < 8; n++)
    if (s.hotkeys[HOTKEY_CHCLI_FIRST + n] == key) {
      toggle_chcli(registry, n);
      result |= hotkey_window;
    }
  if (s.global_hide == key) {
    m->ui_hidden = m->ui_hidden ? 0 : 1;
    result |= hotkey_hide;
  }
  // Counts as handled only if a panel was closed; otherwise the key can still reach the game.
  if (s.global_close == key && close_top_panel(registry)) result |= hotkey_window;
  if (s.hotkeys[HOTKEY_SELF] == key) {
    toggle_target_detail();
    result |= hotkey_window;
  }
  if (s.global_graphs == key) {
    toggle_named("squad");
    g_ui_hooks.queue_squad_graphs_refresh();
    result |= hotkey_window;
  }
  if (s.global_selfstats == key) {
    toggle_named("dps");
    result |= hotkey_window;
  }
  if (s.global_selfskills == key) {
    toggle_named("skills");
    result |= hotkey_window;
  }
  if (s.global_metrics == key) {
    toggle_named("metrics");
    result |= hotkey_window;
  }
  if (s.hotkeys[HOTKEY_OPTIONS] == key) {
    toggle_named("options");
    // The options window would stay out of sight if the UI were still hidden, so this also undoes
    // a hide made by the same key above.
    m->ui_hidden = 0;
    result |= hotkey_options;
  }
  return result;
}

// Step 4 of the procedure: 1 when the GUI took the message (the procedure
// returns 1), 2 when it goes straight to the game, 0 when it goes on to the
// hotkeys.
int route_to_gui(main_state* m, HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!ImGui::GetCurrentContext()) return 0;
  int button_down = is_button_down(message), button_up = is_button_up(message);
  int key_down = is_key_down(message), key_up = is_key_up(message);
  // In ui_state 11 only releases go further, so the GUI can still learn that a button or key
  // pressed earlier was let go.
  if (m->ui_state == 11 && !button_up && !key_up) return 0;
  ImGuiIO& io = ImGui::GetIO();
  if (message == WM_MOUSEMOVE) {
    feed_imgui_input(window, message, wparam, lparam);
    return 2;
  }
  if (button_down || button_up || message == WM_MOUSEWHEEL) {
    int hovered = ImGui::IsAnyItemHovered();
    // A release is wanted wherever the cursor is now, since the press may have begun over the GUI.
    int wanted = io.WantCaptureMouse || io.WantTextInput || io.WantCaptureKeyboard || hovered || button_up;
    // With this setting on, the GUI gets clicks, releases and wheel only while the hotkey
    // modifiers are held; otherwise they go on to the game.
    if (wanted && g_settings.clicklock_altui && !check_hotkey_modifiers(m)) wanted = 0;
    if (!wanted) return 0;
    feed_imgui_input(window, message, wparam, lparam);
    if (button_down) {
      // Remembers that the game never saw this press, so that its release is withheld as well. A
      // press taken only because of text or keyboard focus does not set the flag, and its release
      // goes to both the GUI and the game.
      if (io.WantCaptureMouse || hovered) m->mouse_captured = 1;
      return 1;
    }
    if (message == WM_MOUSEWHEEL) return 1;
    if (m->mouse_captured) {
      m->mouse_captured = 0;
      return 1;
    }
    return 2;
  }
  if (key_down || key_up) {
    // Releases are fed even when the GUI does not want the keyboard, and are passed to the game
    // too, so a key pressed before the focus changed is not left held on either side.
    if (!io.WantCaptureKeyboard && !key_up) return 0;
    feed_imgui_input(window, message, wparam, lparam);
    return key_down ? 1 : 2;
  }
  if (message == WM_CHAR) {
    if (!io.WantTextInput) return 2;
    feed_imgui_input(window, message, wparam, lparam);
    return 1;
  }
  return 0;
}

}  // namespace

UINT (*read_input_code_page)() = keyboard_layout_code_page;

void reset_typed_character() { pending_lead_byte = 0; }

uint32_t check_hotkey_modifiers(main_state*) {
  const settings_values& s = g_settings;
  // 0x8000 is the bit Windows key states set while a key is held; the other bits are ignored.
  int first = !s.global_mod1 || (g_render_seams.get_key_state((int)s.global_mod1) & 0x8000);
  int second = !s.global_mod2 || (g_render_seams.get_key_state((int)s.global_mod2) & 0x8000);
  return first && second ? 1 : 0;
}

UINT feed_imgui_input(HWND, UINT message, WPARAM wparam, LPARAM lparam) {
  if (!ImGui::GetCurrentContext()) return message;
  ImGuiIO& io = ImGui::GetIO();
  switch (message) {
    case WM_KEYDOWN:
    case WM_KEYUP:
      // The bound keeps an odd wparam from writing past the key array.
      if (wparam < 256) io.KeysDown[wparam] = message == WM_KEYDOWN;
      break;
    case WM_CHAR:
      if (wparam >= 1 && wparam <= 0xFFFF) add_typed_character(io, wparam);
      break;
    case WM_MOUSEMOVE:
      // Coordinates are signed 16-bit values: a low word of 0xFFFB means -5, left of the client
      // area, and without the cast would read as 65531.
      io.MousePos = ImVec2((float)(int16_t)(lparam & 0xFFFF), (float)(int16_t)((lparam >> 16) & 0xFFFF));
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      io.MouseDown[0] = message == WM_LBUTTONDOWN;
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      io.MouseDown[1] = message == WM_RBUTTONDOWN;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      io.MouseDown[2] = message == WM_MBUTTONDOWN;
      break;
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
      // the side buttons have slots of their own; they are never the left button
      io.MouseDown[HIWORD(wparam) == XBUTTON2 ? 4 : 3] = message == WM_XBUTTONDOWN;
      break;
    case WM_MOUSEWHEEL: {
      // Only the direction counts: amounts of 120 and 240 both add one step.
      int16_t amount = (int16_t)HIWORD(wparam);
      if (amount > 0) io.MouseWheel += 1.0f;
      else if (amount < 0) io.MouseWheel -= 1.0f;
      break;
    }
    default:
      break;
  }
  return message;
}

LRESULT CALLBACK handle_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  main_state* m = &g_main_state;
  settings_values& s = g_settings;

  // 1. the window's own state, before the extensions see the message
  int skip_extensions = message == WM_NULL;
  if (message == WM_DESTROY) {
    handle_game_exit(m);
  } else if (message == WM_ACTIVATE || message == WM_SIZE) {
    track_window_state(m, message, wparam);
  } else if (message == WM_KEYDOWN && wparam == VK_ESCAPE && s.window_fastclose) {
    // If no panel was open to close, Esc goes on unchanged through the extensions and the later
    // stages.
    if (close_top_panel(&g_panel_registry)) {
      message = WM_NULL;
      skip_extensions = 1;
    }
  }

  // 2. every extension may change the message
  uint32_t changes = 0;
  // Only the message number can be replaced; wparam and lparam are passed by value and stay as
  // they came.
  if (!skip_extensions) message = deliver_window_message(window, message, wparam, lparam, &changes);

  // 3. a key for the options window's key binding field
  if ((is_key_down(message) || message == WM_PASTE) && s.key_capture_requested) {
    // One request captures one key. The message is not consumed, so the same key still goes to the
    // GUI and the hotkeys.
    s.key_capture_requested = 0;
    s.captured_key = (uint32_t)wparam;
  }

  // 4. input the GUI wants
  int routed = route_to_gui(m, window, message, wparam, lparam);
  if (routed == 1) return 1;
  if (routed == 2) return pass_on(window, message, wparam, lparam);

  // 5. hotkeys
  if (message && wparam && is_key_down(message) && check_hotkey_modifiers(m)) {
    // An extension can claim the key by making this return 0: the program's own hotkeys are then
    // skipped and the game gets WM_NULL.
    message = deliver_hotkey(window, message, wparam, lparam, &changes);
    if (!message) return pass_on(window, WM_NULL, wparam, lparam);
    uint32_t result = run_hotkeys(m, (uint32_t)wparam);
    // The order of these tests decides when a key has several bindings. A key that both hides the
    // UI and toggles a window gives 1 | 2 = 3, takes the window branch and leaves the UI shown.
    if (result & hotkey_options) return pass_on(window, WM_NULL, wparam, lparam);
    if (result & hotkey_window) {
      message = WM_NULL;
      m->ui_hidden = 0;
    } else if (result & hotkey_hide) {
      message = WM_NULL;
    } else if (changes) {
      // No binding matched, but an extension reported a change: the UI is shown again and the key
      // still reaches the game.
      m->ui_hidden = 0;
    }
  }

  // 6. the game's procedure
  return pass_on(window, message, wparam, lparam);
}

// The game window's replacement procedure. It runs on the window's thread for
// every message the game window receives: game exit on WM_DESTROY, the
// window's activation and client size, Esc closing the top window, the
// extensions' look at each message, key capture for the options window's
// key bindings, input routed to the GUI when the GUI wants it (and then kept
// from the game), and the program's hotkeys of [keys]. Everything it does
// not take for itself goes on to the game's own procedure, sometimes as
// WM_NULL.
//
// The procedure stays an ANSI one (the subclass is made with
// SetWindowLongPtrA and the game's procedure is called with CallWindowProcA),
// so extensions see the messages as they always have; typed characters are
// converted from the input code page before they reach the GUI.
#pragma once
#include <windows.h>
#include <cstdint>

struct main_state;

LRESULT CALLBACK handle_window_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// Copies one message into the GUI's input state; returns the message.
UINT feed_imgui_input(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// 1 when global_mod1 is 0 or held and global_mod2 is 0 or held.
uint32_t check_hotkey_modifiers(main_state* state);

// The game's procedure, kept when the window was subclassed.
extern WNDPROC game_window_procedure;

// The code page typed ANSI characters are in: the default ANSI code page of
// the thread's keyboard layout (tests put a code page of their own here).
extern UINT (*read_input_code_page)();
// Forgets a lead byte waiting for its trail byte (the layout changed).
void reset_typed_character();

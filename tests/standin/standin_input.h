// The stand-in's input script: a player's mouse and keys, posted to the
// game's own window from the render loop, and what of it reached the game's
// window procedure (the add-on's procedure sits in front of it once it has
// subclassed the window).
//
// The script, once the add-on draws:
//   1. the mouse moves onto the add-on's window at the screen's top left;
//      once the add-on has drawn a frame since, a left click there;
//   2. the mouse moves onto the bare scene; after a drawn frame, a click;
//   3. the metrics hotkey (F1) without its modifier, then with Shift held
//      (the game sets its own key state on a private message), then again
//      without it.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr UINT standin_hotkey = VK_F1;
constexpr UINT standin_hotkey_modifier = VK_SHIFT;

// One step of the script in the render loop, before the frame is drawn.
void run_input_script(HWND window, uint64_t frame);
// 1 once every step of the script has been posted and taken.
int is_input_script_done();
// Prints what reached the game, phase by phase.
void print_input_report();
// Counts what reaches the game's window procedure (installed by the first
// step of the script).
void watch_game_input();

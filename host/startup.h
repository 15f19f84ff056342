// The start-up sequence and the two ends of the program's life. The once-only
// start (host/once_start.h) hands over to start_program on the thread of the
// first call; start_program tests and writes the instance marker in the game
// image and runs run_startup, which builds every long-lived record, prepares
// the add-on folder and its files, writes the start-up lines of the text log,
// reserves the code cave, runs the signature scan with the hook installation,
// sets up the GUI library and loads the settings. Only a completed start
// starts the hook thread.
#pragma once
#include <windows.h>
#include <cstdint>

struct main_state;

// Start status, from the instance marker test.
enum start_status : uint32_t {
  start_clean = 0,           // the marker was written now
  start_already_marked = 1,  // eight 0x90 bytes: a copy of the program is at work
  start_foreign_bytes = 2,   // other nonzero bytes
  start_resolved_before = 3, // zero bytes, but this module's ntdll entries were resolved already
};

// The instance marker: 8 bytes at the image end - 17. The shared pointer
// block: 48 bytes at the image end - 100.
constexpr uint32_t instance_marker_distance = 17;
constexpr uint32_t shared_block_distance = 100;
// The code cave: 64 KB, the first half filled with 0xCC for the stubs.
constexpr uint32_t code_cave_size = 0x10000;
constexpr uint32_t code_cave_stub_bytes = 0x8000;

void start_program();
// 1 when hooks, GUI and settings are in place, 0 when the start stopped early.
uint32_t run_startup(main_state* state, uint32_t status);
// The game's shutdown hook: hides the windows and ends the worker threads.
void stop_threads(main_state* state);
// WM_DESTROY of the game window: the end of the program's work (runs once).
void handle_game_exit(main_state* state);

// Reads the marker at image_end - 17 and gives the start status; with a
// clean result it writes the eight 0x90 bytes there.
uint32_t test_instance_marker(uint8_t* image_end, int entries_were_resolved);

// Reserves and commits the code cave (execute, read, write) at the first
// free 4 KB step outward from scan_start, first upward, then downward, within
// reach of a 5-byte jump from every byte of the range [scan_start, image_end)
// and back. Null when none is free, with the last error in *error.
uint8_t* reserve_code_cave(uint8_t* scan_start, uint8_t* image_end, uint32_t* error);

// Where the start-up takes the game's executable path from (default:
// GetModuleFileNameW of the process's program); tests point it elsewhere, to
// give the add-on a folder of their own.
extern uint32_t (*get_game_program_path)(wchar_t* buffer, uint32_t capacity);

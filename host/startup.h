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

// Moments of the start: the performance counter as each stage of
// start_program begins, and once more at its end (startup_end), so a stage
// takes marks[stage + 1] - marks[stage]. Read from outside through the
// library's symbol table (the stand-in prints them after its start).
enum startup_stage : uint32_t {
  stage_program,        // start time, ntdll entries, timer resolution, marker
  stage_records,        // run_startup 1 to 7: the record, its blocks, the long-lived records
  stage_texts,          // 8 to 10: build id, default texts, fixed names
  stage_addon_folder,   // 11
  stage_text_log,       // 12
  stage_documents,      // 13
  stage_build_line,     // 14
  stage_cave,           // 15
  stage_process_line,   // 16: with the CRC of the game's file
  stage_own_line,       // 17, 18: with the CRC of the own file
  stage_own_library,    // 19
  stage_wine,           // 20
  stage_image_check,    // 21
  stage_ini_files,      // 22 to 24
  stage_stop_points,    // 25 to 27
  stage_scan_queue,     // 28, 29: the cave's fill, the pattern table, the searches queued to the pool
  stage_scan_wait,      // 29: until every search is done
  stage_hook_builds,    // 29: the stubs built and installed
  stage_hook_applies,   // 29: the apply callbacks
  stage_levels,         // 30
  stage_gui,            // 31
  stage_settings,       // 32
  stage_finish,         // 33 to 37
  stage_hook_thread,    // the hook thread created
  startup_end,
  startup_stage_count,
};
extern uint64_t startup_marks[startup_stage_count];
// Marks the start of a stage.
void mark_startup_stage(uint32_t stage);

// Where the start-up takes the game's executable path from (default:
// GetModuleFileNameW of the process's program); tests point it elsewhere, to
// give the add-on a folder of their own.
extern uint32_t (*get_game_program_path)(wchar_t* buffer, uint32_t capacity);

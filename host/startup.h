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
  stage_program,       // start time, ntdll entries, timer resolution, marker test
  stage_records,       // the main record, its blocks and the long-lived records, the pointer block
  stage_texts,         // build id, default texts, fixed names
  stage_addon_folder,  // the add-on folder made
  stage_text_log,      // the text log created
  stage_documents,     // the documents folder's path
  stage_build_line,    // the build line
  stage_cave,          // the code cave reserved
  stage_process_line,  // the process line, with the checksum of the game's file
  stage_own_line,      // the own module's line (and the chain-load line), with the own file's checksum
  stage_own_library,   // the own library loaded once more
  stage_wine,          // Wine detected
  stage_image_check,   // the game's code in memory against its file
  stage_ini_files,     // the two ini files, the pattern-warning setting
  stage_stop_points,   // the stop points, the warnings, the window sections
  stage_scan_queue,    // the cave's fill, the pattern table, the searches queued to the pool
  stage_scan_wait,     // until every search is done
  stage_hook_builds,   // the build callbacks: the hook stubs and the chains
  stage_hook_applies,  // the apply callbacks: the detours and the function table
  stage_levels,        // the level table
  stage_gui,           // the GUI library's context
  stage_settings,      // the settings, appearance and language loaded
  stage_finish,        // the pattern reports, the font, the publishing for extensions
  stage_hook_thread,   // the hook thread created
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

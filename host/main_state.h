// main_state: the program's one main record, constructed at load and filled
// by the start-up sequence. Its words are plain: each is written by one side
// and read by the others.
#pragma once
#include <windows.h>
#include <cstdint>
#include "host/game_functions.h"

struct main_state {
  const char** string_table;  // 1209 UI texts by id (foundation/string_table.h)
  char* build_id;             // 4096-byte text block
  wchar_t* addon_folder;      // 384 wide characters, no trailing backslash
  HMODULE self_module;
  HANDLE process;
  HANDLE process_heap;
  // filled by the signature scan
  game_function_table game_functions;
  // game interface state captured by a hook (10 and 11 are tested)
  uint64_t ui_state;
  // server clock (combat/game_clock.h)
  uint32_t window_tick;
  uint32_t window_start_tick;
  uint64_t window_time;
  uint64_t window_start_time;
  uint32_t last_tick;
  uint64_t last_tick_time;
  uint64_t tick_zero_time;
  uint16_t map_id;
  uint32_t server_seconds;
  uint64_t server_seconds_time;
  // the game image's scan range (the image without its first page)
  uint8_t* scan_start;
  uint64_t scan_size;
  // signatures the scan did not find
  uint32_t essential_missing;
  uint32_t nonessential_missing;
  // used by the crash handling
  wchar_t* own_path;         // 384 wide characters: the library's own file path
  wchar_t* log_path;         // 384 wide characters: kestrix.log in the add-on folder
  void* device;              // the game's Direct3D 11 device, once known
  uint32_t report_count;     // exception reports made by the exception filter
  uint32_t extended_mode;    // gates the extended extension callbacks; nothing sets it
};

extern main_state g_main_state;

// main_state: the program's one main record, constructed at load and filled
// by the start-up sequence. Its words are plain: each is written by one side
// and read by the others.
#pragma once
#include <windows.h>
#include <cstdint>

struct main_state {
  const char** string_table;  // 1209 UI texts by id (foundation/string_table.h)
  char* build_id;             // 4096-byte text block
  wchar_t* addon_folder;      // 384 wide characters, no trailing backslash
  HMODULE self_module;
  HANDLE process;
  HANDLE process_heap;
};

extern main_state g_main_state;

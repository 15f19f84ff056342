// What the stand-in reads of the add-on's own records: the shared pointer
// block the add-on leaves in the game image, and its numbered windows.
#pragma once
#include <windows.h>
#include <cstring>

#include "host/main_state.h"

struct item_pool;
struct panel;

// The add-on's shared pointer block, 100 bytes before the end of the image.
inline shared_pointer_block read_shared_block() {
  auto base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  shared_pointer_block block;
  memcpy(&block, base + nt->OptionalHeader.SizeOfImage - 100, sizeof block);
  return block;
}

// The live panel of this name, read in place from the add-on's pool (its
// chunks from the oldest; a chunk hands its slots out from the highest down).
const panel* find_live_panel(const item_pool* pool, const char* name);

// Under the window registry's lock (the stats worker stores its refreshes
// under it), each of the windows <prefix>0 .. <prefix>15 that shown accepts
// is printed. Says "standin: <what>: ..." when the add-on has no registry or
// no such window is open. Returns the windows printed.
int print_numbered_windows(const char* what, const char* prefix, int (*shown)(const panel* window),
                           void (*print)(const char* name, const panel* window));

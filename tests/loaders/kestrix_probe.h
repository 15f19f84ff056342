// Looks into a loaded kestrix module from outside: finds its globals through
// the symbol table of its file, so a loader harness can see how the library
// started without the library exporting anything for it.
#pragma once
#include <windows.h>
#include <cstdint>

// The address of a named global in a loaded kestrix module; null when not
// found, when the module's file is not the loaded image, or when its symbol
// table does not agree with the export table (checked on a known export).
void* find_module_global(HMODULE module, const char* name);

// The once-only start as the module recorded it (its file is read and checked
// once for all the globals).
struct start_view {
  int found;  // every global below was found
  uint32_t start_flag;
  uint32_t start_calls;
  uint32_t start_thread;
  uint32_t entry_family;
  uint32_t dxgi_entry_family;
  uint32_t entry_id;
  uint64_t chainloading_flag;
  HMODULE d3d11_slot;
  HMODULE dxgi_slot;
};
int read_start_view(HMODULE module, start_view* view);

// The full path of a module in small letters, "-" for none.
void get_module_name(HMODULE module, char* name, uint32_t capacity);

// How the stand-in game comes to the add-on: as its d3d11.dll or dxgi.dll (the
// file in the game folder, found first by the loader), or through one of the
// two outside add-on loaders, which the stand-in plays itself.
#pragma once
#include <windows.h>
#include <d3d11.h>
#include <cstdint>

enum entry_mode {
  entry_plain,     // no add-on: the system libraries only
  entry_d3d11,     // d3d11.dll of the game folder, device created through it
  entry_dxgi,      // dxgi.dll of the game folder, the factory made first through it
  entry_loader_a,  // GetAddonDef, then the definition's load callback
  entry_loader_b,  // vyraddon_ exports with the loader's function table
};

struct standin_entry {
  int mode;
  const wchar_t* addon_path;  // the library loaders A and B load
  const wchar_t* chainload_source;  // a library to place in the game folder as the add-on's chain-loaded one
  HMODULE d3d11;
  HMODULE dxgi;
  HMODULE addon;  // the add-on module, whichever way it came in
  PFN_D3D11_CREATE_DEVICE create_device;
  PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN create_device_and_swap_chain;
  IDXGIAdapter* adapter;  // dxgi mode: adapter 0 of the factory made through dxgi.dll
  void* addon_def;        // loader A's definition
  int addon_loaded;       // loader A called the load callback / loader B called vyraddon_load
};

// Parses "plain", "d3d11", "dxgi", "loader-a", "loader-b"; -1 when unknown.
int parse_entry_mode(const char* text);
const char* get_entry_mode_name(int mode);

// Loads what the mode needs before the device exists: the libraries, the
// factory of dxgi mode, the add-on's definition or description. Returns 1,
// or 0 with a message on stdout.
int open_entry(standin_entry* entry);

// After the swap chain exists: loader A calls the load callback, loader B
// raises its swap-chain event. Returns 1, or 0 with a message.
int start_loader_addon(standin_entry* entry);

// Loader B's per-frame event, raised before every Present.
void raise_present_event(standin_entry* entry);

// Loader B calls vyraddon_unload and prints the table's use; releases the adapter.
void close_entry(standin_entry* entry);

// For each chain-loaded library in the process: how many creating calls reached it.
void print_chainload_counts();

// How often the add-on's start-up ran, and whether on `entry_thread` (the
// thread that called its entries); then how long each stage of its start took,
// from the add-on's own marks.
void print_addon_start(const standin_entry* entry, DWORD entry_thread);

// What the add-on did to the game, as another module of the process sees it:
// its state through the block of state pointers at the image's end, every
// hook site's first bytes, and how many of its hook handlers were reached.
void print_addon_hooks(const standin_entry* entry);

// The entries of one channel of the add-on's message log, oldest first, as
// "standin: add-on <label> message: <text>".
void print_addon_messages(const standin_entry* entry, uint32_t channel, const char* label);

// What the add-on's self stats show of the local player's fight (its own
// tally of the self stats agent, all targets, outgoing), as "standin: add-on
// self stats: strike N, hits N, crits N, healing N, barrier N". Read once the
// game's logic has stopped.
void print_addon_self_stats(const standin_entry* entry);

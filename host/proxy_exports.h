// The proxy side of the library: the table of forwarded system entries, the
// loading of the system libraries (or of a chain-loaded library in their
// place) and the resolution of every forwarded entry.
#pragma once
#include <windows.h>
#include <cstdint>

// Forwarded entries: 51 looked up in the d3d11 slot, then 20 in the dxgi slot.
constexpr uint32_t forward_count = 71;
constexpr uint32_t forward_d3d11_count = 51;

// Indices of the five creating entries in the table.
enum forward_index : uint32_t {
  fwd_d3d11_core_create_device = 0,
  fwd_d3d11_create_device = 1,
  fwd_d3d11_create_device_and_swap_chain = 2,
  fwd_create_dxgi_factory = 51,
  fwd_create_dxgi_factory1 = 52,
};

// The forwarding stubs read the entry pointers straight from this record, so
// its layout is fixed: the two module slots, then the 71 entry pointers.
struct forward_table {
  HMODULE d3d11_slot;
  HMODULE dxgi_slot;
  void* entries[forward_count];
};

extern "C" {
extern forward_table g_forward_table;
// The entry names, in table order.
extern const char* const forward_names[forward_count];

// Reached by a forwarding stub whose entry is unresolved: raises 0xC0000002,
// non-continuable, with no arguments.
[[noreturn]] void raise_unresolved_forward();
}

// 1 until the once-only start found that no chain-loaded library took a slot.
extern uint64_t chainloading_flag;

// Writes the own base name (file name without folder, cut at its first dot)
// into name (capacity in wide characters); returns its length.
uint32_t get_own_base_name(wchar_t* name, uint32_t capacity);

// Loads the chain-loaded library and the system d3d11.dll and dxgi.dll into
// the module slots. When a slot stays empty, tells the user and ends the
// process. Runs under the start lock.
void load_system_modules();

// Looks every forwarded entry up in its module slot (null when missing).
void resolve_forwards();

// The once-only start: whichever entry reaches the library first (a creating
// proxy entry, loader A's load callback or loader B's swap-chain event) loads
// the system libraries, resolves the forwards and runs the start-up sequence
// on its own thread. Also the values recorded at load, which it relies on.
#pragma once
#include <windows.h>
#include <psapi.h>
#include <cstdint>

// Guards the once-only start, and besides it the pattern-scan completion
// count, the extension slot table and stack-trace formatting.
extern CRITICAL_SECTION start_lock;
// 0 until the once-only start has resolved the forwards, then 1 for good.
extern volatile uint32_t start_flag;
// How the library was entered first: 11 a Direct3D 11 creating entry, 1 an
// add-on start, 0 a DXGI factory entry.
extern uint32_t entry_family;
// 1 CreateDXGIFactory, 2 CreateDXGIFactory1 came first, else 0.
extern uint32_t dxgi_entry_family;
// 3 D3D11CoreCreateDevice, 4 D3D11CreateDevice, 5 D3D11CreateDeviceAndSwapChain,
// 6 CreateDXGIFactory, 7 CreateDXGIFactory1, 0 an add-on start.
extern uint32_t entry_id;

enum entry_kind : uint32_t {
  entry_d3d11_core_create_device = 3,
  entry_d3d11_create_device = 4,
  entry_d3d11_create_device_and_swap_chain = 5,
  entry_create_dxgi_factory = 6,
  entry_create_dxgi_factory1 = 7,
};

// Base and size of the library's own module.
extern MODULEINFO own_module_info;
// The own module handle (also the mark that the load-time work ran) and the
// process's pseudo handle.
extern HMODULE own_module;
extern HANDLE process_handle;
// The game image's scan range: the image without its first page, so that
// scan_range_start + scan_range_size is the image end. The start-up copies
// it into main_state.
extern uint8_t* scan_range_start;
extern uint64_t scan_range_size;

// Sets up the start lock (idempotent; also run by a static initialiser, so
// that programs without a DllMain of ours have it too).
void init_start_lock();

// The load-time work: records the own module and the process, the locks, the
// counter period, the random seeds, the scan range and the own module range.
// Runs once: 0 when the own module was recorded before, else 1.
int record_load_values(HMODULE own_module);

// Once-only start of a creating entry: 1 when this call did the start.
int start_from_entry(uint32_t kind);

// Once-only start of the add-on loaders (loader A's load callback and loader
// B's swap-chain-created event).
extern "C" void start_once();

// The start-up sequence (host/startup.h), run once on the first entry's
// thread outside the start lock, through this slot (a test that stands where
// a game calls the entries may put a routine of its own there); how often the
// start handed over and the thread of its first hand-over.
void start_program();
extern void (*start_program_routine)();
extern volatile LONG start_program_calls;
extern volatile DWORD start_program_thread;

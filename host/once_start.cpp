#include "host/once_start.h"
#include "host/proxy_exports.h"
#include "host/main_state.h"
#include "foundation/memory.h"
#include "foundation/timing.h"

CRITICAL_SECTION start_lock;
volatile uint32_t start_flag;
uint32_t entry_family;
uint32_t dxgi_entry_family;
uint32_t entry_id;
MODULEINFO own_module_info;
HMODULE own_module;
HANDLE process_handle;
uint8_t* scan_range_start;
uint64_t scan_range_size;
void (*start_program_routine)() = start_program;
volatile LONG start_program_calls;
volatile DWORD start_program_thread;

namespace {
volatile LONG start_lock_ready;

struct start_lock_setup {
  start_lock_setup() { init_start_lock(); }
} start_lock_at_load;

// The once-only start itself; family values as they are to be recorded.
int run_once_start(uint32_t family, uint32_t dxgi_family, uint32_t kind) {
  enter_lock(&start_lock);
  if (start_flag) {
    leave_lock(&start_lock);
    return 0;
  }
  entry_family = family;
  dxgi_entry_family = dxgi_family;
  entry_id = kind;
  load_system_modules();
  resolve_forwards();
  // set before the lock is left: a second entry forwards at once and does
  // not wait for the start-up sequence below
  InterlockedExchange((volatile LONG*)&start_flag, 1);
  leave_lock(&start_lock);
  if (InterlockedIncrement(&start_program_calls) == 1) start_program_thread = GetCurrentThreadId();
  start_program_routine();
  return 1;
}
}  // namespace

void init_start_lock() {
  if (InterlockedCompareExchange(&start_lock_ready, 1, 0) == 0) {
    init_lock(&start_lock);
    InterlockedExchange(&start_lock_ready, 2);
  }
  while (start_lock_ready != 2) YieldProcessor();
}

int record_load_values(HMODULE module) {
  if (own_module) return 0;
  own_module = module;
  process_handle = GetCurrentProcess();
  init_start_lock();
  init_alloc_stats();

  // the counter period and the random seeds (done once, whichever comes first)
  init_timing();

  MODULEINFO game_info = {};
  GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &game_info, sizeof game_info);
  GetModuleInformation(GetCurrentProcess(), module, &own_module_info, sizeof own_module_info);

  // the game image without its first page, where the signature scan looks
  scan_range_start = (uint8_t*)game_info.lpBaseOfDll;
  scan_range_size = game_info.SizeOfImage;
  if (scan_range_start) {
    scan_range_start += 4096;
    scan_range_size -= 4096;
  }
  g_main_state.scan_start = scan_range_start;
  g_main_state.scan_size = scan_range_size;
  return 1;
}

int start_from_entry(uint32_t kind) {
  uint32_t family = kind <= entry_d3d11_create_device_and_swap_chain ? 11 : 0;
  uint32_t dxgi_family = kind == entry_create_dxgi_factory ? 1 : kind == entry_create_dxgi_factory1 ? 2 : 0;
  return run_once_start(family, dxgi_family, kind);
}

void start_once() { run_once_start(1, 0, 0); }

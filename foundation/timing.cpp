/*
 * Supplies clocks, pauses, random numbers and a few queries about the system and its windows. A
 * static object runs init_timing when the module loads, which stores the performance counter's
 * period and stirs the random seed; get_precise_time then uses that period or falls back to the
 * millisecond clock. The elapsed-time tests read the time through tick_source, so replacing that
 * pointer moves them and get_tick_ms together, while get_precise_time does not follow it. Both
 * sleeps go through delay, which looks up NtDelayExecution when it is still unset and uses SleepEx
 * without it.
 */
#include "foundation/timing.h"
#include "foundation/memory.h"
#include <cmath>
#include <cstdlib>
#include <cstring>

double qpc_period;
random_state g_random_state = {123456789u, 362436069u, 521288629u};

static uint32_t system_tick() { return timeGetTime(); }
uint32_t (*tick_source)() = system_tick;

delay_execution_fn delay_execution;

int is_delay_execution_resolved() { return delay_execution ? 1 : 0; }

int resolve_delay_execution() {
  // A pointer already in place is kept, so a test's replacement is not overwritten by the lookup
  // in the sleeps.
  if (!delay_execution) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll) delay_execution = (delay_execution_fn)(void*)GetProcAddress(ntdll, "NtDelayExecution");
  }
  return delay_execution ? 1 : 0;
}

static volatile LONG timing_ready;

void init_timing() {
  // The exchange lets the first caller through and turns later ones away, since a second run would
  // add to x again.
  if (InterlockedCompareExchange(&timing_ready, 1, 0) != 0) return;
  LARGE_INTEGER frequency;
  if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart)
    qpc_period = 1.0 / (double)frequency.QuadPart;
  seed_random(timeGetTime());
}

void seed_random(uint32_t seed) {
  srand(seed);
  // one rand() into each half of x, each half wrapping within 16 bits
  uint32_t low = (g_random_state.x + (uint32_t)rand()) & 0xFFFFu;
  // No carry passes between the halves: with x at 0x075BCD15 and a first rand() of 0x4000, low
  // becomes 0x0D15 and the upper half sees nothing of the overflow.
  uint32_t high = ((g_random_state.x >> 16) + (uint32_t)rand()) & 0xFFFFu;
  g_random_state.x = (high << 16) | low;
}

namespace {
struct timing_setup {
  timing_setup() { init_timing(); }
} timing_setup_at_load;
}  // namespace

uint32_t get_tick_ms() { return tick_source(); }

int has_elapsed(uint64_t start, uint64_t duration) {
  // Subtracting in 32 bits survives the clock's wrap: start 0xFFFFFFF0 and a tick of 0x10 give 32
  // ms. At exactly duration neither this test nor is_within holds.
  uint32_t passed = tick_source() - (uint32_t)start;
  return passed > duration ? 1 : 0;
}

int is_within(uint64_t start, uint64_t duration) {
  uint32_t passed = tick_source() - (uint32_t)start;
  return passed < duration ? 1 : 0;
}

uint64_t get_precise_time(int32_t unit_scale) {
  double seconds;
  LARGE_INTEGER counter;
  if (qpc_period != 0.0 && QueryPerformanceCounter(&counter))
    seconds = (double)counter.QuadPart * qpc_period;
  else
    seconds = (double)timeGetTime() / 1000.0;
  // unit_scale is units per second: 1.5 s at a scale of 1000 gives 1500, with any fraction cut
  // off.
  return (uint64_t)(seconds * (double)unit_scale);
}

// The interval is computed in 64 bits: milliseconds x -10000 overflows 32
// bits past 214748 ms and would turn a long sleep into a wrong one.
static uint32_t delay(int32_t milliseconds, BOOLEAN alertable) {
  if (!resolve_delay_execution()) {
    // 0xC0 is the status NtDelayExecution itself gives when a queued procedure call ends the wait,
    // so callers see one code on both paths.
    return SleepEx(milliseconds < 0 ? 0 : (DWORD)milliseconds, alertable) == WAIT_IO_COMPLETION ? 0xC0u : 0u;
  }
  LARGE_INTEGER interval;
  interval.QuadPart = (int64_t)milliseconds * -10000LL;
  return (uint32_t)delay_execution(alertable, &interval);
}

uint32_t sleep_ms(int32_t milliseconds) { return delay(milliseconds, FALSE); }
uint32_t sleep_ms_alertable(int32_t milliseconds) { return delay(milliseconds, TRUE); }

uint32_t generate_random() {
  random_state& s = g_random_state;
  uint32_t t = s.x ^ (s.x << 16);
  t ^= t >> 5;
  t ^= t << 1;
  uint32_t old_y = s.y, old_z = s.z;
  s.x = old_y;
  s.y = old_z;
  s.z = t ^ old_y ^ old_z;
  return s.z;
}

float generate_random_float(float a, float b) {
  // rand() gives at most 32767 in the Windows runtime, so the factor runs from 0 to 32767/32768.
  return (float)rand() * (1.0f / 32768.0f) * (b - a) + a;
}

// The caller sets the structure's size field first. A result of 0 is success; 0xFFFFFFFF means the
// system function could not be found.
uint32_t get_os_version(RTL_OSVERSIONINFOW* version) {
  typedef LONG(NTAPI * get_version_fn)(RTL_OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll) return 0xFFFFFFFFu;
  get_version_fn fn = (get_version_fn)(void*)GetProcAddress(ntdll, "RtlGetVersion");
  if (!fn) return 0xFFFFFFFFu;
  return (uint32_t)fn(version);
}

uint32_t get_min_cache_size() {
  DWORD length = 0;
  GetLogicalProcessorInformation(nullptr, &length);
  if (length == 0) return 0xFFFFFFFFu;
  auto* info = (SYSTEM_LOGICAL_PROCESSOR_INFORMATION*)alloc_bytes(length);
  uint32_t smallest = 0xFFFFFFFFu;
  if (GetLogicalProcessorInformation(info, &length)) {
    uint32_t n = length / sizeof(*info);
    for (uint32_t i = 0; i < n; i++)
      if (info[i].Relationship == RelationCache && info[i].Cache.Size < smallest) smallest = info[i].Cache.Size;
  }
  free_bytes(info);
  return smallest;
}

namespace {
struct window_search {
  HWND window;
  uint32_t process_id;
};

void init_window_search(window_search* search, uint32_t process_id) {
  search->window = nullptr;
  search->process_id = process_id;
}

BOOL CALLBACK match_process_window(HWND window, LPARAM parameter) {
  auto* search = (window_search*)parameter;
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->process_id) {
    search->window = window;
    // EnumWindows also returns FALSE when it fails; this last-error value tells
    // find_process_window that a match ended the walk.
    SetLastError(0xFFFFFFFFu);
    return FALSE;
  }
  return TRUE;
}
}  // namespace

HWND find_process_window(uint32_t process_id) {
  window_search search;
  init_window_search(&search, process_id);
  SetLastError(0);
  BOOL finished = EnumWindows(match_process_window, (LPARAM)&search);
  if (!finished && GetLastError() == 0xFFFFFFFFu) return search.window;
  return nullptr;
}

uint32_t count_leading_nonzero(const uint32_t* values, uint32_t count) {
  uint32_t n = 0;
  while (n < count && values[n]) n++;
  return n;
}

const uint8_t* find_bytes(const uint8_t* range, const uint8_t* pattern, uint32_t range_length,
                          uint32_t pattern_length) {
  if (range_length <= pattern_length) return nullptr;
  if (pattern_length == 0) return range;
  uint32_t last = range_length - pattern_length;  // positions below this are tested
  for (uint32_t i = 0; i < last; i++) {
    if (range[i] == pattern[0] && memcmp(range + i, pattern, pattern_length) == 0) return range + i;
  }
  return nullptr;
}

float measure_distance(const float* a, const float* b) {
  float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

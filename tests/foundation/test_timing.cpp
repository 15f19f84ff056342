#include <gtest/gtest.h>
#include <windows.h>
#include "foundation/fake_clock.h"
#include "foundation/timing.h"

#include <cstdlib>
#include <vector>

TEST(timing, elapsed_and_within_across_a_wrap_of_the_clock) {
  fake_clock clock;
  struct {
    uint32_t start, now;
    int elapsed, within;
  } cases[] = {
      {1000, 1000, 0, 1},                  // no time passed
      {1000, 13000, 0, 0},                 // exactly the duration: neither more nor less
      {1000, 13001, 1, 0},
      {0xFFFFF000u, 0xFFFFF000u + 11999u, 0, 1},  // wraps past 2^32 on the way
      {0xFFFFF000u, 0xFFFFF000u + 12001u, 1, 0},
      {0xFFFFFFFFu, 12000u, 1, 0},         // 12001 ms across the wrap
  };
  for (auto& c : cases) {
    clock.now = c.now;
    EXPECT_EQ(has_elapsed(c.start, 12000), c.elapsed) << c.start << " " << c.now;
    EXPECT_EQ(is_within(c.start, 12000), c.within) << c.start << " " << c.now;
  }
  // a 64-bit start is taken by its low 32 bits, as the tick counter is
  clock.now = 5;
  EXPECT_EQ(has_elapsed(0x100000000ull + 0xFFFFFFF0ull, 12000), 0);
}

TEST(timing, xorshift_sequence_from_the_initial_seeds) {
  random_state saved = g_random_state;
  g_random_state = {123456789u, 362436069u, 521288629u};
  uint32_t x = 123456789u, y = 362436069u, z = 521288629u;
  for (int i = 0; i < 3; i++) {
    uint32_t t = x ^ (x << 16);
    t ^= t >> 5;
    t ^= t << 1;
    uint32_t nz = t ^ y ^ z;
    x = y;
    y = z;
    z = nz;
    EXPECT_EQ(generate_random(), z) << i;
  }
  g_random_state = {123456789u, 362436069u, 521288629u};
  EXPECT_EQ(generate_random(), 1588437975u);  // first value, worked out independently
  g_random_state = saved;
}

TEST(timing, the_load_time_seed_changes_only_x) {
  // y and z keep their starting values until something draws from the generator
  random_state s = g_random_state;
  EXPECT_EQ(s.y, 362436069u);
  EXPECT_EQ(s.z, 521288629u);
  // x got one rand() (0 to 0x7FFF) in each 16-bit half of 123456789 (0x075BCD15)
  EXPECT_NE(s.x, 123456789u);
  EXPECT_LE(((s.x & 0xFFFFu) - 0xCD15u) & 0xFFFFu, 0x7FFFu) << std::hex << s.x;
  EXPECT_LE(((s.x >> 16) - 0x075Bu) & 0xFFFFu, 0x7FFFu) << std::hex << s.x;
  // the rule from a known seed: the first rand() to the low half, the second
  // to the high half, each wrapping within its 16 bits
  for (uint32_t seed : {1u, 77u, 123456u}) {
    g_random_state = {123456789u, 362436069u, 521288629u};
    seed_random(seed);
    srand(seed);
    uint32_t first = (uint32_t)rand(), second = (uint32_t)rand();
    uint32_t low = (0xCD15u + first) & 0xFFFFu, high = (0x075Bu + second) & 0xFFFFu;
    EXPECT_EQ(g_random_state.x, (high << 16) | low) << seed;
    EXPECT_EQ(g_random_state.y, 362436069u);
    EXPECT_EQ(g_random_state.z, 521288629u);
  }
  g_random_state = s;
}

namespace {
struct delay_call {
  BOOLEAN alertable;
  int64_t interval;
};
std::vector<delay_call> delays;
LONG NTAPI record_delay(BOOLEAN alertable, const LARGE_INTEGER* interval) {
  delays.push_back({alertable, interval->QuadPart});
  return 0;
}
}  // namespace

// The interval of the system's sleep is milliseconds x -10000 in 100-ns
// units: past 214748 ms that no longer fits 32 bits.
TEST(timing, sleep_intervals_are_computed_in_64_bits) {
  ASSERT_EQ(resolve_delay_execution(), 1);
  delay_execution_fn saved = delay_execution;
  delay_execution = record_delay;
  delays.clear();
  EXPECT_EQ(sleep_ms(300000), 0u);
  EXPECT_EQ(sleep_ms_alertable(214749), 0u);
  EXPECT_EQ(sleep_ms(1), 0u);
  delay_execution = saved;
  ASSERT_EQ(delays.size(), 3u);
  EXPECT_EQ(delays[0].interval, -3000000000ll);
  EXPECT_FALSE(delays[0].alertable);
  EXPECT_EQ(delays[1].interval, -2147490000ll);
  EXPECT_TRUE(delays[1].alertable);
  EXPECT_EQ(delays[2].interval, -10000ll);
}

TEST(timing, random_floats_stay_in_range) {
  for (int i = 0; i < 1000; i++) {
    float f = generate_random_float(2.0f, 5.0f);
    EXPECT_GE(f, 2.0f);
    EXPECT_LT(f, 5.0f);
  }
}

TEST(timing, find_bytes_tests_every_position_but_the_last) {
  uint8_t range[1024] = {};
  const uint8_t pattern[5] = {1, 2, 3, 4, 5};
  struct {
    uint32_t at;
    bool found;
  } cases[] = {{0, true}, {500, true}, {1018, true}, {1019, false}};
  for (auto& c : cases) {
    memset(range, 0, sizeof range);
    memcpy(range + c.at, pattern, 5);
    const uint8_t* hit = find_bytes(range, pattern, 1024, 5);
    if (c.found)
      EXPECT_EQ(hit, range + c.at) << c.at;
    else
      EXPECT_EQ(hit, nullptr) << c.at;  // a pattern ending exactly at the range end
  }
  EXPECT_EQ(find_bytes(range, pattern, 5, 5), nullptr);  // range not longer than the pattern
  EXPECT_EQ(find_bytes(range, pattern, 4, 5), nullptr);
  uint8_t two[12] = {1, 2, 3, 9, 1, 2, 3, 4, 5, 0, 1, 2};
  EXPECT_EQ(find_bytes(two, pattern, 12, 5), two + 4);  // the first full match, past a partial one
}

TEST(timing, count_leading_nonzero) {
  const uint32_t a[] = {3, 5, 0, 7};
  const uint32_t b[] = {1, 2};
  EXPECT_EQ(count_leading_nonzero(a, 4), 2u);
  EXPECT_EQ(count_leading_nonzero(b, 2), 2u);
  EXPECT_EQ(count_leading_nonzero(a, 1), 1u);
  EXPECT_EQ(count_leading_nonzero(a, 0), 0u);
}

TEST(timing, distance) {
  float a[3] = {1, 2, 3}, b[3] = {4, 6, 3};
  EXPECT_FLOAT_EQ(measure_distance(a, b), 5.0f);
}

TEST(timing, sleeps_and_precise_time) {
  EXPECT_GT(qpc_period, 0.0);
  uint64_t t0 = get_precise_time(1000000);
  DWORD w0 = timeGetTime();
  EXPECT_EQ(sleep_ms(50), 0u);
  uint64_t us = get_precise_time(1000000) - t0;
  EXPECT_GE(us, 45000u);
  EXPECT_GE(timeGetTime() - w0, 45u);
  EXPECT_LT(us, 2000000u);
  uint64_t ms = get_precise_time(1000);
  EXPECT_NEAR((double)ms, (double)get_precise_time(1000000) / 1000.0, 5.0);
}

namespace {
volatile LONG apc_ran;
void CALLBACK mark_apc(ULONG_PTR) { InterlockedIncrement(&apc_ran); }
}  // namespace

TEST(timing, alertable_sleep_runs_queued_calls_and_plain_sleep_does_not) {
  apc_ran = 0;
  QueueUserAPC(mark_apc, GetCurrentThread(), 0);
  sleep_ms(20);
  EXPECT_EQ(apc_ran, 0);
  uint32_t status = sleep_ms_alertable(2000);
  EXPECT_EQ(apc_ran, 1);
  EXPECT_EQ(status, 0xC0u);  // woken by the call (STATUS_USER_APC)
}

TEST(timing, system_queries) {
  RTL_OSVERSIONINFOW v = {};
  v.dwOSVersionInfoSize = sizeof(v);
  EXPECT_EQ(get_os_version(&v), 0u);
  EXPECT_GE(v.dwMajorVersion, 5u);
  // a real size: the smallest of the processor's caches, never the "none" value
  uint32_t cache = get_min_cache_size();
  EXPECT_NE(cache, 0xFFFFFFFFu);
  EXPECT_GE(cache, 1024u);
  EXPECT_LE(cache, 64u << 20);
  DWORD length = 0;
  GetLogicalProcessorInformation(nullptr, &length);
  std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION));
  ASSERT_TRUE(GetLogicalProcessorInformation(info.data(), &length));
  uint32_t smallest = 0xFFFFFFFFu;
  for (const auto& entry : info)
    if (entry.Relationship == RelationCache && entry.Cache.Size < smallest) smallest = entry.Cache.Size;
  EXPECT_EQ(cache, smallest);
  EXPECT_NE(get_tick_ms(), 0u);
}

TEST(timing, finds_the_first_window_of_a_process) {
  if (!getenv("DISPLAY")) GTEST_SKIP() << "no display";
  WNDCLASSW wc = {};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"kx_timing_probe";
  RegisterClassW(&wc);
  HWND w = CreateWindowW(L"kx_timing_probe", L"probe", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr,
                         wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  HWND found = find_process_window(GetCurrentProcessId());
  EXPECT_NE(found, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(found, &owner);
  EXPECT_EQ(owner, GetCurrentProcessId());
  EXPECT_EQ(find_process_window(0xFFFFFFF0u), nullptr);
  DestroyWindow(w);
}

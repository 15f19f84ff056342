// Clocks, pauses, random numbers and a few questions to the system.
#pragma once
#include <windows.h>
#include <cstdint>
#include <mmsystem.h>

extern double qpc_period;  // seconds per performance-counter tick; 0 without one

struct random_state {
  uint32_t x, y, z;
};
extern random_state g_random_state;

// Set up at load (idempotent): the counter period and the random seeds.
void init_timing();
// The load's change of the seeds: the runtime's generator seeded with seed,
// then one rand() added to each 16-bit half of x (each half wrapping).
void seed_random(uint32_t seed);

uint32_t get_tick_ms();
int has_elapsed(uint64_t start, uint64_t duration);
int is_within(uint64_t start, uint64_t duration);
uint64_t get_precise_time(int32_t unit_scale);
uint32_t sleep_ms(int32_t milliseconds);
uint32_t sleep_ms_alertable(int32_t milliseconds);
uint32_t generate_random();
float generate_random_float(float a, float b);
uint32_t get_os_version(RTL_OSVERSIONINFOW* version);
uint32_t get_min_cache_size();
HWND find_process_window(uint32_t process_id);
uint32_t count_leading_nonzero(const uint32_t* values, uint32_t count);
const uint8_t* find_bytes(const uint8_t* range, const uint8_t* pattern, uint32_t range_length,
                          uint32_t pattern_length);
float measure_distance(const float* a, const float* b);

// The clock the routines read; tests replace it to cross a 2^32 wrap.
extern uint32_t (*tick_source)();
// Resolves NtDelayExecution (done at start-up; the sleeps resolve it lazily too).
int resolve_delay_execution();
// The entry the sleeps call, given the interval in 100-ns units (negative:
// relative); tests put their own in place.
typedef LONG(NTAPI* delay_execution_fn)(BOOLEAN alertable, const LARGE_INTEGER* interval);
extern delay_execution_fn delay_execution;
// 1 when NtDelayExecution was resolved already (the start-up asks before it
// resolves it).
int is_delay_execution_resolved();

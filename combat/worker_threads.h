// The combat model's four threads. The event thread only waits alertably, so
// that the combat events queued to it as asynchronous procedure calls run one
// after another on one thread. The three timed workers run a pass at a fixed
// rate: the combat tick every 100 ms, the stats worker every 100 ms and the
// agent thread every 10 ms (the passes are in combat/worker_passes.h).
//
// The first game tick starts them (start_worker_threads, each given the game
// context); the game's shutdown stops them (stop_worker_threads). A worker
// ends when it finds -1 in its handle slot: a timed worker after the pass and
// wait in progress, the event thread as soon as the stop's wake-up call has
// run.
#pragma once
#include <windows.h>
#include <cstdint>

#include "host/main_state.h"

enum timed_worker_index { timed_combat_tick = 0, timed_stats_worker = 1, timed_agent_thread = 2 };

// The worker words: the four handles (-1 when none), the pass statistics
// and the two clock-fault flags a combat log reports are words of the main
// record, reached here by name; the last clock readings the timed workers
// share are this file's own.
struct worker_state {
  HANDLE volatile& event_thread;
  HANDLE volatile& combat_tick_thread;
  HANDLE volatile& stats_worker;
  HANDLE volatile& agent_thread;
  worker_pass_stats (&pass_stats)[3];  // by timed_worker_index
  volatile uint32_t& qpc_not_invariant;
  volatile uint32_t& timegettime_not_invariant;
  // last readings of the precise clock (ms) and of timeGetTime, shared by
  // the timed workers; valid once readings_taken is set
  int64_t last_precise_ms;
  uint64_t last_tick;
  uint32_t readings_taken;
};
extern worker_state g_worker_state;

// The clocks a pacing record reads and the sleep it waits with (tests give
// their own).
struct worker_clock {
  uint64_t (*precise_ms)();  // get_precise_time(1000)
  uint32_t (*tick_ms)();     // timeGetTime
  uint32_t (*sleep_alertable)(int32_t milliseconds);
};
extern const worker_clock g_system_worker_clock;

// The fixed-rate wait of one timed worker, held by the thread for its life.
struct pacing_record {
  int64_t period;         // ms between passes
  int64_t step;           // ms added to the period each time a clock runs backwards
  int64_t next_sleep;     // ms to sleep at the next wait
  int64_t next_deadline;  // precise ms at which the next pass is due
  uint16_t precise_clock_warned;
  uint16_t tick_clock_warned;
  const worker_clock* clock;  // null: the system's
};

// period and step in ms; the first deadline is one period from now
void init_pacing(pacing_record* record, int64_t period, int64_t step, const worker_clock* clock);
// Sleeps the time left of this period (queued calls run meanwhile), checks
// the clocks and schedules the next period; returns the period in ms.
int64_t wait_next_period(pacing_record* record);
// Counts the one-second windows of the pass statistics (now: timeGetTime ms).
void note_pass_window(worker_pass_stats* stats, uint32_t now);

// The thread routines; each is given the game context and returns 0.
DWORD WINAPI run_event_thread(void* game_context);
DWORD WINAPI run_combat_tick_thread(void* game_context);
DWORD WINAPI run_stats_worker(void* game_context);
DWORD WINAPI run_agent_thread(void* game_context);

// Creates the four threads in the order combat tick, stats worker, agent
// thread, event thread. Each is created suspended, its handle is stored in
// its slot and only then is it resumed, so no worker sees -1 before its
// handle is there. Returns the number started; a thread that cannot be
// created is reported on the text log and its slot stays -1.
uint32_t start_worker_threads(void* game_context);
// Stores -1 in each slot that holds a handle (event thread, combat tick,
// stats worker, agent thread), wakes the event thread from its long sleep
// with a call queued before its handle is closed, and closes the handles.
// Returns the number of threads told to end.
uint32_t stop_worker_threads();
// The slots back to -1 and the flags, statistics and readings to zero (at
// start-up; tests).
void reset_worker_state();

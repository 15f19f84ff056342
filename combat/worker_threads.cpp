/*
 * Runs the combat model's threads: starts them, paces their passes and tells them to end. Each
 * thread watches its own handle slot in g_worker_state, and INVALID_HANDLE_VALUE there is the
 * signal to leave its loop. The timed workers share run_timed_worker, which runs a pass, measures
 * it, and lets wait_next_period sleep and set the following sleep from how late it woke. The event
 * thread runs no pass and only sleeps alertably. The last clock readings are shared under
 * readings_lock, so a clock running backwards shows up even between threads.
 */
#include "combat/worker_threads.h"

#include <mmsystem.h>

#include "combat/combat_context.h"
#include "combat/worker_passes.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"

worker_state g_worker_state = {
    g_main_state.event_thread, g_main_state.combat_tick_thread, g_main_state.stats_worker,
    g_main_state.agent_thread, g_main_state.thread_stats,       g_main_state.qpc_not_invariant,
    g_main_state.timegettime_not_invariant, 0, 0, 0};

namespace {

constexpr int32_t event_thread_sleep_ms = 214748;  // the longest sleep_ms_alertable takes
constexpr int64_t tick_period_ms = 100;
constexpr int64_t stats_period_ms = 100;
constexpr int64_t agent_period_ms = 10;

uint64_t system_precise_ms() { return get_precise_time(1000); }
uint32_t system_tick_ms() { return timeGetTime(); }

// The read, the comparison with the shared last reading and the store happen
// under one lock: two workers waking together would otherwise store their
// readings out of order and the later one would see its clock "run
// backwards" against the other's newer value.
SRWLOCK readings_lock = SRWLOCK_INIT;

struct clock_reading {
  int64_t precise_ms;
  bool precise_backwards;
  bool tick_backwards;
};

// The first reading after a reset has nothing to compare with, so it reports neither clock as
// backwards.
clock_reading read_clocks(const worker_clock* c) {
  worker_state& w = g_worker_state;
  clock_reading r;
  AcquireSRWLockExclusive(&readings_lock);
  r.precise_ms = (int64_t)c->precise_ms();
  uint32_t t = c->tick_ms();
  bool have = w.readings_taken != 0;
  r.precise_backwards = have && r.precise_ms < w.last_precise_ms;
  // timeGetTime wraps every 49.7 days: compare the difference, not the values
  r.tick_backwards = have && (int32_t)(t - (uint32_t)w.last_tick) < 0;
  w.last_precise_ms = r.precise_ms;
  w.last_tick = t;
  w.readings_taken = 1;
  ReleaseSRWLockExclusive(&readings_lock);
  return r;
}

// Empty on purpose: the delivery of any queued call ends an alertable sleep, and that is all the
// stop needs.
void CALLBACK wake_up(ULONG_PTR) {}

struct timed_worker {
  HANDLE volatile* slot;
  worker_pass_stats* stats;
  int64_t period;
  void (*pass)(combat_context* ctx);
};

// The slot is read once per round, so a stop takes effect after the current pass and its wait. The
// pacing record lives on this thread's stack and needs no lock.
DWORD run_timed_worker(const timed_worker& w, void* game_context) {
  register_game_thread(game_context);
  pacing_record pacing;
  init_pacing(&pacing, w.period, w.period, nullptr);
  worker_pass_stats* s = w.stats;
  while (*w.slot != INVALID_HANDLE_VALUE) {
    s->passes_this_second++;
    s->total_passes++;
    uint64_t t0 = get_precise_time(1000000);
    w.pass(&g_combat_context);
    s->last_pass_us = get_precise_time(1000000) - t0;
    wait_next_period(&pacing);
    note_pass_window(s, timeGetTime());
  }
  return 0;
}

struct worker_start {
  const char* name;
  HANDLE volatile* slot;
  LPTHREAD_START_ROUTINE routine;
  int priority;
};

}  // namespace

const worker_clock g_system_worker_clock = {system_precise_ms, system_tick_ms, sleep_ms_alertable};

// Takes readings_lock because the readings must change together with readings_taken.
void reset_worker_state() {
  worker_state& w = g_worker_state;
  AcquireSRWLockExclusive(&readings_lock);
  w.event_thread = INVALID_HANDLE_VALUE;
  w.combat_tick_thread = INVALID_HANDLE_VALUE;
  w.stats_worker = INVALID_HANDLE_VALUE;
  w.agent_thread = INVALID_HANDLE_VALUE;
  for (worker_pass_stats& s : w.pass_stats) s = worker_pass_stats{};
  w.qpc_not_invariant = 0;
  w.timegettime_not_invariant = 0;
  w.last_precise_ms = 0;
  w.last_tick = 0;
  w.readings_taken = 0;
  ReleaseSRWLockExclusive(&readings_lock);
}

namespace {
struct state_at_load {
  state_at_load() { reset_worker_state(); }
} state_at_load_instance;
}  // namespace

void init_pacing(pacing_record* r, int64_t period, int64_t step, const worker_clock* clock) {
  r->clock = clock;
  const worker_clock* c = clock ? clock : &g_system_worker_clock;
  r->period = period;
  r->step = step;
  r->next_sleep = period;
  r->next_deadline = (int64_t)c->precise_ms() + period;
  r->precise_clock_warned = 0;
  r->tick_clock_warned = 0;
}

// Sleeps the time worked out by the previous call, then measures how late it woke, which includes
// the pass itself. With a period of 100 and passes of 20 ms, the first wait sleeps 100 and wakes
// at 120, 20 late; the next sleeps 80 and wakes at 220, so passes stay 100 ms apart.
int64_t wait_next_period(pacing_record* r) {
  const worker_clock* c = r->clock ? r->clock : &g_system_worker_clock;
  if (r->next_sleep) c->sleep_alertable((int32_t)r->next_sleep);

  clock_reading k = read_clocks(c);
  uint32_t thread = GetCurrentThreadId();
  if (k.precise_backwards) {
    if (!r->precise_clock_warned) {
      r->precise_clock_warned = 1;
      log_printf("warning: thread %u queryperformancecounter timer not invariant", thread);
    }
    log_printf("warning: thread %u queryperformancecounter time adjustment", thread);
    g_worker_state.qpc_not_invariant = 1;
    // The longer period stays for the life of the record: a 100 ms worker runs every 200 ms after
    // one backward reading, and every 300 ms if both clocks fail in the same wait.
    r->period += r->step;
  }
  if (k.tick_backwards) {
    if (!r->tick_clock_warned) {
      r->tick_clock_warned = 1;
      log_printf("warning: thread %u timegettime timer not invariant", thread);
    }
    g_worker_state.timegettime_not_invariant = 1;
    r->period += r->step;
  }

  int64_t late = k.precise_ms - r->next_deadline;
  // With a period of 100 and 350 late, lost is 349 / 100 = 3, leaving 50 late and a sleep of 50.
  // The - 1 leaves an exact multiple one full period late: 200 gives lost 1, late 100 and no
  // sleep.
  if (late > r->period) {
    // the periods lost beyond one are skipped, not made up
    int64_t lost = (late - 1) / r->period;
    late -= lost * r->period;
    r->next_deadline += lost * r->period;
  }
  int64_t sleep = r->period - late;
  if (sleep < 0) sleep = 0;
  // A queued call can end the sleep early, which makes late negative; the cap keeps the next sleep
  // within one period.
  if (sleep > r->period) sleep = r->period;
  r->next_sleep = sleep;
  r->next_deadline += r->period;
  return r->period;
}

void note_pass_window(worker_pass_stats* s, uint32_t now) {
  uint32_t end = (uint32_t)s->window_end;
  // past the window end + 1000 ms, as a difference so it survives the wrap
  if (s->window_end != 0 && (int32_t)(now - (end + 1000)) <= 0) return;
  // Advances from the previous end, not from now, so a late call does not shift the later windows.
  // A window_end of 0 means none has been opened, and the first one is set from now.
  s->window_end = (uint32_t)((s->window_end ? end : now) + 1000);
  s->passes_per_second = s->passes_this_second;
  s->passes_this_second = 0;
}

// Each queued call also ends the sleep, so the loop checks the slot and sleeps again until the
// stop has stored INVALID_HANDLE_VALUE.
DWORD WINAPI run_event_thread(void* game_context) {
  register_game_thread(game_context);
  worker_state& w = g_worker_state;
  set_event_thread(w.event_thread);
  // a stop that came between the read and the registration leaves no stale
  // handle behind
  if (w.event_thread == INVALID_HANDLE_VALUE) set_event_thread(INVALID_HANDLE_VALUE);
  while (w.event_thread != INVALID_HANDLE_VALUE) sleep_ms_alertable(event_thread_sleep_ms);
  return 0;
}

DWORD WINAPI run_combat_tick_thread(void* game_context) {
  worker_state& w = g_worker_state;
  return run_timed_worker({&w.combat_tick_thread, &w.pass_stats[timed_combat_tick], tick_period_ms, combat_tick},
                          game_context);
}

DWORD WINAPI run_stats_worker(void* game_context) {
  worker_state& w = g_worker_state;
  return run_timed_worker({&w.stats_worker, &w.pass_stats[timed_stats_worker], stats_period_ms, refresh_panels},
                          game_context);
}

DWORD WINAPI run_agent_thread(void* game_context) {
  worker_state& w = g_worker_state;
  return run_timed_worker({&w.agent_thread, &w.pass_stats[timed_agent_thread], agent_period_ms, tick_agents},
                          game_context);
}

uint32_t start_worker_threads(void* game_context) {
  worker_state& w = g_worker_state;
  const worker_start order[4] = {
      {"combat_tick_thread", &w.combat_tick_thread, run_combat_tick_thread, THREAD_PRIORITY_BELOW_NORMAL},
      {"stats_worker", &w.stats_worker, run_stats_worker, THREAD_PRIORITY_BELOW_NORMAL},
      {"agent_thread", &w.agent_thread, run_agent_thread, THREAD_PRIORITY_NORMAL},
      {"event_thread", &w.event_thread, run_event_thread, THREAD_PRIORITY_NORMAL},
  };
  uint32_t started = 0;
  for (const worker_start& s : order) {
    HANDLE h = CreateThread(nullptr, 0, s.routine, game_context, CREATE_SUSPENDED, nullptr);
    if (!h) {
      // Read before logging, since later calls may overwrite the thread's last error.
      DWORD error = GetLastError();
      log_printf("error: failed to create thread %s: error %lu (%s)", s.name, error, get_error_text(error));
      continue;
    }
    // Set while the thread is still suspended, so even its first pass runs at this priority.
    SetThreadPriority(h, s.priority);
    *s.slot = h;
    ResumeThread(h);
    started++;
  }
  return started;
}

// Signals the threads but does not wait for them: on return a timed worker may still be inside a
// pass that uses g_combat_context. Slots already at INVALID_HANDLE_VALUE are skipped, so a second
// call returns 0.
uint32_t stop_worker_threads() {
  worker_state& w = g_worker_state;
  HANDLE volatile* slots[4] = {&w.event_thread, &w.combat_tick_thread, &w.stats_worker, &w.agent_thread};
  uint32_t stopped = 0;
  for (HANDLE volatile* slot : slots) {
    HANDLE h = *slot;
    if (h == INVALID_HANDLE_VALUE) continue;
    *slot = INVALID_HANDLE_VALUE;
    if (slot == &w.event_thread) {
      // producers stop queueing to it, then its long sleep is cut short; the
      // call must be queued while the handle is still open
      set_event_thread(INVALID_HANDLE_VALUE);
      QueueUserAPC(wake_up, h, 0);
    }
    // Closing the handle does not end the thread, which leaves its loop by itself.
    CloseHandle(h);
    stopped++;
  }
  return stopped;
}

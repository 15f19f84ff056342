/*
 * Puts timing and counting wrappers into the add-on's handler and event slots, then reports what
 * ran between two moments of a fight. Preparation finds the add-on's globals, saves the original
 * slots and swaps in wrappers that call them. The first moment takes the baselines and raises the
 * measuring flag; the second drops it and copies the totals for the report. The shared record is
 * m, whose counters are updated with interlocked operations because wrappers can run on several
 * threads.
 */
#include "standin/standin_measure.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "combat/later_hooks.h"
#include "foundation/memory.h"
#include "host/hook_handlers.h"
#include "host/main_state.h"
#include "loaders/kestrix_probe.h"
#include "standin/standin_windows.h"

namespace {

constexpr uint32_t handler_slots = 37;  // the add-on's hook handlers
typedef void (*slot_handler)(void*);
typedef void (*event_slot)(void*);

struct thread_times {
  uint64_t cpu_100ns[4];  // event, combat tick, stats, agent thread: kernel + user
};

struct measure_state {
  slot_handler* handlers = nullptr;  // the add-on's g_hook_handlers
  slot_handler originals[handler_slots] = {};
  later_hooks* later = nullptr;
  event_slot original_event = nullptr;
  event_slot original_local_event = nullptr;
  const alloc_stats* allocations = nullptr;
  const main_state* state = nullptr;
  volatile LONG64 handler_ticks = 0;  // performance-counter ticks inside the handlers
  volatile LONG64 handler_calls = 0;
  volatile LONG64 ticks_by_handler[handler_slots] = {};
  volatile LONG64 calls_by_handler[handler_slots] = {};
  volatile LONG64 events = 0;
  volatile LONG64 frame_us = 0;  // the add-on's frame passes
  volatile LONG64 frames = 0;
  volatile LONG measuring = 0;
  volatile LONG sampling = 0;
  volatile LONG64 peak_bytes = 0;
  int64_t bytes_at_start = 0;
  int64_t bytes_at_end = 0;
  LARGE_INTEGER start{}, end{}, frequency{};
  thread_times cpu_start{}, cpu_end{};
  LONG64 handler_ticks_at_end = 0, handler_calls_at_end = 0, events_at_end = 0, frame_us_at_end = 0,
         frames_at_end = 0;
  double pair_ticks = 0;  // the cost of the two counter readings around a call
  HANDLE sampler = nullptr;
  int found = 0;
};
measure_state m;
thread_local int handler_depth;

// Runs the slot's original and times it only as the outermost wrapped handler on its thread. A
// handler reached from inside another already lies within the outer one's interval, so timing it
// too would count that time twice. The depth is raised before the test is decided, so both paths
// have to lower it.
template <uint32_t id>
void timed_handler(void* context) {
  if (handler_depth++ || !m.measuring) {
    m.originals[id](context);
    handler_depth--;
    return;
  }
  LARGE_INTEGER a, b;
  QueryPerformanceCounter(&a);
  m.originals[id](context);
  QueryPerformanceCounter(&b);
  handler_depth--;
  InterlockedAdd64(&m.handler_ticks, b.QuadPart - a.QuadPart);
  InterlockedIncrement64(&m.handler_calls);
  InterlockedAdd64(&m.ticks_by_handler[id], b.QuadPart - a.QuadPart);
  InterlockedIncrement64(&m.calls_by_handler[id]);
}

#define KX_HANDLER_NAME(id, name) #name,
// The id argument is dropped here, so the order of the list alone pairs a name with its slot
// number.
const char* const handler_names[handler_slots] = {KX_HOOK_HANDLERS(KX_HANDLER_NAME)};
#undef KX_HANDLER_NAME

// Saves a slot before overwriting it, because the new wrapper may be entered at once and calls
// through originals. This must run only once: a second pass would save the wrapper as its own
// original, and it would then call itself without end.
template <size_t... ids>
void wrap_handlers(std::index_sequence<ids...>) {
  ((m.originals[ids] = m.handlers[ids], m.handlers[ids] = timed_handler<ids>), ...);
}

void counted_event(void* event) {
  if (m.measuring) InterlockedIncrement64(&m.events);
  m.original_event(event);
}
void counted_local_event(void* event) {
  if (m.measuring) InterlockedIncrement64(&m.events);
  m.original_local_event(event);
}

// Kernel plus user time in units of 100 ns, or 0 when the thread is missing or the query fails.
uint64_t cpu_of(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!thread || thread == INVALID_HANDLE_VALUE || !GetThreadTimes(thread, &created, &exited, &kernel, &user)) return 0;
  ULARGE_INTEGER k, u;
  k.LowPart = kernel.dwLowDateTime;
  k.HighPart = kernel.dwHighDateTime;
  u.LowPart = user.dwLowDateTime;
  u.HighPart = user.dwHighDateTime;
  return k.QuadPart + u.QuadPart;
}

void read_thread_times(thread_times* out) {
  HANDLE threads[4] = {m.state->event_thread, m.state->combat_tick_thread, m.state->stats_worker,
                       m.state->agent_thread};
  for (int i = 0; i < 4; i++) out->cpu_100ns[i] = cpu_of(threads[i]);
}

DWORD WINAPI sample_allocations(void*) {
  while (m.sampling) {
    int64_t bytes = m.allocations->bytes;
    if (bytes > m.peak_bytes) m.peak_bytes = bytes;
    Sleep(2);
  }
  return 0;
}

// Averages the cost of two counter readings in a row, in ticks, so the report can take the
// wrapper's own overhead out of the handler times.
double calibrate_counter_pair() {
  LARGE_INTEGER a, b, c;
  const int n = 100000;
  QueryPerformanceCounter(&a);
  for (int i = 0; i < n; i++) {
    QueryPerformanceCounter(&b);
    QueryPerformanceCounter(&c);
  }
  QueryPerformanceCounter(&b);
  return double(b.QuadPart - a.QuadPart) / n;
}

double ms_of(double ticks) { return 1000.0 * ticks / double(m.frequency.QuadPart); }

}  // namespace

int prepare_addon_measure(HMODULE addon) {
  m.handlers = static_cast<slot_handler*>(find_module_global(addon, "g_hook_handlers"));
  m.later = static_cast<later_hooks*>(find_module_global(addon, "g_later_hooks"));
  m.allocations = static_cast<const alloc_stats*>(find_module_global(addon, "g_alloc_stats"));
  shared_pointer_block block = read_shared_block();
  m.state = block.state;
  if (!m.handlers || !m.later || !m.allocations || !m.state) {
    printf("standin: the add-on cannot be measured\n");
    return 0;
  }
  QueryPerformanceFrequency(&m.frequency);
  m.pair_ticks = calibrate_counter_pair();
  wrap_handlers(std::make_index_sequence<handler_slots>());
  // The originals are stored first because the counting wrappers call through them as soon as they
  // sit in the slots.
  m.original_event = reinterpret_cast<event_slot>(m.later->process_event);
  m.original_local_event = reinterpret_cast<event_slot>(m.later->process_local_event);
  m.later->process_event = reinterpret_cast<void (*)(combat_event*)>(counted_event);
  m.later->process_local_event = reinterpret_cast<void (*)(combat_event*)>(counted_local_event);
  m.found = 1;
  return 1;
}

void note_fight_moment(int which) {
  if (!m.found) return;
  if (which == 0) {
    m.bytes_at_start = m.allocations->bytes;
    m.peak_bytes = m.bytes_at_start;
    // Raised before the sampler thread starts, since its loop ends as soon as it sees 0.
    m.sampling = 1;
    m.sampler = CreateThread(nullptr, 0, sample_allocations, nullptr, 0, nullptr);
    read_thread_times(&m.cpu_start);
    QueryPerformanceCounter(&m.start);
    // Set last, so that nothing is counted before the baselines above are taken.
    m.measuring = 1;
  } else if (m.measuring) {
    m.measuring = 0;
    QueryPerformanceCounter(&m.end);
    read_thread_times(&m.cpu_end);
    // Copied because a handler that began while the flag was up can still add its ticks later; the
    // printed totals no longer move.
    m.handler_ticks_at_end = m.handler_ticks;
    m.handler_calls_at_end = m.handler_calls;
    m.events_at_end = m.events;
    m.frame_us_at_end = m.frame_us;
    m.frames_at_end = m.frames;
    m.bytes_at_end = m.allocations->bytes;
    m.sampling = 0;
    if (m.sampler) {
      WaitForSingleObject(m.sampler, 1000);
      CloseHandle(m.sampler);
      m.sampler = nullptr;
    }
  }
}

void note_addon_frame() {
  if (!m.found || !m.measuring) return;
  InterlockedAdd64(&m.frame_us, (LONG64)m.state->last_frame_time_us);
  InterlockedIncrement64(&m.frames);
}

void print_addon_measure() {
  // An end time of 0 means the second moment never came, so there is no interval to divide by.
  if (!m.found || !m.end.QuadPart) return;
  double seconds = double(m.end.QuadPart - m.start.QuadPart) / double(m.frequency.QuadPart);
  static const char* const names[4] = {"event thread", "combat tick thread", "stats worker", "agent thread"};
  double workers_ms = 0;
  printf("standin: add-on measure: fight %.2f s of game time, %lld events processed (%.0f a second)\n", seconds,
         (long long)m.events_at_end, double(m.events_at_end) / seconds);
  for (int i = 0; i < 4; i++) {
    // Thread times are in units of 100 ns, so a difference of 25,000 gives 2.5 ms.
    double ms = double(m.cpu_end.cpu_100ns[i] - m.cpu_start.cpu_100ns[i]) / 10000.0;
    workers_ms += ms;
    printf("standin: add-on measure: %s cpu %.1f ms\n", names[i], ms);
  }
  // At 10,000,000 ticks a second, 100,000 ticks in 1,000 calls with a pair cost of 0.5 leave
  // 99,500 ticks, or 9.95 ms.
  double handler_ms = ms_of(double(m.handler_ticks_at_end) - m.pair_ticks * double(m.handler_calls_at_end));
  printf("standin: add-on measure: hook handlers %.1f ms in %lld calls on the game's threads\n", handler_ms,
         (long long)m.handler_calls_at_end);
  // the handlers that took a share worth naming
  for (uint32_t id = 0; id < handler_slots; id++) {
    double ms = ms_of(double(m.ticks_by_handler[id]) - m.pair_ticks * double(m.calls_by_handler[id]));
    // A total of 50 ms puts the cut-off at 1 ms. With a total of 0 an unused handler passes the
    // first test, and the call count then keeps it from a division by zero.
    if (ms >= 0.02 * handler_ms && m.calls_by_handler[id])
      printf("standin: add-on measure:   %s %.1f ms in %lld calls (%.2f us each)\n", handler_names[id], ms,
             (long long)m.calls_by_handler[id], 1000.0 * ms / double(m.calls_by_handler[id]));
  }
  printf("standin: add-on measure: total %.1f ms, %.3f ms per second of game time\n", workers_ms + handler_ms,
         (workers_ms + handler_ms) / seconds);
  printf("standin: add-on measure: counted allocations %.1f MB at the start, peak %.1f MB, %.1f MB at the end\n",
         double(m.bytes_at_start) / 1048576.0, double(m.peak_bytes) / 1048576.0, double(m.bytes_at_end) / 1048576.0);
  printf("standin: add-on measure: frame pass (render thread, not counted) %.1f ms in %lld frames\n",
         double(m.frame_us_at_end) / 1000.0, (long long)m.frames_at_end);
}

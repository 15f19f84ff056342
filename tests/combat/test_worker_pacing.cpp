// The fixed-rate wait of the timed workers, against clocks the test sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "combat/worker_threads.h"
#include "foundation/log_file_fixture.h"

namespace {

// The clocks a test sets by hand; the sleep only records what it was asked.
struct set_clock {
  // The state is static because the clock is handed over as plain function pointers, with no
  // argument that could carry an object. Time stands still until a test changes these values, even
  // across a wait, and SetUp must put them back since they outlive each test.
  static inline uint64_t precise = 0;
  static inline uint32_t tick = 0;
  static inline std::vector<int32_t> sleeps;
  static uint64_t read_precise() { return precise; }
  static uint32_t read_tick() { return tick; }
  static uint32_t sleep(int32_t ms) {
    sleeps.push_back(ms);
    return 0;
  }
};
const worker_clock test_clock = {set_clock::read_precise, set_clock::read_tick, set_clock::sleep};

class pacing : public ::testing::Test {
 protected:
  // Destroyed only after TearDown has deleted the log, so the log object is gone before its
  // folder.
  scratch_folder folder;
  log_file* log = nullptr;
  pacing_record r;

  void SetUp() override {
    // The last clock readings are process-wide. Without this reset, setting the clocks back to
    // their starting values could look like a clock running backwards.
    reset_worker_state();
    set_clock::precise = 1000000;
    set_clock::tick = 5000;
    set_clock::sleeps.clear();
    log = new log_file(folder.path.c_str(), L"kestrix.log");
  }
  void TearDown() override { delete log; }

  // a worker of the given period whose next pass is due at the clock's now
  void start(int64_t period) {
    // init_pacing puts the first deadline one period ahead, at 1000100 for a period of 100.
    // Pulling it back to the present makes the next wait exactly on time, so a test's lateness is
    // simply what it adds to the clock.
    init_pacing(&r, period, period, &test_clock);
    r.next_deadline = (int64_t)set_clock::precise;
  }

  // Counts occurrences of the text in the whole log, so a line holding it twice would count twice.
  int count_lines(const std::string& text) {
    std::string all = log->read();
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
  }
  // The waits run on the test's own thread, so its id is the one the warnings carry. The format
  // must take exactly one unsigned value.
  static std::string thread_line(const char* format) {
    char line[160];
    snprintf(line, sizeof(line), format, (unsigned)GetCurrentThreadId());
    return line;
  }
};

TEST_F(pacing, a_new_record_waits_one_period) {
  init_pacing(&r, 100, 100, &test_clock);
  EXPECT_EQ(r.period, 100);
  EXPECT_EQ(r.step, 100);
  EXPECT_EQ(r.next_sleep, 100);
  EXPECT_EQ(r.next_deadline, 1000100);
  EXPECT_EQ(r.precise_clock_warned, 0);
  EXPECT_EQ(r.tick_clock_warned, 0);
}

TEST_F(pacing, overruns_shorten_the_next_sleep_and_lost_periods_are_skipped) {
  struct wait_case {
    const char* name;
    int64_t late;            // the clock at the wait against the deadline
    int64_t next_sleep;      // expected
    int64_t deadline_moved;  // expected
  };
  // The expected sleep is the moved deadline minus the clock, capped at one period. At 250 ms late
  // the deadline moves by 300, leaving 50; at 30 ms early the gap would be 130 and is cut to 100.
  // Exactly 100 late moves it by 100 only, leaving 0.
  const wait_case cases[] = {
      {"on time", 0, 100, 100},
      {"a pass that took 60 ms too long", 60, 40, 100},
      {"exactly one period late", 100, 0, 100},
      {"a pass that took 250 ms", 250, 50, 300},
      {"150 ms late", 150, 50, 200},
      {"30 ms before the deadline", -30, 100, 100},
      {"an hour asleep", 3600050, 50, 3600100},
  };
  for (const wait_case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_worker_state();  // a fresh process-wide reading: no clock ran backwards
    start(100);
    int64_t deadline = r.next_deadline;
    // The clock carries over from case to case, so the early case reads 30 ms less than the one
    // before it; the reset above keeps that from counting as a step back.
    set_clock::precise = (uint64_t)(deadline + c.late);
    EXPECT_EQ(wait_next_period(&r), 100);
    EXPECT_EQ(r.next_sleep, c.next_sleep);
    EXPECT_EQ(r.next_deadline - deadline, c.deadline_moved);
    EXPECT_EQ(r.period, 100);
  }
}

TEST_F(pacing, the_wait_sleeps_what_the_last_wait_left) {
  start(100);
  r.next_sleep = 0;
  wait_next_period(&r);
  EXPECT_TRUE(set_clock::sleeps.empty()) << "no sleep of 0 ms";
  // Overwrites what the first wait computed, so the single recorded 37 also shows that a wait uses
  // the sleep left in the record before working out a new one.
  r.next_sleep = 37;
  wait_next_period(&r);
  EXPECT_EQ(set_clock::sleeps, std::vector<int32_t>{37});
}

TEST_F(pacing, a_precise_clock_stepping_back_twice_slows_the_stats_worker_to_300_ms) {
  start(100);
  wait_next_period(&r);
  set_clock::precise -= 50;
  wait_next_period(&r);
  set_clock::precise -= 50;
  // The wait that meets the second step back already returns the tripled period. Both steps log an
  // adjustment, but the "not invariant" warning comes once.
  EXPECT_EQ(wait_next_period(&r), 300);
  EXPECT_EQ(r.period, 300);
  EXPECT_EQ(r.precise_clock_warned, 1);
  EXPECT_EQ(g_worker_state.qpc_not_invariant, 1u);
  EXPECT_EQ(g_worker_state.timegettime_not_invariant, 0u);
  EXPECT_EQ(count_lines(thread_line("warning: thread %u queryperformancecounter timer not invariant")), 1);
  EXPECT_EQ(count_lines(thread_line("warning: thread %u queryperformancecounter time adjustment")), 2);
  // a period stretched by a backwards clock stays stretched
  set_clock::precise += 1000;
  EXPECT_EQ(wait_next_period(&r), 300);
}

TEST_F(pacing, a_tick_clock_stepping_back_is_reported_once_and_slows_the_agent_thread) {
  start(10);
  wait_next_period(&r);
  // The precise clock is left alone here, so its flags must stay clear: the two clocks are judged
  // separately.
  set_clock::tick -= 1;
  wait_next_period(&r);
  set_clock::tick -= 1;
  EXPECT_EQ(wait_next_period(&r), 30);
  EXPECT_EQ(r.tick_clock_warned, 1);
  EXPECT_EQ(r.precise_clock_warned, 0);
  EXPECT_EQ(g_worker_state.timegettime_not_invariant, 1u);
  EXPECT_EQ(g_worker_state.qpc_not_invariant, 0u);
  EXPECT_EQ(count_lines(thread_line("warning: thread %u timegettime timer not invariant")), 1);
  EXPECT_EQ(count_lines("queryperformancecounter"), 0);
}

TEST_F(pacing, the_tick_clock_wrapping_past_2_pow_32_is_not_running_backwards) {
  start(100);
  set_clock::tick = 0xFFFFFFF0u;
  wait_next_period(&r);
  // A plain comparison would put 0x10 before 0xFFFFFFF0; the unsigned 32-bit difference is 0x20.
  set_clock::tick = 0x00000010u;  // 32 ms later
  set_clock::precise += 100;
  wait_next_period(&r);
  EXPECT_EQ(r.period, 100);
  EXPECT_EQ(g_worker_state.timegettime_not_invariant, 0u);
  EXPECT_EQ(count_lines("timegettime"), 0);
}

TEST_F(pacing, the_first_reading_of_a_long_running_system_is_not_backwards) {
  // Measured from 0, this value is negative as a signed 32-bit difference, so a first reading must
  // not be compared with a cleared one.
  set_clock::tick = 0x90000000u;  // up for more than 24.8 days
  start(100);
  wait_next_period(&r);
  EXPECT_EQ(r.period, 100);
  EXPECT_EQ(g_worker_state.timegettime_not_invariant, 0u);
}

// Workers waking together share the last readings; a clock that only moves
// forward must never look as if it ran backwards, however their reads and
// stores interleave.
struct racing_clock {
  // Both reads draw on this one counter, so every read gets a higher value than the reads before
  // it, whichever thread makes it.
  static inline volatile LONG64 counter = 0;
  static uint64_t read() {
    uint64_t v = (uint64_t)InterlockedIncrement64(&counter);
    SwitchToThread();  // another worker may read and store in between
    return v;
  }
  static uint32_t read_tick() { return (uint32_t)read(); }
  static uint32_t sleep(int32_t) { return 0; }
};
const worker_clock shared_clock = {racing_clock::read, racing_clock::read_tick, racing_clock::sleep};

TEST_F(pacing, workers_sharing_a_forward_clock_never_see_it_run_backwards) {
  constexpr int workers = 4;
  constexpr int waits = 3000;
  struct worker {
    pacing_record r;
    HANDLE thread;
  } w[workers];
  for (worker& x : w) {
    init_pacing(&x.r, 10, 10, &shared_clock);
    x.thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
          // The lambda captures nothing, as a thread routine must, so the record arrives through
          // the parameter.
          pacing_record* r = static_cast<pacing_record*>(p);
          for (int i = 0; i < waits; i++) wait_next_period(r);
          return 0;
        },
        &x.r, 0, nullptr);
  }
  for (worker& x : w) {
    WaitForSingleObject(x.thread, 60000);
    CloseHandle(x.thread);
    // A false step back could have stretched this to 30, as in the tick clock test above.
    EXPECT_EQ(x.r.period, 10);
  }
  EXPECT_EQ(g_worker_state.qpc_not_invariant, 0u);
  EXPECT_EQ(g_worker_state.timegettime_not_invariant, 0u);
}

TEST(pass_window, passes_per_second_are_counted_in_one_second_windows_across_the_wrap) {
  struct window_case {
    const char* name;
    uint64_t end;
    uint32_t now;
    bool closes;
    uint64_t new_end;
  };
  // An end of 0 means no window yet, so the new end is now + 1000. Otherwise the end moves by 1000
  // from its old value, not from the pass: 7001 gives 7000. Across the wrap, 0x10 - 0xFFFFFC00 is
  // 1040 in 32 bits, past the 1000 limit.
  const window_case cases[] = {
      {"the first pass opens the window", 0, 5000, true, 6000},
      {"inside the window", 6000, 6900, false, 6000},
      {"at the window end + 1000", 6000, 7000, false, 6000},
      {"past the window end + 1000", 6000, 7001, true, 7000},
      {"before the wrap", 0xFFFFFC00u, 0xFFFFFD00u, false, 0xFFFFFC00u},
      {"across the wrap", 0xFFFFFC00u, 0x00000010u, true, 0xFFFFFFE8u},
  };
  for (const window_case& c : cases) {
    SCOPED_TRACE(c.name);
    worker_pass_stats s{};
    s.window_end = c.end;
    // Two distinct counts show which one moved: closing turns 97 into the rate and restarts the
    // count at 0, while an open window leaves both.
    s.passes_this_second = 97;
    s.passes_per_second = 3;
    note_pass_window(&s, c.now);
    EXPECT_EQ(s.window_end, c.new_end);
    EXPECT_EQ(s.passes_per_second, c.closes ? 97u : 3u);
    EXPECT_EQ(s.passes_this_second, c.closes ? 0u : 97u);
  }
}

}  // namespace

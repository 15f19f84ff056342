/*
 * Exercises the channel log, where add_message formats an entry into a channel's ring, and the
 * deferred calls that deliver a message or a log line later. Channel 10 copies to channels 0
 * through 8, and channel 9 asks for the errors window. Deferred work arrives on a timer-queue
 * thread or, with a delay of 0, as a call queued to the event thread. The log, the opener and the
 * event thread are shared by the whole process, so tests compare with counts taken beforehand and
 * reset the hooks they set.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <cstring>
#include <string>
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/text_log.h"
#include "log_file_fixture.h"
#include "foundation/timing.h"

namespace {

// Returns a copy, so a later write to the ring cannot change a text that is being compared.
std::string newest_text(uint32_t channel) { return newest_message(channel)->text; }

// Polls until the condition holds or the time runs out.
template <typename F>
bool wait_for(F condition, uint32_t ms) {
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  uint32_t start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(5);
  }
  return true;
}

// The equal length rules out anything after the last colon, so only 13 characters such as
// "12:34:56.789:" pass.
bool is_time_text(const char* t) {
  const char* shape = "dd:dd:dd.ddd:";
  return strlen(t) == strlen(shape) && starts_with_shape(t, shape);
}

// Records the threads on which the errors window was asked for.
std::atomic<uint32_t> opener_calls{0};
std::atomic<DWORD> opener_thread{0};
void record_opener() {
  // Stored before the count goes up, so a test that has seen the new count reads the thread that
  // belongs to it.
  opener_thread = GetCurrentThreadId();
  opener_calls++;
}

// Stands in for the event thread: sleeps alertably until told to stop.
struct alertable_thread {
  HANDLE thread = nullptr;
  DWORD id = 0;
  volatile LONG stop = 0;
  // The TRUE makes the sleep alertable, which lets queued calls run on this thread. SleepEx
  // returns after running them, and the loop then looks at stop again.
  static DWORD WINAPI run(void* self) {
    alertable_thread* t = (alertable_thread*)self;
    while (!t->stop) SleepEx(1000, TRUE);
    return 0;
  }
  // The member initialisers have run before this body, so the new thread finds stop at 0.
  alertable_thread() { thread = CreateThread(nullptr, 0, run, this, 0, &id); }
  ~alertable_thread() {
    stop = 1;
    // The empty call ends the sleep at once instead of after up to a second. stop is set first, so
    // the woken loop leaves.
    QueueUserAPC([](ULONG_PTR) {}, thread, 0);
    // The thread reads stop from this object, so it has to end before the object goes away.
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
  }
};


}  // namespace

TEST(message_log, channels_are_rings_of_4096_entries) {
  message_log* log = get_message_log();
  for (record_ring* ring : log->rings) {
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->slot_count, 4096u);
    EXPECT_EQ(ring->record_size, sizeof(message_entry) + 8);
  }
  // the start-up's call finds the log already built and keeps it
  record_ring* first = log->rings[0];
  init_message_log(log);
  EXPECT_EQ(log->rings[0], first);
}

TEST(message_log, an_entry_holds_time_tick_channel_kind_and_text) {
  uint32_t before = get_tick_ms();
  message_entry* entry = add_message(get_message_log(), 3, "squad %s: %d", "alpha", 5);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, newest_message(3));
  EXPECT_STREQ(entry->text, "squad alpha: 5");
  EXPECT_TRUE(is_time_text(entry->time_text)) << entry->time_text;
  EXPECT_EQ(entry->channel, 3u);
  // add_message takes no kind and stores 0xFFFF; add_message_later is the call that passes one on.
  EXPECT_EQ(entry->kind, 0xFFFFu);
  EXPECT_GE(entry->tick, before);
  EXPECT_LE(entry->tick, get_tick_ms());
  // the record is released: the next entries walk on through the ring
  message_entry* second = add_message(get_message_log(), 3, "next");
  EXPECT_NE(second, entry);
  EXPECT_STREQ(entry->text, "squad alpha: 5");
}

TEST(message_log, long_texts_are_cut_at_383_bytes_without_splitting_a_character) {
  std::string plain(500, 'x');
  EXPECT_EQ(strlen(add_message(get_message_log(), 0, "%s", plain.c_str())->text), 383u);
  // a sequence of 2, 3 or 4 bytes that would cross the limit goes whole
  struct {
    const char* character;
    // With é at 381 the bytes fill 381 and 382, and 383 are kept. At 382 its second byte would
    // need place 383, so the whole character goes and 382 remain.
    size_t lead_at;  // where its first byte lands
    size_t kept;
  } cases[] = {
      {"\xC3\xA9", 382, 382},              // é over the limit
      {"\xC3\xA9", 381, 383},              // é just fits
      {"\xE2\x82\xAC", 381, 381},          // € over the limit by one
      {"\xE2\x82\xAC", 380, 383},          // € just fits
      {"\xF0\x9F\x98\x80", 380, 380},      // 4 bytes, last one cut
      {"\xF0\x9F\x98\x80", 382, 382},      // 4 bytes, three cut
  };
  for (auto& c : cases) {
    std::string text(c.lead_at, 'a');
    text += c.character;
    // Pushes each text past the limit, so a cut is made even where the character itself just fits.
    text += "tail";
    message_entry* entry = add_message(get_message_log(), 0, "%s", text.c_str());
    EXPECT_EQ(strlen(entry->text), c.kept) << c.lead_at << " " << strlen(c.character);
    EXPECT_EQ(std::string(entry->text), text.substr(0, c.kept));
  }
}

TEST(message_log, channel_10_fans_out_to_0_through_8) {
  message_log* log = get_message_log();
  // Kept both as pointer and as copied text: the same pointer shows that channel 9 got no new
  // entry, the same text that the old one was not written over.
  message_entry* before9 = newest_message(9);
  std::string before9_text = before9->text;
  // Null is no sign of failure for channel 10: the nine copies are written all the same.
  EXPECT_EQ(add_message(log, 10, "to all %d", 10), nullptr);
  for (uint32_t channel = 0; channel < 9; channel++) {
    EXPECT_EQ(newest_text(channel), "to all 10") << channel;
    EXPECT_EQ(newest_message(channel)->channel, channel);
  }
  EXPECT_EQ(newest_message(9), before9);
  EXPECT_EQ(newest_text(9), before9_text);
  // a channel beyond 10 writes nowhere
  EXPECT_EQ(add_message(log, 11, "nowhere"), nullptr);
  EXPECT_EQ(newest_text(0), "to all 10");
}

TEST(message_log, channel_9_asks_for_the_errors_window_also_while_suppressed) {
  error_window_opener = record_opener;
  uint32_t calls = opener_calls;
  uint32_t requests = get_error_window_requests();
  EXPECT_NE(add_message(get_message_log(), 9, "<c=#%s>error</c>: %s", "ff0000", "bad"), nullptr);
  EXPECT_EQ(newest_text(9), "<c=#ff0000>error</c>: bad");
  // The opener has run on the calling thread by the time add_message returns.
  EXPECT_EQ(opener_calls, calls + 1);
  EXPECT_EQ(opener_thread, GetCurrentThreadId());
  add_message(get_message_log(), 4, "no window for this");
  EXPECT_EQ(opener_calls, calls + 1);

  // Suppression drops the entry but not the request for the window. The channel 9 message raises
  // both counts from +1 to +2, while the one on channel 2 adds nothing.
  suppress_messages = 1;
  EXPECT_EQ(add_message(get_message_log(), 9, "hidden"), nullptr);
  EXPECT_EQ(add_message(get_message_log(), 2, "hidden"), nullptr);
  suppress_messages = 0;
  EXPECT_EQ(opener_calls, calls + 2);
  EXPECT_EQ(get_error_window_requests(), requests + 2);
  EXPECT_EQ(newest_text(9), "<c=#ff0000>error</c>: bad");
  EXPECT_EQ(newest_text(2) == "hidden", false);
  // The opener is global, so later messages on channel 9 would go on calling it.
  error_window_opener = nullptr;
}

TEST(message_log, copy_to_the_text_log_skips_channel_1_and_comes_later) {
  log_file file(L"message_log_tmp", L"copy.log");
  message_log* log = get_message_log();
  // The flag is on only while the two messages are added. The copy still arrives after it is
  // cleared, so the choice is made at the time of adding, not at delivery.
  log->copy_to_text_log = 1;
  uint32_t start = GetTickCount();
  add_message(log, 1, "self line %d", 1);
  // Formatting turns %% into a single percent sign, which must then reach the file as it is: "2%".
  add_message(log, 2, "squad line %d%%", 2);
  log->copy_to_text_log = 0;
  // An early look that catches a copy written at once; the check on elapsed then asks for at least
  // 2.7 seconds in all.
  Sleep(1500);
  EXPECT_EQ(file.read(), "");  // nothing yet
  ASSERT_TRUE(wait_for([&] { return file.read().find('\n') != std::string::npos; }, 5000));
  uint32_t elapsed = GetTickCount() - start;
  EXPECT_GE(elapsed, 2700u);
  std::string text = file.read();
  EXPECT_NE(text.find(": squad line 2%\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("self line"), std::string::npos) << text;
  EXPECT_TRUE(wait_for([] { return get_pending_deferred() == 0; }, 2000));
}

TEST(message_log, deferred_message_keeps_its_text_verbatim_and_carries_the_kind) {
  get_message_log();  // built before the count is taken
  int64_t blocks = get_alloc_blocks();
  error_window_opener = record_opener;
  uint32_t calls = opener_calls;
  // the delivered text has a percent sign and a letter: it must not be a format again
  EXPECT_EQ(add_message_later(5, 9, 77, "%s", "50%d %s done"), (int)strlen("50%d %s done") + 1);
  // The opener's call marks the delivery: the entry can be read from the ring by then.
  ASSERT_TRUE(wait_for([&] { return opener_calls == calls + 1; }, 5000));
  EXPECT_NE(opener_thread, GetCurrentThreadId());  // a timer-queue thread
  EXPECT_EQ(newest_text(9), "50%d %s done");
  EXPECT_EQ(newest_message(9)->kind, 77u);
  // The record may still be held just after its text has shown up, so blocks are compared only
  // when nothing is pending.
  ASSERT_TRUE(wait_for([] { return get_pending_deferred() == 0; }, 2000));
  EXPECT_EQ(get_alloc_blocks(), blocks);  // record and text freed
  error_window_opener = nullptr;
}

TEST(message_log, timer_delays_never_undercut_the_minimum) {
  // Has to run before the check of min_timer_delay, which it sets: 200 under Wine, 0 otherwise.
  detect_wine();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine is found here independently of detect_wine, by an export that only Wine's ntdll has.
  bool wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
  EXPECT_EQ(min_timer_delay, wine ? 200u : 0u);
  EXPECT_EQ(detect_wine() != nullptr, wine);
  message_entry* before = newest_message(5);
  uint32_t start = GetTickCount();
  add_message_later(1, 5, 1, "soon");
  ASSERT_TRUE(wait_for([&] { return newest_message(5) != before; }, 5000));
  uint32_t elapsed = GetTickCount() - start;
  EXPECT_EQ(newest_text(5), "soon");
  if (wine) {
    // The requested 1 ms is raised to 200; the bound leaves 10 ms for the coarse steps of
    // GetTickCount.
    EXPECT_GE(elapsed, 190u);
  }
}

TEST(message_log, delay_0_goes_to_the_event_thread) {
  get_message_log();  // built before the count is taken
  int64_t blocks = get_alloc_blocks();
  set_event_thread(nullptr);
  // With no thread to queue to, the call gives 0 and must leave neither a pending record nor an
  // allocated text behind.
  EXPECT_EQ(add_message_later(0, 9, 1, "no event thread"), 0);  // nothing scheduled
  EXPECT_EQ(get_pending_deferred(), 0u);
  EXPECT_EQ(get_alloc_blocks(), blocks);
  {
    // Lives in an inner scope, so the thread has ended before the blocks are compared at the end.
    alertable_thread event;
    set_event_thread(event.thread);
    error_window_opener = record_opener;
    uint32_t calls = opener_calls;
    EXPECT_GT(add_message_later(0, 9, 12, "from the event thread %u", 7u), 0);
    ASSERT_TRUE(wait_for([&] { return opener_calls == calls + 1; }, 5000));
    EXPECT_EQ(opener_thread, event.id);
    EXPECT_EQ(newest_text(9), "from the event thread 7");
    EXPECT_EQ(newest_message(9)->kind, 12u);

    log_file file(L"message_log_tmp", L"apc.log");
    EXPECT_EQ(log_printf_later(0, "later %s", "text"), (int)strlen("later text") + 1);
    ASSERT_TRUE(wait_for([&] { return file.read().find("later text\n") != std::string::npos; }, 5000));
    ASSERT_TRUE(wait_for([] { return get_pending_deferred() == 0; }, 2000));
    error_window_opener = nullptr;
    // Cleared before event is destroyed, since its destructor closes the handle that is registered
    // here.
    set_event_thread(nullptr);
  }
  EXPECT_EQ(get_alloc_blocks(), blocks);
}

TEST(message_log, log_printf_later_by_timer_stamps_at_delivery) {
  log_file file(L"message_log_tmp", L"timer.log");
  SYSTEMTIME now;
  GetLocalTime(&now);
  // Milliseconds since midnight, without the date, to match what is parsed from the log line
  // below.
  uint32_t scheduled_ms = ((now.wHour * 60 + now.wMinute) * 60 + now.wSecond) * 1000 + now.wMilliseconds;
  EXPECT_EQ(log_printf_later(300, "deferred %d", 3), (int)strlen("deferred 3") + 1);
  EXPECT_EQ(file.read(), "");
  ASSERT_TRUE(wait_for([&] { return !file.read().empty(); }, 5000));
  std::string text = file.read();
  // The stamp has a fixed width: 23 characters of date and time, so the message part starts at 23
  // and the clock time at 11.
  ASSERT_EQ(text.size(), strlen("2026-01-01 00:00:00.000: deferred 3\n")) << text;
  EXPECT_EQ(text.substr(23), ": deferred 3\n");
  uint32_t h, m, sec, ms;
  ASSERT_EQ(sscanf(text.c_str() + 11, "%u:%u:%u.%u", &h, &m, &sec, &ms), 4);
  uint32_t stamped_ms = ((h * 60 + m) * 60 + sec) * 1000 + ms;
  uint32_t day = 86400000;
  // Adding a day before the modulo covers midnight: scheduled at 86399900 and stamped at 200 gives
  // 300, not a negative number. The bound is a little below the requested 300 ms to allow for
  // timer slack.
  EXPECT_GE((stamped_ms + day - scheduled_ms) % day, 280u);
}

TEST(message_log, many_deferred_writes_from_many_threads_all_arrive) {
  // short timers race their own creation: every record is delivered and freed once
  get_message_log();  // built before the count is taken
  int64_t blocks = get_alloc_blocks();
  std::atomic<int> scheduled{0};
  HANDLE threads[4];
  for (HANDLE& t : threads)
    t = CreateThread(nullptr, 0, [](void* p) -> DWORD {
          // Delays cycle through 1, 2 and 3 ms, so a timer can fire while the scheduling call is
          // still at work.
          for (int i = 0; i < 100; i++)
            if (add_message_later(1 + i % 3, 6, 2, "burst %d", i)) (*(std::atomic<int>*)p)++;
          return 0;
        }, &scheduled, 0, nullptr);
  // The threads write to scheduled, a local of this test, so they have to end before it is read or
  // goes away.
  WaitForMultipleObjects(4, threads, TRUE, 10000);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(scheduled, 400);
  ASSERT_TRUE(wait_for([] { return get_pending_deferred() == 0; }, 10000));
  EXPECT_EQ(get_alloc_blocks(), blocks);
  // the last 400 entries of channel 6 are all burst lines
  record_ring* ring = get_message_log()->rings[6];
  // A null cursor gives the newest record. Passing it as start to each later step lets the walk
  // end after one round.
  void* start = get_prev_ring_record(ring, nullptr, nullptr);
  void* at = start;
  int bursts = 0;
  for (int i = 0; i < 400 && at; i++) {
    if (strncmp(((message_entry*)at)->text, "burst ", 6) == 0) bursts++;
    at = get_prev_ring_record(ring, at, start);
  }
  EXPECT_EQ(bursts, 400);
}

// Calls from different threads may interleave, but the nine copies of one call must take the same
// place in each channel's order.
TEST(message_log, writers_on_many_threads_fan_out_whole_entries) {
  HANDLE threads[4];
  for (int t = 0; t < 4; t++)
    threads[t] = CreateThread(nullptr, 0, [](void* p) -> DWORD {
      for (int i = 0; i < 500; i++) add_message(get_message_log(), 10, "writer %d entry %03d", (int)(intptr_t)p, i);
      return 0;
    }, (void*)(intptr_t)t, 0, nullptr);
  // All 2000 entries fit in a ring of 4096, so none is overwritten before the walk below.
  WaitForMultipleObjects(4, threads, TRUE, 20000);
  for (HANDLE t : threads) CloseHandle(t);
  // every channel got the same 2000 entries in the same order
  for (uint32_t channel = 0; channel < 9; channel++) {
    record_ring* ring = get_message_log()->rings[channel];
    void* start = get_prev_ring_record(ring, nullptr, nullptr);
    void* at = start;
    // Channel 0 is walked in step with the channel under test and serves as the reference for the
    // order.
    record_ring* first_ring = get_message_log()->rings[0];
    void* first_start = get_prev_ring_record(first_ring, nullptr, nullptr);
    void* first_at = first_start;
    // Entries met so far for each writer. After 3 from one writer, its next must have index 499 -
    // 3 = 496; a lost or doubled entry breaks the count.
    int seen[4] = {};
    for (int i = 0; i < 2000; i++) {
      message_entry* entry = (message_entry*)at;
      int writer = -1, index = -1;
      ASSERT_EQ(sscanf(entry->text, "writer %d entry %d", &writer, &index), 2) << entry->text;
      ASSERT_TRUE(writer >= 0 && writer < 4);
      // newest first: each writer's entries come in falling order
      EXPECT_EQ(index, 499 - seen[writer]) << channel;
      seen[writer]++;
      EXPECT_EQ(entry->channel, channel);
      EXPECT_STREQ(entry->text, ((message_entry*)first_at)->text);
      at = get_prev_ring_record(ring, at, start);
      first_at = get_prev_ring_record(first_ring, first_at, first_start);
    }
  }
}

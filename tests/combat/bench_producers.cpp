// Producer throughput: four threads queue 1,000,000 direct hits to a consumer
// thread that frees them, next to the bare allocate-queue-free loop in the
// same run. Prints figures; never judges them.
#include <windows.h>

#include <cstdio>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/event_producers.h"
#include "combat/later_hooks.h"
#include "foundation/memory.h"

#include "consumer_thread.h"

namespace {

constexpr int producer_count = 4;
constexpr long total_events = 1000000;
// Must divide without a remainder: 1,000,000 / 4 gives 250,000 each. Events lost to rounding would
// never be queued, and run would wait for them forever.
constexpr long per_producer = total_events / producer_count;

// Raised on the consumer thread by either callback and polled by run, so two runs can't overlap.
volatile LONG consumed;
agent_record* hitter;
agent_record* target;

void count_event(combat_event*) { InterlockedIncrement(&consumed); }

// Runs on the consumer thread as a queued call and owns the block from then on; it must free to
// the same process heap that produce allocated from.
void CALLBACK free_bare(ULONG_PTR block) {
  HeapFree(GetProcessHeap(), 0, reinterpret_cast<void*>(block));
  InterlockedIncrement(&consumed);
}

double seconds_since(LARGE_INTEGER start) {
  LARGE_INTEGER now, rate;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&rate);
  return double(now.QuadPart - start.QuadPart) / double(rate.QuadPart);
}

struct producer_slot {
  HANDLE consumer;
  int bare;
  double seconds;
};

DWORD WINAPI produce(void* arg) {
  producer_slot* slot = static_cast<producer_slot*>(arg);
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  if (slot->bare) {
    HANDLE heap = GetProcessHeap();
    for (long i = 0; i < per_producer; i++) {
      void* block = HeapAlloc(heap, HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS, sizeof(combat_event));
      // A failed queue call leaves the block with the producer, so it is freed here.
      if (!QueueUserAPC(free_bare, slot->consumer, reinterpret_cast<ULONG_PTR>(block))) HeapFree(heap, 0, block);
    }
  } else {
    for (long i = 0; i < per_producer; i++) emit_direct_hit(hitter, target, 800, 1000, 0, result_hit);
  }
  // Covers this thread's queueing loop only, not the time the consumer takes to catch up.
  slot->seconds = seconds_since(start);
  return 0;
}

struct run_figures {
  double events_per_second;
  double producer_ns_per_event;
};

run_figures run(int bare) {
  // Reset before any producer starts, or the wait below would count the previous run's events.
  consumed = 0;
  consumer_thread consumer;
  consumer.start();
  // emit_direct_hit is given no thread handle, so the target has to be set before the producers
  // start; the bare loop takes it from its slot.
  set_event_thread(consumer.thread);
  producer_slot slots[producer_count];
  HANDLE producers[producer_count];
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  for (int i = 0; i < producer_count; i++) {
    slots[i] = {consumer.thread, bare, 0.0};
    producers[i] = CreateThread(nullptr, 0, produce, &slots[i], 0, nullptr);
  }
  // The producers write into slots on this stack frame, so they must all end before it is read or
  // left.
  WaitForMultipleObjects(producer_count, producers, TRUE, INFINITE);
  while (consumed < total_events) Sleep(1);
  double wall = seconds_since(start);
  consumer.finish();
  set_event_thread(nullptr);
  double producer_seconds = 0.0;
  for (int i = 0; i < producer_count; i++) {
    producer_seconds += slots[i].seconds;
    CloseHandle(producers[i]);
  }
  // The second figure is thread time summed over the producers: four threads at 0.5 s each give
  // 2.0 s, or 2000 ns per event.
  return {total_events / wall, producer_seconds * 1e9 / total_events};
}

}  // namespace

int main() {
  init_combat_context(&g_combat_context);
  init_placeholder_agents(&g_combat_context);
  g_later_hooks.process_event = count_event;
  hitter = new_placeholder_agent(&g_combat_context);
  target = new_placeholder_agent(&g_combat_context);
  hitter->kind = agent_kind_player;
  target->kind = agent_kind_npc;

  run_figures hits = run(0);
  run_figures bare = run(1);
  std::printf("producers: %d threads, %ld events\n", producer_count, total_events);
  std::printf("bare HeapAlloc + QueueUserAPC + HeapFree: %.0f events/s, %.0f ns per event on the producer side\n",
              bare.events_per_second, bare.producer_ns_per_event);
  std::printf("emit_direct_hit to the event thread:      %.0f events/s, %.0f ns per event on the producer side\n",
              hits.events_per_second, hits.producer_ns_per_event);
  // A ratio of 0.80 means the full path took 1.25 times the bare loop's wall time.
  std::printf("rate against the bare loop: %.2f (target at least 0.80)\n",
              hits.events_per_second / bare.events_per_second);
  return 0;
}

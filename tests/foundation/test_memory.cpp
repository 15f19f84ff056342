/*
 * Checks that the counted allocator keeps its running totals of bytes and blocks exact. The tests
 * take a snapshot, allocate and free, and compare differences, because other blocks may be live in
 * the process. Bytes are measured by what HeapSize reports, which can be more than was asked for.
 * Uncounted blocks, blocks from new, slot arrays, several threads and a request the heap cannot
 * meet are covered as well.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <vector>
#include "foundation/memory.h"
#include "foundation/guard.h"

namespace {
// The two totals are read by separate calls, so a snapshot is consistent only while no other
// thread allocates.
struct totals {
  int64_t bytes, blocks;
  static totals now() { return {get_alloc_bytes(), get_alloc_blocks()}; }
};
}  // namespace

TEST(memory, tiny_blocks_are_zero_filled_and_counted_by_reported_size) {
  for (uint64_t size : {0ull, 3ull, 4ull, 100ull}) {
    totals before = totals::now();
    uint8_t* p = (uint8_t*)alloc_bytes(size);
    SIZE_T reported = HeapSize(GetProcessHeap(), 0, p);
    // Requests below 4 bytes are raised to 4, so sizes 0 and 3 both give four zeroed bytes.
    EXPECT_GE(reported, size < 4 ? 4u : size) << size;
    for (SIZE_T i = 0; i < (size < 4 ? 4 : size); i++) EXPECT_EQ(p[i], 0) << size;
    totals during = totals::now();
    EXPECT_EQ(during.bytes - before.bytes, (int64_t)reported);
    EXPECT_EQ(during.blocks - before.blocks, 1);
    EXPECT_EQ(free_bytes(p), 1);
    totals after = totals::now();
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.blocks, before.blocks);
  }
}

TEST(memory, free_null_changes_nothing_and_succeeds) {
  totals before = totals::now();
  EXPECT_EQ(free_bytes(nullptr), 1);
  EXPECT_EQ(totals::now().bytes, before.bytes);
  EXPECT_EQ(totals::now().blocks, before.blocks);
}

TEST(memory, mixed_counted_and_uncounted_sequences_return_to_the_start_exactly) {
  totals before = totals::now();
  std::vector<void*> counted, uncounted;
  for (int i = 0; i < 500; i++) {
    counted.push_back(alloc_bytes(i * 7 % 300));
    uncounted.push_back(alloc_uncounted(i * 13 % 500));
    // Frees the blocks of i = 0, 3, ... 498, which is 167 of 500, and leaves 333 counted ones.
    if (i % 3 == 0) {
      free_bytes(counted.back());
      counted.pop_back();
    }
  }
  totals mid = totals::now();
  EXPECT_EQ(mid.blocks - before.blocks, (int64_t)counted.size());
  int64_t expected = 0;
  for (void* p : counted) expected += (int64_t)HeapSize(GetProcessHeap(), 0, p);
  EXPECT_EQ(mid.bytes - before.bytes, expected);
  for (void* p : uncounted) EXPECT_EQ(free_uncounted(p), 1);
  EXPECT_EQ(totals::now().bytes, mid.bytes);  // uncounted blocks never touch the totals
  for (void* p : counted) free_bytes(p);
  EXPECT_EQ(totals::now().bytes, before.bytes);
  EXPECT_EQ(totals::now().blocks, before.blocks);
}

TEST(memory, counting_a_runtime_block_and_uncounting_it_cancels) {
  totals before = totals::now();
  auto* object = new std::vector<int>(10);
  // Only the vector object itself is counted, not its separate buffer of ten ints. uncount_block
  // gets nothing but the pointer, so it has to run before the delete.
  count_block(object);
  EXPECT_EQ(totals::now().blocks, before.blocks + 1);
  EXPECT_GE(totals::now().bytes - before.bytes, (int64_t)sizeof(*object));
  uncount_block(object);
  delete object;
  count_block(nullptr);
  uncount_block(nullptr);
  EXPECT_EQ(totals::now().bytes, before.bytes);
  EXPECT_EQ(totals::now().blocks, before.blocks);
}

TEST(memory, block_arrays_fill_every_slot_and_release_every_non_null_one) {
  totals before = totals::now();
  void* slots[4] = {};
  // The 24 is the size of the slot array in bytes: with 8-byte pointers, 24 / 8 = 3 slots.
  alloc_block_array(slots, 24, 2);  // three slots, blocks of at least 4 bytes
  EXPECT_NE(slots[0], nullptr);
  EXPECT_NE(slots[2], nullptr);
  EXPECT_EQ(slots[3], nullptr);
  EXPECT_GE(HeapSize(GetProcessHeap(), 0, slots[1]), 4u);
  EXPECT_EQ(totals::now().blocks, before.blocks + 3);
  free_bytes(slots[1]);
  // free_bytes leaves the slot's value alone, and free_block_array would free the same block a
  // second time if it were not null.
  slots[1] = nullptr;
  free_block_array(slots, 24);
  EXPECT_NE(slots[0], nullptr);  // slots keep their old values
  EXPECT_EQ(totals::now().bytes, before.bytes);
  EXPECT_EQ(totals::now().blocks, before.blocks);
}

TEST(memory, totals_stay_exact_under_threads) {
  totals before = totals::now();
  HANDLE threads[4];
  for (HANDLE& t : threads)
    t = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          // Sizes run from 0 to 63. A single lost update to either total would show as a
          // difference after the threads have ended.
          for (int i = 0; i < 20000; i++) free_bytes(alloc_bytes(i % 64));
          return 0;
        },
        nullptr, 0, nullptr);
  WaitForMultipleObjects(4, threads, TRUE, INFINITE);
  for (HANDLE t : threads) CloseHandle(t);
  EXPECT_EQ(totals::now().bytes, before.bytes);
  EXPECT_EQ(totals::now().blocks, before.blocks);
}

TEST(memory, heap_exhaustion_raises_instead_of_returning_null) {
  volatile int returned = 0;
  // the heap's structured exception reaches the caller's guard
  EXPECT_EQ(run_guarded([&] {
              (void)alloc_bytes(1ull << 60);
              // Reached only if alloc_bytes comes back, whatever it returns.
              returned = 1;
            }),
            0);
  EXPECT_EQ(returned, 0);
}

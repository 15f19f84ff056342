/*
 * Hands out zeroed blocks of the process heap and keeps running totals of bytes and live blocks
 * under one lock. A counted allocation adds the size the heap reports and its free subtracts the
 * same figure; the uncounted pair leaves the totals alone, so a block must go back through the
 * pair that made it. A static object does the set-up at load, and the allocation functions check
 * for it again in case they are called earlier.
 */
#include "foundation/memory.h"
#include <malloc.h>

alloc_stats g_alloc_stats;
// 0 is untouched, 1 is set-up in progress, 2 is ready.
static volatile LONG alloc_ready;

void init_lock(CRITICAL_SECTION* lock) { InitializeCriticalSectionAndSpinCount(lock, 0x10000); }

void init_alloc_stats() {
  // first caller sets up; later callers wait until it is done
  if (InterlockedCompareExchange(&alloc_ready, 1, 0) == 0) {
    g_alloc_stats.heap = GetProcessHeap();
    init_lock(&g_alloc_stats.lock);
    // Published only after the heap and the lock exist, since a waiter goes on to use both once it
    // sees 2.
    InterlockedExchange(&alloc_ready, 2);
  }
  while (alloc_ready != 2) YieldProcessor();
}

namespace {
struct alloc_setup {
  alloc_setup() { init_alloc_stats(); }
} alloc_setup_at_load;

inline void ready() {
  if (alloc_ready != 2) init_alloc_stats();
}

void add_totals(int64_t bytes, int64_t blocks) {
  EnterCriticalSection(&g_alloc_stats.lock);
  g_alloc_stats.bytes += bytes;
  g_alloc_stats.blocks += blocks;
  LeaveCriticalSection(&g_alloc_stats.lock);
}
}  // namespace

void* alloc_bytes(uint64_t size) {
  ready();
  if (size < 4) size = 4;
  // Failure raises an exception instead of returning null, so callers use the block without a
  // test.
  void* block = HeapAlloc(g_alloc_stats.heap, HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS, size);
  add_totals((int64_t)HeapSize(g_alloc_stats.heap, 0, block), 1);
  return block;
}

int free_bytes(void* block) {
  ready();
  // The size must be read before HeapFree, while the block still exists.
  if (block) add_totals(-(int64_t)HeapSize(g_alloc_stats.heap, 0, block), -1);
  return HeapFree(g_alloc_stats.heap, 0, block) ? 1 : 0;
}

void* alloc_uncounted(uint64_t size) {
  ready();
  if (size < 4) size = 4;
  return HeapAlloc(g_alloc_stats.heap, HEAP_ZERO_MEMORY | HEAP_GENERATE_EXCEPTIONS, size);
}

int free_uncounted(void* block) {
  ready();
  return HeapFree(g_alloc_stats.heap, 0, block) ? 1 : 0;
}

// The runtime's object allocation (operator new, malloc) has a heap of its
// own here, so a block's size comes from the runtime: the same figure is
// added by count_block and subtracted by uncount_block.
static size_t runtime_size(void* block) { return _msize(block); }
size_t (*runtime_block_size)(void* block) = runtime_size;

void count_block(void* block) {
  if (block) add_totals((int64_t)runtime_block_size(block), 1);
}

void uncount_block(void* block) {
  if (block) add_totals(-(int64_t)runtime_block_size(block), -1);
}

void alloc_block_array(void** array, uint32_t length_bytes, uint32_t block_size) {
  // The length is in bytes with 8 to a pointer, so 24 fills array[0] to array[2].
  for (uint32_t offset = 0; offset < length_bytes; offset += 8) array[offset / 8] = alloc_bytes(block_size);
}

void free_block_array(void** array, uint32_t length_bytes) {
  for (uint32_t offset = 0; offset < length_bytes; offset += 8)
    if (array[offset / 8]) free_bytes(array[offset / 8]);
}

int enter_lock(CRITICAL_SECTION* lock) {
  EnterCriticalSection(lock);
  return 1;
}

int leave_lock(CRITICAL_SECTION* lock) {
  LeaveCriticalSection(lock);
  return 1;
}

int64_t get_alloc_bytes() {
  EnterCriticalSection(&g_alloc_stats.lock);
  int64_t v = g_alloc_stats.bytes;
  LeaveCriticalSection(&g_alloc_stats.lock);
  return v;
}

int64_t get_alloc_blocks() {
  EnterCriticalSection(&g_alloc_stats.lock);
  int64_t v = g_alloc_stats.blocks;
  LeaveCriticalSection(&g_alloc_stats.lock);
  return v;
}

// Counted allocation: every block the program owns is counted here, so that
// the program can show its own memory use and trim history when it grows.
#pragma once
#include <windows.h>
#include <cstdint>

struct alloc_stats {
  HANDLE heap;               // the process heap
  int64_t bytes;             // reported sizes of all live counted blocks
  int64_t blocks;            // live counted blocks
  CRITICAL_SECTION lock;     // held only around the two counter updates
};

extern alloc_stats g_alloc_stats;

// Sets up the totals (idempotent; also run by a static initialiser).
void init_alloc_stats();

void* alloc_bytes(uint64_t size);
int free_bytes(void* block);
void* alloc_uncounted(uint64_t size);
int free_uncounted(void* block);
// Brings a block of the runtime's object allocation (operator new) into the
// totals, and takes it out again. Only such blocks may be given: a header on
// the stack or inside a global has no size the runtime knows.
void count_block(void* block);
void uncount_block(void* block);
// The size the runtime reports for one of its blocks (_msize); tests replace
// it to see which blocks are counted.
extern size_t (*runtime_block_size)(void* block);
void alloc_block_array(void** array, uint32_t length_bytes, uint32_t block_size);
void free_block_array(void** array, uint32_t length_bytes);
int enter_lock(CRITICAL_SECTION* lock);
int leave_lock(CRITICAL_SECTION* lock);
// Initialises a critical section with the program's spin count (0x10000).
void init_lock(CRITICAL_SECTION* lock);

struct main_state;
main_state* get_main_state();

// Current totals, for the metrics window and tests.
int64_t get_alloc_bytes();
int64_t get_alloc_blocks();

// Watches the blocks brought into the allocation totals while it lives: every
// block count_block or uncount_block is given must be one the runtime's
// allocator handed out, or the totals take a size the runtime made up (under
// Wine _msize answers -1 for any other address; on Windows it reads whatever
// lies before the block).
#pragma once
#include <malloc.h>

#include <cstddef>

#include "foundation/memory.h"

struct counted_block_watch {
  static inline volatile long foreign = 0;  // blocks the runtime did not allocate
  static inline volatile long seen = 0;     // blocks counted or uncounted in all
  static size_t size_of(void* block) {
    size_t size = _msize(block);
    InterlockedIncrement(&seen);
    if (size == (size_t)-1) InterlockedIncrement(&foreign);
    return size;
  }

  counted_block_watch() : saved(runtime_block_size) {
    foreign = 0;
    seen = 0;
    runtime_block_size = size_of;
  }
  ~counted_block_watch() { runtime_block_size = saved; }
  counted_block_watch(const counted_block_watch&) = delete;
  counted_block_watch& operator=(const counted_block_watch&) = delete;

 private:
  size_t (*saved)(void*);
};

// item_pool: the program's main container. Fixed-size items in chunks that
// never move; slots are handed out from the highest index down.
#pragma once
#include <windows.h>
#include <cstdint>

struct item_pool;

typedef void (*pool_destroy_callback)(void* item);
typedef void (*pool_init_callback)(void* item, uint32_t global_index);
typedef int (*pool_comparator)(const void* a, const void* b);  // pointers to item pointers

struct pool_chunk {
  item_pool* owner;
  pool_chunk* older;
  pool_chunk* newer;
  uint8_t* storage;
  uint8_t* used;  // capacity + 1 bytes, 1 = live
  pool_destroy_callback destroy;
  uint32_t capacity;
  uint32_t item_size;
  uint32_t never_used;
};

struct item_pool {
  pool_chunk* newest;
  pool_chunk* oldest;
  pool_destroy_callback destroy;
  pool_init_callback init;
  CRITICAL_SECTION lock;
  HANDLE release_timer;  // INVALID_HANDLE_VALUE when none
  uint32_t items_per_chunk;
  uint32_t item_size;
  uint32_t item_count;
  uint32_t chunk_count;
  uint32_t release_armed;
};

struct pool_iterator {
  item_pool* pool;
  uint32_t direction;  // 0 forward, 1 backward
  pool_chunk* chunk;
  uint32_t slot;
  uint32_t left;
};

// Counts the header: it must be a block of the runtime's object allocation
// (new_item_pool makes one), never a header on the stack or in a global.
void init_item_pool(item_pool* pool, uint32_t items_per_chunk, uint32_t item_size,
                    pool_destroy_callback destroy, pool_init_callback init);
void destroy_item_pool(item_pool* pool);
void* append_pool_item(item_pool* pool, const void* item);
void* insert_pool_item(item_pool* pool, const void* item);
int remove_pool_item(item_pool* pool, void* item);
int clear_pool(item_pool* pool);
void* get_pool_item(item_pool* pool, uint32_t global_index);
uint32_t count_pool_items(item_pool* pool);
uint32_t count_pool_chunks(item_pool* pool);
void* begin_pool_forward(item_pool* pool, pool_iterator* it);
void* step_pool_forward(pool_iterator* it);
// A forward walk in two steps: start_pool_forward places the iterator before
// the oldest item without taking one; resume_pool_forward takes the next item
// from an iterator placed so, or from a copy of one taken before a step, and
// also reaches the items appended since to the chunk it stands in (so a walk
// that reached the end can go on later with what was added).
void start_pool_forward(item_pool* pool, pool_iterator* it);
void* resume_pool_forward(pool_iterator* it);
// 1 when the chunk is one of the pool's.
int pool_has_chunk(item_pool* pool, const pool_chunk* chunk);
void* begin_pool_backward(item_pool* pool, pool_iterator* it);
void* step_pool_backward(pool_iterator* it);
void lock_pool(item_pool* pool);
void unlock_pool(item_pool* pool);
uint32_t copy_pool_items(item_pool* source, item_pool* destination);
uint32_t copy_pool_to_block(item_pool* pool, void** out_block);
int append_pool_buffer(item_pool* pool, const void* bytes, uint32_t byte_count);
int sort_pool(item_pool* pool, pool_comparator comparator);
int release_pool_later(item_pool* pool);
void finish_pool_release(item_pool* pool);

// Pool headers come from the runtime's object allocation: these make and
// free one (counted) in a single step.
item_pool* new_item_pool(uint32_t items_per_chunk, uint32_t item_size,
                         pool_destroy_callback destroy = nullptr, pool_init_callback init = nullptr);
// A pool whose chunks fill `chunk_factor` times pool_chunk_bytes with items
// (at least one item a chunk).
item_pool* new_scaled_pool(uint32_t chunk_factor, uint32_t item_size);
void delete_item_pool(item_pool* pool);

// The delay of release_pool_later, in milliseconds (10000; tests shorten it).
extern uint32_t pool_release_delay_ms;
// Bytes a chunk of small items should fill (the smallest cache, clamped).
extern uint32_t pool_chunk_bytes;

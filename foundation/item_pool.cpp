/*
 * Stores fixed-size items in a doubly linked list of chunks that are not moved, so an item's
 * address holds until its chunk is destroyed. Slots are handed out from the highest index down,
 * and forward walks follow the same direction from the oldest chunk to the newest. Adding,
 * removing, clearing and sorting take the pool's lock, while walks take none and rely on the order
 * in which slots and chunks are published. Appending keeps arrival order, whereas inserting fills
 * holes left by removals. A pool ends either at once or through a one-shot timer.
 */
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include <cstdlib>
#include <cstring>
#include <new>

uint32_t pool_release_delay_ms = 10000;
uint32_t pool_chunk_bytes = 16384;

// ---- chunk steps ---------------------------------------------------------

// Walks take no lock while the event thread appends, so a slot, a chunk and
// the link to a chunk become visible only once they are fully written: the
// writer stores the item bytes first and then publishes (the used flag, the
// never-used count, the chunk link) with a release store; walks read those
// words with an acquire load.
static inline uint32_t load_published(const uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
static inline uint8_t load_published(const uint8_t* flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
static inline pool_chunk* load_published(pool_chunk* const* link) { return __atomic_load_n(link, __ATOMIC_ACQUIRE); }

// Builds a complete chunk before linking it. The used flags are not cleared here, so alloc_bytes
// has to return zeroed memory for the slots to start out free.
static pool_chunk* init_pool_chunk(item_pool* pool, pool_chunk* older, uint32_t chunk_number) {
  pool_chunk* chunk = new pool_chunk();
  count_block(chunk);
  chunk->owner = pool;
  chunk->older = older;
  chunk->newer = nullptr;
  chunk->capacity = pool->items_per_chunk;
  chunk->item_size = pool->item_size;
  chunk->never_used = chunk->capacity;
  chunk->destroy = pool->destroy;
  chunk->storage = (uint8_t*)alloc_bytes((uint64_t)chunk->capacity * chunk->item_size);
  chunk->used = (uint8_t*)alloc_bytes((uint64_t)chunk->capacity + 1);
  if (pool->init) {
    // every slot, in hand-out order: slot capacity - 1 gets position 0
    for (uint32_t p = 0; p < chunk->capacity; p++) {
      uint32_t slot = chunk->capacity - 1 - p;
      // The number passed is the index that get_pool_item accepts. With 4 items per chunk, chunk 2
      // and p = 1 give slot 2 and number 9; get_pool_item(9) finds chunk 9 / 4 = 2, position 1,
      // and so slot 2 again.
      pool->init(chunk->storage + (uint64_t)slot * chunk->item_size, chunk_number * pool->items_per_chunk + p);
    }
  }
  // a forward walk reaches the chunk through this link: only a complete one
  if (older) __atomic_store_n(&older->newer, chunk, __ATOMIC_RELEASE);
  return chunk;
}

// Runs the destroy callback on live slots only, and leaves the neighbours' links alone, so it
// suits only the teardown of the whole list.
static void destroy_pool_chunk(pool_chunk* chunk) {
  if (chunk->destroy) {
    for (uint32_t slot = 0; slot < chunk->capacity; slot++)
      if (chunk->used[slot]) chunk->destroy(chunk->storage + (uint64_t)slot * chunk->item_size);
  }
  free_bytes(chunk->storage);
  free_bytes(chunk->used);
  uncount_block(chunk);
  delete chunk;
}

// The append step: the next never-used slot, or none when the chunk is full.
// The slot is handed out unpublished; publish_chunk_slot makes it visible
// once its bytes are written.
static void* take_chunk_slot(pool_chunk* chunk, uint32_t* slot_out) {
  // Holes left by removals are not considered, which keeps appended items in arrival order. A
  // chunk of 4 hands out slots 3, 2, 1 and 0.
  if (chunk->never_used == 0) return nullptr;
  uint32_t slot = chunk->never_used - 1;
  *slot_out = slot;
  return chunk->storage + (uint64_t)slot * chunk->item_size;
}

// The insert step: the highest slot whose flag is clear (also unpublished).
static void* reuse_chunk_slot(pool_chunk* chunk, uint32_t* slot_out) {
  // The test comes before the decrement, so the unsigned index runs from capacity - 1 to 0 without
  // wrapping. Slots that were never used have a clear flag too and are found the same way.
  for (uint32_t i = chunk->capacity; i-- > 0;) {
    if (!chunk->used[i]) {
      *slot_out = i;
      return chunk->storage + (uint64_t)i * chunk->item_size;
    }
  }
  return nullptr;
}

// A taken slot becomes live: its flag, then the never-used count.
static void publish_chunk_slot(pool_chunk* chunk, uint32_t slot) {
  // Live slots lie at or above never_used. With the flag stored first, a walk that reads the
  // lowered count also finds the flag set; the other order could make it pass over the new item.
  __atomic_store_n(&chunk->used[slot], (uint8_t)1, __ATOMIC_RELEASE);
  if (chunk->never_used) __atomic_store_n(&chunk->never_used, chunk->never_used - 1, __ATOMIC_RELEASE);
}

static void* get_chunk_item(pool_chunk* chunk, uint32_t position) {
  // Position 0 is the highest slot, matching the order in which slots are handed out.
  uint32_t slot = chunk->capacity - 1 - position;
  if (!load_published(&chunk->used[slot])) return nullptr;
  return chunk->storage + (uint64_t)slot * chunk->item_size;
}

static int release_chunk_item(pool_chunk* chunk, void* item) {
  uint8_t* p = (uint8_t*)item;
  uint64_t span = (uint64_t)chunk->capacity * chunk->item_size;
  // A pointer outside this chunk is not an error: remove_pool_item offers the same pointer to each
  // chunk until one accepts it.
  if (p < chunk->storage || p >= chunk->storage + span) return 0;
  uint64_t offset = (uint64_t)(p - chunk->storage);
  // Only the start of an item counts. With 24-byte items, offset 48 is slot 2, while offset 50 is
  // refused.
  if (offset % chunk->item_size) return 0;
  uint32_t slot = (uint32_t)(offset / chunk->item_size);
  // A second removal of the same item ends here, so the destroy callback does not run twice.
  if (!chunk->used[slot]) return 0;
  if (chunk->destroy) chunk->destroy(p);
  // never_used is not raised again, so the freed slot goes back to insert_pool_item and not to
  // append_pool_item.
  chunk->used[slot] = 0;
  return 1;
}

// A pool has at least one chunk from initialization on, which is why appends and walks use newest
// and oldest without a null check.
static void create_first_chunk(item_pool* pool) {
  pool->oldest = pool->newest = init_pool_chunk(pool, nullptr, 0);
  pool->chunk_count = 1;
}

static pool_chunk* add_pool_chunk(item_pool* pool) {
  // The count before the increment is the new chunk's zero-based number.
  pool_chunk* chunk = init_pool_chunk(pool, pool->newest, pool->chunk_count);
  __atomic_store_n(&pool->newest, chunk, __ATOMIC_RELEASE);
  pool->chunk_count++;
  return chunk;
}

static void destroy_all_chunks(item_pool* pool) {
  pool_chunk* chunk = pool->newest;
  while (chunk) {
    // The link is read before the chunk that holds it is freed.
    pool_chunk* older = chunk->older;
    destroy_pool_chunk(chunk);
    chunk = older;
  }
  pool->newest = pool->oldest = nullptr;
}

// ---- pool ----------------------------------------------------------------

void init_item_pool(item_pool* pool, uint32_t items_per_chunk, uint32_t item_size,
                    pool_destroy_callback destroy, pool_init_callback init) {
  memset(pool, 0, sizeof(*pool));
  // Both values serve as divisors later, so zero is raised to 1.
  if (items_per_chunk == 0) items_per_chunk = 1;
  if (item_size == 0) item_size = 1;
  pool->items_per_chunk = items_per_chunk;
  pool->item_size = item_size;
  pool->destroy = destroy;
  pool->init = init;
  // INVALID_HANDLE_VALUE marks that no release timer exists.
  pool->release_timer = INVALID_HANDLE_VALUE;
  init_lock(&pool->lock);
  create_first_chunk(pool);
  count_block(pool);
}

// Frees what the pool holds but not the item_pool structure itself, so it also fits a pool set up
// in place with init_item_pool.
void destroy_item_pool(item_pool* pool) {
  if (pool->release_timer != INVALID_HANDLE_VALUE && pool->release_timer) {
    // Cancels a pending delayed release, whose callback would otherwise run on a destroyed pool.
    DeleteTimerQueueTimer(nullptr, pool->release_timer, nullptr);
    pool->release_timer = INVALID_HANDLE_VALUE;
  }
  DeleteCriticalSection(&pool->lock);
  pool->item_count = 0;
  destroy_all_chunks(pool);
  uncount_block(pool);
}

item_pool* new_item_pool(uint32_t items_per_chunk, uint32_t item_size, pool_destroy_callback destroy,
                         pool_init_callback init) {
  item_pool* pool = new item_pool;
  init_item_pool(pool, items_per_chunk, item_size, destroy, init);
  return pool;
}

item_pool* new_scaled_pool(uint32_t chunk_factor, uint32_t item_size) {
  // With 16384 chunk bytes, factor 1 and 24-byte items this gives 682 items. An item larger than
  // the product gives 0, which becomes 1 below. item_size must not be zero, since it divides here
  // before init_item_pool adjusts it.
  uint32_t per_chunk = pool_chunk_bytes * chunk_factor / item_size;
  return new_item_pool(per_chunk ? per_chunk : 1, item_size);
}

void delete_item_pool(item_pool* pool) {
  if (!pool) return;
  destroy_item_pool(pool);
  delete pool;
}

// The caller holds the pool's lock. The bytes are copied before the slot is published; with a null
// item the slot goes live with whatever it already holds, either the init callback's content or
// that of an earlier item.
static void* fill_slot(item_pool* pool, pool_chunk* chunk, uint32_t slot, void* address, const void* item) {
  if (item) memcpy(address, item, pool->item_size);
  publish_chunk_slot(chunk, slot);
  pool->item_count++;
  return address;
}

void* append_pool_item(item_pool* pool, const void* item) {
  EnterCriticalSection(&pool->lock);
  pool_chunk* chunk = pool->newest;
  uint32_t slot = 0;
  void* address = take_chunk_slot(chunk, &slot);
  // A full newest chunk is replaced by a fresh one, whose capacity is at least 1, so the second
  // attempt yields a slot.
  if (!address) address = take_chunk_slot(chunk = add_pool_chunk(pool), &slot);
  fill_slot(pool, chunk, slot, address, item);
  LeaveCriticalSection(&pool->lock);
  return address;
}

// Takes the first free slot counted from the oldest chunk, so the item's place in a walk says
// nothing about when it was added. The pool grows only when no chunk has a clear flag.
void* insert_pool_item(item_pool* pool, const void* item) {
  EnterCriticalSection(&pool->lock);
  void* address = nullptr;
  uint32_t slot = 0;
  pool_chunk* chunk = pool->oldest;
  // The step expression stays on the chunk that supplied the slot, because fill_slot must publish
  // in that same chunk.
  for (; chunk && !address; chunk = address ? chunk : chunk->newer) address = reuse_chunk_slot(chunk, &slot);
  if (!address) address = reuse_chunk_slot(chunk = add_pool_chunk(pool), &slot);
  fill_slot(pool, chunk, slot, address, item);
  LeaveCriticalSection(&pool->lock);
  return address;
}

// Returns 0 when the address is not a live item of this pool. A chunk that becomes empty stays
// linked.
int remove_pool_item(item_pool* pool, void* item) {
  EnterCriticalSection(&pool->lock);
  int removed = 0;
  for (pool_chunk* chunk = pool->oldest; chunk; chunk = chunk->newer) {
    if (release_chunk_item(chunk, item)) {
      pool->item_count--;
      removed = 1;
      break;
    }
  }
  LeaveCriticalSection(&pool->lock);
  return removed;
}

// Destroys the live items and starts over with one new chunk, so item addresses and iterators
// obtained earlier are invalid afterwards.
int clear_pool(item_pool* pool) {
  EnterCriticalSection(&pool->lock);
  pool->item_count = 0;
  pool->chunk_count = 0;
  destroy_all_chunks(pool);
  create_first_chunk(pool);
  LeaveCriticalSection(&pool->lock);
  return 1;
}

void* get_pool_item(item_pool* pool, uint32_t global_index) {
  // The index counts slots, holes included. Null can therefore mean a removed item with live ones
  // after it, not just the end of the pool.
  if ((uint64_t)global_index >= (uint64_t)pool->items_per_chunk * pool->chunk_count) return nullptr;
  uint32_t chunk_number = global_index / pool->items_per_chunk;
  pool_chunk* chunk = pool->oldest;
  for (uint32_t i = 0; i < chunk_number && chunk; i++) chunk = chunk->newer;
  if (!chunk) return nullptr;
  return get_chunk_item(chunk, global_index % pool->items_per_chunk);
}

uint32_t count_pool_items(item_pool* pool) { return pool->item_count; }
uint32_t count_pool_chunks(item_pool* pool) { return pool->chunk_count; }

// ---- iteration -----------------------------------------------------------

// The touched slots of a chunk as a walk sees them: read once, so that the
// start slot and the count agree while an append goes on.
static void start_chunk_walk(pool_iterator* it, int backward) {
  // With capacity 8 and never_used 5, three slots are touched: a forward walk visits 7, 6, 5 and a
  // backward walk 5, 6, 7.
  uint32_t never_used = load_published(&it->chunk->never_used);
  it->slot = backward ? never_used : it->chunk->capacity - 1;
  it->left = it->chunk->capacity - never_used;
}

static void* walk_forward(pool_iterator* it) {
  while (it->chunk) {
    if (it->left == 0) {
      it->chunk = load_published(&it->chunk->newer);
      if (!it->chunk) return nullptr;
      start_chunk_walk(it, 0);
      continue;
    }
    pool_chunk* chunk = it->chunk;
    // After slot 0 the unsigned index wraps round; left reaches zero at the same moment, so the
    // wrapped value is not used as an index.
    uint32_t slot = it->slot--;
    // the next chunk is looked up on the next step, so one added meanwhile is reached
    it->left--;
    if (load_published(&chunk->used[slot])) return chunk->storage + (uint64_t)slot * chunk->item_size;
  }
  return nullptr;
}

static void* walk_backward(pool_iterator* it) {
  while (it->chunk) {
    if (it->left == 0) {
      // A plain read is enough, because older is set before the chunk is published and stays the
      // same while the chunk exists.
      it->chunk = it->chunk->older;
      if (!it->chunk) return nullptr;
      start_chunk_walk(it, 1);
      continue;
    }
    pool_chunk* chunk = it->chunk;
    uint32_t slot = it->slot++;
    it->left--;
    if (load_published(&chunk->used[slot])) return chunk->storage + (uint64_t)slot * chunk->item_size;
  }
  return nullptr;
}

void* begin_pool_forward(item_pool* pool, pool_iterator* it) {
  it->pool = pool;
  it->direction = 0;
  it->chunk = pool->oldest;
  start_chunk_walk(it, 0);
  return walk_forward(it);
}

void* step_pool_forward(pool_iterator* it) { return walk_forward(it); }

// Places the iterator before the first item without returning one. With left at 0, a plain step
// would leave this chunk at once, so the first call after this must be resume_pool_forward.
void start_pool_forward(item_pool* pool, pool_iterator* it) {
  it->pool = pool;
  it->direction = 0;
  it->chunk = pool->oldest;
  it->slot = it->chunk->capacity - 1;
  it->left = 0;
}

// Recomputes how much of the current chunk remains, so that items appended since the last call are
// included. If 3 of 8 slots were examined, slot is 4; should never_used now be 2, then 6 are
// touched and 3 remain. An iterator that has run off the newest chunk holds no chunk and gives
// null from then on.
void* resume_pool_forward(pool_iterator* it) {
  pool_chunk* chunk = it->chunk;
  if (!chunk) return nullptr;
  uint32_t touched = chunk->capacity - load_published(&chunk->never_used);
  uint32_t examined = chunk->capacity - 1 - it->slot;  // slots the walk has looked at in this chunk
  it->left = touched > examined ? touched - examined : 0;
  return walk_forward(it);
}

int pool_has_chunk(item_pool* pool, const pool_chunk* chunk) {
  // Compares addresses only and does not read through the given pointer, so a remembered chunk can
  // be checked before it is used.
  for (pool_chunk* c = pool->oldest; c; c = load_published(&c->newer))
    if (c == chunk) return 1;
  return 0;
}

void* begin_pool_backward(item_pool* pool, pool_iterator* it) {
  it->pool = pool;
  it->direction = 1;
  it->chunk = load_published(&pool->newest);
  start_chunk_walk(it, 1);
  return walk_backward(it);
}

void* step_pool_backward(pool_iterator* it) { return walk_backward(it); }

// A critical section can be entered again by the thread that owns it, so the holder may still call
// the pool functions that lock.
void lock_pool(item_pool* pool) { EnterCriticalSection(&pool->lock); }
void unlock_pool(item_pool* pool) { LeaveCriticalSection(&pool->lock); }

// ---- bulk operations -----------------------------------------------------

uint32_t copy_pool_items(item_pool* source, item_pool* destination) {
  uint32_t copied = 0;
  pool_iterator it;
  // The source is walked without its lock, while each append locks the destination.
  for (void* item = begin_pool_forward(source, &it); item; item = step_pool_forward(&it)) {
    append_pool_item(destination, item);
    copied++;
  }
  return copied;
}

uint32_t copy_pool_to_block(item_pool* pool, void** out_block) {
  EnterCriticalSection(&pool->lock);
  uint32_t n = pool->item_count;
  if (n == 0) {
    *out_block = nullptr;
    LeaveCriticalSection(&pool->lock);
    return 0;
  }
  // Live items are packed without holes in walk order. The block belongs to the caller, and the
  // return value is its size in bytes, not the number of items.
  uint8_t* block = (uint8_t*)alloc_bytes((uint64_t)n * pool->item_size);
  uint32_t k = 0;
  pool_iterator it;
  for (void* item = begin_pool_forward(pool, &it); item && k < n; item = step_pool_forward(&it), k++)
    memcpy(block + (uint64_t)k * pool->item_size, item, pool->item_size);
  *out_block = block;
  LeaveCriticalSection(&pool->lock);
  return n * pool->item_size;
}

int append_pool_buffer(item_pool* pool, const void* bytes, uint32_t byte_count) {
  const uint8_t* p = (const uint8_t*)bytes;
  // Bytes left over after the last whole item are ignored: 50 bytes of 24-byte items append 2
  // items.
  for (uint32_t n = byte_count / pool->item_size; n; n--, p += pool->item_size) append_pool_item(pool, p);
  return 0;
}

// Sorts by moving item bytes between the occupied slots, so an address kept from before may hold a
// different item afterwards. The comparator receives pointers to item pointers, as qsort passes
// the addresses of its elements.
int sort_pool(item_pool* pool, pool_comparator comparator) {
  EnterCriticalSection(&pool->lock);
  uint32_t n = pool->item_count;
  if (n > 0) {
    uint32_t size = pool->item_size;
    uint8_t* copy = (uint8_t*)alloc_bytes((uint64_t)n * size);
    // The first half gets sorted, the second keeps the slots in walk order. For 30, 10, 20 in
    // slots A, B, C the first half becomes B, C, A; the copy then holds 10, 20, 30, which goes
    // back to A, B, C.
    void** pointers = (void**)alloc_bytes((uint64_t)n * 2 * sizeof(void*));
    uint32_t k = 0;
    pool_iterator it;
    for (void* item = begin_pool_forward(pool, &it); item && k < n; item = step_pool_forward(&it), k++)
      pointers[k] = pointers[n + k] = item;
    qsort(pointers, k, sizeof(void*), comparator);
    // The separate copy is needed because writing straight into the slots would overwrite items
    // not yet moved.
    for (uint32_t i = 0; i < k; i++) memcpy(copy + (uint64_t)i * size, pointers[i], size);
    // the k-th slot of the walk receives the k-th item of the sorted order
    for (uint32_t i = 0; i < k; i++) memcpy(pointers[n + i], copy + (uint64_t)i * size, size);
    free_bytes(copy);
    free_bytes(pointers);
  }
  LeaveCriticalSection(&pool->lock);
  return 1;
}

// ---- delayed release -----------------------------------------------------

static void CALLBACK pool_release_fired(void* context, BOOLEAN) { finish_pool_release((item_pool*)context); }

int release_pool_later(item_pool* pool) {
  EnterCriticalSection(&pool->lock);
  int ok = 1;
  // Further calls while a release is armed start no second timer and return 1.
  if (!pool->release_armed) {
    pool->release_armed = 1;
    HANDLE timer = nullptr;
    ok = CreateTimerQueueTimer(&timer, nullptr, pool_release_fired, pool, pool_release_delay_ms, 0,
                               WT_EXECUTEONLYONCE)
             ? 1
             : 0;
    pool->release_timer = ok ? timer : INVALID_HANDLE_VALUE;
  }
  LeaveCriticalSection(&pool->lock);
  return ok;
}

// Frees the structure with delete, so a pool given to release_pool_later must come from
// new_item_pool or new_scaled_pool.
void finish_pool_release(item_pool* pool) {
  // the timer routine may not wait for its own timer: drop the handle first
  if (pool->release_timer != INVALID_HANDLE_VALUE) {
    DeleteTimerQueueTimer(nullptr, pool->release_timer, nullptr);
    // Resetting the handle keeps destroy_item_pool from deleting the same timer again.
    pool->release_timer = INVALID_HANDLE_VALUE;
  }
  destroy_item_pool(pool);
  delete pool;
}

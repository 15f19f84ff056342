/*
 * Hands out fixed-size records in turn from slots that mirror an item pool, and builds a doubly
 * linked list on top of them. Taking a record moves a cursor round the slots; when it meets a
 * record still held, the ring grows instead of searching further. A list node is a ring record:
 * pushing takes one and copies the caller's data in, unlinking gives it back. Ring and list have
 * separate locks, and the first, next and prev readers take none, so a walk belongs between
 * lock_list and unlock_list.
 */
#include "foundation/record_ring.h"
#include "foundation/memory.h"
#include <cstring>

record_trailer* get_ring_trailer(record_ring* ring, void* record) {
  return (record_trailer*)((uint8_t*)record + ring->record_size - sizeof(record_trailer));
}

static void append_zero_records(record_ring* ring, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) append_pool_item(ring->pool, nullptr);
}

// Rebuilds the slot array from a forward walk: old records keep their indexes.
static void rebuild_slots(record_ring* ring) {
  void** slots = (void**)alloc_bytes((uint64_t)ring->slot_count * sizeof(void*));
  uint32_t k = 0;
  pool_iterator it;
  for (void* r = begin_pool_forward(ring->pool, &it); r && k < ring->slot_count; r = step_pool_forward(&it)) {
    get_ring_trailer(ring, r)->slot_index = k;
    slots[k++] = r;
  }
  void** old = ring->slots;
  ring->slots = slots;
  if (old) free_bytes(old);
}

// Needs the ring lock once the ring is shared. slot_count is raised first because rebuild_slots
// sizes the array by it, and the new records are appended before the rebuild so that its walk
// finds them. With growth_step 4, 8 slots become 12 and the cursor goes to 9.
static void grow_record_ring(record_ring* ring) {
  uint32_t old = ring->slot_count;
  ring->slot_count = old + ring->growth_step;
  ring->next_index = old + 1;
  append_zero_records(ring, ring->growth_step);
  rebuild_slots(ring);
}

void init_record_ring(record_ring* ring, uint32_t count, uint32_t record_size) {
  // after a growth the cursor lies one past the first new record, which for a
  // growth of one record would be past the slot array
  if (count < 2) count = 2;
  ring->record_size = record_size + (uint32_t)sizeof(record_trailer);
  ring->pool = new_item_pool(count, ring->record_size);
  ring->growth_step = count;
  ring->slot_count = count;
  ring->next_index = 0;
  ring->slots = nullptr;
  init_lock(&ring->lock);
  append_zero_records(ring, count);
  rebuild_slots(ring);
  EnterCriticalSection(&ring->lock);
  grow_record_ring(ring);
  LeaveCriticalSection(&ring->lock);
}

record_ring* new_record_ring(uint32_t count, uint32_t record_size) {
  record_ring* ring = new record_ring();
  count_block(ring);
  init_record_ring(ring, count, record_size);
  return ring;
}

void* take_ring_record(record_ring* ring) {
  EnterCriticalSection(&ring->lock);
  void* record = ring->slots[ring->next_index];
  record_trailer* trailer = get_ring_trailer(ring, record);
  // Only the slot at the cursor is tested, so the ring can grow while other records are free.
  if (trailer->held) {
    trailer->held++;
    grow_record_ring(ring);
    record = ring->slots[ring->next_index];
    trailer = get_ring_trailer(ring, record);
  }
  trailer->held = 1;
  ring->next_index = (ring->next_index + 1) % ring->slot_count;
  LeaveCriticalSection(&ring->lock);
  return record;
}

// One release frees the record however high held was raised, because it is set to 0 and not
// counted down.
void release_ring_record(record_ring* ring, void* record) { get_ring_trailer(ring, record)->held = 0; }

// Walks backwards from the slot before the cursor: call with both null for the start, then pass
// each result as cursor until null. With 8 slots and next_index 5 the walk gives 4, 3, 2, 1, 0, 7,
// 6, 5 and stops on reaching 4 again. Held and free records alike are returned.
void* get_prev_ring_record(record_ring* ring, void* cursor, void* start) {
  EnterCriticalSection(&ring->lock);
  void* result;
  if (!start) {
    uint32_t i = ring->next_index ? ring->next_index - 1 : ring->slot_count - 1;
    result = ring->slots[i];
  } else {
    void* from = cursor ? cursor : start;
    uint32_t i = get_ring_trailer(ring, from)->slot_index;
    i = i ? i - 1 : ring->slot_count - 1;
    result = ring->slots[i];
    if (result == start) result = nullptr;
  }
  LeaveCriticalSection(&ring->lock);
  return result;
}

// ---- ring list -----------------------------------------------------------

namespace {
struct node_links {
  uint8_t* prev;  // toward the first node
  uint8_t* next;  // toward the last node
};
// A 40-byte record gives node_size 56 and a ring record of 64: data at 0, links at 40, trailer at
// 56.
inline node_links* links_of(ring_list* list, void* node) {
  return (node_links*)((uint8_t*)node + list->node_size - 16);
}
}  // namespace

void init_ring_list(ring_list* list, uint32_t count, uint32_t record_size) {
  list->node_size = record_size + 16;
  list->ring = new_record_ring(count, list->node_size);
  list->first = list->last = nullptr;
  list->count = 0;
  init_lock(&list->lock);
}

ring_list* new_ring_list(uint32_t count, uint32_t record_size) {
  ring_list* list = new ring_list();
  count_block(list);
  init_ring_list(list, count, record_size);
  return list;
}

void* push_list_front(ring_list* list, const void* record) {
  uint8_t* node = (uint8_t*)take_ring_record(list->ring);
  memcpy(node, record, list->node_size - 16);
  EnterCriticalSection(&list->lock);
  node_links* links = links_of(list, node);
  links->prev = nullptr;
  links->next = list->first;
  if (list->first) {
    links_of(list, list->first)->prev = node;
  } else {
    list->last = node;
  }
  list->first = node;
  list->count++;
  LeaveCriticalSection(&list->lock);
  return node;
}

void* get_list_first(ring_list* list) { return list->first; }
void* get_list_next(ring_list* list, void* node) { return links_of(list, node)->next; }
void* get_list_prev(ring_list* list, void* node) { return links_of(list, node)->prev; }

void unlink_list_node(ring_list* list, void* node) {
  EnterCriticalSection(&list->lock);
  node_links* links = links_of(list, node);
  if (links->prev) links_of(list, links->prev)->next = links->next;
  if (links->next) links_of(list, links->next)->prev = links->prev;
  if (list->first == node) list->first = links->next;
  if (list->last == node) list->last = links->prev;
  links->prev = links->next = nullptr;
  list->count--;
  // Comes last: once held is 0 the ring may hand the record out again. A walk that unlinks must
  // read the next node beforehand, as both links are cleared above.
  release_ring_record(list->ring, node);
  LeaveCriticalSection(&list->lock);
}

void lock_list(ring_list* list) { EnterCriticalSection(&list->lock); }
void unlock_list(ring_list* list) { LeaveCriticalSection(&list->lock); }

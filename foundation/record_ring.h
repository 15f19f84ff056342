// record_ring: fixed-size records handed out in turn from a growing set kept
// in an item_pool. ring_list: a doubly linked list whose nodes are ring records.
#pragma once
#include "foundation/item_pool.h"

struct record_trailer {
  uint32_t slot_index;
  uint32_t held;  // 0 free, 1 held; raised each time the cursor meets it held
};

struct record_ring {
  item_pool* pool;
  void** slots;
  CRITICAL_SECTION lock;
  uint32_t record_size;  // caller's size + 8 (the trailer)
  uint32_t growth_step;
  uint32_t slot_count;
  uint32_t next_index;
};

struct ring_list {
  record_ring* ring;
  uint8_t* first;  // newest node
  uint8_t* last;   // oldest node
  CRITICAL_SECTION lock;
  uint32_t node_size;  // caller's size + 16
  uint32_t count;
};

// A count below 2 becomes 2; the new ring holds 2 x count records.
void init_record_ring(record_ring* ring, uint32_t count, uint32_t record_size);
void* take_ring_record(record_ring* ring);
void release_ring_record(record_ring* ring, void* record);
void* get_prev_ring_record(record_ring* ring, void* cursor, void* start);
record_trailer* get_ring_trailer(record_ring* ring, void* record);
record_ring* new_record_ring(uint32_t count, uint32_t record_size);

void init_ring_list(ring_list* list, uint32_t count, uint32_t record_size);
void* push_list_front(ring_list* list, const void* record);
void* get_list_first(ring_list* list);
void* get_list_next(ring_list* list, void* node);
void* get_list_prev(ring_list* list, void* node);
void unlink_list_node(ring_list* list, void* node);
void lock_list(ring_list* list);
void unlock_list(ring_list* list);
ring_list* new_ring_list(uint32_t count, uint32_t record_size);

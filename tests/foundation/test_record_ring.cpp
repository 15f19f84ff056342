#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <vector>
#include "foundation/record_ring.h"

namespace {
struct rec {
  uint32_t value;
};

uint32_t slot_of(record_ring* ring, void* r) { return get_ring_trailer(ring, r)->slot_index; }

std::vector<void*> walk_newest_first(record_ring* ring) {
  std::vector<void*> out;
  void* start = get_prev_ring_record(ring, nullptr, nullptr);
  out.push_back(start);
  void* cursor = nullptr;
  for (;;) {
    void* prev = get_prev_ring_record(ring, cursor, start);
    if (!prev) break;
    out.push_back(prev);
    cursor = prev;
    if (out.size() > 1000) break;
  }
  return out;
}
}  // namespace

TEST(record_ring, a_new_ring_holds_twice_its_count_and_starts_past_the_first_half) {
  record_ring* ring = new_record_ring(4, sizeof(rec));
  EXPECT_EQ(ring->slot_count, 8u);
  std::vector<uint32_t> slots;
  for (int i = 0; i < 6; i++) {
    void* r = take_ring_record(ring);
    slots.push_back(slot_of(ring, r));
    release_ring_record(ring, r);
  }
  EXPECT_EQ(slots, (std::vector<uint32_t>{5, 6, 7, 0, 1, 2}));
}

// A ring grows by its count and the cursor then points one past the first
// new record: with a count of 1 (or 0) that is past the slot array, so the
// smallest count is 2. Takes never read past the slots and never hand out a
// held record.
TEST(record_ring, rings_of_count_one_or_zero_grow_like_count_two) {
  for (uint32_t count : {1u, 0u}) {
    SCOPED_TRACE(count);
    record_ring* ring = new_record_ring(count, sizeof(rec));
    ASSERT_EQ(ring->slot_count, 4u);
    ASSERT_EQ(ring->growth_step, 2u);
    std::vector<uint32_t> slots;
    for (int i = 0; i < 5; i++) {
      void* r = take_ring_record(ring);
      slots.push_back(slot_of(ring, r));
      release_ring_record(ring, r);
    }
    EXPECT_EQ(slots, (std::vector<uint32_t>{3, 0, 1, 2, 3}));
    // held records: a take that meets one grows the ring and gives a fresh one
    std::set<void*> held;
    for (uint32_t i = 0; i < 9; i++) {
      void* r = take_ring_record(ring);
      uint32_t slot = slot_of(ring, r);
      ASSERT_LT(slot, ring->slot_count);
      ASSERT_EQ(ring->slots[slot], r);
      EXPECT_TRUE(held.insert(r).second) << "a held record was handed out again";
    }
    // the first four fill the ring; each of the other five meets the held
    // record at slot 0 and grows it by two
    EXPECT_EQ(ring->slot_count, 14u);
    EXPECT_EQ(walk_newest_first(ring).size(), 14u);
  }
}

TEST(record_ring, released_records_are_reused_without_growth) {
  record_ring* ring = new_record_ring(4, sizeof(rec));
  void* last = nullptr;
  for (uint32_t i = 0; i < 100; i++) {
    last = take_ring_record(ring);
    ((rec*)last)->value = i;
    release_ring_record(ring, last);
  }
  EXPECT_EQ(ring->slot_count, 8u);
  EXPECT_EQ(get_prev_ring_record(ring, nullptr, nullptr), last);
  // the ring keeps the latest 8 values
  std::vector<uint32_t> values;
  for (void* r : walk_newest_first(ring)) values.push_back(((rec*)r)->value);
  EXPECT_EQ(values, (std::vector<uint32_t>{99, 98, 97, 96, 95, 94, 93, 92}));
}

TEST(record_ring, the_newest_record_wraps_to_the_last_slot) {
  record_ring* ring = new_record_ring(4, sizeof(rec));
  for (int i = 0; i < 3; i++) release_ring_record(ring, take_ring_record(ring));  // slots 5, 6, 7
  EXPECT_EQ(ring->next_index, 0u);
  EXPECT_EQ(slot_of(ring, get_prev_ring_record(ring, nullptr, nullptr)), 7u);
}

TEST(record_ring, a_walk_visits_every_record_once) {
  record_ring* ring = new_record_ring(4, sizeof(rec));
  release_ring_record(ring, take_ring_record(ring));
  std::vector<void*> seen = walk_newest_first(ring);
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(std::set<void*>(seen.begin(), seen.end()).size(), 8u);
  std::vector<uint32_t> slots;
  for (void* r : seen) slots.push_back(slot_of(ring, r));
  EXPECT_EQ(slots, (std::vector<uint32_t>{5, 4, 3, 2, 1, 0, 7, 6}));
}

TEST(record_ring, a_held_record_makes_the_ring_grow_and_keeps_its_contents) {
  record_ring* ring = new_record_ring(2, sizeof(rec));  // 4 records, cursor 3
  void* held = take_ring_record(ring);                   // slot 3, kept
  ((rec*)held)->value = 42;
  for (int i = 0; i < 3; i++) release_ring_record(ring, take_ring_record(ring));  // slots 0, 1, 2
  void* fresh = take_ring_record(ring);  // the cursor is back on the held record
  EXPECT_EQ(ring->slot_count, 6u);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(slot_of(ring, fresh), 5u);  // old count + 1
  EXPECT_EQ(((rec*)fresh)->value, 0u);
  EXPECT_EQ(((rec*)held)->value, 42u);
  EXPECT_EQ(get_ring_trailer(ring, held)->held, 2u);  // raised once when met
  EXPECT_EQ(slot_of(ring, held), 3u);                // old records keep their indexes
}

TEST(ring_list, push_walk_and_unlink) {
  ring_list* list = new_ring_list(4, sizeof(rec));
  rec a = {1}, b = {2}, c = {3};
  void* na = push_list_front(list, &a);
  void* nb = push_list_front(list, &b);
  void* nc = push_list_front(list, &c);
  EXPECT_EQ(get_list_first(list), nc);
  EXPECT_EQ(list->last, (uint8_t*)na);
  std::vector<uint32_t> order;
  lock_list(list);
  for (void* n = get_list_first(list); n; n = get_list_next(list, n)) order.push_back(((rec*)n)->value);
  unlock_list(list);
  EXPECT_EQ(order, (std::vector<uint32_t>{3, 2, 1}));
  unlink_list_node(list, nb);
  EXPECT_EQ(list->count, 2u);
  EXPECT_EQ(get_list_next(list, nc), na);
  EXPECT_EQ(get_list_prev(list, na), nc);
  unlink_list_node(list, nc);
  EXPECT_EQ(get_list_first(list), na);
  EXPECT_EQ(list->last, (uint8_t*)na);
  EXPECT_EQ(get_list_next(list, na), nullptr);
  unlink_list_node(list, na);
  EXPECT_EQ(get_list_first(list), nullptr);
  EXPECT_EQ(list->count, 0u);
}

TEST(ring_list, linked_nodes_are_never_handed_out_again) {
  ring_list* list = new_ring_list(2, sizeof(rec));
  std::set<void*> live;
  for (uint32_t i = 0; i < 20; i++) {
    rec r = {i};
    EXPECT_TRUE(live.insert(push_list_front(list, &r)).second) << i;
  }
  uint32_t expect = 19;
  for (void* n = get_list_first(list); n; n = get_list_next(list, n)) EXPECT_EQ(((rec*)n)->value, expect--);
  EXPECT_EQ(list->count, 20u);
}

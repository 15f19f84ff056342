#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <vector>
#include "foundation/item_pool.h"
#include "foundation/memory.h"

namespace {

struct item12 {
  uint32_t key, a, b;
};

std::vector<uint32_t> keys_forward(item_pool* pool) {
  std::vector<uint32_t> out;
  pool_iterator it;
  for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it)) out.push_back(((item12*)p)->key);
  return out;
}

std::vector<uint32_t> keys_backward(item_pool* pool) {
  std::vector<uint32_t> out;
  pool_iterator it;
  for (void* p = begin_pool_backward(pool, &it); p; p = step_pool_backward(&it)) out.push_back(((item12*)p)->key);
  return out;
}

item12* add(item_pool* pool, uint32_t key) {
  item12 v = {key, key * 2, key * 3};
  return (item12*)append_pool_item(pool, &v);
}

struct pool_fixture : ::testing::Test {
  item_pool* pool = nullptr;
  int64_t bytes_before = 0, blocks_before = 0;
  void SetUp() override {
    bytes_before = get_alloc_bytes();
    blocks_before = get_alloc_blocks();
  }
  void make(uint32_t per_chunk, pool_destroy_callback d = nullptr, pool_init_callback i = nullptr) {
    pool = new_item_pool(per_chunk, sizeof(item12), d, i);
  }
  void TearDown() override {
    delete_item_pool(pool);
    EXPECT_EQ(get_alloc_bytes(), bytes_before);  // every chunk and header was returned
    EXPECT_EQ(get_alloc_blocks(), blocks_before);
  }
};

}  // namespace

TEST_F(pool_fixture, a_new_pool_has_one_empty_chunk) {
  make(4);
  EXPECT_EQ(count_pool_chunks(pool), 1u);
  EXPECT_EQ(count_pool_items(pool), 0u);
  pool_iterator it;
  EXPECT_EQ(begin_pool_forward(pool, &it), nullptr);
  EXPECT_EQ(begin_pool_backward(pool, &it), nullptr);
  EXPECT_EQ(get_pool_item(pool, 0), nullptr);
}

TEST_F(pool_fixture, slots_go_out_from_the_highest_and_walks_keep_append_order) {
  make(4);
  std::vector<item12*> addr;
  for (uint32_t k = 1; k <= 5; k++) addr.push_back(add(pool, k));
  // the first chunk is filled from its top slot down
  EXPECT_EQ((uint8_t*)addr[0] - (uint8_t*)addr[1], (ptrdiff_t)sizeof(item12));
  EXPECT_EQ((uint8_t*)addr[2] - (uint8_t*)addr[3], (ptrdiff_t)sizeof(item12));
  EXPECT_EQ(count_pool_chunks(pool), 2u);
  EXPECT_EQ(get_pool_item(pool, 4), addr[4]);  // capacity + 0: the first item of chunk 2
  EXPECT_EQ(get_pool_item(pool, 0), addr[0]);
  EXPECT_EQ(get_pool_item(pool, 5), nullptr);  // not handed out yet
  EXPECT_EQ(get_pool_item(pool, 8), nullptr);  // beyond every chunk
  EXPECT_EQ(keys_forward(pool), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(keys_backward(pool), (std::vector<uint32_t>{5, 4, 3, 2, 1}));
}

TEST_F(pool_fixture, insert_reuses_a_freed_slot_address) {
  make(8);
  add(pool, 1);
  item12* second = add(pool, 2);
  add(pool, 3);
  EXPECT_EQ(remove_pool_item(pool, second), 1);
  EXPECT_EQ(keys_forward(pool), (std::vector<uint32_t>{1, 3}));
  item12 v = {9, 0, 0};
  EXPECT_EQ(insert_pool_item(pool, &v), (void*)second);
  EXPECT_EQ(keys_forward(pool), (std::vector<uint32_t>{1, 9, 3}));
  EXPECT_EQ(count_pool_items(pool), 3u);
}

TEST_F(pool_fixture, insert_search_takes_the_highest_clear_slot_and_skips_it_for_appends) {
  make(4);
  item12* a = add(pool, 1);  // slot 3
  add(pool, 2);              // slot 2
  remove_pool_item(pool, a);
  item12 v = {7, 0, 0};
  // the released slot above the never-used region is found first
  EXPECT_EQ(insert_pool_item(pool, &v), (void*)a);
  // the search also counted slot 1 as used up: the next append goes to slot 0
  item12* next = add(pool, 3);
  EXPECT_EQ((uint8_t*)a - (uint8_t*)next, (ptrdiff_t)(3 * sizeof(item12)));
  // slot 1 stays free for a later search
  item12* fill = (item12*)insert_pool_item(pool, &v);
  EXPECT_EQ((uint8_t*)a - (uint8_t*)fill, (ptrdiff_t)(2 * sizeof(item12)));
  EXPECT_EQ(count_pool_chunks(pool), 1u);
}

TEST_F(pool_fixture, a_chunk_of_one_hands_its_slot_out_again) {
  make(1);
  item12* a = add(pool, 1);
  remove_pool_item(pool, a);
  item12 v = {2, 0, 0};
  EXPECT_EQ(insert_pool_item(pool, &v), (void*)a);
  EXPECT_EQ(count_pool_chunks(pool), 1u);
  // no free slot anywhere: a new chunk
  EXPECT_NE(insert_pool_item(pool, &v), (void*)a);
  EXPECT_EQ(count_pool_chunks(pool), 2u);
}

TEST_F(pool_fixture, removing_a_foreign_address_changes_nothing) {
  make(4);
  item12* a = add(pool, 1);
  item12 outside;
  EXPECT_EQ(remove_pool_item(pool, &outside), 0);
  EXPECT_EQ(remove_pool_item(pool, (uint8_t*)a + 1), 0);  // inside, but not an item's start
  EXPECT_EQ(remove_pool_item(pool, a), 1);
  EXPECT_EQ(remove_pool_item(pool, a), 0);  // no longer live
  EXPECT_EQ(count_pool_items(pool), 0u);
}

namespace {
std::vector<std::pair<uint32_t, uint32_t>> init_calls;
int destroyed;
void record_init(void* item, uint32_t index) { init_calls.push_back({index, (uint32_t)(uintptr_t)item}); }
void count_destroy(void*) { destroyed++; }
}  // namespace

TEST_F(pool_fixture, init_sees_global_indexes_and_destroy_sees_live_items) {
  init_calls.clear();
  destroyed = 0;
  make(3, count_destroy, record_init);
  ASSERT_EQ(init_calls.size(), 3u);
  EXPECT_EQ(init_calls[0].first, 0u);
  EXPECT_EQ(init_calls[2].first, 2u);
  // index 0 is the top slot: the address of the first append
  item12* first = add(pool, 1);
  EXPECT_EQ((uint32_t)(uintptr_t)first, init_calls[0].second);
  for (uint32_t k = 2; k <= 4; k++) add(pool, k);
  EXPECT_EQ(init_calls.size(), 6u);
  EXPECT_EQ(init_calls[3].first, 3u);
  remove_pool_item(pool, first);
  EXPECT_EQ(destroyed, 1);
  clear_pool(pool);
  EXPECT_EQ(destroyed, 4);
  EXPECT_EQ(count_pool_chunks(pool), 1u);
  EXPECT_EQ(count_pool_items(pool), 0u);
  add(pool, 5);
  delete_item_pool(pool);
  pool = nullptr;
  EXPECT_EQ(destroyed, 5);
}

TEST_F(pool_fixture, copies_to_a_block_and_to_another_pool) {
  make(2);
  void* block = (void*)1;
  EXPECT_EQ(copy_pool_to_block(pool, &block), 0u);
  EXPECT_EQ(block, nullptr);
  for (uint32_t k = 1; k <= 3; k++) add(pool, k);
  EXPECT_EQ(copy_pool_to_block(pool, &block), 36u);
  EXPECT_EQ(((item12*)block)[0].key, 1u);
  EXPECT_EQ(((item12*)block)[2].key, 3u);
  free_bytes(block);
  item_pool* other = new_item_pool(5, sizeof(item12));
  EXPECT_EQ(copy_pool_items(pool, other), 3u);
  EXPECT_EQ(keys_forward(other), (std::vector<uint32_t>{1, 2, 3}));
  delete_item_pool(other);
}

TEST_F(pool_fixture, buffer_append_ignores_a_short_remainder) {
  make(4);
  uint8_t bytes[30];
  for (int i = 0; i < 30; i++) bytes[i] = (uint8_t)i;
  EXPECT_EQ(append_pool_buffer(pool, bytes, 30), 0);
  EXPECT_EQ(count_pool_items(pool), 2u);
  EXPECT_EQ(memcmp(get_pool_item(pool, 1), bytes + 12, 12), 0);
}

namespace {
int by_key(const void* a, const void* b) {
  uint32_t x = (*(item12* const*)a)->key, y = (*(item12* const*)b)->key;
  return x < y ? -1 : x > y;
}
}  // namespace

TEST_F(pool_fixture, sort_rewrites_slot_contents_in_place) {
  make(3);
  std::vector<item12*> addr;
  for (uint32_t k : {5u, 1u, 4u, 2u, 3u}) addr.push_back(add(pool, k));
  remove_pool_item(pool, addr[2]);  // a hole in the first chunk
  EXPECT_EQ(sort_pool(pool, by_key), 1);
  EXPECT_EQ(keys_forward(pool), (std::vector<uint32_t>{1, 2, 3, 5}));
  // no item moved slot: the first slot of the walk now holds the smallest key
  EXPECT_EQ(addr[0]->key, 1u);
  EXPECT_EQ(addr[0]->a, 2u);  // whole items were moved, not just keys
  EXPECT_EQ(addr[4]->key, 5u);
  EXPECT_EQ(get_pool_item(pool, 2), nullptr);  // the hole stays a hole
}

TEST_F(pool_fixture, a_chunk_added_during_a_forward_walk_is_reached) {
  make(2);
  add(pool, 1);
  add(pool, 2);
  std::vector<uint32_t> seen;
  pool_iterator it;
  for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it)) {
    seen.push_back(((item12*)p)->key);
    if (seen.size() == 2) add(pool, 3);
  }
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

namespace {

// An event-sized item whose 26 words all hold its sequence number.
struct stamped_item {
  uint32_t words[26];
};
constexpr uint32_t stamped_total = 300000;
volatile LONG g_appending_done = 0;

DWORD WINAPI append_stamped_items(void* pool) {
  stamped_item item;
  for (uint32_t n = 1; n <= stamped_total; n++) {
    for (uint32_t& w : item.words) w = n;
    append_pool_item(static_cast<item_pool*>(pool), &item);
  }
  InterlockedExchange(&g_appending_done, 1);
  return 0;
}

// Items a walk saw half written.
uint32_t count_torn(const stamped_item* item) {
  for (uint32_t w : item->words)
    if (w != item->words[0] || w == 0) return 1;
  return 0;
}

}  // namespace

// The event thread appends while a window walks the pool without its lock:
// every item a walk reaches is whole, in both directions.
TEST(item_pool_concurrency, walks_see_only_whole_items_while_another_thread_appends) {
  // a torn item shows in a fraction of the rounds: run several
  for (int round = 0; round < 4; round++) {
    item_pool* pool = new_item_pool(64, sizeof(stamped_item));
    g_appending_done = 0;
    HANDLE writer = CreateThread(nullptr, 0, append_stamped_items, pool, 0, nullptr);
    ASSERT_NE(writer, nullptr);
    uint32_t torn = 0, walks = 0, seen = 0;
    while (!g_appending_done) {
      pool_iterator it;
      // the newest items are the ones being written: look at them first
      int n = 0;
      for (void* p = begin_pool_backward(pool, &it); p && n < 256; p = step_pool_backward(&it), n++) {
        torn += count_torn(static_cast<stamped_item*>(p));
        seen++;
      }
      if (++walks % 64 == 0)
        for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it)) {
          torn += count_torn(static_cast<stamped_item*>(p));
          seen++;
        }
    }
    WaitForSingleObject(writer, INFINITE);
    CloseHandle(writer);
    EXPECT_EQ(torn, 0u) << "round " << round << ": of " << seen << " items seen in " << walks << " walks";
    EXPECT_EQ(count_pool_items(pool), stamped_total);
    pool_iterator it;
    uint32_t expect = 1;
    for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it), expect++)
      ASSERT_EQ(static_cast<stamped_item*>(p)->words[0], expect);
    delete_item_pool(pool);
  }
}

TEST(item_pool_release, release_later_arms_one_timer_and_destroys_after_the_delay) {
  uint32_t saved = pool_release_delay_ms;
  pool_release_delay_ms = 300;
  static volatile LONG destroyed_items;
  destroyed_items = 0;
  item_pool* pool = new_item_pool(4, 8, [](void*) { InterlockedIncrement(&destroyed_items); });
  append_pool_item(pool, nullptr);
  append_pool_item(pool, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(release_pool_later(pool), 1);
  Sleep(150);
  EXPECT_EQ(release_pool_later(pool), 1);  // second call: nothing new armed
  EXPECT_EQ(destroyed_items, 0);
  while (destroyed_items == 0 && GetTickCount() - start < 5000) Sleep(10);
  DWORD fired = GetTickCount() - start;
  EXPECT_EQ(destroyed_items, 2);
  EXPECT_GE(fired, 280u);  // measured from the first call, not the second
  EXPECT_LT(fired, 420u + 1000u);
  pool_release_delay_ms = saved;
}

TEST(item_pool_release, the_default_delay_is_ten_seconds) { EXPECT_EQ(pool_release_delay_ms, 10000u); }

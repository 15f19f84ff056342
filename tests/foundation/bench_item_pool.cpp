// Prints the cost of appending and walking 1,000,000 items of 104 bytes in an
// item pool next to a std::vector of the same items, measured in one run.
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "foundation/item_pool.h"
#include "foundation/timing.h"

namespace {
struct item104 {
  // Thirteen 8-byte words make the 104 bytes the report prints, and sizeof(item104) also sets the
  // item size the pool is created with.
  uint64_t words[13];
};

double now_ms() { return (double)get_precise_time(1000000) / 1000.0; }
}  // namespace

int main() {
  const uint32_t n = 1000000;
  const int rounds = 5;
  item104 proto;
  for (int i = 0; i < 13; i++) proto.words[i] = (uint64_t)i * 0x9E3779B97F4A7C15ull;
  // chunks of 32 x the smallest cache's worth of items, as large pools use
  uint32_t cache = get_min_cache_size();
  // A size below 16384 or the all-ones value falls back to 16384, and the next line caps large
  // ones, so the multiplication by 32 stays within 32 bits. The chunk then holds from 16384 * 32 /
  // 104 = 5041 items up to 524288 * 32 / 104 = 161319.
  if (cache < 16384 || cache == 0xFFFFFFFFu) cache = 16384;
  if (cache > 524288) cache = 524288;
  uint32_t per_chunk = cache * 32 / sizeof(item104);

  double best_pool_append = 1e30, best_pool_walk = 1e30, best_vec_append = 1e30, best_vec_walk = 1e30;
  double best_reserved_append = 1e30;
  uint64_t sink = 0;
  for (int r = 0; r < rounds; r++) {
    item_pool* pool = new_item_pool(per_chunk, sizeof(item104));
    double t0 = now_ms();
    for (uint32_t i = 0; i < n; i++) {
      // Word 0 carries the index, so a full walk adds 0 + 1 + ... + 999999 = 499999500000 to the
      // sink.
      proto.words[0] = i;
      append_pool_item(pool, &proto);
    }
    double t1 = now_ms();
    pool_iterator it;
    for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it)) sink += ((item104*)p)->words[0];
    double t2 = now_ms();
    // Freed after t2 is taken, so the walk time leaves the deletion out and the vectors don't
    // compete with a live pool for memory.
    delete_item_pool(pool);

    std::vector<item104> vec;
    double t3 = now_ms();
    for (uint32_t i = 0; i < n; i++) {
      proto.words[0] = i;
      vec.push_back(proto);
    }
    double t4 = now_ms();
    for (const item104& v : vec) sink += v.words[0];
    double t5 = now_ms();

    std::vector<item104> reserved;
    // Reserving before t6 keeps the allocation out of the timing, and push_back never has to move
    // items while it runs.
    reserved.reserve(n);
    double t6 = now_ms();
    for (uint32_t i = 0; i < n; i++) {
      proto.words[0] = i;
      reserved.push_back(proto);
    }
    double t7 = now_ms();
    // Reads one item back so the filled vector is used. With both walks complete, a round adds 2 *
    // 499999500000 + 999999 = 999999999999 to the checksum.
    sink += reserved.back().words[0];
    best_reserved_append = t7 - t6 < best_reserved_append ? t7 - t6 : best_reserved_append;

    // The fastest round is kept for each measure, which drops rounds slowed by other work on the
    // machine.
    best_pool_append = t1 - t0 < best_pool_append ? t1 - t0 : best_pool_append;
    best_pool_walk = t2 - t1 < best_pool_walk ? t2 - t1 : best_pool_walk;
    best_vec_append = t4 - t3 < best_vec_append ? t4 - t3 : best_vec_append;
    best_vec_walk = t5 - t4 < best_vec_walk ? t5 - t4 : best_vec_walk;
  }
  printf("items: %u of %u bytes, %u per chunk, best of %d rounds\n", n, (unsigned)sizeof(item104), per_chunk, rounds);
  printf("append: item_pool %8.2f ms   std::vector %8.2f ms   ratio %.2f (target <= 2.00)\n", best_pool_append,
         best_vec_append, best_pool_append / best_vec_append);
  printf("append: std::vector reserved up front %8.2f ms   pool ratio %.2f\n", best_reserved_append,
         best_pool_append / best_reserved_append);
  printf("walk:   item_pool %8.2f ms   std::vector %8.2f ms   ratio %.2f (target <= 2.00)\n", best_pool_walk,
         best_vec_walk, best_pool_walk / best_vec_walk);
  printf("(checksum %llu)\n", (unsigned long long)sink);
  return 0;
}

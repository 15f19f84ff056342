// The signature scan over the stand-in's sites image padded to 64 MiB: the
// 71 searches on the thread pool and on one thread, next to one memchr pass
// over the same bytes. Two layouts: the sites at the start of the range (as
// in a game image, whose code comes first) and the sites at its very end
// (every search then walks nearly all 64 MiB).
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "foundation/memory.h"
#include "host/main_state.h"
#include "host/pattern_table.h"
#include "host/signature_scan.h"

namespace {

constexpr uint64_t range_size = 64ull << 20;

double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * (double)c.QuadPart / (double)f.QuadPart;
}

// The scan of every record over g_main_state's range; pooled or on this thread.
double time_scan(bool pooled, uint32_t* found) {
  pattern_record* table = static_cast<pattern_record*>(alloc_bytes(sizeof(pattern_record) * pattern_table_capacity));
  game_function_table functions{};
  uint32_t count = fill_pattern_table_into(table, &functions);
  double start = now_ms();
  volatile uint32_t counter = 0;
  if (pooled) {
    for (uint32_t i = 0; i < count; i++) queue_pattern_search(&table[i], &counter);
    while (read_scan_counter(&counter) < count) YieldProcessor();
  } else {
    for (uint32_t i = 0; i < count; i++) {
      pattern_search_item* item = static_cast<pattern_search_item*>(alloc_bytes(sizeof(pattern_search_item)));
      item->record = &table[i];
      item->scan_start = g_main_state.scan_start;
      item->scan_length = g_main_state.scan_size - 32;
      item->counter = &counter;
      search_pattern_worker(item);
    }
  }
  double elapsed = now_ms() - start;
  *found = 0;
  for (uint32_t i = 0; i < count; i++) *found += (uint32_t)table[i].found;
  free_bytes(table);
  return elapsed;
}

double time_memchr(const uint8_t* bytes, uint64_t size) {
  double start = now_ms();
  // a byte that is nowhere in the range: memchr reads all of it
  const void* hit = memchr(bytes, 0xA7, size);
  double elapsed = now_ms() - start;
  if (hit) printf("(memchr stopped early at %llu)\n", (unsigned long long)((const uint8_t*)hit - bytes));
  return elapsed;
}

void run_layout(const char* name, uint8_t* range, const uint8_t* code, uint32_t code_size, uint64_t code_at) {
  memset(range, 0xCC, range_size);
  for (uint64_t i = 0; i < range_size; i += 4096) range[i] = 0;  // some variety beside the fill
  memcpy(range + code_at, code, code_size);
  for (uint64_t i = 0; i < range_size; i++)
    if (range[i] == 0xA7) range[i] = 0xA6;
  g_main_state.scan_start = range;
  g_main_state.scan_size = range_size;
  uint32_t found_pool = 0, found_one = 0;
  double best_pool = 1e30, best_one = 1e30, best_chr = 1e30;
  for (int round = 0; round < 3; round++) {
    double chr = time_memchr(range, range_size);
    double pool = time_scan(true, &found_pool);
    double one = time_scan(false, &found_one);
    if (chr < best_chr) best_chr = chr;
    if (pool < best_pool) best_pool = pool;
    if (one < best_one) best_one = one;
  }
  printf("%s\n", name);
  printf("  memchr pass over 64 MiB:     %8.2f ms\n", best_chr);
  printf("  scan, thread pool:           %8.2f ms  (%.2fx the memchr pass, %u of 71 found)\n", best_pool,
         best_pool / best_chr, found_pool);
  printf("  scan, one thread:            %8.2f ms  (%.2fx, %u of 71 found)\n", best_one, best_one / best_chr,
         found_one);
}

}  // namespace

int main() {
  HMODULE sites = LoadLibraryW(L"standin_sites.dll");
  if (!sites) {
    printf("standin_sites.dll not found next to the benchmark\n");
    return 1;
  }
  auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(sites);
  auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(reinterpret_cast<uint8_t*>(sites) + dos->e_lfanew);
  const uint8_t* image = reinterpret_cast<uint8_t*>(sites) + 4096;
  uint32_t image_size = nt->OptionalHeader.SizeOfImage - 4096;
  // the readable part of the image: its sections, copied page by page
  uint8_t* copy = static_cast<uint8_t*>(VirtualAlloc(nullptr, image_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  for (uint32_t at = 0; at < image_size; at += 4096) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(image + at, &info, sizeof info) && info.State == MEM_COMMIT &&
        !(info.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
      memcpy(copy + at, image + at, 4096);
  }
  uint8_t* range = static_cast<uint8_t*>(VirtualAlloc(nullptr, range_size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!copy || !range) {
    printf("out of memory\n");
    return 1;
  }
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  printf("signature scan: 71 patterns, stand-in sites image of %u bytes, %lu processors\n", image_size,
         si.dwNumberOfProcessors);
  run_layout("sites image at the start, padding behind it", range, copy, image_size, 0);
  run_layout("sites image at the end of the range", range, copy, image_size, range_size - 64 - image_size);
  printf("target: the pooled scan within 4x of the memchr pass\n");
  return 0;
}

// Prints the throughput of checksum_memory over 64 MiB (the form used over
// the game image at start-up) next to a plain bit-by-bit loop of the same CRC
// in the same run, and checks that both give the same value.
#include <windows.h>
#include <cstdio>
#include <vector>
#include "foundation/checksum.h"
#include "foundation/timing.h"

namespace {
double now_ms() { return (double)get_precise_time(1000000) / 1000.0; }
}  // namespace

int main() {
  const uint32_t size = 64u << 20;
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x12345678;
  for (uint32_t i = 0; i < size; i++) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = (uint8_t)(x >> 24);
  }
  double best_table = 1e30;
  uint32_t table_value = 0;
  for (int round = 0; round < 5; round++) {
    double start = now_ms();
    table_value = checksum_memory(bytes.data(), (int32_t)size, crc32c_polynomial);
    double ms = now_ms() - start;
    if (ms < best_table) best_table = ms;
  }
  double start = now_ms();
  uint32_t bitwise_value = ~update_checksum_bitwise(0, bytes.data(), size, crc32c_polynomial);
  double bitwise_ms = now_ms() - start;

  double mib = size / 1048576.0;
  double mb = size / 1e6;
  printf("checksum_memory, 64 MiB, slice-by-8: %8.2f ms  %8.1f MB/s (%.1f MiB/s), best of 5\n", best_table,
         mb / (best_table / 1000.0), mib / (best_table / 1000.0));
  printf("plain bit-by-bit loop, 64 MiB:       %8.2f ms  %8.1f MB/s\n", bitwise_ms, mb / (bitwise_ms / 1000.0));
  printf("values: 0x%08X and 0x%08X (%s)\n", table_value, bitwise_value,
         table_value == bitwise_value ? "identical" : "DIFFERENT");
  printf("target 300 MB/s: %s\n", mb / (best_table / 1000.0) >= 300.0 ? "reached" : "not reached");
  return table_value == bitwise_value ? 0 : 1;
}

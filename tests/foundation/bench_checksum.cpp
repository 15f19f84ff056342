// Prints the throughput of CRC-32C over 64 MiB (the form used over the game
// image at start-up) by both paths side by side: the slice-by-8 tables and
// the processor's crc32 instruction in three streams; then checksum_memory,
// which picks the instruction when CPUID reports SSE4.2, and checksum_file of
// the same bytes (1024-byte blocks, read in larger pieces) next to one read per
// block. A plain bit-by-bit loop checks the value.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "foundation/checksum.h"
#include "foundation/timing.h"

namespace {

double now_ms() { return (double)get_precise_time(1000000) / 1000.0; }

struct figure {
  double best_ms = 1e30;
  uint32_t value = 0;
};

template <class F>
figure best_of(int rounds, F&& run) {
  figure f;
  for (int round = 0; round < rounds; round++) {
    double start = now_ms();
    f.value = run();
    double ms = now_ms() - start;
    if (ms < f.best_ms) f.best_ms = ms;
  }
  return f;
}

void print_line(const char* name, const figure& f, uint64_t bytes) {
  double gb_s = (double)bytes / 1e9 / (f.best_ms / 1000.0);
  printf("%-44s %9.2f ms  %7.2f GB/s  0x%08X\n", name, f.best_ms, gb_s, f.value);
}

}  // namespace

int main() {
  const uint32_t size = 64u << 20;
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x12345678;
  for (uint32_t i = 0; i < size; i++) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = (uint8_t)(x >> 24);
  }
  const int have_instruction = has_crc32_instruction();
  printf("CRC-32C over 64 MiB, best of 5; crc32 instruction (SSE4.2): %s\n",
         have_instruction ? "present" : "absent");

  figure table = best_of(5, [&] { return ~update_checksum_table(0, bytes.data(), size, crc32c_polynomial); });
  print_line("table path (slice-by-8)", table, size);
  figure instruction;
  if (have_instruction) {
    instruction = best_of(5, [&] { return ~update_checksum_instruction(0, bytes.data(), size); });
    print_line("instruction path (3 streams)", instruction, size);
    printf("%-44s %9.1fx\n", "instruction over table", table.best_ms / instruction.best_ms);
  }
  figure memory = best_of(5, [&] { return checksum_memory(bytes.data(), (int32_t)size, crc32c_polynomial); });
  print_line("checksum_memory (the path CPUID picks)", memory, size);
  // a misaligned start, as a code section in memory may begin anywhere
  figure odd = best_of(5, [&] { return checksum_memory(bytes.data() + 3, (int32_t)(size - 3), crc32c_polynomial); });
  print_line("checksum_memory, start 3 bytes off", odd, size - 3);

  // the same bytes as a file, in 1024-byte blocks
  wchar_t path[MAX_PATH];
  GetTempPathW(MAX_PATH, path);
  wcscat(path, L"kx_bench_checksum.bin");
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  DWORD written = 0;
  if (file != INVALID_HANDLE_VALUE) {
    WriteFile(file, bytes.data(), size, &written, nullptr);
    CloseHandle(file);
  }
  if (written == size) {
    figure whole = best_of(3, [&] { return checksum_file(path, crc32c_polynomial); });
    print_line("checksum_file, 64 MiB in 1024-byte blocks", whole, size);
    // the same value with one system read per block
    figure per_block = best_of(3, [&] {
      HANDLE f = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr);
      uint32_t state = 0;
      uint8_t block[1024];
      for (;;) {
        DWORD got = 0;
        BOOL ok = ReadFile(f, block, sizeof block, &got, nullptr);
        state = ~state;
        if (!ok || got == 0) break;
        state = update_checksum(state, block, got, crc32c_polynomial);
      }
      CloseHandle(f);
      return state;
    });
    print_line("the same with a read per 1024-byte block", per_block, size);
    if (per_block.value != whole.value) printf("file values: DIFFERENT\n");
  }
  DeleteFileW(path);

  double start = now_ms();
  uint32_t bitwise = ~update_checksum_bitwise(0, bytes.data(), size, crc32c_polynomial);
  printf("%-44s %9.2f ms             0x%08X\n", "plain bit-by-bit loop (reference)", now_ms() - start, bitwise);

  int same = table.value == bitwise && memory.value == bitwise && (!have_instruction || instruction.value == bitwise);
  printf("values: %s\n", same ? "identical" : "DIFFERENT");
  if (have_instruction) {
    double gb_s = (double)size / 1e9 / (instruction.best_ms / 1000.0);
    printf("target 8 GB/s with the instruction: %s (%.2f GB/s)\n", gb_s >= 8.0 ? "reached" : "not reached", gb_s);
  }
  return same ? 0 : 1;
}

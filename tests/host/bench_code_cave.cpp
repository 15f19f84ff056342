// The code cave's search next to a game image of 2, 64 and 256 MB (the
// stand-in's image is small; a game's is tens to hundreds of MB): the start-up's
// search, which passes over memory in use, against one system call per 4 KB
// step from the scan start, which is what the steps alone would cost.
#include <windows.h>
#include <cstdio>
#include <cstdint>
#include <initializer_list>
#include "host/startup.h"

namespace {

double now_ms() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return 1000.0 * (double)c.QuadPart / (double)f.QuadPart;
}

// One reservation per 4 KB step upward until one succeeds (given back).
uint8_t* every_step(uint8_t* start) {
  for (int64_t i = 0; i < 0x100000; i++) {
    void* cave = VirtualAlloc(start + i * 4096, code_cave_size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (cave) {
      VirtualFree(cave, 0, MEM_RELEASE);
      return (uint8_t*)cave;
    }
  }
  return nullptr;
}

}  // namespace

int main() {
  for (uint64_t mb : {2ull, 64ull, 256ull}) {
    const uint64_t size = mb << 20;
    uint8_t* image = (uint8_t*)VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
    if (!image) continue;
    // regions of an image: headers, code, read-only data, data
    VirtualAlloc(image, 4096, MEM_COMMIT, PAGE_READONLY);
    VirtualAlloc(image + 4096, size / 2, MEM_COMMIT, PAGE_EXECUTE_READ);
    VirtualAlloc(image + 4096 + size / 2, size / 4, MEM_COMMIT, PAGE_READONLY);
    VirtualAlloc(image + 4096 + size / 2 + size / 4, size / 8, MEM_COMMIT, PAGE_READWRITE);
    double a = now_ms();
    uint8_t* plain = every_step(image + 4096);
    double b = now_ms();
    uint32_t error = 0;
    uint8_t* cave = reserve_code_cave(image + 4096, image + size, &error);
    double c = now_ms();
    printf("image of %3llu MB: a call per 4 KB step %8.2f ms, the start-up's search %6.3f ms (%s block)\n",
           (unsigned long long)mb, b - a, c - b, cave == plain ? "the same" : "ANOTHER");
    if (cave) VirtualFree(cave, 0, MEM_RELEASE);
    VirtualFree(image, 0, MEM_RELEASE);
  }
  return 0;
}

// The cost of one pass through a hooked site: the stand-in's server-tick
// routine (a hook site of the game) run 1,000,000 times unhooked, then the
// same routine hooked through a stub in a code cave with an empty handler
// (and with the counting handler a hook holds until its work is in place).
#include <windows.h>
#include <cstdio>
#include <cstring>
#include "foundation/memory.h"
#include "host/hook_handlers.h"
#include "host/counting_hooks.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"
#include "host/startup.h"

namespace {
void empty_handler(hook_context*) {}

typedef void (*server_tick_routine)(void* ring, uint32_t, uint32_t index, uint64_t tick);

double time_passes(server_tick_routine routine, void* ring, int passes) {
  LARGE_INTEGER f, a, b;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&a);
  for (int i = 0; i < passes; i++) routine(ring, 0, (uint32_t)(i % 27), (uint64_t)i);
  QueryPerformanceCounter(&b);
  return 1e9 * double(b.QuadPart - a.QuadPart) / double(f.QuadPart) / passes;
}
}  // namespace

int main() {
  HMODULE sites = LoadLibraryW(L"standin_sites.dll");
  if (!sites) {
    printf("standin_sites.dll did not load\n");
    return 1;
  }
  auto routine = (server_tick_routine)GetProcAddress(sites, "sg_server_tick");
  auto site_of = (const uint8_t* (*)(int))GetProcAddress(sites, "standin_intended_hook_site");
  uint8_t* site = const_cast<uint8_t*>(site_of(3));
  // the ring the routine writes: 27 slots, its capacity at +0xDC
  alignas(16) uint8_t ring[0x100] = {};
  uint32_t capacity = 27;
  memcpy(ring + 0xDC, &capacity, 4);
  const int passes = 1000000;
  time_passes(routine, ring, 10000);  // warm up
  double plain = time_passes(routine, ring, passes);

  auto* dos = (IMAGE_DOS_HEADER*)sites;
  auto* nt = (IMAGE_NT_HEADERS64*)((uint8_t*)sites + dos->e_lfanew);
  uint8_t* start = (uint8_t*)sites + 4096;
  uint32_t error = 0;
  uint8_t* cave = reserve_code_cave(start, (uint8_t*)sites + nt->OptionalHeader.SizeOfImage, &error);
  if (!cave) {
    printf("no code cave: error %u\n", error);
    return 1;
  }
  memset(cave, 0xCC, code_cave_stub_bytes);
  pattern_record record = {};
  record.found = 1;
  record.size = 7;
  record.result = site;
  record.result_end = site + 7;
  hook_stub_builders[3](&record);
  uint8_t* holder = cave;
  install_cave_detour(&record, &holder);
  g_hook_handlers[hh_server_tick] = empty_handler;
  time_passes(routine, ring, 10000);
  double hooked = time_passes(routine, ring, passes);
  install_counting_hook_handlers();
  double counted = time_passes(routine, ring, passes);
  printf("server-tick site, %d passes: unhooked %.1f ns, hooked with an empty handler %.1f ns, with the counting "
         "handler %.1f ns per pass\n",
         passes, plain, hooked, counted);
  printf("extra cost of the hook per pass: %.1f ns (empty handler), %.1f ns (counting handler); target: at most 50 ns\n",
         hooked - plain, counted - plain);
  return 0;
}

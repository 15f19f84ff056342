// Four 4 KiB pages for tests of reads and writes that must not fault:
// readable | no access | readable | read-only. The first page is filled with
// the byte given; the others are zero.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstring>

struct guarded_pages {
  uint8_t* base;
  explicit guarded_pages(uint8_t fill = 0) {
    base = (uint8_t*)VirtualAlloc(nullptr, 4 * 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    std::memset(base, fill, 4096);
    DWORD old;
    VirtualProtect(base + 4096, 4096, PAGE_NOACCESS, &old);
    VirtualProtect(base + 3 * 4096, 4096, PAGE_READONLY, &old);
  }
  ~guarded_pages() { VirtualFree(base, 0, MEM_RELEASE); }
  guarded_pages(const guarded_pages&) = delete;
  guarded_pages& operator=(const guarded_pages&) = delete;
  uint8_t* readable() { return base; }
  uint8_t* noaccess() { return base + 4096; }  // the first unreadable byte
  uint8_t* after_noaccess() { return base + 2 * 4096; }
  uint8_t* readonly() { return base + 3 * 4096; }
};

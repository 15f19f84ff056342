// The last page of the image. standin_tail.ld places this section after every
// other one, so the image ends with it: the add-on finds its instance marker
// (17 bytes before the end, zero in a fresh game) and writes its shared
// pointer block (100 bytes before the end) here.
#include "standin/standin_tail.h"

__attribute__((section(".tail"), used, aligned(16))) uint8_t standin_image_tail[standin_tail_bytes];

int check_image_tail(char* message, size_t size) {
  auto base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  auto dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  uint8_t* end = base + nt->OptionalHeader.SizeOfImage;
  if (end != standin_image_tail + standin_tail_bytes) {
    snprintf(message, size, "image ends at %p, the tail page at %p", (void*)end,
             (void*)(standin_image_tail + standin_tail_bytes));
    return 0;
  }
  MEMORY_BASIC_INFORMATION info = {};
  VirtualQuery(end - 100, &info, sizeof(info));
  DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
  if (!(info.Protect & writable)) {
    snprintf(message, size, "the block before the image end is not writable (protection 0x%lX)", info.Protect);
    return 0;
  }
  uint64_t marker;
  memcpy(&marker, end - 17, 8);
  snprintf(message, size, "marker %016llX, block writable", (unsigned long long)marker);
  return 1;
}

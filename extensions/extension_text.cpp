/*
 * Converts and copies text into bounded, terminated buffers. The two copy functions measure and
 * then copy under a guard, since the source may be unreadable at either step, and return blocks
 * the caller owns.
 */
#include "extensions/extension_text.h"

#include <windows.h>

#include <cstring>
#include <cwchar>

#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/memory.h"

uint32_t wide_to_utf8(const wchar_t* text, char* out, uint32_t size) {
  if (!size) return 0;
  out[0] = 0;
  if (!text) return 0;
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return 0;
  // needed includes the terminator: "abc" gives 4, fits a size of 4 and returns 3.
  if ((uint32_t)needed <= size) {
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out, (int)size, nullptr, nullptr);
    return (uint32_t)needed - 1;
  }
  char* whole = static_cast<char*>(alloc_bytes((uint64_t)needed));
  WideCharToMultiByte(CP_UTF8, 0, text, -1, whole, needed, nullptr, nullptr);
  // One byte is kept for the terminator, so a size of 4 leaves at most 3 bytes of text.
  uint32_t length = cut_utf8_text(whole, (uint32_t)needed - 1, size - 1);
  memcpy(out, whole, length);
  out[length] = 0;
  free_bytes(whole);
  return length;
}

void folder_of(const wchar_t* path, wchar_t* out, uint32_t capacity) {
  out[0] = 0;
  if (!path) return;
  const wchar_t* slash = wcsrchr(path, L'\\');
  if (!slash) return;
  size_t length = (size_t)(slash - path) + 1;
  // A folder that does not fit gives "" instead of a shortened, wrong path. "C:\a\b.dll" has
  // length 5 and needs a capacity of 6.
  if (length >= capacity) return;
  wmemcpy(out, path, length);
  out[length] = 0;
}

char* copy_extension_text(const char* text, uint32_t limit) {
  if (!text) return nullptr;
  volatile uint32_t length = 0;
  if (!run_guarded([&] { length = (uint32_t)strnlen(text, limit); })) return nullptr;
  char* copy = static_cast<char*>(alloc_bytes(length + 1));
  if (!copy_guarded(text, length, copy)) {
    free_bytes(copy);
    return nullptr;
  }
  copy[length] = 0;
  return copy;
}

// Here limit counts wide characters, not bytes: 10 characters copy 20 bytes into a block of 22.
wchar_t* copy_extension_wide_text(const wchar_t* text, uint32_t limit) {
  if (!text) return nullptr;
  volatile uint32_t length = 0;
  if (!run_guarded([&] { length = (uint32_t)wcsnlen(text, limit); })) return nullptr;
  wchar_t* copy = static_cast<wchar_t*>(alloc_bytes((length + 1) * sizeof(wchar_t)));
  if (!copy_guarded(text, length * sizeof(wchar_t), copy)) {
    free_bytes(copy);
    return nullptr;
  }
  copy[length] = 0;
  return copy;
}

/*
 * Converts between bytes and single-line base64 text with the Windows codec. Both directions ask
 * the codec for the size first and convert in a second call. A null output pointer makes them
 * allocate a block, which the caller releases with free_bytes; otherwise they write into the block
 * given.
 */
#include "foundation/base64.h"
#include "foundation/memory.h"
#include <windows.h>
#include <wincrypt.h>
#include <cstring>

// Rounds up to whole groups of three bytes: 160 bytes give 54 groups, so 216 characters. The
// 64-bit sum keeps the + 2 from wrapping.
uint32_t get_base64_length(uint32_t count) { return (uint32_t)(((uint64_t)count + 2) / 3 * 4); }

uint32_t encode_base64(char** out_text, const void* bytes, uint32_t count) {
  if (!out_text) return 0;
  if (count == 0) {
    if (!*out_text) *out_text = (char*)alloc_bytes(2);
    (*out_text)[0] = 0;
    return 0;
  }
  // the system codec breaks lines every 64 characters: encode, then close up
  DWORD size = 0;
  if (!CryptBinaryToStringA((const BYTE*)bytes, count, CRYPT_STRING_BASE64, nullptr, &size)) return 0;
  char* wrapped = (char*)alloc_bytes((uint64_t)size + 1);
  if (!CryptBinaryToStringA((const BYTE*)bytes, count, CRYPT_STRING_BASE64, wrapped, &size)) {
    free_bytes(wrapped);
    return 0;
  }
  uint32_t limit = get_base64_length(count);
  char* text = *out_text ? *out_text : (char*)alloc_bytes((uint64_t)limit + 2);
  uint32_t len = 0;
  // The limit keeps the copy and its terminator inside the block.
  for (const char* p = wrapped; *p && len < limit; p++)
    if (*p != '\r' && *p != '\n') text[len++] = *p;
  text[len] = 0;
  free_bytes(wrapped);
  *out_text = text;
  return len;
}

uint32_t decode_base64(void** out_block, const char* text, uint32_t capacity) {
  if (!out_block || !text || !text[0]) return 0;
  DWORD size = 0;
  if (!CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr) || size == 0)
    return 0;
  if (!*out_block) {
    void* block = alloc_bytes(size);
    // The block is handed over only after success, so a failed decode leaves the caller's pointer
    // null.
    if (!CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, (BYTE*)block, &size, nullptr, nullptr)) {
      free_bytes(block);
      return 0;
    }
    *out_block = block;
    return size;
  }
  if (size <= capacity) {
    if (!CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, (BYTE*)*out_block, &size, nullptr, nullptr))
      return 0;
    return size;
  }
  // more than the block holds: decode aside and keep the first capacity bytes
  void* whole = alloc_bytes(size);
  uint32_t written = 0;
  if (CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, (BYTE*)whole, &size, nullptr, nullptr)) {
    memcpy(*out_block, whole, capacity);
    written = capacity;
  }
  free_bytes(whole);
  return written;
}

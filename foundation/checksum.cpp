#include "foundation/checksum.h"
#include "foundation/memory.h"
#include <wincrypt.h>
#include <cstring>

uint32_t update_checksum_bitwise(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial) {
  for (uint64_t i = 0; i < length; i++) {
    state ^= bytes[i];
    for (int bit = 0; bit < 8; bit++) state = (state & 1) ? (state >> 1) ^ polynomial : state >> 1;
  }
  return state;
}

namespace {

struct crc_tables {
  uint32_t polynomial;
  volatile LONG ready;
  uint32_t table[8][256];
};

// A few polynomials keep their tables; others fall back to the bitwise step.
crc_tables table_cache[4];
SRWLOCK table_lock = SRWLOCK_INIT;

void build_tables(crc_tables* t, uint32_t polynomial) {
  t->polynomial = polynomial;
  for (uint32_t i = 0; i < 256; i++) {
    uint8_t byte = (uint8_t)i;
    t->table[0][i] = update_checksum_bitwise(0, &byte, 1, polynomial);
  }
  for (uint32_t k = 1; k < 8; k++)
    for (uint32_t i = 0; i < 256; i++)
      t->table[k][i] = (t->table[k - 1][i] >> 8) ^ t->table[0][t->table[k - 1][i] & 0xFF];
}

const crc_tables* find_tables(uint32_t polynomial) {
  // entries are filled once and marked ready afterwards, so readers need no lock
  for (const crc_tables& t : table_cache)
    if (t.ready && t.polynomial == polynomial) return &t;
  const crc_tables* found = nullptr;
  AcquireSRWLockExclusive(&table_lock);
  for (crc_tables& t : table_cache) {
    if (t.ready && t.polynomial == polynomial) {
      found = &t;
      break;
    }
    if (!t.ready) {
      build_tables(&t, polynomial);
      MemoryBarrier();
      t.ready = 1;
      found = &t;
      break;
    }
  }
  ReleaseSRWLockExclusive(&table_lock);
  return found;
}

}  // namespace

uint32_t update_checksum(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial) {
  const crc_tables* tables = find_tables(polynomial);
  if (!tables) return update_checksum_bitwise(state, bytes, length, polynomial);
  const uint32_t(*t)[256] = tables->table;
  while (length >= 8) {
    uint64_t word;
    memcpy(&word, bytes, 8);  // little-endian: the first byte is the lowest
    word ^= state;
    state = t[7][word & 0xFF] ^ t[6][(word >> 8) & 0xFF] ^ t[5][(word >> 16) & 0xFF] ^
            t[4][(word >> 24) & 0xFF] ^ t[3][(word >> 32) & 0xFF] ^ t[2][(word >> 40) & 0xFF] ^
            t[1][(word >> 48) & 0xFF] ^ t[0][word >> 56];
    bytes += 8;
    length -= 8;
  }
  while (length--) state = t[0][(state ^ *bytes++) & 0xFF] ^ (state >> 8);
  return state;
}

uint32_t checksum_memory(const void* bytes, int32_t length, uint32_t polynomial) {
  if (length < 0) length = 0;
  return ~update_checksum(0, (const uint8_t*)bytes, (uint64_t)length, polynomial);
}

namespace {

HANDLE open_for_reading(const wchar_t* file_name) {
  wchar_t own[MAX_PATH * 4];
  if (!file_name) {
    DWORD n = GetModuleFileNameW(nullptr, own, sizeof own / sizeof own[0]);
    if (!n || n >= sizeof own / sizeof own[0]) return INVALID_HANDLE_VALUE;
    file_name = own;
  }
  return CreateFileW(file_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

uint32_t checksum_file(const wchar_t* file_name, uint32_t polynomial) {
  HANDLE file = open_for_reading(file_name);
  if (file == INVALID_HANDLE_VALUE) return 0;
  uint32_t state = 0;
  uint8_t block[1024];
  for (;;) {
    DWORD got = 0;
    BOOL ok = ReadFile(file, block, sizeof block, &got, nullptr);
    state = ~state;
    if (!ok || got == 0) break;
    state = update_checksum(state, block, got, polynomial);
  }
  CloseHandle(file);
  return state;
}

int hash_file_hex(const wchar_t* file_name, char** out_text, uint32_t algorithm) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return 0;
  HANDLE file = open_for_reading(file_name);
  if (file == INVALID_HANDLE_VALUE) {
    CryptReleaseContext(provider, 0);
    return 0;
  }
  HCRYPTHASH hash = 0;
  if (!CryptCreateHash(provider, algorithm, 0, 0, &hash)) {
    CloseHandle(file);
    CryptReleaseContext(provider, 0);
    return 0;
  }
  int result = 1;
  uint8_t block[1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, block, sizeof block, &got, nullptr)) {
      result = 0;  // a digest of part of the file would pass for the whole
      break;
    }
    if (got == 0) break;
    if (!CryptHashData(hash, block, got, 0)) {
      result = 0;
      break;
    }
  }
  DWORD size = 0, size_len = sizeof size;
  if (result && !CryptGetHashParam(hash, HP_HASHSIZE, (BYTE*)&size, &size_len, 0)) result = 0;
  if (result && (size == 0 || size > 64)) result = 0;
  uint8_t digest[64];
  DWORD digest_len = size;
  if (result && !CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_len, 0)) result = 0;
  if (result && out_text) {
    static const char hex[] = "0123456789abcdef";
    char* text = (char*)alloc_bytes(2 * (uint64_t)digest_len + 2);
    for (DWORD i = 0; i < digest_len; i++) {
      text[2 * i] = hex[digest[i] >> 4];
      text[2 * i + 1] = hex[digest[i] & 15];
    }
    *out_text = text;
  } else {
    result = 0;
  }
  CryptDestroyHash(hash);
  CloseHandle(file);
  CryptReleaseContext(provider, 0);
  return result;
}

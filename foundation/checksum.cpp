#include "foundation/checksum.h"
#include "foundation/memory.h"
#include <cpuid.h>
#include <nmmintrin.h>
#include <xmmintrin.h>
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

uint32_t update_checksum_table(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial) {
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

// ---- the processor's crc32 instruction (CRC-32C only) ----------------------
//
// One crc32 instruction waits for the one before it, so a single stream runs
// at a third of what the unit can do. The bytes are taken as three streams of
// equal length side by side, the second and third from state 0, and joined at
// the end: a state s followed by n more bytes B is shift(s, n) ^ update(0, B),
// where shift(s, n) runs s through n zero bytes. shift is linear in s, so for
// a fixed n it is four tables of 256 entries, one per byte of s.

namespace {

constexpr uint64_t long_stream = 32768;  // bytes per stream of a long block (3 x 32 KiB)
constexpr uint64_t short_stream = 256;   // bytes per stream of a short block (3 x 256)
// how far ahead in each stream of a long block the next bytes are asked for:
// three streams a long block apart are more than the hardware prefetcher
// follows on its own, and memory, not the instruction, bounds a large range
constexpr uint64_t prefetch_ahead = 2048;

// a x b modulo the CRC-32C polynomial, both in the reflected order (bit 31
// is the coefficient of x^0)
uint32_t multiply_mod_crc32c(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t bit = 1u << 31; bit; bit >>= 1) {
    if (a & bit) product ^= b;
    b = (b & 1) ? (b >> 1) ^ crc32c_polynomial : b >> 1;  // b times x
  }
  return product;
}

struct zeros_operator {
  uint32_t table[4][256];
};

// The tables of shift(s, n) for one n: x^(8n) modulo the polynomial times
// each byte of s in its place.
void build_zeros_operator(zeros_operator* op, uint64_t n) {
  uint32_t power = 1u << 31;  // x^0
  const uint8_t zero = 0;
  for (uint64_t i = 0; i < n; i++) power = update_checksum_bitwise(power, &zero, 1, crc32c_polynomial);
  for (uint32_t k = 0; k < 4; k++)
    for (uint32_t i = 0; i < 256; i++) op->table[k][i] = multiply_mod_crc32c(power, i << (8 * k));
}

struct stream_joins {
  zeros_operator long_block;
  zeros_operator short_block;
  stream_joins() {
    build_zeros_operator(&long_block, long_stream);
    build_zeros_operator(&short_block, short_stream);
  }
};

const stream_joins& get_stream_joins() {
  static const stream_joins joins;  // built once, by the first caller
  return joins;
}

inline uint32_t shift_state(const zeros_operator& op, uint32_t state) {
  return op.table[0][state & 0xFF] ^ op.table[1][(state >> 8) & 0xFF] ^ op.table[2][(state >> 16) & 0xFF] ^
         op.table[3][state >> 24];
}

inline uint64_t load_word(const uint8_t* p) {
  uint64_t word;
  memcpy(&word, p, 8);
  return word;
}

// Three streams of stream bytes each (a multiple of 64), from bytes on,
// joined into state; with prefetch, each stream asks for its bytes
// prefetch_ahead in advance (a hint: it never faults, also past the end).
__attribute__((target("sse4.2"))) inline uint32_t crc32c_three_streams(uint32_t state, const uint8_t* bytes,
                                                                         uint64_t stream, const zeros_operator& op,
                                                                         bool prefetch) {
  uint64_t a = state, b = 0, c = 0;
  const uint8_t* end = bytes + stream;
  for (const uint8_t* p = bytes; p < end; p += 64) {
    if (prefetch) {
      _mm_prefetch((const char*)p + prefetch_ahead, _MM_HINT_T0);
      _mm_prefetch((const char*)p + stream + prefetch_ahead, _MM_HINT_T0);
      _mm_prefetch((const char*)p + 2 * stream + prefetch_ahead, _MM_HINT_T0);
    }
    for (uint32_t i = 0; i < 64; i += 8) {
      a = _mm_crc32_u64(a, load_word(p + i));
      b = _mm_crc32_u64(b, load_word(p + stream + i));
      c = _mm_crc32_u64(c, load_word(p + 2 * stream + i));
    }
  }
  uint32_t joined = shift_state(op, (uint32_t)a) ^ (uint32_t)b;
  return shift_state(op, joined) ^ (uint32_t)c;
}

int query_crc32_instruction() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return (ecx & bit_SSE4_2) ? 1 : 0;
}

}  // namespace

int has_crc32_instruction() {
  static const int present = query_crc32_instruction();
  return present;
}

__attribute__((target("sse4.2"))) uint32_t update_checksum_instruction(uint32_t state, const uint8_t* bytes,
                                                                         uint64_t length) {
  const stream_joins& joins = get_stream_joins();
  uint64_t crc = state;
  // single bytes up to an 8-byte boundary, so the streams' loads are aligned
  while (length && ((uintptr_t)bytes & 7)) {
    crc = _mm_crc32_u8((uint32_t)crc, *bytes++);
    length--;
  }
  while (length >= 3 * long_stream) {
    crc = crc32c_three_streams((uint32_t)crc, bytes, long_stream, joins.long_block, true);
    bytes += 3 * long_stream;
    length -= 3 * long_stream;
  }
  while (length >= 3 * short_stream) {
    crc = crc32c_three_streams((uint32_t)crc, bytes, short_stream, joins.short_block, false);
    bytes += 3 * short_stream;
    length -= 3 * short_stream;
  }
  for (; length >= 8; bytes += 8, length -= 8) crc = _mm_crc32_u64(crc, load_word(bytes));
  while (length--) crc = _mm_crc32_u8((uint32_t)crc, *bytes++);
  return (uint32_t)crc;
}

uint32_t update_checksum(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial) {
  if (polynomial == crc32c_polynomial && has_crc32_instruction())
    return update_checksum_instruction(state, bytes, length);
  return update_checksum_table(state, bytes, length, polynomial);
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
  // The value is defined over 1024-byte blocks (the state inverted before
  // each block and once more at the end); the file is read in larger pieces,
  // a few system calls instead of one per block, and hashed block by block.
  constexpr uint32_t block_size = 1024;
  constexpr uint32_t read_size = 256 * block_size;
  uint8_t* buffer = static_cast<uint8_t*>(alloc_bytes(read_size));
  uint32_t state = 0;
  uint32_t held = 0;  // bytes read and not yet hashed (less than a block between reads)
  for (;;) {
    DWORD got = 0;
    BOOL ok = ReadFile(file, buffer + held, read_size - held, &got, nullptr);
    const bool end = !ok || got == 0;
    if (!end) held += got;
    uint32_t at = 0;
    while (held - at >= block_size || (end && held > at)) {
      uint32_t n = held - at < block_size ? held - at : block_size;
      state = update_checksum(~state, buffer + at, n, polynomial);
      at += n;
    }
    held -= at;
    if (held) memmove(buffer, buffer + at, held);
    if (end) break;
  }
  free_bytes(buffer);
  CloseHandle(file);
  return ~state;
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

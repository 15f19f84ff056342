/*
 * Pins the results of the CRC, file-hash and base64 functions against fixed values, slower
 * reference forms and round trips. The CRC tests build on each other: published check values fix
 * the table form, the bitwise loop confirms it for other polynomials, and the table form then
 * serves as the reference for the crc32 instruction. File tests write known bytes through
 * temp_file into a scratch_folder, which must outlive their use because its destructor deletes the
 * files. Text and blocks that the functions hand back through a null pointer are released with
 * free_bytes.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <wincrypt.h>
#include <cstring>
#include <string>
#include <vector>
#include "foundation/base64.h"
#include "foundation/checksum.h"
#include "foundation/memory.h"
#include "test_files.h"

namespace {

// The usual CRC-32C (all-ones start, inverted result), for comparisons.
uint32_t standard_crc32c(const std::vector<uint8_t>& bytes) {
  return ~update_checksum(0xFFFFFFFF, bytes.data(), bytes.size(), crc32c_polynomial);
}

// Bytes that rise by 7 modulo 256, with seed moving the first value: seed 0 gives 3, 10, 17 and
// seed 1 gives 16, 23, 30. The sequence repeats every 256 bytes.
std::vector<uint8_t> pattern(size_t n, uint32_t seed = 0) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; i++) out[i] = (uint8_t)((i * 7 + 3 + seed * 13) & 0xFF);
  return out;
}

// A file of the given bytes in the test's own scratch folder.
struct temp_file {
  std::wstring path;
  // Only writes the file; deletion is left to the scratch_folder. A failed write is reported as a
  // test failure inside write_whole_file, so the ignored result does not hide it. Reusing a name
  // replaces the earlier file.
  temp_file(const scratch_folder& dir, const wchar_t* name, const std::vector<uint8_t>& bytes)
      : path(dir.file(name)) {
    write_whole_file(path, bytes.data(), bytes.size());
  }
};

}  // namespace

TEST(checksum, memory_starts_from_zero_and_inverts) {
  EXPECT_EQ(checksum_memory("abc", 3, crc32c_polynomial), 0xA9D06332u);
  // The same bytes as above give another value because only the start differs, all ones here and
  // zero in checksum_memory; both invert at the end.
  EXPECT_EQ(standard_crc32c({'a', 'b', 'c'}), 0x364B3FB7u);
  // the well-known check values of the usual forms pin the tables
  std::vector<uint8_t> digits = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(standard_crc32c(digits), 0xE3069283u);
  EXPECT_EQ(~update_checksum(0xFFFFFFFF, digits.data(), 9, 0xEDB88320), 0xCBF43926u);
  // With no bytes the zero start is merely inverted, hence all ones. A negative length must count
  // as empty too, not turn into a huge unsigned size.
  EXPECT_EQ(checksum_memory("", 0, crc32c_polynomial), 0xFFFFFFFFu);
  EXPECT_EQ(checksum_memory("abc", -4, crc32c_polynomial), 0xFFFFFFFFu);
}

TEST(checksum, table_form_matches_the_bitwise_form) {
  std::vector<uint8_t> bytes = pattern(4096 + 64);
  for (uint32_t polynomial : {crc32c_polynomial, 0xEDB88320u, 0x12345678u}) {
    for (size_t offset : {0, 1, 3, 7}) {
      for (size_t length : {0, 1, 7, 8, 9, 15, 16, 63, 1000, 4096}) {
        // A different nonzero start for each offset, so a form that ignored or reset the incoming
        // state would not match.
        uint32_t state = 0x1234567u * (uint32_t)(offset + 1);
        EXPECT_EQ(update_checksum(state, bytes.data() + offset, length, polynomial),
                  update_checksum_bitwise(state, bytes.data() + offset, length, polynomial))
            << std::hex << polynomial << " offset " << offset << " length " << length;
      }
    }
  }
  // more polynomials than the table cache holds still give the right result
  for (uint32_t polynomial = 0x80000001; polynomial < 0x80000009; polynomial++)
    EXPECT_EQ(update_checksum(0, bytes.data(), 100, polynomial), update_checksum_bitwise(0, bytes.data(), 100, polynomial));
}

// The crc32 instruction's form, three interleaved streams joined at the end,
// gives the table form's values: every length up to a few words, lengths at
// and around the short (3 x 256) and long (3 x 32768) block boundaries and
// their sums, from every misalignment and from several states.
TEST(checksum, instruction_form_matches_the_table_form) {
  if (!has_crc32_instruction()) GTEST_SKIP() << "the processor has no crc32 instruction (SSE4.2)";
  const uint64_t long_block = 3 * 32768, short_block = 3 * 256;
  // The longest case is 2 * 98304 + 3 * 768 + 9 = 198921 bytes, read from offset 7 after an
  // alignment shift of up to 7. The extra 64 bytes leave room for all three.
  std::vector<uint8_t> bytes(2 * long_block + 3 * short_block + 64);
  // The start of a xorshift generator, which must not be zero or every byte would be zero.
  // pattern() would be too weak here: it repeats every 256 bytes, so streams of 256 or 32768 bytes
  // would hold equal data and mixing them up would go unnoticed.
  uint32_t x = 0x9E3779B9u;
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = (uint8_t)x;
  }
  std::vector<uint64_t> lengths;
  for (uint64_t n = 0; n <= 80; n++) lengths.push_back(n);
  for (uint64_t boundary : {short_block, 1024ull, 2 * short_block, long_block, long_block + short_block,
                            long_block + 2 * short_block, 2 * long_block, 2 * long_block + short_block,
                            2 * long_block + 3 * short_block})
    for (int64_t d = -9; d <= 9; d++) lengths.push_back(boundary + d);
  // An address ending in 3 moves up by 5. An aligned one gives 8, which the remainder turns into
  // 0. With base aligned, offset below is the true misalignment.
  uint8_t* base = bytes.data() + (8 - ((uintptr_t)bytes.data() & 7)) % 8;  // 8-byte aligned
  for (uint32_t state : {0u, 0xFFFFFFFFu, 0x1234567u}) {
    for (uint32_t offset = 0; offset < 8; offset++) {
      for (uint64_t length : lengths) {
        // Subtracting 8 allows for the up to 7 bytes that base lies past the start of the vector.
        ASSERT_LE(offset + length, bytes.size() - 8);
        const uint8_t* at = base + offset;
        ASSERT_EQ(update_checksum_instruction(state, at, length),
                  update_checksum_table(state, at, length, crc32c_polynomial))
            << "state " << std::hex << state << std::dec << " offset " << offset << " length " << length;
      }
    }
  }
  // and against the plain bitwise loop, over a long block
  EXPECT_EQ(update_checksum_instruction(7, base + 3, long_block + 771),
            update_checksum_bitwise(7, base + 3, long_block + 771, crc32c_polynomial));
  // CRC-32C goes the instruction's way in the forms the callers use
  EXPECT_EQ(update_checksum(0, base + 1, 130000, crc32c_polynomial),
            update_checksum_table(0, base + 1, 130000, crc32c_polynomial));
  // checksum_memory takes a signed 32-bit length, hence the cast. The raw table value is inverted
  // here to match its finished result.
  EXPECT_EQ(checksum_memory(base + 5, (int32_t)long_block + 5, crc32c_polynomial),
            ~update_checksum_table(0, base + 5, long_block + 5, crc32c_polynomial));
}

TEST(checksum, files_in_1024_byte_blocks) {
  scratch_folder dir;
  // 0 reports a file that cannot be opened, while an empty file gives the untouched all-ones
  // start.
  EXPECT_EQ(checksum_file(dir.file(L"missing.bin").c_str(), crc32c_polynomial), 0u);
  temp_file empty(dir, L"empty.bin", {});
  EXPECT_EQ(checksum_file(empty.path.c_str(), crc32c_polynomial), 0xFFFFFFFFu);
  std::vector<uint8_t> block = pattern(1024);
  temp_file one(dir, L"one.bin", block);
  // Up to 1024 bytes there is a single block, so the result equals the usual CRC-32C.
  EXPECT_EQ(checksum_file(one.path.c_str(), crc32c_polynomial), standard_crc32c(block));
  std::vector<uint8_t> short_block = pattern(100);
  temp_file small(dir, L"small.bin", short_block);
  EXPECT_EQ(checksum_file(small.path.c_str(), crc32c_polynomial), standard_crc32c(short_block));
  // a longer file: each block continues from the previous block's finished value
  std::vector<uint8_t> bytes = pattern(2500, 1);
  temp_file three(dir, L"three.bin", bytes);
  uint32_t expected = 0xFFFFFFFF;
  for (size_t at = 0; at < bytes.size(); at += 1024) {
    // 2500 bytes make blocks of 1024, 1024 and 452; the last is not padded.
    size_t n = bytes.size() - at < 1024 ? bytes.size() - at : 1024;
    expected = ~update_checksum(expected, bytes.data() + at, n, crc32c_polynomial);
  }
  EXPECT_EQ(checksum_file(three.path.c_str(), crc32c_polynomial), expected);
  // Inverting after each block, not just once at the end, makes longer files differ from the usual
  // CRC-32C. Replacing the loop with one running checksum would change these values.
  EXPECT_NE(expected, standard_crc32c(bytes));
  // files longer than one read of the file, ending on and off a block and a read
  for (size_t size : {size_t(262144), size_t(262143), size_t(262145), size_t(3 * 262144 + 1700)}) {
    std::vector<uint8_t> long_bytes = pattern(size, 7);
    // Each round overwrites the same file, opened without sharing, so this also needs
    // checksum_file to have closed its handle in the round before.
    temp_file file(dir, L"long.bin", long_bytes);
    uint32_t blockwise = 0xFFFFFFFF;
    for (size_t at = 0; at < size; at += 1024) {
      size_t n = size - at < 1024 ? size - at : 1024;
      blockwise = ~update_checksum(blockwise, long_bytes.data() + at, n, crc32c_polynomial);
    }
    EXPECT_EQ(checksum_file(file.path.c_str(), crc32c_polynomial), blockwise) << size << " bytes";
  }
  // none: the process's own executable
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_EQ(checksum_file(nullptr, crc32c_polynomial), checksum_file(own, crc32c_polynomial));
  // Rules out that the two calls above agreed only because both failed with 0.
  EXPECT_NE(checksum_file(nullptr, crc32c_polynomial), 0u);
}

TEST(checksum, file_digests_as_lowercase_hex) {
  scratch_folder dir;
  temp_file abc(dir, L"abc.bin", {'a', 'b', 'c'});
  temp_file empty(dir, L"empty.bin", {});
  temp_file longer(dir, L"long.bin", pattern(3000));
  struct {
    const std::wstring* path;
    uint32_t algorithm;
    const char* hex;
  } cases[] = {
      {&abc.path, CALG_MD5, "900150983cd24fb0d6963f7d28e17f72"},
      {&empty.path, CALG_MD5, "d41d8cd98f00b204e9800998ecf8427e"},
      {&longer.path, CALG_MD5, "bb3132c5a6978faf98b3c4c00122cc2f"},
      {&abc.path, CALG_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (auto& c : cases) {
    char* text = nullptr;
    // ASSERT stops the test here on failure, before text is compared or freed.
    ASSERT_EQ(hash_file_hex(c.path->c_str(), &text, c.algorithm), 1);
    EXPECT_STREQ(text, c.hex);
    free_bytes(text);
  }
  char* text = nullptr;
  // A failure returns 0 and leaves the caller's null pointer null, so there is nothing to free.
  EXPECT_EQ(hash_file_hex(dir.file(L"missing.bin").c_str(), &text, CALG_MD5), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(hash_file_hex(abc.path.c_str(), nullptr, CALG_MD5), 0);
  EXPECT_EQ(hash_file_hex(abc.path.c_str(), &text, 0x7FFF), 0);  // no such algorithm
  EXPECT_EQ(text, nullptr);
}

TEST(base64, encodes_as_one_line) {
  struct {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto& c : cases) {
    char* text = nullptr;
    // The returned length leaves out the terminator. Empty input still yields a block, holding an
    // empty string, that must be freed.
    EXPECT_EQ(encode_base64(&text, c.bytes, (uint32_t)strlen(c.bytes)), strlen(c.text));
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    free_bytes(text);
  }
  // long blobs: no line breaks, and back again
  std::vector<uint8_t> blob = pattern(160);
  char* text = nullptr;
  // 160 bytes are 53 groups of three and one byte over, so 54 groups of four characters: 216.
  EXPECT_EQ(encode_base64(&text, blob.data(), 160), 216u);
  EXPECT_EQ(strlen(text), 216u);
  EXPECT_EQ(strpbrk(text, "\r\n"), nullptr);
  void* back = nullptr;
  // With a null block pointer the decoder allocates the block itself, and the capacity of 0 sets
  // no limit.
  EXPECT_EQ(decode_base64(&back, text, 0), 160u);
  EXPECT_EQ(memcmp(back, blob.data(), 160), 0);
  free_bytes(back);
  // into the caller's block
  char given[220];
  memset(given, 'z', sizeof given);
  char* into = given;
  EXPECT_EQ(encode_base64(&into, blob.data(), 160), 216u);
  EXPECT_EQ(into, given);
  EXPECT_EQ(strcmp(given, text), 0);
  // The 216 characters and the terminator fill indexes 0 to 216, so the filler beyond must
  // survive.
  EXPECT_EQ(given[218], 'z');
  free_bytes(text);
}

TEST(base64, decodes_padding_whitespace_and_rejects_other_text) {
  void* block = nullptr;
  // One padding sign means two bytes. Both are zero, so the count and not the content tells the
  // length.
  EXPECT_EQ(decode_base64(&block, "AAA=", 0), 2u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(((uint8_t*)block)[0], 0);
  EXPECT_EQ(((uint8_t*)block)[1], 0);
  free_bytes(block);
  block = nullptr;
  EXPECT_EQ(decode_base64(&block, "Zm9v\r\nYmFy", 0), 6u);
  EXPECT_EQ(memcmp(block, "foobar", 6), 0);
  free_bytes(block);
  for (const char* bad : {"", "@@@@", "Zm9v!!!!", "not base64 at all?"}) {
    block = nullptr;
    EXPECT_EQ(decode_base64(&block, bad, 0), 0u) << bad;
    EXPECT_EQ(block, nullptr) << bad;
  }
  // a given block never gets more than its capacity
  uint8_t small[8];
  memset(small, 0xEE, sizeof small);
  void* into = small;
  // The text holds six bytes; decoding stops at the capacity of four, returns the four written and
  // leaves the fifth untouched.
  EXPECT_EQ(decode_base64(&into, "Zm9vYmFy", 4), 4u);
  EXPECT_EQ(memcmp(small, "foob", 4), 0);
  EXPECT_EQ(small[4], 0xEE);
  EXPECT_EQ(decode_base64(&into, "Zm8=", 4), 2u);
  EXPECT_EQ(memcmp(small, "fo", 2), 0);
}

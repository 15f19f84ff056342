// Checksums of byte blocks and files with a caller-given polynomial (the
// callers use CRC-32C, 0x82F63B78), and CryptoAPI digests of files as hex.
#pragma once
#include <windows.h>
#include <cstdint>

constexpr uint32_t crc32c_polynomial = 0x82F63B78;

// Reflected CRC from state 0, inverted at the end.
uint32_t checksum_memory(const void* bytes, int32_t length, uint32_t polynomial);
// The file in blocks of 1024 bytes (the last one shorter): the state is
// inverted before every block and once more at the end, each block continuing
// from there. None: the process's executable. 0 when the file cannot be opened.
uint32_t checksum_file(const wchar_t* file_name, uint32_t polynomial);
// 1 with a new counted lowercase hex text of the file's digest (algorithm: a
// CryptoAPI id such as CALG_MD5) in *out_text; 0 on failure or without out_text.
int hash_file_hex(const wchar_t* file_name, char** out_text, uint32_t algorithm);

// The raw reflected step over bytes, without the initial or final inversion.
// CRC-32C takes the processor's crc32 instruction when it has one (SSE4.2,
// asked of CPUID once), anything else the tables; both give the same values.
uint32_t update_checksum(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial);
// The table form: slice-by-8 tables (one set per polynomial, built on first use).
uint32_t update_checksum_table(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial);
// The instruction form, CRC-32C only, in three interleaved streams; call it
// only where has_crc32_instruction() is 1.
uint32_t update_checksum_instruction(uint32_t state, const uint8_t* bytes, uint64_t length);
int has_crc32_instruction();
// The same step one bit at a time; the reference the table form must match.
uint32_t update_checksum_bitwise(uint32_t state, const uint8_t* bytes, uint64_t length, uint32_t polynomial);

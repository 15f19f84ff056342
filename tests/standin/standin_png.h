// A small PNG writer for screenshots: 8-bit RGBA, no filtering, the image
// data kept in stored deflate blocks, so no compressor is needed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// CRC-32 of the PNG chunks (reflected, polynomial 0xEDB88320), continuing
// from `crc` (0 to start); miniz's.
uint32_t update_png_crc(uint32_t crc, const void* data, size_t len);

// Adler-32 of the zlib stream, continuing from `adler` (1 to start); miniz's.
uint32_t update_adler32(uint32_t adler, const void* data, size_t len);

// Encodes `height` rows of `width` RGBA pixels (row starts `stride` bytes
// apart) into a complete PNG file in `out`. Returns 1, or 0 for an empty or
// oversized image.
int encode_png_rgba(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, std::string& out);

// encode_png_rgba and write the result to `path`; 1 when the file was written.
int write_png_rgba(const wchar_t* path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride);

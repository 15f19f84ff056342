/*
 * Builds a PNG in memory without compressing it: the rows go into stored deflate blocks, inside a
 * zlib stream, inside chunks. The encoder returns the whole file as one string, which the writer
 * puts on disk in a single call. The result is therefore slightly larger than the raw pixels.
 */
#include "standin/standin_png.h"
#include <windows.h>
// the checksums come from miniz (compiled into kx_zip); only its declarations here
#define MINIZ_HEADER_FILE_ONLY
#include <miniz.h>

uint32_t update_png_crc(uint32_t crc, const void* data, size_t len) {
  return uint32_t(mz_crc32(crc, static_cast<const unsigned char*>(data), len));
}

uint32_t update_adler32(uint32_t adler, const void* data, size_t len) {
  return uint32_t(mz_adler32(adler, static_cast<const unsigned char*>(data), len));
}

static void put_be32(std::string& s, uint32_t v) {
  s.push_back(char(v >> 24));
  s.push_back(char(v >> 16));
  s.push_back(char(v >> 8));
  s.push_back(char(v));
}

// The length field counts the body alone while the CRC covers type and body, so start is taken
// after the length is written.
static void put_chunk(std::string& out, const char type[4], const std::string& body) {
  put_be32(out, uint32_t(body.size()));
  size_t start = out.size();
  out.append(type, 4);
  out.append(body);
  put_be32(out, update_png_crc(0, out.data() + start, out.size() - start));
}

int encode_png_rgba(const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride, std::string& out) {
  out.clear();
  // The cap of 0x4000 holds the raw data to 65,537 x 16,384 bytes, about 1 GiB, so the 32-bit
  // chunk length and the writer's DWORD size cannot overflow.
  if (!pixels || width == 0 || height == 0 || width > 0x4000 || height > 0x4000) return 0;
  // raw scan lines: filter byte 0, then the row
  size_t row_bytes = size_t(width) * 4;
  std::string raw;
  raw.reserve((row_bytes + 1) * height);
  for (uint32_t y = 0; y < height; y++) {
    raw.push_back(0);
    raw.append(reinterpret_cast<const char*>(pixels + y * stride), row_bytes);
  }
  // zlib stream: header (deflate, 32K window, no dictionary, fastest), stored
  // blocks of at most 65535 bytes, Adler-32 of the raw bytes
  std::string z;
  z.push_back(char(0x78));
  z.push_back(char(0x01));
  size_t pos = 0;
  // A 200 x 100 image has 801 x 100 = 80,100 raw bytes, split into blocks of 65,535 and 14,565;
  // only the second carries the final flag.
  do {
    size_t n = raw.size() - pos;
    if (n > 65535) n = 65535;
    bool last = pos + n == raw.size();
    z.push_back(char(last ? 1 : 0));
    z.push_back(char(n & 0xFF));
    z.push_back(char(n >> 8));
    z.push_back(char(~n & 0xFF));
    z.push_back(char((~n >> 8) & 0xFF));
    z.append(raw, pos, n);
    pos += n;
  } while (pos < raw.size());
  put_be32(z, update_adler32(1, raw.data(), raw.size()));

  static const char signature[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.append(signature, 8);
  std::string ihdr;
  put_be32(ihdr, width);
  put_be32(ihdr, height);
  ihdr.push_back(8);  // bit depth
  ihdr.push_back(6);  // colour type: RGBA
  ihdr.push_back(0);  // deflate
  ihdr.push_back(0);  // adaptive filtering (every row uses filter 0)
  ihdr.push_back(0);  // no interlace
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", std::string());
  return 1;
}

// Encodes before opening the file, so a rejected image leaves an existing file untouched. A failed
// or short write returns 0 but leaves the new file in place.
int write_png_rgba(const wchar_t* path, const uint8_t* pixels, uint32_t width, uint32_t height, size_t stride) {
  std::string png;
  if (!encode_png_rgba(pixels, width, height, stride, png)) return 0;
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  BOOL ok = WriteFile(file, png.data(), DWORD(png.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == png.size();
}

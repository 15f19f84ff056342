/*
 * Answers questions about program files and the running process: where a file's entry section
 * lies, its version number, whether the process is elevated, and whether a DLL image exports given
 * names. The image checks work on raw file bytes, so addresses are turned into file offsets
 * through the section table and tested against the file size before use. Failures come back as 0
 * or a status code.
 */
#include "foundation/build_info.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include <cstddef>
#include <cstring>

namespace {

// Copies the bytes because header offsets taken from a file need not be aligned. There is no
// bounds check here; the caller makes it first.
uint16_t read_u16(const uint8_t* p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}

uint32_t read_u32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// Every offset is checked against the file size before it is read.
int locate_entry_section(const uint8_t* view, uint64_t size, const uint8_t** out_data, uint32_t* out_size) {
  // 0x40 bytes is the least that makes the read at 0x3c valid, as that field ends exactly there.
  if (size < 0x40 || read_u16(view) != IMAGE_DOS_SIGNATURE) return 0;
  uint64_t nt = read_u32(view + 0x3c);
  // The 24 bytes are the 4 byte signature and the 20 byte file header. The size test stands first
  // so that the signature is read only when it lies inside the file.
  if (nt + 24 > size || read_u32(view + nt) != IMAGE_NT_SIGNATURE) return 0;
  const uint8_t* file_header = view + nt + 4;
  uint32_t section_count = read_u16(file_header + 2);
  uint32_t optional_size = read_u16(file_header + 16);
  uint64_t optional = nt + 24;
  // the entry point's address is at offset 16 in both optional header forms
  if (optional_size < 20 || optional + optional_size > size) return 0;
  uint32_t entry = read_u32(view + optional + 16);
  uint64_t sections = optional + optional_size;
  if (sections + (uint64_t)section_count * 40 > size) return 0;
  for (uint32_t i = 0; i < section_count; i++) {
    const uint8_t* header = view + sections + (uint64_t)i * 40;
    uint32_t virtual_size = read_u32(header + 8);
    uint32_t virtual_address = read_u32(header + 12);
    uint32_t raw_size = read_u32(header + 16);
    uint32_t raw_offset = read_u32(header + 20);
    // The end is exclusive and computed in 64 bits so it cannot wrap. A section at 0x1000 with
    // size 0x500 matches entry points 0x1000 to 0x14ff.
    if (!(virtual_address <= entry && entry < (uint64_t)virtual_address + virtual_size)) continue;
    // only the bytes present in the file: the virtual size may claim more
    uint64_t length = virtual_size;
    if (length > raw_size) length = raw_size;
    if (raw_offset >= size) return 0;
    // Example: virtual size 0x1234 and raw size 0x1200 give 0x1200, cut further if the file ends
    // sooner.
    if (length > size - raw_offset) length = size - raw_offset;
    if (length == 0) return 0;
    *out_data = view + raw_offset;
    *out_size = (uint32_t)length;
    return 1;
  }
  return 0;
}

}  // namespace

// On success the view stays mapped, because out_data points into it; on failure it is unmapped and
// the outputs are not written. Either output may be null.
int find_entry_section(const wchar_t* file_name, const uint8_t** out_data, uint32_t* out_size) {
  HANDLE file = CreateFileW(file_name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0x40) {
    CloseHandle(file);
    return 0;
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  if (!mapping) return 0;
  const uint8_t* view = (const uint8_t*)MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  CloseHandle(mapping);  // the view keeps the mapping alive
  if (!view) return 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  if (!locate_entry_section(view, (uint64_t)size.QuadPart, &data, &length)) {
    UnmapViewOfFile(view);
    return 0;
  }
  if (out_data) *out_data = data;
  if (out_size) *out_size = length;
  return 1;
}

// Packs three parts into one decimal number: product major 1, file minor 92 and file build 1234
// give 100921234. The minor and build parts stay in their own digits while they are below 10000. A
// file without version data gives 0.
uint32_t get_file_version_number(const wchar_t* file_name) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file_name, &ignored);
  if (!size) return 0;
  void* block = alloc_bytes(size);
  uint32_t number = 0;
  VS_FIXEDFILEINFO* info = nullptr;
  UINT info_len = 0;
  if (GetFileVersionInfoW(file_name, 0, size, block) && VerQueryValueW(block, L"\\", (void**)&info, &info_len) &&
      info && info_len >= sizeof(VS_FIXEDFILEINFO)) {
    // info points into block, so the number is worked out before the block is freed.
    number = HIWORD(info->dwProductVersionMS) * 100000000u + LOWORD(info->dwFileVersionMS) * 10000u +
             HIWORD(info->dwFileVersionLS);
  }
  free_bytes(block);
  return number;
}

// If the token cannot be opened or queried, the answer is 0, the same as for a process that is not
// elevated.
uint32_t is_process_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  TOKEN_ELEVATION elevation{};
  DWORD len = 0;
  uint32_t elevated = 0;
  if (GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &len))
    elevated = elevation.TokenIsElevated ? 1 : 0;
  CloseHandle(token);
  return elevated;
}

// Adds a fixed distance to the module's base and does not consult the section table. A null module
// gives 0.
uint64_t get_code_start(const MODULEINFO* module) {
  if (!module) return 0;
  return (uint64_t)module->lpBaseOfDll + 4096;
}

// The buffer must hold build_id_size characters.
void format_build_id(char* buffer) {
  format_text(buffer, build_id_size, "%s%s%s%s%u-x64", "2025", "0320", ".210", "713-", build_number);
}

namespace {

// A range of the image, checked to lie inside it.
template <class T>
const T* image_range(const uint8_t* bytes, uint64_t size, uint64_t offset, uint64_t count = 1) {
  // Comparing offset first keeps the subtraction from wrapping, and dividing avoids an overflow in
  // count times the element size. With size 100 and offset 92, two 4 byte elements fit and three
  // give null.
  if (offset > size || count > (size - offset) / sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(bytes + offset);
}

// The file offset of a virtual address, through the section table.
uint64_t file_offset_of(const IMAGE_SECTION_HEADER* sections, uint32_t count, uint32_t rva, uint64_t* ok) {
  for (uint32_t i = 0; i < count; i++) {
    const IMAGE_SECTION_HEADER& s = sections[i];
    uint32_t span = s.Misc.VirtualSize > s.SizeOfRawData ? s.Misc.VirtualSize : s.SizeOfRawData;
    // Example: a section at address 0x2000 with raw data at 0x600 maps 0x2010 to 0x610. The larger
    // of the two sizes is used as the span, so the result may lie past the end of the file and
    // callers check it again.
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < span) {
      *ok = 1;
      return (uint64_t)s.PointerToRawData + (rva - s.VirtualAddress);
    }
  }
  *ok = 0;
  return 0;
}

}  // namespace

// Broken or unsuitable headers give dll64_not_dll64; from the export lookup on, failures give
// dll64_missing_export. If the export tables themselves cannot be read, missing stays 0, the first
// wanted name.
uint32_t check_dll64_exports(const uint8_t* bytes, uint64_t size, const char* const* names, uint32_t count,
                             uint32_t* missing) {
  if (missing) *missing = 0;
  const auto* dos = image_range<IMAGE_DOS_HEADER>(bytes, size, 0);
  if (!dos || dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0) return dll64_not_dll64;
  const auto* nt = image_range<IMAGE_NT_HEADERS64>(bytes, size, (uint64_t)dos->e_lfanew);
  if (!nt || nt->Signature != IMAGE_NT_SIGNATURE || nt->FileHeader.Machine != IMAGE_FILE_MACHINE_AMD64 ||
      !(nt->FileHeader.Characteristics & IMAGE_FILE_DLL) || nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
    return dll64_not_dll64;
  // The section table follows the optional header at the size the file states, which need not
  // equal the size of the structure.
  uint64_t sections_at = (uint64_t)dos->e_lfanew + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                         nt->FileHeader.SizeOfOptionalHeader;
  uint32_t section_count = nt->FileHeader.NumberOfSections;
  const auto* sections = image_range<IMAGE_SECTION_HEADER>(bytes, size, sections_at, section_count);
  if (!sections) return dll64_not_dll64;
  // With no names wanted, this is purely a test for a 64-bit DLL, and names is not read.
  if (count == 0) return dll64_ok;
  // The file states how many directory entries it has; the export entry counts only if it is among
  // them.
  if (nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return dll64_missing_export;
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!dir.VirtualAddress || !dir.Size) return dll64_missing_export;
  uint64_t ok = 0;
  uint64_t exports_at = file_offset_of(sections, section_count, dir.VirtualAddress, &ok);
  const auto* exports = ok ? image_range<IMAGE_EXPORT_DIRECTORY>(bytes, size, exports_at) : nullptr;
  if (!exports) return dll64_missing_export;
  uint64_t names_at = file_offset_of(sections, section_count, exports->AddressOfNames, &ok);
  const uint32_t* exported = ok ? image_range<uint32_t>(bytes, size, names_at, exports->NumberOfNames) : nullptr;
  if (!exported) return dll64_missing_export;
  for (uint32_t wanted = 0; wanted < count; wanted++) {
    size_t length = strlen(names[wanted]) + 1;  // the terminator too: no longer name matches
    int found = 0;
    for (uint32_t i = 0; i < exports->NumberOfNames && !found; i++) {
      uint64_t name_at = file_offset_of(sections, section_count, exported[i], &ok);
      // An exported name with an unusable address is skipped, so the wanted name can still be
      // found further on.
      if (!ok || name_at >= size) continue;
      // The length test comes first so that memcmp does not read past the end of the image.
      found = size - name_at >= length && memcmp(bytes + name_at, names[wanted], length) == 0;
    }
    if (!found) {
      // The search stops at the first name not found, so missing holds one index even when several
      // are absent.
      if (missing) *missing = wanted;
      return dll64_missing_export;
    }
  }
  return dll64_ok;
}

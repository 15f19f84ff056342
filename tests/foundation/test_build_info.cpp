/*
 * Tests the routines that describe a running program: a file's version number, the section holding
 * its entry point, the start of its code, process elevation and the build id. Section lookup is
 * checked against real modules, by comparing checksums of file and memory, and against small
 * hand-built images. Those images start from one valid layout and have a field damaged or the file
 * cut short, so bounds checks can be tested one at a time. They are written to a folder under the
 * working directory and read back by path.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <psapi.h>
#include <cstring>
#include <string>
#include <vector>
#include "foundation/build_info.h"
#include "foundation/checksum.h"

namespace {

// Keeps the folder part of this program's path, including the last separator, and appends the
// name. If there were no separator, npos + 1 wraps to 0 and the bare name is returned.
std::wstring beside_this_program(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder = path;
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

// The loaded image's section that holds its entry point, as the loader mapped it.
const uint8_t* entry_section_in_memory(HMODULE module) {
  // A module handle is the address the image is mapped at, so the headers can be read straight
  // from it. The match uses a half-open range: an entry point equal to a section's end belongs to
  // the next one.
  const uint8_t* base = (const uint8_t*)module;
  const IMAGE_NT_HEADERS* nt = (const IMAGE_NT_HEADERS*)(base + ((const IMAGE_DOS_HEADER*)base)->e_lfanew);
  uint32_t entry = nt->OptionalHeader.AddressOfEntryPoint;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  for (uint32_t i = 0; i < nt->FileHeader.NumberOfSections; i++, section++)
    if (section->VirtualAddress <= entry && entry < section->VirtualAddress + section->Misc.VirtualSize)
      return base + section->VirtualAddress;
  return nullptr;
}

// A minimal image: headers, one section of 0x200 raw bytes at 0x200, 0x400 bytes in all.
struct image_fixture {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x400);
  // The offsets depend on each other. The signature at 0x80 is followed by a 20-byte file header,
  // so the optional header starts at 0x98, and its 0xF0 bytes put the section table at 0x188. The
  // entry point 0x1010 falls inside the section's range of 0x1000 to 0x1100.
  image_fixture() {
    bytes[0] = 'M';
    bytes[1] = 'Z';
    set32(0x3c, 0x80);
    memcpy(&bytes[0x80], "PE\0\0", 4);
    set16(0x84, 0x8664);  // machine
    set16(0x86, 1);       // sections
    set16(0x94, 0xF0);    // optional header size
    set16(0x98, 0x20B);
    set32(0x98 + 16, 0x1010);  // entry point
    memcpy(&bytes[0x188], ".text\0\0\0", 8);
    set32(0x188 + 8, 0x100);    // virtual size
    set32(0x188 + 12, 0x1000);  // virtual address
    set32(0x188 + 16, 0x200);   // raw size
    set32(0x188 + 20, 0x200);   // raw offset
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a section pointer
    // that is slightly off fails the content comparison.
    for (uint32_t i = 0x200; i < 0x400; i++) bytes[i] = (uint8_t)(i * 5);
  }
  void set16(size_t at, uint16_t v) { memcpy(&bytes[at], &v, 2); }
  void set32(size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
  // Writes as many bytes as the vector holds now, so a test cuts a file short by resizing bytes
  // first. An existing file of the same name is replaced.
  std::wstring write(const wchar_t* name) const {
    CreateDirectoryW(L"build_info_tmp", nullptr);
    std::wstring path = std::wstring(L"build_info_tmp\\") + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
    return path;
  }
};

}  // namespace

TEST(build_info, version_number_of_a_library_with_a_version_resource) {
  std::wstring library = beside_this_program(L"kx_version_test.dll");
  // product major 1, file minor 2025, file build 320 (file major 3 plays no part)
  EXPECT_EQ(get_file_version_number(library.c_str()), 120250320u);
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  EXPECT_EQ(get_file_version_number(own), 0u);  // no version resource
  EXPECT_EQ(get_file_version_number(L"build_info_tmp\\missing.dll"), 0u);
}

// Uses a library and this program itself, so both kinds of image are covered. The size found in
// the file also sets how much memory is checksummed.
TEST(build_info, entry_section_of_a_file_matches_the_loaded_image) {
  std::wstring library = beside_this_program(L"kx_version_test.dll");
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  struct {
    std::wstring path;
    HMODULE module;
  } images[] = {{library, LoadLibraryW(library.c_str())}, {own, GetModuleHandleW(nullptr)}};
  for (auto& image : images) {
    ASSERT_NE(image.module, nullptr);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(find_entry_section(image.path.c_str(), &data, &size), 1);
    ASSERT_GT(size, 0u);
    const uint8_t* in_memory = entry_section_in_memory(image.module);
    ASSERT_NE(in_memory, nullptr);
    // the start-up's comparison of the code in memory with the file
    EXPECT_EQ(checksum_memory(data, (int32_t)size, crc32c_polynomial),
              checksum_memory(in_memory, (int32_t)size, crc32c_polynomial));
  }
}

// The returned size must be the smallest of the virtual size, the raw size and the bytes left in
// the file. Headers or data that lie outside the file make the lookup return 0.
TEST(build_info, entry_section_never_reads_past_the_file) {
  image_fixture good;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  std::wstring path = good.write(L"good.bin");
  ASSERT_EQ(find_entry_section(path.c_str(), &data, &size), 1);
  // The virtual size of 0x100 is smaller than the raw size of 0x200, so it decides.
  EXPECT_EQ(size, 0x100u);
  EXPECT_EQ(memcmp(data, &good.bytes[0x200], 0x100), 0);

  // Each row overwrites one field of a valid image. A virtual size of 0x1000 is cut to the raw
  // 0x200, a header offset of 0x3FE leaves two bytes for a four-byte signature, and 200 section
  // headers of 40 bytes need 8000 bytes in a 1024-byte file.
  struct {
    const char* name;
    size_t at;  // 0: no change
    uint32_t value;
    uint32_t width;
    int result;
    uint32_t size;
  } cases[] = {
      {"virtual size beyond the raw size", 0x188 + 8, 0x1000, 4, 1, 0x200},
      {"raw size beyond the file end", 0x188 + 16, 0x4000, 4, 1, 0x100},
      {"header offset past the end", 0x3c, 0x10000, 4, 0, 0},
      {"header offset at the very end", 0x3c, 0x3FE, 4, 0, 0},
      {"section table past the end", 0x86, 200, 2, 0, 0},
      {"optional header past the end", 0x94, 0xFFFF, 2, 0, 0},
      {"optional header too short for the entry", 0x94, 8, 2, 0, 0},
      {"raw data past the end", 0x188 + 20, 0x5000, 4, 0, 0},
      {"entry point in no section", 0x98 + 16, 0x9000, 4, 0, 0},
      {"no image signature", 0x80, 0, 4, 0, 0},
      {"not a program", 0, 'X', 2, 0, 0},
  };
  int index = 0;
  for (auto& c : cases) {
    image_fixture image;
    if (c.width == 2)
      image.set16(c.at, (uint16_t)c.value);
    else
      image.set32(c.at, c.value);
    // a found section stays mapped, so every case has a file of its own
    std::wstring bad = image.write((L"bad" + std::to_wstring(index++) + L".bin").c_str());
    // Cleared for each case, so a pointer or size left from an earlier success can't satisfy the
    // checks.
    data = nullptr;
    size = 0;
    EXPECT_EQ(find_entry_section(bad.c_str(), &data, &size), c.result) << c.name;
    EXPECT_EQ(size, c.size) << c.name;
    if (c.result) {
      EXPECT_EQ(memcmp(data, &image.bytes[0x200], size), 0) << c.name;
    }
  }
  // both limits at once: virtual and raw sizes past the end of a cut file
  image_fixture cut;
  cut.set32(0x188 + 8, 0x1000);
  cut.set32(0x188 + 16, 0x1000);
  // The section data starts at 0x200 and the file now ends at 0x300, so 0x100 bytes remain
  // although both headers claim 0x1000.
  cut.bytes.resize(0x300);
  std::wstring cut_path = cut.write(L"cut.bin");
  ASSERT_EQ(find_entry_section(cut_path.c_str(), &data, &size), 1);
  EXPECT_EQ(size, 0x100u);

  image_fixture tiny;
  // Ten bytes are too few even for the 64-byte DOS header, so the field giving the header offset
  // can't be read.
  tiny.bytes.resize(10);
  std::wstring tiny_path = tiny.write(L"tiny.bin");
  EXPECT_EQ(find_entry_section(tiny_path.c_str(), &data, &size), 0);
  EXPECT_EQ(find_entry_section(L"build_info_tmp\\missing.bin", &data, &size), 0);
}

TEST(build_info, code_start_elevation_and_build_id) {
  EXPECT_EQ(get_code_start(nullptr), 0u);
  MODULEINFO info{};
  ASSERT_TRUE(GetModuleInformation(GetCurrentProcess(), GetModuleHandleW(nullptr), &info, sizeof info));
  // The code is expected one 4096-byte page after the module's base, and a null argument gives 0
  // instead of an address.
  EXPECT_EQ(get_code_start(&info), (uint64_t)info.lpBaseOfDll + 4096);

  // the process token's own elevation flag
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  TOKEN_ELEVATION elevation{};
  DWORD length = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length));
  CloseHandle(token);
  EXPECT_EQ(is_process_elevated(), elevation.TokenIsElevated ? 1u : 0u);

  char build_id[build_id_size];
  // The filler leaves no zero byte behind, so the terminator EXPECT_STREQ relies on must come from
  // format_build_id.
  memset(build_id, 'z', sizeof build_id);
  format_build_id(build_id);
  EXPECT_STREQ(build_id, "20250320.210713-560-x64");
  EXPECT_EQ(std::string(build_id, 8), "20250320");  // the combat log header's date
}

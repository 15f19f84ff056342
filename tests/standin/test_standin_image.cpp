// The stand-in game's image as the add-on's signature scan sees it: every
// signature of the pattern table is found in the linked game, and every hook
// signature's counting match is the game's own site (no copy of a signature
// elsewhere in the game, in code or data of the stand-in's other parts, comes
// first). The game built without its frame-start site misses that signature
// alone.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include "host/game_functions.h"
#include "host/main_state.h"
#include "host/pattern_table.h"
#include "host/signature_scan.h"
#include "loaders/image_symbols.h"
#include "scan/scan_range.h"
#include "standin/sites.h"

namespace {

std::wstring get_standin_path(const wchar_t* file) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring s(path, n);
  return s.substr(0, s.find_last_of(L'\\') + 1) + file;
}

// The file laid out as the loader lays out its sections (no relocations: the
// signatures and what the scan takes from them do not depend on the base).
struct mapped_image {
  uint8_t* base = nullptr;
  uint32_t size = 0;
  ~mapped_image() {
    if (base) VirtualFree(base, 0, MEM_RELEASE);
  }
};

bool map_image(const std::vector<uint8_t>& file, mapped_image* image) {
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(file.data());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(file.data() + dos->e_lfanew);
  image->size = nt->OptionalHeader.SizeOfImage;
  image->base = static_cast<uint8_t*>(VirtualAlloc(nullptr, image->size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  if (!image->base) return false;
  memcpy(image->base, file.data(), nt->OptionalHeader.SizeOfHeaders);
  auto sections = IMAGE_FIRST_SECTION(nt);
  for (int i = 0; i < nt->FileHeader.NumberOfSections; i++) {
    const IMAGE_SECTION_HEADER& s = sections[i];
    uint32_t n = s.SizeOfRawData < s.Misc.VirtualSize ? s.SizeOfRawData : s.Misc.VirtualSize;
    if (s.VirtualAddress + n > image->size || s.PointerToRawData + n > file.size()) return false;
    memcpy(image->base + s.VirtualAddress, file.data() + s.PointerToRawData, n);
  }
  return true;
}

struct image_case {
  const char* name;
  const wchar_t* file;
  int missing_entry;  // the one entry the game lacks, or -1
};

void PrintTo(const image_case& c, std::ostream* os) { *os << c.name; }

class standin_image_scan : public testing::TestWithParam<image_case> {};

TEST_P(standin_image_scan, finds_each_signature_at_the_game_s_own_site) {
  const image_case& c = GetParam();
  std::vector<uint8_t> file;
  ASSERT_TRUE(read_whole_file(get_standin_path(c.file).c_str(), file));
  mapped_image image;
  ASSERT_TRUE(map_image(file, &image));

  // the add-on's scan range: the image without its first page
  set_scan_range(image.base + 4096, image.size - 4096);
  std::vector<pattern_record> table(pattern_table_capacity);
  game_function_table functions = {};
  uint32_t count = fill_pattern_table_into(table.data(), &functions);
  ASSERT_EQ(count, pattern_record_count);
  volatile uint32_t counter = 0;
  for (uint32_t i = 0; i < count; i++) ASSERT_TRUE(queue_pattern_search(&table[i], &counter));
  while (read_scan_counter(&counter) < count) Sleep(5);

  for (uint32_t i = 0; i < count; i++) {
    EXPECT_EQ(table[i].found, int(i) == c.missing_entry ? 0 : 1) << "entry " << i;
  }
  for (uint32_t entry = 0; entry < pattern_hook_count; entry++) {
    if (int(entry) == c.missing_entry) continue;
    char name[32];
    snprintf(name, sizeof(name), "standin_site_%02u", entry);
    uint32_t rva = find_symbol_rva(file, name);
    ASSERT_NE(rva, 0u) << name << " is not in the stand-in";
    EXPECT_EQ(table[entry].result, image.base + rva) << "hook entry " << entry << " matched elsewhere";
  }
  uint32_t patch_rva = find_symbol_rva(file, "standin_site_70");
  ASSERT_NE(patch_rva, 0u);
  EXPECT_EQ(table[70].result, image.base + patch_rva) << "the patch matched elsewhere";

  // every resolution resolves (the patch writes into this copy only); a
  // missing hook counts as one essential miss
  for (uint32_t i = 0; i < count; i++) {
    if (table[i].build_callback) table[i].build_callback(&table[i]);
  }
  for (uint32_t i = 0; i < count; i++) run_apply_callback(&table[i]);
  EXPECT_EQ(g_main_state.essential_missing, c.missing_entry < 0 ? 0u : 1u);
  EXPECT_EQ(g_main_state.nonessential_missing, 0u);

  // and each slot of the function table holds the game's function or value
  static_assert(int(standin_slot_count) == int(game_function_slot_count));
  for (int slot = 0; slot < standin_slot_count; slot++) {
    const standin_slot_intent& intent = standin_slot_intents[slot];
    uint64_t expected = intent.value;
    if (intent.function_symbol) {
      uint32_t rva = find_symbol_rva(file, intent.function_symbol);
      ASSERT_NE(rva, 0u) << intent.function_symbol << " is not in the stand-in";
      expected = uint64_t(uintptr_t(image.base + rva));
    }
    EXPECT_EQ(functions.slots[slot], expected)
        << "slot " << slot << " " << (intent.function_symbol ? intent.function_symbol : "(a value)");
  }
}

const image_case image_cases[] = {
    {"full_game", L"standin_game.exe", -1},
    {"without_the_frame_start_site", L"standin_game_no_frame.exe", 27},
};

INSTANTIATE_TEST_SUITE_P(games, standin_image_scan, testing::ValuesIn(image_cases),
                         [](const testing::TestParamInfo<image_case>& info) { return std::string(info.param.name); });

}  // namespace

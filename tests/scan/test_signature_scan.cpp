// The signature scan: its matching and resolution rules on small images of
// known bytes, and the verifier that scans the stand-in game's sites and
// checks every entry of the pattern table against what the stand-in intends.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "foundation/log_file_fixture.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "game/fake_world.h"
#include "game/game_layout.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"
#include "host/pattern_table.h"
#include "host/signature_scan.h"
#include "host/hook_handlers.h"
#include "host/counting_hooks.h"
#include "host/hook_stubs.h"
#include "host/startup.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/skill_table.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "scan/scan_range.h"
#include "standin/sites.h"

namespace {

// ---- a small image of chosen bytes ----
struct test_image {
  uint8_t* bytes = nullptr;
  uint32_t size = 0;
  explicit test_image(uint32_t n) : size(n) {
    bytes = static_cast<uint8_t*>(VirtualAlloc(nullptr, n, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    memset(bytes, 0xCC, n);
    set_scan_range(bytes, n);
  }
  ~test_image() { VirtualFree(bytes, 0, MEM_RELEASE); }
  void put(uint32_t at, const char* pattern, int length) { memcpy(bytes + at, pattern, (size_t)length); }
};

pattern_record make_record(const char* pattern, int length, int offset = 0, int size = 0, int skip = 0) {
  pattern_record r{};
  r.pattern = reinterpret_cast<const uint8_t*>(pattern);
  r.compare_length = length;
  r.offset = offset;
  r.size = size;
  r.skip_count = skip;
  return r;
}

// An empty pattern table of the add-on's capacity (free_bytes gives it back).
pattern_record* new_pattern_table() {
  return static_cast<pattern_record*>(alloc_bytes(sizeof(pattern_record) * pattern_table_capacity));
}

// Runs the searches of count records on the thread pool and waits for them.
void search_all(pattern_record* records, uint32_t count) {
  volatile uint32_t counter = 0;
  for (uint32_t i = 0; i < count; i++) queue_pattern_search(&records[i], &counter);
  while (read_scan_counter(&counter) < count) Sleep(1);
}

const char sig[] = "\x48\x8B\x04\xD8\x48\x85\xC0";
constexpr int sig_length = 7;

TEST(SignatureScan, FirstSecondAndTailMatches) {
  struct scan_case {
    const char* name;
    std::vector<uint32_t> places;
    int skip;
    int found;
    uint32_t result;  // offset of the result in the image (when set)
  };
  const uint32_t n = 4096;
  const scan_case cases[] = {
      {"first of two", {100, 300}, 0, 1, 100 + 5},
      {"second of two", {100, 300}, 1, 1, 300 + 5},
      {"second of one", {100}, 1, 0, 100 + 5},  // seen, but not the one that counts
      {"last place before the tail", {n - 33}, 0, 1, n - 33 + 5},
      {"inside the last 32 bytes", {n - 32}, 0, 0, 0},
      {"none", {}, 0, 0, 0},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_image image(n);
    for (uint32_t at : c.places) image.put(at, sig, sig_length);
    pattern_record r = make_record(sig, sig_length, 5, 3, c.skip);
    search_all(&r, 1);
    EXPECT_EQ(r.found, c.found);
    if (c.result) {
      EXPECT_EQ(r.result, image.bytes + c.result);
      EXPECT_EQ(r.result_end, image.bytes + c.result + 3);
    } else {
      EXPECT_EQ(r.result, nullptr);
    }
  }
}

TEST(SignatureScan, SharedPatternsSearchedTogetherKeepTheirOwnResults) {
  test_image image(1 << 16);
  for (uint32_t at : {1000u, 5000u, 9000u}) image.put(at, sig, sig_length);
  pattern_record r[4] = {make_record(sig, sig_length, 0, 0, 0), make_record(sig, sig_length, 0, 0, 1),
                         make_record(sig, sig_length, 0, 0, 2), make_record(sig, sig_length, -2, 0, 3)};
  search_all(r, 4);
  EXPECT_EQ(r[0].result, image.bytes + 1000);
  EXPECT_EQ(r[1].result, image.bytes + 5000);
  EXPECT_EQ(r[2].result, image.bytes + 9000);
  EXPECT_EQ(r[2].found, 1);
  EXPECT_EQ(r[3].found, 0);
}

TEST(SignatureScan, FunctionStartWalksBackToTheSecondPattern) {
  const char prologue[] = "\x40\x53\x48\x83\xEC\x20";
  struct start_case {
    const char* name;
    int prologue_at;  // -1: none
    int second_length;
    int answer;  // offset of the answer, -1 for 0
  };
  const start_case cases[] = {
      {"prologue before the match", 200, 6, 200},
      {"nearest of two prologues", 300, 6, 300},
      {"prologue at the scan start is never the answer", 0, 6, -1},
      {"prologue one byte in", 1, 6, 1},
      {"no second pattern: the result itself", -1, 0, 400},
      {"no prologue at all", -1, 6, -1},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_image image(4096);
    if (c.prologue_at == 300) image.put(200, prologue, 6);
    if (c.prologue_at >= 0) image.put((uint32_t)c.prologue_at, prologue, 6);
    image.put(400, sig, sig_length);
    pattern_record r = make_record(sig, sig_length);
    r.stub = const_cast<char*>(prologue);
    r.stub_length = c.second_length;
    search_all(&r, 1);
    uint64_t out = 0xDEAD;
    resolve_function_start(&r, &out);
    EXPECT_EQ(out, c.answer < 0 ? 0 : (uint64_t)(uintptr_t)(image.bytes + c.answer));
  }
}

TEST(SignatureScan, CopyRel32AndPatchTakeTheValueAtTheResult) {
  test_image image(4096);
  DWORD old;
  VirtualProtect(image.bytes, 4096, PAGE_EXECUTE_READ, &old);  // like code: patch must unprotect
  uint8_t site[16] = {0x48, 0x8B, 0x04, 0xD8, 0x48, 0x85, 0xC0, 0x78, 0x56, 0x34, 0x12, 0xF0, 0xFF, 0xFF, 0xFF, 0x90};
  write_code(site, image.bytes + 600, sizeof site);
  uint8_t zero_site[12] = {0x48, 0x8B, 0x04, 0xD8, 0x48, 0x85, 0xC0, 0, 0, 0, 0, 0x90};
  write_code(zero_site, image.bytes + 900, sizeof zero_site);

  // copy: four bytes, one byte (the rest of the slot stays zero), nothing when the value is 0
  pattern_record copy4 = make_record(sig, sig_length, 7, 4);
  pattern_record copy1 = make_record(sig, sig_length, 7, 1);
  pattern_record copy_zero = make_record(sig, sig_length, 7, 4, 1);
  pattern_record rel = make_record(sig, sig_length, 11, 0);
  pattern_record rel_zero = make_record(sig, sig_length, 7, 0, 1);
  pattern_record records[5] = {copy4, copy1, copy_zero, rel, rel_zero};
  search_all(records, 5);
  uint64_t slot4 = 0, slot1 = 0, slot_zero = 0, target = 0, target_zero = 0;
  EXPECT_EQ(copy_match_bytes(&records[0], &slot4), 1);
  EXPECT_EQ(copy_match_bytes(&records[1], &slot1), 1);
  EXPECT_EQ(copy_match_bytes(&records[2], &slot_zero), 0);
  resolve_rel32(&records[3], &target);
  resolve_rel32(&records[4], &target_zero);
  EXPECT_EQ(slot4, 0x12345678u);
  EXPECT_EQ(slot1, 0x78u);
  EXPECT_EQ(slot_zero, 0u);
  EXPECT_EQ(target, (uint64_t)(uintptr_t)(image.bytes + 600 + 11 + 4 - 16));  // displacement -16
  EXPECT_EQ(target_zero, 0u);
  EXPECT_EQ(g_main_state.essential_missing, 0u);  // a zero value is no miss

  // patch: the source bytes replace `size` bytes at the result
  const uint8_t source[8] = {0x48, 0x89, 0xCB, 0x48, 0xFF, 0xCB, 0x90, 0x90};
  pattern_record patch = make_record(sig, sig_length, 7, 8);
  search_all(&patch, 1);
  EXPECT_EQ(patch_match_bytes(&patch, const_cast<uint8_t*>(source)), 1);
  EXPECT_EQ(memcmp(image.bytes + 607, source, 8), 0);
  EXPECT_EQ(image.bytes[606], 0xC0);
  EXPECT_EQ(image.bytes[615], 0x90);
}

// A patch whose bytes cannot be made writable is a failure, reported on the
// text log; it is no missing signature, so processing stays enabled.
TEST(SignatureScan, APatchThatCannotBeWrittenReportsTheFailure) {
  scratch_folder dir;
  log_file log(dir.path.c_str(), L"kestrix.log");
  // a committed page, then one only reserved: the site's 8 bytes straddle them
  uint8_t* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * 4096, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(pages, nullptr);
  ASSERT_NE(VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  uint8_t* site = pages + 4096 - 4;
  memset(site, 0xE8, 4);
  set_scan_range(pages, 4096);
  pattern_record patch = make_record(sig, sig_length, 0, 8);
  patch.found = 1;
  patch.result = site;
  patch.result_end = site + 8;
  const uint8_t source[8] = {0x48, 0x89, 0xCB, 0x48, 0xFF, 0xCB, 0x90, 0x90};
  EXPECT_EQ(patch_match_bytes(&patch, const_cast<uint8_t*>(source)), 0);
  EXPECT_EQ(memcmp(site, "\xE8\xE8\xE8\xE8", 4), 0);  // nothing written
  EXPECT_EQ(g_main_state.essential_missing, 0u);
  EXPECT_EQ(g_main_state.nonessential_missing, 0u);
  std::string text = log.read();
  char address[32];
  snprintf(address, sizeof address, "0x%012llX", (unsigned long long)(uintptr_t)site);
  EXPECT_NE(text.find("error: code patch at "), std::string::npos) << text;
  EXPECT_NE(text.find(address), std::string::npos) << text;
  EXPECT_NE(text.find("virtualprotect failed: error 487"), std::string::npos) << text;  // ERROR_INVALID_ADDRESS
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(SignatureScan, MissesAreCountedByKindAndChainsCountNothing) {
  test_image image(4096);
  pattern_record r[6] = {make_record(sig, sig_length), make_record(sig, sig_length), make_record(sig, sig_length),
                         make_record(sig, sig_length), make_record(sig, sig_length), make_record(sig, sig_length)};
  r[1].nonessential = 1;
  r[3].nonessential = 1;
  search_all(r, 6);
  uint64_t out[8] = {};
  resolve_function_start(&r[0], out);
  copy_match_bytes(&r[1], out);
  resolve_rel32(&r[2], out);
  patch_match_bytes(&r[3], out);
  r[4].output = out;
  resolve_forward_chain(&r[4]);
  r[5].output = out;
  r[5].stub = const_cast<char*>("\0\0\0\0\x48");
  r[5].stub_length = 5;
  resolve_backward_chain(&r[5]);
  install_cave_detour(&r[0], nullptr);
  EXPECT_EQ(g_main_state.essential_missing, 3u);
  EXPECT_EQ(g_main_state.nonessential_missing, 2u);
  for (uint64_t v : out) EXPECT_EQ(v, 0u);
}

TEST(SignatureScan, ForwardChainTakesOccurrencesSevenToTen) {
  for (int occurrences : {10, 12, 8}) {
    SCOPED_TRACE(occurrences);
    test_image image(8192);
    for (int i = 0; i < occurrences; i++) image.put(100 + 200 * (uint32_t)i, sig, sig_length);
    pattern_record r = make_record(sig, sig_length);
    search_all(&r, 1);
    uint64_t slots[5] = {};
    r.output = slots;
    resolve_forward_chain(&r);
    for (int k = 0; k < 4; k++) {
      int occurrence = 7 + k;
      uint64_t want = occurrence <= occurrences ? (uint64_t)(uintptr_t)(image.bytes + 100 + 200 * (occurrence - 1)) : 0;
      EXPECT_EQ(slots[k], want) << "curve " << k;
    }
    EXPECT_EQ(slots[4], 0u);
  }
}

TEST(SignatureScan, BackwardChainStoresTheSevenValuesLastFirst) {
  for (int stores : {9, 7, 5}) {
    SCOPED_TRACE(stores);
    test_image image(4096);
    // mov qword [rcx + disp32], 0 ... then the chain's own pattern
    uint32_t at = 1000;
    for (int i = 0; i < stores; i++) {
      uint8_t store[11] = {0x48, 0xC7, 0x81, 0, 0, 0, 0, 0, 0, 0, 0};
      uint32_t disp = 0x100 + 8 * (uint32_t)i;
      memcpy(store + 3, &disp, 4);
      memcpy(image.bytes + at, store, 11);
      at += 11;
    }
    image.put(at, "\x48\x8B\xC1\x85\xC9\x74\x4B\x57", 8);
    const char chain[] = "\x85\xC9\x74\x4B\x57";
    pattern_record r = make_record(chain, 5);
    r.stub = const_cast<char*>("\0\0\0\0\x48");
    r.stub_length = 5;
    search_all(&r, 1);
    uint64_t slots[8] = {};
    r.output = slots;
    resolve_backward_chain(&r);
    // the hit nearest the match goes into the last slot
    for (int k = 0; k < 7; k++) {
      int store = stores - 7 + k;  // index of the store that lands in slot k
      uint64_t want = store >= 0 ? 0x100 + 8 * (uint64_t)store : 0;
      EXPECT_EQ(slots[k], want) << "slot " << k;
    }
    EXPECT_EQ(slots[7], 0u);
  }
}

TEST(SignatureScan, AnImageWithoutSignaturesCountsEveryMissByItsKind) {
  test_image image(1 << 16);
  memset(&g_main_state.game_functions, 0, sizeof g_main_state.game_functions);
  uint8_t cave[64];
  g_main_state.cave_pointer = cave;
  EXPECT_EQ(attach_hooks(fill_pattern_table), 71u);
  // 37 essential hooks and 29 essential resolutions; the floating-text hook,
  // ping and frame rate are nonessential; the two chains count nothing
  EXPECT_EQ(g_main_state.essential_missing, 66u);
  EXPECT_EQ(g_main_state.nonessential_missing, 3u);
  EXPECT_EQ(g_main_state.cave_pointer, cave);  // nothing went into the cave
  g_main_state.cave_pointer = nullptr;
  for (uint64_t v : g_main_state.game_functions.slots) EXPECT_EQ(v, 0u);
}

TEST(SignatureScan, TableCarriesTheHookStubNeeds) {
  pattern_record* table = new_pattern_table();
  ASSERT_EQ(fill_pattern_table(table), 71u);
  for (int e = 0; e < 71; e++) {
    SCOPED_TRACE(e);
    int xmm = e == 15 ? 0x40 : e == 29 ? 1 : 0;
    EXPECT_EQ(table[e].xmm_mask, xmm);
    EXPECT_EQ(table[e].skip_count, e == 23 || e == 48 ? 1 : 0);
    if (e < 38) {
      EXPECT_NE(table[e].build_callback, nullptr);
      EXPECT_EQ(table[e].apply_callback, &install_cave_detour);
      EXPECT_EQ(table[e].output, nullptr);
    } else if (e == 61 || e == 64) {
      EXPECT_EQ(table[e].apply_callback, nullptr);
      EXPECT_EQ(table[e].output, &g_main_state.game_functions.slots[e == 61 ? 18 : 29]);
    } else {
      EXPECT_EQ(table[e].build_callback, nullptr);
      EXPECT_NE(table[e].apply_callback, nullptr);
    }
  }
  EXPECT_EQ(table[71].pattern, nullptr);  // the rest of the room stays empty
  free_bytes(table);
}

// ---- the stand-in game's sites ----
struct sites_image {
  HMODULE module = nullptr;
  const uint8_t* (*hook_site)(int) = nullptr;
  uint64_t (*slot)(int) = nullptr;
  uint8_t* (*patch_site)() = nullptr;
  int (*has_every_site)(int*) = nullptr;
  void (*init_world)() = nullptr;
  void (*run_tick)() = nullptr;
  uint32_t (*tick_count)() = nullptr;
  long (*present)(void*, uint32_t, uint32_t) = nullptr;

  explicit sites_image(const wchar_t* name) {
    module = LoadLibraryW(name);
    if (!module) return;
    hook_site = reinterpret_cast<decltype(hook_site)>(GetProcAddress(module, "standin_intended_hook_site"));
    slot = reinterpret_cast<decltype(slot)>(GetProcAddress(module, "standin_intended_slot"));
    patch_site = reinterpret_cast<decltype(patch_site)>(GetProcAddress(module, "standin_intended_patch_site"));
    has_every_site = reinterpret_cast<decltype(has_every_site)>(GetProcAddress(module, "standin_has_every_site"));
    init_world = reinterpret_cast<decltype(init_world)>(GetProcAddress(module, "standin_init_world"));
    run_tick = reinterpret_cast<decltype(run_tick)>(GetProcAddress(module, "standin_run_logic_tick"));
    tick_count = reinterpret_cast<decltype(tick_count)>(GetProcAddress(module, "standin_get_tick_count"));
    present = reinterpret_cast<decltype(present)>(GetProcAddress(module, "standin_present"));
    // the image without its first page, as the add-on scans the game
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS64*>(reinterpret_cast<uint8_t*>(module) + dos->e_lfanew);
    set_scan_range(reinterpret_cast<uint8_t*>(module) + 4096, nt->OptionalHeader.SizeOfImage - 4096);
    memset(&g_main_state.game_functions, 0, sizeof g_main_state.game_functions);
  }
  bool ready() const { return module && hook_site && slot && patch_site && has_every_site && init_world; }
};

TEST(StandInSites, EveryEntryResolvesToTheIntendedPlace) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  ASSERT_EQ(image.has_every_site(nullptr), 1);
  pattern_record* table = new_pattern_table();
  ASSERT_EQ(fill_pattern_table(table), 71u);
  search_all(table, 71);
  for (int e = 0; e < (int)pattern_hook_count; e++) {
    EXPECT_EQ(table[e].found, 1) << "hook entry " << e;
    EXPECT_EQ(table[e].result, image.hook_site(e)) << "hook entry " << e;
  }
  for (int e = 38; e < 71; e++) EXPECT_EQ(table[e].found, 1) << "entry " << e;
  uint8_t* patch_site = image.patch_site();
  uint8_t before[8];
  memcpy(before, patch_site, 8);
  EXPECT_EQ(before[0], 0xE8);  // a relative call before the patch
  for (int e = 0; e < 71; e++)
    if (table[e].build_callback) table[e].build_callback(&table[e]);
  for (int e = 0; e < 71; e++) run_apply_callback(&table[e]);
  for (int s = 0; s < (int)game_function_slot_count; s++)
    EXPECT_EQ(g_main_state.game_functions.slots[s], image.slot(s)) << "slot " << s;
  const uint8_t patched[8] = {0x48, 0x89, 0xCB, 0x48, 0xFF, 0xCB, 0x90, 0x90};
  EXPECT_EQ(memcmp(patch_site, patched, 8), 0);
  // the intent by name says the same (function symbols are the image's exports)
  for (int s = 0; s < (int)game_function_slot_count; s++) {
    const standin_slot_intent& intent = standin_slot_intents[s];
    uint64_t want = intent.function_symbol
                        ? (uint64_t)(uintptr_t)GetProcAddress(image.module, intent.function_symbol)
                        : intent.value;
    EXPECT_EQ(g_main_state.game_functions.slots[s], want) << "slot " << s << " by name";
  }
  EXPECT_EQ(g_main_state.essential_missing, 0u);
  EXPECT_EQ(g_main_state.nonessential_missing, 0u);
  free_bytes(table);
}

TEST(StandInSites, GameBuiltWithoutTheFrameSiteReportsItMissing) {
  sites_image image(L"standin_sites_no_frame.dll");
  ASSERT_TRUE(image.ready());
  int missing = -1;
  ASSERT_EQ(image.has_every_site(&missing), 0);
  ASSERT_EQ(missing, 27);
  pattern_record* table = new_pattern_table();
  fill_pattern_table(table);
  search_all(table, 71);
  for (int e = 0; e < 71; e++) EXPECT_EQ(table[e].found, e == missing ? 0 : 1) << "entry " << e;
  for (int e = 0; e < 71; e++) run_apply_callback(&table[e]);
  EXPECT_EQ(g_main_state.essential_missing, 1u);
  EXPECT_EQ(g_main_state.nonessential_missing, 0u);
  free_bytes(table);
}

// A swap chain whose Present (slot 8) records its arguments.
struct fake_swap_chain {
  void** table;
  void* slots[18];
  int presents;
  uint32_t sync, flags;
  void* self;
};
long __stdcall fake_present(fake_swap_chain* chain, uint32_t sync, uint32_t flags) {
  chain->presents++;
  chain->sync = sync;
  chain->flags = flags;
  chain->self = chain;
  return 0x1234;
}

TEST(StandInSites, GameCodeRunsItsTicksAndPresents) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  image.init_world();
  for (int i = 0; i < 96; i++) image.run_tick();
  EXPECT_EQ(image.tick_count(), 96u);
  fake_swap_chain chain{};
  chain.table = chain.slots;
  chain.slots[8] = reinterpret_cast<void*>(fake_present);
  EXPECT_EQ(image.present(&chain, 1, 0x200), 0x1234);
  EXPECT_EQ(chain.presents, 1);
  EXPECT_EQ(chain.sync, 1u);
  EXPECT_EQ(chain.flags, 0x200u);
  EXPECT_EQ(chain.self, &chain);
  // the agent lookup the scan hands the add-on finds the world's agents
  using find_agent = void* (*)(uint32_t);
  find_agent find = reinterpret_cast<find_agent>(image.slot(0));
  void* self_agent = find(1);
  ASSERT_NE(self_agent, nullptr);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(self_agent) + 12), 1);
  EXPECT_EQ(find(0x7FF), nullptr);
  EXPECT_EQ(find(0x800), nullptr);
}

// What the scan found is the game's: the add-on's own wrappers, given the
// table the scan filled, get answers from the stand-in's game functions.
int texts_received;
const wchar_t* last_text;
uint64_t receive_text(void* context, const wchar_t* text) {
  texts_received += context == &texts_received ? 1 : 100;
  last_text = text;
  return 0;
}

TEST(StandInSites, AttachHooksEverySiteAndTheGameRunsThroughTheStubs) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  uint8_t* image_end = g_main_state.scan_start + g_main_state.scan_size;
  uint32_t error = 0;
  uint8_t* cave = reserve_code_cave(g_main_state.scan_start, image_end, &error);
  ASSERT_NE(cave, nullptr) << error;
  memset(cave, 0xCC, code_cave_stub_bytes);
  g_main_state.cave_pointer = cave;
  // the stubs and sites alone: handlers that only count (the combat model
  // they would work on is not set up here)
  install_counting_hook_handlers();
  // the sites as they were, put back at the end for the cases after this one
  uint8_t original[38][8];
  for (int e = 0; e < 38; e++) memcpy(original[e], image.hook_site(e), 8);
  EXPECT_EQ(attach_hooks(fill_pattern_table), 71u);
  EXPECT_EQ(g_main_state.essential_missing, 0u);
  EXPECT_EQ(g_main_state.nonessential_missing, 0u);
  for (int s = 0; s < (int)game_function_slot_count; s++)
    EXPECT_EQ(g_main_state.game_functions.slots[s], image.slot(s)) << "slot " << s;
  EXPECT_EQ(g_main_state.render_hook_installed, 1u);
  EXPECT_EQ(g_main_state.frame_hook_address, image.hook_site(27));
  EXPECT_EQ(g_main_state.tick_hook_address, image.hook_site(28));

  // every site now starts with a jump into the cave, within reach
  for (int e = 0; e < (int)pattern_hook_count; e++) {
    const uint8_t* site = image.hook_site(e);
    ASSERT_EQ(site[0], 0xE9) << "hook entry " << e;
    int32_t d;
    memcpy(&d, site + 1, 4);
    const uint8_t* target = site + 5 + d;
    EXPECT_GE(target, cave) << "hook entry " << e;
    EXPECT_LT(target, cave + code_cave_stub_bytes) << "hook entry " << e;
    EXPECT_EQ((uintptr_t)target % 16, 0u) << "hook entry " << e;
  }
  EXPECT_LE((uint64_t)(cave + code_cave_size - g_main_state.scan_start), 0x7FFFFFFFull);

  // the game runs its script through the hooked code: every handler is reached
  image.init_world();
  for (int t = 0; t < 64; t++) image.run_tick();
  EXPECT_EQ(image.tick_count(), 64u);
  // the swap chain here is a table of one slot: the render hook is reached,
  // and passes the Present on as it does before the deferred start
  g_main_state.deferred_init_state = 0;
  fake_swap_chain chain{};
  chain.table = chain.slots;
  chain.slots[8] = reinterpret_cast<void*>(fake_present);
  EXPECT_EQ(image.present(&chain, 1, 0x200), 0x1234);
  EXPECT_EQ(chain.presents, 1);
  EXPECT_EQ(chain.sync, 1u);  // the post-hook stub ran the argument loads before the handler
  auto call = [&](const char* name) { return GetProcAddress(image.module, name); };
  // the failure paths with crashes of this game build left to the game, so
  // the crash report returns rather than ending this program
  g_settings.ueh_filter = get_game_build();
  ((void (*)(const char*, const char*, uint32_t))call("standin_report_assertion"))("x", "f", 1);
  ((void (*)(const char*, const char*))call("standin_fatal_shutdown"))("r", "f");
  EXCEPTION_RECORD record = {};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context = {};
  EXCEPTION_POINTERS pointers = {&record, &context};
  EXPECT_EQ(((long (*)(void*))call("standin_unhandled_exception"))(&pointers), 0);
  ((void (*)())call("standin_game_shutdown"))();
  for (uint32_t h = 0; h < hook_handler_count; h++) EXPECT_GT(g_hook_handler_calls[h], 0) << "handler " << h;
  // each game tick passed its frame start and tick sites once
  EXPECT_EQ(g_hook_handler_calls[hh_frame_start], 64);
  EXPECT_EQ(g_hook_handler_calls[hh_game_tick], 64);
  g_main_state.cave_pointer = nullptr;
  for (int e = 0; e < 38; e++) write_code(original[e], const_cast<uint8_t*>(image.hook_site(e)), 8);
}

TEST(StandInSites, GameFunctionsAnswerThroughTheWrappers) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  image.init_world();
  ASSERT_EQ(attach_hooks(fill_pattern_table), 71u);
  ASSERT_EQ(g_main_state.essential_missing, 0u);

  void* context = get_game_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(register_game_thread(context), 1u);
  EXPECT_NE(get_content_root(), nullptr);
  auto* check = static_cast<uint8_t*>(find_game_content_alt(9, 311));
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(*reinterpret_cast<uint16_t*>(check + 168), 4);  // the content layout the add-on expects
  EXPECT_NE(find_game_content(740, 63), nullptr);
  EXPECT_EQ(find_game_content(741, 63), nullptr);
  // the text key of a skill's name, by the text id its record carries
  EXPECT_NE(get_content_text_key(read_game_u32_52(find_game_content(5491, 63))), nullptr);

  auto* self = static_cast<uint8_t*>(find_game_agent(1));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(find_game_agent(600), nullptr);
  uint8_t* link = *reinterpret_cast<uint8_t**>(self + 16);
  void* character = link - 72;
  EXPECT_EQ(read_object_agent(character), self);  // through the scanned agent-link offset
  EXPECT_EQ(get_game_object_agent(character), self);
  void* player = get_game_player(character);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(*reinterpret_cast<void**>(static_cast<uint8_t*>(player) + 32), character);
  EXPECT_EQ(get_game_owner(character), nullptr);
  void* member = get_game_member(player);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(is_game_member_in_party(member), 0u);
  void* friend_character = *reinterpret_cast<uint8_t**>(static_cast<uint8_t*>(find_game_agent(3)) + 16) - 72;
  EXPECT_NE(is_game_member_in_party(get_game_member(get_game_player(friend_character))), 0u);
  EXPECT_NE(get_game_squad(), nullptr);
  void* guild = get_game_guild(player);
  ASSERT_NE(guild, nullptr);
  ASSERT_NE(get_game_wide_name(guild), nullptr);
  EXPECT_STREQ(get_game_wide_name(guild), L"Order of the Quiet Flame");

  EXPECT_EQ(get_level_scale(0, 50), 7u * 10 * 50 + 100);
  EXPECT_EQ(get_level_scale(3, 100), 10u * 10 * 100 + 100);
  EXPECT_EQ(get_game_build(), 151515u);
  uint64_t ping = 0, second = 0;
  get_ping(&ping, &second);
  EXPECT_EQ(ping, 40u);
  float position[3] = {-1, -1, -1};
  EXPECT_EQ(get_agent_position(*reinterpret_cast<void**>(self + 80), position), 1);
  EXPECT_EQ(position[0], 0.0f);

  // a text comes once, at a later tick
  void* key = get_profession_text_key(6, nullptr);
  ASSERT_NE(key, nullptr);
  EXPECT_NE(request_game_text(key, receive_text, &texts_received), nullptr);
  EXPECT_EQ(texts_received, 0);
  image.run_tick();
  image.run_tick();
  EXPECT_EQ(texts_received, 1);
  EXPECT_NE(last_text, nullptr);
  EXPECT_EQ(get_frame_rate(4, 3), 60u);
}

// A buff the game applies gets the stack id its message announces (payload
// +18), so a lookup of "the entry with this stack id" finds it.
TEST(StandInSites, AnAppliedBuffCarriesTheStackIdOfItsMessage) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  image.init_world();
  ASSERT_EQ(attach_hooks(fill_pattern_table), 71u);
  // the buff list of the foe the player's buffs land on, as the game keeps it
  auto* agent = static_cast<uint8_t*>(find_game_agent(2));
  ASSERT_NE(agent, nullptr);
  auto* character = reinterpret_cast<layout_character*>(*reinterpret_cast<uint8_t**>(agent + 16) -
                                                        layout_character_link_bias);
  auto* list = static_cast<layout_buff_list*>(character->buff_list);
  ASSERT_NE(list, nullptr);
  auto entry_with_stack = [list](uint32_t stack_id) -> layout_buff_entry* {
    for (int32_t i = 0; i < list->count; i++)
      if (list->entries[i].key == stack_id) return static_cast<layout_buff_entry*>(list->entries[i].entry);
    return nullptr;
  };
  EXPECT_EQ(entry_with_stack(200), nullptr);
  image.run_tick();  // tick 0: skill 740 with stack id 200
  layout_buff_entry* entry = entry_with_stack(200);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(read_game_u32_24(entry), 200u);  // the stack id where the add-on reads it
  EXPECT_EQ(read_game_u32_8(entry), 740u);
  for (int t = 1; t < 49; t++) image.run_tick();  // tick 40 removes them all, tick 48 applies 248
  EXPECT_EQ(entry_with_stack(200), nullptr);
  entry = entry_with_stack(248);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(read_game_u32_24(entry), 248u);
}

// The two substitutes of the game answer the add-on's content-text-key
// wrapper alike: given a text id (what a content record carries at +52), a
// key for a text the game has, none for an id without one or for 0.
TEST(StandInSites, BothGameSubstitutesReadTheContentTextKeyAsATextId) {
  const uint32_t inputs[] = {1000, 1001, 1003, 0, 999, 1004, 0x7FFFFFFF};
  auto answers = [&] {
    std::vector<int> keys;
    for (uint32_t id : inputs) keys.push_back(get_content_text_key(id) != nullptr);
    return keys;
  };
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  image.init_world();
  ASSERT_EQ(attach_hooks(fill_pattern_table), 71u);
  // the stand-in's texts are those of its four content records: 1000 to 1003
  std::vector<int> standin = answers();

  install_fake_world();
  for (uint32_t id = 1000; id < 1004; id++) add_fake_text(id, L"a text");
  std::vector<int> fake = answers();
  remove_fake_world();

  EXPECT_EQ(standin, (std::vector<int>{1, 1, 1, 0, 0, 0, 0}));
  EXPECT_EQ(standin, fake);
}

// Every hook site is reached by the game's own code, with rsp 16-byte aligned
// there (the hook's handler is called from that very stack). Each site gets a
// breakpoint; the first pass through it records the stack pointer and puts
// the game byte back.
struct site_watch {
  uint8_t* site;
  uint8_t original;
  volatile LONG hits;
  volatile uint64_t rsp;
};
site_watch watches[38];

LONG CALLBACK watch_breakpoint(EXCEPTION_POINTERS* pointers) {
  if (pointers->ExceptionRecord->ExceptionCode != EXCEPTION_BREAKPOINT) return EXCEPTION_CONTINUE_SEARCH;
  uint8_t* at = static_cast<uint8_t*>(pointers->ExceptionRecord->ExceptionAddress);
  for (site_watch& w : watches) {
    if (w.site != at) continue;
    if (InterlockedIncrement(&w.hits) == 1) w.rsp = pointers->ContextRecord->Rsp;
    write_code(&w.original, w.site, 1);
    FlushInstructionCache(GetCurrentProcess(), w.site, 1);
    pointers->ContextRecord->Rip = (DWORD64)(uintptr_t)w.site;
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

TEST(StandInSites, EveryHookSiteIsReachedWithAnAlignedStack) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  auto report_assertion = reinterpret_cast<void (*)(const char*, const char*, uint32_t)>(
      GetProcAddress(image.module, "standin_report_assertion"));
  auto fatal_shutdown =
      reinterpret_cast<void (*)(const char*, const char*)>(GetProcAddress(image.module, "standin_fatal_shutdown"));
  auto unhandled = reinterpret_cast<long (*)(void*)>(GetProcAddress(image.module, "standin_unhandled_exception"));
  auto game_shutdown = reinterpret_cast<void (*)()>(GetProcAddress(image.module, "standin_game_shutdown"));
  ASSERT_TRUE(report_assertion && fatal_shutdown && unhandled && game_shutdown);
  const uint8_t int3 = 0xCC;
  for (int e = 0; e < 38; e++) {
    watches[e].site = const_cast<uint8_t*>(image.hook_site(e));
    watches[e].original = *watches[e].site;
    write_code(&int3, watches[e].site, 1);
  }
  FlushInstructionCache(GetCurrentProcess(), nullptr, 0);
  void* handler = AddVectoredExceptionHandler(1, watch_breakpoint);
  image.init_world();
  for (int i = 0; i < 96; i++) image.run_tick();
  fake_swap_chain chain{};
  chain.table = chain.slots;
  chain.slots[8] = reinterpret_cast<void*>(fake_present);
  image.present(&chain, 0, 0);
  report_assertion("count > 0", "agent_list.cpp", 88);
  fatal_shutdown("out of memory", "heap.cpp");
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  CONTEXT context{};
  EXCEPTION_POINTERS pointers{&record, &context};
  EXPECT_EQ(unhandled(&pointers), 0);
  game_shutdown();
  RemoveVectoredExceptionHandler(handler);
  for (int e = 0; e < 38; e++) {
    EXPECT_GE(watches[e].hits, 1) << "hook entry " << e << " never ran";
    EXPECT_EQ(watches[e].rsp % 16, 0u) << "hook entry " << e;
  }
}

}  // namespace

// The content set-up once on the stand-in game's content, through the
// function table the scan filled: the skill range, the layout test, the
// encounter species, the type-142 records, the profession names that come at
// a later tick, and a skill met afterwards completing from the game, its
// timing read through the scanned request and its hooked site.
TEST(StandInSites, TheContentSetUpRunsOnTheGamesContentAfterTheScan) {
  sites_image image(L"standin_sites.dll");
  ASSERT_TRUE(image.ready());
  uint32_t error = 0;
  uint8_t* cave = reserve_code_cave(g_main_state.scan_start, g_main_state.scan_start + g_main_state.scan_size, &error);
  ASSERT_NE(cave, nullptr) << error;
  memset(cave, 0xCC, code_cave_stub_bytes);
  g_main_state.cave_pointer = cave;
  uint8_t original[38][8];
  for (int e = 0; e < 38; e++) memcpy(original[e], image.hook_site(e), 8);
  image.init_world();
  // the content set-up alone: the other handlers only count
  install_counting_hook_handlers();
  ASSERT_EQ(attach_hooks(fill_pattern_table), 71u);
  // what the timing hook's handler keeps while the add-on asks for a timing
  g_hook_handlers[hh_skill_timing] = [](hook_context* c) {
    g_main_state.skill_timing_record = reinterpret_cast<void*>(c->rax);
  };
  combat_context* ctx = &g_combat_context;
  reset_later_hooks();
  init_combat_context(ctx);
  init_placeholder_agents(ctx);

  run_content_setup(ctx);
  EXPECT_EQ(ctx->skill_count, 69100u);  // the stand-in has no skill from 68000 on
  EXPECT_EQ(g_content_values.layout_known, 1u);
  EXPECT_EQ(ctx->trait_bound, 3450u);
  EXPECT_EQ(read_game_u16_68(find_game_content(17172, 66)), 1);
  EXPECT_EQ(read_game_u16_68(find_game_content(19767, 66)), 1);
  void* patched = nullptr;
  ASSERT_TRUE(copy_guarded(static_cast<uint8_t*>(find_game_content_alt(1, 142)) + 40, 8, &patched));
  EXPECT_EQ(read_game_u16_62(patched), 1);
  EXPECT_EQ(count_pool_items(ctx->encounter_list), 3u);
  EXPECT_EQ(ctx->state_change_filter[48], 1);

  void* definition = find_game_content(5491, 63);
  skill_entry* e = ensure_skill_entry(5491, nullptr);
  EXPECT_EQ(e->game_definition, definition);
  ASSERT_EQ(read_skill_timing(definition), 1);
  EXPECT_EQ(e->first_cast_time, 0.5f);
  EXPECT_EQ(e->second_cast_time, 1.0f);
  EXPECT_EQ(e->threshold, 0.5f);
  EXPECT_EQ(e->longest_cast, 1.0f);
  EXPECT_EQ(e->timing_value, 0.25f);
  EXPECT_NE(e->timing_record, nullptr);

  image.run_tick();
  image.run_tick();
  EXPECT_STREQ(ctx->profession_names[6], "Stand-in text");
  EXPECT_STREQ(ctx->profession_names[0], "");  // profession 0 has no text key
  reset_hook_handlers();
  g_main_state.cave_pointer = nullptr;
  for (int e = 0; e < 38; e++) write_code(original[e], const_cast<uint8_t*>(image.hook_site(e)), 8);
}

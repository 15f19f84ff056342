// The start-up sequence in this test program, over a game image of its own
// making (a block of zero bytes with the marker and the pointer block at its
// end, no signatures in it) and a game folder of its own. Every case runs in
// a process of its own, so each sees one start.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "combat/combat_context.h"
#include "foundation/checksum.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/test_files.h"
#include "foundation/text_log.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "host/proxy_exports.h"
#include "host/startup.h"
#include "host/startup_hooks.h"

namespace {

std::wstring game_program;
uint32_t test_program_path(wchar_t* buffer, uint32_t capacity) {
  wcsncpy(buffer, game_program.c_str(), capacity - 1);
  buffer[capacity - 1] = 0;
  return (uint32_t)wcslen(buffer);
}

constexpr uint32_t image_bytes = 1 << 20;

// A game image and a game folder for one start.
struct fake_game {
  uint8_t* reservation = nullptr;  // address space kept taken around the image, when asked
  uint8_t* image = nullptr;
  std::wstring folder;

  explicit fake_game(bool crowded = false) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    std::string name = info->name();
    for (char& c : name)
      if (c == '/') c = '_';
    folder = std::wstring(cwd) + L"\\startup_runs";
    CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\" + std::wstring(name.begin(), name.end()) + L"_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    game_program = folder + L"\\game.exe";
    record_load_values(GetModuleHandleW(nullptr));  // this program stands as the add-on's own module
    get_game_program_path = test_program_path;
    if (crowded) {
      // 4.5 GB taken: no block within 2 GB of the image is free
      const uint64_t span = 0x120000000ull;
      reservation = (uint8_t*)VirtualAlloc(nullptr, span, MEM_RESERVE, PAGE_NOACCESS);
      if (!reservation) return;
      image = (uint8_t*)VirtualAlloc(reservation + span / 2, image_bytes, MEM_COMMIT, PAGE_READWRITE);
    } else {
      image = (uint8_t*)VirtualAlloc(nullptr, image_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    }
    scan_range_start = image + 4096;
    scan_range_size = image_bytes - 4096;
    chainloading_flag = 0;
    entry_id = 0;
  }
  uint8_t* end() const { return image + image_bytes; }
  std::wstring addon_file(const wchar_t* name) const { return folder + L"\\addons\\kestrix\\" + name; }
  std::string log() const { return read_file_text(addon_file(L"kestrix.log")); }
  void set_marker(uint64_t value) { memcpy(end() - 17, &value, 8); }
};

// The text log's lines without their time stamps.
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    size_t stamp = line.find(": ");
    lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    at = nl + 1;
  }
  return lines;
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

uint32_t start(fake_game& game, int resolved_before = 0) {
  uint32_t status = test_instance_marker(game.end(), resolved_before);
  return run_startup(&g_main_state, status);
}

TEST(startup, a_clean_start_builds_everything_in_order) {
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  chainloading_flag = 1;
  ASSERT_EQ(start(game), 1u);
  main_state& m = g_main_state;
  EXPECT_EQ(m.started, 1u);

  // the marker and the block of state pointers in the game image
  const uint8_t marked[8] = {0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90};
  EXPECT_EQ(memcmp(game.end() - 17, marked, 8), 0);
  shared_pointer_block block;
  memcpy(&block, game.end() - 100, sizeof block);
  EXPECT_EQ(block.state, &g_main_state);
  EXPECT_EQ(block.combat, &g_combat_context);
  EXPECT_EQ(block.messages, get_message_log());
  EXPECT_EQ(block.process_heap, GetProcessHeap());

  // the log's lines in the start-up's order
  std::vector<std::string> lines = log_lines(game.log());
  std::vector<std::string> prefixes = {"info: build " + std::string(m.build_id),
                                       "info: in process ",
                                       "info: as addon ",
                                       "info: chainloading active"};
  if (m.wine_version) prefixes.push_back("info: detected wine " + std::string(m.wine_version));
  prefixes.push_back("error: couldn't find one or more nonessential patterns (3)");
  prefixes.push_back("error: couldn't find one or more patterns (66)");
  ASSERT_EQ(lines.size(), prefixes.size()) << game.log();
  for (size_t i = 0; i < prefixes.size(); i++) EXPECT_TRUE(starts_with(lines[i], prefixes[i])) << lines[i];
  char range[80];
  snprintf(range, sizeof range, "0x%llX-0x%llX (0x", (unsigned long long)(uintptr_t)(game.image + 4096),
           (unsigned long long)(uintptr_t)game.end());
  std::string game_utf8(game_program.begin(), game_program.end());
  EXPECT_EQ(lines[1].rfind("info: in process " + game_utf8 + ", " + range, 0), 0u) << lines[1];

  // an essential miss disables processing; no hook was placed
  EXPECT_EQ(m.processing_disabled, 1u);
  EXPECT_EQ(m.essential_missing, 66u);
  EXPECT_EQ(m.nonessential_missing, 3u);
  EXPECT_EQ(m.render_hook_installed, 1u);
  EXPECT_EQ(m.tick_hook_address, nullptr);

  // the cave: reachable from the image, its stub half filled, nothing used
  uint8_t* cave = m.cave_pointer;
  ASSERT_NE(cave, nullptr);
  int64_t distance = cave > game.image ? cave + 0x10000 - game.image : game.end() - cave;
  EXPECT_LT(distance, 0x7FFFFFFFll);
  for (uint32_t i = 0; i < code_cave_stub_bytes; i += 509) EXPECT_EQ(cave[i], 0xCC) << i;

  // folders, files, paths and the GUI library
  EXPECT_EQ(std::wstring(m.addon_folder), game.folder + L"\\addons\\kestrix");
  EXPECT_EQ(std::wstring(m.ini_path), game.addon_file(L"kestrix.ini"));
  EXPECT_EQ(GetFileAttributesW(game.addon_file(L"kestrix.ini").c_str()) != INVALID_FILE_ATTRIBUTES, true);
  EXPECT_EQ(GetFileAttributesW(game.addon_file(L"kestrix_imgui.ini").c_str()) != INVALID_FILE_ATTRIBUTES, true);
  EXPECT_TRUE(std::wstring(m.documents_addon_folder).find(L"\\Veyrath\\addons\\kestrix") != std::wstring::npos);
  EXPECT_NE(std::wstring(m.documents_addon_folder).back(), L'\\');
  ASSERT_NE(ImGui::GetCurrentContext(), nullptr);
  ImGuiIO& io = ImGui::GetIO();
  EXPECT_STREQ(io.IniFilename, m.imgui_ini_name);
  EXPECT_TRUE(std::string(m.imgui_ini_name).find("\\addons\\kestrix\\kestrix_imgui.ini") != std::string::npos);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Tab], 9);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Z], 90);
  EXPECT_EQ(io.KeyMap[ImGuiKey_Insert], -1);
  EXPECT_EQ(is_gui_context_shared(), 0u);

  // the records the start built and the settings it loaded
  EXPECT_NE(m.string_table, nullptr);
  EXPECT_STREQ(g_combat_context.wvw_name_entry->name, "WvW");
  EXPECT_STREQ(g_combat_context.pve_name_entry->name, "PvE");
  EXPECT_EQ(m.core_colours, g_colour_tables.core);
  EXPECT_NE(m.core_colours, nullptr);
  EXPECT_EQ(m.encounter_pool, g_settings_store.encounter_pool);
  EXPECT_EQ(g_settings.window_fastclose, 1u);  // a default of the settings
  EXPECT_EQ(m.font_size, g_settings.font_size);
  EXPECT_EQ(m.text_log_handle, get_text_log_handle());
  EXPECT_EQ(m.event_thread, INVALID_HANDLE_VALUE);
  EXPECT_GE(m.pool_chunk_bytes, 0x4000u);
  EXPECT_LE(m.pool_chunk_bytes, 0x80000u);
  for (int h : {sh_make_panel_registry, sh_prepare_log_window, sh_read_panels,
                sh_load_ui_font, sh_publish_for_extensions})
    EXPECT_EQ(g_startup_hook_calls[h], 1) << "start-up hook " << h;
}

// Where the start stops, what it logs, and what it leaves out.
struct stop_case {
  const char* name;
  uint64_t marker;
  int resolved_before;
  bool crowded;
  uint32_t started;
  const char* last_line;
};

void PrintTo(const stop_case& c, std::ostream* os) { *os << c.name; }

class startup_stop : public testing::TestWithParam<stop_case> {};

TEST_P(startup_stop, ends_the_start_with_its_line) {
  const stop_case& c = GetParam();
  fake_game game(c.crowded);
  ASSERT_NE(game.image, nullptr);
  game.set_marker(c.marker);
  EXPECT_EQ(start(game, c.resolved_before), c.started);
  std::vector<std::string> lines = log_lines(game.log());
  ASSERT_GE(lines.size(), 4u) << game.log();
  EXPECT_TRUE(starts_with(lines[0], "info: build ")) << game.log();
  bool found = false;
  for (const std::string& line : lines) found |= starts_with(line, c.last_line);
  EXPECT_TRUE(found) << c.last_line << "\n" << game.log();
  if (!c.started) {
    // the line of the stop is the last; no scan, no GUI
    EXPECT_TRUE(starts_with(lines.back(), c.last_line)) << game.log();
    EXPECT_EQ(g_main_state.essential_missing, 0u);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(g_main_state.started, 0u);
  }
  // the marker stays as it was found, but for a clean start
  uint64_t marker;
  memcpy(&marker, game.end() - 17, 8);
  EXPECT_EQ(marker, c.marker ? c.marker : (c.resolved_before ? 0 : 0x9090909090909090ull));
}

const stop_case stop_cases[] = {
    {"second_copy", 0x9090909090909090ull, 0, false, 0, "error: client already modified"},
    {"foreign_marker", 0x1122334455667788ull, 0, false, 0, "warning: client modification status unknown"},
    {"resolved_before", 0, 1, false, 1, "warning: kestrix previously initialized"},
    {"no_cave_in_reach", 0, 0, true, 0, "error: virtualalloc failed: error "},
};

INSTANTIATE_TEST_SUITE_P(cases, startup_stop, testing::ValuesIn(stop_cases),
                         [](const testing::TestParamInfo<stop_case>& info) { return std::string(info.param.name); });

// The cave search as the start-up's steps describe it: every 4 KB step
// upward from the scan start, then downward, tried with the system, the first
// reservation within reach of the whole range taken. The block found is given
// back, so the add-on's own search then runs over the same memory.
uint8_t* plain_cave_search(uint8_t* scan_start, uint8_t* image_end, uint32_t* error) {
  const int64_t start = (int64_t)(uintptr_t)scan_start, end = (int64_t)(uintptr_t)image_end;
  const int64_t reach = 0x7FFFFFFFll - code_cave_stub_bytes - 64;
  auto reachable = [&](int64_t c) { return c + (int64_t)code_cave_size - start <= reach && end - c <= reach; };
  *error = 0;
  auto try_at = [&](int64_t at) -> uint8_t* {
    void* cave = VirtualAlloc((void*)(uintptr_t)at, code_cave_size, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (!cave) {
      *error = GetLastError();
      return nullptr;
    }
    VirtualFree(cave, 0, MEM_RELEASE);
    return reachable((int64_t)(uintptr_t)cave) ? (uint8_t*)cave : nullptr;
  };
  for (int64_t i = 0; i < 0x100000 && reachable(start + i * 4096); i++)
    if (uint8_t* cave = try_at(start + i * 4096)) return cave;
  for (int64_t i = 0; i < 0x100000 && i * 4096 <= start && reachable(start - i * 4096); i++)
    if (uint8_t* cave = try_at(start - i * 4096)) return cave;
  return nullptr;
}

// Address space around a 1 MB image: pieces taken at offsets from the image.
struct cave_layout {
  const char* name;
  struct piece {
    int64_t offset;  // from the image's base
    int64_t size;
  } pieces[4];
  int64_t found_at;  // the cave's offset from the image; none_found when there is none
};
constexpr int64_t none_found = 1;

class cave_search : public testing::TestWithParam<cave_layout> {};

void PrintTo(const cave_layout& c, std::ostream* os) { *os << c.name; }

TEST_P(cave_search, finds_what_a_search_of_every_step_finds) {
  const cave_layout& layout = GetParam();
  // a free stretch of 4.5 GB, then the image in its middle and the pieces around it
  const int64_t span = 0x120000000ll;
  uint8_t* area = (uint8_t*)VirtualAlloc(nullptr, span, MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(area, nullptr);
  VirtualFree(area, 0, MEM_RELEASE);
  uint8_t* image = area + span / 2;
  std::vector<void*> taken;
  taken.push_back(VirtualAlloc(image, 0x100000, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  for (const auto& piece : layout.pieces) {
    if (!piece.size) continue;
    taken.push_back(VirtualAlloc(image + piece.offset, piece.size, MEM_RESERVE, PAGE_NOACCESS));
    ASSERT_EQ(taken.back(), image + piece.offset) << "piece at " << piece.offset;
  }
  ASSERT_EQ(taken[0], image);
  uint32_t expected_error = 0, error = 0;
  uint8_t* expected = plain_cave_search(image + 4096, image + 0x100000, &expected_error);
  uint8_t* cave = reserve_code_cave(image + 4096, image + 0x100000, &error);
  EXPECT_EQ(cave, expected) << "image at " << (void*)image;
  EXPECT_EQ(cave ? cave - image : none_found, layout.found_at);
  if (!expected) {
    EXPECT_EQ(error, expected_error);
  }
  if (cave) VirtualFree(cave, 0, MEM_RELEASE);
  for (void* block : taken)
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

constexpr int64_t mb = 0x100000, gb = 0x40000000;
const cave_layout cave_layouts[] = {
    // after the image: a piece of 68 KB, a gap too small, a gap of exactly 64 KB
    {"gaps_after_the_image", {{mb, 0x11000}, {mb + 0x20000, 0x10000}, {mb + 0x40000, 0x3000}}, mb + 0x30000},
    // a piece of 64 KB, then exactly the room for the cave
    {"room_right_after_a_piece", {{mb, 0x10000}, {mb + 0x20000, 0x10000}}, mb + 0x10000},
    // nothing free above within reach; below, a piece and then room just under the image
    {"room_just_below_the_image", {{mb, 2 * gb}, {-0x20000, 0x3000}}, -0x10000},
    // below too the nearest room is farther down, past pieces of odd sizes
    {"room_farther_below", {{mb, 2 * gb}, {-0x30000, 0x30000}, {-0x50000, 0x11000}}, -0x60000},
    // nothing free within reach either way
    {"no_room_in_reach", {{mb, 2 * gb}, {-2 * gb - 0x100000, 2 * gb + 0x100000}}, none_found},
};

INSTANTIATE_TEST_SUITE_P(layouts, cave_search, testing::ValuesIn(cave_layouts),
                         [](const testing::TestParamInfo<cave_layout>& info) { return std::string(info.param.name); });

// A game program of one section (0x100 bytes of code at file offset 0x200)
// for the image-against-disk check.
std::vector<uint8_t> small_game_program() {
  std::vector<uint8_t> bytes(0x400);
  auto set16 = [&](size_t at, uint16_t v) { memcpy(&bytes[at], &v, 2); };
  auto set32 = [&](size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); };
  bytes[0] = 'M';
  bytes[1] = 'Z';
  set32(0x3c, 0x80);
  memcpy(&bytes[0x80], "PE\0\0", 4);
  set16(0x84, 0x8664);
  set16(0x86, 1);
  set16(0x94, 0xF0);
  set16(0x98, 0x20B);
  set32(0x98 + 16, 0x1010);  // entry point
  memcpy(&bytes[0x188], ".text\0\0\0", 8);
  set32(0x188 + 8, 0x100);
  set32(0x188 + 12, 0x1000);
  set32(0x188 + 16, 0x200);
  set32(0x188 + 20, 0x200);
  for (uint32_t i = 0x200; i < 0x400; i++) bytes[i] = (uint8_t)(i * 7 + 3);
  return bytes;
}

class startup_files : public testing::TestWithParam<bool> {};

TEST_P(startup_files, the_log_carries_both_files_checksums_and_the_image_is_checked_against_the_file) {
  const bool same_code = GetParam();
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  std::vector<uint8_t> program = small_game_program();
  write_whole_file(game_program, program.data(), program.size());
  // the image's code as the file holds it, or changed in one byte
  memcpy(game.image + 4096, &program[0x200], 0x100);
  if (!same_code) game.image[4096 + 0x80] ^= 0x01;
  ASSERT_EQ(start(game), 1u);
  EXPECT_EQ(g_main_state.exe_differs, same_code ? 0u : 1u);

  std::vector<std::string> lines = log_lines(game.log());
  char expected[96];
  snprintf(expected, sizeof expected, "(0x%08lX)", (unsigned long)checksum_file(game_program.c_str(), crc32c_polynomial));
  ASSERT_GE(lines.size(), 3u) << game.log();
  EXPECT_TRUE(starts_with(lines[1], "info: in process ")) << lines[1];
  EXPECT_NE(lines[1].find(expected), std::string::npos) << lines[1] << " wants " << expected;
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  snprintf(expected, sizeof expected, "(0x%08lX)", (unsigned long)checksum_file(own, crc32c_polynomial));
  EXPECT_TRUE(starts_with(lines[2], "info: as addon ")) << lines[2];
  EXPECT_NE(lines[2].find(expected), std::string::npos) << lines[2] << " wants " << expected;
  EXPECT_EQ(std::wstring(g_main_state.own_path), std::wstring(own));
  const std::string warning = "warning: client executable in memory does not match executable on disk";
  bool warned = false;
  for (const std::string& line : lines) warned |= line == warning;
  EXPECT_EQ(warned, !same_code) << game.log();
}

INSTANTIATE_TEST_SUITE_P(code, startup_files, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "same" : "changed"; });

TEST(startup, no_warn_nonessential_patterns_silences_only_the_nonessential_report) {
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  CreateDirectoryW((game.folder + L"\\addons").c_str(), nullptr);
  CreateDirectoryW((game.folder + L"\\addons\\kestrix").c_str(), nullptr);
  write_whole_file(game.addon_file(L"kestrix.ini"), "[session]\r\nno_warn_nonessential_patterns=1\r\n");
  ASSERT_EQ(start(game), 1u);
  std::string log = game.log();
  EXPECT_EQ(log.find("nonessential patterns"), std::string::npos) << log;
  EXPECT_NE(log.find("error: couldn't find one or more patterns (66)"), std::string::npos) << log;
  EXPECT_EQ(g_main_state.processing_disabled, 1u);
  EXPECT_EQ(g_settings.no_warn_nonessential_patterns, 1u);
}

// The crash handling's two settings are the player's from before the hooks
// go in (the window sections are read just before the scan places them),
// not only from the full settings load after the GUI is set up.
uint32_t ueh_filter_at_hooks = 0, ignore_error_log_at_hooks = 0;
void note_crash_settings(const wchar_t*) {
  ueh_filter_at_hooks = g_settings.ueh_filter;
  ignore_error_log_at_hooks = g_settings.ignore_error_log;
}

TEST(startup, the_crash_settings_are_read_before_the_hooks_go_in) {
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  CreateDirectoryW((game.folder + L"\\addons").c_str(), nullptr);
  CreateDirectoryW((game.folder + L"\\addons\\kestrix").c_str(), nullptr);
  write_whole_file(game.addon_file(L"kestrix.ini"), "[session]\r\nueh_filter=0x24FDB\r\nignore_error_log=1\r\n");
  g_startup_hooks.read_panels = note_crash_settings;
  ASSERT_EQ(start(game), 1u);
  reset_startup_hooks();
  EXPECT_EQ(ueh_filter_at_hooks, 151515u);
  EXPECT_EQ(ignore_error_log_at_hooks, 1u);
  EXPECT_EQ(g_settings.ueh_filter, 151515u);
}

TEST(startup, folder_and_file_failures_go_to_the_error_channel_and_the_start_goes_on) {
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  // a file where the add-on folder should go
  write_whole_file(game.folder + L"\\addons", "not a folder");
  uint32_t before = get_error_window_requests();
  ASSERT_EQ(start(game), 1u);
  EXPECT_EQ(g_main_state.text_log_handle, INVALID_HANDLE_VALUE);
  // the folder, the text log and the two ini files, then the two pattern reports
  EXPECT_EQ(get_error_window_requests() - before, 6u);
  EXPECT_EQ(g_main_state.started, 1u);
}

TEST(startup, stop_threads_clears_each_slot_before_closing_its_handle) {
  main_state& m = g_main_state;
  memset(static_cast<void*>(&m), 0, sizeof m);
  HANDLE events[4];
  for (HANDLE& e : events) e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m.event_thread = events[0];
  m.combat_tick_thread = events[1];
  m.stats_worker = INVALID_HANDLE_VALUE;  // never started
  m.agent_thread = events[3];
  set_event_thread(events[0]);
  stop_threads(&m);
  EXPECT_EQ(m.ui_hidden, 1u);
  for (HANDLE slot : {m.event_thread, m.combat_tick_thread, m.stats_worker, m.agent_thread})
    EXPECT_EQ(slot, INVALID_HANDLE_VALUE);
  // nothing queues to the event thread's old handle
  EXPECT_TRUE(get_event_thread() == nullptr || get_event_thread() == INVALID_HANDLE_VALUE);
  DWORD flags;
  for (int i : {0, 1, 3}) EXPECT_FALSE(GetHandleInformation(events[i], &flags)) << "handle " << i << " still open";
  EXPECT_TRUE(GetHandleInformation(events[2], &flags));
  CloseHandle(events[2]);
}

TEST(startup, game_exit_before_a_gui_frame_writes_no_files_and_runs_once) {
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  ASSERT_EQ(start(game), 1u);
  std::string ini_before = read_file_text(game.addon_file(L"kestrix.ini"));
  handle_game_exit(&g_main_state);
  EXPECT_EQ(g_main_state.started, 0u);
  EXPECT_EQ(g_main_state.text_log_handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(read_file_text(game.addon_file(L"kestrix.ini")), ini_before);
  EXPECT_EQ(read_file_text(game.addon_file(L"kestrix_imgui.ini")), "");
  EXPECT_EQ(g_startup_hook_calls[sh_release_extensions], 0);
  std::vector<std::string> lines = log_lines(game.log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.back(), "info: game exit");
  // later lines are dropped, and a second exit does nothing
  log_printf("info: after the end");
  handle_game_exit(&g_main_state);
  EXPECT_EQ(log_lines(game.log()), lines);
}

TEST(startup, game_exit_after_a_gui_frame_saves_the_gui_ini_and_the_settings) {
  fake_game game;
  ASSERT_NE(game.image, nullptr);
  ASSERT_EQ(start(game), 1u);
  g_main_state.present_count = 1;
  ImGui::GetIO().DisplaySize = ImVec2(640, 400);
  ImGui::GetIO().Fonts->Build();
  ImGui::NewFrame();
  ImGui::Begin("probe");
  ImGui::End();
  ImGui::EndFrame();
  handle_game_exit(&g_main_state);
  EXPECT_NE(read_file_text(game.addon_file(L"kestrix_imgui.ini")).find("[Window][probe]"), std::string::npos);
  std::string ini = read_file_text(game.addon_file(L"kestrix.ini"));
  std::string wide_key = utf16_bytes(L"window_fastclose=1").substr(2);
  EXPECT_NE(ini.find(wide_key), std::string::npos);
  EXPECT_EQ(g_startup_hook_calls[sh_release_extensions], 1);
  EXPECT_EQ(log_lines(game.log()).back(), "info: game exit");
}

}  // namespace

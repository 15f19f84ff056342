// The stand-in game run as a child process, in a game folder of its own, with
// the add-on coming in each of the ways a player's game can take it: what it
// prints, its exit code and the screenshot of its last frame.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "loaders/image_symbols.h"
#include "rig/child_process.h"
#include "standin/png_reading.h"
#include "standin/standin_png.h"
#include "standin/standin_screen.h"

namespace {

// A fresh game folder under the working folder: the stand-in, and the add-on
// under `addon_name` (none when empty).
std::wstring make_game_folder(const std::wstring& name, const std::wstring& addon_name,
                              const std::wstring& game_file = L"standin_game.exe") {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  std::wstring root = std::wstring(cwd) + L"\\standin_runs";
  CreateDirectoryW(root.c_str(), nullptr);
  std::wstring folder = root + L"\\" + name + L"_" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring own = program_folder();
  EXPECT_TRUE(CopyFileW((own + game_file).c_str(), (folder + L"\\" + game_file).c_str(), FALSE));
  if (!addon_name.empty()) {
    EXPECT_TRUE(CopyFileW((own + L"..\\kestrix.dll").c_str(), (folder + L"\\" + addon_name).c_str(), FALSE));
  }
  return folder;
}

// Removes a game folder and everything in it (kept when the test failed, to look at).
void remove_game_folder(const std::wstring& folder) {
  if (testing::Test::HasFailure()) return;
  std::wstring from = folder + L'\0';  // a list of one, ended by a second zero
  SHFILEOPSTRUCTW op = {};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NO_UI;
  SHFileOperationW(&op);
}

struct run_result {
  DWORD exit_code = 0xFFFFFFFF;
  std::string output;
};

// Runs the stand-in in `folder` with `arguments`, the game's folder first for
// d3d11.dll and dxgi.dll (for a library not in the game's folder the system's
// own is still the one found); gives up after two minutes.
run_result run_standin(const std::wstring& folder, const std::wstring& arguments,
                       const std::wstring& game_file = L"standin_game.exe") {
  run_result result;
  EXPECT_TRUE(set_program_load_order(game_file, "d3d11,dxgi=n,b", false));
  std::wstring exe = folder + L"\\" + game_file;
  child_run run = run_child(exe, L"\"" + exe + L"\" " + arguments, folder, nullptr, 120000, 0xDEAD);
  if (!run.started) {
    result.output = "CreateProcess failed: " + std::to_string(run.start_error);
    return result;
  }
  result.output = run.output;
  if (!run.finished) result.output += "\n[timed out]\n";
  result.exit_code = run.exit_code;
  return result;
}


std::string describe_pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  char text[64];
  snprintf(text, sizeof(text), "(%u,%u) = %u %u %u", x, y, p[0], p[1], p[2]);
  return text;
}

bool pixel_is(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y, scene_colour c) {
  const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
  return p[0] == c.r && p[1] == c.g && p[2] == c.b;
}

// Where the add-on's windows cover the picture: the box around every pixel
// that is none of the picture's flat colours (empty when nothing covers it).
struct cover_box {
  uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
  bool empty() const { return left > right; }
  bool holds(uint32_t x, uint32_t y) const { return !empty() && x >= left && x <= right && y >= top && y <= bottom; }
};

cover_box find_cover(const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h) {
  std::vector<scene_colour> scene = {scene_sky, scene_ground, scene_house, scene_sun};
  for (const scene_colour& c : scene_bars) scene.push_back(c);
  cover_box box;
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      bool plain = false;
      for (const scene_colour& c : scene) plain = plain || pixel_is(rgba, w, x, y, c);
      if (plain) continue;
      box.left = std::min(box.left, x);
      box.right = std::max(box.right, x);
      box.top = std::min(box.top, y);
      box.bottom = std::max(box.bottom, y);
    }
  return box;
}

// The screenshot shows the stand-in's picture: sky, ground, the house and the
// four colour bars in their places (so neither flipped nor mirrored nor
// channel-swapped), and the sun where it stands in the last frame drawn;
// where the add-on's windows cover it (with_windows) only what they leave
// free is checked, and a window is there: a frame of some size with a title
// bar whose text is light.
void expect_scene(const std::wstring& png_path, uint64_t last_frame, bool with_windows = false) {
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> rgba;
  ASSERT_TRUE(decode_png(png_path, &w, &h, &rgba)) << "no readable screenshot";
  ASSERT_EQ(w, 640u);
  ASSERT_EQ(h, 400u);
  cover_box cover = find_cover(rgba, w, h);
  if (with_windows) {
    ASSERT_FALSE(cover.empty()) << "no window of the add-on in the screenshot";
    EXPECT_GE(cover.right - cover.left, 150u) << "window frame too narrow";
    EXPECT_GE(cover.bottom - cover.top, 40u) << "window frame too low";
    uint32_t light = 0;
    for (uint32_t y = cover.top; y < cover.top + 19 && y < h; y++)
      for (uint32_t x = cover.left; x <= cover.right; x++) {
        const uint8_t* p = rgba.data() + (size_t(y) * w + x) * 4;
        if (p[0] > 180 && p[1] > 180 && p[2] > 180) light++;
      }
    EXPECT_GE(light, 20u) << "no title text in the window's title bar";
  } else {
    EXPECT_TRUE(cover.empty()) << "something covers the picture at (" << cover.left << "," << cover.top << ")";
  }
  struct probe {
    uint32_t x, y;
    scene_colour colour;
  };
  std::vector<probe> probes = {{5, 5, scene_sky}, {w - 5, get_horizon(h) - 5, scene_sky},
                               {5, h - 5, scene_ground}, {w / 2, get_horizon(h) + 5, scene_ground}};
  scene_rect house = get_house_rect(w, h);
  probes.push_back({(house.left + house.right) / 2, (house.top + house.bottom) / 2, scene_house});
  for (int bar = 0; bar < 4; bar++) {
    scene_rect r = get_bar_rect(w, h, bar);
    probes.push_back({(r.left + r.right) / 2, (r.top + r.bottom) / 2, scene_bars[bar]});
  }
  for (const probe& p : probes)
    if (!cover.holds(p.x, p.y)) {
      EXPECT_TRUE(pixel_is(rgba, w, p.x, p.y, p.colour)) << describe_pixel(rgba, w, p.x, p.y);
    }
  int cx, cy, radius;
  get_sun(w, h, last_frame, &cx, &cy, &radius);
  int left = -1, right = -1;
  for (uint32_t x = 0; x < w; x++) {
    if (!pixel_is(rgba, w, x, uint32_t(cy), scene_sun)) continue;
    if (left < 0) left = int(x);
    right = int(x);
  }
  if (!cover.holds(uint32_t(cx - radius), uint32_t(cy)) && !cover.holds(uint32_t(cx - radius - 1), uint32_t(cy))) {
    EXPECT_EQ(left, cx - radius) << "the sun is not where frame " << last_frame << " has it";
  }
  if (!cover.holds(uint32_t(cx + radius), uint32_t(cy)) && !cover.holds(uint32_t(cx + radius + 1), uint32_t(cy))) {
    EXPECT_EQ(right, cx + radius) << "the sun is not where frame " << last_frame << " has it";
  }
}

bool has_line(const std::string& output, const std::string& line) {
  return output.find(line + "\r\n") != std::string::npos || output.find(line + "\n") != std::string::npos;
}

long long read_number_after(const std::string& output, const std::string& prefix) {
  size_t at = output.find(prefix);
  if (at == std::string::npos) return -1;
  return atoll(output.c_str() + at + prefix.size());
}

// ---- the encoder ----------------------------------------------------------

TEST(standin_png, checksums_match_their_reference_values) {
  const char digits[] = "123456789";
  EXPECT_EQ(update_png_crc(0, digits, 9), 0xCBF43926u);
  EXPECT_EQ(update_png_crc(update_png_crc(0, digits, 4), digits + 4, 5), 0xCBF43926u);  // continued
  EXPECT_EQ(update_adler32(1, "Wikipedia", 9), 0x11E60398u);
  std::vector<uint8_t> ff(100000, 0xFF);  // long enough to need the modulo inside the run
  uint32_t a = 1, b = 0;
  for (uint8_t v : ff) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  EXPECT_EQ(update_adler32(1, ff.data(), ff.size()), (b << 16) | a);
}

TEST(standin_png, a_picture_of_several_stored_blocks_decodes_unchanged) {
  // 300 x 250 RGBA is 300 KB of scan lines: five stored blocks, the last one short;
  // the rows are read with a stride wider than the row
  const uint32_t w = 300, h = 250, stride = w * 4 + 12;
  std::vector<uint8_t> pixels(size_t(stride) * h, 0xEE);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      uint8_t* p = &pixels[size_t(y) * stride + x * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = uint8_t(x ^ y);
      p[3] = uint8_t(255 - (x + y) % 7);
    }
  std::wstring path = L"standin_png_blocks.png";
  ASSERT_TRUE(write_png_rgba(path.c_str(), pixels.data(), w, h, stride));
  uint32_t dw = 0, dh = 0;
  std::vector<uint8_t> decoded;
  ASSERT_TRUE(decode_png(path, &dw, &dh, &decoded));
  ASSERT_EQ(dw, w);
  ASSERT_EQ(dh, h);
  for (uint32_t y = 0; y < h; y++)
    ASSERT_EQ(memcmp(&decoded[size_t(y) * w * 4], &pixels[size_t(y) * stride], w * 4), 0) << "row " << y;
  DeleteFileW(path.c_str());
  std::string out;
  EXPECT_EQ(encode_png_rgba(pixels.data(), 0, h, stride, out), 0);
  EXPECT_EQ(encode_png_rgba(nullptr, w, h, stride, out), 0);
}

// ---- the image tail -------------------------------------------------------

TEST(standin_image, the_last_section_is_writable_and_ends_the_image) {
  std::wstring path = program_folder() + L"standin_game.exe";
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_whole_file(path.c_str(), bytes)) << "the stand-in's file opens and reads whole";
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
  auto sections = IMAGE_FIRST_SECTION(nt);
  const IMAGE_SECTION_HEADER* last = nullptr;
  for (int i = 0; i < nt->FileHeader.NumberOfSections; i++)
    if (!last || sections[i].VirtualAddress > last->VirtualAddress) last = &sections[i];
  ASSERT_NE(last, nullptr);
  DWORD align = nt->OptionalHeader.SectionAlignment;
  DWORD image_end = nt->OptionalHeader.SizeOfImage;
  EXPECT_EQ(last->VirtualAddress + (last->Misc.VirtualSize + align - 1) / align * align, image_end);
  EXPECT_TRUE(last->Characteristics & IMAGE_SCN_MEM_WRITE);
  EXPECT_FALSE(last->Characteristics & IMAGE_SCN_MEM_DISCARDABLE);
  ASSERT_GE(last->Misc.VirtualSize, 100u);
  // the marker bytes, as the file holds them (zero-filled beyond the raw data)
  DWORD marker_rva = image_end - 17;
  for (DWORD rva = marker_rva; rva < marker_rva + 8; rva++) {
    DWORD offset = rva - last->VirtualAddress;
    uint8_t v = offset < last->SizeOfRawData ? bytes[last->PointerToRawData + offset] : 0;
    EXPECT_EQ(v, 0) << "marker byte at rva " << rva;
  }

  // and in the running game, whose check at start ends it with code 8 when wrong
  std::wstring folder = make_game_folder(L"tail", L"");
  run_result run = run_standin(folder, L"--entry plain --frames 2");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  EXPECT_TRUE(has_line(run.output, "standin: image tail at start: marker 0000000000000000, block writable"))
      << run.output;
  remove_game_folder(folder);
}

// ---- the stand-in's own failures --------------------------------------------

// A loader that cannot use its library, or an option the game does not know,
// ends the game with its own code and says why, rather than running on.
TEST(standin_failures, end_the_game_with_their_code_and_a_reason) {
  struct failure_case {
    const wchar_t* arguments;
    DWORD exit_code;
    const char* reason;
  };
  const failure_case cases[] = {
      {L"--entry sideways", 2, "standin: unknown entry sideways"},
      {L"--frames", 2, "standin: option --frames needs a value"},
      {L"--entry loader-a --addon missing.dll", 4, "standin: the add-on missing.dll did not load: 126"},
      // a library that is not an add-on: no definition, no vyraddon_ exports
      {L"--entry loader-a --addon standin_chainload.dll", 4, "loader-a: the add-on has no GetAddonDef"},
      {L"--entry loader-b --addon standin_chainload.dll", 4, "loader-b: the add-on lacks a vyraddon_ export"},
  };
  std::wstring folder = make_game_folder(L"failures", L"");
  ASSERT_TRUE(CopyFileW((program_folder() + L"standin_chainload.dll").c_str(),
                        (folder + L"\\standin_chainload.dll").c_str(), FALSE));
  for (const failure_case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments, c.arguments + wcslen(c.arguments)));
    run_result run = run_standin(folder, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    EXPECT_TRUE(has_line(run.output, c.reason)) << run.output;
  }
  remove_game_folder(folder);
}

// ---- running the game with the add-on ---------------------------------------

struct entry_case {
  const char* name;
  const wchar_t* game_file;   // the game program
  const wchar_t* entry;       // --entry value
  const wchar_t* addon_file;  // the add-on's file name in the game folder
  const wchar_t* chain_file;  // the name the chain-loaded library gets, when the case has one
  const char* loaded_line;    // where the game says its library came from
  const char* chain_line;     // what the chain-loaded library saw, up to its last count
  int chain_calls;            // that last count at least
  const char* loader_line;    // what the loader the stand-in plays saw
};

void PrintTo(const entry_case& c, std::ostream* os) { *os << c.name; }

class standin_entry_run : public testing::TestWithParam<entry_case> {};

// The add-on's own log in the game's add-on folder: its start-up lines in
// their order, naming the game, the add-on's file and how it came in; then
// what the game's failure paths left: the three interceptions and a crash
// report of the exception's empty context, after which the game went on
// (crashes of its build are left to it).
void expect_addon_log(const std::wstring& folder, const entry_case& c) {
  std::wstring path = folder + L"\\addons\\kestrix\\kestrix.log";
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_whole_file(path.c_str(), bytes)) << "no kestrix.log in the add-on folder";
  std::string text(bytes.begin(), bytes.end());
  std::vector<std::string> lines, report;  // stamped lines without their stamps, and the report's
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line[0] == '\t') {
      report.push_back(line);
      continue;
    }
    size_t body = line.find(": ");
    std::string kept = body == std::string::npos ? line : line.substr(body + 2);
    if (!kept.empty() && kept.back() == '\r') kept.pop_back();
    // the hook thread's extension search tries every library of the game's
    // folder, the chain-loaded one too, which is no extension
    if (c.chain_file && kept.rfind("warning: failed to load \"", 0) == 0 &&
        kept.find("_chainload.dll\", no init function found") != std::string::npos)
      continue;
    lines.push_back(kept);
  }
  std::string folder_utf8(folder.begin(), folder.end());
  std::string game(c.game_file, c.game_file + wcslen(c.game_file));
  std::string addon(c.addon_file, c.addon_file + wcslen(c.addon_file));
  bool proxy = wcscmp(c.entry, L"d3d11") == 0 || wcscmp(c.entry, L"dxgi") == 0;
  std::vector<std::string> want = {"info: build ", "info: in process " + folder_utf8 + "\\" + game + ", 0x",
                                   std::string("info: as ") + (proxy ? "proxy " : "addon ") + folder_utf8 + "\\" + addon +
                                       ", 0x"};
  if (c.chain_file && proxy) want.push_back("info: chainloading active");
  want.push_back("info: detected wine ");
  want.push_back("error: intercepted vyr assertion fail \"standin check\", file \"standin.cpp\", line 1");
  want.push_back("error: intercepted vyr shutdown \"standin check\", file \"standin.cpp\"");
  want.push_back("error: intercepted unhandled hardware exception at \"??? :0+x0\" thread ");
  // the game closes its window at the end: the exit work runs
  want.push_back("info: game exit");
  ASSERT_EQ(lines.size(), want.size()) << text;
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(lines[i].rfind(want[i], 0), 0u) << lines[i];
  for (const char* line : {"\t---- info -----------", "\t---- registers --------------------------------",
                           "\tRIP: 0x0000000000000000", "\tinvalid RIP", "\tinvalid RSP"})
    EXPECT_NE(std::find(report.begin(), report.end(), line), report.end()) << line << "\n" << text;
}

TEST_P(standin_entry_run, renders_through_the_entry_and_shows_its_picture) {
  const entry_case& c = GetParam();
  std::wstring name(c.name, c.name + strlen(c.name));
  std::wstring folder = make_game_folder(name, c.addon_file, c.game_file);
  std::wstring png = folder + L"\\shot.png";
  std::wstring arguments = std::wstring(L"--entry ") + c.entry + L" --frames 40 --png shot.png --failure-paths 1 --min-ticks 48";
  if (c.chain_file) arguments += L" --chainload \"" + program_folder() + L"standin_chainload.dll\"";
  run_result run = run_standin(folder, arguments, c.game_file);
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  std::string folder_utf8(folder.begin(), folder.end());
  if (c.loaded_line) {
    std::string line = c.loaded_line;
    size_t at = line.find("%s");
    if (at != std::string::npos) line.replace(at, 2, folder_utf8);
    EXPECT_TRUE(has_line(run.output, line)) << "expected: " << line << "\n" << run.output;
  }
  EXPECT_TRUE(has_line(run.output, "standin: frames 40, failed presents 0, ticks " +
                                       std::to_string(read_number_after(run.output, "presents 0, ticks "))))
      << run.output;
  EXPECT_GT(read_number_after(run.output, "presents 0, ticks "), 0) << run.output;
  // the game's own checks of its code after every tick, hooked or not
  EXPECT_TRUE(has_line(run.output, "standin: game checks passed: registers, stack and results after every tick"))
      << run.output;
  if (*c.addon_file) {
    EXPECT_TRUE(has_line(run.output, "standin: add-on start-up ran 1 time(s), on the entry's thread")) << run.output;
    // every site hooked into the add-on's cave, every handler reached
    EXPECT_TRUE(has_line(run.output, "standin: add-on started 1, processing enabled, hooked sites 38 of 38, "
                                     "38 into its cave within 2 GB"))
        << run.output;
    EXPECT_TRUE(has_line(run.output, "standin: add-on handlers reached 37 of 37")) << run.output;
    // the add-on drew its windows on the frames after the game's first tick,
    // through the game's resize of its swap chain
    EXPECT_TRUE(has_line(run.output, "standin: swap chain resized at frame 20")) << run.output;
    EXPECT_GE(read_number_after(run.output, "standin: add-on frames drawn "), 30) << run.output;
    expect_addon_log(folder, c);
  } else {
    EXPECT_TRUE(has_line(run.output, "standin: no add-on state in the image")) << run.output;
  }
  if (c.loader_line) {
    EXPECT_TRUE(has_line(run.output, c.loader_line)) << run.output;
  }
  if (c.chain_file) {
    EXPECT_TRUE(has_line(run.output, "standin: chain-loaded library placed as " + folder_utf8 + "\\" +
                                         std::string(c.chain_file, c.chain_file + wcslen(c.chain_file))))
        << run.output;
  }
  if (c.chain_line) {
    EXPECT_GE(read_number_after(run.output, c.chain_line), c.chain_calls) << run.output;
  }
  // the add-on draws its windows over the picture
  expect_scene(png, 39, *c.addon_file != 0);
  remove_game_folder(folder);
}

const entry_case entry_cases[] = {
    {"plain", L"standin_game.exe", L"plain", L"", nullptr,
     "standin: d3d11.dll from C:\\windows\\system32\\d3d11.dll", nullptr, 0, nullptr},
    {"as_d3d11", L"standin_game.exe", L"d3d11", L"d3d11.dll", nullptr, "standin: d3d11.dll from %s\\d3d11.dll",
     nullptr, 0, nullptr},
    {"as_d3d11_chainloading", L"standin_game.exe", L"d3d11", L"d3d11.dll", L"d3d11_chainload.dll",
     "standin: d3d11.dll from %s\\d3d11.dll", "standin: d3d11_chainload.dll loaded, creating calls d3d11 ", 1,
     nullptr},
    {"as_dxgi", L"standin_game.exe", L"dxgi", L"dxgi.dll", nullptr, "standin: dxgi.dll from %s\\dxgi.dll", nullptr, 0,
     nullptr},
    {"as_dxgi_chainloading", L"standin_game.exe", L"dxgi", L"dxgi.dll", L"dxgi_chainload.dll",
     "standin: dxgi.dll from %s\\dxgi.dll", "standin: dxgi_chainload.dll loaded, creating calls d3d11 0, dxgi ", 1,
     nullptr},
    {"loader_a", L"standin_game.exe", L"loader-a", L"kestrix.dll", nullptr, "standin: add-on from %s\\kestrix.dll",
     nullptr, 0, "loader-a: load callback returned"},
    // an add-on start loads the chain-loaded library but hands it nothing
    {"loader_a_chainloading", L"standin_game.exe", L"loader-a", L"kestrix.dll", L"kestrix_chainload.dll",
     "standin: add-on from %s\\kestrix.dll", "standin: kestrix_chainload.dll loaded, creating calls d3d11 0, dxgi ",
     0, nullptr},
    // loader B: its swap-chain event starts the add-on; unloading takes back every subscription
    {"loader_b", L"standin_game.exe", L"loader-b", L"kestrix.dll", nullptr, "standin: add-on from %s\\kestrix.dll",
     nullptr, 0, "loader-b: enable calls 3, subscriptions 3, unsubscriptions 3, left 0"},
    // the game that imports d3d11.dll: the add-on loads with the program, before its main routine
    {"as_d3d11_at_load", L"standin_game_imports.exe", L"d3d11", L"d3d11.dll", nullptr,
     "standin: d3d11.dll imported at load from %s\\d3d11.dll", nullptr, 0, nullptr},
    {"as_dxgi_at_load", L"standin_game_imports.exe", L"dxgi", L"dxgi.dll", nullptr,
     "standin: dxgi.dll from %s\\dxgi.dll", nullptr, 0,
     "standin: d3d11.dll imported at load from C:\\windows\\system32\\d3d11.dll"},
};

INSTANTIATE_TEST_SUITE_P(modes, standin_entry_run, testing::ValuesIn(entry_cases),
                         [](const testing::TestParamInfo<entry_case>& info) { return std::string(info.param.name); });

// An extension joins the running add-on as an outside loader hands one over:
// the add-on calls its getter and init, lists it in its table, and releases it
// again when it is taken out.
TEST(standin_extension, joins_the_running_add_on_and_leaves_again) {
  std::wstring folder = make_game_folder(L"extension", L"d3d11.dll");
  std::wstring extension = folder + L"\\demo_extension.dll";
  ASSERT_TRUE(CopyFileW((program_folder() + L"extension_fixtures\\kx_ext_fixture.dll").c_str(), extension.c_str(),
                        FALSE));
  const char config[] = "name=demo extension\nsignature=0xD3E0\n";
  HANDLE file = CreateFileW((extension + L".cfg").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, config, sizeof config - 1, &written, nullptr);
  CloseHandle(file);
  run_result run = run_standin(folder, L"--entry d3d11 --frames 20 --extension demo_extension.dll");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  for (const char* line : {"extension: demo_extension get_init_addr build=", " constant=11",
                           "extension: demo_extension init module=own published=0/0 version=560",
                           "standin: extension demo_extension.dll: addextension2 -> 0",
                           "standin: extension slot: demo extension, build fixture 1, signature 0xD3E0, active 1",
                           "standin: extension demo_extension.dll: removeextension2 -> its module",
                           "extension: demo_extension release"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  remove_game_folder(folder);
}

// A player's mouse and keys on the game's window: a click on the add-on's
// window is kept from the game (press and release), a click on the scene is
// the game's; the metrics hotkey acts (the game gets a null message) only
// while its modifier is held, which the game sets in its own key state. At
// the end the game closes its window and the add-on's exit work saves the
// window the hotkey opened.
TEST(standin_input, the_game_window_takes_a_players_mouse_and_keys_through_the_add_on) {
  std::wstring folder = make_game_folder(L"input", L"d3d11.dll");
  run_result run = run_standin(folder, L"--entry d3d11 --frames 60 --input 1 --setting keys:global_mod1=16 "
                                       L"--setting keys:global_mod2=0 --setting keys:global_metrics=112");
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  for (const char* line : {"standin: input on the add-on's window: moves 1, presses 0, releases 0",
                           "standin: input on the scene: moves 1, presses 1, releases 1",
                           "standin: hotkey F1 without its modifier: key presses 1, null messages 0",
                           "standin: hotkey F1 with Shift held: key presses 0, null messages 1",
                           "standin: hotkey F1 after Shift was let go: key presses 1, null messages 0"})
    EXPECT_TRUE(has_line(run.output, line)) << line << "\n" << run.output;
  std::wstring ini = folder + L"\\addons\\kestrix\\kestrix.ini";
  EXPECT_EQ(GetPrivateProfileIntW(L"panel_metrics", L"visible", -1, ini.c_str()), 1);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(read_whole_file((folder + L"\\addons\\kestrix\\kestrix.log").c_str(), bytes));
  std::string log(bytes.begin(), bytes.end());
  EXPECT_NE(log.find(": info: game exit\n"), std::string::npos) << log;
  remove_game_folder(folder);
}

}  // namespace

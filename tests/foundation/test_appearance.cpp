/*
 * Checks how colour palettes and the ImGui style are filled from built-in defaults and from base64
 * blobs in an ini file, and how they are reset and written back. A test typically stores blobs in
 * a scratch ini, sets the advanced style switch, calls read_appearance and compares
 * g_colour_tables or the current ImGui style with expected values. The second argument of
 * read_appearance matters throughout: 0 lets blobs apply if the switch is on, 1 gives defaults
 * regardless. Tables, settings and the style source are global, so the fixture sets its starting
 * state before each test and detaches the switch afterwards.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>
#include "imgui.h"
#include "foundation/appearance.h"
#include "foundation/base64.h"
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "log_file_fixture.h"
#include "test_files.h"

namespace {

// Gives each test its own ini file, log file and ImGui context. Member order matters: ini and log
// build their paths from dir, so dir must be declared first. Destruction runs the other way, so
// the log file is closed before the scratch folder goes.
struct appearance_test : ::testing::Test {
  scratch_folder dir;
  std::wstring ini = dir.file(L"kestrix.ini");
  log_file log{dir.path.c_str(), L"kestrix.log"};
  uint32_t options_params[3] = {};  // +4: "use advanced style options"
  ImGuiContext* context = nullptr;

  // Starts from the Classic preset, font size 13 and a context marked as not shared. The switch is
  // passed by address, so a later advanced() call changes what the next read or write sees without
  // registering it again.
  void SetUp() override {
    ASSERT_EQ(create_ini_file(ini.c_str()), 1);
    context = ImGui::CreateContext();
    ImGui::StyleColorsClassic();
    g_settings.font_size = 13;
    set_gui_context_shared(0);
    set_advanced_style_source(&options_params[1]);
  }
  void TearDown() override {
    // The registered address points into this fixture, which is destroyed after the test, so it
    // must be withdrawn here.
    set_advanced_style_source(nullptr);
    ImGui::DestroyContext(context);
  }
  void advanced(bool on) { options_params[1] = on ? 1 : 0; }
  // Stores bytes as base64 under the session section, the form read_appearance loads. The encoder
  // allocates the text and the caller frees it with free_bytes. If no text comes back, an empty
  // string is written instead of a null pointer.
  void save_blob(const wchar_t* key, const void* bytes, uint32_t size) {
    char* text = nullptr;
    encode_base64(&text, bytes, size);
    write_ini_string(L"session", key, text ? text : "", ini.c_str());
    if (text) free_bytes(text);
  }
  std::string log_text() { return log.read(); }
};

// Compares the four channels with the tolerance of EXPECT_FLOAT_EQ. The checks don't stop the
// test, so one run reports each wrong channel along with its palette and row.
void expect_row(const colour_row row, float r, float g, float b, float a, const char* what, int index) {
  EXPECT_FLOAT_EQ(row[0], r) << what << " row " << index;
  EXPECT_FLOAT_EQ(row[1], g) << what << " row " << index;
  EXPECT_FLOAT_EQ(row[2], b) << what << " row " << index;
  EXPECT_FLOAT_EQ(row[3], a) << what << " row " << index;
}

void expect_same_row(const colour_row row, const colour_row expected, const char* what, int index) {
  expect_row(row, expected[0], expected[1], expected[2], expected[3], what, index);
}

// Ten rows of red, green, blue and alpha in the order of the CCOL values, which is also the order
// of the short index names below. Adding or moving a core row means changing both.
const float core_defaults[CCOL_COUNT][4] = {
    {1, 1, 1, 0},        {1, 1, 1, 1},        {0.8f, 0.8f, 0.83f, 1}, {0.69f, 0.65f, 0.66f, 1},
    {1, 1, 0.38f, 1},    {0.38f, 1, 0.38f, 1}, {1, 0.38f, 0.38f, 1}, {0.38f, 1, 1, 1},
    {0.5f, 0.47f, 0.48f, 1}, {0.25f, 0.22f, 0.23f, 1},
};

// The core row each derived row starts from, by core name.
enum : uint8_t { T_, W_, LW, LG, LY, LGR, LR, LT, MG, DG };
// The position is the row in the derived palette and the value is the core row it copies. For
// example chcli row 0 holds LY, which is 4, so it is expected to be {1, 1, 0.38, 1}.
const uint8_t chcli_from[] = {LY, LGR, LY, LGR, LY, LW, W_, LY, LR, LW, LG, DG, LG};
const uint8_t buffs_from[] = {LGR, LGR, LGR, LW, W_, LGR, LR, LW, LG, W_, DG, LG, LY};
const uint8_t lists_from[] = {LY, LGR, LW, W_, LY, LG, LW, MG, LG, LW, LR,
                              LR, LY, LY, LY, MG, LGR, LGR, MG, MG, DG};

}  // namespace

// With no blobs stored, the tables must hold the defaults. Core is checked against literal values
// first, then the derived palettes are checked through their index maps.
TEST_F(appearance_test, every_palette_gets_its_defaults) {
  read_appearance(ini.c_str(), 0);
  colour_tables& t = g_colour_tables;
  for (int i = 0; i < (int)CCOL_COUNT; i++) expect_same_row(t.core[i], core_defaults[i], "core", i);
  for (int i = 0; i < (int)CCOL_CHCLI_COUNT; i++) expect_same_row(t.chcli[i], core_defaults[chcli_from[i]], "chcli", i);
  for (int i = 0; i < (int)CCOL_BUFFS_COUNT; i++) expect_same_row(t.buffs[i], core_defaults[buffs_from[i]], "buffs", i);
  for (int i = 0; i < (int)CCOL_LISTS_COUNT; i++) expect_same_row(t.lists[i], core_defaults[lists_from[i]], "lists", i);
  expect_same_row(t.graphs[0], core_defaults[W_], "graphs", 0);
  expect_same_row(t.graphs[1], core_defaults[LW], "graphs", 1);
  // The third graphs row has no core counterpart in this check: it is expected to be all zero,
  // while the first two copy white and light grey.
  expect_row(t.graphs[2], 0, 0, 0, 0, "graphs", 2);

  // In the sampled pairs the t and b rows share red, green and blue and differ in alpha: 0.25
  // against 0.49 for row 0.
  expect_row(t.profession_t[0], 0.34f, 0.3f, 0.36f, 0.25f, "prof t", 0);
  expect_row(t.profession_b[0], 0.34f, 0.3f, 0.36f, 0.49f, "prof b", 0);
  expect_row(t.profession_t[1], 0.04f, 0.87f, 1, 0.21f, "prof t", 1);
  expect_row(t.profession_b[1], 0.04f, 0.87f, 1, 0.43f, "prof b", 1);
  expect_row(t.profession_t[5], 0.89f, 0.37f, 0.45f, 0.28f, "prof t", 5);
  expect_row(t.profession_b[5], 0.89f, 0.37f, 0.45f, 0.45f, "prof b", 5);
  expect_row(t.profession_t[8], 0.02f, 0.89f, 0.49f, 0.21f, "prof t", 8);
  expect_row(t.profession_t[9], 0.63f, 0.16f, 0.16f, 0.28f, "prof t", 9);
  expect_row(t.profession_b[9], 0.63f, 0.16f, 0.16f, 0.45f, "prof b", 9);
  expect_row(t.squad_t[0], 0.34f, 0.3f, 0.36f, 0.25f, "squad t", 0);
  expect_row(t.squad_b[0], 0.34f, 0.3f, 0.36f, 0.49f, "squad b", 0);
  expect_row(t.squad_t[1], 0.97f, 0.14f, 0.14f, 0.21f, "squad t", 1);
  expect_row(t.squad_b[5], 0.97f, 0.97f, 0.14f, 0.43f, "squad b", 5);
  expect_row(t.squad_t[9], 0.47f, 0.4f, 0.19f, 0.21f, "squad t", 9);
  expect_row(t.squad_b[15], 0.8f, 0.8f, 0.8f, 0.43f, "squad b", 15);
  // the pairs lie back to back, as the extension interface hands them out
  EXPECT_EQ((void*)t.profession_b, (void*)(t.profession_t + profession_colour_rows));
  // Anything added between the two arrays, or a change in the row count, would break callers that
  // treat the pair as one block.
  EXPECT_EQ((void*)t.squad_b, (void*)(t.squad_t + squad_colour_rows));
  // The name list has a null entry at this row, so code that walks the names has to allow for
  // null.
  EXPECT_EQ(buffs_colour_names[CCOL_BUFFS_ROW9], nullptr);
  EXPECT_STREQ(lists_colour_names[CCOL_LISTS_GRAPH_SPLITTER], "CCOL_LISTS_GRAPH_SPLITTER");
}

// Runs the same stored blobs through the combinations of switch and reset argument. They must show
// only when the switch is on and the argument is 0.
TEST_F(appearance_test, blobs_apply_only_with_advanced_style_and_without_reset) {
  colour_row blue[CCOL_COUNT];
  for (auto& row : blue) row[0] = 0, row[1] = 0, row[2] = 1, row[3] = 1;
  save_blob(L"appearance_krx_colours", blue, sizeof blue);
  // 64 bytes are four rows of 16, so this blob covers squad_b rows 0 to 3 and leaves row 4 at its
  // default.
  save_blob(L"appearance_sqb_colours", blue, 64);

  advanced(false);
  read_appearance(ini.c_str(), 0);
  expect_same_row(g_colour_tables.core[CCOL_WHITE], core_defaults[W_], "core", 1);
  expect_row(g_colour_tables.squad_b[1], 0.97f, 0.14f, 0.14f, 0.43f, "squad b", 1);

  advanced(true);
  // The switch is on here, so the default white shows that the argument 1 alone is enough to keep
  // the blobs out.
  read_appearance(ini.c_str(), 1);
  expect_same_row(g_colour_tables.core[CCOL_WHITE], core_defaults[W_], "core", 1);

  read_appearance(ini.c_str(), 0);
  expect_row(g_colour_tables.core[CCOL_WHITE], 0, 0, 1, 1, "core", 1);
  expect_row(g_colour_tables.squad_b[3], 0, 0, 1, 1, "squad b", 3);
  expect_row(g_colour_tables.squad_b[4], 0.14f, 0.97f, 0.97f, 0.43f, "squad b", 4);  // past the blob

  // without a switch to read (no options window yet) the blobs are off
  set_advanced_style_source(nullptr);
  // The tables still hold blue from the previous read, so this also shows that a read puts the
  // defaults back before it considers blobs.
  read_appearance(ini.c_str(), 0);
  expect_same_row(g_colour_tables.core[CCOL_WHITE], core_defaults[W_], "core", 1);
}

// Stores blobs shorter than a row, ending inside a row, matching the table and longer than it.
// Bytes past the table must be dropped, and rows the blob doesn't reach must keep their defaults.
TEST_F(appearance_test, blob_sizes_small_partial_and_oversized) {
  advanced(true);
  // 125 floats of 0.5 fill the 500 bytes. No core default row is 0.5 in all four channels, so a
  // replaced row can't be mistaken for a default one.
  uint8_t bytes[500];
  for (int i = 0; i < 125; i++) {
    float value = 0.5f;
    memcpy(bytes + 4 * i, &value, 4);
  }
  // A blob of 16 bytes or fewer is expected to change nothing, even though 16 bytes make a whole
  // row, while 17 already replaces row 0. The table holds 10 * 16 = 160 bytes, so 500 replaces the
  // same ten rows as 160.
  struct {
    uint32_t size;
    uint32_t rows_replaced;
  } cases[] = {{2, 0}, {16, 0}, {17, 1}, {32, 2}, {160, 10}, {500, 10}};
  for (auto& c : cases) {
    save_blob(L"appearance_krx_colours", bytes, c.size);
    read_appearance(ini.c_str(), 0);
    // For size 17 the last byte lands on the low byte of core[1][0]. That byte is zero in both
    // 0.5f (0x3F000000) and 1.0f (0x3F800000), so row 1 still compares equal to its default.
    for (uint32_t i = 0; i < CCOL_COUNT; i++) {
      if (i < c.rows_replaced && (i + 1) * 16 <= c.size)
        expect_row(g_colour_tables.core[i], 0.5f, 0.5f, 0.5f, 0.5f, "core", i);
      else if (i >= c.rows_replaced)
        expect_same_row(g_colour_tables.core[i], core_defaults[i], "core", i);
    }
    // a 17-byte blob replaces row 0 and the first float of row 1 only
    if (c.size == 17) {
      EXPECT_FLOAT_EQ(g_colour_tables.core[1][1], 1.0f);
    }
  }
  // the default text and an unreadable one leave the defaults
  write_ini_string(L"session", L"appearance_krx_colours", "AAA=", ini.c_str());
  read_appearance(ini.c_str(), 0);
  expect_same_row(g_colour_tables.core[0], core_defaults[0], "core", 0);
  write_ini_string(L"session", L"appearance_krx_colours", "this is not base64!", ini.c_str());
  read_appearance(ini.c_str(), 0);
  expect_same_row(g_colour_tables.core[0], core_defaults[0], "core", 0);
}

// Fixes the order of work in a read: core defaults, core blob, copies into the derived palettes,
// then each derived palette's own blob. Copying before the core blob would leave the derived rows
// yellow here.
TEST_F(appearance_test, derived_palettes_copy_the_core_rows_after_the_core_blob) {
  advanced(true);
  colour_row core[CCOL_COUNT];
  memcpy(core, core_defaults, sizeof core);
  // Alpha is left at its default of 1, so rows copied from light yellow are expected to be {0, 0,
  // 1, 1}.
  core[CCOL_LYELLOW][0] = 0, core[CCOL_LYELLOW][1] = 0, core[CCOL_LYELLOW][2] = 1;
  save_blob(L"appearance_krx_colours", core, sizeof core);
  // the area stats blob itself comes after the copy and wins where it reaches
  colour_row chcli[2] = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, 0.2f, 0.3f, 0.4f}};
  save_blob(L"appearance_krx_chcli_colours", chcli, sizeof chcli);
  read_appearance(ini.c_str(), 0);

  colour_tables& t = g_colour_tables;
  // The map derives row 0 from light yellow as well, but the two-row chcli blob covers it, so the
  // blob's colour must win. Rows 2, 4 and 7 lie past the blob and show the copied blue.
  expect_row(t.chcli[0], 0.1f, 0.2f, 0.3f, 0.4f, "chcli", 0);
  for (int i : {2, 4, 7}) expect_row(t.chcli[i], 0, 0, 1, 1, "chcli", i);
  // Rows taken from other core colours must not change, since the stored core blob alters light
  // yellow alone.
  expect_same_row(t.chcli[3], core_defaults[LGR], "chcli", 3);
  expect_row(t.buffs[CCOL_BUFFS_ABBREV_OVERRIDE], 0, 0, 1, 1, "buffs", 12);
  for (int i : {0, 4, 12, 13, 14}) expect_row(t.lists[i], 0, 0, 1, 1, "lists", i);
  expect_same_row(t.lists[15], core_defaults[MG], "lists", 15);
}

// Reads the appearance at four font sizes and checks the pixel sizes derived from each. A second
// group of fields must become zero whatever the font, and a third must be left alone.
TEST_F(appearance_test, style_sizes_scale_with_the_font_size) {
  ImGuiStyle& style = ImGui::GetStyle();
  // These values are set before the first read. WindowRounding has to be overwritten with 0, while
  // Alpha, TabBorderSize and WindowTitleAlign must survive all four reads.
  style.Alpha = 0.5f;
  style.WindowRounding = 7;
  style.TabBorderSize = 3;
  style.WindowTitleAlign = ImVec2(0.25f, 0.75f);
  // The sizes are whole pixels, but not the 13-pixel row scaled and rounded to nearest: 25 * 20 /
  // 13 is 38.46, yet the row for font 20 expects 39. A changed formula should be checked against
  // all four rows.
  struct {
    uint32_t font;
    float pad, wide, narrow, indent, scrollbar;
  } cases[] = {{13, 4, 5, 3, 25, 9}, {5, 2, 2, 1, 10, 4}, {20, 6, 8, 5, 39, 14}, {40, 12, 16, 10, 77, 28}};
  for (auto& c : cases) {
    g_settings.font_size = c.font;
    read_appearance(ini.c_str(), 0);
    EXPECT_EQ(style.WindowPadding.x, c.pad) << c.font;
    EXPECT_EQ(style.WindowPadding.y, c.pad);
    EXPECT_EQ(style.FramePadding.x, c.pad);
    EXPECT_EQ(style.FramePadding.y, c.pad);
    EXPECT_EQ(style.ItemSpacing.x, c.wide);
    EXPECT_EQ(style.ItemSpacing.y, c.narrow);
    EXPECT_EQ(style.ItemInnerSpacing.x, c.wide);
    EXPECT_EQ(style.ItemInnerSpacing.y, c.narrow);
    EXPECT_EQ(style.CellPadding.x, c.narrow);
    EXPECT_EQ(style.CellPadding.y, 0);
    EXPECT_EQ(style.IndentSpacing, c.indent);
    EXPECT_EQ(style.ScrollbarSize, c.scrollbar);
    // The grab size shares the indent value, and the minimum window size below shares the item
    // spacing pair, so changing one of those formulas moves several fields.
    EXPECT_EQ(style.GrabMinSize, c.indent);
    EXPECT_EQ(style.WindowMinSize.x, c.wide);
    EXPECT_EQ(style.WindowMinSize.y, c.narrow);
  }
  for (float value : {style.WindowRounding, style.ChildRounding, style.FrameRounding, style.ScrollbarRounding,
                      style.GrabRounding, style.TabRounding, style.WindowBorderSize, style.ChildBorderSize,
                      style.PopupBorderSize})
    EXPECT_EQ(value, 0);
  // fields not named keep their values
  EXPECT_EQ(style.Alpha, 0.5f);
  EXPECT_EQ(style.TabBorderSize, 3);
  EXPECT_EQ(style.WindowTitleAlign.y, 0.75f);
}

// Checks a sample of the style colours the read sets, and that two slots it doesn't set keep what
// the Classic preset gave them.
TEST_F(appearance_test, style_colours_over_the_preset) {
  ImGuiStyle& style = ImGui::GetStyle();
  // Copied before the read, so the byte comparison at the end detects even the smallest change to
  // these slots.
  ImVec4 nav = style.Colors[ImGuiCol_NavHighlight];
  ImVec4 separator = style.Colors[ImGuiCol_Separator];
  read_appearance(ini.c_str(), 0);
  struct {
    ImGuiCol slot;
    float r, g, b, a;
  } cases[] = {
      {ImGuiCol_Text, 0.8f, 0.8f, 0.83f, 1},           {ImGuiCol_WindowBg, 0.06f, 0.05f, 0.07f, 0.75f},
      {ImGuiCol_Border, 0.64f, 0.57f, 0.7f, 0.2f},     {ImGuiCol_TitleBgCollapsed, 0.1f, 0.09f, 0.12f, 0.85f},
      {ImGuiCol_CheckMark, 0.8f, 0.8f, 0.83f, 0.81f},  {ImGuiCol_SliderGrabActive, 0.06f, 0.05f, 0.07f, 1},
      {ImGuiCol_HeaderHovered, 0.36f, 0.36f, 0.38f, 0.35f}, {ImGuiCol_ResizeGrip, 0, 0, 0, 0},
      {ImGuiCol_TabActive, 0.7f, 0.68f, 0.69f, 0.43f}, {ImGuiCol_PlotHistogramHovered, 0.25f, 1, 0, 1},
      {ImGuiCol_TextSelectedBg, 0.36f, 0.36f, 0.88f, 0.55f},
  };
  for (auto& c : cases) {
    const ImVec4& v = style.Colors[c.slot];
    EXPECT_FLOAT_EQ(v.x, c.r) << ImGui::GetStyleColorName(c.slot);
    EXPECT_FLOAT_EQ(v.y, c.g) << ImGui::GetStyleColorName(c.slot);
    EXPECT_FLOAT_EQ(v.z, c.b) << ImGui::GetStyleColorName(c.slot);
    EXPECT_FLOAT_EQ(v.w, c.a) << ImGui::GetStyleColorName(c.slot);
  }
  EXPECT_EQ(memcmp(&style.Colors[ImGuiCol_NavHighlight], &nav, sizeof nav), 0);
  EXPECT_EQ(memcmp(&style.Colors[ImGuiCol_Separator], &separator, sizeof separator), 0);
}

// The style is stored as raw memory of ImGuiStyle, so a blob fits only the layout it was saved
// from. The key names carry a layout number and the size must match exactly; a mismatch leaves the
// normal sizes and colours in force.
TEST_F(appearance_test, style_blobs_hold_the_linked_layout_and_a_wrong_size_is_ignored) {
  EXPECT_STREQ(imgui_style_key, L"appearance_imgui_style186");
  EXPECT_STREQ(imgui_colours_key, L"appearance_imgui_colours186");
  // The style blob is the part of ImGuiStyle that lies before Colors, and the colours go in a blob
  // of their own at 16 bytes per slot. A library update that moves Colors changes the first size.
  EXPECT_EQ(get_imgui_style_blob_size(), (uint32_t)offsetof(ImGuiStyle, Colors));
  EXPECT_EQ(get_imgui_colours_blob_size(), (uint32_t)(ImGuiCol_COUNT * 16));
  advanced(true);

  ImGuiStyle saved;
  saved.Alpha = 0.625f;
  saved.WindowPadding = ImVec2(11, 12);
  saved.ScrollbarSize = 33;
  // The alpha encodes the slot number, so a shifted array would show. Text is slot 0 and must read
  // 0.0, and the last slot must read its own index divided by 100.
  for (int i = 0; i < ImGuiCol_COUNT; i++) saved.Colors[i] = ImVec4(0.25f, 0.5f, 0.75f, (float)i / 100);
  save_blob(imgui_style_key, &saved, get_imgui_style_blob_size());
  save_blob(imgui_colours_key, saved.Colors, get_imgui_colours_blob_size());
  // blobs of another layout, under the old names and at the wrong size
  std::vector<uint8_t> other(848, 0);
  // Stored beside the valid blobs to show that entries under the other names aren't picked up:
  // all-zero data would turn ScrollbarSize into 0 instead of 33.
  save_blob(L"appearance_imgui_style180", other.data(), 196);
  save_blob(L"appearance_imgui_colours180", other.data(), 848);

  read_appearance(ini.c_str(), 0);
  ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_EQ(style.Alpha, 0.625f);
  EXPECT_EQ(style.WindowPadding.x, 11);  // the blob comes after the sizes
  EXPECT_EQ(style.ScrollbarSize, 33);
  EXPECT_EQ(style.Colors[ImGuiCol_Text].w, 0.0f);
  EXPECT_EQ(style.Colors[ImGuiCol_COUNT - 1].w, (float)(ImGuiCol_COUNT - 1) / 100);

  // a blob of the older layout, one byte short or longer is not read into this one
  std::vector<uint8_t> zeros(4096, 0);
  uint32_t colours = get_imgui_colours_blob_size(), fields = get_imgui_style_blob_size();
  // The sizes lie on both sides of the right one, by a single byte as well as by whole rows, so a
  // check for a minimum length alone would fail this test.
  struct {
    uint32_t style_size, colours_size;
  } wrong[] = {{196, colours - 1}, {fields + 16, colours + 16}, {fields - 1, 2 * colours}};
  for (auto& w : wrong) {
    // All-zero content makes an accepted blob visible: ScrollbarSize would be 0 rather than 9, and
    // the text colour would be black.
    save_blob(imgui_style_key, zeros.data(), w.style_size);
    save_blob(imgui_colours_key, zeros.data(), w.colours_size);
    read_appearance(ini.c_str(), 0);
    EXPECT_EQ(style.ScrollbarSize, 9) << w.style_size;
    EXPECT_EQ(style.Alpha, 0.625f);  // unchanged since: the style keeps fields not named
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Text].x, 0.8f) << w.colours_size;
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Text].w, 1.0f);
  }
  // Ignoring a blob must leave a trace, so the log is expected to name both keys.
  std::string text = log_text();
  EXPECT_NE(text.find("appearance_imgui_style186"), std::string::npos) << text;
  EXPECT_NE(text.find("appearance_imgui_colours186"), std::string::npos) << text;
}

// When the ImGui context belongs to someone else, reading, resetting and writing must leave its
// style untouched, while the palettes are still filled and saved.
TEST_F(appearance_test, shared_gui_context_keeps_its_style_while_palettes_fill) {
  advanced(true);
  ImGuiStyle saved;
  saved.ScrollbarSize = 33;
  // A style blob that would otherwise be applied is stored on purpose, with the switch on, so the
  // shared flag is the one thing holding it back.
  save_blob(imgui_style_key, &saved, get_imgui_style_blob_size());
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowPadding = ImVec2(21, 22);
  ImVec4 text_colour = style.Colors[ImGuiCol_Text];
  // A byte copy of the whole style, taken after the last edit made by the test, lets one memcmp
  // cover all fields.
  std::vector<uint8_t> before((uint8_t*)&style, (uint8_t*)&style + sizeof style);
  init_colour_tables();
  // Zeroing the core rows first means the default light red found later must have come from the
  // read itself.
  memset(g_colour_tables.core, 0, CCOL_COUNT * sizeof(colour_row));

  set_gui_context_shared(1);
  read_appearance(ini.c_str(), 0);
  EXPECT_EQ(memcmp(before.data(), &style, sizeof style), 0);
  EXPECT_EQ(style.Colors[ImGuiCol_Text].x, text_colour.x);
  expect_same_row(g_colour_tables.core[CCOL_LRED], core_defaults[LR], "core", 6);

  reset_appearance(ini.c_str());
  EXPECT_EQ(memcmp(before.data(), &style, sizeof style), 0);

  // and no style blob is written for a context that is not ours
  std::wstring out_ini = dir.file(L"out.ini");  // the test's one scratch folder
  create_ini_file(out_ini.c_str());
  write_appearance(out_ini.c_str());
  // The fallback of -1 comes back if the key doesn't exist, which shows that no style was written.
  EXPECT_EQ(read_ini_int(L"session", imgui_style_key, -1, out_ini.c_str()), -1);
  char* core = read_ini_string(L"session", L"appearance_krx_colours", L"", out_ini.c_str());
  // Ten rows of 16 bytes are 160 bytes. Base64 turns these into 54 groups of four characters, 216
  // in all, so the full core table was written.
  EXPECT_EQ(strlen(core), 216u);
  free_bytes(core);
}

// A reset has to undo two kinds of change: fields that an ordinary read sets, and fields it leaves
// alone, which go back to the library's own defaults. The stored blobs must not be applied again.
TEST_F(appearance_test, reset_restores_the_library_defaults_then_ours_without_blobs) {
  advanced(true);
  colour_row blue[CCOL_COUNT];
  for (auto& row : blue) row[0] = 0, row[1] = 0, row[2] = 1, row[3] = 1;
  save_blob(L"appearance_krx_colours", blue, sizeof blue);
  ImGuiStyle saved;
  saved.Alpha = 0.25f;
  save_blob(imgui_style_key, &saved, get_imgui_style_blob_size());
  read_appearance(ini.c_str(), 0);
  ImGuiStyle& style = ImGui::GetStyle();
  // Stops the test if the blob didn't apply, since the reset would then have nothing to undo.
  ASSERT_EQ(style.Alpha, 0.25f);
  // An ordinary read doesn't set this field or the slot below, so they can return to their
  // defaults only through the reset to the library's style.
  style.TabBorderSize = 5;
  style.Colors[ImGuiCol_NavHighlight] = ImVec4(1, 0, 1, 1);

  reset_appearance(ini.c_str());
  // A fresh style with the Classic colours serves as the reference, which avoids copying library
  // defaults into the test.
  ImGuiStyle classic;
  ImGui::StyleColorsClassic(&classic);
  EXPECT_EQ(style.Alpha, 1.0f);
  EXPECT_EQ(style.TabBorderSize, classic.TabBorderSize);
  EXPECT_EQ(memcmp(&style.Colors[ImGuiCol_NavHighlight], &classic.Colors[ImGuiCol_NavHighlight], 16), 0);
  // The scrollbar size for font 13 and the window background alpha are this program's values, so
  // they must be applied after the library defaults, not before.
  EXPECT_EQ(style.ScrollbarSize, 9);
  EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_WindowBg].w, 0.75f);
  expect_same_row(g_colour_tables.core[CCOL_WHITE], core_defaults[W_], "core", 1);
}

// Edits all the palettes and the style, saves them, wipes them and loads them again. The result
// must match byte for byte.
TEST_F(appearance_test, saved_blobs_reproduce_the_edited_tables_and_style) {
  advanced(true);
  read_appearance(ini.c_str(), 0);
  colour_table_blob blobs[colour_table_count];
  get_colour_table_blobs(blobs);
  std::vector<std::vector<uint8_t>> edited;
  for (uint32_t b = 0; b < colour_table_count; b++) {
    float* values = (float*)blobs[b].rows;
    // Gives each value a number of its own: value 5 of table 2 becomes 2005 / 4096. Dividing by a
    // power of two keeps it exact in a float, and the step of 1000 keeps tables of up to 1000
    // floats apart, so swapped tables would show.
    for (uint32_t i = 0; i < blobs[b].cap_bytes / 4; i++) values[i] = (float)(b * 1000 + i) / 4096;
    // The blob entries point at the live tables, so the edited bytes have to be copied before
    // later reads overwrite them.
    edited.emplace_back((uint8_t*)values, (uint8_t*)values + blobs[b].cap_bytes);
  }
  ImGuiStyle& style = ImGui::GetStyle();
  style.Alpha = 0.75f;
  style.IndentSpacing = 31;
  style.Colors[ImGuiCol_DragDropTarget] = ImVec4(0.5f, 0.25f, 0.125f, 1);
  ImGuiStyle edited_style = style;

  write_appearance(ini.c_str());
  // Clears the edits from memory, here for the style and on the next line for the palettes.
  // Without this the final comparison would pass even if nothing had been saved or loaded.
  style = ImGuiStyle();
  read_appearance(ini.c_str(), 1);  // defaults everywhere
  EXPECT_NE(memcmp(g_colour_tables.core, edited[0].data(), 160), 0);
  read_appearance(ini.c_str(), 0);
  for (uint32_t b = 0; b < colour_table_count; b++)
    EXPECT_EQ(memcmp(blobs[b].rows, edited[b].data(), blobs[b].cap_bytes), 0) << b;
  EXPECT_EQ(memcmp(&style, &edited_style, sizeof style), 0);

  // with advanced style off nothing is written
  std::wstring out_ini = dir.file(L"out.ini");  // the test's one scratch folder
  create_ini_file(out_ini.c_str());
  advanced(false);
  write_appearance(out_ini.c_str());
  // The 2 bytes are the size of the file as create_ini_file left it, so a single written key would
  // make this fail.
  EXPECT_EQ(read_whole_file(out_ini).size(), 2u);
}

/*
 * Fills the colour palettes and the Dear ImGui style with built-in defaults, lays saved copies
 * over them, and writes them back to the ini file as base64 text. The palettes live in
 * g_main_state and are reached through g_colour_tables, so filling them here changes what other
 * modules read. read_appearance goes from the core palette to the derived ones, then to the style,
 * since later steps build on earlier ones. Reading and writing share the list from
 * get_colour_table_blobs. The advanced style switch and the shared context flag must be set
 * beforehand, as they decide which steps run.
 */
#include "foundation/appearance.h"
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include "imgui.h"
#include "foundation/base64.h"
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "host/main_state.h"

// The members are references, so this binds names to the g_main_state fields and copies nothing;
// storing to t.core stores the pointer in g_main_state. Binding goes by position: the order here
// must follow the declaration order in colour_tables, and two swapped fields of the same type
// would still compile.
colour_tables g_colour_tables = {
    g_main_state.core_colours,          g_main_state.chcli_colours,         g_main_state.buffs_colours,
    g_main_state.graphs_colours,        g_main_state.lists_colours,         g_main_state.profession_t_colours,
    g_main_state.profession_b_colours,  g_main_state.squad_t_colours,       g_main_state.squad_b_colours,
};

const char* const core_colour_names[CCOL_COUNT] = {
    "CCOL_TRANSPARENT", "CCOL_WHITE",  "CCOL_LWHITE", "CCOL_LGREY", "CCOL_LYELLOW",
    "CCOL_LGREEN",      "CCOL_LRED",   "CCOL_LTEAL",  "CCOL_MGREY", "CCOL_DGREY",
};
const char* const chcli_colour_names[CCOL_CHCLI_COUNT] = {
    "CCOL_CHCLI_INDEX_HOSTILE", "CCOL_CHCLI_INDEX_FRIEND",   "CCOL_CHCLI_PROF_HOSTILE",
    "CCOL_CHCLI_PROF_FRIEND",   "CCOL_CHCLI_NAME_HOSTILE",   "CCOL_CHCLI_NAME_FRIEND",
    "CCOL_CHCLI_NAME_HIGHLIGHT", "CCOL_CHCLI_NAME_SELF",     "CCOL_CHCLI_NAME_LOADING",
    "CCOL_CHCLI_STAT_COMBAT",   "CCOL_CHCLI_STAT_OOC",       "CCOL_CHCLI_LIST_SEPARATOR",
    "CCOL_CHCLI_COMBATTIME",
};
// Names are matched to rows by index. Row 9 has no name but keeps its null slot, so that the
// separator stays at index 10 and the rows after it stay aligned.
const char* const buffs_colour_names[CCOL_BUFFS_COUNT] = {
    "CCOL_BUFFS_ABBREV",         "CCOL_BUFFS_INDEX_FRIEND",    "CCOL_BUFFS_PROF_FRIEND",
    "CCOL_BUFFS_NAME_FRIEND",    "CCOL_BUFFS_NAME_HIGHLIGHT",  "CCOL_BUFFS_NAME_SELF",
    "CCOL_BUFFS_NAME_LOADING",   "CCOL_BUFFS_TABLE_COMBAT",    "CCOL_BUFFS_TABLE_OOC",
    nullptr,                     "CCOL_BUFFS_TABLE_SEPARATOR", "CCOL_BUFFS_TABLE_DESELECTED",
    "CCOL_BUFFS_ABBREV_OVERRIDE",
};
const char* const graphs_colour_names[CCOL_GRAPHS_COUNT] = {
    "CCOL_GRAPHS_NAME_HIGHLIGHT", "CCOL_GRAPHS_NAME_SELECTED", "CCOL_GRAPHS_BACKGROUND",
};
const char* const lists_colour_names[CCOL_LISTS_COUNT] = {
    "CCOL_LISTS_INDEX_HOSTILE", "CCOL_LISTS_INDEX_FRIEND",  "CCOL_LISTS_NAME_ANY",
    "CCOL_LISTS_NAME_HIGHLIGHT", "CCOL_LISTS_NAME_SELECTED", "CCOL_LISTS_STAT_HEADING",
    "CCOL_LISTS_STAT_NONZERO",  "CCOL_LISTS_STAT_ZERO",     "CCOL_LISTS_GRAPH_0",
    "CCOL_LISTS_GRAPH_0HOVER",  "CCOL_LISTS_GRAPH_1",       "CCOL_LISTS_GRAPH_1HOVER",
    "CCOL_LISTS_GRAPH_2",       "CCOL_LISTS_GRAPH_2HOVER",  "CCOL_LISTS_GRAPH_3",
    "CCOL_LISTS_GRAPH_3HOVER",  "CCOL_LISTS_GRAPH_4",       "CCOL_LISTS_GRAPH_4HOVER",
    "CCOL_LISTS_GRAPH_RANGE",   "CCOL_LISTS_GRAPH_BACKGROUND", "CCOL_LISTS_GRAPH_SPLITTER",
};

// The style blobs are raw bytes of ImGuiStyle, whose layout may differ between library versions.
// Linking another version stops the build here until this check and both keys are changed, so old
// bytes are not looked up under the new layout's key.
static_assert(IMGUI_VERSION_NUM == 18600, "the style blob keys name the linked GUI library");
const wchar_t* const imgui_style_key = L"appearance_imgui_style186";
const wchar_t* const imgui_colours_key = L"appearance_imgui_colours186";

// Everything ahead of the Colors array counts as the style part, so the two blobs never overlap
// and can be restored one after the other.
uint32_t get_imgui_style_blob_size() { return (uint32_t)offsetof(ImGuiStyle, Colors); }
uint32_t get_imgui_colours_blob_size() { return (uint32_t)sizeof(ImGuiStyle::Colors); }

namespace {

// Points at the owner's word and is not a copy, so that word must stay alive as long as this is
// set.
const uint32_t* advanced_style_word = nullptr;
uint32_t gui_context_shared = 0;

void set_row(colour_row row, float r, float g, float b, float a) {
  row[0] = r;
  row[1] = g;
  row[2] = b;
  row[3] = a;
}

// The parameters are really pointers, so the size has to come from the type: sizeof(colour_row) is
// 16 bytes, while sizeof(to) would be the size of a pointer.
void copy_row(colour_row to, const colour_row from) { memcpy(to, from, sizeof(colour_row)); }

// Copies a saved blob over the start of a palette (or style block). Table
// blobs of 16 bytes or less are ignored (the default "AAA=" decodes to 2);
// the style blobs must have exactly the linked layout's size.
void apply_blob(const wchar_t* ini_path, const wchar_t* key, void* target, uint32_t cap,
                uint32_t exact_size) {
  // A key that is not in the ini yields the short default text, which ends up below the size
  // limits and leaves the target with the values it already had.
  char* text = read_ini_string(L"session", key, L"AAA=", ini_path);
  void* block = nullptr;
  // With block null, decode_base64 allocates a block of the decoded size and ignores the capacity
  // of 0. On failure it returns 0 and block stays null, hence the check before freeing.
  uint32_t size = decode_base64(&block, text, 0);
  if (exact_size) {
    // A style record of another size would put bytes into the wrong fields, so there is no partial
    // copy. The warning needs more than 16 bytes, which keeps a merely absent key silent.
    if (size == cap) memcpy(target, block, cap);
    else if (size > 16)
      log_printf("warning: ignoring %ls: %u bytes saved, this build's layout has %u", key, size, cap);
  } else if (size > 16) {
    // A short blob replaces the leading rows and leaves the rest at their defaults; a long one is
    // cut at cap. For the core palette cap is 160, so a 96 byte blob sets rows 0 to 5 and rows 6
    // to 9 keep the built-in colours.
    memcpy(target, block, size < cap ? size : cap);
  }
  if (block) free_bytes(block);
  free_bytes(text);
}

// encode_base64 allocates the text because the pointer starts as null, and leaves it null when
// encoding fails; the key is then written with an empty value.
void write_blob(const wchar_t* ini_path, const wchar_t* key, const void* bytes, uint32_t size) {
  char* text = nullptr;
  encode_base64(&text, bytes, size);
  write_ini_string(L"session", key, text ? text : "", ini_path);
  if (text) free_bytes(text);
}

void fill_core(colour_row* t) {
  set_row(t[CCOL_TRANSPARENT], 1, 1, 1, 0);
  set_row(t[CCOL_WHITE], 1, 1, 1, 1);
  set_row(t[CCOL_LWHITE], 0.8f, 0.8f, 0.83f, 1);
  set_row(t[CCOL_LGREY], 0.69f, 0.65f, 0.66f, 1);
  set_row(t[CCOL_LYELLOW], 1, 1, 0.38f, 1);
  set_row(t[CCOL_LGREEN], 0.38f, 1, 0.38f, 1);
  set_row(t[CCOL_LRED], 1, 0.38f, 0.38f, 1);
  set_row(t[CCOL_LTEAL], 0.38f, 1, 1, 1);
  set_row(t[CCOL_MGREY], 0.5f, 0.47f, 0.48f, 1);
  set_row(t[CCOL_DGREY], 0.25f, 0.22f, 0.23f, 1);
}

// Derived palettes: each row a copy of the core row named.
const uint8_t chcli_sources[CCOL_CHCLI_COUNT] = {
    CCOL_LYELLOW, CCOL_LGREEN, CCOL_LYELLOW, CCOL_LGREEN, CCOL_LYELLOW, CCOL_LWHITE, CCOL_WHITE,
    CCOL_LYELLOW, CCOL_LRED,   CCOL_LWHITE, CCOL_LGREY,  CCOL_DGREY,   CCOL_LGREY,
};
// The position is the buffs row and the value is the core row it copies: entry 6,
// CCOL_BUFFS_NAME_LOADING, takes CCOL_LRED. A missing trailing entry would compile as 0, which is
// CCOL_TRANSPARENT, so extend this table together with the enum.
const uint8_t buffs_sources[CCOL_BUFFS_COUNT] = {
    CCOL_LGREEN, CCOL_LGREEN, CCOL_LGREEN, CCOL_LWHITE, CCOL_WHITE, CCOL_LGREEN, CCOL_LRED,
    CCOL_LWHITE, CCOL_LGREY,  CCOL_WHITE,  CCOL_DGREY,  CCOL_LGREY, CCOL_LYELLOW,
};
// One entry short on purpose: the background row is transparent black, which no core row holds,
// and read_appearance sets it by hand.
const uint8_t graphs_sources[CCOL_GRAPHS_COUNT - 1] = {CCOL_WHITE, CCOL_LWHITE};
const uint8_t lists_sources[CCOL_LISTS_COUNT] = {
    CCOL_LYELLOW, CCOL_LGREEN,  CCOL_LWHITE, CCOL_WHITE,   CCOL_LYELLOW, CCOL_LGREY,  CCOL_LWHITE,
    CCOL_MGREY,   CCOL_LGREY,   CCOL_LWHITE, CCOL_LRED,    CCOL_LRED,    CCOL_LYELLOW, CCOL_LYELLOW,
    CCOL_LYELLOW, CCOL_MGREY,   CCOL_LGREEN, CCOL_LGREEN,  CCOL_MGREY,   CCOL_MGREY,  CCOL_DGREY,
};

// Reads the live core palette, not the built-in values, so core colours restored from the ini
// carry over into the derived palettes. The rows are copies: a later change to a core row does not
// reach them until the next read_appearance.
void derive(colour_row* t, const uint8_t* sources, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) copy_row(t[i], g_colour_tables.core[sources[i]]);
}

// Entry i belongs to palette row i + 1, as row 0 has its own grey in fill_bar_pair. The squad
// colours below are shifted in the same way.
const float profession_colours[9][3] = {
    {0.04f, 0.87f, 1},    {1, 0.83f, 0.24f},    {0.89f, 0.45f, 0.16f},
    {0.53f, 0.87f, 0.04f}, {0.89f, 0.37f, 0.45f}, {0.97f, 0.22f, 0.22f},
    {0.8f, 0.23f, 0.82f},  {0.02f, 0.89f, 0.49f}, {0.63f, 0.16f, 0.16f},
};
const float squad_colours[15][3] = {
    {0.97f, 0.14f, 0.14f}, {0.14f, 0.45f, 0.97f}, {0.64f, 0.14f, 0.97f}, {0.14f, 0.97f, 0.97f},
    {0.97f, 0.97f, 0.14f}, {0.97f, 0.47f, 0.14f}, {0.14f, 0.97f, 0.14f}, {0.97f, 0.14f, 0.97f},
    {0.47f, 0.4f, 0.19f},  {1, 0.14f, 0.64f},     {0.8f, 1, 0},          {1, 0.8f, 0},
    {0, 0.8f, 1},          {1, 0.47f, 0.8f},      {0.8f, 0.8f, 0.8f},
};

// Both palettes get the same red, green and blue and differ in alpha alone. Bit i of
// strong_rows_mask refers to row i, not to colours[i]. With bit 5 set, row 5 takes colours[4] with
// alpha 0.28 on top and 0.45 in the base, where other coloured rows get 0.21 and 0.43.
void fill_bar_pair(colour_row* top, colour_row* base, const float (*colours)[3], uint32_t rows,
                   uint32_t strong_rows_mask) {
  set_row(top[0], 0.34f, 0.3f, 0.36f, 0.25f);
  set_row(base[0], 0.34f, 0.3f, 0.36f, 0.49f);
  for (uint32_t i = 1; i < rows; i++) {
    const float* c = colours[i - 1];
    uint32_t strong = (strong_rows_mask >> i) & 1;
    set_row(top[i], c[0], c[1], c[2], strong ? 0.28f : 0.21f);
    set_row(base[i], c[0], c[1], c[2], strong ? 0.45f : 0.43f);
  }
}

// Spacing follows the font size and is rounded to whole pixels. For a size of 13, pad is 4 (4.03),
// wide is 5 (5.07), narrow is 3 (3.12) and the indent is 25 (25.09).
void apply_style_sizes(ImGuiStyle& style, uint32_t font_size) {
  float n = (float)font_size;
  float pad = roundf(0.31f * n);
  float wide = roundf(0.39f * n);
  float narrow = roundf(0.24f * n);
  style.WindowPadding = ImVec2(pad, pad);
  style.FramePadding = ImVec2(pad, pad);
  style.ItemSpacing = ImVec2(wide, narrow);
  style.ItemInnerSpacing = ImVec2(wide, narrow);
  style.CellPadding = ImVec2(narrow, 0);
  style.IndentSpacing = roundf(1.93f * n);
  style.ScrollbarSize = roundf(0.7f * n);
  style.GrabMinSize = roundf(1.93f * n);
  style.WindowMinSize = ImVec2(wide, narrow);
  style.WindowRounding = 0;
  style.ChildRounding = 0;
  style.FrameRounding = 0;
  style.ScrollbarRounding = 0;
  style.GrabRounding = 0;
  style.TabRounding = 0;
  style.WindowBorderSize = 0;
  style.ChildBorderSize = 0;
  style.PopupBorderSize = 0;
}

// Each entry names its slot, so the order of the table is free. Slots without an entry, such as
// ImGuiCol_Separator, keep what the style already holds.
struct style_colour {
  ImGuiCol slot;
  float r, g, b, a;
};

const style_colour style_colours[] = {
    {ImGuiCol_Text, 0.8f, 0.8f, 0.83f, 1},
    {ImGuiCol_TextDisabled, 0.24f, 0.23f, 0.29f, 1},
    {ImGuiCol_WindowBg, 0.06f, 0.05f, 0.07f, 0.75f},
    {ImGuiCol_ChildBg, 0.07f, 0.07f, 0.09f, 0},
    {ImGuiCol_PopupBg, 0.07f, 0.07f, 0.09f, 0.85f},
    {ImGuiCol_Border, 0.64f, 0.57f, 0.7f, 0.2f},
    {ImGuiCol_BorderShadow, 0.64f, 0.62f, 0.67f, 0},
    {ImGuiCol_FrameBg, 0.62f, 0.6f, 0.65f, 0.2f},
    {ImGuiCol_FrameBgHovered, 0.62f, 0.6f, 0.65f, 0.75f},
    {ImGuiCol_FrameBgActive, 0.56f, 0.56f, 0.58f, 0.75f},
    {ImGuiCol_TitleBg, 0.1f, 0.09f, 0.12f, 0.85f},
    {ImGuiCol_TitleBgActive, 0.1f, 0.09f, 0.12f, 0.85f},
    {ImGuiCol_TitleBgCollapsed, 0.1f, 0.09f, 0.12f, 0.85f},
    {ImGuiCol_MenuBarBg, 0.1f, 0.09f, 0.12f, 0.7f},
    {ImGuiCol_ScrollbarBg, 0.1f, 0.09f, 0.12f, 0.6f},
    {ImGuiCol_ScrollbarGrab, 0.46f, 0.45f, 0.47f, 0.78f},
    {ImGuiCol_ScrollbarGrabHovered, 0.67f, 0.67f, 0.69f, 0.78f},
    {ImGuiCol_ScrollbarGrabActive, 0.78f, 0.78f, 0.8f, 0.78f},
    {ImGuiCol_CheckMark, 0.8f, 0.8f, 0.83f, 0.81f},
    {ImGuiCol_SliderGrab, 0.8f, 0.8f, 0.83f, 0.31f},
    {ImGuiCol_SliderGrabActive, 0.06f, 0.05f, 0.07f, 1},
    {ImGuiCol_Button, 0.62f, 0.6f, 0.65f, 0.3f},
    {ImGuiCol_ButtonHovered, 0.62f, 0.6f, 0.65f, 0.6f},
    {ImGuiCol_ButtonActive, 0.62f, 0.6f, 0.65f, 0.9f},
    {ImGuiCol_Header, 0.36f, 0.36f, 0.38f, 0.7f},
    {ImGuiCol_HeaderHovered, 0.36f, 0.36f, 0.38f, 0.35f},
    {ImGuiCol_HeaderActive, 0.36f, 0.36f, 0.38f, 0.7f},
    {ImGuiCol_ResizeGrip, 0, 0, 0, 0},
    {ImGuiCol_ResizeGripHovered, 0.56f, 0.56f, 0.58f, 1},
    {ImGuiCol_ResizeGripActive, 0.06f, 0.05f, 0.07f, 1},
    {ImGuiCol_Tab, 0.7f, 0.68f, 0.69f, 0.1f},
    {ImGuiCol_TabHovered, 0.7f, 0.68f, 0.69f, 0.3f},
    {ImGuiCol_TabActive, 0.7f, 0.68f, 0.69f, 0.43f},
    {ImGuiCol_PlotLines, 0.7f, 0.68f, 0.66f, 0.56f},
    {ImGuiCol_PlotLinesHovered, 0.25f, 1, 0, 1},
    {ImGuiCol_PlotHistogram, 0.7f, 0.68f, 0.66f, 0.48f},
    {ImGuiCol_PlotHistogramHovered, 0.25f, 1, 0, 1},
    {ImGuiCol_TextSelectedBg, 0.36f, 0.36f, 0.88f, 0.55f},
};

// The context test comes along because ImGui::GetStyle needs a current context; callers must pass
// this check before they touch the style.
uint32_t owns_gui_style() { return !gui_context_shared && ImGui::GetCurrentContext() != nullptr; }

}  // namespace

// The row pointers are copied at the time of the call, so init_colour_tables must have run before.
// The index of each entry is the number that read_appearance passes to overlay. The keys are what
// saved palettes are found by: renaming one abandons the user's saved copy.
void get_colour_table_blobs(colour_table_blob out[colour_table_count]) {
  colour_tables& t = g_colour_tables;
  out[0] = {L"appearance_krx_colours", t.core, CCOL_COUNT * 16};
  out[1] = {L"appearance_krx_chcli_colours", t.chcli, CCOL_CHCLI_COUNT * 16};
  out[2] = {L"appearance_krx_buffs_colours", t.buffs, CCOL_BUFFS_COUNT * 16};
  out[3] = {L"appearance_krx_graphs_colours", t.graphs, CCOL_GRAPHS_COUNT * 16};
  out[4] = {L"appearance_krx_lists_colours", t.lists, CCOL_LISTS_COUNT * 16};
  out[5] = {L"appearance_proft_colours", t.profession_t, profession_colour_rows * 16};
  out[6] = {L"appearance_profb_colours", t.profession_b, profession_colour_rows * 16};
  out[7] = {L"appearance_sqt_colours", t.squad_t, squad_colour_rows * 16};
  out[8] = {L"appearance_sqb_colours", t.squad_b, squad_colour_rows * 16};
}

// Each pointer is tested on its own, so existing blocks keep their address and their colours. The
// profession and squad tables are arrays inside g_main_state and need no allocation.
void init_colour_tables() {
  colour_tables& t = g_colour_tables;
  if (!t.core) t.core = (colour_row*)alloc_bytes(CCOL_COUNT * sizeof(colour_row));
  if (!t.chcli) t.chcli = (colour_row*)alloc_bytes(CCOL_CHCLI_COUNT * sizeof(colour_row));
  if (!t.buffs) t.buffs = (colour_row*)alloc_bytes(CCOL_BUFFS_COUNT * sizeof(colour_row));
  if (!t.graphs) t.graphs = (colour_row*)alloc_bytes(CCOL_GRAPHS_COUNT * sizeof(colour_row));
  if (!t.lists) t.lists = (colour_row*)alloc_bytes(CCOL_LISTS_COUNT * sizeof(colour_row));
}

void set_advanced_style_source(const void* switch_word) {
  advanced_style_word = (const uint32_t*)switch_word;
}

// The word is read anew on each call, so a changed switch takes effect at the next read or write
// without further notice.
uint32_t uses_advanced_style() { return advanced_style_word && *advanced_style_word ? 1 : 0; }

void set_gui_context_shared(uint32_t shared) { gui_context_shared = shared ? 1 : 0; }
uint32_t is_gui_context_shared() { return gui_context_shared; }

void read_appearance(const wchar_t* ini_path, uint32_t reset) {
  init_colour_tables();
  colour_tables& t = g_colour_tables;
  uint32_t with_blobs = uses_advanced_style() && reset == 0;
  colour_table_blob blobs[colour_table_count];
  get_colour_table_blobs(blobs);
  // Has to run after the defaults of the same palette are in place, since a short blob replaces
  // only part of the rows.
  auto overlay = [&](uint32_t index) {
    if (with_blobs) apply_blob(ini_path, blobs[index].key, blobs[index].rows, blobs[index].cap_bytes, 0);
  };

  fill_core(t.core);
  // Must come before the first derive, or the derived palettes would copy the built-in core
  // colours instead of the saved ones.
  overlay(0);
  derive(t.chcli, chcli_sources, CCOL_CHCLI_COUNT);
  overlay(1);
  derive(t.buffs, buffs_sources, CCOL_BUFFS_COUNT);
  overlay(2);
  derive(t.graphs, graphs_sources, CCOL_GRAPHS_COUNT - 1);
  set_row(t.graphs[CCOL_GRAPHS_BACKGROUND], 0, 0, 0, 0);
  overlay(3);
  derive(t.lists, lists_sources, CCOL_LISTS_COUNT);
  overlay(4);
  // The mask marks rows 5 and 9. This call fills the top and base tables together, so both
  // overlays wait until it is done.
  fill_bar_pair(t.profession_t, t.profession_b, profession_colours, profession_colour_rows,
                (1u << 5) | (1u << 9));
  overlay(5);
  overlay(6);
  fill_bar_pair(t.squad_t, t.squad_b, squad_colours, squad_colour_rows, 0);
  overlay(7);
  overlay(8);

  // The palettes above are complete at this point, whoever owns the GUI style.
  if (!owns_gui_style()) return;
  ImGuiStyle& style = ImGui::GetStyle();
  // Needs the font size in g_settings to be loaded. A saved style blob applied afterwards covers
  // these fields too, so its sizes win over those computed from the font.
  apply_style_sizes(style, g_settings.font_size);
  if (with_blobs)
    apply_blob(ini_path, imgui_style_key, &style, get_imgui_style_blob_size(), 1);
  for (const style_colour& c : style_colours)
    style.Colors[c.slot] = ImVec4(c.r, c.g, c.b, c.a);
  if (with_blobs)
    apply_blob(ini_path, imgui_colours_key, style.Colors, get_imgui_colours_blob_size(), 1);
}

// read_appearance sets only part of the style, so the library's defaults go in first to clear
// earlier changes from the other fields and colour slots. The ini file is not changed here: saved
// blobs stay until write_appearance replaces them.
void reset_appearance(const wchar_t* ini_path) {
  if (owns_gui_style()) {
    ImGuiStyle& style = ImGui::GetStyle();
    style = ImGuiStyle();
    ImGui::StyleColorsClassic(&style);
  }
  read_appearance(ini_path, 1);
}

// With the switch off nothing is written, so earlier saved blobs survive and return when it is
// switched on again. init_colour_tables only makes sure the blocks exist; their colours come from
// read_appearance, which should have run first.
void write_appearance(const wchar_t* ini_path) {
  if (!uses_advanced_style()) return;
  init_colour_tables();
  colour_table_blob blobs[colour_table_count];
  get_colour_table_blobs(blobs);
  for (const colour_table_blob& blob : blobs) write_blob(ini_path, blob.key, blob.rows, blob.cap_bytes);
  if (!owns_gui_style()) return;
  ImGuiStyle& style = ImGui::GetStyle();
  write_blob(ini_path, imgui_style_key, &style, get_imgui_style_blob_size());
  write_blob(ini_path, imgui_colours_key, style.Colors, get_imgui_colours_blob_size());
}

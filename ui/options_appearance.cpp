// The options window's Appearance tab: the advanced-style switch and the font
// size, the GUI style's sizes, and the colour pages with their editor.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "foundation/appearance.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/options_window.h"
#include "ui/placement.h"

namespace {

// The state of the window being drawn (the swatches and the editor use it).
options_state* current_state = nullptr;
// The style as it stands outside the tab's own style pushes: the tab draws
// with frame padding 0 (and colour pushes), so the fields and the colour
// rows of the GUI style are bound to this copy, which goes back into the
// live style once the tab's pushes are popped.
ImGuiStyle* edited_style = nullptr;

// A colour of the GUI style is named by its place in the live style (a
// pointer that stays valid between frames); drawing and editing use the
// same place in the copy.
colour_row* bound(colour_row* colour) {
  // Outside draw_options_appearance there is no copy, so the colour is returned as given.
  if (!edited_style || !colour) return colour;
  ImVec4* live = ImGui::GetStyle().Colors;
  ImVec4* at = reinterpret_cast<ImVec4*>(colour);
  // The distance from the start of the live array gives the slot: the address of live slot 5
  // becomes that of slot 5 in the copy. Rows of the other colour tables lie outside the array,
  // come back unchanged and are edited in place.
  if (at >= live && at < live + ImGuiCol_COUNT) return reinterpret_cast<colour_row*>(&edited_style->Colors[at - live]);
  return colour;
}

void note(uint32_t text_id) { grey_text(get_ui_text(text_id)); }

// ---- the style page ----

enum style_field_kind : uint8_t { sf_check, sf_float, sf_pair, sf_int };
// One editable member of ImGuiStyle. The kind decides the type through which the bytes at offset
// are read and written, so it must match the member: bool, float, two floats or int. The format is
// null for the kinds whose widget takes none.
struct style_field {
  const char* label;
  style_field_kind kind;
  uint16_t offset;
  const char* format;
};
#define SF(label, kind, field, format) {label, kind, (uint16_t)offsetof(ImGuiStyle, field), format}
// The labels also serve as ImGui ids, and both columns sit in one table, so a label must not occur
// twice across the two arrays.
const style_field style_first_column[] = {
    SF("AntiAliasedLines", sf_check, AntiAliasedLines, nullptr),
    SF("AntiAliasedLinesUseTex", sf_check, AntiAliasedLinesUseTex, nullptr),
    SF("AntiAliasedFill", sf_check, AntiAliasedFill, nullptr),
    SF("Alpha", sf_float, Alpha, "%.2f"),
    SF("WindowPadding", sf_pair, WindowPadding, "%.0f"),
    SF("WindowRounding", sf_float, WindowRounding, "%.0f"),
    SF("WindowBorderSize", sf_float, WindowBorderSize, "%.0f"),
    SF("WindowMinSize", sf_pair, WindowMinSize, "%.0f"),
    SF("WindowTitleAlign", sf_pair, WindowTitleAlign, "%.2f"),
    SF("ChildRounding", sf_float, ChildRounding, "%.0f"),
    SF("ChildBorderSize", sf_float, ChildBorderSize, "%.0f"),
    SF("PopupRounding", sf_float, PopupRounding, "%.0f"),
    SF("PopupBorderSize", sf_float, PopupBorderSize, "%.0f"),
    SF("FramePadding", sf_pair, FramePadding, "%.0f"),
    SF("FrameRounding", sf_float, FrameRounding, "%.0f"),
    SF("FrameBorderSize", sf_float, FrameBorderSize, "%.0f"),
    SF("ItemSpacing", sf_pair, ItemSpacing, "%.0f"),
    SF("ItemInnerSpacing", sf_pair, ItemInnerSpacing, "%.0f"),
    SF("CellPadding", sf_pair, CellPadding, "%.0f"),
};
const style_field style_second_column[] = {
    SF("TouchExtraPadding", sf_pair, TouchExtraPadding, "%.0f"),
    SF("IndentSpacing", sf_float, IndentSpacing, "%.0f"),
    SF("ColumnsMinSpacing", sf_float, ColumnsMinSpacing, "%.0f"),
    SF("ScrollbarSize", sf_float, ScrollbarSize, "%.0f"),
    SF("ScrollbarRounding", sf_float, ScrollbarRounding, "%.0f"),
    SF("GrabMinSize", sf_float, GrabMinSize, "%.0f"),
    SF("GrabRounding", sf_float, GrabRounding, "%.0f"),
    SF("LogSliderDeadzone", sf_float, LogSliderDeadzone, "%.0f"),
    SF("TabRounding", sf_float, TabRounding, "%.0f"),
    SF("TabBorderSize", sf_float, TabBorderSize, "%.0f"),
    SF("TabMinWidthForCloseButton", sf_float, TabMinWidthForCloseButton, "%.0f"),
    SF("ColorButtonPosition", sf_int, ColorButtonPosition, nullptr),
    SF("ButtonTextAlign", sf_pair, ButtonTextAlign, "%.2f"),
    SF("SelectableTextAlign", sf_pair, SelectableTextAlign, "%.0f"),
    SF("DisplayWindowPadding", sf_pair, DisplayWindowPadding, "%.0f"),
    SF("DisplaySafeAreaPadding", sf_pair, DisplaySafeAreaPadding, "%.0f"),
    SF("MouseCursorScale", sf_float, MouseCursorScale, "%.0f"),
    SF("CurveTessellationTol", sf_float, CurveTessellationTol, "%.2f"),
    // the label the players know; this library calls the field CircleTessellationMaxError
    SF("CircleSegmentMaxError", sf_float, CircleTessellationMaxError, "%.2f"),
};
#undef SF

void draw_style_field(ImGuiStyle& style, const style_field& f) {
  // The offset is in bytes, so the style is addressed as bytes before the cast to the member's
  // type.
  uint8_t* at = reinterpret_cast<uint8_t*>(&style) + f.offset;
  ImGui::PushItemWidth(scale_by_font_size(6));
  switch (f.kind) {
    case sf_check: ImGui::Checkbox(f.label, reinterpret_cast<bool*>(at)); break;
    // Steps of 0 leave out the plus and minus buttons.
    case sf_float: ImGui::InputFloat(f.label, reinterpret_cast<float*>(at), 0, 0, f.format); break;
    case sf_pair: ImGui::InputFloat2(f.label, reinterpret_cast<float*>(at), f.format); break;
    case sf_int: ImGui::InputInt(f.label, reinterpret_cast<int*>(at), 1, 100); break;
  }
  ImGui::PopItemWidth();
}

// Values the GUI library refuses at the next frame's start (it asserts and
// then divides by them) are kept inside its range.
void keep_style_usable(ImGuiStyle& style) {
  // The negated comparisons also catch NaN, for which every ordered comparison is false: 0, -1 and
  // NaN all become 0.01, where a plain "<= 0" would let NaN through.
  if (!(style.CurveTessellationTol > 0)) style.CurveTessellationTol = 0.01f;
  if (!(style.CircleTessellationMaxError > 0)) style.CircleTessellationMaxError = 0.01f;
  // NaN must be caught here, since the upper test below is false for it and would keep it.
  if (!(style.Alpha >= 0)) style.Alpha = 0;
  if (style.Alpha > 1) style.Alpha = 1;
  if (!(style.WindowMinSize.x >= 1)) style.WindowMinSize.x = 1;
  if (!(style.WindowMinSize.y >= 1)) style.WindowMinSize.y = 1;
}

void draw_style_page(ImGuiStyle& style) {
  note(735);
  // EndTable may be called only when BeginTable returned true, so a table that is skipped leaves
  // at once.
  if (!ImGui::BeginTable("###tbstylestyle", 2)) return;
  ImGui::TableNextColumn();
  for (const style_field& f : style_first_column) draw_style_field(style, f);
  ImGui::TableNextColumn();
  for (const style_field& f : style_second_column) draw_style_field(style, f);
  ImGui::EndTable();
}

// ---- the colour pages ----

struct colour_item {
  // A click stores this pointer in the options state, and the editor reads it in later frames, so
  // the text must outlive the frame. Do not build labels in a local buffer.
  const char* label;
  colour_row* colour;
};

// The GUI style's colours in display order, the strong table border under
// the name the page has always shown.
const ImGuiCol_ style_colours_first[] = {
    ImGuiCol_Text, ImGuiCol_TextDisabled, ImGuiCol_WindowBg, ImGuiCol_ChildBg, ImGuiCol_PopupBg,
    ImGuiCol_Border, ImGuiCol_BorderShadow, ImGuiCol_FrameBg, ImGuiCol_FrameBgHovered, ImGuiCol_FrameBgActive,
    ImGuiCol_TitleBg, ImGuiCol_TitleBgCollapsed, ImGuiCol_TitleBgActive, ImGuiCol_MenuBarBg, ImGuiCol_ScrollbarBg,
    ImGuiCol_ScrollbarGrab, ImGuiCol_ScrollbarGrabHovered, ImGuiCol_ScrollbarGrabActive, ImGuiCol_CheckMark,
    ImGuiCol_SliderGrab, ImGuiCol_SliderGrabActive, ImGuiCol_Button, ImGuiCol_ButtonHovered, ImGuiCol_ButtonActive,
    ImGuiCol_Header, ImGuiCol_HeaderHovered, ImGuiCol_HeaderActive,
};
const ImGuiCol_ style_colours_second[] = {
    ImGuiCol_Separator, ImGuiCol_SeparatorHovered, ImGuiCol_SeparatorActive, ImGuiCol_ResizeGrip,
    ImGuiCol_ResizeGripHovered, ImGuiCol_ResizeGripActive, ImGuiCol_Tab, ImGuiCol_TabHovered, ImGuiCol_TabActive,
    ImGuiCol_TabUnfocused, ImGuiCol_TabUnfocusedActive, ImGuiCol_PlotLines, ImGuiCol_PlotLinesHovered,
    ImGuiCol_PlotHistogram, ImGuiCol_PlotHistogramHovered, ImGuiCol_TableHeaderBg, ImGuiCol_TableBorderStrong,
    ImGuiCol_TableBorderLight, ImGuiCol_TableRowBg, ImGuiCol_TableRowBgAlt, ImGuiCol_TextSelectedBg,
    ImGuiCol_DragDropTarget, ImGuiCol_NavHighlight, ImGuiCol_NavWindowingHighlight, ImGuiCol_NavWindowingDimBg,
    ImGuiCol_ModalWindowDimBg,
};
// Compares counts only, so when a library update adds a slot the build stops until it is listed; a
// slot listed twice in place of another would not be noticed.
static_assert(sizeof style_colours_first / sizeof *style_colours_first +
                      sizeof style_colours_second / sizeof *style_colours_second ==
                  ImGuiCol_COUNT,
              "every colour of the GUI style is offered");

const char* style_colour_label(ImGuiCol_ slot) {
  return slot == ImGuiCol_TableBorderStrong ? "TableHeaderTableBorderStrong" : ImGui::GetStyleColorName(slot);
}
// Gives the address in the live style rather than in the copy, because the state keeps it between
// frames while the copy is a local of draw_options_appearance.
colour_row* live_style_colour(ImGuiCol_ slot) { return reinterpret_cast<colour_row*>(&ImGui::GetStyle().Colors[slot]); }

// "0T", "0B" .. : the labels of the bar pairs' rows.
struct pair_labels {
  // Four bytes hold two digits, the letter and the terminator, as in "15T", which is enough for
  // rows up to 99.
  char text[squad_colour_rows][2][4];
  pair_labels() {
    for (uint32_t n = 0; n < squad_colour_rows; n++) {
      snprintf(text[n][0], 4, "%uT", n);
      snprintf(text[n][1], 4, "%uB", n);
    }
  }
};
// Lives as long as the program, as labels remembered by the options state need.
const pair_labels bar_labels;

void draw_items(const colour_item* items, uint32_t count) {
  for (uint32_t i = 0; i < count; i++) draw_colour_swatch(items[i].label, items[i].colour);
}

// A page: the note, then a table of its columns and, while a colour is
// edited, the editor's column.
void draw_colour_page(const char* table_id, const colour_item* const* columns, const uint32_t* counts,
                      uint32_t column_count) {
  note(717);
  // Read once, before the swatches, because a click on one of them changes the state while the
  // column count is already fixed. A newly picked colour therefore gets its editor on the next
  // frame, and one just closed leaves its column empty for this frame.
  int editing = current_state && current_state->editing;
  if (!ImGui::BeginTable(table_id, (int)column_count + (editing ? 1 : 0))) return;
  for (uint32_t c = 0; c < column_count; c++) {
    ImGui::TableNextColumn();
    draw_items(columns[c], counts[c]);
  }
  if (editing) {
    ImGui::TableNextColumn();
    draw_colour_editor();
  }
  ImGui::EndTable();
}

void draw_style_colours_page() {
  constexpr uint32_t first = sizeof style_colours_first / sizeof *style_colours_first;
  constexpr uint32_t second = sizeof style_colours_second / sizeof *style_colours_second;
  // These arrays last only for this call; what the state may keep from them is the label and
  // colour pointers, not the address of an item.
  colour_item a[first], b[second];
  for (uint32_t i = 0; i < first; i++) a[i] = {style_colour_label(style_colours_first[i]), live_style_colour(style_colours_first[i])};
  for (uint32_t i = 0; i < second; i++)
    b[i] = {style_colour_label(style_colours_second[i]), live_style_colour(style_colours_second[i])};
  const colour_item* columns[2] = {a, b};
  const uint32_t counts[2] = {first, second};
  draw_colour_page("###tbstylearc", columns, counts, 2);
}

// One column of a named table's rows (a null name is a row not offered).
constexpr uint32_t named_page_rows = 32;
static_assert(CCOL_COUNT <= named_page_rows && CCOL_CHCLI_COUNT <= named_page_rows &&
                  CCOL_BUFFS_COUNT <= named_page_rows && CCOL_LISTS_COUNT <= named_page_rows &&
                  CCOL_GRAPHS_COUNT <= named_page_rows,
              "a named page holds every row of its table");

// The named rows of a table, in the table's order.
uint32_t table_items(colour_row* rows, const char* const* names, uint32_t count, colour_item* out) {
  // Rows without a name leave no gap: with names A, null, B the result is 2 and out holds rows 0
  // and 2. The caller must provide room for count items.
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; i++)
    if (names[i]) out[n++] = {names[i], &rows[i]};
  return n;
}

void draw_named_page(const char* table_id, colour_row* rows, const char* const* names, uint32_t count) {
  colour_item items[named_page_rows];
  const colour_item* columns[1] = {items};
  // Fills items and takes their number in one step. The columns array above holds only the
  // address, so it may be set up before the filling.
  const uint32_t counts[1] = {table_items(rows, names, count, items)};
  draw_colour_page(table_id, columns, counts, 1);
}

// The bar pairs: row n of the t and b tables, rows [0, split) in the first
// column and the rest in the second.
void draw_pair_page(const char* table_id, colour_row* t, colour_row* b, uint32_t rows, uint32_t split) {
  // Each row adds two items, so either column could take all the rows. Both pair pages use these
  // arrays and bar_labels, so rows must not exceed squad_colour_rows.
  colour_item a[2 * squad_colour_rows], c[2 * squad_colour_rows];
  uint32_t na = 0, nc = 0;
  for (uint32_t n = 0; n < rows; n++) {
    // With split 5, row 4 fills entries 8 and 9 of the first column as "4T" and "4B", and row 5
    // starts the second column at entry 0.
    colour_item* out = n < split ? a : c;
    uint32_t& k = n < split ? na : nc;
    out[k++] = {bar_labels.text[n][0], &t[n]};
    out[k++] = {bar_labels.text[n][1], &b[n]};
  }
  const colour_item* columns[2] = {a, c};
  const uint32_t counts[2] = {na, nc};
  draw_colour_page(table_id, columns, counts, 2);
}

// The order of these values is the order of the tabs, and each value is also the index of the
// tab's title in page_texts.
enum style_page : int {
  page_style, page_colours, page_basic, page_profession, page_squad, page_graphs, page_lists, page_area_stats,
  page_buff_table, page_count,
};
// Must follow the order of style_page. An entry left out at the end would become 0 without a
// compile error.
const uint32_t page_texts[page_count] = {544, 545, 546, 547, 548, 951, 878, 876, 877};

// Only the style page uses the style passed in. The GUI colour page reaches the copy through
// bound, and the other pages change g_colour_tables directly, without waiting for the copy to be
// written back.
void draw_page(int page, ImGuiStyle& style) {
  colour_tables& t = g_colour_tables;
  switch (page) {
    case page_style: draw_style_page(style); break;
    case page_colours: draw_style_colours_page(); break;
    case page_basic: draw_named_page("###tbstylearc", t.core, core_colour_names, CCOL_COUNT); break;
    case page_profession:
      draw_pair_page("###tbstyleprof", t.profession_t, t.profession_b, profession_colour_rows, 5);
      break;
    case page_squad: draw_pair_page("###tbstylesquad", t.squad_t, t.squad_b, squad_colour_rows, 8); break;
    case page_area_stats:
      draw_named_page("###tbstylearea", t.chcli, chcli_colour_names, CCOL_CHCLI_COUNT);
      break;
    case page_buff_table:
      // row 9 has no name: it is not offered
      draw_named_page("###tbstylebuffs", t.buffs, buffs_colour_names, CCOL_BUFFS_COUNT);
      break;
    case page_lists: draw_named_page("###tbstylelists", t.lists, lists_colour_names, CCOL_LISTS_COUNT); break;
    case page_graphs:
      draw_named_page("###tbstylegraph", t.graphs, graphs_colour_names, CCOL_GRAPHS_COUNT);
      break;
  }
}

}  // namespace

void draw_colour_swatch(const char* label, colour_row* colour) {
  options_state* state = current_state;
  // The copy's colour is shown, while the state is compared with and given the original address,
  // the only one that still means something in the next frame.
  colour_row* shown = bound(colour);
  // Worked out before this swatch's own hover test, so a label lights up on the frame after the
  // mouse reaches it.
  int lit = state && (state->hovered == colour || state->editing == colour);
  float side = ImGui::GetTextLineHeight();
  ImGui::BeginGroup();
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, colour_of(*shown));
  // A full bar of equal sides makes a square in the pushed colour. The blank overlay keeps ImGui
  // from writing its default percentage on it.
  ImGui::ProgressBar(1.0f, ImVec2(side, side), " ");
  ImGui::PopStyleColor(1);
  ImGui::SameLine();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(lit ? CCOL_WHITE : CCOL_LWHITE));
  ImGui::TextUnformatted(label);
  ImGui::PopStyleColor(1);
  // Square and label become one item here, so hovering or clicking either of them counts.
  ImGui::EndGroup();
  if (!state) return;
  if (ImGui::IsItemHovered()) {
    state->hovered = colour;
    state->hovered_this_frame = 1;
  }
  if (ImGui::IsItemClicked(0)) {
    // A click on the colour already being edited closes the editor, and a click on another one
    // moves the editor to it. Address and label change together, since the editor shows one beside
    // the other.
    if (state->editing == colour) {
      state->editing = nullptr;
      state->editing_label = nullptr;
    } else {
      state->editing = colour;
      state->editing_label = label;
    }
  }
}

void draw_colour_editor() {
  options_state* state = current_state;
  if (!state || !state->editing) return;
  const char* label = state->editing_label ? state->editing_label : "";
  ImGui::TextUnformatted(label);
  // A click on the title closes the editor. It has to return, because the picker below would
  // otherwise be handed a null colour.
  if (ImGui::IsItemClicked(0)) {
    state->editing = nullptr;
    state->editing_label = nullptr;
    return;
  }
  // An item without height that keeps the editor's column at least this wide.
  ImGui::Dummy(ImVec2(scale_by_font_size(14), 0));
  char id[96];
  // The label is part of the id, so each colour gets a picker identity of its own; a label too
  // long for the buffer is cut but stays terminated.
  snprintf(id, sizeof id, "###%scoledit", label);
  // Edits through bound: a GUI style colour changes in the copy, a row of another table in place.
  ImGui::ColorPicker4(id, *bound(state->editing));
  ImGui::Spacing();
}

void draw_options_appearance(panel* window, options_state* state) {
  options_params* params = static_cast<options_params*>(get_panel_params(window, options_params_bytes));
  ImGuiStyle& live = ImGui::GetStyle();
  // Copied before the first push, so the zero frame padding used for drawing this tab does not get
  // into the values being edited.
  ImGuiStyle edited = live;
  edited_style = &edited;
  current_state = state;
  int reset = 0;

  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  if (ImGui::BeginTable("###tbstylepre", 2)) {
    ImGui::TableNextColumn();
    note(873);
    checkbox_byte(get_ui_text(715), &params->advanced_style);
    note(812);
    int_field(811, 3.8f, &g_settings.font_size);
    // Zero is replaced at once, so a cleared field does not leave a font size of 0 in the
    // settings.
    if (g_settings.font_size == 0) g_settings.font_size = 13;
    ImGui::EndTable();
  }

  if (params->advanced_style) {
    note(716);
    // Stays -1 when no tab reports itself open, and then no page is drawn. The page is drawn after
    // the tab bar has ended, from the index noted in the loop.
    int page = -1;
    if (ImGui::BeginTabBar("optsrowstyle1")) {
      for (int i = 0; i < page_count; i++)
        if (ImGui::BeginTabItem(get_ui_text(page_texts[i]))) {
          page = i;
          ImGui::EndTabItem();
        }
      ImGui::EndTabBar();
    }
    // Cleared just before the swatches are drawn, and set again by the one under the mouse. If it
    // is still 0 after the page, the remembered hover is dropped below.
    state->hovered_this_frame = 0;
    if (page >= 0) draw_page(page, edited);
    ImGui::Spacing();
    ImGui::Spacing();
    push_padding(0.15f, 0.1f);
    // Only noted here and carried out at the very end; otherwise the copy written back below would
    // overwrite whatever the reset put into the live style.
    reset = ImGui::Button(get_ui_text(881)) ? 1 : 0;
    ImGui::PopStyleVar(1);
  }
  if (!state->hovered_this_frame) state->hovered = nullptr;
  // Must come before the copy is written back: the pop restores the frame padding saved at the
  // push, which would undo an edit of FramePadding.
  ImGui::PopStyleVar(1);

  // the tab's pushes are off the live style now: the edits go in
  edited_style = nullptr;
  // The copy is about to go out of scope, so neither pointer may outlast this call. A swatch drawn
  // elsewhere then finds no state and is display only.
  current_state = nullptr;
  // Runs on the copy, so a value typed out of range does not reach the live style even for one
  // frame.
  keep_style_usable(edited);
  live = edited;
  if (reset) reset_appearance(get_ini_path());
}

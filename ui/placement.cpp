/*
 * Places and titles the panels' ImGui windows and draws the menus, agent lines and tooltips they
 * share. A draw callback sets the title, begins the window, has its rectangle stored in the panel
 * and then has it moved; windows anchored to that panel read the stored rectangle, so a move
 * reaches them through a later store. The Position menu edits the subpage, a, x and y fields that
 * the window flags and the placement code read back. The registry's show_names and show_ids let a
 * menu or tooltip change what the titles show.
 */
#include "ui/placement.h"

#include <windows.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "foundation/format.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "host/render_hooks.h"
#include "ui/detail_window.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/ui_hooks.h"

namespace {

// Gives client coordinates once the game window is known, screen coordinates before that. On
// failure it returns 0 and leaves both outputs untouched.
int read_system_cursor(int32_t* x, int32_t* y) {
  POINT point;
  if (!GetCursorPos(&point)) return 0;
  if (g_main_state.game_window) ScreenToClient(g_main_state.game_window, &point);
  *x = point.x;
  *y = point.y;
  return 1;
}

// Windows stores words low byte first, so index 0 is mask 0xFF and index 1 is mask 0xFF00.
uint8_t* byte_of(uint32_t* word, int index) { return reinterpret_cast<uint8_t*>(word) + index; }

// The screen corner boxes of the Position menu: the first box ticked this
// frame becomes the only one.
void corner_boxes(uint32_t* word, const char* const* ids, int first_bit, int bit_width) {
  static const uint32_t labels[4] = {839, 840, 841, 842};
  int became = -1;
  for (int i = 0; i < 4; i++) {
    char label[96];
    _snprintf(label, sizeof label - 1, "%s###%s", get_ui_text(labels[i]), ids[i]);
    label[sizeof label - 1] = 0;
    // Two encodings share this code. With bit_width 8 the third box owns byte 0x00FF0000;
    // otherwise it owns one bit, 1 << (4 + 2) = 0x40 when first_bit is 4. apply_panel_position
    // tests the same values.
    uint32_t mask = bit_width == 8 ? 0xFFu << (8 * i) : 1u << (first_bit + i);
    bool ticked = (*word & mask) != 0;
    if (ImGui::Checkbox(label, &ticked)) {
      if (ticked && became < 0) became = i;
      // Unticking the current box leaves its group at zero, a state the placement code accepts: it
      // falls through to its last branch and still gets a corner.
      if (!ticked) *word &= ~mask;
    }
  }
  if (became < 0) return;
  // The byte form replaces the whole word, the bit form must keep the neighbouring group. With
  // word 0x21, first_bit 4 and the fourth box ticked, 0xF0 is cleared and 0x80 set, giving 0x81.
  if (bit_width == 8) {
    *word = 1u << (8 * became);
  } else {
    uint32_t group = 0xFu << first_bit;
    *word = (*word & ~group) | (1u << (first_bit + became));
  }
}

void offset_inputs(panel* window, int clamp) {
  float width = scale_by_font_size(3);
  char label[96];
  _snprintf(label, sizeof label - 1, "%s###lrv", get_ui_text(843));
  label[sizeof label - 1] = 0;
  ImGui::SetNextItemWidth(width);
  ImGui::InputInt(label, &window->x, 0);
  _snprintf(label, sizeof label - 1, "%s###tbv", get_ui_text(844));
  label[sizeof label - 1] = 0;
  ImGui::SetNextItemWidth(width);
  ImGui::InputInt(label, &window->y, 0);
  // Screen placement asks for the clamp, so an offset can't push the window out past its corner.
  // Window placement keeps negative offsets.
  if (clamp) {
    if (window->x < 0) window->x = 0;
    if (window->y < 0) window->y = 0;
  }
}

}  // namespace

int (*read_cursor_position)(int32_t* x, int32_t* y) = read_system_cursor;

// Picks the text by priority: the panel name, then the area window number, then the caller's text,
// with null read as empty. The null test on draw keeps a panel without a callback from matching an
// unset hook.
void set_panel_title(panel* window, const char* shown) {
  panel_registry* registry = &g_panel_registry;
  char number[8];
  const char* text = shown ? shown : "";
  if (registry->show_names) {
    text = window->name;
  } else if (registry->show_ids && window->draw && window->draw == g_ui_hooks.draw_chcli) {
    _snprintf(number, sizeof number - 1, "%u", get_area_window_number(window));
    number[sizeof number - 1] = 0;
    text = number;
  }
  // ImGui derives the window's identity from the part starting at ###, so the visible text can
  // change between frames without creating a new window.
  _snprintf(window->title, panel_text_bytes - 1, "%s###%s", text, window->name);
  window->title[panel_text_bytes - 1] = 0;
}

int get_panel_window_flags(panel* window) {
  int flags = ImGuiWindowFlags_NoCollapse;
  // A window in screen or window mode is positioned by apply_panel_position, which would undo a
  // drag.
  if (window->subpage) flags |= ImGuiWindowFlags_NoMove;
  if (g_settings.movelock_altui && !check_hotkey_modifiers(&g_main_state)) flags |= ImGuiWindowFlags_NoMove;
  return flags;
}

// Reads ImGui's current window, so it belongs between Begin and End. It must run before
// apply_panel_position, which uses the stored size in window mode.
void store_panel_rect(panel* window) {
  ImVec2 pos = ImGui::GetWindowPos();
  ImVec2 size = ImGui::GetWindowSize();
  window->pos[0] = pos.x;
  window->pos[1] = pos.y;
  window->size[0] = size.x;
  window->size[1] = size.y;
}

// Byte 0 of subpage selects placement in the client area and wins over byte 1, placement against
// the panel named in page. With both zero the window stays where it is.
void apply_panel_position(panel* window) {
  const uint8_t* subpage = reinterpret_cast<const uint8_t*>(&window->subpage);
  if (subpage[0]) {
    ImVec2 size = ImGui::GetWindowSize();
    const RECT& rect = g_panel_registry.client_rect;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&window->a);
    ImVec2 pos;
    // The corner bytes are tested from last to first, and none set means top left. Offsets count
    // inwards: with right = 1920, a width of 300 and x = 10, a right-hand corner puts the left
    // edge at 1610.
    if (a[3]) pos = ImVec2((float)rect.right - size.x - window->x, (float)rect.bottom - size.y - window->y);
    else if (a[2]) pos = ImVec2((float)rect.left + window->x, (float)rect.bottom - size.y - window->y);
    else pos = ImVec2(a[1] ? (float)rect.right - size.x - window->x : (float)rect.left + window->x,
                      (float)rect.top + window->y);
    ImGui::SetWindowPos(pos, 0);
    return;
  }
  if (!subpage[1]) return;
  panel* anchor = find_panel(&g_panel_registry, window->page);
  if (!anchor) {
    ImGui::SetWindowPos(ImVec2(0, 0), 0);
    return;
  }
  const uint8_t* anchor_subpage = reinterpret_cast<const uint8_t*>(&anchor->subpage);
  // Two windows anchored to each other would keep moving each other, so both links are cut and
  // this window stays put for the frame. A window naming itself meets the same test.
  if (anchor_subpage[1] && !anchor_subpage[0] && strcmp(anchor->page, window->name) == 0) {
    anchor->page[0] = 0;
    window->page[0] = 0;
    return;
  }
  float ax = anchor->pos[0], ay = anchor->pos[1], aw = anchor->size[0], ah = anchor->size[1];
  uint32_t a = window->a;
  float px, py;
  // The low four bits choose the reference point on the anchor. Value 2, like no bit at all, ends
  // in the last branch, the top right corner.
  if (a & 8) px = ax + aw, py = ay + ah;
  else if (a & 4) px = ax, py = ay + ah;
  else if (a & 1) px = ax, py = ay;
  else px = ax + aw, py = ay;
  float w = window->size[0], h = window->size[1];
  ImVec2 pos;
  // The next four bits choose which corner of this window goes on that point, top left if none is
  // set. With an anchor at 100,50 sized 200 by 80, a = 0x12, x = 5 and y = 0, the point is 300,50
  // and the window lands at 305,50.
  if (a & 0x80) pos = ImVec2(px - w - window->x, py - h - window->y);
  else if (a & 0x40) pos = ImVec2(px + window->x, py - h - window->y);
  else if (a & 0x20) pos = ImVec2(px - w - window->x, py + window->y);
  else pos = ImVec2(px + window->x, py + window->y);
  ImGui::SetWindowPos(pos, 0);
}

void draw_position_menu(panel* window) {
  if (!ImGui::BeginMenu(get_ui_text(836))) return;
  colour_row& heading = g_colour_tables.core[CCOL_MGREY];
  ImGui::TextColored(ImVec4(heading[0], heading[1], heading[2], heading[3]), "%s", get_ui_text(837));
  ImGui::Spacing();
  uint8_t* subpage = byte_of(&window->subpage, 0);
  // the mode when the menu started this frame
  int was_screen = subpage[0] != 0, was_window = subpage[1] != 0;
  // Manual is not stored but derived from a zero subpage, so unticking it has no effect; ticking
  // another mode is the way out.
  bool manual = window->subpage == 0;
  if (ImGui::Checkbox(get_ui_text(886), &manual) && manual) window->subpage = 0;

  checkbox_byte(get_ui_text(838), &subpage[0]);
  if (subpage[0]) {
    // The modes read the corner word differently, as bytes here and as bits in window mode, so a
    // value kept across the switch would name a wrong corner.
    if (was_window) {
      subpage[1] = 0;
      window->a = window->x = window->y = 0;
    }
    float indent = ceilf(0.8f * ImGui::GetTextLineHeight());
    ImGui::Indent(indent);
    static const char* const ids[4] = {"otl", "otr", "obl", "obr"};
    corner_boxes(&window->a, ids, 0, 8);
    offset_inputs(window, 1);
    ImGui::Unindent(indent);
  }

  checkbox_byte(get_ui_text(845), &subpage[1]);
  if (subpage[1] && was_screen) {
    subpage[0] = 0;
    window->a = window->x = window->y = 0;
  }
  if (subpage[1] && !subpage[0]) {
    float indent = ceilf(0.8f * ImGui::GetTextLineHeight());
    ImGui::TextUnformatted(get_ui_text(848));
    ImGui::Indent(indent);
    static const char* const from_ids[4] = {"otlf", "otrf", "oblf", "obrf"};
    // The anchor's corner uses bits 0 to 3 and this window's corner bits 4 to 7, so both sets of
    // boxes edit one word without disturbing each other.
    corner_boxes(&window->a, from_ids, 0, 1);
    ImGui::Unindent(indent);
    ImGui::TextUnformatted(get_ui_text(847));
    ImGui::Indent(indent);
    static const char* const to_ids[4] = {"otlt", "otrt", "oblt", "obrt"};
    corner_boxes(&window->a, to_ids, 4, 1);
    ImGui::Unindent(indent);
    offset_inputs(window, 0);
    char label[96];
    _snprintf(label, sizeof label - 1, "%s###wndname", get_ui_text(846));
    label[sizeof label - 1] = 0;
    ImGui::SetNextItemWidth(scale_by_font_size(6));
    // The text is edited in place, so a half-typed name is already used for the lookup; while it
    // matches no panel, the window sits at 0,0.
    ImGui::InputText(label, window->page, panel_text_bytes);
    // Makes set_panel_title show the panel names, which are what the box above expects.
    g_panel_registry.show_names = 2;
  }
  ImGui::EndMenu();
}

void draw_exclusion_menu(panel* window, uint8_t* exclusions, const char* heading, exclusion_refresh refresh) {
  if (!ImGui::BeginMenu(get_ui_text(749))) return;
  colour_row& colour = g_colour_tables.core[CCOL_MGREY];
  ImGui::TextColored(ImVec4(colour[0], colour[1], colour[2], colour[3]), "%s", heading ? heading : "");
  ImGui::Spacing();
  int changed = 0;
  // The |= calls checkbox_byte for all six entries; a short-circuiting || would skip drawing the
  // boxes after a changed one. However many change, refresh runs once.
  for (int i = 0; i < 6; i++) changed |= checkbox_byte(get_ui_text(752 + i), &exclusions[i]);
  if (changed && refresh) refresh(window->state);
  ImGui::EndMenu();
}

void draw_agent_name(agent_record* agent, int32_t max_length, int account_names, int group) {
  char suffix[16] = "";
  combat_context* ctx = &g_combat_context;
  // The || binds tighter than ?:, so a selected history gives the star in group mode too, a viewed
  // segment only outside it.
  const char* star = (!group && agent->viewed_segment) || ctx->selected_history ? "*" : "";
  const uint64_t* view = group ? ctx->view_window : agent->view_window;
  const char* dash = view[0] && view[1] ? "-" : "";
  if (*star || *dash) _snprintf(suffix, sizeof suffix - 1, " %s%s", star, dash);
  int32_t limit = max_length ? max_length : 63;
  if (limit < 0) {
    ImGui::TextUnformatted("");
    return;
  }
  const char* name = account_names ? agent->account : agent->name;
  if (!name) name = "";
  if (account_names && name[0] == ':') name++;
  // The suffix counts against the limit: a limit of 10 with a 3 byte suffix leaves 7 bytes for the
  // name. The cap of 63 keeps name, suffix and terminator inside the 96 byte buffer.
  int32_t room = limit - (int32_t)strlen(suffix);
  if (room < 0) room = 0;
  if (room > 63) room = 63;
  char text[96];
  uint64_t n = get_utf8_prefix_length(name, (uint64_t)room);
  if (n > 63) n = 63;
  memcpy(text, name, n);
  text[n] = 0;
  n = cut_utf8_text(text, (uint32_t)n, (uint32_t)room);
  text[n] = 0;
  strcat(text, suffix);
  ImGui::Text("%s", text);
}

// Adds lines to the current ImGui window, so the caller must have begun the tooltip. The agent
// must not be null.
void draw_agent_tooltip(agent_record* agent, int character_name, int group, int normalised, uint32_t ms_count,
                        const uint8_t* exclusions, float seconds, tooltip_extra extra, void* argument) {
  const char* name = character_name ? agent->name : agent->account;
  if (!name) name = "";
  if (!character_name && name[0] == ':') name++;
  uint32_t row = agent->profession < profession_colour_rows ? agent->profession : 0;
  colour_row& base = g_colour_tables.profession_b[row];
  ImGui::TextColored(ImVec4(base[0], base[1], base[2], 1.0f), "%s", name);

  colour_row& grey = g_colour_tables.core[CCOL_LGREY];
  ImVec4 line_colour(grey[0], grey[1], grey[2], grey[3]);
  char duration[64];
  format_duration(seconds, duration, sizeof duration, 0, 0, 1);
  ImGui::TextColored(line_colour, "%s: %s", get_ui_text(686), duration);
  if (normalised || group) {
    ImGui::SameLine();
    ImGui::TextColored(line_colour, "(%s)", get_ui_text(normalised ? 1185 : 1160));
  }
  combat_context* ctx = &g_combat_context;
  const uint64_t* view = group ? ctx->view_window : agent->view_window;
  if (view[0] && view[1]) {
    // the range from the view's start (the agent's first event is not kept here)
    char from[64], to[64];
    format_duration(0, from, sizeof from, 0, 0, 1);
    format_duration((float)(view[1] - view[0]) / 1000.0f, to, sizeof to, 0, 0, 1);
    ImGui::TextColored(line_colour, "%s: %s - %s", get_ui_text(955), from, to);
  } else if (ms_count) {
    ImGui::TextColored(line_colour, "%s: %u", get_ui_text(1165), ms_count);
  }
  if (agent->viewed_segment)
    ImGui::TextColored(line_colour, "%s: %s (%s)", get_ui_text(1158), agent->viewed_segment->fight_name,
                       agent->viewed_segment->start_text);
  else
    ImGui::TextColored(line_colour, "%s: %s", get_ui_text(1158), get_ui_text(1163));

  // the hover window's data stays the tooltip's agent's until the extra lines are drawn
  enter_hover_detail();
  if (panel* hover = hover_detail_panel) {
    detail_state_head* state = static_cast<detail_state_head*>(get_panel_state(hover, detail_state_bytes));
    uint64_t now = get_tick_ms();
    // A new agent queues a refresh at once, the same agent at most once per 1000 ms. The mode and
    // exclusions are copied at that moment, so a change in them waits for it too; null exclusions
    // leave the earlier ones in place.
    if (state->agent != agent || now - state->last_refresh >= 1000) {
      state->agent = agent;
      state->agent_id = agent->id;
      state->last_refresh = now;
      state->squad_mode = group ? 1 : 0;
      if (exclusions) memcpy(state->exclusions, exclusions, 6);
      g_ui_hooks.queue_detail_refresh(hover->state);
    }
  }
  if (extra) extra(argument);
  leave_hover_detail();
}

// Call this directly after drawing the item it describes, because IsItemHovered looks at the item
// submitted last.
void draw_match_tooltip(uint32_t panel_id) {
  panel* window = find_panel_by_id(&g_panel_registry, panel_id);
  if (!window || !window->in_use || !ImGui::IsItemHovered()) return;
  ImGui::BeginTooltip();
  g_panel_registry.show_ids = 2;
  char custom[25] = "";
  // The block must have its full size before 24 bytes are read from offset 178. The 25th byte
  // terminates a text that fills them, and an empty text falls back to the window number.
  if (window->params && window->params_size >= chcli_params_bytes) {
    memcpy(custom, static_cast<const uint8_t*>(window->params) + 178, 24);
    custom[24] = 0;
  }
  if (custom[0]) ImGui::Text("%s", custom);
  else ImGui::Text("%s %u", get_ui_text(995), get_area_window_number(window));
  ImGui::EndTooltip();
}

// Rounds up to whole pixels: a line height of 13 with factor 0.8 gives 10.4, hence 11.
float scale_by_font_size(float factor) { return ceilf(ImGui::GetTextLineHeight() * factor); }
float scale_by_line_height(float factor) { return ceilf(ImGui::GetTextLineHeightWithSpacing() * factor); }

int begin_panel_window(panel* window, int extra_flags) {
  bool open = true;
  bool drawn = ImGui::Begin(window->title, &open, get_panel_window_flags(window) | extra_flags);
  if (!open) *byte_of(&window->visible, 0) = 0;
  return drawn ? 1 : 0;
}

int checkbox_byte(const char* label, uint8_t* value) {
  // A stored value above 1 shows as ticked and stays as it is until a click, which writes 0.
  bool ticked = *value != 0;
  if (!ImGui::Checkbox(label, &ticked)) return 0;
  *value = ticked ? 1 : 0;
  return 1;
}

int checkbox_u32(const char* label, uint32_t* value) {
  bool ticked = *value != 0;
  if (!ImGui::Checkbox(label, &ticked)) return 0;
  *value = ticked ? 1 : 0;
  return 1;
}

int checkbox_byte_inverted(const char* label, uint8_t* value) {
  // A zeroed block shows this box ticked, so an option that is on by default needs no set-up.
  bool ticked = *value == 0;
  if (!ImGui::Checkbox(label, &ticked)) return 0;
  *value = ticked ? 0 : 1;
  return 1;
}

void menu_padding_input(const char* id, float* padding) {
  char label[128];
  _snprintf(label, sizeof label - 1, "%s x###%s", get_ui_text(662), id);
  label[sizeof label - 1] = 0;
  ImGui::SetNextItemWidth(ceilf(5 * ImGui::GetTextLineHeight()));
  ImGui::InputFloat2(label, padding, "%.0f");
}

/*
 * Draws the shared pieces of the ImGui windows: label and value lines, colour-tagged text, tables
 * of skills, buffs, subgroups and targets, tooltips and history menus, and it also looks up
 * professions and loads the font. The tables mostly work in two passes: one finds the sum and
 * maximum of the rows, the next draws each row as a bar and writes the name and right-aligned
 * figures over it. Hover travels through a slot the caller keeps between frames, so a highlight
 * set in one draw is seen in the next. A click in the skill or target table toggles a word in the
 * state block of the agent's detail window and then asks for that window's data to be rebuilt.
 */
#include "ui/drawing_kit.h"

#include <windows.h>
#include <shlwapi.h>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/name_tables.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/detail_state.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

const char builtin_font_name[] = "ProggyClean.ttf, dynamic";

namespace {

// The detail window's selections, in its state block.
constexpr uint32_t detail_selected_skill_offset = offsetof(detail_state, selected_skill);
constexpr uint32_t detail_selected_buff_offset = offsetof(detail_state, selected_buff);
constexpr uint32_t detail_graph_target_offset = offsetof(detail_state, graph_target);

// Pairs of first and last code point, ended by 0. ImGui keeps the pointer instead of copying the
// list, so the array must outlive the font atlas.
const ImWchar font_ranges[] = {0x0001, 0xFFFF, 0};

ImVec4 colour_of(const colour_row& row) { return ImVec4(row[0], row[1], row[2], row[3]); }
ImVec4 core(uint32_t row) { return colour_of(g_colour_tables.core[row]); }
ImVec4 lists(uint32_t row) { return colour_of(g_colour_tables.lists[row]); }

// The text goes out unformatted, so a percent sign in a skill or agent name is printed as it
// stands.
void text_in(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

float line_height() { return ImGui::GetTextLineHeight(); }

// Gives a pointer to one 32-bit selection inside the detail window's state block, or null when the
// agent has no window or the block is smaller than detail_state_bytes. The size test must come
// before the offset is added, and callers take null to mean that nothing can be selected.
uint32_t* detail_word(agent_record* agent, uint32_t offset) {
  if (!agent || !agent->detail_window) return nullptr;
  panel* window = static_cast<panel*>(agent->detail_window);
  if (!window->state || window->state_size < detail_state_bytes) return nullptr;
  return reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(window->state) + offset);
}

// Called after a click has changed a selection, so that the window's data is rebuilt for it.
// Without an agent, window or state block it does nothing.
void queue_detail_refresh_of(agent_record* agent) {
  if (agent && agent->detail_window) {
    panel* window = static_cast<panel*>(agent->detail_window);
    if (window->state) g_ui_hooks.queue_detail_refresh(window->state);
  }
}

}  // namespace

// Label/value line: the label in lists row 5, the value right-aligned in
// lists row 6 (row 7 when zero).
void label_value(const char* label, const char* value, int zero, float right_margin) {
  // The group turns label and value into a single item, so a caller's hover test afterwards covers
  // the whole line.
  ImGui::BeginGroup();
  ImVec2 start = ImGui::GetCursorPos();
  text_in(lists(CCOL_LISTS_STAT_HEADING), label);
  ImGui::SameLine();
  float width = ImGui::CalcTextSize(value).x;
  float x = start.x + ImGui::GetContentRegionAvail().x - width - right_margin;
  // The cursor only ever moves right: a value too wide for the space follows its label directly
  // instead of being drawn over it.
  if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
  text_in(lists(zero ? CCOL_LISTS_STAT_ZERO : CCOL_LISTS_STAT_NONZERO), value);
  ImGui::EndGroup();
}

namespace {

void line_count(uint32_t label_id, float value) {
  char text[64];
  _snprintf(text, sizeof text, "%.0f", value);
  label_value(get_ui_text(label_id), text, value == 0);
}

void line_amount(uint32_t label_id, float value) {
  char text[64];
  format_number(value, text, sizeof text, 1, 0);
  label_value(get_ui_text(label_id), text, value == 0);
}

// Takes milliseconds and prints seconds. The zero flag is fixed at 0, so a duration of zero keeps
// the normal value colour, unlike counts and amounts.
void line_seconds(uint32_t label_id, float value_ms) {
  char number[64], text[72];
  format_number(value_ms / 1000.0f, number, sizeof number, 0, 1);
  _snprintf(text, sizeof text, "%ss", number);
  label_value(get_ui_text(label_id), text, 0);
}

// zero_grey decides whether a percentage of exactly 0 takes the zero colour; a small value such as
// 0.04 prints as 0.0% but still counts as nonzero.
void line_percent(uint32_t label_id, float value, int zero_grey) {
  char text[64];
  _snprintf(text, sizeof text, "%.1f%%", value);
  label_value(get_ui_text(label_id), text, zero_grey && value == 0);
}

void line_text(uint32_t label_id, const char* value) { label_value(get_ui_text(label_id), value, 0); }

// Guards the divisors in this code. Anything up to 1 divides as 1, so a row with no hits gives 0
// and not a division by zero, and a fight of 0.5 seconds is rated as one full second.
float at_least_one(float v) { return v > 1 ? v : 1; }
float cap(float v, float limit) { return v > limit ? limit : v; }

// Sum and maximum of the sort keys over the present rows among the first n.
void sum_visible(skill_row** rows, uint32_t n, float* sum, float* maximum) {
  *sum = 0;
  *maximum = 0;
  for (uint32_t i = 0; i < n; i++) {
    // Slots may be null or hold rows that are not present. The drawing loops skip the same ones,
    // so the sum and the visible rows agree.
    if (!rows[i] || !rows[i]->present) continue;
    *sum += rows[i]->sort_key;
    if (rows[i]->sort_key > *maximum) *maximum = rows[i]->sort_key;
  }
}

// The buffer must hold 384 bytes: up to 383 of text and the terminator. cut_utf8_text returns the
// length to keep for the limit, and the text is terminated again at that point.
void copy_cut(char* out, const char* text, uint32_t limit) {
  uint32_t n = (uint32_t)strlen(text);
  if (n > 383) n = 383;
  memcpy(out, text, n);
  out[n] = 0;
  n = cut_utf8_text(out, n, limit);
  out[n] = 0;
}

void right_text(const char* text) {
  ImGui::SameLine();
  // The left edge is the right end of the content less the text's width and the window padding.
  // With the cursor at 120, 180 left, a text of 50 and a padding of 8, it is 120 + 180 - 50 - 8 =
  // 242.
  float x = ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() - ImGui::CalcTextSize(text).x -
            ImGui::GetStyle().WindowPadding.x;
  if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
  ImGui::TextUnformatted(text);
}

uint32_t agent_profession(agent_record* agent) { return agent ? agent->profession : 0; }
uint32_t agent_subgroup(agent_record* agent) { return agent ? agent->subgroup : 0; }

void limited_lead_in() {
  // An item of no height but ten text lines wide gives a short list a least width in a window that
  // sizes itself to its content.
  ImGui::Dummy(ImVec2(ceilf(10 * line_height()), 0));
  ImGui::Spacing();
}

void index_column(uint32_t number, uint32_t flags) {
  char text[16];
  _snprintf(text, sizeof text, "%u:", number);
  // The start is saved before the number is drawn, because the name is placed from it at the fixed
  // width of "000:". Names therefore line up for numbers of one to three digits.
  float x = ImGui::GetCursorPosX();
  text_in(lists(flags & kit_index_friend_row ? CCOL_LISTS_INDEX_FRIEND : CCOL_LISTS_INDEX_HOSTILE), text);
  ImGui::SameLine();
  float width = ImGui::CalcTextSize("000:").x + ImGui::GetStyle().ItemSpacing.x;
  ImGui::SetCursorPosX(x + width);
}

void memory_warning() {
  // Whole megabytes, rounded down: the warning appears only once the count exceeds the setting,
  // not when it equals it.
  uint64_t mb = (uint64_t)g_alloc_stats.bytes / (1024 * 1024);
  if (mb > g_settings.target_mb_usage) text_in(core(CCOL_MGREY), get_ui_text(1043));
}

}  // namespace

ImVec4 core_row_colour(uint32_t row) { return core(row); }

// Stops at the first terminator, so it never reads past the end of a shorter text. is_colour_tag
// relies on this before it looks at index 10.
int has_n_chars(const char* text, uint32_t n) {
  for (uint32_t i = 0; i < n; i++)
    if (!text[i]) return 0;
  return 1;
}

// A tag is 11 characters, as in "<c=#ff8800>": four of prefix, six of colour and the ">" at index
// 10. The six are not checked for being hex digits here.
static int is_colour_tag(const char* text) {
  return strncmp(text, "<c=#", 4) == 0 && has_n_chars(text, 11) && text[10] == '>';
}

// Counts the bytes up to the next space, line break or tag, and takes one following space along,
// so "ab cd" gives 3. It returns 0 when the text starts with a line break, a tag or its end.
uint32_t measure_markup_word(const char* text) {
  uint32_t n = 0;
  while (text[n] && text[n] != ' ' && text[n] != '\n' && strncmp(text + n, "</c>", 4) != 0 &&
         !is_colour_tag(text + n))
    n++;
  if (text[n] == ' ') n++;
  return n;
}

void draw_markup_text(const char* text, int indent_continuation) {
  // Words are drawn as separate items joined by SameLine. Each carries its own trailing space, so
  // any item spacing would widen the gaps.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::BeginGroup();
  const ImGuiStyle& style = ImGui::GetStyle();
  // Counts the colours this call has pushed and not yet popped. ImGui's colour stack is shared
  // with the caller, so it must be back at its old depth on return.
  int pushed = 0;
  int last_was_word = 0;
  const char* at = text ? text : "";
  while (*at) {
    if (is_colour_tag(at)) {
      char* end = nullptr;
      unsigned long value = strtoul(at + 4, &end, 16);
      // Each channel is divided by 256, so 0x80 gives 0.5 and 0xFF about 0.996. ImGui clamps
      // channels to 1 when it packs a colour, so the alpha of 256 draws opaque.
      ImVec4 colour(((value >> 16) & 0xFF) / 256.0f, ((value >> 8) & 0xFF) / 256.0f, (value & 0xFF) / 256.0f, 256.0f);
      ImGui::PushStyleColor(ImGuiCol_Text, colour);
      pushed++;
      // on after the character where the number stopped (the ">" of a good tag)
      at = end && end > at + 4 ? end + 1 : at + 5;
      last_was_word = 0;
      continue;
    }
    if (strncmp(at, "</c>", 4) == 0) {
      // A closing tag without an opening one is swallowed. Popping for it would take a colour that
      // belongs to the caller.
      if (pushed > 0) {
        ImGui::PopStyleColor(1);
        pushed--;
      }
      at += 4;
      last_was_word = 0;
      continue;
    }
    if (*at == '\n') {
      ImGui::NewLine();
      at++;
      last_was_word = 0;
      continue;
    }
    uint32_t len = measure_markup_word(at);
    if (len > 0) {
      char word[384];
      // The copy is limited by the buffer, while the position later moves on by the full length:
      // of a word longer than 383 bytes only the first 383 are drawn.
      uint32_t n = len > 383 ? 383 : len;
      memcpy(word, at, n);
      word[n] = 0;
      // Wrapping is decided word by word from the width left on the line, with the trailing space
      // measured as part of the word.
      if (2 * style.ItemSpacing.x + ImGui::CalcTextSize(word).x >= ImGui::GetContentRegionAvail().x) {
        ImGui::NewLine();
        if (indent_continuation) ImGui::TextUnformatted("  ");
        ImGui::SameLine(0, -1);
      }
      ImGui::TextUnformatted(word);
      ImGui::SameLine(0, -1);
      last_was_word = 1;
    }
    // A step of at least one byte guarantees that the loop ends, whatever length was measured.
    at += len > 0 ? len : 1;
  }
  // Closes the colours of tags the text left open, so they cannot tint what is drawn afterwards.
  if (pushed) ImGui::PopStyleColor(pushed);
  // The last word left the cursor on its own line through SameLine. This ends that line, so that
  // whatever follows starts below it.
  if (last_was_word) ImGui::NewLine();
  ImGui::EndGroup();
  ImGui::PopStyleVar(1);
}

// Draws two progress bars on the same spot: a in the base colour, then b in the top colour over
// it, so b should not exceed a if the base is to show. The cursor ends where it began, and the
// caller writes the row's text over the bars.
void draw_stacked_bars(uint32_t index, float a, float b, float width, float extra_height, uint32_t palette) {
  const colour_tables& t = g_colour_tables;
  ImVec4 top, base;
  if (palette == 0) {
    // An index outside the palette falls back to row 0. The target table relies on this, since it
    // passes keys that may lie far beyond the professions.
    uint32_t row = index < profession_colour_rows ? index : 0;
    top = colour_of(t.profession_t[row]);
    base = colour_of(t.profession_b[row]);
  } else {
    uint32_t row = index < squad_colour_rows ? index : 0;
    top = colour_of(t.squad_t[row]);
    base = colour_of(t.squad_b[row]);
  }
  ImVec2 at = ImGui::GetCursorPos();
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemInnerSpacing, ImVec2(0, 0));
  // Both bars paint their whole frame in core row 0, and the second lies over the first, so an
  // opaque colour in that row would hide the base bar.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, core(0));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, base);
  // Measured after the spacing was pushed to zero, so this is the bare text height plus one pixel
  // and the extra on both sides: 14 for a 13-pixel font with no extra.
  float height = ImGui::GetTextLineHeightWithSpacing() + 1 + 2 * extra_height;
  // The blank overlay matters: given null, ImGui would print its own percentage on the bar.
  ImGui::ProgressBar(a < 1 ? a : 1, ImVec2(width, height), " ");
  ImGui::SetItemAllowOverlap();
  ImGui::SetCursorPos(at);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, top);
  ImGui::ProgressBar(b < 1 ? b : 1, ImVec2(width, height), " ");
  ImGui::SetItemAllowOverlap();
  ImGui::SetCursorPos(at);
  // Three colours, since PlotHistogram was pushed twice, and two style variables. The counts must
  // follow any change to the pushes above.
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
}

// value_format must expect a long long, such as "%lld". label_format may leave out the argument,
// since surplus arguments are ignored.
void draw_label_int(const char* label_format, const char* label_argument, const char* value_format, int64_t value,
                    float right_margin) {
  char label[128], text[64];
  _snprintf(label, sizeof label - 1, label_format, label_argument);
  // _snprintf writes no terminator when it cuts the text, so the last byte is set by hand here and
  // for the value.
  label[sizeof label - 1] = 0;
  _snprintf(text, sizeof text - 1, value_format, (long long)value);
  text[sizeof text - 1] = 0;
  label_value(label, text, value == 0, right_margin);
}

void draw_label_float(const char* label_format, const char* label_argument, const char* value_format,
                      const float* value, float right_margin) {
  char label[128], text[64];
  _snprintf(label, sizeof label - 1, label_format, label_argument);
  label[sizeof label - 1] = 0;
  _snprintf(text, sizeof text - 1, value_format, (double)*value);
  text[sizeof text - 1] = 0;
  // The colour follows the raw value and not the printed text: 0.04 shown with one decimal reads
  // 0.0 but is drawn as nonzero.
  label_value(label, text, *value == 0, right_margin);
}

void begin_sized_tooltip(float min_width) {
  // an unbounded height: a maximum of 0 would clamp the tooltip to nothing
  ImGui::SetNextWindowSizeConstraints(ImVec2(min_width, 0), ImVec2(10000, FLT_MAX));
  ImGui::BeginTooltip();
  ImGui::Dummy(ImVec2(min_width, 0));
}

void draw_skill_tooltip_totals(skill_row* r, agent_record*) {
  // A buff row keeps its figures in the tick fields, any other row in the hit fields. Here b picks
  // the set for each line, and both hit count lines show the same ticks for a buff.
  int b = r->is_buff != 0;
  line_count(136, b ? r->ticks_cmprs : r->hits_cmprs);
  line_count(137, b ? r->ticks : r->hits_dmg);
  line_count(632, b ? r->ticks : r->hits_all);
  line_amount(143, b ? r->buff_damage : r->damage);
  line_amount(639, r->shielded);
  line_amount(144, b ? r->tick_min : r->hit_min);
  line_amount(145, b ? r->buff_damage / at_least_one(r->ticks) : r->damage / at_least_one(r->hits_dmg));
  line_amount(146, b ? r->tick_max : r->hit_max);
}

// For the rows shown here damage, hit_min, hit_max and overstack are read as milliseconds, while
// damage in the usual sense is in buff_damage. The counts in brackets are the ticks.
void draw_skill_tooltip_outcomes(skill_row* r, agent_record*) {
  char text[96];
  _snprintf(text, sizeof text, "%.0f (%.0f)", r->hits_cmprs, r->ticks_cmprs);
  line_text(136, text);
  _snprintf(text, sizeof text, "%.0f (%.0f)", r->hits_dmg, r->ticks);
  line_text(632, text);
  line_seconds(143, r->damage);
  if (r->buff_damage != 0) {
    line_amount(146, r->tick_max);
    line_amount(631, r->shielded);
    // Limited to 100, as more ticks may be recorded as resisted than there are ticks to divide by.
    line_percent(151, cap(r->ticks_resisted / at_least_one(r->ticks) * 100, 100), 1);
    line_percent(636, r->reduced / at_least_one(r->ticks) * 100, 0);
  }
  // Removed time as a share of the total time: 2500 ms removed of 10000 ms gives 25.0%.
  line_percent(150, cap(r->removed_ms / at_least_one(r->damage) * 100, 100), 1);
  line_seconds(148, r->overstack);
  if (r->kills != 0 || r->downs != 0 || r->buff_damage != 0) {
    line_count(637, r->kills);
    line_count(638, r->downs);
  }
  line_seconds(144, r->hit_min);
  line_seconds(145, r->damage / at_least_one(r->hits_dmg));
  line_seconds(146, r->hit_max);
}

void draw_skill_tooltip(skill_row* r, agent_record*) {
  // A row with a cc_count is described by that count and its total alone; the remaining lines are
  // not drawn for it.
  if (r->cc_count != 0) {
    line_count(1142, r->cc_count);
    line_amount(1143, r->cc_ms);
    return;
  }
  char duration[64];
  line_count(133, r->activations);
  format_duration(r->completed_ms / 1000, duration, sizeof duration, 0, 0, 0);
  line_text(635, duration);
  line_count(134, r->cancelled);
  format_duration(r->cancelled_ms / 1000, duration, sizeof duration, 0, 0, 0);
  line_text(135, duration);
  line_count(136, r->hits_cmprs);
  line_count(137, r->hits_dmg);
  line_count(632, r->hits_all);
  // The percentages below are shares of hits_dmg, not of hits_all, and the average uses the same
  // divisor.
  float hits = at_least_one(r->hits_dmg);
  line_percent(142, r->crits / hits * 100, 0);
  line_percent(152, r->glances / hits * 100, 0);
  line_percent(636, r->reduced / hits * 100, 0);
  line_count(153, r->result_7);
  line_count(640, r->result_3);
  line_count(642, r->result_6);
  line_count(643, r->zero_hits);
  line_count(641, r->result_4);
  line_amount(631, r->shielded);
  line_count(637, r->kills);
  line_count(638, r->downs);
  line_amount(143, r->damage);
  line_amount(144, r->hit_min);
  line_amount(145, r->damage / hits);
  line_amount(146, r->hit_max);
}

// With limit 0 this draws the full table with amounts, rates and shares; any other limit gives a
// short list with just names and percentages. Rows are drawn in array order, so the caller must
// have sorted them. Returns the number of rows drawn.
uint32_t draw_skill_table(skill_row** rows, uint32_t count, float combat_seconds, agent_record* agent,
                          uint64_t* hover_slot, const char* search, uint32_t limit, uint32_t flags, int history) {
  (void)history;
  // The limit counts array slots, not drawn rows: a slot that is absent, filtered out or zero uses
  // up a place.
  uint32_t considered = limit && limit < count ? limit : count;
  float sum, maximum;
  // Taken before the search and buff filters, so narrowing the list leaves every percentage and
  // bar length as it was. In a short list the shares refer to the rows within the limit alone.
  sum_visible(rows, considered, &sum, &maximum);
  int buff_mode = (flags & kit_buff_mode) != 0;
  int hovered = 0;
  uint32_t drawn = 0;
  const ImGuiStyle& style = ImGui::GetStyle();
  for (uint32_t i = 0; i < considered; i++) {
    skill_row* row = rows[i];
    if (!row || !row->present) continue;
    skill_entry* entry = row->skill;
    const char* skill_name = entry && entry->name ? entry->name : "";
    if (search && search[0] && !StrStrIA(skill_name, search)) continue;
    // In buff mode only skills the hook accepts are listed, unless kit_unlisted_buffs lets all of
    // them through.
    if (buff_mode && !(flags & kit_unlisted_buffs) && !g_ui_hooks.skill_listed_as_buff(entry)) continue;
    float value = row->sort_key;
    if (value == 0) continue;

    char value_text[64], rate_text[64], percent_text[160], number[64];
    if (buff_mode) {
      format_number(value / 1000, number, sizeof number, 0, 1);
      _snprintf(value_text, sizeof value_text, "%ss", number);
      format_number(value / 1000 / at_least_one(combat_seconds), number, sizeof number, 0, -1);
      _snprintf(rate_text, sizeof rate_text, "%s/s", number);
    } else {
      format_number(value, value_text, sizeof value_text, 0, 0);
      float seconds;
      if (!row->is_buff) {
        float s = row->completed_ms / 1000;
        // The rate divides by the completed activation time. Very short times are raised to 0.2 s,
        // and a row with no completed time counts as one second: 4000 damage over 100 ms gives
        // 20000 per second, over 0 ms it gives 4000.
        float floor_value = row->completed_ms == 0 ? 1.0f : 0.2f;
        seconds = s > floor_value ? s : floor_value;
      } else {
        seconds = at_least_one((value - row->removed_ms) / 1000);
      }
      format_number(value / seconds, rate_text, sizeof rate_text, 0, row->is_buff ? -1 : 0);
    }
    float percent = value / at_least_one(sum) * 100;
    if (row->is_buff || (flags & kit_totals_mode)) _snprintf(percent_text, sizeof percent_text, "%.1f%%", percent);
    else _snprintf(percent_text, sizeof percent_text, "%s/%s, %.1f%%", rate_text, get_ui_text(1203), percent);

    if (drawn == 0 && limit) limited_lead_in();
    ImGui::PushID((int)i);
    float fraction = value / at_least_one(maximum);
    // The inner bar is the part of the value that went to the target, on the same scale as the
    // outer one. With a maximum of 1000, a value of 500 and 200 on the target, the outer is 0.5
    // and the inner 200 / 500 * 0.5 = 0.2.
    draw_stacked_bars(agent_profession(agent), fraction, row->sort_key_target / at_least_one(value) * fraction,
                      ImGui::GetContentRegionAvail().x, 0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + style.WindowPadding.x);
    if (flags & kit_index_column) index_column(drawn + 1, flags);

    // The entry's address identifies the row. The extra bits tell a skill's source_master row from
    // its plain row, so hovering over one does not highlight both.
    uint64_t key = (uint64_t)(uintptr_t)entry | (row->source_master ? minion_row_bits : 0);
    uint32_t skill_id = entry ? entry->id : 0;
    uint32_t* selection = detail_word(agent, buff_mode ? detail_selected_buff_offset : detail_selected_skill_offset);
    uint32_t label_row = CCOL_LISTS_NAME_ANY;
    // Hover wins over selection, and a selection is marked only where the index column is shown.
    if (hover_slot && key == *hover_slot) label_row = CCOL_LISTS_NAME_HIGHLIGHT;
    else if ((flags & kit_index_column) && selection && *selection == skill_id + 1) label_row = CCOL_LISTS_NAME_SELECTED;
    char name[384];
    // Rows with a suffix get a shorter name so that both fit the narrow list: a suffix of 4 bytes
    // leaves 17 - 4 = 13, against 19 without one.
    uint32_t name_limit = limit ? (row->source_master ? 17 - (uint32_t)strlen(get_ui_text(1059)) : 19) : 63;
    copy_cut(name, skill_name, name_limit);
    text_in(lists(label_row), name);
    // Hover and click refer to the item drawn last, so both must be read before the suffix or the
    // figures are drawn.
    int row_hovered = ImGui::IsItemHovered();
    int row_clicked = ImGui::IsItemClicked(0);
    if (row->source_master) {
      ImGui::SameLine();
      text_in(core(CCOL_LGREY), get_ui_text(1059));
    }
    if (limit) {
      char text[32];
      _snprintf(text, sizeof text, "%.0f%%", percent);
      right_text(text);
    } else {
      char text[256];
      _snprintf(text, sizeof text, "%s (%s)", value_text, percent_text);
      right_text(text);
    }
    if (row_hovered) {
      if (hover_slot) *hover_slot = key;
      hovered = 1;
      begin_sized_tooltip(ceilf(15 * line_height()));
      if (flags & kit_totals_mode) draw_skill_tooltip_totals(row, agent);
      else if (buff_mode || row->is_buff) draw_skill_tooltip_outcomes(row, agent);
      else draw_skill_tooltip(row, agent);
      ImGui::Spacing();
      ImGui::PushStyleColor(ImGuiCol_Text, core(CCOL_MGREY));
      ImGui::Text("id %u", skill_id);
      if (row->source_master) {
        ImGui::SameLine();
        ImGui::TextUnformatted(get_ui_text(1048));
      }
      if (entry)
        for (uint32_t e = 0; e < entry->alias_count && e < 8; e++) ImGui::Text("id %u+", entry->alias_ids[e]);
      ImGui::PopStyleColor(1);
      ImGui::EndTooltip();
    }
    // Selections are stored as id plus one so that 0 can mean none: clicking skill 740 stores 741,
    // and clicking it again stores 0. The refresh is queued after the word has changed, so it
    // works from the new choice.
    if (row_clicked && selection) {
      *selection = *selection == skill_id + 1 ? 0 : skill_id + 1;
      queue_detail_refresh_of(agent);
    }
    ImGui::PopID();
    drawn++;
  }
  // Without this the row last hovered over would stay highlighted after the mouse has left the
  // list.
  if (!hovered && hover_slot) *hover_slot = skill_hover_none;
  return drawn;
}

// The pool must hold skill_count_item entries. The caller's own pool is sorted, without a copy
// being made here, and then walked from its end, so the rows appear in the reverse of the
// comparator's order.
void draw_skill_list_tooltip(item_pool* items, pool_comparator comparator, int count_first) {
  ImGui::BeginTooltip();
  if (comparator) sort_pool(items, comparator);
  pool_iterator it;
  int any = 0;
  for (void* item = begin_pool_backward(items, &it); item; item = step_pool_backward(&it)) {
    const skill_count_item* entry = static_cast<const skill_count_item*>(item);
    skill_entry* skill = skill_entry_by_id(&g_combat_context, entry->skill_id);
    const char* name = skill && skill->name ? skill->name : "";
    char duration[64], value[128];
    format_duration(entry->time_ms / 1000, duration, sizeof duration, 0, 0, 0);
    if (count_first) _snprintf(value, sizeof value, " %3u | %7s", entry->count, duration);
    else _snprintf(value, sizeof value, " %7s | %3u", duration, entry->count);
    float start = ImGui::GetCursorPosX();
    text_in(lists(CCOL_LISTS_INDEX_HOSTILE), name);
    float name_width = ImGui::CalcTextSize(name).x, value_width = ImGui::CalcTextSize(value).x;
    right_text(value);
    // The value was placed by the space available, which does not widen a tooltip that sizes
    // itself. An item without height, as wide as both texts and the padding, makes sure they fit
    // side by side.
    ImGui::SetCursorPosX(start);
    ImGui::Dummy(ImVec2(name_width + value_width + ImGui::GetStyle().WindowPadding.x, 0));
    any = 1;
  }
  if (!any) ImGui::TextUnformatted("n/a");
  ImGui::EndTooltip();
}

void draw_buff_list(agent_record* agent, item_pool* items, uint8_t list_key, uint32_t limit, int) {
  // A limit of 0 makes this a tooltip of plain text lines. Otherwise it draws at most that many
  // rows with bars into the current window.
  int tooltip = limit == 0;
  if (tooltip) ImGui::BeginTooltip();
  combat_context* ctx = &g_combat_context;
  pool_iterator it;
  uint32_t listed = 0;
  float scale = 0;
  for (void* item = begin_pool_backward(items, &it); item; item = step_pool_backward(&it)) {
    const buff_count_item* entry = static_cast<const buff_count_item*>(item);
    if (entry->list_key != list_key) continue;
    skill_entry* skill = skill_entry_by_id(ctx, entry->skill_id);
    // Only skills of the context's strip and cleanse classes are listed; unknown skills are passed
    // over.
    if (!skill || (skill->buff_class != ctx->strip_class && skill->buff_class != ctx->cleanse_class)) continue;
    // Tested after the filters, so the limit counts listed rows and not pool entries.
    if (!tooltip && listed >= limit) break;
    if (listed == 0) {
      // The first listed entry sets the scale for all bars: after a first count of 8, a count of 2
      // fills a quarter. This expects the pool sorted so that the backward walk meets the largest
      // count first; a larger one later is simply drawn as a full bar.
      scale = (float)entry->count;
      if (!tooltip) limited_lead_in();
    }
    char duration[64], value[128];
    format_duration(entry->time_ms / 1000, duration, sizeof duration, 0, 0, 0);
    const char* name = skill->name ? skill->name : "";
    ImGui::PushID((int)listed);
    if (tooltip) {
      _snprintf(value, sizeof value, "  %s | %3u", duration, entry->count);
      text_in(lists(CCOL_LISTS_INDEX_HOSTILE), name);
    } else {
      _snprintf(value, sizeof value, "%s (%u)", duration, entry->count);
      float fraction = entry->count / at_least_one(scale);
      draw_stacked_bars(0, fraction, fraction, ImGui::GetContentRegionAvail().x, 0, 0);
      uint32_t row = agent_profession(agent) < profession_colour_rows ? agent_profession(agent) : 0;
      colour_row& base = g_colour_tables.profession_b[row];
      text_in(ImVec4(base[0], base[1], base[2], 1.0f), name);
    }
    right_text(value);
    ImGui::PopID();
    listed++;
  }
  if (tooltip) {
    if (!listed) ImGui::TextUnformatted("n/a");
    ImGui::EndTooltip();
  }
}

uint32_t draw_subgroup_bars(subgroup_row** rows, uint32_t count, agent_record* agent, uint64_t* hover_slot,
                            uint32_t limit, uint32_t flags, int) {
  // Both figures cover all present rows whatever the limit, so a short list still shows shares of
  // the whole.
  float maximum = 0, sum = 0;
  for (uint32_t i = 0; i < count; i++) {
    if (!rows[i] || !rows[i]->present) continue;
    sum += rows[i]->total;
    if (rows[i]->total > maximum) maximum = rows[i]->total;
  }
  uint32_t drawn = 0;
  int hovered = 0;
  for (uint32_t i = 0; i < count; i++) {
    subgroup_row* row = rows[i];
    if (!row || !row->present || row->total == 0) continue;
    if (limit && drawn > limit) break;
    if (limit && drawn == 0) limited_lead_in();
    ImGui::PushID((int)i);
    // The colour is that of the agent's own subgroup and not of the row's, so the whole list has
    // one colour. Equal fractions make the top bar cover the full length of the base.
    draw_stacked_bars(agent_subgroup(agent), row->total / at_least_one(maximum), row->total / at_least_one(maximum),
                      ImGui::GetContentRegionAvail().x, 0, 1);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetStyle().WindowPadding.x);
    if (flags & kit_index_column) index_column(drawn + 1, kit_index_friend_row);
    char label[64];
    if (limit) _snprintf(label, sizeof label, "%u", row->subgroup);
    else _snprintf(label, sizeof label, "%u (%s)", row->subgroup, get_ui_text(792));
    // The slot holds the subgroup plus one, so subgroup 0 also has a nonzero key.
    int is_hovered = hover_slot && *hover_slot == (uint64_t)row->subgroup + 1;
    text_in(lists(is_hovered ? CCOL_LISTS_NAME_HIGHLIGHT : CCOL_LISTS_NAME_ANY), label);
    int row_hovered = ImGui::IsItemHovered();
    char value[64], text[128];
    format_number(row->total / 1000, value, sizeof value, 1, -1);
    if (limit) _snprintf(text, sizeof text, "%.0f%%", row->total / at_least_one(sum) * 100);
    else _snprintf(text, sizeof text, "%s (%.1f%%)", value, row->total / at_least_one(sum) * 100);
    right_text(text);
    if (row_hovered) {
      hovered = 1;
      if (hover_slot) *hover_slot = (uint64_t)row->subgroup + 1;
      begin_sized_tooltip(ceilf(15 * line_height()));
      label_value(get_ui_text(792), value, 0);
      ImGui::Spacing();
      ImGui::PushStyleColor(ImGuiCol_Text, core(CCOL_MGREY));
      ImGui::Text("id %u", row->subgroup);
      ImGui::PopStyleColor(1);
      ImGui::EndTooltip();
    }
    ImGui::PopID();
    drawn++;
  }
  if (!hovered && hover_slot) *hover_slot = skill_hover_none;
  return drawn;
}

void draw_target_tooltip(target_row* row, agent_record*, int mode, int alternate) {
  // Outside buff mode the percentages are shares of the hits; in buff mode they are shares of the
  // applications, to friends or to foes as alternate says.
  float n = !mode ? row->hits : alternate ? row->applications_friend : row->applications_foe;
  line_count(137, n);
  line_amount(633, row->damage);
  line_amount(634, row->buff_damage);
  float hits = at_least_one(n);
  line_percent(141, row->flanking / hits * 100, 0);
  line_percent(142, row->crits / hits * 100, 0);
  line_percent(152, row->glances / hits * 100, 0);
  line_percent(636, row->reduced / hits * 100, 0);
  char text[64];
  _snprintf(text, sizeof text, "%.1f", row->shielded);
  line_text(631, text);
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, core(CCOL_MGREY));
  ImGui::Text("id %u", row->key);
  if (row->kind == agent_kind_gadget || row->kind == agent_kind_attack_target) {
    ImGui::SameLine(0, 0);
    ImGui::TextUnformatted(row->kind == agent_kind_gadget ? " gadget" : " attacktarget");
  }
  ImGui::PopStyleColor(1);
}

// The key has two meanings: below profession_colour_rows it is a profession, which gives both name
// and colour, and from there on it is the id the name is looked up by. As in the skill table, the
// limit counts array slots and the caller decides the order.
uint32_t draw_target_table(target_row** rows, uint32_t count, float combat_seconds, agent_record* agent,
                           uint64_t* hover_slot, const char* search, uint32_t limit, uint32_t flags) {
  combat_context* ctx = &g_combat_context;
  uint32_t considered = limit && limit < count ? limit : count;
  float maximum = 0, sum = 0;
  for (uint32_t i = 0; i < considered; i++) {
    if (!rows[i] || !rows[i]->present) continue;
    float v = rows[i]->damage + rows[i]->buff_damage;
    sum += v;
    if (v > maximum) maximum = v;
  }
  uint32_t drawn = 0;
  int hovered = 0;
  for (uint32_t i = 0; i < considered; i++) {
    target_row* row = rows[i];
    if (!row || !row->present || (row->damage == 0 && row->buff_damage == 0)) continue;
    if (row->name == ctx->default_name_entry && row->key >= profession_colour_rows) {
      // a placeholder: the name is looked up now, and kept
      if (row->kind == agent_kind_gadget) row->name = find_name_entry(ctx, row->key, ctx->name_tables[1]);
      else row->name = find_name_entry(ctx, row->key, ctx->name_tables[0]);
      // When the lookup fails the placeholder is put back, so the name is tried again at the next
      // draw and the row never keeps a null name from here.
      if (!row->name) row->name = ctx->default_name_entry;
    }
    const char* text_name = row->name ? row->name->name : "";
    if (row->key < profession_colour_rows && ctx->profession_names) text_name = ctx->profession_names[row->key];
    if (search && search[0] && !StrStrIA(text_name, search)) continue;
    float value = row->damage + row->buff_damage;
    if (limit && drawn == 0) limited_lead_in();
    ImGui::PushID((int)i);
    char value_text[384];
    format_number(value, value_text, sizeof value_text, 0, 0);
    draw_stacked_bars(row->key, value / at_least_one(maximum), value / at_least_one(maximum),
                      ImGui::GetContentRegionAvail().x, 0, 0);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::GetStyle().WindowPadding.x);
    if (flags & kit_index_column) index_column(drawn + 1, flags);
    uint32_t* selection = detail_word(agent, detail_graph_target_offset);
    uint32_t label_row = CCOL_LISTS_NAME_ANY;
    // The hover slot holds the bare key, whereas the selection below holds the key plus one, with
    // 0 for none.
    if (hover_slot && *hover_slot == row->key) label_row = CCOL_LISTS_NAME_HIGHLIGHT;
    else if ((flags & kit_index_column) && selection && *selection == row->key + 1) label_row = CCOL_LISTS_NAME_SELECTED;
    char name[384];
    copy_cut(name, text_name, limit ? 19 : 63);
    text_in(lists(label_row), name);
    int row_hovered = ImGui::IsItemHovered();
    int row_clicked = ImGui::IsItemClicked(0);
    char text[512];
    if (limit) _snprintf(text, sizeof text, "%.0f%%", value / at_least_one(sum) * 100);
    else {
      char rate[64];
      // The rate is over the whole combat time, taken as at least one second, and not over the
      // time spent on this target.
      format_number(value / at_least_one(combat_seconds), rate, sizeof rate, 0, 0);
      _snprintf(text, sizeof text, "%s (%s/s, %.1f%%)", value_text, rate, value / at_least_one(sum) * 100);
    }
    right_text(text);
    if (row_hovered) {
      hovered = 1;
      if (hover_slot) *hover_slot = row->key;
      begin_sized_tooltip(ceilf(15 * line_height()));
      draw_target_tooltip(row, agent, (flags & kit_buff_mode) != 0, (flags & kit_index_friend_row) != 0);
      ImGui::EndTooltip();
    }
    if (row_clicked && selection) {
      *selection = *selection == row->key + 1 ? 0 : row->key + 1;
      queue_detail_refresh_of(agent);
    }
    ImGui::PopID();
    drawn++;
  }
  if (!hovered && hover_slot) *hover_slot = target_hover_none;
  return drawn;
}

void draw_damage_split_tooltip(float total, float seconds, const damage_parts* parts) {
  char total_text[64], duration[64], text[96];
  format_number(total, total_text, sizeof total_text, 0, 0);
  // The columns are placed from the width of the total, the first text drawn, so the shares and
  // labels below line up with it.
  float column = ImGui::CalcTextSize(total_text).x + 2 * ImGui::GetStyle().ItemSpacing.x;
  float gap = ceilf(3.8f * line_height());
  float start = ImGui::GetCursorPosX();
  ImGui::TextUnformatted(total_text);
  ImGui::SameLine(start + column + gap);
  format_duration(seconds, duration, sizeof duration, 0, 0, 0);
  _snprintf(text, sizeof text, "/ %s", duration);
  text_in(lists(CCOL_LISTS_INDEX_HOSTILE), text);
  const float values[4] = {parts->strike, parts->condition, parts->minions, parts->vs_shield};
  static const uint32_t labels[4] = {970, 971, 1039, 369};
  for (int i = 0; i < 4; i++) {
    format_number(values[i], total_text, sizeof total_text, 0, 0);
    ImGui::TextUnformatted(total_text);
    ImGui::SameLine(start + column);
    // The last value is measured against the total plus itself, the others against the total
    // alone. With a total of 900, a strike part of 600 shows 67%, and 100 against shields shows
    // 100 / 1000 = 10%.
    float share = i == 3 ? values[i] / at_least_one(values[i] + total) : values[i] / at_least_one(total);
    ImGui::Text("(%.0f%%)", share * 100);
    ImGui::SameLine(start + column + gap);
    text_in(lists(CCOL_LISTS_INDEX_HOSTILE), get_ui_text(labels[i]));
  }
}

void draw_ratio_tooltip(const char* name, float percent, float total, float minion_percent, float minion_total) {
  float start = ImGui::GetCursorPosX();
  float column = ImGui::CalcTextSize(name).x + line_height();
  text_in(lists(CCOL_LISTS_INDEX_HOSTILE), name);
  ImGui::SameLine(start + column);
  // The count is worked back from the percentage and rounded up, as is the percentage: 33.3 of a
  // total of 7 gives 2.331 and prints "3 / 7 (34%)".
  ImGui::Text("%.0f / %.0f (%.0f%%)", ceilf(percent / 100 * total), ceilf(total), ceilf(percent));
  if (minion_total != 0) {
    text_in(lists(CCOL_LISTS_INDEX_HOSTILE), get_ui_text(1039));
    ImGui::SameLine(start + column);
    ImGui::Text("%.0f / %.0f (%.0f%%)", ceilf(minion_percent / 100 * minion_total), ceilf(minion_total),
                ceilf(minion_percent));
  }
}

// Lists the agent's past fights from the latest to the oldest, below a line for the current one.
// Returns the number of past fights, without that first line; with none it shows a message and
// clears the slot.
uint32_t draw_history_menu(agent_record* agent, agent_fight_segment** hover_slot) {
  if (!agent->last_segment) {
    text_in(core(CCOL_LGREY), get_ui_text(672));
    if (hover_slot) *hover_slot = nullptr;
    return 0;
  }
  agent_fight_segment* viewed = agent->viewed_segment;
  agent_fight_segment* hovered = nullptr;
  uint32_t was_hovered_current = hover_slot && *hover_slot == nullptr;
  (void)was_hovered_current;
  text_in(core(!viewed ? CCOL_LWHITE : CCOL_LGREY), get_ui_text(1163));
  if (ImGui::IsItemClicked(0)) {
    // A null segment stands for the current fight. The selection is made before the refresh is
    // queued, so the refresh finds the new choice.
    g_ui_hooks.select_fight_segment(agent, nullptr);
    g_ui_hooks.queue_history_refresh(agent);
  }
  uint32_t n = 0;
  for (agent_fight_segment* segment = agent->last_segment; segment; segment = segment->older) {
    char text[160];
    if (segment->fight_name[0])
      _snprintf(text, sizeof text, "%s, %s (%s)", segment->start_text, segment->duration_text, segment->fight_name);
    else
      _snprintf(text, sizeof text, "%s, %s", segment->start_text, segment->duration_text);
    ImGui::PushID((int)n);
    int is_hovered = hover_slot && *hover_slot == segment;
    // The viewed segment may be a separate one that names a listed segment as its source, so both
    // the pointer and the source are compared.
    int is_viewed = viewed && (viewed == segment || viewed->source == segment);
    text_in(core(is_hovered ? CCOL_WHITE : is_viewed ? CCOL_LWHITE : CCOL_LGREY), text);
    if (ImGui::IsItemHovered()) hovered = segment;
    if (ImGui::IsItemClicked(0)) {
      g_ui_hooks.select_fight_segment(agent, segment);
      g_ui_hooks.queue_history_refresh(agent);
    }
    ImGui::PopID();
    n++;
  }
  // Written only after the loop, so every line of this frame was compared with the same hovered
  // segment from the frame before.
  if (hover_slot) *hover_slot = hovered;
  memory_warning();
  return n;
}

uint32_t draw_group_history_menu(void** hover_slot) {
  combat_context* ctx = &g_combat_context;
  // The lock is held for the whole walk, so entries and their texts cannot change under it as long
  // as writers take it too. The hooks, including the one that selects an entry, run with it held.
  enter_combat_lock(ctx);
  void* selected = g_ui_hooks.selected_history_entry();
  text_in(core(!selected ? CCOL_LWHITE : CCOL_LGREY), get_ui_text(1163));
  if (ImGui::IsItemClicked(0)) g_ui_hooks.select_history_entry(nullptr);
  void* hovered = nullptr;
  uint32_t n = 0;
  for (void* entry = g_ui_hooks.first_history_entry(); entry; entry = g_ui_hooks.next_history_entry(entry)) {
    const char *start = "", *duration = "", *name = "";
    g_ui_hooks.history_entry_texts(entry, &start, &duration, &name);
    char text[256];
    _snprintf(text, sizeof text, "%s, %s (%s)", start, duration, name);
    ImGui::PushID((int)n);
    int is_hovered = hover_slot && *hover_slot == entry;
    text_in(core(is_hovered ? CCOL_WHITE : entry == selected ? CCOL_LWHITE : CCOL_LGREY), text);
    if (ImGui::IsItemHovered()) hovered = entry;
    if (ImGui::IsItemClicked(0)) g_ui_hooks.select_history_entry(entry);
    ImGui::PopID();
    n++;
  }
  leave_combat_lock(ctx);
  // The slot keeps a bare pointer beyond the lock. Here it is only compared with entries and never
  // followed, so an entry that has since gone does no harm.
  if (hover_slot) *hover_slot = hovered;
  memory_warning();
  return n;
}

namespace {

// The two arrays go in pairs: elite_strings[i] is the string id for elites[i].
struct profession_row {
  uint32_t core_string;
  uint32_t elites[3];
  uint32_t elite_strings[3];
};
// The row index is the profession number less one, so the order of the rows matters. Profession 3
// with elite 57 finds row 2, second elite: string 121 and icon slot 67.
const profession_row profession_rows[9] = {
    {101, {27, 62, 65}, {102, 119, 979}}, {103, {18, 61, 68}, {104, 120, 980}},
    {105, {43, 57, 70}, {106, 121, 981}}, {107, {5, 55, 72}, {108, 122, 982}},
    {109, {7, 58, 71}, {110, 123, 983}},  {111, {48, 56, 67}, {112, 124, 984}},
    {113, {40, 59, 66}, {114, 125, 985}}, {115, {34, 60, 64}, {116, 126, 986}},
    {117, {52, 63, 69}, {118, 127, 987}},
};

// The string id and icon slot of a profession and elite; 0 when the walk
// finds none.
uint32_t look_up_profession(uint32_t profession, uint32_t elite, uint32_t* slot) {
  // Elites are compared before the profession, so an elite from an earlier row is found as well,
  // and with a profession outside 1 to 9 every row is searched. Profession 1 with elite 18 gives
  // 0, as the walk ends at row 0. The slot is written only when something is found.
  for (uint32_t p = 0; p < 9; p++) {
    const profession_row& row = profession_rows[p];
    for (int e = 0; e < 3; e++)
      if (elite && row.elites[e] == elite) {
        *slot = elite + 10;
        return row.elite_strings[e];
      }
    if (profession == p + 1) {
      if (elite == 0) {
        *slot = p + 1;
        return row.core_string;
      }
      return 0;
    }
  }
  return 0;
}

}  // namespace

const char* get_profession_name(uint32_t profession, uint32_t elite, const char** string_table) {
  uint32_t slot = 0;
  uint32_t id = look_up_profession(profession, elite, &slot);
  if (!id) return "???";
  // The caller's table comes first, and an empty place in it falls back to the UI text. It is
  // indexed by string id, so it must reach up to 987, the highest id in profession_rows.
  if (string_table && string_table[id]) return string_table[id];
  return get_ui_text(id);
}

void* get_profession_icon(uint32_t profession, uint32_t elite) {
  main_state* m = &g_main_state;
  if (!m->icon_table) return nullptr;
  // Elite icons sit at elite + 10, so the icon table is taken to hold profession_bound + 11 slots:
  // with a bound of 72 the last one is 82. A null result means there is no icon to draw.
  if (elite > g_combat_context.profession_bound) return nullptr;
  uint32_t slot = 0;
  if (!look_up_profession(profession, elite, &slot)) return nullptr;
  if (slot >= g_combat_context.profession_bound + 11) return nullptr;
  return static_cast<void**>(m->icon_table)[slot];
}

// Adds the user's font file from the addon folder, or ImGui's built-in font when that is missing
// or does not load. It must run before the font atlas is built; the atlas owns the font, and the
// state only points to it.
void load_ui_font(main_state* state) {
  ImGuiIO& io = ImGui::GetIO();
  wchar_t path[384];
  _snwprintf(path, 383, L"%ls\\kestrix_font.ttf", state->addon_folder ? state->addon_folder : L"");
  path[383] = 0;
  char utf8[384 * 3];
  // The buffer is large enough for any path, since a UTF-16 unit takes at most three bytes in
  // UTF-8. If the conversion fails, the empty string leads to the built-in font.
  if (WideCharToMultiByte(CP_UTF8, 0, path, -1, utf8, sizeof utf8, nullptr, nullptr) <= 0) utf8[0] = 0;
  ImFont* font = nullptr;
  // Checked first because ImGui treats a font file it cannot open as a programming error and
  // asserts, while having no such file is normal here.
  DWORD attributes = GetFileAttributesW(path);
  if (utf8[0] && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // Sizes below 5 are raised to 5 for the file font.
    float size = (float)state->font_size;
    font = io.Fonts->AddFontFromFileTTF(utf8, size > 5.0f ? size : 5.0f, nullptr, font_ranges);
  }
  if (!font) {
    // the library's own compressed font, as a font of the set size
    ImFontConfig config;
    // AddFontDefault chooses these settings itself only when it gets no config. As one is passed,
    // they must be set here to keep the pixel font sharp.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    config.SizePixels = (float)state->font_size;
    config.GlyphRanges = font_ranges;
    strncpy(config.Name, builtin_font_name, sizeof config.Name - 1);
    font = io.Fonts->AddFontDefault(&config);
  }
  state->ui_font = font;
}

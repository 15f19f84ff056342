/*
 * Builds the text of the metrics panel from a short player-written format and draws it, with a
 * tooltip and a context menu. Each frame draw_metrics first puts the params blob in order, then
 * opens the window, runs the menu and calls draw_metrics_lines. That has expand_metrics_format
 * write one bounded text and cuts it at the line breaks. The menu edits the same blob in place and
 * runs before the lines, so a change shows in the same frame. The tooltip takes its figures from
 * live program state and is built only while the lines are hovered.
 */
#include "ui/metrics_window.h"

#include <windows.h>
#include <psapi.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/game_clock.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"
#include "ui/area_windows.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"

static_assert(sizeof(metrics_params) == metrics_params_bytes, "the metrics window's params size");

namespace {

// Appends to a bounded text; the text always stays terminated.
struct text_out {
  char* text;
  uint32_t size;
  // Characters written so far, without the terminator. It stays below size, so size - length
  // always leaves room for at least the zero.
  uint32_t length;
  void add(const char* format, ...) __attribute__((format(gnu_printf, 2, 3))) {
    // With size 8 and length 7 only the terminator's byte is left, so further pieces are dropped.
    if (length + 1 >= size) return;
    va_list args;
    va_start(args, format);
    int n = format_text_v(text + length, size - length, format, args);
    va_end(args);
    if (n < 0) return;
    // A result that did not fit counts as cut at the end of the buffer: size 8, length 5 and n = 6
    // give length 7, the terminator's place.
    length += (uint32_t)n < size - length ? (uint32_t)n : size - length - 1;
  }
  // The value goes in as an argument, not as the format, so a percent sign in it stays plain text.
  void add_coloured(const char* colour, const char* value) {
    if (colour) add("<c=#%s>%s</c>", colour, value);
    else add("%s", value);
  }
};

// The colour of the tick rate: grey when the server clock has said nothing
// for 8 s, red below 20 ticks a second, yellow below 22.
const char* tick_rate_colour(float rate) {
  const main_state& m = g_main_state;
  // Both times are cut to 32 bits and subtracted unsigned, so the age survives a wrap of the
  // counter: 0x10 minus 0xFFFFFFF0 is 32 ms. Age is tested first, so a stale rate is grey however
  // low it is.
  if ((uint32_t)(get_tick_ms() - (uint32_t)m.last_tick_time) >= 8000) return "A0A0A0";
  if (rate < 20) return "FF6060";
  if (rate < 22) return "FFFF60";
  return nullptr;
}

// The cursor goes back to the line's start and a single space is submitted as an ordinary item, so
// the next line begins one text line lower wherever draw_markup_text left the cursor.
void draw_one_line(const char* text) {
  ImVec2 cursor = ImGui::GetCursorPos();
  draw_markup_text(text, 0);
  ImGui::SetCursorPos(cursor);
  ImGui::TextUnformatted(" ");
}

void draw_tooltip() {
  main_state* m = &g_main_state;
  ImGui::BeginTooltip();

  // server time of day and the offset of the local clock from it
  time_t server = (time_t)get_server_unix_time();
  // Microsoft's gmtime_s takes the result first and returns 0 on success; on failure the clock
  // text stays empty and only the offset is shown.
  struct tm parts = {};
  char clock[32] = "";
  if (gmtime_s(&parts, &server) == 0) strftime(clock, sizeof clock, "%H:%M:%S", &parts);
  int64_t offset = (int64_t)m->time_offset;
  // The sign is printed apart from the magnitude: -3 gives "-3s" and 0 gives "+0s".
  ImGui::Text("%s (%s%llds)", clock, offset < 0 ? "-" : "+", (long long)(offset < 0 ? -offset : offset));

  char text[64];
  float since = m->reset_time ? (float)(uint32_t)(get_tick_ms() - (uint32_t)m->reset_time) / 1000.0f : 0;
  format_duration(since, text, sizeof text, 1, 3, 1);
  ImGui::Text("%s", text);
  ImGui::Text("%ut", get_server_tick());
  ImGui::Text("%s: %u (%u:%xh)", get_ui_text(454), (unsigned)m->map_id, (unsigned)m->shard_id,
              (unsigned)m->shard_hex);
  if (m->map_level) ImGui::Text("%s: %u", get_ui_text(455), m->map_level);

  agent_record* self = get_self_agent(&g_combat_context);
  if (!self) self = g_combat_context.null_agent;
  const agent_accumulators* a = self ? self->accumulators : nullptr;
  // Zeroed figures for when there is no agent or it has no accumulators, so the lines below need
  // no null tests.
  static const agent_accumulators none = {};
  const agent_accumulators& first = a ? a[0] : none;
  const agent_accumulators& second = a ? a[1] : none;
  // Scratch texts used again for each pair of figures, so a pair must be printed before the next
  // one is formatted.
  char x[64], y[64];
  format_number(first.combat_distance, x, sizeof x, 0, 0);
  format_number(second.combat_distance, y, sizeof y, 0, 0);
  ImGui::Text("%s: %su (%su)", get_ui_text(725), x, y);
  format_number(first.idle_distance, x, sizeof x, 0, 0);
  format_number(second.idle_distance, y, sizeof y, 0, 0);
  ImGui::Text("%s: %su (%su)", get_ui_text(726), x, y);
  format_duration(first.combat_time, x, sizeof x, 0, 0, 1);
  format_duration(second.combat_time, y, sizeof y, 0, 0, 1);
  ImGui::Text("%s: %s (%s)", get_ui_text(727), x, y);
  format_duration(first.idle_time, x, sizeof x, 0, 0, 1);
  format_duration(second.idle_time, y, sizeof y, 0, 0, 1);
  ImGui::Text("%s: %s (%s)", get_ui_text(728), x, y);

  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  format_bytes((float)counters.PagefileUsage, x, sizeof x, 0);
  format_bytes((float)counters.WorkingSetSize, y, sizeof y, 0);
  ImGui::Text("%s: %s (%s)", get_ui_text(723), x, y);
  const alloc_stats& totals = g_alloc_stats;
  format_bytes((float)totals.bytes, x, sizeof x, 0);
  ImGui::Text("%s: %s, %llu", get_ui_text(724), x, (unsigned long long)totals.blocks);
  ImGui::EndTooltip();
}

}  // namespace

void expand_metrics_format(const metrics_params* p, char* out, uint32_t size) {
  if (!size) return;
  out[0] = 0;
  text_out o{out, size, 0};
  uint64_t frame_rate = get_frame_rate(4, 3);
  uint64_t ping = 0, baseline = 0;
  get_ping(&ping, &baseline);
  float rate = get_tick_rate();
  uint32_t agent_rate = g_main_state.thread_stats[2].passes_per_second;

  // the format may come from a blob of any bytes: it ends at its block's end
  char format[metrics_format_bytes];
  memcpy(format, p->format, sizeof format);
  format[sizeof format - 1] = 0;
  if (!format[0]) memcpy(format, metrics_default_format, sizeof metrics_default_format);

  char value[64];
  for (const char* c = format; *c;) {
    // The current character is not zero here, so c[1] is at worst the terminator. A lone @ or an
    // @5 fails the test and is copied as typed.
    if (c[0] == '@' && c[1] >= '1' && c[1] <= '4') {
      switch (c[1]) {
        case '1':
          o.add("%llu", (unsigned long long)frame_rate);
          break;
        case '2': {
          // _snprintf writes no terminator when the output fills the count, hence the count of one
          // less and the zero set by hand.
          _snprintf(value, sizeof value - 1, "%.0f", (double)ping);
          value[sizeof value - 1] = 0;
          // Only a ping above twice the baseline is a spike: with baseline 40, 80 stays plain and
          // 81 turns red. Without the baseline test, a baseline of 0 would colour every nonzero
          // ping.
          int spike = !p->no_ping_colour && baseline && ping > 2 * baseline;
          o.add_coloured(spike ? "FF6060" : nullptr, value);
          break;
        }
        case '3':
          _snprintf(value, sizeof value - 1, "%.0f", (double)rate);
          value[sizeof value - 1] = 0;
          // The colour follows the unrounded rate, so 19.7 reads "20" and is still red. A rate of
          // 0 stays plain, even with a stale clock.
          o.add_coloured(p->no_tick_colour || rate == 0 ? nullptr : tick_rate_colour(rate), value);
          break;
        case '4':
          _snprintf(value, sizeof value - 1, "%u", agent_rate);
          value[sizeof value - 1] = 0;
          o.add_coloured(agent_rate == 0 ? "FF6060" : nullptr, value);
          break;
      }
      c += 2;
    } else if (c[0] == '\\' && c[1] == 'n') {
      o.add("\n");
      c += 2;
    } else {
      o.add("%c", *c);
      c += 1;
    }
  }
}

void draw_metrics_lines(panel* window) {
  const metrics_params* p = static_cast<const metrics_params*>(get_panel_params(window, metrics_params_bytes));
  char text[1024];
  expand_metrics_format(p, text, sizeof text);
  char* line = text;
  for (char* c = text;; c++) {
    if (*c == '\n' || !*c) {
      // Noted before the character is overwritten with a zero; afterwards a line break would look
      // like the end of the text and the loop would stop at the first line.
      int end = !*c;
      *c = 0;
      draw_one_line(line);
      if (end) break;
      line = c + 1;
    }
  }
}

void draw_metrics(panel* window, uint32_t, uint32_t) {
  if (!window->visible) return;
  metrics_params* p = static_cast<metrics_params*>(get_panel_params(window, metrics_params_bytes));
  get_panel_state(window, metrics_state_bytes);
  p->format[metrics_format_bytes - 1] = 0;
  if (!p->format[0]) memcpy(p->format, metrics_default_format, sizeof metrics_default_format);
  p->padding[0] = roundf(p->padding[0]);
  p->padding[1] = roundf(p->padding[1]);
  // Kept in a local because the menu can change the padding between the push and the pop. Padding
  // that rounds to zero on both axes, such as 0.4 and 0.3, pushes nothing and leaves the style's
  // own value in force.
  int padded = p->padding[0] != 0 || p->padding[1] != 0;
  if (padded) ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(p->padding[0], p->padding[1]));
  if (p->no_background) ImGui::PushStyleColor(ImGuiCol_WindowBg, core_row_colour(CCOL_TRANSPARENT));

  set_panel_title(window, get_ui_text(450));
  if (begin_panel_window(window, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize)) {
    store_panel_rect(window);
    apply_panel_position(window);
    draw_metrics_menu(window);
    // The group turns all the lines into one item, so the hover test after it covers the whole
    // block.
    ImGui::BeginGroup();
    draw_metrics_lines(window);
    ImGui::EndGroup();
    if (ImGui::IsItemHovered()) draw_tooltip();
  }
  if (p->no_background) ImGui::PopStyleColor(1);
  if (padded) ImGui::PopStyleVar(1);
  // ImGui wants End after every Begin, whatever Begin returned, so this stays outside the if.
  ImGui::End();
}

void draw_metrics_menu(panel* window) {
  if (!begin_area_menu()) return;
  metrics_params* p = static_cast<metrics_params*>(get_panel_params(window, metrics_params_bytes));
  float line = ImGui::GetTextLineHeight();
  char label[128];
  if (ImGui::BeginMenu(get_ui_text(691))) {
    ImGui::TextColored(core_row_colour(CCOL_MGREY), "%s", get_ui_text(762));
    ImGui::Spacing();
    checkbox_byte_inverted(get_ui_text(888), &p->no_ping_colour);
    checkbox_byte_inverted(get_ui_text(889), &p->no_tick_colour);
    // ImGui takes the id only from "###" on, so the field keeps its identity when the translated
    // text changes.
    _snprintf(label, sizeof label - 1, "%s###metricfmt", get_ui_text(891));
    label[sizeof label - 1] = 0;
    ImGui::SetNextItemWidth(ceilf(10 * line));
    // If the field is emptied, this frame's lines use the default in a local copy, and
    // draw_metrics writes it into the blob on the next frame.
    ImGui::InputText(label, p->format, metrics_format_bytes);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", get_ui_text(890));
    ImGui::EndMenu();
  }
  if (ImGui::BeginMenu(get_ui_text(688))) {
    ImGui::TextColored(core_row_colour(CCOL_MGREY), "%s", get_ui_text(763));
    checkbox_byte_inverted(get_ui_text(663), &p->no_background);
    menu_padding_input("metrpad", p->padding);
    ImGui::EndMenu();
  }
  draw_position_menu(window);
  // Closes what begin_area_menu left open when it returned true: one style variable and the popup.
  ImGui::PopStyleVar(1);
  ImGui::EndPopup();
}

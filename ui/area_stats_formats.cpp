// The two small template languages of the area stats windows: "@1".."@6"
// in the row template stand for a row's amounts, rates and percents, in the
// title template for the group's totals, the target's name and the sum of
// the shown values. A template is read byte by byte; it is never handed to
// a formatter as its format.
#include <cmath>
#include <cstring>

#include "combat/combat_context.h"
#include "combat/name_tables.h"
#include "foundation/format.h"
#include "foundation/string_table.h"
#include "ui/area_stats.h"

namespace {

constexpr uint32_t row_piece_bytes = 64;    // an expanded row placeholder: at most 63 bytes
constexpr uint32_t title_piece_bytes = 40;  // an expanded title placeholder

// Appends at most limit bytes of text to out (length *used of 384 bytes).
void append(char* out, uint32_t* used, const char* text, uint32_t limit) {
  // The text is cut twice: to limit, then to the room left before the terminator. *used must not
  // exceed panel_text_bytes - 1 on entry, or the unsigned subtraction wraps and the copy runs past
  // out.
  uint32_t n = (uint32_t)strlen(text);
  if (n > limit) n = limit;
  if (n > panel_text_bytes - 1 - *used) n = panel_text_bytes - 1 - *used;
  memcpy(out + *used, text, n);
  *used += n;
  // Terminated after each piece, so out is a valid string even if nothing follows.
  out[*used] = 0;
}

// Gives the column width for "%*s" by formatting the value the way the row numbers are formatted
// and taking its length. The result stays within 1..63, so a failed or empty format still yields a
// usable width.
uint32_t number_width(float value) {
  char text[row_piece_bytes];
  int n = format_number(value, text, sizeof text, 0, 0);
  if (n > (int)sizeof text - 1) n = (int)sizeof text - 1;
  return n < 1 ? 1 : (uint32_t)n;
}

// One row placeholder (1..6) of the built-in damage.
void row_piece(const chcli_params* p, const chcli_state* s, const cell_rates* cell, int which, char* piece) {
  // Placeholders 4..6 repeat 1..3 for the target: 5 gives target 1 and kind 2, the target's rate.
  int target = which > 3;
  int kind = target ? which - 3 : which;
  char number[row_piece_bytes];
  if (kind == 1) {
    format_number((float)(target ? cell->target_amount : cell->amount), number, sizeof number, 0, 0);
    // Padding needs the widest amount, which is kept in the window state. Without a state the
    // number is written unpadded.
    if (p->pad_values && s)
      format_text(piece, row_piece_bytes, "%*s", (int)number_width(s->amount_max), number);
    else
      format_text(piece, row_piece_bytes, "%s", number);
  } else if (kind == 2) {
    format_number((float)(target ? cell->target_per_second : cell->per_second), number, sizeof number, 0, 0);
    // With no_units set the empty string takes the place of the unit, so the same format serves
    // both cases.
    const char* unit = p->no_units ? "" : get_ui_text(1057);
    if (p->pad_values && s)
      format_text(piece, row_piece_bytes, "%*s%s", (int)number_width(s->amount_per_second_max), number, unit);
    else
      format_text(piece, row_piece_bytes, "%s%s", number, unit);
  } else {
    float percent = target ? cell->target_percent : cell->percent;
    // When padding, the percent gets three digits if the smallest and largest amounts are equal
    // and not zero, otherwise two: 7 becomes "  7%" or " 7%". A larger number is not cut, since
    // the width is a minimum.
    if (!p->pad_values || !s)
      format_text(piece, row_piece_bytes, "%.0f%%", percent);
    else if (s->amount_min != 0 && s->amount_min == s->amount_max)
      format_text(piece, row_piece_bytes, "%3.0f%%", percent);
    else
      format_text(piece, row_piece_bytes, "%2.0f%%", percent);
  }
}

// Chooses by the current map, so a window can switch templates when the map changes.
const char* template_of(const char* pve, const char* other) {
  return g_combat_context.pve_map ? pve : other;
}

// Copies the template, expanding each "@1".."@6" with expand(n, piece).
template <typename F>
uint32_t expand_template(const char* format, uint32_t format_bytes, char* out, uint32_t piece_limit, F expand) {
  uint32_t used = 0;
  out[0] = 0;
  char piece[row_piece_bytes];
  // The scan ends at the array's size, a zero byte or a full out, so a template that fills its
  // array without a terminator is still read within bounds.
  for (uint32_t i = 0; i < format_bytes && format[i] && used < panel_text_bytes - 1; i++) {
    char c = format[i];
    // The next index is tested before it is read. An "@" not followed by 1..6 is copied as it
    // stands, so "@7" stays "@7".
    if (c == '@' && i + 1 < format_bytes && format[i + 1] >= '1' && format[i + 1] <= '6') {
      // Emptied first, so an expand that writes nothing adds nothing instead of repeating the
      // piece before it.
      piece[0] = 0;
      expand(format[i + 1] - '0', piece);
      append(out, &used, piece, piece_limit);
      i++;
      continue;
    }
    // The loop condition leaves room for this byte and its terminator.
    out[used++] = c;
    out[used] = 0;
  }
  return used;
}

// The decimals of the shown sum: none, except below 1, where the value shows
// its first significant digit (0.05: two), and one more for a negative sum.
int sum_decimals(float total) {
  int decimals = 0;
  if (total > 0 && total < 1) {
    float step = 1.0f;
    // For 0.5 the step falls from 1 to 0.1 and stops at one decimal; for 0.05 it goes on to 0.01
    // and stops at two. The cap of 10 bounds the loop for tiny values.
    while (step > total && decimals < 10) {
      step /= 10.0f;
      decimals++;
    }
  }
  // A sum of -3 therefore prints as -3.0.
  if (total < 0) decimals++;
  return decimals;
}

// Tries the fight's own name entry first, if it is not the default one and is already named, then
// the current target agent, then "-". The string is not copied here; format_area_title formats it
// at once.
const char* target_name() {
  combat_context* c = &g_combat_context;
  name_entry* fight = c->fight_name_entry;
  if (fight && fight != c->default_name_entry && fight->state == name_named) return fight->name;
  agent_record* target = get_target_agent(c, 1);
  if (target && target != c->null_agent && target->name) return target->name;
  return "-";
}

}  // namespace

uint32_t format_area_row(panel* window, agent_record*, const cell_rates* cell, float sort_value, char* out) {
  const chcli_params* p = static_cast<const chcli_params*>(get_panel_params(window, chcli_params_bytes));
  const chcli_state* s =
      window->state && window->state_size >= chcli_state_bytes ? static_cast<const chcli_state*>(window->state) : nullptr;
  out[0] = 0;
  uint32_t used = 0;
  // A chosen statistic bypasses the template: the row is the sort value plus the kind's unit. A
  // kind of 0 or one outside the table falls through to the template.
  if (p->stat_kind != 0 && p->stat_kind < stat_kind_count) {
    char number[row_piece_bytes];
    format_number(sort_value, number, sizeof number, 0, -1);
    append(out, &used, number, row_piece_bytes - 1);
    const stat_kind& kind = get_stat_kind_table(&g_combat_context)[p->stat_kind];
    if (kind.unit && !p->no_units) append(out, &used, kind.unit, row_piece_bytes - 1);
    return used;
  }
  const char* format = template_of(p->row_format_pve, p->row_format_other);
  // An empty template means the default. The literal is shorter than the size passed below, but
  // its terminator ends the scan.
  if (!format[0]) format = "@1 (@2, @3)";
  return expand_template(format, sizeof p->row_format_pve, out, row_piece_bytes - 1,
                         [&](int which, char* piece) { row_piece(p, s, cell, which, piece); });
}

uint32_t format_area_title(panel* window, const area_group* g, char* out) {
  const chcli_params* p = static_cast<const chcli_params*>(get_panel_params(window, chcli_params_bytes));
  const chcli_state* s =
      window->state && window->state_size >= chcli_state_bytes ? static_cast<const chcli_state*>(window->state) : nullptr;
  // With a statistic chosen, @1 to @4 show zero, because the group's totals belong to the damage
  // view; @6 then carries the sum.
  int kind = p->stat_kind != 0;
  const char* per_second = p->no_units ? "" : "/s";
  const char* format = template_of(p->title_format_pve, p->title_format_other);
  // The lambda writes up to title_piece_bytes into the buffer owned by expand_template, so
  // title_piece_bytes must not exceed row_piece_bytes.
  return expand_template(format, sizeof p->title_format_pve, out, title_piece_bytes - 1, [&](int which, char* piece) {
    char number[title_piece_bytes];
    switch (which) {
      case 1:
      case 3:
        format_number(kind ? 0.0f : (float)(which == 1 ? g->total_per_second : g->target_total_per_second), number,
                      sizeof number, 0, 0);
        format_text(piece, title_piece_bytes, "%s%s", number, per_second);
        break;
      case 2:
      case 4:
        format_number(kind ? 0.0f : (float)(which == 2 ? g->total : g->target_total), number, sizeof number, 0, 0);
        format_text(piece, title_piece_bytes, "%s", number);
        break;
      case 5:
        format_text(piece, title_piece_bytes, "%s", target_name());
        break;
      case 6: {
        float total = s ? s->value_total : 0.0f;
        const char* unit = "";
        // The range test comes before the table lookup, so a kind outside the table prints the sum
        // without a unit.
        if (kind && !p->no_units && p->stat_kind < stat_kind_count) {
          const stat_kind& k = get_stat_kind_table(&g_combat_context)[p->stat_kind];
          if (k.unit) unit = k.unit;
        }
        format_text(piece, title_piece_bytes, "%.*f%s", sum_decimals(total), total, unit);
        break;
      }
    }
  });
}

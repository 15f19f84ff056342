/*
 * Prints the contents of the area buffs windows for a test to read. print_area_buffs_windows hands
 * two callbacks to print_numbered_windows: shown_on_pve checks a window's blocks and its
 * visibility, and print_window casts those blocks and prints from them. The drawn rows and the
 * refreshed sums are separate arrays in the state, joined here by agent pointer.
 */
#include "standin/standin_area_buffs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "combat/agent_record.h"
#include "standin/standin_windows.h"
#include "ui/area_buffs.h"
#include "ui/panel_registry.h"

namespace {

// A null results array counts as empty, and the scan stays within bufftable_max_rows whatever
// result_count says. The returned pointer leads into the window's own state, so it is good only
// until that state changes.
const bufftable_row* stored_row(const bufftable_state* s, const agent_record* a) {
  int32_t n = s->results ? s->result_count : 0;
  for (int32_t i = 0; i < n && i < (int32_t)bufftable_max_rows; i++)
    if (s->results[i].agent == a) return &s->results[i];
  return nullptr;
}

void print_window(const char* name, const panel* window) {
  const bufftable_state* s = static_cast<const bufftable_state*>(window->state);
  const bufftable_params* p = static_cast<const bufftable_params*>(window->params);
  const uint32_t* list = p->second_list ? p->buff_list_2 : p->buff_list_1;
  const char* title = window->title ? window->title : "";
  // ImGui hides everything from "###" on, so a title "Boons###x" prints as Boons.
  const char* id = strstr(title, "###");
  int32_t count = s->row_count < 0 ? 0 : s->row_count > (int32_t)bufftable_max_rows ? (int32_t)bufftable_max_rows
                                                                                      : s->row_count;
  // The list ends at its first zero id, or at buff_list_slots when it is full.
  uint32_t length = 0;
  while (length < buff_list_slots && list[length]) length++;
  auto shown = [&](uint32_t k) { return s->column_sums && s->column_sums[k] != 0; };
  std::string columns;
  for (uint32_t k = 0; k < length; k++)
    if (shown(k)) columns += " " + std::to_string(list[k]);
  printf("standin: area buffs %s \"%.*s\": %d rows, columns%s\n", name, id ? (int)(id - title) : (int)strlen(title),
         title, (int)count, columns.c_str());
  for (int32_t r = 0; r < count; r++) {
    const agent_record* a = s->rows[r];
    std::string cells;
    for (uint32_t k = 0; s->cells && k < length; k++) {
      if (!shown(k)) continue;
      // the text the draw put in the cell
      float v = s->cells[(size_t)r * buff_list_slots + k] / 1000;
      char text[64];
      // Cells are stored in thousandths, with buff_list_slots of them per row whatever the list's
      // length. A stored 500 becomes 0.5 and prints as 50; from a stored 1000000 on the text is
      // "!".
      if (v < 1000) snprintf(text, sizeof text, "%.0f", v * 100);
      else snprintf(text, sizeof text, "!");
      cells += " " + std::to_string(list[k]) + "=" + text;
    }
    printf("standin: area buffs %s row %d: %s |%s\n", name, (int)r + 1, a && a->name ? a->name : "?", cells.c_str());
  }
  int second = p->second_list != 0;
  for (int32_t r = 0; r < count; r++) {
    const agent_record* a = s->rows[r];
    // A drawn row whose agent has no stored result gets no sums line.
    const bufftable_row* row = stored_row(s, a);
    if (!row) continue;
    std::string sums;
    for (uint32_t k = 0; k < length; k++) {
      if (!shown(k)) continue;
      char text[96];
      snprintf(text, sizeof text, " | %u given %.0f received %.0f", list[k],
               (second ? row->given_2 : row->given_1)[k], (second ? row->received_2 : row->received_1)[k]);
      sums += text;
    }
    printf("standin: area buffs %s sums %s: duration %.0f%s\n", name, a && a->name ? a->name : "?", row->duration,
           sums.c_str());
  }
}

// A window with its blocks, shown on PvE maps.
int shown_on_pve(const panel* window) {
  // The sizes are compared before the casts, so a block smaller than the expected structure is
  // never read.
  if (!window->state || window->state_size < sizeof(bufftable_state) || !window->params ||
      window->params_size < sizeof(bufftable_params))
    return 0;
  const bufftable_state* s = static_cast<const bufftable_state*>(window->state);
  return s->visible_pve && *s->visible_pve;
}

}  // namespace

int print_area_buffs_windows() { return print_numbered_windows("area buffs", "bufftable", shown_on_pve, print_window); }

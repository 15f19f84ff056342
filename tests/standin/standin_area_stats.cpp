/*
 * Prints the area stats windows shown on PvE maps through the shared walker
 * print_numbered_windows. shown_on_pve filters the windows, and print_window lists the drawn rows,
 * finding each one's damage by agent pointer because the drawn order may differ from the stored
 * order.
 */
#include "standin/standin_area_stats.h"

#include <cstdio>
#include <cstring>

#include "combat/agent_record.h"
#include "standin/standin_windows.h"
#include "ui/area_stats.h"
#include "ui/panel_registry.h"

namespace {

void print_window(const char* name, const panel* window) {
  const chcli_state* s = static_cast<const chcli_state*>(window->state);
  const char* title = window->title ? window->title : "";
  const char* id = strstr(title, "###");
  // Clamped to 0..chcli_max_rows, since the count indexes rows, players and summaries alike.
  int32_t count = s->row_count < 0 ? 0 : s->row_count > (int32_t)chcli_max_rows ? (int32_t)chcli_max_rows : s->row_count;
  printf("standin: area stats %s \"%.*s\": %d rows\n", name, id ? (int)(id - title) : (int)strlen(title), title,
         (int)count);
  for (int32_t r = 0; r < count; r++) {
    const agent_record* a = s->rows[r];
    // the amount the refresh stored beside the same player
    long long amount = -1;
    // Without a match the amount stays -1, which tells a missing player from one with 0 damage.
    for (int32_t i = 0; i < count; i++)
      if (s->players[i] == a) amount = s->summaries[i].foe_out_all;
    printf("standin: area stats %s row %d: %s %lld\n", name, (int)r + 1, a && a->name ? a->name : "?", amount);
  }
}

// A window with its state block, shown on PvE maps.
int shown_on_pve(const panel* window) {
  if (!window->state || window->state_size < sizeof(chcli_state)) return 0;
  const chcli_state* s = static_cast<const chcli_state*>(window->state);
  return s->visible_pve && *s->visible_pve;
}

}  // namespace

int print_area_stats_windows() { return print_numbered_windows("area stats", "chcli", shown_on_pve, print_window); }

#include "ui/area_buffs_hooks.h"

#include <windows.h>

#include <cstring>

#include "ui/panel_registry.h"

area_buffs_hooks g_area_buffs_hooks;
volatile long g_area_buffs_hook_calls[area_buffs_hook_count];

namespace {

struct hooks_at_load {
  hooks_at_load() { reset_area_buffs_hooks(); }
} hooks_at_load_instance;

}  // namespace

void show_squad_buff_graph(uint32_t buff_id, int incoming) {
  if (!g_panel_registry.panels) return;
  panel* squad = find_panel(&g_panel_registry, "squad");
  if (!squad) return;
  uint8_t* params = static_cast<uint8_t*>(get_panel_params(squad, squad_params_bytes));
  if (!params) return;
  int32_t id = (int32_t)buff_id;
  memcpy(params + squad_params_graph_buff, &id, sizeof id);
  params[incoming ? squad_params_show_buff_in : squad_params_show_buff_out] = 1;
  squad->visible = 1;
}

void reset_area_buffs_hooks() {
  area_buffs_hooks& h = g_area_buffs_hooks;
  h.show_squad_buff_graph = ::show_squad_buff_graph;  // in place
  for (int i = 0; i < area_buffs_hook_count; i++) g_area_buffs_hook_calls[i] = 0;
}

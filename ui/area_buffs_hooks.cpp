#include "ui/area_buffs_hooks.h"

#include <windows.h>

#include "ui/squad_window.h"

area_buffs_hooks g_area_buffs_hooks;
volatile long g_area_buffs_hook_calls[area_buffs_hook_count];

namespace {

struct hooks_at_load {
  hooks_at_load() { reset_area_buffs_hooks(); }
} hooks_at_load_instance;

}  // namespace

void show_squad_buff_graph(uint32_t buff_id, int incoming) { set_squad_graph_buff(buff_id, incoming); }

void reset_area_buffs_hooks() {
  area_buffs_hooks& h = g_area_buffs_hooks;
  h.show_squad_buff_graph = ::show_squad_buff_graph;  // in place
  for (int i = 0; i < area_buffs_hook_count; i++) g_area_buffs_hook_calls[i] = 0;
}

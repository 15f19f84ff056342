#include "ui/area_buffs_hooks.h"

#include <windows.h>

area_buffs_hooks g_area_buffs_hooks;
volatile long g_area_buffs_hook_calls[area_buffs_hook_count];

namespace {

void count(area_buffs_hook_id id) { InterlockedIncrement(&g_area_buffs_hook_calls[id]); }

void default_show_squad_buff_graph(uint32_t, int) { count(abhook_show_squad_buff_graph); }

struct hooks_at_load {
  hooks_at_load() { reset_area_buffs_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_area_buffs_hooks() {
  area_buffs_hooks& h = g_area_buffs_hooks;
  h.show_squad_buff_graph = default_show_squad_buff_graph;
  for (int i = 0; i < area_buffs_hook_count; i++) g_area_buffs_hook_calls[i] = 0;
}

/*
 * Fills the global hook table during static initialisation, so the slot already holds its routine
 * when main starts.
 */
#include "ui/area_buffs_hooks.h"

#include "ui/squad_window.h"

area_buffs_hooks g_area_buffs_hooks;

namespace {

struct hooks_at_load {
  hooks_at_load() { reset_area_buffs_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_area_buffs_hooks() {
  area_buffs_hooks& h = g_area_buffs_hooks;
  h.show_squad_buff_graph = set_squad_graph_buff;  // in place
}

// Calls the area buffs windows make into other windows. Each is a slot of
// g_area_buffs_hooks holding the routine that does the work; tests may put
// their own.
#pragma once
#include <cstdint>

struct area_buffs_hooks {
  // A click on a column header: the squad window's buff graphs take this
  // buff id, their outgoing graph (outgoing mode) or incoming graph is
  // switched on, and the squad window is shown and its graphs refreshed
  // (set_squad_graph_buff). Nothing when there is no squad window.
  void (*show_squad_buff_graph)(uint32_t buff_id, int incoming);
};

extern area_buffs_hooks g_area_buffs_hooks;

// Puts every slot back to its default.
void reset_area_buffs_hooks();

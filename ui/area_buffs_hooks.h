// Calls the area buffs windows make into windows that are not in place yet.
// Each is a slot of g_area_buffs_hooks whose default does nothing and counts
// its calls in g_area_buffs_hook_calls; the window that takes the call puts
// its routine in the slot, tests may put their own.
#pragma once
#include <cstdint>

struct area_buffs_hooks {
  // A click on a column header: the squad window's buff graphs take this
  // buff id, their outgoing graph (outgoing mode) or incoming graph is
  // switched on, and the squad window is shown.
  void (*show_squad_buff_graph)(uint32_t buff_id, int incoming);
};

enum area_buffs_hook_id {
  abhook_show_squad_buff_graph,
  area_buffs_hook_count,
};

extern area_buffs_hooks g_area_buffs_hooks;
extern volatile long g_area_buffs_hook_calls[area_buffs_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_area_buffs_hooks();

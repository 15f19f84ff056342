// Calls the area buffs windows make into other windows. Each is a slot of
// g_area_buffs_hooks; a slot holds the routine that does the work (or, for a
// window not in place yet, a default that does nothing and counts its calls
// in g_area_buffs_hook_calls); tests may put their own.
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

// The squad window's params blob: the places a header click writes.
constexpr uint32_t squad_params_show_buff_out = 64;  // byte: the "buff out" graph shown
constexpr uint32_t squad_params_show_buff_in = 65;   // byte: the "buff in" graph shown
constexpr uint32_t squad_params_graph_buff = 68;     // i32: the buff of both buff graphs

// What a header click does: the panel named "squad" gets the buff id and the
// graph of the mode in its params and is made visible. Nothing when there is
// no squad window.
void show_squad_buff_graph(uint32_t buff_id, int incoming);

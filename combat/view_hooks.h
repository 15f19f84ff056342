// Calls the fight views, statistic kinds and breakdowns make into parts that
// are not in place yet: the choice of an agent's fight (segments and fight
// history), the window registry's lookups of a panel's runtime block and of
// the squad window's params. Each is a slot of g_view_hooks holding a
// default that does nothing useful and counts its calls in
// g_view_hook_calls, so that tests can see them; tests may also put their
// own routine in a slot.
#pragma once
#include <cstdint>

struct agent_record;
struct fight_view;

struct view_hooks {
  // Fills the view of the agent's fight: its viewed segment, current fight,
  // last closed segment or, with squad_combat set, the squad's combat or a
  // fight-history row. Returns 1. The default gives the agent's own
  // statistics over an empty span and the combat context's empty pool.
  int (*get_fight_view)(agent_record* agent, fight_view* view, int squad_combat);
  // The runtime block of the panel with this id, or null.
  void* (*panel_state_by_id)(int32_t panel_id);
  // The params blob of the panel named "squad", or null while it has none.
  uint8_t* (*squad_params)();
};

enum view_hook_id {
  vhook_get_fight_view,
  vhook_panel_state_by_id,
  vhook_squad_params,
  view_hook_count,
};

extern view_hooks g_view_hooks;
extern volatile long g_view_hook_calls[view_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_view_hooks();

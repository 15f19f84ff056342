/*
 * Fills the g_view_hooks slots with their starting routines and zeroes the call counts. The two
 * panel lookups answer null and count the call, while the fight view slot forwards to
 * get_fight_view and counts nothing here.
 */
#include "combat/view_hooks.h"

#include <windows.h>

#include <cstring>

#include "combat/combat_context.h"
#include "combat/fight_view.h"

view_hooks g_view_hooks;
volatile long g_view_hook_calls[view_hook_count];

namespace {

// Interlocked, so that simultaneous calls from different threads are each counted.
void count(view_hook_id id) { InterlockedIncrement(&g_view_hook_calls[id]); }

// the fight views of the agent records, in place
int agent_fight_view(agent_record* agent, fight_view* view, int squad_combat) {
  get_fight_view(agent, view, squad_combat);
  return 1;
}
void* default_panel_state_by_id(int32_t) {
  count(vhook_panel_state_by_id);
  return nullptr;
}
uint8_t* default_squad_params() {
  count(vhook_squad_params);
  return nullptr;
}

struct hooks_at_load {
  hooks_at_load() { reset_view_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_view_hooks() {
  view_hooks& h = g_view_hooks;
  h.get_fight_view = agent_fight_view;
  h.panel_state_by_id = default_panel_state_by_id;
  h.squad_params = default_squad_params;
  for (int i = 0; i < view_hook_count; i++) g_view_hook_calls[i] = 0;
}

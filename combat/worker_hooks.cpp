/*
 * Connects the worker passes to the routines that do their work, through the slots of
 * g_worker_hooks. A static object runs the reset at load, which gives eleven slots the program's
 * own routines; the squad graphs slot gets a stand-alone default that only counts.
 */
#include "combat/worker_hooks.h"

#include <windows.h>

#include "combat/agent_polling.h"
#include "combat/attributes.h"
#include "combat/game_values.h"
#include "combat/fight_history.h"
#include "combat/squad_combat.h"
#include "ui/area_buffs.h"
#include "ui/area_stats.h"
#include "ui/detail_window.h"

worker_hooks g_worker_hooks;
volatile long g_worker_hook_calls[worker_hook_count];

namespace {

void count(worker_hook_id id) { InterlockedIncrement(&g_worker_hook_calls[id]); }

void default_refresh_squad_graphs_window(combat_context*, uint32_t, agent_record**) {
  count(whook_refresh_squad_graphs_window);
}

// Without this load-time reset the slots would stay null and the first pass would call through a
// null pointer.
struct hooks_at_load {
  hooks_at_load() { reset_worker_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_worker_hooks() {
  worker_hooks& h = g_worker_hooks;
  h.poll_agent_state = ::poll_agent_state;  // in place
  h.advance_cast_progress = ::advance_cast_progress;  // in place
  h.sample_agent_tick = ::sample_agent_tick;  // in place
  h.read_agent_position = ::read_agent_position;  // in place
  h.has_build_id = ::has_build_id;  // in place
  h.has_active_buff = ::has_active_buff;  // in place
  h.purge_saved_agents = ::purge_saved_agents;          // in place
  h.history_combat_seconds = ::history_combat_seconds;  // in place
  h.refresh_area_stats_windows = ::refresh_area_stats_windows;  // in place
  h.refresh_area_buffs_windows = ::refresh_area_buffs_windows;  // in place
  h.refresh_detail_windows = ::refresh_detail_windows;  // in place
  // The only default here that raises a count; calls through the other slots go straight to their
  // routines.
  h.refresh_squad_graphs_window = default_refresh_squad_graphs_window;
  for (int i = 0; i < worker_hook_count; i++) g_worker_hook_calls[i] = 0;
}

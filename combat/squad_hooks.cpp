/*
 * Fills a table of routine pointers, so that a caller's target can be swapped at run time, and
 * keeps a call counter for each slot. Five slots get real routines, whose calls are not counted
 * here; the squad graphs refresh gets a stand-alone default that just counts.
 */
#include "combat/squad_hooks.h"

#include "evtc/log_agent.h"
#include "evtc/log_saving.h"
#include "ui/area_buffs.h"
#include "ui/area_stats.h"
#include "ui/detail_window.h"

squad_hooks g_squad_hooks;
volatile long g_squad_hook_calls[squad_hook_count];

namespace {

void count(squad_hook_id id) { InterlockedIncrement(&g_squad_hook_calls[id]); }

void default_queue_squad_graphs_refresh(HANDLE) { count(shook_queue_squad_graphs_refresh); }

// Runs reset_squad_hooks during static initialization; until then the slots are null.
struct hooks_at_load {
  hooks_at_load() { reset_squad_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_squad_hooks() {
  squad_hooks& h = g_squad_hooks;
  h.save_log_thread = ::save_log_thread;    // in place
  h.log_agent_filter = ::log_agent_filter;  // in place
  h.queue_area_stats_refreshes = ::queue_area_stats_refreshes;  // in place
  h.queue_area_buffs_refreshes = ::queue_area_buffs_refreshes;  // in place
  h.queue_detail_refreshes = ::queue_detail_refreshes;  // in place
  h.queue_squad_graphs_refresh = default_queue_squad_graphs_refresh;
  for (int i = 0; i < squad_hook_count; i++) g_squad_hook_calls[i] = 0;
}

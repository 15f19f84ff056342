// Calls the squad combat state, the statistics and the fight history make
// into other parts: the log save thread and the agent filter of the combat
// log writer (in place: the slots hold the real routines), and the refresh
// requests of the windows. Each window slot holds a default that does
// nothing and counts its calls in g_squad_hook_calls; tests may put their
// own routine in any slot.
#pragma once
#include <windows.h>
#include <cstdint>

struct agent_record;
struct combat_context;
struct log_save_request;

struct squad_hooks {
  // combat log writer: the save of one log, run on a thread of its own that
  // owns the request (it frees it)
  DWORD (*save_log_thread)(log_save_request* request);
  // combat log writer: 1 when the agent may enter the encounter log
  int (*log_agent_filter)(combat_context* ctx, agent_record* agent);
  // the windows' refresh requests, queued to the stats worker's thread
  void (*queue_area_stats_refreshes)(HANDLE worker);
  void (*queue_area_buffs_refreshes)(HANDLE worker);
  void (*queue_detail_refreshes)(HANDLE worker);
  void (*queue_squad_graphs_refresh)(HANDLE worker);
};

enum squad_hook_id {
  shook_save_log_thread,
  shook_log_agent_filter,
  shook_queue_area_stats_refreshes,
  shook_queue_area_buffs_refreshes,
  shook_queue_detail_refreshes,
  shook_queue_squad_graphs_refresh,
  squad_hook_count,
};

extern squad_hooks g_squad_hooks;
extern volatile long g_squad_hook_calls[squad_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_squad_hooks();

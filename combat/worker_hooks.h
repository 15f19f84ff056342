// Calls the worker passes and the condition tests make into parts of the
// program that are not in place yet: the agent polling and sampling, the
// bit sets of an agent, the saved-agent purge, the fight history and the
// window refreshes. Each is a slot of g_worker_hooks holding a default that
// does nothing (and gives the accessor's default value) and counts its calls
// in g_worker_hook_calls, so that tests can see them; tests may also put
// their own routine in a slot. The saved-agent purge and the history's
// combat seconds hold the real routines.
#pragma once
#include <cstdint>

struct agent_record;
struct combat_context;
struct fight_history_entry;

struct worker_hooks {
  // agent polling and game values
  void (*poll_agent_state)(agent_record* agent);
  void (*advance_cast_progress)(agent_record* agent);
  void (*sample_agent_tick)(agent_record* agent);
  // 1 and the agent's position in out[3] when it can be read, else 0
  int (*read_agent_position)(agent_record* agent, float* out);
  // the agent's bit sets: 0 for an id beyond the set or a missing set
  int (*has_build_id)(agent_record* agent, uint32_t id);
  int (*has_active_buff)(agent_record* agent, uint32_t skill_id);
  // combat state: departed squad members and old history
  void (*purge_saved_agents)(combat_context* ctx);
  // fight history: the combat seconds of an entry
  float (*history_combat_seconds)(fight_history_entry* entry);
  // window refreshes of the stats worker's pass, given the squad agents
  // collected for it (count of them in agents)
  void (*refresh_area_stats_windows)(combat_context* ctx, uint32_t count, agent_record** agents);
  void (*refresh_area_buffs_windows)(combat_context* ctx, uint32_t count, agent_record** agents);
  void (*refresh_detail_windows)(combat_context* ctx);
  void (*refresh_squad_graphs_window)(combat_context* ctx, uint32_t count, agent_record** agents);
};

enum worker_hook_id {
  whook_poll_agent_state,
  whook_advance_cast_progress,
  whook_sample_agent_tick,
  whook_read_agent_position,
  whook_has_build_id,
  whook_has_active_buff,
  whook_purge_saved_agents,
  whook_history_combat_seconds,
  whook_refresh_area_stats_windows,
  whook_refresh_area_buffs_windows,
  whook_refresh_detail_windows,
  whook_refresh_squad_graphs_window,
  worker_hook_count,
};

extern worker_hooks g_worker_hooks;
extern volatile long g_worker_hook_calls[worker_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_worker_hooks();

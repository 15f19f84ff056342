// The passes of the three timed workers, and the walk over the live agents
// they share. None of them processes events: what they find becomes events
// queued to the event thread.
#pragma once
#include <cstdint>

struct agent_record;
struct combat_context;

// Most squad agents the stats worker collects for the windows.
constexpr uint32_t max_panel_agents = 50;

// Calls visit(agent, user) for every agent of the slot list that passes the
// liveness test, in slot-list order; the null agent is never visited.
// Returns the number visited.
uint32_t for_each_live_agent(combat_context* ctx, void (*visit)(agent_record* agent, void* user), void* user);

// combat tick (every 100 ms): agent polling, the low tick-rate notice (state
// change 43), squad marker moves (53), squad size, tag point, combat seconds
// and the same-name skill links
void combat_tick(combat_context* ctx);
// stats worker (every 100 ms): saved-agent and history upkeep, then the
// window refreshes from up to 50 squad agents
void refresh_panels(combat_context* ctx);
// agent thread (every 10 ms): cast progress and tick sampling of every agent
void tick_agents(combat_context* ctx);

// Steps of the combat tick, also run on their own by tests.
void announce_low_tick_rate(combat_context* ctx);
void announce_squad_markers(combat_context* ctx);
void link_same_name_skills(combat_context* ctx);
// Collects up to max squad agents into out, under the agent lock, setting
// each one's row flag; returns the count.
uint32_t collect_squad_agents(combat_context* ctx, agent_record** out, uint32_t max);

// For the window refreshes of the stats worker: 1 (and last := now) when
// more than interval ms have passed since *last (timeGetTime ms, across the
// counter's wrap), else 0.
int panel_refresh_due(uint64_t* last, uint32_t interval, uint32_t now);
// After a window's refresh that began at start (precise ms): sleeps
// alertably as long as the refresh took, so queued refresh requests run.
void yield_after_refresh(uint64_t start);

// Agent polling: the combat tick's 100 ms poll of every tracked agent's game
// values (state changes queued when they change), the agent thread's 10 ms
// cast progress and tick sampling, an agent's own entry into and exit from
// combat, and the descriptor of an agent handed to extensions.
#pragma once
#include <cstdint>

struct agent_record;
struct agent_stats;
struct extension_agent;

// every 100 ms on the combat tick thread
void poll_agent_state(agent_record* agent);
// every 10 ms on the agent thread, in this order
void advance_cast_progress(agent_record* agent);
void sample_agent_tick(agent_record* agent);
// the combat-state hook, on a game thread; a squad combat may start
void enter_agent_combat(agent_record* agent);
void leave_agent_combat(agent_record* agent);
// the agent's descriptor for a combat notice (the block comes zero-filled)
void fill_extension_agent(agent_record* agent, extension_agent* out);

// (next sample tick - current server tick) x 40 ms, 0 when due
uint32_t ms_until_sample(agent_record* agent);
// zero the squad-fight and the total counter sets
void clear_second_counters(agent_stats* stats);
void clear_third_counters(agent_stats* stats);

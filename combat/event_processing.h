// Event processing on the event thread: every queued combat_event is
// completed (enrich_event), weighed for the squad, credited for downs and
// kills, written to the message log, appended to the running map and
// encounter logs, applied to the statistics of both sides and their owners,
// and handed to the extensions after a delay. Local events (the game's own
// combat callback) take the short road of process_local_event. The block
// itself is freed by the procedure that called these (on_event_apc and
// on_local_event_apc).
#pragma once
#include <cstdint>

struct agent_record;
struct combat_context;
struct combat_event;

// Completes an event in place from its two agents (the null_agent, or null,
// standing for none).
void enrich_event(combat_context* ctx, combat_event* event, agent_record* src, agent_record* dst);
void process_event(combat_context* ctx, combat_event* event);
void process_local_event(combat_context* ctx, combat_event* event);

// The same on the one combat_context: the routines of the event thread's
// procedures.
void process_queued_event(combat_event* event);
void process_queued_local_event(combat_event* event);

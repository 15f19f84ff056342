// Fight segments: when a squad member's fight ends it is closed into an
// agent_fight_segment (combat/fight_segment.h) at the head of the agent's
// chain, newest first, so the windows can show an earlier fight; the stats
// worker trims each chain to history_length_individual segments.
#pragma once
#include <cstdint>

struct agent_record;

// 0 too early (force 0 within 2200 ms of the combat entry), 1 not closed, 2 a
// segment was closed: the fight's pool moves into it and the agent starts a
// fresh pool and fight counters. Takes the agent's own lock.
int close_fight_segment(agent_record* agent, int force);
// At most one segment per call, 12000 ms apart, always keeping 2.
void trim_agent_segments(agent_record* agent);
// Segments in the agent's chain.
uint32_t count_agent_segments(agent_record* agent);

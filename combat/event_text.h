// Event text: processed combat events as lines of colour markup, for the
// message log's combat channels and the agent detail window's event list.
// Names (agents, species, gadgets, skills) enter the lines as plain data:
// never as a format, and with any colour tag in them defused.
#pragma once
#include <cstdint>

struct agent_record;
struct combat_event;

constexpr uint32_t event_text_bytes = 384;

enum event_side_mode {
  side_mode_names = 0,   // agent texts "name:instance" (the message log)
  side_mode_target = 1,  // the destination's side name, time before the reference
  side_mode_source = 2,  // the source's side name, time before the reference
};

// The line of a processed event in out (size bytes), long or short form;
// returns the characters written, 0 when the event has no line. Side modes 1
// and 2 start the line with "-" and the time from the event to the reference
// time (ms).
uint32_t format_event_text(const combat_event* event, agent_record* source, agent_record* target, char* out,
                           uint32_t size, int side_mode, uint64_t reference_time, int long_form);
// The line of a local event.
uint32_t format_local_event_text(const combat_event* event, agent_record* source, agent_record* target,
                                 char* out, uint32_t size);

const char* pick_iff_colour(uint32_t code);
const char* pick_result_colour(uint32_t result, uint32_t shields);
const char* pick_buff_colour(uint32_t buff);

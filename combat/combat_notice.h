// combat_notice: what a timer-queue timer hands to the extensions' combat
// callbacks some time after the fact (extensions/extension_delivery.h). Built
// zero-filled with alloc_bytes where the fact happens (event processing, agent
// removal and squad membership, target changes); the delivery frees it.
// Absent parts are all zeroes.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "combat/combat_event.h"
#include "extensions/extension_agent.h"

struct agent_record;
struct combat_context;

struct combat_notice {
  uint64_t sequence_id;     // combat event notices: the counter's new value; others 0
  const char* skill_name;   // the event's skill name (the skill table's text), or null
  HANDLE timer;             // the timer that delivers it
  uint16_t source_present;
  extension_agent source;
  uint16_t destination_present;
  extension_agent destination;
  uint16_t event_present;
  evtc_event event;         // the event's 64 bytes as they stood when it was built
  // The room of the rest of a combat_event; only the 64 bytes above are
  // copied. The delivery uses its first word to hand the notice over between
  // the thread that armed the timer and the timer's callback.
  volatile LONG timer_stage;
  uint8_t event_rest[36];
};

static_assert(sizeof(combat_notice) == 216, "combat_notice is 216 bytes");
static_assert(offsetof(combat_notice, skill_name) == 8 && offsetof(combat_notice, timer) == 16 &&
                  offsetof(combat_notice, source_present) == 24 && offsetof(combat_notice, source) == 32 &&
                  offsetof(combat_notice, destination_present) == 64 &&
                  offsetof(combat_notice, destination) == 72 && offsetof(combat_notice, event_present) == 104 &&
                  offsetof(combat_notice, event) == 112 && offsetof(combat_notice, timer_stage) == 176,
              "combat_notice field offsets");

// The delays: area notices reach combat_cb after this long, local ones reach
// combat_local_cb after min_timer_delay (foundation/text_log.h).
constexpr uint32_t area_notice_delay_ms = 2790;

// Builds the notice of a processed event and arms its timer: the source and
// destination descriptors from their records (fill_extension_agent), or, for a
// missing record, an empty name and the event's raw src / dst; the next
// sequence id; the event's skill name; the 64 event bytes. deliver_area_event
// counts on the combat context's area counter and delivers to combat_cb,
// deliver_local_event on the local counter to combat_local_cb. Returns the
// notice, or null when its timer could not be armed (the notice is freed).
combat_notice* deliver_area_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                  agent_record* dst);
combat_notice* deliver_local_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                   agent_record* dst);

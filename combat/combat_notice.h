// combat_notice: what a timer-queue timer hands to the extensions' combat
// callbacks some time after the fact. Built zero-filled with alloc_bytes
// where the fact happens; the timer's callback delivers it and frees it with
// its timer. Absent parts are all zeroes.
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
  uint8_t event_rest[40];   // the room of the rest of a combat_event; left zero
};

static_assert(sizeof(combat_notice) == 216, "combat_notice is 216 bytes");
static_assert(offsetof(combat_notice, skill_name) == 8 && offsetof(combat_notice, timer) == 16 &&
                  offsetof(combat_notice, source_present) == 24 && offsetof(combat_notice, source) == 32 &&
                  offsetof(combat_notice, destination_present) == 64 &&
                  offsetof(combat_notice, destination) == 72 && offsetof(combat_notice, event_present) == 104 &&
                  offsetof(combat_notice, event) == 112,
              "combat_notice field offsets");

// Area notices reach the extensions this long after they were built; local
// ones after min_timer_delay (foundation/text_log.h).
constexpr uint32_t area_notice_delay_ms = 2790;

// Builds the notice of a processed event and arms its one-shot timer: the
// source and destination descriptors from their records (fill_extension_agent),
// or, for a missing record, an empty name and the event's raw src / dst; the
// next sequence id; the event's skill name; the 64 event bytes.
// deliver_area_event counts on the combat context's area counter and fires
// notify_extensions_combat 2790 ms later; deliver_local_event counts on the
// local counter and fires notify_extensions_local after min_timer_delay.
// Returns the notice, or null when its timer could not be made (the notice
// is then freed: nothing would ever deliver or free it). The pointer only
// tells success: once armed, the notice belongs to its timer, which may have
// run and freed it already.
combat_notice* deliver_area_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                  agent_record* dst);
combat_notice* deliver_local_event(combat_context* ctx, const evtc_event* event, agent_record* src,
                                   agent_record* dst);

// The timer maker the deliveries use (CreateTimerQueueTimer; tests replace it).
extern BOOL(WINAPI* create_notice_timer)(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback,
                                         PVOID context, DWORD due, DWORD period, ULONG flags);

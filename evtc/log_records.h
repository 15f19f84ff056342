// The in-memory records of a running combat log. The event processing
// appends one log_event per logged event to the encounter log's and the map
// log's event lists; the log writer turns the lists into the EVTC file, where
// the first 64 bytes of each record become one event record.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/combat_event.h"

// One element of a log's event list (an item_pool of 72-byte items).
struct log_event {
  evtc_event ev;
  uint8_t category;  // the combat_event's category; 0 for events the writer makes
  // An event with either held flag set is written only once it is released.
  uint8_t held_a;  // the event carried skip_encounter_log (always 0 in the map log)
  uint8_t held_b;  // the event carried hold_until_agent_logged
  uint8_t zero[5];
};

static_assert(sizeof(log_event) == 72, "log_event is 72 bytes");
static_assert(offsetof(log_event, ev) == 0 && offsetof(log_event, category) == 64 &&
                  offsetof(log_event, held_a) == 65 && offsetof(log_event, held_b) == 66 &&
                  offsetof(log_event, zero) == 67,
              "log_event field offsets");


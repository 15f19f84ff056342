/*
 * Holds the table of routines that event processing calls through, with one call counter per slot.
 * A static object fills the table while the program loads, so no caller has to set it up first.
 */
#include "combat/event_hooks.h"

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_notice.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"

event_hooks g_event_hooks;
volatile long g_event_hook_calls[event_hook_count];

namespace {

struct hooks_at_load {
  hooks_at_load() { reset_event_hooks(); }
} hooks_at_load_instance;

}  // namespace

// Calling it again undoes replaced slots. The stores take no lock, so no other thread may be
// calling through a slot meanwhile.
void reset_event_hooks() {
  event_hooks& h = g_event_hooks;
  h.apply_event_to_agent = ::apply_event_to_agent;  // in place
  h.add_stat_counter = ::add_stat_counter;          // in place
  h.get_event_damage = ::get_event_damage;          // in place
  h.is_moving = ::is_moving;                        // in place
  h.get_agent_level_alt = ::get_agent_level_alt;    // in place
  h.get_agent_dead_state = ::get_agent_dead_state;  // in place
  h.deliver_area_event = ::deliver_area_event;      // in place
  h.deliver_local_event = ::deliver_local_event;    // in place
  for (int i = 0; i < event_hook_count; i++) g_event_hook_calls[i] = 0;
}

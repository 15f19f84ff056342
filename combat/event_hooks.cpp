#include "combat/event_hooks.h"

#include "combat/combat_notice.h"
#include "combat/game_values.h"

event_hooks g_event_hooks;
volatile long g_event_hook_calls[event_hook_count];

namespace {

void count(event_hook_id id) { InterlockedIncrement(&g_event_hook_calls[id]); }

void default_apply_event_to_agent(agent_record*, combat_event*, agent_record*, agent_record*) {
  count(ehook_apply_event_to_agent);
}
void default_add_stat_counter(agent_stats*, uint32_t, float) { count(ehook_add_stat_counter); }
int32_t default_get_event_damage(const combat_event*) {
  count(ehook_get_event_damage);
  return 0;
}

struct hooks_at_load {
  hooks_at_load() { reset_event_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_event_hooks() {
  event_hooks& h = g_event_hooks;
  h.apply_event_to_agent = default_apply_event_to_agent;
  h.add_stat_counter = default_add_stat_counter;
  h.get_event_damage = default_get_event_damage;
  h.is_moving = ::is_moving;                        // in place
  h.get_agent_level_alt = ::get_agent_level_alt;    // in place
  h.get_agent_dead_state = ::get_agent_dead_state;  // in place
  h.deliver_area_event = ::deliver_area_event;      // in place
  h.deliver_local_event = ::deliver_local_event;    // in place
  for (int i = 0; i < event_hook_count; i++) g_event_hook_calls[i] = 0;
}

#include "combat/event_hooks.h"

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_notice.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "foundation/memory.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

event_hooks g_event_hooks;
volatile long g_event_hook_calls[event_hook_count];

namespace {

void count(event_hook_id id) { InterlockedIncrement(&g_event_hook_calls[id]); }

uint32_t default_get_agent_level_alt(agent_record* agent) {
  count(ehook_get_agent_level_alt);
  return agent && (agent->kind == agent_kind_gadget || agent->kind == agent_kind_attack_target) ? 4 : 0;
}


// Characters: their vital state; gadgets: 1 when their health is exactly 0.
uint16_t dead_state(agent_record* agent) {
  if (!agent) return 3;
  if (agent->kind == agent_kind_npc || agent->kind == agent_kind_player)
    return g_later_hooks.get_agent_vital_state(agent);
  if (agent->kind == agent_kind_gadget) return get_health_fraction(agent) == 0.0f ? 1 : 0;
  return 3;
}

struct hooks_at_load {
  hooks_at_load() { reset_event_hooks(); }
} hooks_at_load_instance;

}  // namespace

void describe_extension_agent(agent_record* agent, extension_agent* out) {
  combat_context* c = &g_combat_context;
  out->name = agent->name;
  out->id = agent->id;
  if (agent->kind == agent_kind_player) out->prof = agent->profession;
  else if (agent->kind == agent_kind_gadget || agent->kind == agent_kind_attack_target)
    out->prof = 0xFFFF0000u + agent->species_id;
  else out->prof = agent->species_id;
  int character = agent->kind == agent_kind_player || agent->kind == agent_kind_npc;
  out->team = character ? get_character_team(agent) : 0;
  if (agent->kind == agent_kind_player) {
    out->elite = agent->elite;
    out->self = is_self_agent(c, agent) ? 1 : 0;
    if (!agent->in_squad) {  // players outside the squad go over anonymously
      out->id = agent->profession;
      out->name = nullptr;
    }
  } else {
    out->elite = 0xFFFFFFFF;
  }
}

void reset_event_hooks() {
  event_hooks& h = g_event_hooks;
  h.apply_event_to_agent = ::apply_event_to_agent;  // in place
  h.add_stat_counter = ::add_stat_counter;          // in place
  h.get_event_damage = ::get_event_damage;          // in place
  h.is_moving = ::is_moving;                        // in place
  h.get_agent_level_alt = default_get_agent_level_alt;
  h.get_agent_dead_state = dead_state;    // made of the accessors in place
  h.deliver_area_event = ::deliver_area_event;    // in place
  h.deliver_local_event = ::deliver_local_event;  // in place
  for (int i = 0; i < event_hook_count; i++) g_event_hook_calls[i] = 0;
}

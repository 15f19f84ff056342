#include "combat/event_hooks.h"

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_notice.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "foundation/memory.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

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
uint32_t default_get_agent_level_alt(agent_record* agent) {
  count(ehook_get_agent_level_alt);
  return agent && (agent->kind == agent_kind_gadget || agent->kind == agent_kind_attack_target) ? 4 : 0;
}

// The game velocity of a live agent whose motion object is usable.
int velocity_is_set(agent_record* agent) {
  if (!is_agent_valid(agent)) return 0;
  void* motion = read_game_ptr_80_or_neg1(agent->game_agent);
  if (!motion || motion == (void*)~(uintptr_t)0 || !test_game_u32_32(motion)) return 0;
  float v[3];
  if (!get_agent_velocity(motion, v)) return 0;
  return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f;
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
  h.apply_event_to_agent = default_apply_event_to_agent;
  h.add_stat_counter = default_add_stat_counter;
  h.get_event_damage = default_get_event_damage;
  h.is_moving = velocity_is_set;          // made of the readers in place
  h.get_agent_level_alt = default_get_agent_level_alt;
  h.get_agent_dead_state = dead_state;    // made of the accessors in place
  h.deliver_area_event = ::deliver_area_event;    // in place
  h.deliver_local_event = ::deliver_local_event;  // in place
  for (int i = 0; i < event_hook_count; i++) g_event_hook_calls[i] = 0;
}

#include "combat/later_hooks.h"

#include <windows.h>

#include "combat/combat_context.h"
#include "combat/game_clock.h"

later_hooks g_later_hooks;
volatile long g_later_hook_calls[later_hook_count];

namespace {

void count(later_hook_id id) { InterlockedIncrement(&g_later_hook_calls[id]); }

skill_entry* default_ensure_skill_entry(uint32_t id, const char*) {
  count(hook_ensure_skill_entry);
  return skill_entry_by_id(&g_combat_context, id);
}
void default_read_skill_timing(skill_entry*) { count(hook_read_skill_timing); }
void default_emit_activation_hit(agent_record*, uint32_t) { count(hook_emit_activation_hit); }
void default_reset_polled_values(agent_record*) { count(hook_reset_polled_values); }
uint8_t default_get_character_flags(agent_record*) {
  count(hook_get_character_flags);
  return 0;
}
float default_get_agent_barrier(agent_record*, int) {
  count(hook_get_agent_barrier);
  return 0.0f;
}
float default_get_max_health(agent_record*, int) {
  count(hook_get_max_health);
  return 0.0f;
}
uint16_t default_get_agent_vital_state(agent_record*) {
  count(hook_get_agent_vital_state);
  return 3;
}
void* default_get_defiance_bar(agent_record*) {
  count(hook_get_defiance_bar);
  return nullptr;
}
uint16_t default_get_weapon_set(agent_record*) {
  count(hook_get_weapon_set);
  return 3;
}
int32_t default_get_log_prof(agent_record*) {
  count(hook_get_log_prof);
  return 0;
}
void default_set_buff_bit(agent_record*, uint32_t, int) { count(hook_set_buff_bit); }
uint32_t default_ms_until_sample(agent_record*) {
  count(hook_ms_until_sample);
  return 0;
}
void* default_get_game_character(agent_record*) {
  count(hook_get_game_character);
  return nullptr;
}
void default_fill_extension_agent(agent_record*, extension_agent*) { count(hook_fill_extension_agent); }
uint32_t default_count_buff_stacks(agent_record*, uint32_t, uint32_t, uint32_t* smallest) {
  count(hook_count_buff_stacks);
  if (smallest) *smallest = 0x7FFFFFFF;
  return 0;
}
void default_collect_removed_stacks(agent_record*, uint32_t, buff_removal_tally*) {
  count(hook_collect_removed_stacks);
}
void default_snapshot_agent_buffs(agent_record*, int) { count(hook_snapshot_agent_buffs); }
void* default_find_agent_buff_by_stack(agent_record*, uint32_t) {
  count(hook_find_agent_buff_by_stack);
  return nullptr;
}
void* default_find_agent_buff_by_skill(agent_record*, uint32_t) {
  count(hook_find_agent_buff_by_skill);
  return nullptr;
}
uint16_t default_get_buff_source_instance(void*) {
  count(hook_get_buff_source_instance);
  return 0;
}
void default_collect_hit_proc_buffs(agent_record*, agent_record*, int, item_pool*) {
  count(hook_collect_hit_proc_buffs);
}
void default_emit_estimated_buff_damage(agent_record*, item_pool*, int) {
  count(hook_emit_estimated_buff_damage);
}
void default_run_on_hit_hook(skill_entry*, agent_record*, agent_record*, combat_event*) {
  count(hook_run_on_hit_hook);
}
int default_has_on_hit_value(skill_entry*) {
  count(hook_has_on_hit_value);
  return 0;
}
float default_eval_on_hit_value(skill_entry*, agent_record*, agent_record*, agent_record*, uint32_t) {
  count(hook_eval_on_hit_value);
  return 0.0f;
}
void default_fact_evaluator() { count(hook_default_fact_evaluator); }
void default_start_combat(combat_context*) { count(hook_start_combat); }
void default_process_event(combat_event*) { count(hook_process_event); }
void default_process_local_event(combat_event*) { count(hook_process_local_event); }

struct hooks_at_load {
  hooks_at_load() { reset_later_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_later_hooks() {
  later_hooks& h = g_later_hooks;
  h.ensure_skill_entry = default_ensure_skill_entry;
  h.read_skill_timing = default_read_skill_timing;
  h.emit_activation_hit = default_emit_activation_hit;
  h.reset_polled_values = default_reset_polled_values;
  h.get_character_flags = default_get_character_flags;
  h.get_agent_barrier = default_get_agent_barrier;
  h.get_max_health = default_get_max_health;
  h.get_agent_vital_state = default_get_agent_vital_state;
  h.get_defiance_bar = default_get_defiance_bar;
  h.get_weapon_set = default_get_weapon_set;
  h.get_log_prof = default_get_log_prof;
  h.set_buff_bit = default_set_buff_bit;
  h.ms_until_sample = default_ms_until_sample;
  h.get_game_character = default_get_game_character;
  h.fill_extension_agent = default_fill_extension_agent;
  h.get_server_tick = ::get_server_tick;  // the game clock is in place
  h.count_buff_stacks = default_count_buff_stacks;
  h.collect_removed_stacks = default_collect_removed_stacks;
  h.snapshot_agent_buffs = default_snapshot_agent_buffs;
  h.find_agent_buff_by_stack = default_find_agent_buff_by_stack;
  h.find_agent_buff_by_skill = default_find_agent_buff_by_skill;
  h.get_buff_source_instance = default_get_buff_source_instance;
  h.collect_hit_proc_buffs = default_collect_hit_proc_buffs;
  h.emit_estimated_buff_damage = default_emit_estimated_buff_damage;
  h.run_on_hit_hook = default_run_on_hit_hook;
  h.has_on_hit_value = default_has_on_hit_value;
  h.eval_on_hit_value = default_eval_on_hit_value;
  h.default_fact_evaluator = default_fact_evaluator;
  h.start_combat = default_start_combat;
  h.process_event = default_process_event;
  h.process_local_event = default_process_local_event;
  for (int i = 0; i < later_hook_count; i++) g_later_hook_calls[i] = 0;
}

#include "combat/later_hooks.h"

#include <windows.h>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/event_hooks.h"
#include "combat/event_processing.h"
#include "combat/game_clock.h"
#include "combat/fight_history.h"
#include "combat/fight_segments.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/squad_combat.h"
#include "evtc/log_agent.h"
#include "evtc/log_saving.h"
#include "evtc/log_writer.h"
#include "foundation/item_pool.h"

later_hooks g_later_hooks;
volatile long g_later_hook_calls[later_hook_count];

namespace {

void count(later_hook_id id) { InterlockedIncrement(&g_later_hook_calls[id]); }

skill_entry* default_ensure_skill_entry(uint32_t id, const char*) {
  count(hook_ensure_skill_entry);
  return skill_entry_by_id(&g_combat_context, id);
}
int default_read_skill_timing(void*) {
  count(hook_read_skill_timing);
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

void default_notify_extensions_agent_added(agent_record*) { count(hook_notify_extensions_agent_added); }
void default_notify_extensions_agent_removed(agent_record*, int) { count(hook_notify_extensions_agent_removed); }
void default_notify_squad_membership(agent_record*, int) { count(hook_notify_squad_membership); }
void default_notify_agent_removed(agent_record*, int) { count(hook_notify_agent_removed); }
int default_relink_detail_window(void*, agent_record*) {
  count(hook_relink_detail_window);
  return 0;
}
void default_unlink_detail_window(void*) { count(hook_unlink_detail_window); }
void default_compute_gear_attributes(agent_record*) { count(hook_compute_gear_attributes); }
void default_read_gear_multipliers(void*, agent_record*) { count(hook_read_gear_multipliers); }
void default_sum_gear_attributes(void*, agent_record*) { count(hook_sum_gear_attributes); }
void default_scan_build(void*, agent_record*) { count(hook_scan_build); }
uint64_t default_gear_checksum(void*) {
  count(hook_gear_checksum);
  return 0;
}
uint64_t default_build_checksum(void*, agent_record*) {
  count(hook_build_checksum);
  return 0;
}
int default_has_marked_buff(agent_record*) {
  count(hook_has_marked_buff);
  return 0;
}
void default_collect_cast_proc_buffs(agent_record*, item_pool*) { count(hook_collect_cast_proc_buffs); }
uint32_t default_get_marker_generation() {
  count(hook_get_marker_generation);
  return 0;
}
void default_clear_map_session() { count(hook_clear_map_session); }

struct hooks_at_load {
  hooks_at_load() { reset_later_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_later_hooks() {
  later_hooks& h = g_later_hooks;
  h.ensure_skill_entry = default_ensure_skill_entry;
  h.read_skill_timing = default_read_skill_timing;
  h.emit_activation_hit = ::emit_activation_hit;  // in place
  h.reset_polled_values = ::reset_polled_values;  // in place
  h.get_character_flags = ::get_character_flags;  // in place
  h.get_agent_barrier = default_get_agent_barrier;
  h.get_max_health = default_get_max_health;
  h.get_agent_vital_state = ::get_agent_vital_state;  // in place
  h.get_defiance_bar = default_get_defiance_bar;
  h.get_weapon_set = default_get_weapon_set;
  h.get_log_prof = default_get_log_prof;
  h.set_buff_bit = default_set_buff_bit;
  h.ms_until_sample = default_ms_until_sample;
  h.get_game_character = ::get_game_character;  // in place
  h.fill_extension_agent = ::describe_extension_agent;  // the record's fields and the game values in place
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
  h.start_combat = ::start_combat;  // in place
  h.process_event = ::process_queued_event;              // in place
  h.process_local_event = ::process_queued_local_event;  // in place
  h.close_fight_segment = ::close_fight_segment;        // in place
  h.free_segment_chain = ::free_segment_chain;          // in place
  h.select_history_segment = ::select_history_segment;  // in place
  h.stop_combat = ::stop_combat;                        // in place
  h.reset_all_totals = ::reset_all_totals;              // in place
  h.reset_squad_totals = ::reset_squad_totals;          // in place
  h.add_log_agent = ::add_log_agent;                    // in place
  h.add_log_header_events = ::add_log_header_events;  // in place
  h.save_map_log = ::save_map_log;                    // in place
  h.notify_extensions_agent_added = default_notify_extensions_agent_added;
  h.notify_extensions_agent_removed = default_notify_extensions_agent_removed;
  h.notify_squad_membership = default_notify_squad_membership;
  h.notify_agent_removed = default_notify_agent_removed;
  h.relink_detail_window = default_relink_detail_window;
  h.unlink_detail_window = default_unlink_detail_window;
  h.compute_gear_attributes = default_compute_gear_attributes;
  h.read_gear_multipliers = default_read_gear_multipliers;
  h.sum_gear_attributes = default_sum_gear_attributes;
  h.scan_build = default_scan_build;
  h.gear_checksum = default_gear_checksum;
  h.build_checksum = default_build_checksum;
  h.has_marked_buff = default_has_marked_buff;
  h.collect_cast_proc_buffs = default_collect_cast_proc_buffs;
  h.get_marker_generation = default_get_marker_generation;
  h.clear_map_session = default_clear_map_session;
  for (int i = 0; i < later_hook_count; i++) g_later_hook_calls[i] = 0;
}

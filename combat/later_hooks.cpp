#include "combat/later_hooks.h"

#include <windows.h>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/event_processing.h"
#include "combat/game_clock.h"
#include "combat/fight_history.h"
#include "combat/fight_segments.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/agent_polling.h"
#include "combat/attributes.h"
#include "combat/buff_tracking.h"
#include "combat/skill_facts.h"
#include "combat/skill_table.h"
#include "combat/squad_combat.h"
#include "evtc/log_agent.h"
#include "evtc/log_saving.h"
#include "evtc/log_writer.h"
#include "foundation/item_pool.h"
#include "host/main_state.h"
#include "ui/detail_window.h"

later_hooks g_later_hooks;
volatile long g_later_hook_calls[later_hook_count];

namespace {

void count(later_hook_id id) { InterlockedIncrement(&g_later_hook_calls[id]); }


void default_notify_extensions_agent_added(agent_record*) { count(hook_notify_extensions_agent_added); }
void default_notify_extensions_agent_removed(agent_record*, int) { count(hook_notify_extensions_agent_removed); }
void default_notify_squad_membership(agent_record*, int) { count(hook_notify_squad_membership); }
void default_notify_agent_removed(agent_record*, int) { count(hook_notify_agent_removed); }
// the generation of the marker passes is the game frame they ran in
uint32_t current_marker_generation() { return g_main_state.game_frame_counter; }
// the words of the map session that the hooks keep
void clear_map_session_words() {
  g_main_state.map_level = 0;
  g_main_state.reset_time = 0;
}

// the skill facts' per-skill slots
void entry_on_hit_hook(skill_entry* entry, agent_record* src, agent_record* dst, combat_event* event) {
  if (entry && entry->on_hit_hook) entry->on_hit_hook(entry, src, dst, event);
}
int entry_has_on_hit_value(skill_entry* entry) { return entry && entry->on_hit_value ? 1 : 0; }
float entry_on_hit_value(skill_entry* entry, agent_record* owner, agent_record* src, agent_record* dst,
                         uint32_t) {
  return entry && entry->on_hit_value ? entry->on_hit_value(owner, src, dst, entry->id) : 0.0f;
}

struct hooks_at_load {
  hooks_at_load() { reset_later_hooks(); }
} hooks_at_load_instance;

}  // namespace

void reset_later_hooks() {
  later_hooks& h = g_later_hooks;
  h.ensure_skill_entry = ::ensure_skill_entry;  // in place
  h.read_skill_timing = ::read_skill_timing;  // in place
  h.emit_activation_hit = ::emit_activation_hit;  // in place
  h.reset_polled_values = ::reset_polled_values;  // in place
  h.get_character_flags = ::get_character_flags;  // in place
  h.get_agent_barrier = ::get_agent_barrier;  // in place
  h.get_max_health = ::get_max_health;  // in place
  h.get_agent_vital_state = ::get_agent_vital_state;  // in place
  h.get_defiance_bar = ::get_defiance_bar;  // in place
  h.get_weapon_set = ::get_weapon_set;  // in place
  h.get_log_prof = ::get_log_prof;  // in place
  h.set_buff_bit = ::set_buff_bit;  // in place
  h.ms_until_sample = ::ms_until_sample;  // in place
  h.get_game_character = ::get_game_character;  // in place
  h.fill_extension_agent = ::fill_extension_agent;  // in place
  h.get_server_tick = ::get_server_tick;  // the game clock is in place
  h.count_buff_stacks = ::count_buff_stacks;  // in place
  h.collect_removed_stacks = ::collect_removed_stacks;  // in place
  h.snapshot_agent_buffs = ::snapshot_agent_buffs;  // in place
  h.find_agent_buff_by_stack = ::find_agent_buff_by_stack;  // in place
  h.find_agent_buff_by_skill = ::find_agent_buff_by_skill;  // in place
  h.get_buff_source_instance = ::get_buff_source_instance;  // in place
  h.collect_hit_proc_buffs = ::collect_hit_proc_buffs;  // in place
  h.emit_estimated_buff_damage = ::emit_estimated_buff_damage;  // in place
  h.run_on_hit_hook = entry_on_hit_hook;  // in place
  h.has_on_hit_value = entry_has_on_hit_value;  // in place
  h.eval_on_hit_value = entry_on_hit_value;  // in place
  h.default_fact_evaluator = reinterpret_cast<void (*)()>(eval_zero);  // in place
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
  h.add_log_header_events = ::add_log_header_events;    // in place
  h.save_map_log = ::save_map_log;                      // in place
  h.notify_extensions_agent_added = default_notify_extensions_agent_added;
  h.notify_extensions_agent_removed = default_notify_extensions_agent_removed;
  h.notify_squad_membership = default_notify_squad_membership;
  h.notify_agent_removed = default_notify_agent_removed;
  h.relink_detail_window = ::relink_detail_window;  // in place
  h.unlink_detail_window = ::unlink_detail_window;  // in place
  h.compute_gear_attributes = ::compute_gear_attributes;  // in place
  h.read_gear_multipliers = ::read_gear_multipliers;  // in place
  h.sum_gear_attributes = ::sum_gear_attributes;  // in place
  h.scan_build = ::scan_build;  // in place
  h.gear_checksum = ::gear_checksum;  // in place
  h.build_checksum = ::build_checksum;  // in place
  h.has_marked_buff = ::has_marked_buff;  // in place
  h.collect_cast_proc_buffs = ::collect_cast_proc_buffs;  // in place
  h.get_marker_generation = current_marker_generation;  // in place
  h.clear_map_session = clear_map_session_words;        // in place
  for (int i = 0; i < later_hook_count; i++) g_later_hook_calls[i] = 0;
}

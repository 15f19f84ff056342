// The hook handlers of the game's combat and world code. Each runs on the
// game thread that executes its hooked instruction, reads the registers the
// stub saved and turns what it sees into an action of the combat model: an
// agent added or removed, a combat event, an agent entering or leaving
// combat, a game value kept in main_state, or a change to a game object.
// Handlers whose site lies inside the game's processing of a server message
// read its payload through copy_payload (host/game_messages.h). Every read
// of a game object goes through a guard; a failed read gives the reader's
// failure value (or, for a payload, no work).
#include <windows.h>

#include <ctime>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_notice.h"
#include "combat/event_producers.h"
#include "combat/game_clock.h"
#include "combat/game_read.h"
#include "combat/game_values.h"
#include "combat/agent_polling.h"
#include "combat/skill_entry.h"
#include "extensions/extension_delivery.h"
#include "foundation/guard.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "host/game_messages.h"
#include "host/game_readers.h"
#include "host/hook_handlers.h"
#include "host/hook_stubs.h"
#include "host/main_state.h"
#include "host/startup.h"

namespace {

combat_context* ctx() { return &g_combat_context; }

void* register_pointer(uint64_t value) { return reinterpret_cast<void*>(value); }

agent_record* by_instance(const uint8_t* payload, uint32_t offset) {
  return agent_by_instance_id(ctx(), field_at<uint16_t>(payload, offset));
}
agent_record* by_instance_or_id(const uint8_t* payload, uint32_t offset) {
  return agent_or_instance_id(ctx(), field_at<uint16_t>(payload, offset));
}

// The two notices of a new foe target: the area one after the usual delay,
// the local one after min_timer_delay.
void notify_target_change(uint64_t target_id) {
  combat_notice* area = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  area->source_present = 1;
  area->source.id = target_id;
  area->source.elite = 1;
  combat_notice* local = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  *local = *area;
  arm_combat_notice(area, 0);
  arm_combat_notice(local, 1);
}

void enter_or_leave(agent_record* agent, bool entering) {
  if (entering)
    enter_agent_combat(agent);
  else
    leave_agent_combat(agent);
}

}  // namespace

void handle_agent_added(hook_context* context) {
  count_hook_call(hh_agent_added);
  uint16_t instance_id = read_game_u16_12(register_pointer(context->rbx));
  if (!instance_id) return;  // no readable game agent: nothing to register
  register_agent(new_agent_record(), instance_id);
}

void handle_agent_removed(hook_context* context) {
  count_hook_call(hh_agent_removed);
  void* game_agent = read_game_at<void*>(register_pointer(context->rdx), 32, nullptr);
  if (!game_agent) return;
  // the lookup of the removal path: a back-link to a record that is gone
  // already gives the null agent, never the freed block
  agent_record* agent = agent_from_game_unchecked(ctx(), game_agent);
  if (agent != ctx()->null_agent) remove_agent(agent);
}

void handle_server_tick(hook_context* context) {
  count_hook_call(hh_server_tick);
  record_server_tick((uint32_t)context->r9);
}

void handle_target_change(hook_context* context) {
  count_hook_call(hh_target_change);
  combat_context* c = ctx();
  agent_record* agent = agent_from_game_unchecked(c, register_pointer(context->rax));
  c->current_target_agent = agent;
  if (agent == c->null_agent) return;
  if (get_agent_iff(agent, get_self_agent(c)) != 1) return;
  if (agent->kind == agent_kind_attack_target && agent->owner && agent->owner != c->null_agent) agent = agent->owner;
  uint64_t previous = c->foe_target_id;
  c->foe_target_id = agent->id;
  c->foe_target_agent = agent;
  if (agent->id == previous || !g_main_state.has_combat_extension) return;
  notify_target_change(agent->id);
}

void handle_buff_apply(hook_context*) {
  count_hook_call(hh_buff_apply);
  uint8_t p[25];
  if (!copy_payload(p, sizeof(p))) return;
  emit_buff_apply(by_instance_or_id(p, 6), by_instance(p, 2), field_at<uint32_t>(p, 10),
                  (uint8_t)field_at<uint32_t>(p, 14), field_at<uint32_t>(p, 18), field_at<uint16_t>(p, 23), 0);
}

void handle_buff_activated(hook_context* context) {
  count_hook_call(hh_buff_activated);
  uint8_t p[14];
  if (!copy_payload(p, sizeof(p))) return;
  emit_buff_activated(by_instance(p, 2), register_pointer(context->rsi), (uint32_t)field_at<int32_t>(p, 10));
}

void handle_buff_reset(hook_context* context) {
  count_hook_call(hh_buff_reset);
  uint8_t p[14];
  if (!copy_payload(p, sizeof(p))) return;
  emit_buff_reset(by_instance(p, 2), register_pointer(context->rdx), field_at<int32_t>(p, 10));
}

void handle_buff_change(hook_context* context) {
  count_hook_call(hh_buff_change);
  uint8_t p[14];
  if (!copy_payload(p, sizeof(p))) return;
  emit_buff_change(by_instance(p, 2), register_pointer(context->rbx), (uint32_t)field_at<int32_t>(p, 10));
}

void handle_buff_remove_all(hook_context*) {
  count_hook_call(hh_buff_remove_all);
  uint8_t p[14];
  if (!copy_payload(p, sizeof(p))) return;
  emit_buff_remove(by_instance(p, 2), by_instance_or_id(p, 6), (uint32_t)field_at<int32_t>(p, 10), 0, 1, nullptr);
}

void handle_buff_remove_single(hook_context* context) {
  count_hook_call(hh_buff_remove_single);
  void* entry = register_pointer(context->rdx);
  if (!entry) return;
  uint8_t p[8];
  if (!copy_payload(p, sizeof(p))) return;
  emit_buff_remove(by_instance(p, 2), by_instance_or_id(p, 6), read_game_u32_8(entry), read_game_u32_24(entry), 2,
                   entry);
}

void handle_agent_combat_state(hook_context* context) {
  count_hook_call(hh_agent_combat_state);
  combat_context* c = ctx();
  agent_record* agent = agent_from_character_unchecked(c, register_pointer(context->rcx));
  if (agent == c->null_agent) return;
  bool entering = context->rdx != 0;
  // the entry may start the squad combat, which takes the combat lock: it is
  // taken first, before the agent's own lock, as everywhere else
  enter_combat_lock(c);
  lock_agent(agent);
  enter_or_leave(agent, entering);
  if (agent == get_self_agent(c)) {
    agent_record* mirror = c->self_stats_agent;
    lock_agent(mirror);
    enter_or_leave(mirror, entering);
    unlock_agent(mirror);
  }
  unlock_agent(agent);
  leave_combat_lock(c);
}

void handle_combat_callback(hook_context* context) {
  count_hook_call(hh_combat_callback);
  queue_local_event(static_cast<const local_combat_record*>(register_pointer(context->rcx)));
}

void handle_effect_start(hook_context*) {
  count_hook_call(hh_effect_start);
  uint8_t p[54];
  if (!copy_payload(p, sizeof(p))) return;
  emit_effect(by_instance_or_id(p, 7), nullptr, (uint32_t)field_at<int32_t>(p, 2), (uint32_t)field_at<int32_t>(p, 9),
              (uint32_t)field_at<int32_t>(p, 13), p + 41, field_at<void*>(p, 33), field_at<void*>(p, 25), p[53]);
}

void handle_effect_end(hook_context*) {
  count_hook_call(hh_effect_end);
  uint8_t p[6];
  if (!copy_payload(p, sizeof(p))) return;
  emit_effect(nullptr, nullptr, 0, 0, field_at<uint32_t>(p, 2), nullptr, nullptr, nullptr, 0);
}

// The first cast time the game reports for a skill is kept in its entry's
// longest cast (the combat log writes it with the skill's information).
void record_skill_cast_time(hook_context* context) {
  count_hook_call(hh_skill_cast_time);
  combat_context* c = ctx();
  float seconds;
  std::memcpy(&seconds, context->xmm[6], sizeof(seconds));
  float ms = seconds * 1000.0f;
  void* skill = read_game_at<void*>(register_pointer(context->rbx), 24, nullptr);
  uint32_t index = 0;
  if (!skill || !copy_guarded(static_cast<uint8_t*>(skill) + 20, sizeof(index), &index)) return;
  if (!(ms > 0.0f) || index >= c->skill_count || !c->skill_table) return;
  skill_entry* entry = &c->skill_table[index];
  if (entry->longest_cast == 0.0f) entry->longest_cast = ms;
}

void handle_special_npc_tick(hook_context*) {
  count_hook_call(hh_special_npc_tick);
  uint8_t p[12];
  if (!copy_payload(p, sizeof(p))) return;
  if (field_at<uint16_t>(p, 6) != 0 || field_at<uint16_t>(p, 10) == 0) return;
  agent_record* agent = by_instance(p, 2);
  if (agent == ctx()->null_agent || agent->species_id != 19767 || agent->cast.active) return;
  emit_paced_activation_hit(agent, 150, 23282, 23281);
}

void handle_team_change(hook_context*) {
  count_hook_call(hh_team_change);
  uint8_t p[12];
  if (!copy_payload(p, sizeof(p))) return;
  agent_record* agent = by_instance(p, 2);
  emit_team_change(agent, field_at<uint16_t>(p, 10), get_team_id(agent));
}

void capture_language_id(hook_context* context) {
  count_hook_call(hh_language_id);
  g_main_state.language_id = context->r14;
}

// kept while read_skill_timing asks the game for a skill's timing
void capture_skill_timing(hook_context* context) {
  count_hook_call(hh_skill_timing);
  g_main_state.skill_timing_record = register_pointer(context->rax);
}

void handle_weapon_swap(hook_context* context) {
  count_hook_call(hh_weapon_swap);
  combat_context* c = ctx();
  void* character = read_game_ptr_112(register_pointer(context->rcx));
  agent_record* agent = agent_from_character_unchecked(c, character);
  uint16_t value = (uint16_t)context->rdx;
  // 2 and 3 are the game's passing states, not a weapon set of the agent's
  if (value != 2 && value != 3 && agent != c->null_agent) agent->weapon_set_state = (uint8_t)value;
  emit_weapon_swap(agent, value);
}

void capture_map_level(hook_context*) {
  count_hook_call(hh_map_level);
  uint8_t p[6];
  if (copy_payload(p, sizeof(p))) g_main_state.map_level = field_at<uint32_t>(p, 2);
}

void capture_ui_state(hook_context* context) {
  count_hook_call(hh_ui_state);
  g_main_state.ui_state = context->rdx;
}

void handle_server_time(hook_context*) {
  count_hook_call(hh_server_time);
  uint8_t p[6];
  if (!copy_payload(p, sizeof(p))) return;
  main_state* m = &g_main_state;
  int32_t seconds = field_at<int32_t>(p, 2);  // since 2001-01-01
  m->server_time = (uint32_t)seconds;
  m->local_time = timeGetTime();
  m->time_offset = (uint64_t)((int64_t)time(nullptr) - seconds - 978307200);
}

// Every marker of every agent, every frame. A change of an agent's markers
// shows on its first marker pass after the frame in which their sum
// changed: one cleared-marker event, then one event per marker that frame.
void handle_agent_marker(hook_context* context) {
  count_hook_call(hh_agent_marker);
  combat_context* c = ctx();
  uint8_t* marker = static_cast<uint8_t*>(register_pointer(context->rcx));
  uint16_t carrier = 0;
  if (!marker || !copy_guarded(marker + 16, sizeof(carrier), &carrier)) return;
  agent_record* agent = agent_by_instance_id(c, carrier);
  if (agent == c->null_agent) return;
  void* definition = read_game_ptr_48(marker);
  uint32_t frame = g_main_state.game_frame_counter;
  if (agent->marker_value != frame) {
    if (agent->marker_sum != agent->marker_sum_previous) {
      agent->marker_change_frame = frame;
      emit_marker_change(agent, nullptr);
    }
    agent->marker_sum_previous = agent->marker_sum;
    agent->marker_sum = 0;
  }
  // the event names the marker by its definition (its id and second value)
  if (agent->marker_change_frame == frame) emit_marker_change(agent, definition);
  agent->marker_sum += read_game_u32_20(definition);
  agent->marker_value = frame;
  if (agent->in_squad && read_game_u16_62(definition)) c->tag_agent = agent;
}

void handle_reward(hook_context*) {
  count_hook_call(hh_reward);
  uint8_t p[38];
  if (!copy_payload(p, sizeof(p))) return;
  uint32_t value = 0;
  if (!copy_game_bytes(field_at<void*>(p, 30), sizeof(value), &value)) return;
  emit_reward(value, field_at<uint16_t>(p, 6));
}

void suppress_floating_text(hook_context* context) {
  count_hook_call(hh_floating_text);
  if (ctx()->special_mode_map) return;
  uint8_t* text = static_cast<uint8_t*>(register_pointer(context->rdx));
  if (!text) return;
  bool hide = g_settings.no_obl_alltext != 0;
  if (!hide && g_settings.no_obl_combattext) hide = read_content_type(read_game_ptr_72(text)) == 63;
  if (!hide) return;
  uint16_t hidden = 0xFFFF;
  write_guarded(text + 44, &hidden, sizeof(hidden));
}

void handle_game_shutdown(hook_context*) {
  count_hook_call(hh_game_shutdown);
  stop_threads(&g_main_state);
}

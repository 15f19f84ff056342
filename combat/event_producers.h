// The event producers: every fact about a fight enters the combat model
// through one of these. A producer runs on the thread that noticed the fact,
// fills a fresh 104-byte combat_event, stamps its time last and queues it to
// the event thread as an asynchronous procedure call; the procedure frees the
// block. No lock is taken on this side.
//
// Agent arguments take an agent_record pointer, or, when the caller found no
// record, the game's instance id in the pointer's place (any value below
// 0xFFFF); the id then goes to src_instance or dst_instance and the null
// agent stands in. A null pointer also becomes the null agent.
#pragma once
#include <windows.h>
#include <cstdint>

#include "combat/combat_event.h"
#include "foundation/text_log.h"

struct agent_record;
struct item_pool;

// The thread that processes events is the one named with set_event_thread
// (foundation/text_log.h); queueing fails (and the event is dropped) while it
// is null or INVALID_HANDLE_VALUE.
// Runs on the event thread: processes the event and frees its block.
void CALLBACK on_event_apc(ULONG_PTR event);
void CALLBACK on_local_event_apc(ULONG_PTR event);

// The game's local combat callback data.
struct local_combat_record {
  uint16_t type;
  uint8_t kind;
  void* src_agent;         // game agent
  void* skill_definition;  // content record
  uint8_t flag;
  void* dst_agent;         // game agent
  float damage;
  float shield;
};

// Queues a block its caller allocated (alloc_uncounted, 104 bytes) and
// filled, time included, to the event thread; a block the queue does not
// take is freed.
void queue_filled_event(combat_event* event);

void queue_extension_event(const evtc_event* event);
void emit_activation_start(agent_record* agent, uint32_t skill_id, uint8_t cast_kind,
                           const float* position);
void emit_activation_end(agent_record* agent, uint8_t result, int stopped);
void emit_attack_target(agent_record* agent);
void emit_barrier_update(agent_record* agent);
void emit_buff_activated(agent_record* agent, void* buff_entry, uint32_t duration);
// type 0: an application the game reports; 1: snapshot at combat entry;
// 2: snapshot at log start
void emit_buff_apply(agent_record* src, agent_record* dst, uint32_t skill_id, uint8_t stack_active,
                     uint32_t stack_id, uint32_t duration, int type);
void emit_buff_change(agent_record* dst, void* buff_entry, uint32_t new_duration);
void emit_buff_damage(agent_record* src, agent_record* dst, uint32_t skill_id, uint8_t mode,
                      int32_t amount);
// A tick sample onto the pool (agents by the pointer-or-instance-id rule);
// none for a destination without a record.
void add_buff_sample(agent_record* src, agent_record* dst, uint32_t skill_id, uint32_t duration,
                     item_pool* pool);
// The same sample for any skill: the proc visitors collect buffs whose
// damage is estimated on a cast or a hit, not over time.
void append_buff_sample(agent_record* src, agent_record* dst, uint32_t skill_id, uint32_t duration,
                        item_pool* pool);
void emit_buff_remove(agent_record* agent, agent_record* remover, uint32_t skill_id, uint32_t stack_id,
                      uint8_t kind, void* buff_entry);
void emit_buff_reset(agent_record* agent, void* buff_entry, int32_t duration);
void emit_state_change(agent_record* agent, uint8_t code, uint8_t byte);
void emit_defiance_percent(agent_record* agent, float fraction);
void emit_defiance_state(agent_record* agent, uint16_t state);
void emit_agent_despawn(agent_record* agent);
void emit_direct_hit(agent_record* src, agent_record* dst, uint32_t skill_id, int32_t amount,
                     int32_t shield, uint8_t result);
void emit_effect(agent_record* src, agent_record* dst, uint32_t effect_id, uint32_t word_1,
                 uint32_t word_2, const void* position, const void* orientation,
                 const void* orientation_z, uint8_t byte);
void emit_combat_enter(agent_record* agent);
void emit_combat_exit(agent_record* agent);
void emit_facing_update(agent_record* agent);
void emit_vector_flag(agent_record* agent, int32_t flag);
void emit_max_health_update(agent_record* agent);
void emit_health_update(agent_record* agent);
void emit_combat_pulse(agent_record* agent);
void emit_marker_change(agent_record* agent, void* marker);
void emit_position_update(agent_record* agent);
void emit_reward(uint64_t value_1, int32_t value_2);
void emit_agent_spawn(agent_record* agent);
void emit_stunbreak(agent_record* agent, int32_t remaining);
void emit_targetable_change(agent_record* agent);
void emit_team_change(agent_record* agent, uint16_t team_1, uint16_t team_2);
void emit_velocity_update(agent_record* agent);
void emit_weapon_swap(agent_record* agent, uint16_t new_set);
// The record is read through a guard; a null or unreadable one queues nothing.
void queue_local_event(const local_combat_record* record);
// Re-announces every tracked agent into a new log (the caller holds the
// combat lock).
void refresh_agent_states();

// The eleven buff-class bytes of one skill, in agent_record order.
void get_skill_class_bytes(uint32_t skill_id, uint8_t* out);

// The combat event: everything the program learns about a fight becomes one
// 104-byte combat_event, queued by a producer to the event thread. Its first
// 64 bytes are the evtc_event, the layout written into combat log files and
// handed to extensions, so every offset below is fixed.
#pragma once
#include <cstddef>
#include <cstdint>

// The fields go from wide to narrow, so no hidden gaps arise: three 8-byte fields, four of 4
// bytes, four of 2, twelve single bytes and the 4 of pad give 24 + 16 + 8 + 12 + 4 = 64.
struct evtc_event {
  // timeGetTime wraps after 2^32 ms, about 49.7 days, and counts from system start, so this value
  // measures intervals and is no date.
  uint64_t time;  // timeGetTime ms when queued
  // The meaning changes during the event's life. While the event is queued this is a pointer cast
  // to an integer, and it has to be replaced by the id before the 64 bytes reach a log file or an
  // extension, where an address would mean nothing.
  uint64_t src;   // source agent id; the source agent_record while queued
  uint64_t dst;   // destination agent id; the destination record while queued
  int32_t value;
  int32_t buff_damage;
  uint32_t overstack;
  uint32_t skill_id;
  uint16_t src_instance;
  uint16_t dst_instance;
  uint16_t src_master_instance;
  uint16_t dst_master_instance;
  uint8_t iff;  // 0 friend, 1 foe, 2 unknown
  uint8_t buff;
  // The codes depend on the kind of event: 3 is a block for a hit but result_buff_category for
  // buff damage, so a reader has to settle the kind first.
  uint8_t result;
  uint8_t activation;
  uint8_t buff_remove;
  uint8_t src_above_90;
  uint8_t dst_below_50;
  uint8_t moving;
  uint8_t state_change;
  uint8_t flanking;
  uint8_t shields;
  uint8_t off_cycle;
  // Named bytes instead of compiler padding, so a copy or a zero fill treats them as ordinary
  // data.
  uint8_t pad[4];
};

// ev has to stay first: in a standard-layout struct the address of the whole is then also the
// address of its evtc_event. The fields after it add 39 bytes for the program's own processing,
// and one byte of tail padding brings 103 up to 104.
struct combat_event {
  evtc_event ev;
  uint64_t src_master_id;
  uint64_t dst_master_id;
  uint16_t src_prof;
  uint16_t dst_prof;
  uint16_t src_kind;
  uint16_t dst_kind;
  uint16_t event_flags;
  uint8_t direction[4];
  uint8_t side[2];
  uint8_t second_side;
  uint8_t category;
  uint8_t filter_bits;
  uint8_t src_subgroup;
  uint8_t dst_subgroup;
  uint8_t encounter_bits;
  uint8_t low_modifier;
};

static_assert(sizeof(evtc_event) == 64, "evtc_event is 64 bytes");
static_assert(offsetof(evtc_event, time) == 0 && offsetof(evtc_event, src) == 8 &&
              offsetof(evtc_event, dst) == 16 && offsetof(evtc_event, value) == 24 &&
              offsetof(evtc_event, buff_damage) == 28 && offsetof(evtc_event, overstack) == 32 &&
              offsetof(evtc_event, skill_id) == 36 && offsetof(evtc_event, src_instance) == 40 &&
              offsetof(evtc_event, dst_instance) == 42 &&
              offsetof(evtc_event, src_master_instance) == 44 &&
              offsetof(evtc_event, dst_master_instance) == 46 && offsetof(evtc_event, iff) == 48 &&
              offsetof(evtc_event, buff) == 49 && offsetof(evtc_event, result) == 50 &&
              offsetof(evtc_event, activation) == 51 && offsetof(evtc_event, buff_remove) == 52 &&
              offsetof(evtc_event, src_above_90) == 53 && offsetof(evtc_event, dst_below_50) == 54 &&
              offsetof(evtc_event, moving) == 55 && offsetof(evtc_event, state_change) == 56 &&
              offsetof(evtc_event, flanking) == 57 && offsetof(evtc_event, shields) == 58 &&
              offsetof(evtc_event, off_cycle) == 59 && offsetof(evtc_event, pad) == 60,
              "evtc_event field offsets");
static_assert(sizeof(combat_event) == 104, "combat_event is 104 bytes");
static_assert(offsetof(combat_event, src_master_id) == 64 &&
              offsetof(combat_event, dst_master_id) == 72 && offsetof(combat_event, src_prof) == 80 &&
              offsetof(combat_event, dst_prof) == 82 && offsetof(combat_event, src_kind) == 84 &&
              offsetof(combat_event, dst_kind) == 86 && offsetof(combat_event, event_flags) == 88 &&
              offsetof(combat_event, direction) == 90 && offsetof(combat_event, side) == 94 &&
              offsetof(combat_event, second_side) == 96 && offsetof(combat_event, category) == 97 &&
              offsetof(combat_event, filter_bits) == 98 && offsetof(combat_event, src_subgroup) == 99 &&
              offsetof(combat_event, dst_subgroup) == 100 &&
              offsetof(combat_event, encounter_bits) == 101 &&
              offsetof(combat_event, low_modifier) == 102,
              "combat_event field offsets");

// Handling flags of a combat_event (event_flags).
enum event_flag_bits : uint16_t {
  keep_fields = 0x1,               // enrichment leaves the agent-derived bytes alone
  // Needed when src carries something other than a record pointer, because without this bit a
  // queued src is taken for one.
  no_src_agent = 0x2,              // src and src_instance stay as the producer set them
  no_dst_agent = 0x4,              // the same for the destination
  skip_encounter_log = 0x8,
  skip_map_log = 0x10,
  no_extension_delivery = 0x20,
  skip_agent_pool = 0x40,
  skip_agent_log_pool = 0x80,
  squad_relevant = 0x100,
  local_delivery = 0x200,
  defer_extension_delivery = 0x400,  // delivered at combat end
  hold_until_agent_logged = 0x800,
};

// Flag presets of the producers.
enum event_flag_preset : uint16_t {
  // No bit is set, so none of the exceptions above applies.
  preset_plain = 0x0000,          // buff application, buff damage, removal, hits
  preset_buff_change = no_src_agent,
  preset_activation = no_dst_agent,  // activations, buff activated, buff reset
  preset_agent_self = keep_fields | no_dst_agent,  // combat enter and exit, weapon swap
  // 0x1 + 0x4 + 0x8 + 0x20 = 0x2D, the value the assert below expects. The map log bit is absent,
  // so only the encounter log is skipped.
  preset_combat_pulse = keep_fields | no_dst_agent | skip_encounter_log | no_extension_delivery,
  preset_attack_target = keep_fields | no_extension_delivery | skip_agent_pool | skip_agent_log_pool,
  // Built on preset_attack_target, so a change there carries over: 0xE1 with the 0x4 of
  // no_dst_agent gives 0xE5.
  preset_agent_value = preset_attack_target | no_dst_agent,  // maximum health, guild
  preset_game_mode = keep_fields | no_src_agent | no_dst_agent | no_extension_delivery | squad_relevant,
  preset_squad_notice = keep_fields | no_src_agent | no_dst_agent | no_extension_delivery |
                        skip_agent_pool | skip_agent_log_pool | squad_relevant,
  // no_dst_agent is left out on purpose of the handling: dst still holds a record to be resolved,
  // while src keeps the producer's value.
  preset_target_set = keep_fields | no_src_agent | squad_relevant | local_delivery,
  preset_extension = keep_fields | no_src_agent | no_dst_agent | squad_relevant | local_delivery,
  preset_log_bound = preset_extension | skip_encounter_log,
  preset_reward = keep_fields | no_src_agent | no_dst_agent | skip_agent_pool | skip_agent_log_pool |
                  squad_relevant | local_delivery,
  preset_generic_state = keep_fields | no_dst_agent | hold_until_agent_logged,
  preset_team = keep_fields | no_dst_agent | skip_agent_pool | skip_agent_log_pool | hold_until_agent_logged,
  // The bits of preset_attack_target plus hold_until_agent_logged, so 0xE1 + 0x800 = 0x8E1.
  preset_effect = keep_fields | no_extension_delivery | skip_agent_pool | skip_agent_log_pool |
                  hold_until_agent_logged,
  preset_polled = preset_effect | no_dst_agent,  // polled values and the agent life cycle
};

// Changing the value of a bit used in a preset fails here. skip_map_log and
// defer_extension_delivery occur in no preset, so a change to those two goes unnoticed by this
// check.
static_assert(preset_buff_change == 0x0002 && preset_activation == 0x0004 &&
              preset_agent_self == 0x0005 && preset_combat_pulse == 0x002D &&
              preset_attack_target == 0x00E1 && preset_agent_value == 0x00E5 &&
              preset_game_mode == 0x0127 && preset_squad_notice == 0x01E7 &&
              preset_target_set == 0x0303 && preset_extension == 0x0307 &&
              preset_log_bound == 0x030F && preset_reward == 0x03C7 &&
              preset_generic_state == 0x0805 && preset_team == 0x08C5 &&
              preset_effect == 0x08E1 && preset_polled == 0x08E5,
              "flag presets");

// category, set by enrichment on the event thread.
enum event_category : uint8_t {
  // Numbering starts at 1, so a zero-filled event has no category until enrichment sets one.
  category_state_change = 1,
  category_activation = 2,
  category_buff_remove = 3,
  category_buff_apply = 4,
  category_buff_damage = 5,
  category_local_buff_damage_positive = 6,
  category_direct_hit = 7,
  category_local_direct_positive = 8,
  category_defiance = 9,
  category_activation_hit = 10,
  category_crowd_control = 11,
};

// result codes.
enum event_result : uint8_t {
  // Zero is also what an untouched result byte holds, so this code alone does not prove that the
  // event is a hit.
  result_hit = 0,
  result_hit_kind_1 = 1,
  result_hit_kind_2 = 2,
  result_block = 3,
  result_evade = 4,
  result_interrupt = 5,
  result_absorb = 6,
  result_miss = 7,
  result_killing_blow = 8,
  result_downing_blow = 9,
  result_defiance_damage = 10,
  result_activation_hit = 11,
  result_crowd_control = 12,
  result_unmapped_local = 255,
  // buff damage
  result_buff_marked = 1,
  // Shares its number with result_block, as result_buff_marked does with result_hit_kind_1. C++
  // allows the duplicates, but one switch cannot have both names of a pair as cases.
  result_buff_category = 3,
};

// activation codes (2 is never emitted).
enum event_activation : uint8_t {
  activation_none = 0,
  activation_start = 1,
  activation_finished = 3,
  activation_interrupted = 4,
  activation_reset = 5,
};

// buff_remove kinds.
enum event_buff_remove : uint8_t {
  // Zero means the event is no removal, so the field can be tested for non-zero before its kind is
  // looked at.
  buff_remove_none = 0,
  buff_remove_all = 1,
  buff_remove_single = 2,
  buff_remove_one_of_all = 3,
};

// State-change codes the program emits or writes.
enum event_state_change : uint8_t {
  state_none = 0,
  state_enter_combat = 1,
  state_exit_combat = 2,
  state_change_up = 3,
  state_change_dead = 4,
  state_change_down = 5,
  state_spawn = 6,
  state_despawn = 7,
  state_health_update = 8,
  state_log_start = 9,
  state_log_end = 10,
  state_weapon_swap = 11,
  state_max_health_update = 12,
  state_point_of_view = 13,
  state_language = 14,
  state_game_build = 15,
  state_shard = 16,
  state_reward = 17,
  state_buff_initial = 18,
  state_position = 19,
  state_velocity = 20,
  state_facing = 21,
  state_team_change = 22,
  state_attack_target = 23,
  state_targetable = 24,
  state_map_id = 25,
  // 26 has no name here, and 44 and 45 are passed over further down. The codes go into log files
  // as they stand, so closing a gap by renumbering would change what saved logs mean.
  state_stack_active = 27,
  state_stack_reset = 28,
  state_guild = 29,
  state_buff_info = 30,
  state_buff_formula = 31,
  state_skill_info = 32,
  state_skill_timing = 33,
  state_defiance_state = 34,
  state_defiance_percent = 35,
  state_note = 36,
  state_marker = 37,
  state_barrier_update = 38,
  state_stats_reset = 39,
  state_extension = 40,
  state_deferred_delivered = 41,
  state_tick_origin = 42,
  state_low_tick_rate = 43,
  state_content_identity = 46,
  state_target_set = 47,
  state_combat_pulse = 48,
  state_extension_combat = 49,
  state_map_level = 50,
  state_effect = 51,
  state_game_mode = 52,
  state_squad_marker = 53,
  state_build_text = 54,
  state_vector_flag = 55,
  state_stunbreak = 56,
};

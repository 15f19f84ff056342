// Calls the combat model makes into parts that are not in place yet: the
// skill table, agent polling, buff tracking, skill facts, combat start and
// stop, fight segments and history, the combat logs, the extensions and the
// attribute model. Each is a slot of g_later_hooks holding a default that does
// nothing (and gives the accessor's default value) and counts its calls in
// g_later_hook_calls, so that tests can see them; tests may also put their
// own routine in a slot. Slots whose part is in place (the game clock, the
// agent records' activation hit and polled-value reset, the game values the
// classification reads, the event processing, combat start and stop with
// the statistics resets, fight segments and history, the log agents, the
// log header events and the map log's save) hold the
// real routine, and
// count nothing.
#pragma once
#include <cstdint>

struct agent_fight_segment;
struct agent_record;
struct combat_context;
struct combat_event;
struct fight_history_entry;
struct extension_agent;
struct item_pool;
struct name_entry;
struct skill_entry;

// What the removal visitor reports over an agent's buffs.
struct buff_removal_tally {
  uint32_t count;           // stacks of the removed skill
  uint32_t total_remaining; // summed remaining ms, at most 0x7FFFFFFF
  uint32_t longest_remaining;
  uint8_t buff_class[11];   // classes of the other buffs
};

enum hit_proc_side { hit_proc_source_side = 0, hit_proc_target_side = 1 };

struct later_hooks {
  // skill table
  skill_entry* (*ensure_skill_entry)(uint32_t id, const char* text);
  // 1 when the timing of the game's skill definition was read into its entry;
  // 0 for a null definition or a missing timing request
  int (*read_skill_timing)(void* definition);
  // agent records
  void (*emit_activation_hit)(agent_record* agent, uint32_t pseudo_skill);
  void (*reset_polled_values)(agent_record* agent);
  // agent polling and game values
  uint8_t (*get_character_flags)(agent_record* agent);
  float (*get_agent_barrier)(agent_record* agent, int forced);
  float (*get_max_health)(agent_record* agent, int forced);
  uint16_t (*get_agent_vital_state)(agent_record* agent);
  void* (*get_defiance_bar)(agent_record* agent);
  uint16_t (*get_weapon_set)(agent_record* agent);
  int32_t (*get_log_prof)(agent_record* agent);
  void (*set_buff_bit)(agent_record* agent, uint32_t skill_id, int on);
  uint32_t (*ms_until_sample)(agent_record* agent);
  void* (*get_game_character)(agent_record* agent);
  // the descriptor of an agent handed to the extensions' combat callbacks
  void (*fill_extension_agent)(agent_record* agent, extension_agent* out);
  // game clock
  uint32_t (*get_server_tick)();
  // buff tracking
  uint32_t (*count_buff_stacks)(agent_record* agent, uint32_t skill_id, uint32_t excluded_stack,
                                uint32_t* smallest_remaining);
  void (*collect_removed_stacks)(agent_record* agent, uint32_t skill_id, buff_removal_tally* tally);
  void (*snapshot_agent_buffs)(agent_record* agent, int mode);
  void* (*find_agent_buff_by_stack)(agent_record* agent, uint32_t stack_id);
  void* (*find_agent_buff_by_skill)(agent_record* agent, uint32_t skill_id);
  uint16_t (*get_buff_source_instance)(void* buff_entry);
  void (*collect_hit_proc_buffs)(agent_record* walked, agent_record* other, int side, item_pool* pool);
  void (*emit_estimated_buff_damage)(agent_record* agent, item_pool* pool, int proc_mode);
  // skill facts
  void (*run_on_hit_hook)(skill_entry* entry, agent_record* src, agent_record* dst, combat_event* event);
  int (*has_on_hit_value)(skill_entry* entry);
  float (*eval_on_hit_value)(skill_entry* entry, agent_record* owner, agent_record* src,
                             agent_record* dst, uint32_t skill_id);
  void (*default_fact_evaluator)();
  // combat state
  void (*start_combat)(combat_context* ctx);
  // event processing on the event thread
  void (*process_event)(combat_event* event);
  void (*process_local_event)(combat_event* event);
  // the agent records' calls into later parts
  // fight segments and history (close: 0 too early, 1 not closed, 2 closed)
  int (*close_fight_segment)(agent_record* agent, int force);
  void (*free_segment_chain)(agent_fight_segment* segment);
  void (*select_history_segment)(agent_record* agent, fight_history_entry* entry);
  // squad combat state
  void (*stop_combat)(combat_context* ctx);
  void (*reset_all_totals)(combat_context* ctx);
  void (*reset_squad_totals)(combat_context* ctx);
  // combat logs: the agent table and header of a log, and the map log's save
  // (the save takes over both pools)
  int (*add_log_agent)(combat_context* ctx, agent_record* agent, item_pool* agents, item_pool* events,
                       int map_log);
  void (*add_log_header_events)(combat_context* ctx, item_pool* events, int kind);
  void (*save_map_log)(combat_context* ctx, item_pool* events, item_pool* agents, name_entry* map_name);
  // extensions: the agent callbacks and the squad notices
  void (*notify_extensions_agent_added)(agent_record* agent);
  void (*notify_extensions_agent_removed)(agent_record* agent, int is_self);
  void (*notify_squad_membership)(agent_record* agent, int in_squad);
  void (*notify_agent_removed)(agent_record* agent, int is_self);
  // the agent detail window: 1 when the window still shows the agent's id
  // and now follows the record
  int (*relink_detail_window)(void* window, agent_record* agent);
  void (*unlink_detail_window)(void* window);
  // attribute model
  void (*compute_gear_attributes)(agent_record* agent);
  void (*read_gear_multipliers)(void* gear, agent_record* agent);
  void (*sum_gear_attributes)(void* gear, agent_record* agent);
  void (*scan_build)(void* build, agent_record* agent);
  uint64_t (*gear_checksum)(void* gear);
  uint64_t (*build_checksum)(void* build, agent_record* agent);
  // buff tracking: the marked-buff visitor, the cast-proc visitor
  int (*has_marked_buff)(agent_record* agent);
  void (*collect_cast_proc_buffs)(agent_record* agent, item_pool* pool);
  // markers and map session words kept by the hooks
  uint32_t (*get_marker_generation)();
  void (*clear_map_session)();
};

enum later_hook_id {
  hook_ensure_skill_entry,
  hook_read_skill_timing,
  hook_emit_activation_hit,
  hook_reset_polled_values,
  hook_get_character_flags,
  hook_get_agent_barrier,
  hook_get_max_health,
  hook_get_agent_vital_state,
  hook_get_defiance_bar,
  hook_get_weapon_set,
  hook_get_log_prof,
  hook_set_buff_bit,
  hook_ms_until_sample,
  hook_get_game_character,
  hook_fill_extension_agent,
  hook_count_buff_stacks,
  hook_collect_removed_stacks,
  hook_snapshot_agent_buffs,
  hook_find_agent_buff_by_stack,
  hook_find_agent_buff_by_skill,
  hook_get_buff_source_instance,
  hook_collect_hit_proc_buffs,
  hook_emit_estimated_buff_damage,
  hook_run_on_hit_hook,
  hook_has_on_hit_value,
  hook_eval_on_hit_value,
  hook_default_fact_evaluator,
  hook_start_combat,
  hook_process_event,
  hook_process_local_event,
  hook_close_fight_segment,
  hook_free_segment_chain,
  hook_select_history_segment,
  hook_stop_combat,
  hook_reset_all_totals,
  hook_reset_squad_totals,
  hook_add_log_agent,
  hook_add_log_header_events,
  hook_save_map_log,
  hook_notify_extensions_agent_added,
  hook_notify_extensions_agent_removed,
  hook_notify_squad_membership,
  hook_notify_agent_removed,
  hook_relink_detail_window,
  hook_unlink_detail_window,
  hook_compute_gear_attributes,
  hook_read_gear_multipliers,
  hook_sum_gear_attributes,
  hook_scan_build,
  hook_gear_checksum,
  hook_build_checksum,
  hook_has_marked_buff,
  hook_collect_cast_proc_buffs,
  hook_get_marker_generation,
  hook_clear_map_session,
  later_hook_count,
};

extern later_hooks g_later_hooks;
extern volatile long g_later_hook_calls[later_hook_count];

// Puts every slot back to its default and zeroes the call counts.
void reset_later_hooks();

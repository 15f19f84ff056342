// combat_context: the one record of the combat model. It maps instance ids to
// agent records, keeps the placeholder agents that stand in for missing ones,
// the agent and combat locks, the running combat logs, the squad's combat
// state and the tables the content set-up builds. Lookups never return null:
// a failed one gives the null_agent.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "combat/agent_record.h"
#include "combat/name_tables.h"

struct item_pool;
struct ring_list;
struct fight_history_entry;

#include "combat/skill_entry.h"

// A function stored under this type has to be cast back to its real signature before the call,
// since calling it with other parameters or another return type is undefined behaviour.
typedef void (*generic_slot)();

// The offsets follow the 64-bit Windows layout, with 8-byte pointers and a 40-byte
// CRITICAL_SECTION: agent_lock starts at 8 and ends at 48, where slot_count begins. A field
// inserted or widened shifts what follows it and breaks the asserts below.
struct combat_context {
  uint64_t next_agent_id;
  // A critical section belongs to one thread at a time, which may enter it again but must leave it
  // as often as it entered. It must not be copied or moved once initialised, so the record has to
  // stay at one address.
  CRITICAL_SECTION agent_lock;
  // Upper bound of the slots to scan, holes included, and not a count of live agents. With ids 7,
  // 0, 9 in the first three slots it must be 3, or for_each_tracked does not reach 9.
  uint16_t slot_count;
  // 65536 entries cover the full uint16_t range, so an instance id can index the table without a
  // bounds check.
  uint8_t* in_use;        // 65536 bytes, one per instance id
  uint16_t* slot_list;    // 65536 instance ids, 0 = free
  agent_record* self_stats_agent;
  // Also takes the place of a missing source or destination in passes_event_filter, which then
  // reads its kind and buff_class like those of a tracked agent.
  agent_record* null_agent;
  agent_record* anonymous_agent;
  ring_list* saved_agents;
  uint8_t* state_change_filter;  // 256 bytes
  // Raised with InterlockedIncrement64, because volatile alone does not make an increment atomic.
  // The interlocked call needs 8-byte alignment, which offset 112 gives.
  volatile uint64_t area_notice_sequence;
  volatile uint64_t local_notice_sequence;
  CRITICAL_SECTION combat_lock;
  item_pool* empty_pool;
  item_pool* deferred_events;
  item_pool* encounter_log_events;
  item_pool* encounter_log_agents;
  item_pool* map_log_events;
  item_pool* map_log_agents;
  int64_t combat_start_local_time;
  int64_t map_log_start;
  uint64_t combat_start;
  uint32_t log_id;
  uint32_t run_on_species;
  uint64_t target_agent_id;
  uint32_t squad_state;  // 0 none, 3 waiting for a target, 1 target chosen
  uint16_t player_interaction;
  uint16_t target_interaction;
  uint16_t reset_done;
  uint16_t reset_pending;
  uint16_t pve_log;
  uint16_t map_type_log;
  uint16_t wvw_log;
  uint16_t restart_on_hit;
  uint64_t last_relevant_hit;
  uint64_t low_tick_rate_notice_time;
  wchar_t* player_folder_name;  // 384 characters
  wchar_t* guild_folder_name;   // 384 characters
  name_entry* map_name_entry;
  name_entry* fight_name_entry;
  fight_history_entry* history_head;
  fight_history_entry* selected_history;
  uint64_t last_trim;
  void* hover_detail_window;
  name_entry* default_name_entry;
  name_entry* wvw_name_entry;
  name_entry* pve_name_entry;
  item_pool* encounter_list;
  skill_entry* skill_table;
  uint32_t* named_skill_list;
  uint32_t* per_effect_values;
  // Index 0 holds species, 1 gadgets and 5 maps. The unused entries 2 to 4 keep their room, since
  // the six pointers fill 416 to 464, where profession_names has to start.
  item_pool* name_tables[6];  // species, gadget, three unused, maps
  char** profession_names;    // ten 128-byte texts
  uint8_t* stat_kind_table;   // 1800 bytes
  uint8_t* squad_series_binding;  // 400 bytes
  generic_slot* fact_evaluators;  // 128 slots
  generic_slot* combine_slots;    // 23 slots
  void** message_handler_table;   // 65536 slots
  void** coded_handler_table;     // 65536 slots
  // 512 bytes hold 128 floats, so the valid indexes are 0 to 127.
  float* level_table;             // 512 bytes
  uint64_t foe_target_id;
  uint32_t message_counter;
  agent_record* foe_target_agent;
  agent_record* current_target_agent;
  agent_record* self_agent;
  void* map_definition;
  // The mode tests in condition_tests.cpp read this, pve_map and special_mode_map as zero or
  // non-zero. They check each on its own, so with two set at once the conditions of both modes
  // pass.
  uint16_t wvw_map;
  uint16_t pve_map;
  uint16_t special_mode_map;
  uint16_t map_log_map;
  uint16_t map_unknown;
  uint16_t combat_end_test;
  uint16_t sort_count_all;
  uint16_t sort_squad_mode;
  uint16_t sort_active_seen;
  uint32_t polled_squad_members;
  uint32_t summed_squad_members;
  uint32_t squad_size;
  agent_record* tag_agent;
  float squad_position_sums[3];
  float tag_point[3];
  float combat_seconds;
  float shown_combat_seconds;
  float squad_markers[8][3];
  uint64_t view_window[2];
  // cached content values
  uint32_t category_762;
  // The asserts pin this run of 4-byte values at its ends, category_762 at 760 and cleanse_class
  // at 804. Swapping two in between would still compile, yet move values that readers find by
  // offset.
  uint32_t category_52329;
  uint32_t category_27737;
  uint32_t category_31413;
  uint32_t category_872;
  uint32_t category_791;
  uint32_t category_27705;
  uint32_t category_72113;
  uint32_t category_72110;
  uint32_t category_72118;
  uint32_t strip_class;    // buff class of skill 740
  uint32_t cleanse_class;  // buff class of skill 736
  uint32_t skill_count;
  uint32_t trait_bound;
  uint32_t profession_bound;
  uint32_t effect_bound;
  uint32_t marker_bound;
};

// Other modules in the process find the record through the shared pointer
// block, so its layout is fixed.
static_assert(offsetof(combat_context, agent_lock) == 8 && offsetof(combat_context, slot_count) == 48 &&
              offsetof(combat_context, in_use) == 56 && offsetof(combat_context, slot_list) == 64 &&
              offsetof(combat_context, self_stats_agent) == 72 && offsetof(combat_context, null_agent) == 80 &&
              offsetof(combat_context, anonymous_agent) == 88 && offsetof(combat_context, saved_agents) == 96 &&
              offsetof(combat_context, state_change_filter) == 104 &&
              offsetof(combat_context, area_notice_sequence) == 112 &&
              offsetof(combat_context, local_notice_sequence) == 120 &&
              offsetof(combat_context, combat_lock) == 128 && offsetof(combat_context, empty_pool) == 168 &&
              offsetof(combat_context, deferred_events) == 176 &&
              offsetof(combat_context, encounter_log_events) == 184 &&
              offsetof(combat_context, encounter_log_agents) == 192 &&
              offsetof(combat_context, map_log_events) == 200 && offsetof(combat_context, map_log_agents) == 208 &&
              offsetof(combat_context, combat_start_local_time) == 216 &&
              offsetof(combat_context, map_log_start) == 224 && offsetof(combat_context, combat_start) == 232 &&
              offsetof(combat_context, log_id) == 240 && offsetof(combat_context, run_on_species) == 244 &&
              offsetof(combat_context, target_agent_id) == 248 && offsetof(combat_context, squad_state) == 256 &&
              offsetof(combat_context, player_interaction) == 260 &&
              offsetof(combat_context, target_interaction) == 262 && offsetof(combat_context, reset_done) == 264 &&
              offsetof(combat_context, reset_pending) == 266 && offsetof(combat_context, pve_log) == 268 &&
              offsetof(combat_context, map_type_log) == 270 && offsetof(combat_context, wvw_log) == 272 &&
              offsetof(combat_context, restart_on_hit) == 274 &&
              offsetof(combat_context, last_relevant_hit) == 280 &&
              offsetof(combat_context, low_tick_rate_notice_time) == 288,
              "combat_context agent and combat-state offsets");
// offsetof is well defined here because the record is standard layout, with no virtual functions,
// no base class and one access level. Adding a virtual function would put a hidden pointer in
// front and shift the fields.
static_assert(offsetof(combat_context, player_folder_name) == 296 &&
              offsetof(combat_context, guild_folder_name) == 304 &&
              offsetof(combat_context, map_name_entry) == 312 && offsetof(combat_context, fight_name_entry) == 320 &&
              offsetof(combat_context, history_head) == 328 && offsetof(combat_context, selected_history) == 336 &&
              offsetof(combat_context, last_trim) == 344 && offsetof(combat_context, hover_detail_window) == 352 &&
              offsetof(combat_context, default_name_entry) == 360 &&
              offsetof(combat_context, wvw_name_entry) == 368 && offsetof(combat_context, pve_name_entry) == 376 &&
              offsetof(combat_context, encounter_list) == 384 && offsetof(combat_context, skill_table) == 392 &&
              offsetof(combat_context, named_skill_list) == 400 &&
              offsetof(combat_context, per_effect_values) == 408 && offsetof(combat_context, name_tables) == 416 &&
              offsetof(combat_context, profession_names) == 464 &&
              offsetof(combat_context, stat_kind_table) == 472 &&
              offsetof(combat_context, squad_series_binding) == 480 &&
              offsetof(combat_context, fact_evaluators) == 488 && offsetof(combat_context, combine_slots) == 496 &&
              offsetof(combat_context, message_handler_table) == 504 &&
              offsetof(combat_context, coded_handler_table) == 512 && offsetof(combat_context, level_table) == 520,
              "combat_context name and table offsets");
// The size is checked as well as the last offset: marker_bound ends at 828, and the 8-byte
// alignment of the record rounds that up to 832.
static_assert(offsetof(combat_context, foe_target_id) == 528 && offsetof(combat_context, message_counter) == 536 &&
              offsetof(combat_context, foe_target_agent) == 544 &&
              offsetof(combat_context, current_target_agent) == 552 && offsetof(combat_context, self_agent) == 560 &&
              offsetof(combat_context, map_definition) == 568 && offsetof(combat_context, wvw_map) == 576 &&
              offsetof(combat_context, pve_map) == 578 && offsetof(combat_context, special_mode_map) == 580 &&
              offsetof(combat_context, map_log_map) == 582 && offsetof(combat_context, map_unknown) == 584 &&
              offsetof(combat_context, combat_end_test) == 586 && offsetof(combat_context, sort_count_all) == 588 &&
              offsetof(combat_context, sort_squad_mode) == 590 && offsetof(combat_context, sort_active_seen) == 592 &&
              offsetof(combat_context, polled_squad_members) == 596 &&
              offsetof(combat_context, summed_squad_members) == 600 && offsetof(combat_context, squad_size) == 604 &&
              offsetof(combat_context, tag_agent) == 608 && offsetof(combat_context, squad_position_sums) == 616 &&
              offsetof(combat_context, tag_point) == 628 && offsetof(combat_context, combat_seconds) == 640 &&
              offsetof(combat_context, shown_combat_seconds) == 644 &&
              offsetof(combat_context, squad_markers) == 648 && offsetof(combat_context, view_window) == 744 &&
              offsetof(combat_context, category_762) == 760 && offsetof(combat_context, cleanse_class) == 804 &&
              offsetof(combat_context, skill_count) == 808 && offsetof(combat_context, trait_bound) == 812 &&
              offsetof(combat_context, profession_bound) == 816 && offsetof(combat_context, effect_bound) == 820 &&
              offsetof(combat_context, marker_bound) == 824 && sizeof(combat_context) == 832,
              "combat_context squad, map and content offsets");

extern combat_context g_combat_context;

void init_combat_context(combat_context* ctx);
// Makes the three placeholder agents (null, self stats, anonymous).
void init_placeholder_agents(combat_context* ctx);
agent_record* new_placeholder_agent(combat_context* ctx);

int enter_combat_lock(combat_context* ctx);
int enter_list_lock(combat_context* ctx);
int leave_combat_lock(combat_context* ctx);
int leave_list_lock(combat_context* ctx);

// A null test on the result tells nothing; a failed lookup is found by comparing with
// ctx->null_agent, as for_each_tracked does.
agent_record* agent_from_game(combat_context* ctx, void* game_agent);
agent_record* agent_from_game_unchecked(combat_context* ctx, void* game_agent);
agent_record* agent_from_character(combat_context* ctx, void* character);
agent_record* agent_from_character_unchecked(combat_context* ctx, void* character);
agent_record* agent_from_object(combat_context* ctx, void* object);
agent_record* agent_by_instance_id(combat_context* ctx, uint16_t instance_id);
// As agent_by_instance_id, but a non-zero id without a record comes back in
// the pointer's place (the producers take either).
agent_record* agent_or_instance_id(combat_context* ctx, uint16_t instance_id);

// Every tracked agent of the slot list in slot order (the lookup without the
// liveness test), the null agent left out.
template <class F>
void for_each_tracked(combat_context* ctx, F&& visit) {
  // slot_count is read again on each pass, so a slot that visit appends is still reached in the
  // same walk. No lock is taken here; if another thread can change the list, the caller has to
  // hold the lock that guards it.
  for (uint32_t i = 0; i < ctx->slot_count; i++) {
    uint16_t instance = ctx->slot_list[i];
    // A free slot is a hole and not the end of the list, so the walk goes on: tracked ids 12 and
    // 40 with a 0 between them give two visits.
    if (!instance) continue;
    agent_record* a = agent_by_instance_id(ctx, instance);
    // An id in the list may have no record behind it. Without this test visit would get the shared
    // placeholder and could count or change it as if it were an agent.
    if (a == ctx->null_agent) continue;
    // visit may run many times, so it is called as an lvalue and not forwarded, which could move
    // its state away. Its return value is dropped, so a visitor cannot end the walk early.
    visit(a);
  }
}

agent_record* get_self_agent(combat_context* ctx);
int is_self_agent(combat_context* ctx, agent_record* agent);
// deliver_event reads the name of the result straight away, with no null test, so an id that is
// not in the table must also yield a usable entry.
skill_entry* skill_entry_by_id(combat_context* ctx, uint32_t id);
agent_record* get_target_agent(combat_context* ctx, int foe);
uint64_t get_target_id(combat_context* ctx);

// agent_record: one per game agent the program sees (player, NPC, gadget,
// attack target), from its first sighting to its removal, freed 10 s after.
// Extensions receive the record (game-tick, agent-added and agent-removed
// callbacks), so its layout is fixed: the offsets are checked below.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "combat/agent_stats.h"
#include "combat/damage_summary.h"
#include "combat/fight_segment.h"

struct combat_context;
struct item_pool;
struct name_entry;
struct skill_entry;
struct fight_history_entry;

enum agent_kind : uint16_t {
  agent_kind_none = 0,
  agent_kind_gadget = 10,
  agent_kind_attack_target = 11,
  agent_kind_npc = 0x2000,
  agent_kind_player = 0x3000,
  agent_kind_unknown = 0x8000,
};

// Order of the buff-class bytes.
enum buff_class_byte {
  buff_class_tick_damage = 0,
  buff_class_cast_proc = 1,
  buff_class_kind_f = 2,
  buff_class_marked = 3,
  buff_class_category_1 = 4,  // category of skill 27737
  buff_class_category_2 = 5,  // 31413
  buff_class_category_3 = 6,  // 72113
  buff_class_category_4 = 7,  // 72110
  buff_class_category_5 = 8,  // 72118
  buff_class_strip = 9,
  buff_class_cleanse = 10,
  buff_class_count = 11,
};

constexpr int weapon_type_count = 24;
constexpr int gear_slot_count = 19;
constexpr uint32_t agent_text_bytes = 64;  // name and account

// 22 attribute values.
struct attribute_block {
  float values[22];
};
static_assert(sizeof(attribute_block) == 88, "attribute_block is 88 bytes");

struct agent_cast {
  uint64_t start;  // timeGetTime ms
  uint32_t pseudo_skill;
  uint8_t active;
  uint8_t threshold_passed;
  float progress;  // seconds
  skill_entry* entry;
};
static_assert(sizeof(agent_cast) == 32, "agent_cast is 32 bytes");

// One of the two accumulator sets the poller keeps while a squad member moves.
struct agent_accumulators {
  float combat_time;
  float idle_time;
  float combat_distance;
  float idle_distance;
};

struct agent_record {
  uint64_t id;                   // from the combat_context counter; 0 only in placeholders
  char* name;                    // 64-byte UTF-8 text
  char* account;                 // 64-byte UTF-8: a squad member's account, else empty
  name_entry* species_entry;     // species or gadget name; the default entry for others
  uint8_t identity[16];          // a player's game identity, copied when it joins the squad
  void* game_agent;
  agent_record* owner;           // master of a minion, owner gadget of an attack target; else the null agent
  uint16_t kind;                 // agent_kind; 0 before the first classification
  uint16_t instance_id;
  uint16_t slot;                 // index in the combat_context's slot list
  uint16_t species_id;           // NPC species, gadget id
  uint16_t subgroup;             // 1 without a squad; 0 outside the squad
  uint16_t profession;
  uint16_t elite;
  uint8_t buff_class[buff_class_count];
  uint8_t fought_squad;          // exchanged direct damage with the squad while outside it
  uint8_t weapon_types[weapon_type_count];
  uint8_t weapon_set_state;
  uint8_t in_squad;              // in the local player's squad or party
  uint8_t self_party;            // local player only: its last seen membership
  uint8_t near_self;             // near the local player
  uint8_t species_category;      // 1: encounter target
  uint8_t gadget_category;
  uint8_t attack_target_owner;   // an attack target names this agent as its owner
  uint8_t species_name_taken;
  uint8_t player_name_taken;
  uint8_t attributes_dirty;      // buffs changed: attributes to be recomputed
  // kept by the game message handlers: [0] the message counter byte of the
  // cast-proc walk, [1] a cast of kind 5 runs (the kind-5-cast byte)
  uint8_t message_bytes[2];
  uint8_t last_hit_kind_1;       // the last direct hit had result 1
  uint8_t character_classified;
  uint8_t player_set_up;
  uint8_t npc_named;
  uint8_t gadget_classified;
  uint8_t attack_target_classified;
  uint8_t loggable;
  uint8_t in_encounter_log;
  uint8_t in_map_log;
  uint8_t gear_pending;
  CRITICAL_SECTION lock;         // lock_agent / unlock_agent
  HANDLE free_timer;             // INVALID_HANDLE_VALUE while none
  item_pool* event_pool;         // current fight's combat_events
  item_pool* log_pool;           // events of the running squad combat (squad members)
  item_pool* tick_sample_pool;
  item_pool* rate_pool;          // 24-byte entries
  uint8_t* build_set;            // one bit per trait below the trait bound
  uint8_t* active_buff_set;      // one bit per skill id
  attribute_block* attributes[3];  // gear, buffed, final
  float gear_multipliers[gear_slot_count];
  // gear and build checksum, sampling and the agent's own combat state
  uint64_t build_checksum;
  uint32_t last_tick_seen;
  uint32_t next_sample_tick;
  uint32_t sample_count;
  uint8_t in_combat;
  uint8_t sampling;
  uint8_t moving;
  uint8_t pseudo_cast;           // a dodge the movement messages started is running
  uint64_t combat_enter_time;    // timeGetTime ms
  uint64_t last_hit_time;
  uint64_t combat_exit_time;
  uint64_t fight_duration;       // last hit minus combat entry, ms
  uint64_t player_interaction_time;
  uint64_t npc_interaction_time;
  uint64_t gadget_interaction_time;
  uint64_t combat_pulse_time;
  uint64_t last_event_time;
  uint64_t view_window[2];       // overrides the agent's own fight view when both are set
  uint16_t last_target_instance;
  // hit bookkeeping
  uint16_t pending_proc_instance;
  uint32_t pending_proc_skill;
  uint64_t pending_proc_time;
  uint32_t down_skill;
  uint32_t kill_skill;
  agent_cast cast;
  uint64_t stun_window[2];
  uint64_t down_window_start;
  uint64_t kill_window_start;
  // polled values (unset: fractions -1, z components -infinity, words 0xFFFF)
  uint64_t last_poll_time;
  float health_fraction;
  float barrier_fraction;
  float max_health;
  float position[3];
  float velocity[3];
  float facing[3];
  uint16_t defiance_state;
  float defiance_fraction;
  uint16_t targetable;
  uint16_t minions_counting;
  uint16_t minions_latched;
  uint16_t visible_minions_counting;
  uint16_t visible_minions_latched;
  // markers
  uint32_t marker_value;         // generation of the last marker pass that saw one; all ones unset
  uint32_t marker_change_frame;
  uint32_t marker_sum;
  uint32_t marker_sum_previous;
  uint16_t segment_dirty;
  uint16_t team;
  float size_values[2];          // read at classification, logged
  uint16_t seen_near;
  uint32_t last_downed_time;     // timeGetTime ms of the last counted down
  uint64_t last_encounter_stamp;
  uint16_t breakbar_credit_instance;
  uint32_t last_activation_time; // timeGetTime ms of the last pseudo activation the messages made
  int64_t local_combat_enter_time;  // time(NULL)
  agent_accumulators accumulators[2];
  // fight segments
  agent_fight_segment* viewed_segment;
  agent_fight_segment* viewing_copy;
  agent_fight_segment* last_segment;
  uint64_t last_segment_trim;
  agent_stats stats;
  agent_stats* stats_ptr;        // the record's own stats, or a copy being shown
  float sort_keys[3];
  damage_summary summary;
  damage_summary* summary_ptr;
  void* detail_window;           // the agent's detail panel, or null
  // row flag of the squad lists: the in-combat byte as the stats worker last
  // collected the agent
  uint8_t row_in_combat;
  uint8_t pad_1473;
  uint16_t build_set_bytes;      // size of build_set
  uint32_t active_buff_bytes;    // size of active_buff_set
};

static_assert(offsetof(agent_record, name) == 8 && offsetof(agent_record, account) == 16 &&
              offsetof(agent_record, species_entry) == 24 && offsetof(agent_record, identity) == 32 &&
              offsetof(agent_record, game_agent) == 48 && offsetof(agent_record, owner) == 56 &&
              offsetof(agent_record, kind) == 64 && offsetof(agent_record, instance_id) == 66 &&
              offsetof(agent_record, slot) == 68 && offsetof(agent_record, species_id) == 70 &&
              offsetof(agent_record, subgroup) == 72 && offsetof(agent_record, profession) == 74 &&
              offsetof(agent_record, elite) == 76 && offsetof(agent_record, buff_class) == 78 &&
              offsetof(agent_record, fought_squad) == 89 && offsetof(agent_record, weapon_types) == 90 &&
              offsetof(agent_record, weapon_set_state) == 114 && offsetof(agent_record, in_squad) == 115 &&
              offsetof(agent_record, self_party) == 116 && offsetof(agent_record, near_self) == 117 &&
              offsetof(agent_record, species_category) == 118 &&
              offsetof(agent_record, gadget_category) == 119 &&
              offsetof(agent_record, attack_target_owner) == 120 &&
              offsetof(agent_record, species_name_taken) == 121 &&
              offsetof(agent_record, player_name_taken) == 122 &&
              offsetof(agent_record, attributes_dirty) == 123 &&
              offsetof(agent_record, message_bytes) == 124 && offsetof(agent_record, last_hit_kind_1) == 126 &&
              offsetof(agent_record, character_classified) == 127 &&
              offsetof(agent_record, player_set_up) == 128 && offsetof(agent_record, npc_named) == 129 &&
              offsetof(agent_record, gadget_classified) == 130 &&
              offsetof(agent_record, attack_target_classified) == 131 &&
              offsetof(agent_record, loggable) == 132 && offsetof(agent_record, in_encounter_log) == 133 &&
              offsetof(agent_record, in_map_log) == 134 && offsetof(agent_record, gear_pending) == 135 &&
              offsetof(agent_record, pseudo_cast) == 359 && offsetof(agent_record, last_downed_time) == 644 &&
              offsetof(agent_record, last_activation_time) == 660,
              "agent_record identity and flag offsets");
static_assert(offsetof(agent_record, lock) == 136 && offsetof(agent_record, free_timer) == 176 &&
              offsetof(agent_record, event_pool) == 184 && offsetof(agent_record, log_pool) == 192 &&
              offsetof(agent_record, tick_sample_pool) == 200 && offsetof(agent_record, rate_pool) == 208 &&
              offsetof(agent_record, build_set) == 216 && offsetof(agent_record, active_buff_set) == 224 &&
              offsetof(agent_record, attributes) == 232 && offsetof(agent_record, gear_multipliers) == 256 &&
              offsetof(agent_record, build_checksum) == 336 && offsetof(agent_record, last_tick_seen) == 344 &&
              offsetof(agent_record, next_sample_tick) == 348 && offsetof(agent_record, sample_count) == 352 &&
              offsetof(agent_record, in_combat) == 356 && offsetof(agent_record, sampling) == 357 &&
              offsetof(agent_record, moving) == 358 && offsetof(agent_record, combat_enter_time) == 360 &&
              offsetof(agent_record, last_hit_time) == 368 && offsetof(agent_record, combat_exit_time) == 376 &&
              offsetof(agent_record, fight_duration) == 384 &&
              offsetof(agent_record, player_interaction_time) == 392 &&
              offsetof(agent_record, combat_pulse_time) == 416 && offsetof(agent_record, last_event_time) == 424,
              "agent_record pool and combat-state offsets");
static_assert(offsetof(agent_record, view_window) == 432 && offsetof(agent_record, last_target_instance) == 448 &&
              offsetof(agent_record, pending_proc_instance) == 450 &&
              offsetof(agent_record, pending_proc_skill) == 452 &&
              offsetof(agent_record, pending_proc_time) == 456 && offsetof(agent_record, down_skill) == 464 &&
              offsetof(agent_record, kill_skill) == 468 && offsetof(agent_record, cast) == 472 &&
              offsetof(agent_record, stun_window) == 504 && offsetof(agent_record, down_window_start) == 520 &&
              offsetof(agent_record, kill_window_start) == 528 && offsetof(agent_record, last_poll_time) == 536 &&
              offsetof(agent_record, health_fraction) == 544 && offsetof(agent_record, max_health) == 552 &&
              offsetof(agent_record, position) == 556 && offsetof(agent_record, velocity) == 568 &&
              offsetof(agent_record, facing) == 580 && offsetof(agent_record, defiance_state) == 592 &&
              offsetof(agent_record, defiance_fraction) == 596 && offsetof(agent_record, targetable) == 600 &&
              offsetof(agent_record, minions_counting) == 602 &&
              offsetof(agent_record, visible_minions_latched) == 608,
              "agent_record hit and polled-value offsets");
static_assert(offsetof(agent_record, marker_value) == 612 && offsetof(agent_record, marker_sum_previous) == 624 &&
              offsetof(agent_record, segment_dirty) == 628 && offsetof(agent_record, team) == 630 &&
              offsetof(agent_record, size_values) == 632 && offsetof(agent_record, seen_near) == 640 &&
              offsetof(agent_record, last_encounter_stamp) == 648 &&
              offsetof(agent_record, breakbar_credit_instance) == 656 &&
              offsetof(agent_record, local_combat_enter_time) == 664 &&
              offsetof(agent_record, accumulators) == 672 && offsetof(agent_record, viewed_segment) == 704 &&
              offsetof(agent_record, viewing_copy) == 712 && offsetof(agent_record, last_segment) == 720 &&
              offsetof(agent_record, last_segment_trim) == 728 && offsetof(agent_record, stats) == 736 &&
              offsetof(agent_record, stats_ptr) == 1400 && offsetof(agent_record, sort_keys) == 1408 &&
              offsetof(agent_record, summary) == 1420 && offsetof(agent_record, summary_ptr) == 1456 &&
              offsetof(agent_record, detail_window) == 1464 && offsetof(agent_record, row_in_combat) == 1472 &&
              offsetof(agent_record, build_set_bytes) == 1474 && offsetof(agent_record, active_buff_bytes) == 1476 &&
              sizeof(agent_record) == 1480,
              "agent_record marker, segment and statistics offsets");

// A departed squad member's statistics, kept for its return (720 bytes; an
// element of the combat_context's saved-agent list, newest first).
struct saved_agent_entry {
  uint64_t removal_time;  // timeGetTime ms
  uint8_t identity[16];
  uint64_t agent_id;
  agent_fight_segment* last_segment;
  agent_stats stats;
  item_pool* log_pool;
  void* detail_window;
};
static_assert(sizeof(saved_agent_entry) == 720, "saved_agent_entry is 720 bytes");
static_assert(offsetof(saved_agent_entry, identity) == 8 && offsetof(saved_agent_entry, agent_id) == 24 &&
              offsetof(saved_agent_entry, last_segment) == 32 && offsetof(saved_agent_entry, stats) == 40 &&
              offsetof(saved_agent_entry, log_pool) == 704 && offsetof(saved_agent_entry, detail_window) == 712,
              "saved_agent_entry field offsets");

// Tick samples are combat_events kept in an agent's tick-sample pool: value
// holds the milliseconds still to be sampled, skill_id the buff. A sample
// finalised by a removal keeps its remaining time in buff_damage, its skill in
// overstack and sets pad[0].
enum { sample_final_flag_byte = 0 };

// The delay from removal to free (10000 ms; tests shorten it).
extern uint32_t agent_free_delay_ms;

// ---- life of a record ----
// Zeroes and sets up a record (allocations counted); returns it.
agent_record* init_agent_record(agent_record* record);
// A new record from the runtime's allocation, set up.
agent_record* new_agent_record();
// On the game thread, right after construction: ids, names, slot, back-link.
void register_agent(agent_record* record, uint16_t instance_id);
// Every game tick for every tracked agent: classifies and names it.
void update_agent_kind(agent_record* agent);
// The game removed the agent; its record is freed agent_free_delay_ms later.
void remove_agent(agent_record* agent);
// The free timer's routine: destroy_agent_record, then the block goes.
void CALLBACK free_agent_later(void* record, BOOLEAN fired);
void destroy_agent_record(agent_record* record);
// Takes the saved entry of a departed squad member with this identity when
// it is still within disconnected_history_time; 1 when one was taken.
int restore_saved_agent(combat_context* ctx, const uint8_t* identity, saved_agent_entry* out);
// Parts of the per-tick classification, by kind.
void classify_character(agent_record* agent);
void classify_gadget(agent_record* agent);
void update_player_agent(agent_record* agent);

// ---- per-agent helpers ----
// Relation of a to b: 0 friend, 1 foe, 2 unknown (or the team record's byte).
uint32_t get_agent_iff(agent_record* a, agent_record* b);
// 0..135: how far a stands behind b (135 straight behind).
uint32_t get_flanking_angle(agent_record* a, agent_record* b);
// The agent is tracked and its game agent is still the live object it was.
int is_agent_valid(agent_record* agent);
// A hit of a pseudo skill on the agent with its proc estimates.
void emit_activation_hit(agent_record* agent, uint32_t pseudo_skill);
// At most one such hit per interval_ms (paced by last_activation_time): the
// cast names cast_skill, the hit is of hit_skill. 1 when it fired.
int emit_paced_activation_hit(agent_record* agent, uint32_t interval_ms, uint32_t cast_skill, uint32_t hit_skill);
// The polled values back to their unset markers.
void reset_polled_values(agent_record* agent);
// The agent's own lock; the holder may enter it again.
void lock_agent(agent_record* agent);
void unlock_agent(agent_record* agent);

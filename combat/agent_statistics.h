// Agent statistics: the counters of agent_stats (combat/agent_stats.h), the
// per-agent step of event processing that adds most of them and files the
// event into the agent's pools, the event accessors and direction rule the
// metrics share, the recomputation of the total counters under the exclusion
// toggles, the per-key rate limiter, and the arithmetic the area stats
// windows use for group sums, per-second values and percentages.
//
// Counters are added from the event thread, the combat tick and game threads
// at once: every add is an atomic add of one float, so none is torn or lost.
#pragma once
#include <cstdint>

#include "combat/agent_stats.h"

struct agent_record;
struct combat_event;
struct damage_summary;

// Counter indexes, the same in the three sets. The triples are split by the
// kind of the other party (player, NPC, gadget); the totals before each
// triple are never added to, sum_row_parts recomputes them.
namespace stat_counter {
enum : uint32_t {
  cleanse_all = 0, cleanse_player, cleanse_npc, cleanse_gadget,
  strip_all = 4, strip_player, strip_npc, strip_gadget,
  damage_all = 8, damage_player, damage_npc, damage_gadget,
  taken_all = 12, taken_player, taken_npc, taken_gadget,
  defiance_all = 16, defiance_player, defiance_npc, defiance_gadget,
  cc_all = 20, cc_player, cc_npc, cc_gadget,
  disabled_all = 24, disabled_player, disabled_npc, disabled_gadget,
  stunbreak_ms = 28,
  downs = 29,
  down_damage_credit = 30,
  down_strip_credit = 31,
  down_cc_credit = 32,
  negated_all = 33, negated_player, negated_npc, negated_gadget,
  kills = 37,
  kill_damage_credit = 38,
  times_downed = 39,
  times_died = 40,
  tag_distance_sum = 41,
  minion_sum = 42,
  resurrects = 43,
  resurrect_ms = 44,
  active_seconds = 45, active_seconds_player, active_seconds_npc, active_seconds_gadget,
};
}  // namespace stat_counter
static_assert(stat_counter::active_seconds_gadget + 1 == stat_counter_count, "49 counters");

// Skills the statistics know by id.
constexpr uint32_t resurrect_skill = 1066;

// One element of an agent's rate pool.
struct rate_entry {
  uint64_t time;  // timeGetTime ms of the last use
  void* object;
  uint32_t key;
};
static_assert(sizeof(rate_entry) == 24, "rate_entry is 24 bytes");

// The area stats window's group sums: total, total per second, maximum,
// maximum per second for all targets, then the same for the current target.
struct area_group {
  int32_t total;
  int32_t total_per_second;
  int32_t maximum;
  int32_t maximum_per_second;
  int32_t target_total;
  int32_t target_total_per_second;
  int32_t target_maximum;
  int32_t target_maximum_per_second;
};
static_assert(sizeof(area_group) == 32, "area_group is eight i32");

// One row's cell of the area stats window.
struct cell_rates {
  int32_t amount;
  int32_t per_second;
  float percent;
  int32_t target_amount;
  int32_t target_per_second;
  float target_percent;
};
static_assert(sizeof(cell_rates) == 24, "cell_rates is six words");

// ---- the add operations (all three sets, atomically) ----
void add_stat_counter(agent_stats* stats, uint32_t index, float amount);
// to index, index + 1 or index + 2 by filter bit 1, 2 or 4 (the affected
// side's kind); nothing without one of them
void add_stat_counter_by_flag(agent_stats* stats, uint32_t base, float amount, uint8_t filter_bits);
// the same by bit 8, 16 or 32 (the acting side's kind)
void add_stat_counter_by_side(agent_stats* stats, uint32_t base, float amount, uint8_t filter_bits);

// ---- event accessors ----
int32_t get_event_damage(const combat_event* e);
uint64_t get_event_source_owner(const combat_event* e);
uint64_t get_event_target_owner(const combat_event* e);
uint64_t get_event_plain_target(const combat_event* e);
int is_hit_result(uint8_t result);
// Writes the event's direction, side and second_side as seen from the agent.
void set_event_direction(combat_event* e, uint64_t agent_id);

// The per-agent step of event processing: counters, exchange times, the
// segment-dirty flag, the squad's interaction and last relevant hit, and the
// event into the agent's pools. On return src holds the source owner's id and
// dst its value on entry.
void apply_event_to_agent(agent_record* agent, combat_event* e, agent_record* acting, agent_record* affected);

// Recomputes the total counters of out from the parts in in under the six
// exclusion toggles (victims: players, NPCs, gadgets; attackers: the same).
// Only the totals are written.
void sum_row_parts(float* out, const float* in, const uint8_t* toggles);

// True when the (key, object) pair of the agent may fire now: an interval of
// 0 always passes; otherwise once per interval ms.
bool check_rate_limit(agent_record* agent, uint32_t key, uint32_t ms, void* object);

// ---- area stats arithmetic ----
void add_summary_pair(area_group* group, int32_t all, int32_t target, float scale, float seconds);
void sum_area_group(agent_record* agent, area_group* groups, const damage_summary* summary,
                    uint32_t only_in_combat, uint32_t count_all, float seconds);
void get_cell_rates(const damage_summary* summary, const area_group* group, cell_rates* out, uint32_t incoming,
                    uint32_t friendly, agent_record* agent, uint32_t ms);

/*
 * Credits combat events to agents and turns the collected numbers into the rates and shares of a
 * table. apply_event_to_agent decides whether an event concerns the agent, then apply_locked,
 * under the agent's lock, sets the direction, moves the fight times, adds to the counters and
 * appends the event to the agent's pools. Counter additions are atomic on their own, so they may
 * also happen outside that lock. For the table, sum_area_group has to gather the group totals
 * before get_cell_rates can divide by them. A small rate limiter keeps its entries in a pool of
 * the agent.
 */
#include "combat/agent_statistics.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/damage_summary.h"
#include "combat/view_event_reads.h"
#include "foundation/item_pool.h"
#include "foundation/timing.h"

namespace {

constexpr uint32_t skill_1122 = 1122;  // removals of results 0 and 1 count nothing
constexpr uint32_t skill_720 = 720;    // self-removals count nothing
constexpr uint8_t iff_friend = 0;
constexpr uint8_t iff_foe = 1;

// damage_summary slots within a half
constexpr uint8_t slot_in_all = 0, slot_in_target = 1, slot_out_all = 2, slot_out_target = 3;

combat_context* ctx() { return &g_combat_context; }

// One float of a counter set, added atomically: the counters have writers on
// several threads.
inline void atomic_add(float* counter, float amount) {
  volatile LONG* word = reinterpret_cast<volatile LONG*>(counter);
  LONG seen = *word;
  for (;;) {
    float value;
    std::memcpy(&value, &seen, sizeof(value));
    value += amount;
    LONG next;
    std::memcpy(&next, &value, sizeof(next));
    // The exchange works on the float's bit pattern and stores only if the counter still holds the
    // bits the sum was made from. Otherwise it returns the newer bits and the loop adds to those,
    // so no addition is lost.
    LONG before = InterlockedCompareExchange(word, next, seen);
    if (before == seen) return;
    seen = before;
  }
}

// Finds the lowest set flag of three: 0 for player, 1 for NPC, 2 for gadget, -1 for none. Bits
// 0x14 give 2 when first is 0x1 (flag 0x4), and 1 when first is 0x8 (flag 0x10).
inline int triple_member(uint8_t bits, uint8_t first) {
  if (bits & first) return 0;
  if (bits & (first << 1)) return 1;
  if (bits & (first << 2)) return 2;
  return -1;
}

inline bool is_tracked_category(uint8_t category) {
  return category == category_buff_remove || category == category_buff_apply ||
         category == category_buff_damage || category == category_direct_hit ||
         category == category_crowd_control;
}

// wrap-safe: a at or after b on the 32-bit clock
inline bool at_or_after(uint64_t a, uint64_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) >= 0; }

// The direction array holds two pairs: entries 0 and 1 for the first direction, 2 and 3 for the
// second.
void set_direction(combat_event* e, int second, uint8_t all_slot, uint8_t target_slot) {
  e->direction[second * 2] = all_slot;
  e->direction[second * 2 + 1] = target_slot;
}

// Steps 5 to 8 of apply_event_to_agent, under the agent's own lock.
void apply_locked(agent_record* agent, combat_event* e, agent_record* acting, agent_record* affected,
                  skill_entry* entry, uint64_t src_owner) {
  combat_context* c = ctx();
  agent_stats* s = &agent->stats;
  const uint8_t category = e->category;
  const uint8_t result = e->ev.result;
  const uint8_t bits = e->filter_bits;
  const uint64_t id = agent->id;
  const uint64_t dst = e->ev.dst;

  // Comes before the pool appends below, so the stored event carries the direction seen from this
  // agent.
  set_event_direction(e, id);
  int32_t damage = get_event_damage(e);

  if (category == category_buff_damage || category == category_direct_hit) {
    // Needs a player acting on somebody other than itself; hits by NPCs or on oneself don't mark
    // the segment.
    if (agent->in_combat && acting && acting->kind == agent_kind_player && src_owner != dst) {
      agent->segment_dirty = 1;
      if (c->combat_start) c->player_interaction = 1;
    }
    uint64_t time = e->ev.time;
    // The low three bits are read when the agent is the source, the next three when it is the
    // target. An event on oneself passes through both blocks.
    if (id == e->ev.src) {
      if (bits & 0x1) agent->player_interaction_time = time;
      if (bits & 0x2) agent->npc_interaction_time = time;
      if (bits & 0x4) agent->gadget_interaction_time = time;
    }
    if (id == dst) {
      if (bits & 0x8) agent->player_interaction_time = time;
      if (bits & 0x10) agent->npc_interaction_time = time;
      if (bits & 0x20) agent->gadget_interaction_time = time;
    }
    if (agent->in_combat) {
      // the hit's own stamp is its time: the three calls of one event stamp
      // the same instant and the clock is not read for each of them; events
      // of several producers may come slightly out of order, so the times
      // only move forward
      uint32_t now = (uint32_t)e->ev.time;
      if (at_or_after(now, agent->last_hit_time)) agent->last_hit_time = now;
      int32_t duration = (int32_t)((uint32_t)agent->last_hit_time - (uint32_t)agent->combat_enter_time);
      // An event stamped before the fight was entered gives a negative difference, which is stored
      // as 0 rather than as a huge unsigned number.
      agent->fight_duration = duration > 0 ? (uint64_t)duration : 0;
      if (agent->in_squad && (!c->last_relevant_hit || at_or_after(now, c->last_relevant_hit)))
        c->last_relevant_hit = now;
    }
  }

  // counters: the first branch that matches
  if (e->ev.buff_remove == buff_remove_all) {
    uint32_t skill = e->ev.skill_id;
    bool skipped = (skill == skill_1122 && result <= 1) || (skill == skill_720 && e->ev.src == dst) ||
                   dst == 0 || src_owner == 0;
    if (!skipped) {
      uint32_t cls = entry->buff_class;
      // Source and target have the same owner: a removal within one's own group, which can only
      // count as a cleanse.
      if (get_event_target_owner(e) == src_owner) {
        if (cls == c->cleanse_class) add_stat_counter_by_flag(s, stat_counter::cleanse_player, 1.0f, bits);
      } else if (id == dst) {
        // Otherwise only the agent named as dst is credited. The same removal counts as a cleanse
        // between friends and as a strip between foes, depending on the class of the buff.
        if (cls == c->cleanse_class && e->ev.iff == iff_friend)
          add_stat_counter_by_flag(s, stat_counter::cleanse_player, 1.0f, bits);
        else if (cls == c->strip_class && e->ev.iff == iff_foe)
          add_stat_counter_by_flag(s, stat_counter::strip_player, 1.0f, bits);
      }
    }
  } else if (damage != 0 && (src_owner == id || dst == id)) {
    // Damage to oneself satisfies both conditions and is counted as dealt, not as taken.
    if (src_owner == id) add_stat_counter_by_flag(s, stat_counter::damage_player, (float)damage, bits);
    else add_stat_counter_by_side(s, stat_counter::taken_player, (float)damage, bits);
  } else if (category == category_direct_hit && dst == id && !entry->definition_flag) {
    // Reached only when the damage is 0, as dst is this agent. Counts one negated hit, either by
    // an explicit result or by an ordinary hit whose value is 0.
    if (result == result_block || result == result_evade || result == result_absorb || result == result_miss ||
        (is_hit_result(result) && e->ev.value == 0))
      add_stat_counter_by_side(s, stat_counter::negated_player, 1.0f, bits);
  } else if (e->ev.src != dst) {
    if (category == category_defiance && src_owner == id) {
      add_stat_counter_by_flag(s, stat_counter::defiance_player, (float)e->ev.value, bits);
    } else if (category == category_crowd_control) {
      if (src_owner == id && e->ev.off_cycle == 0) add_stat_counter_by_flag(s, stat_counter::cc_player, 1.0f, bits);
      // The part already covered is taken off: a value of 3000 with an overstack of 1000 adds
      // 2000.
      if (dst == id && e->ev.off_cycle == 0)
        add_stat_counter_by_side(s, stat_counter::disabled_player, (float)(e->ev.value - (int32_t)e->ev.overstack), bits);
    } else if (category == category_direct_hit && src_owner == id && affected &&
               affected->kind == agent_kind_player) {
      // An event whose damage was counted for this agent never gets here, as only the first
      // matching branch runs.
      if (result == result_killing_blow) add_stat_counter(s, stat_counter::kills, 1.0f);
      else if (result == result_downing_blow) add_stat_counter(s, stat_counter::downs, 1.0f);
    }
  }

  // pools: the parts of one encounter count as one target
  if (c->combat_start && c->target_agent_id) {
    // Must follow the counters, which compare the real ids. The event is shared with the calls for
    // other agents, so apply_event_to_agent sets both fields again afterwards.
    if (e->encounter_bits & 0x1) e->ev.src = c->target_agent_id;
    if (e->encounter_bits & 0x2) e->ev.dst = c->target_agent_id;
  }
  if (!(e->event_flags & skip_agent_pool) && agent->event_pool) append_pool_item(agent->event_pool, e);
  // The log pool takes only events from the start of the running combat on; older ones arriving
  // late stay out.
  if (!(e->event_flags & skip_agent_log_pool) && c->combat_start && at_or_after(e->ev.time, c->combat_start) &&
      agent->log_pool)
    append_pool_item(agent->log_pool, e);
  agent->last_event_time = e->ev.time;
}

}  // namespace

// ---- add operations ----

void add_stat_counter(agent_stats* stats, uint32_t index, float amount) {
  // An index outside the sets is ignored. Otherwise the amount goes to the same index in all three
  // sets, which are cleared at different times.
  if (index >= (uint32_t)stat_counter_count) return;
  atomic_add(&stats->fight_counters[index], amount);
  atomic_add(&stats->squad_counters[index], amount);
  atomic_add(&stats->total_counters[index], amount);
}

// Uses the low three bits. base is the player counter, and the NPC and gadget counters must follow
// it directly: damage_player with bits 0x2 adds to base + 1. Without a flag nothing is counted.
void add_stat_counter_by_flag(agent_stats* stats, uint32_t base, float amount, uint8_t filter_bits) {
  int member = triple_member(filter_bits, 0x1);
  if (member >= 0) add_stat_counter(stats, base + (uint32_t)member, amount);
}

// Same scheme with bits 0x8 to 0x20, used for what the agent received.
void add_stat_counter_by_side(agent_stats* stats, uint32_t base, float amount, uint8_t filter_bits) {
  int member = triple_member(filter_bits, 0x8);
  if (member >= 0) add_stat_counter(stats, base + (uint32_t)member, amount);
}

// ---- accessors ----

int32_t get_event_damage(const combat_event* e) { return view_event_damage(e); }
uint64_t get_event_source_owner(const combat_event* e) { return view_source_owner(e); }
uint64_t get_event_target_owner(const combat_event* e) { return view_target_owner(e); }
// A target that belongs to a master yields 0.
uint64_t get_event_plain_target(const combat_event* e) { return e->dst_master_id == 0 ? e->ev.dst : 0; }
// Relies on the order of the result codes: every hit kind must be numbered at or below
// result_hit_kind_2.
int is_hit_result(uint8_t result) { return result <= result_hit_kind_2; }

// Describes the event from one agent's view. An agent that is neither actor nor subject leaves the
// fields as they were.
void set_event_direction(combat_event* e, uint64_t agent_id) {
  bool friendly = e->ev.iff == 0 || e->ev.iff == 3;
  uint64_t actor = get_event_source_owner(e);
  uint64_t subject = get_event_target_owner(e);
  bool buff_kind = e->category == category_buff_remove || e->category == category_buff_apply;
  // For a removal the roles are exchanged, so the owner of the target is treated as the actor.
  if (e->category == category_buff_remove) {
    uint64_t t = actor;
    actor = subject;
    subject = t;
  }
  bool same = actor == subject;
  // Events between non-friends have a single direction, with side 0 for outgoing and 1 for
  // incoming.
  if (!friendly) {
    if (agent_id == actor) {
      set_direction(e, 0, slot_out_all, slot_out_target);
      e->side[0] = 0;
      e->second_side = 0;
    } else if (agent_id == subject) {
      set_direction(e, 0, slot_in_all, slot_in_target);
      e->side[0] = 1;
      e->second_side = 0;
    }
    return;
  }
  if (agent_id == actor) {
    set_direction(e, 0, slot_out_all, slot_out_target);
    // Friendly events other than buffs use sides 2 and 3, which keeps them apart from the hostile
    // 0 and 1.
    e->side[0] = buff_kind ? 0 : 2;
    // Acting on oneself is both outgoing and incoming. A self-heal gets the directions 2, 3, 0, 1
    // and the sides 2 and 3, with second_side telling readers to use the second pair.
    if (same) {
      set_direction(e, 1, slot_in_all, slot_in_target);
      e->side[1] = buff_kind ? 1 : 3;
      e->second_side = 1;
    } else {
      e->second_side = 0;
    }
  } else if (agent_id == subject) {
    set_direction(e, 0, slot_in_all, slot_in_target);
    e->side[0] = buff_kind ? 1 : 3;
    if (same) {
      set_direction(e, 1, slot_out_all, slot_out_target);
      e->side[1] = buff_kind ? 0 : 2;
      e->second_side = 1;
    } else {
      e->second_side = 0;
    }
  }
}

// ---- the per-agent step ----

void apply_event_to_agent(agent_record* agent, combat_event* e, agent_record* acting, agent_record* affected) {
  combat_context* c = ctx();
  const uint8_t category = e->category;
  skill_entry* entry = skill_entry_by_id(c, e->ev.skill_id);
  // Kept from before apply_locked, which may replace src and dst with the encounter's target.
  const uint64_t src_owner = get_event_source_owner(e);
  const uint64_t dst = e->ev.dst;

  bool relevant = c->map_log_map || agent->in_squad || is_tracked_category(category);
  // Outside combat only damage events go on, except for gadgets, which take any relevant event.
  bool active = agent->in_combat || category == category_buff_damage || category == category_direct_hit ||
                agent->kind == agent_kind_gadget;
  if (relevant && active) {
    // Counted ahead of the state-change filter and without the agent's lock; the atomic additions
    // allow that. The start counts one resurrect, and each way of ending adds its duration.
    if (category == category_activation && e->ev.skill_id == resurrect_skill) {
      uint8_t activation = e->ev.activation;
      if (activation == activation_start) add_stat_counter(&agent->stats, stat_counter::resurrects, 1.0f);
      else if (activation == activation_finished || activation == activation_interrupted ||
               activation == activation_reset)
        add_stat_counter(&agent->stats, stat_counter::resurrect_ms, (float)e->ev.value);
    }
    // Without a filter table no event gets past this point.
    if (c->state_change_filter && c->state_change_filter[e->ev.state_change]) {
      // the close of a fight segment swaps the pool and clears the fight's
      // counters under this lock: an event goes wholly before or after it
      lock_agent(agent);
      apply_locked(agent, e, acting, affected, entry, src_owner);
      unlock_agent(agent);
    }
  }
  // src comes back as the owner, not as the raw source. A following call for another agent
  // therefore sees a minion's event as coming from its master.
  e->ev.src = src_owner;
  e->ev.dst = dst;
}

// ---- totals under the exclusion toggles ----

void sum_row_parts(float* out, const float* in, const uint8_t* t) {
  // Each total sits directly before its three parts, player, NPC and gadget. A set toggle leaves a
  // part out: 100, 20 and 5 with the NPC toggle set give 105.
  auto sum3 = [&](uint32_t total, int first_toggle) {
    float v = 0.0f;
    for (int i = 0; i < 3; i++)
      if (!t[first_toggle + i]) v += in[total + 1 + i];
    out[total] = v;
  };
  sum3(stat_counter::cleanse_all, 0);
  sum3(stat_counter::strip_all, 0);
  sum3(stat_counter::damage_all, 0);
  sum3(stat_counter::defiance_all, 0);
  sum3(stat_counter::cc_all, 0);
  // Received amounts use toggles 3 to 5, dealt amounts 0 to 2.
  sum3(stat_counter::taken_all, 3);
  sum3(stat_counter::disabled_all, 3);
  sum3(stat_counter::negated_all, 3);
  // The times of the three kinds can overlap, so the longest is taken instead of the sum. A kind
  // drops out only when both of its toggles are set.
  float active = 0.0f;
  if (!t[3] || !t[0]) active = std::fmax(active, in[stat_counter::active_seconds_player]);
  if (!t[4] || !t[1]) active = std::fmax(active, in[stat_counter::active_seconds_npc]);
  if (!t[5] || !t[2]) active = std::fmax(active, in[stat_counter::active_seconds_gadget]);
  out[stat_counter::active_seconds] = active;
}

// ---- rate limiter ----

bool check_rate_limit(agent_record* agent, uint32_t key, uint32_t ms, void* object) {
  // Returns true when the caller may go on. No interval or no pool means no limit.
  if (ms == 0) return true;
  item_pool* pool = agent->rate_pool;
  if (!pool) return true;
  uint32_t now = get_tick_ms();
  pool_iterator it;
  for (rate_entry* r = static_cast<rate_entry*>(begin_pool_backward(pool, &it)); r;
       r = static_cast<rate_entry*>(step_pool_backward(&it))) {
    // A null object matches any entry with the key; otherwise the object must match too.
    if (r->key != key || (object && r->object != object)) continue;
    // Strictly more than ms must have passed, and a refusal doesn't move the stored time. With ms
    // 1000 and a pass at 5000, 6000 is refused and 6001 allowed.
    if ((uint32_t)(now - (uint32_t)r->time) > ms) {
      r->time = now;
      return true;
    }
    return false;
  }
  // The first use always passes and leaves an entry. Later passes update that entry in place, so
  // the pool grows only with new keys and objects.
  rate_entry fresh{now, object, key};
  append_pool_item(pool, &fresh);
  return true;
}

// ---- area stats arithmetic ----

void add_summary_pair(area_group* g, int32_t all, int32_t target, float scale, float seconds) {
  // Scaling comes first, and the rate is made from the scaled, already truncated amount. 2505 at
  // scale 1 over 4 seconds gives 626. The divisors must not be 0.
  int32_t a = (int32_t)((float)all / scale);
  int32_t t = (int32_t)((float)target / scale);
  int32_t a_rate = (int32_t)((float)a / seconds);
  int32_t t_rate = (int32_t)((float)t / seconds);
  g->total += a;
  g->total_per_second += a_rate;
  if (a > g->maximum) g->maximum = a;
  if (a_rate > g->maximum_per_second) g->maximum_per_second = a_rate;
  g->target_total += t;
  g->target_total_per_second += t_rate;
  if (t > g->target_maximum) g->target_maximum = t;
  if (t_rate > g->target_maximum_per_second) g->target_maximum_per_second = t_rate;
}

void sum_area_group(agent_record* agent, area_group* groups, const damage_summary* s, uint32_t only_in_combat,
                    uint32_t count_all, float seconds) {
  // Rows of the other combat state are left out unless all rows count. get_cell_rates applies the
  // matching test before it computes shares.
  if (!count_all && agent->row_in_combat != only_in_combat) return;
  // The order is fixed: dealt to foes, dealt to friends, received from foes, received from
  // friends.
  add_summary_pair(&groups[0], s->foe_out_all, s->foe_out_target, 1.0f, seconds);
  add_summary_pair(&groups[1], s->friend_out_all, s->friend_out_target, 1.0f, seconds);
  add_summary_pair(&groups[2], s->foe_in_all, s->foe_in_target, 1.0f, seconds);
  add_summary_pair(&groups[3], s->friend_in_all, s->friend_in_target, 1.0f, seconds);
}

void get_cell_rates(const damage_summary* s, const area_group* group, cell_rates* out, uint32_t incoming,
                    uint32_t friendly, agent_record* agent, uint32_t ms) {
  int32_t all, target;
  if (incoming && friendly) {
    all = s->friend_in_all;
    target = s->friend_in_target;
  } else if (incoming) {
    all = s->foe_in_all;
    target = s->foe_in_target;
  } else if (friendly) {
    all = s->friend_out_all;
    target = s->friend_out_target;
  } else {
    all = s->foe_out_all;
    target = s->foe_out_target;
  }
  // A given ms takes the place of the summary's own duration.
  float seconds = ms ? (float)ms / 1000.0f : s->seconds;
  // Durations below one second count as one, so 800 in 400 ms shows 800 per second and not 2000.
  // The negated test also catches NaN.
  if (!(seconds > 1.0f)) seconds = 1.0f;
  out->amount = all;
  out->target_amount = target;
  out->per_second = (int32_t)std::round((float)all / seconds);
  out->target_per_second = (int32_t)std::round((float)target / seconds);
  combat_context* c = ctx();
  // Only rows that count in the group totals get a share; for the others both percentages keep the
  // values the caller put there.
  if (c->sort_count_all || agent->row_in_combat == c->sort_active_seen) {
    // A divisor of at least 1 avoids dividing by zero in an empty group. 250 of 1000 gives 25.
    out->percent = (float)all / (float)(group->total > 1 ? group->total : 1) * 100.0f;
    out->target_percent = (float)target / (float)(group->target_total > 1 ? group->target_total : 1) * 100.0f;
  }
}

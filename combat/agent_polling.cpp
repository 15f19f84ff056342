/*
 * Turns game state into combat events and running statistics for one agent at a time, with the
 * agent record as the shared state between calls. The slow poll compares fresh game readings with
 * the values stored in the record, queues an event for a difference, and adds time, distance and
 * minion counts to the squad statistics. The fast pair advances the current cast and takes
 * periodic buff samples on the server's tick count. Combat entry swaps in a new event pool and
 * clears the fight counters before raising the in-combat flag that the poll's statistics depend
 * on; exit lowers the flag and closes the fight segment where one applies.
 */
#include "combat/agent_polling.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstring>
#include <ctime>

#include "combat/agent_record.h"
#include "combat/attributes.h"
#include "combat/buff_tracking.h"
#include "combat/combat_context.h"
#include "combat/event_producers.h"
#include "combat/game_clock.h"
#include "combat/game_read.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "combat/name_tables.h"
#include "combat/skill_facts.h"
#include "extensions/extension_agent.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/timing.h"
#include "host/game_functions.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

// Compared with a strict greater-than, so with calls 100 ms apart a full poll normally falls on
// every third call, about 300 ms.
constexpr uint32_t poll_interval_ms = 240;
constexpr uint32_t pulse_interval_ms = 200;
// Serves both as the radius for near_self and as the cap on the distance to the tag.
constexpr float near_distance = 6000.0f;
constexpr float seen_near_distance = 2000.0f;
constexpr uint32_t interaction_window_ms = 5500;
// Server ticks between samples: 25 ticks of 40 ms make 1000 ms.
constexpr uint32_t ticks_per_sample = 25;
constexpr uint32_t threshold_pseudo_skill = 23280;
constexpr uint32_t threshold_hit_skill = 23279;
constexpr uint64_t state_targetability = 4;
constexpr uint64_t attack_target_targetable = 52;
constexpr uint32_t event_item_bytes = 104;
// counters of agent_stats the poller adds to
constexpr int counter_tag_distance = 41;
constexpr int counter_minions = 42;
// First of three consecutive counters: this index for player interaction, +1 for NPC and +2 for
// gadget interaction.
constexpr int counter_active_player = 46;

combat_context* ctx() { return &g_combat_context; }
later_hooks& hooks() { return g_later_hooks; }

bool is_character(const agent_record* a) { return a->kind == agent_kind_npc || a->kind == agent_kind_player; }

// A NaN on either side counts as a change, so a reading that stays NaN is reported again at each
// poll.
bool changed(float stored, float now) { return stored != now || std::isnan(stored) || std::isnan(now); }
bool changed3(const float* stored, const float* now) {
  return changed(stored[0], now[0]) || changed(stored[1], now[1]) || changed(stored[2], now[2]);
}

// The three sets receive the same amounts and differ in when they are zeroed: the fight set at
// combat entry, the squad set by clear_second_counters, the total set by clear_third_counters.
void add_to_all_sets(agent_stats* stats, int index, float amount) {
  stats->fight_counters[index] += amount;
  stats->squad_counters[index] += amount;
  stats->total_counters[index] += amount;
}

// A zero time means it never happened. The difference is taken in 32 bits, so it survives a wrap
// of the millisecond clock: then 0xFFFFFFFB and now 5 give 10 ms.
bool within(uint64_t then, uint32_t now, uint32_t window) { return then && (uint32_t)(now - (uint32_t)then) < window; }

float barrier_fraction_of(agent_record* a) {
  if (a->kind == agent_kind_gadget || a->kind == agent_kind_attack_target) return 0.0f;
  float maximum = read_game_at<float>(get_health_block(a), 16, 0.0f);
  float barrier = read_game_at<float>(get_health_block(a), 40, 0.0f);
  // a zero maximum gives 0, never a NaN of our own making
  if (maximum == 0.0f) return 0.0f;
  return barrier / maximum;
}

// Returns 1 or 0. The fallback differs by kind: an attack target without a game object counts as
// not targetable, a character that can't be read counts as targetable. For characters the tested
// bit is inverted, set meaning not targetable.
uint16_t targetable_of(agent_record* a) {
  if (a->kind == agent_kind_attack_target) {
    void* target = get_game_attack_target(a);
    return target ? (uint16_t)(read_game_at<uint16_t>(target, attack_target_targetable, 0) & 1) : 0;
  }
  if (is_character(a)) {
    uint8_t* character = static_cast<uint8_t*>(get_game_character(a));
    uint64_t state = game_table_word(gfs_character_state_offset);
    if (!character || !state) return 1;
    return (read_game_at<uint8_t>(character + state, state_targetability, 0) & 0x02) ? 0 : 1;
  }
  return 1;
}

// The interval limits the health, movement and defiance readings; targetability and team are
// refreshed on each call.
void poll_values(agent_record* a, uint32_t now) {
  if ((uint32_t)(now - (uint32_t)a->last_poll_time) > poll_interval_ms) {
    a->last_poll_time = now;
    float health = get_health_fraction(a);
    // The new value goes into the record before the event is emitted, because the emitter is
    // handed just the record.
    if (changed(a->health_fraction, health)) {
      a->health_fraction = health;
      emit_health_update(a);
    }
    float barrier = barrier_fraction_of(a);
    if (changed(a->barrier_fraction, barrier)) {
      a->barrier_fraction = barrier;
      emit_barrier_update(a);
    }
    float maximum = get_max_health(a, 0);
    if (changed(a->max_health, maximum)) {
      a->max_health = maximum;
      // A player's new maximum is stored but not reported.
      if (a->kind != agent_kind_player) emit_max_health_update(a);
    }
    float v[3];
    if (read_agent_position(a, v) && changed3(a->position, v)) {
      std::memcpy(a->position, v, sizeof(v));
      emit_position_update(a);
    }
    if (read_agent_velocity(a, v) && changed3(a->velocity, v)) {
      std::memcpy(a->velocity, v, sizeof(v));
      emit_velocity_update(a);
    }
    // v still holds position or velocity numbers here. Clearing z keeps an old height out of the
    // facing comparison should the reader fill in x and y alone.
    v[2] = 0.0f;
    if (read_agent_facing(a, v) && changed3(a->facing, v)) {
      std::memcpy(a->facing, v, sizeof(v));
      emit_facing_update(a);
    }
    uint16_t defiance = get_defiance_state(a);
    if (defiance != a->defiance_state) {
      a->defiance_state = defiance;
      emit_defiance_state(a, defiance);
    }
    float fraction = get_defiance_fraction(a);
    // Fractions above 1 and NaN fail this test and leave the stored value as it was.
    if (fraction <= 1.0f && changed(a->defiance_fraction, fraction)) {
      a->defiance_fraction = fraction;
      emit_defiance_percent(a, fraction);
    }
  }
  if (a->kind != agent_kind_gadget) {
    uint16_t targetable = targetable_of(a);
    if (targetable != a->targetable) {
      a->targetable = targetable;
      emit_targetable_change(a);
    }
  }
  a->team = get_team_id(a);
}

// a squad combat starts from a thread that holds no agent's lock: the
// combat lock comes first in the lock order
void CALLBACK start_combat_later(ULONG_PTR context) { hooks().start_combat(reinterpret_cast<combat_context*>(context)); }

// Reading the owner without synchronisation works for this question: only the calling thread can
// store its own id there, so the answer can't change under it.
bool holds_lock(const CRITICAL_SECTION& lock) {
  return (DWORD)(uintptr_t)lock.OwningThread == GetCurrentThreadId() && lock.RecursionCount > 0;
}

void start_squad_combat(agent_record* a) {
  combat_context* c = ctx();
  // here when this thread holds no agent's lock, or took the combat lock
  // before it (the lock order)
  if (!holds_lock(a->lock) || holds_lock(c->combat_lock)) {
    hooks().start_combat(c);
    return;
  }
  // The queued call runs when the event thread next enters an alertable wait, so the squad combat
  // may not have started yet when this returns.
  HANDLE thread = get_event_thread();
  if (!thread || thread == INVALID_HANDLE_VALUE ||
      !QueueUserAPC(start_combat_later, thread, reinterpret_cast<ULONG_PTR>(c)))
    hooks().start_combat(c);  // no event thread: nothing else runs the start
}

}  // namespace

// The signed difference makes a passed tick negative, which becomes 0. Next tick 100 at server
// tick 90 gives 10 x 40 = 400 ms.
uint32_t ms_until_sample(agent_record* agent) {
  if (!agent) return 0;
  int32_t ticks = (int32_t)(agent->next_sample_tick - hooks().get_server_tick());
  return ticks > 0 ? (uint32_t)ticks * 40 : 0;
}

void clear_second_counters(agent_stats* stats) {
  std::memset(stats->squad_counters, 0, sizeof(stats->squad_counters));
}
void clear_third_counters(agent_stats* stats) {
  std::memset(stats->total_counters, 0, sizeof(stats->total_counters));
}

// Steps of 0.1 stand for the seconds between two calls, so the statistics are right only while
// this runs every 100 ms.
void poll_agent_state(agent_record* a) {
  combat_context* c = ctx();
  if (!a || a == c->null_agent) return;
  uint32_t now = get_tick_ms();
  agent_record* self = c->self_agent ? c->self_agent : c->null_agent;

  if (a->kind == agent_kind_player) {
    void* gear = get_gear_object(a);
    void* build = get_game_player_build(get_game_player(get_game_character(a)));
    // Gear, build and weapon set are folded into one sum, and a difference from the stored sum
    // marks the gear for another look.
    uint64_t sum = hooks().gear_checksum(gear) + hooks().build_checksum(build, a) + a->weapon_set_state;
    if (sum != a->build_checksum) {
      a->build_checksum = sum;
      a->gear_pending = 1;
    }
  }
  agent_record* owner = a->owner;
  // A minion reports itself to its owner during its own poll; the owner collects the count during
  // the owner's poll, at the end of this function.
  if (owner && owner != c->null_agent && owner != a && owner->kind == agent_kind_player) {
    if (get_agent_vital_state(a) == 0 && get_agent_level(a) > 1) {
      owner->minions_counting++;
      if (get_health_visibility(a) != 8) owner->visible_minions_counting++;
    }
  }

  // The name may be resolved long after the NPC appears, so this is retried on each poll until it
  // is copied once.
  if (a->kind == agent_kind_npc && !a->species_name_taken && a->species_entry &&
      a->species_entry->state == name_named) {
    format_text(a->name, agent_text_bytes, "%s", a->species_entry->name);
    a->species_name_taken = 1;
  } else if (a->kind == agent_kind_gadget) {
    if (distance_between_agents(a, self) < seen_near_distance) {
      // The category follows the distance and drops to 0 when the gadget is far away, while
      // seen_near stays set once it was reached.
      a->species_category = a->gadget_category;
      a->seen_near = 1;
    } else {
      a->species_category = 0;
    }
  } else if (a->kind == agent_kind_attack_target && distance_between_agents(a, self) < seen_near_distance) {
    a->seen_near = 1;
  }

  if (c->combat_start) poll_values(a, now);

  if (a->in_combat && (uint32_t)(now - (uint32_t)a->combat_pulse_time) > pulse_interval_ms) {
    a->combat_pulse_time = now;
    emit_combat_pulse(a);
  }
  // Must come before the squad statistics below, which read near_self. With map_log_map set,
  // distance is ignored.
  a->near_self = c->map_log_map ? 1 : distance_between_agents(a, self) < near_distance;

  if (a->in_squad) {
    c->polled_squad_members++;
    float v[3] = {0.0f, 0.0f, 0.0f};
    // Velocity times 0.1 is the distance covered in one call if velocity is per second: a length
    // of 300 adds 30. A failed read adds nothing.
    float speed = read_agent_velocity(a, v) ? std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) * 0.1f : 0.0f;
    agent_record* tag = c->tag_agent;
    float tag_distance = (!tag || tag == c->null_agent) ? distance_to_point(a, c->tag_point)
                                                          : distance_between_agents(a, tag);
    // The cap keeps a far-off member from dominating the sum. 1500 adds 150 per call and so 1500
    // over ten calls, while 9000 is capped to 6000 and adds 600.
    if (tag_distance > near_distance) tag_distance = near_distance;
    tag_distance *= 0.1f;
    if (a->in_combat) {
      for (agent_accumulators& acc : a->accumulators) {
        acc.combat_time += 0.1f;
        acc.combat_distance += speed;
      }
      if (a->near_self) {
        if (within(a->player_interaction_time, now, interaction_window_ms))
          add_to_all_sets(&a->stats, counter_active_player, 0.1f);
        if (within(a->npc_interaction_time, now, interaction_window_ms))
          add_to_all_sets(&a->stats, counter_active_player + 1, 0.1f);
        if (within(a->gadget_interaction_time, now, interaction_window_ms))
          add_to_all_sets(&a->stats, counter_active_player + 2, 0.1f);
        add_to_all_sets(&a->stats, counter_tag_distance, tag_distance);
        // Uses the count latched at the previous poll, since the current one is still being
        // gathered; it is added whole, not scaled by 0.1.
        add_to_all_sets(&a->stats, counter_minions, (float)a->minions_latched);
      }
      float p[3];
      // Sum and member count advance together, so dividing one by the other gives the mean
      // position. Characters in vital state 1 are left out of both.
      if ((!is_character(a) || get_agent_vital_state(a) != 1) && read_agent_position(a, p)) {
        for (int i = 0; i < 3; i++) c->squad_position_sums[i] += p[i];
        c->summed_squad_members++;
      }
    } else {
      for (agent_accumulators& acc : a->accumulators) {
        acc.idle_time += 0.1f;
        acc.idle_distance += speed;
      }
    }
  }
  // Latching and then zeroing gives one full round of minion reports whether the minions are
  // polled before or after their owner. Readers should use the latched fields, as the counting
  // ones are partial.
  if (is_character(a)) {
    a->minions_latched = a->minions_counting;
    a->visible_minions_latched = a->visible_minions_counting;
    a->minions_counting = 0;
    a->visible_minions_counting = 0;
  }
}

void sample_agent_tick(agent_record* a) {
  if (!a) return;
  uint32_t t = hooks().get_server_tick();
  // Limits the attribute recomputation to once per server tick, however often buffs change within
  // it.
  if (t > a->last_tick_seen) {
    if (a->attributes_dirty) {
      // Cleared before the computation, so a buff change arriving meanwhile marks the agent again
      // instead of being lost.
      a->attributes_dirty = 0;
      compute_buffed_attributes(a);
    }
    a->last_tick_seen = t;
  }
  if (a->sampling && t > a->next_sample_tick) {
    a->moving = (uint8_t)is_moving(a);
    hooks().emit_estimated_buff_damage(a, a->tick_sample_pool, 0);
    walk_agent_buffs(a, tick_sample_visitor, a->tick_sample_pool);
    // Advances from the scheduled tick, not the current one, so lateness doesn't accumulate: due
    // at 1000 and taken at 1003, the next is still 1025. After a long delay the missed samples are
    // made up one per call.
    a->next_sample_tick += ticks_per_sample;
    a->sample_count += 1;
    // Sampling stops itself once neither buff class is present, after the sample just taken.
    // Nothing in this function turns it back on.
    if (!a->buff_class[buff_class_tick_damage] && !a->buff_class[buff_class_kind_f]) a->sampling = 0;
  }
}

// Each call stands for 0.01 s of real time. An idle cast keeps counting but never reaches the
// threshold test.
void advance_cast_progress(agent_record* a) {
  if (!a) return;
  agent_cast& cast = a->cast;
  if (!cast.active) {
    cast.progress += 0.01f;
    return;
  }
  skill_entry* e = cast.entry;
  if ((e && (e->timing_flags & 1)) || get_defiance_state(a) == 0 || !a->attributes[1]) {
    cast.progress += 0.01f;
  } else {
    float speed = a->attributes[1]->values[17];
    // A shorter share makes progress run faster. Speed 20 leaves 80 and adds 0.0125; speed 50
    // leaves 50, is raised to 66.666 and adds 0.015, the fastest rate, one and a half times real
    // time.
    float share = 100.0f - speed;
    if (!(share > 66.666f)) share = 66.666f;  // two thirds at most, also for a NaN
    cast.progress += 0.01f / (share / 100.0f);
  }
  // The flag is set before the hit is emitted and lets the threshold fire once per cast, until it
  // is cleared elsewhere. Without a skill entry there is no threshold to compare with.
  if (e && !cast.threshold_passed && cast.progress > e->threshold) {
    cast.threshold_passed = 1;
    cast.pseudo_skill = threshold_pseudo_skill;
    hooks().emit_activation_hit(a, threshold_hit_skill);
  }
}

// An agent already in combat returns at once, which protects its running fight counters and events
// from being wiped by a repeated call.
void enter_agent_combat(agent_record* a) {
  combat_context* c = ctx();
  if (!a || is_in_combat_flag(a)) return;
  uint32_t now = get_tick_ms();
  a->combat_enter_time = now;
  a->last_hit_time = now;
  a->local_combat_enter_time = (int64_t)time(nullptr);
  // readers on the event thread may still hold the old pool: it goes later
  item_pool* old = a->event_pool;
  // Squad members get a pool scaled four times larger than others. The new pool is in place before
  // the old one is handed over for release.
  a->event_pool = new_scaled_pool(a->in_squad ? 16u : 4u, event_item_bytes);
  if (old) release_pool_later(old);
  std::memset(a->stats.fight_counters, 0, sizeof(a->stats.fight_counters));
  a->stats.profession = a->profession;
  a->stats.elite = a->elite;
  a->stats.subgroup = a->subgroup;
  a->in_combat = 1;
  // This agent gets fresh counters and the flag, but no entry event, buff snapshot or squad combat
  // start.
  if (a == c->self_stats_agent) return;
  emit_combat_enter(a);
  walk_agent_buffs(a, buff_snapshot_visitor, reinterpret_cast<void*>((uintptr_t)1));
  a->gear_pending = 1;
  if (!a->in_squad) return;
  void* squad = get_game_squad();
  a->subgroup = squad ? (uint16_t)find_squad_subgroup(a->identity) : 1;
  if (!a->player_name_taken) {
    void* player = get_game_player(get_game_character(a));
    const wchar_t* name = static_cast<const wchar_t*>(read_game_ptr_104(player));
    wchar_t wide[agent_text_bytes];
    // The text is copied into a local buffer first. An empty or failed copy leaves
    // player_name_taken clear, so the next combat entry tries again.
    if (name && copy_game_wide_text(name, wide, agent_text_bytes) > 0 && wide[0]) {
      wide_to_utf8(a->name, agent_text_bytes, wide);
      a->player_name_taken = 1;
    }
  }
  // One squad member's entry is enough, provided no squad combat is running and the local player's
  // agent is known.
  if (!c->combat_start && get_self_agent(c) != c->null_agent) start_squad_combat(a);
}

// Counters and event pool are left in place, so the finished fight stays readable until the next
// entry. The exit event is emitted before the segment is closed.
void leave_agent_combat(agent_record* a) {
  combat_context* c = ctx();
  if (!a || !is_in_combat_flag(a)) return;
  a->in_combat = 0;
  a->combat_exit_time = get_tick_ms();
  if (a == c->self_stats_agent) {
    hooks().close_fight_segment(a, 1);
    return;
  }
  emit_combat_exit(a);
  if (a->in_squad) hooks().close_fight_segment(a, 1);
}

// The name is passed as a pointer into the record's own text, so the descriptor must not outlive
// the record. Flags are only ever raised here, which relies on the block starting at zero.
void fill_extension_agent(agent_record* a, extension_agent* out) {
  combat_context* c = ctx();
  if (!a || !out) return;
  out->id = a->id;
  out->name = a->name;
  // Gadget and attack target ids get the upper half filled with ones to keep them apart from NPC
  // species: id 0x1234 becomes 0xFFFF1234.
  if (a->kind == agent_kind_player)
    out->prof = a->profession;
  else if (a->kind == agent_kind_gadget || a->kind == agent_kind_attack_target)
    out->prof = (uint32_t)a->species_id + 0xFFFF0000u;
  else
    out->prof = a->species_id;
  out->team = is_character(a) ? get_character_team(a) : 0;
  if (a->kind == agent_kind_player) {
    out->elite = a->elite;
    if (a != c->null_agent && is_self_agent(c, a)) out->self = 1;
    // A player outside the squad is handed over without name or unique id; the profession takes
    // the id's place, so several such players can share one id.
    if (!a->in_squad) {
      out->id = a->profession;
      out->name = nullptr;
    }
  } else {
    // All ones tells an extension that this is not a player, since 0 can be a player's elite
    // value.
    out->elite = 0xFFFFFFFFu;
  }
}

/*
 * Takes one queued combat event at a time through completion, credit, encounter choice, message
 * text, logs, statistics and delivery. The src and dst words arrive as agent record pointers and
 * enrich_event turns them into ids, so process_event reads the records first and passes them
 * along. The order of steps matters because each works on the same event in place: flags set on
 * the way decide which logs take it, and identities are overwritten only after logs and statistics
 * are done. Target state and log lists in the combat context are changed under the combat lock.
 * Local events share enrich_event but reach a single statistics record.
 */
#include "combat/event_processing.h"

#include <windows.h>
#include <mmsystem.h>

#include <cstring>
#include <ctime>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/combat_notice.h"
#include "combat/event_hooks.h"
#include "combat/event_producers.h"
#include "combat/event_text.h"
#include "combat/game_clock.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "combat/name_tables.h"
#include "evtc/log_records.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

namespace {

constexpr uint32_t down_look_back_ms = 2000;
constexpr uint32_t next_down_window_ms = 2100;
constexpr uint32_t sample_span_ms = 1000;
constexpr uint32_t multi_stack_strip_skill = 1122;  // a strip of it counts from two stacks on
constexpr uint8_t iff_foe = 1;
const char* const squad_colour = "FFFF60";

// Times are timeGetTime milliseconds: compared by their 32-bit difference,
// so that the clock's wrap after 49.7 days changes nothing.
inline bool at_or_after(uint64_t a, uint64_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) >= 0; }
inline bool later_than(uint64_t a, uint64_t b) { return (int32_t)((uint32_t)a - (uint32_t)b) > 0; }

// Missing agents become the context's null_agent, so the steps below can read fields without a
// pointer test and compare against null_agent where it matters.
inline agent_record* or_null(combat_context* ctx, agent_record* a) { return a ? a : ctx->null_agent; }
inline agent_record* owner_of(combat_context* ctx, agent_record* a) { return a->owner ? a->owner : ctx->null_agent; }
inline bool is_player(const agent_record* a) { return a->kind == agent_kind_player; }
inline bool outside_player(const agent_record* a) { return a->kind == agent_kind_player && !a->in_squad; }

// The caller supplies the bit for each kind, so the same mapping serves both halves of
// filter_bits. A kind outside these three adds no bit.
uint8_t kind_bits(uint16_t kind, uint8_t player, uint8_t npc, uint8_t gadget) {
  if (kind == agent_kind_player) return player;
  if (kind == agent_kind_npc) return npc;
  if (kind == agent_kind_gadget) return gadget;
  return 0;
}

// The order of the tests decides: a state change wins whatever the other fields hold, and result
// is looked at only when all earlier fields are zero. A buff event with value 5000 is an
// application, one with value 0 is buff damage.
uint8_t category_of(const evtc_event& v) {
  if (v.state_change) return category_state_change;
  if (v.activation) return category_activation;
  if (v.buff_remove) return category_buff_remove;
  if (v.buff) return v.value ? category_buff_apply : category_buff_damage;
  switch (v.result) {
    case result_defiance_damage: return category_defiance;
    case result_crowd_control: return category_crowd_control;
    case result_activation_hit: return category_activation_hit;
    default: return category_direct_hit;
  }
}

bool encounter_side(const agent_record* a) {
  return a->species_category == 1 || a->species_category == 2 || a->attack_target_owner;
}

// f of the destination's damage modifiers: the percentage and the factor of
// the final attribute block, for direct hits and for buff damage.
void mark_low_modifier(combat_event* e, agent_record* dst) {
  const attribute_block* block = dst->attributes[2];
  // Without a block low_modifier keeps the value it had.
  if (!block) return;
  int direct = e->category == category_direct_hit;
  float a = block->values[direct ? 15 : 16];
  float b = block->values[direct ? 20 : 21];
  // The percentage is held at -100 so that the result cannot go negative, and a factor of 0 counts
  // as not set. With a = -20 and b = 0.9 the result is 0.8 * 0.9 = 0.72, which sets the mark; a =
  // -10 with b = 0 gives 0.9, which does not.
  float f = (a > -100.0f ? a : -100.0f) / 100.0f + 1.0f;
  if (b != 0.0f) f *= b;
  e->low_modifier = f <= 0.85f ? 1 : 0;
}

void add_counter(agent_record* a, uint32_t index, float amount) {
  g_event_hooks.add_stat_counter(&a->stats, index, amount);
}

// The agent a pooled event credits: the owner when the event names one, else
// the agent itself, found through its instance id and taken only while the
// instance id still holds the agent of that id.
agent_record* credited_agent(combat_context* ctx, uint64_t master_id, uint16_t master_instance, uint64_t id,
                             uint16_t instance) {
  uint64_t want = master_id ? master_id : id;
  uint16_t at = master_id ? master_instance : instance;
  agent_record* a = agent_from_game(ctx, find_game_agent(at));
  // A failed match gives nullptr, not null_agent, so callers test the pointer before adding to a
  // counter.
  return a != ctx->null_agent && a->id == want ? a : nullptr;
}

// The agent credited with what a pooled event's source dealt.
agent_record* credited_source(combat_context* ctx, const combat_event* w) {
  return credited_agent(ctx, w->src_master_id, w->ev.src_master_instance, w->ev.src, w->ev.src_instance);
}

// An agent's pooled events from the newest back, under the pool's lock,
// until visit returns false.
template <class F>
void walk_back_locked(item_pool* pool, F&& visit) {
  // A missing pool is treated as an empty one.
  if (!pool) return;
  // visit runs with the lock held. Ending the walk early only breaks the loop, so the unlock below
  // is reached either way.
  lock_pool(pool);
  pool_iterator it;
  for (auto* w = static_cast<combat_event*>(begin_pool_backward(pool, &it)); w;
       w = static_cast<combat_event*>(step_pool_backward(&it)))
    if (!visit(w)) break;
  unlock_pool(pool);
}

// A removal of the strip class that counts as a strip of the downed player.
bool is_counted_strip(combat_context* ctx, const combat_event* w, uint64_t player_id) {
  // In a removal the source is the agent that lost the buff, so the downed player is matched
  // against src here and not against dst.
  if (w->ev.src != player_id || w->ev.buff_remove != buff_remove_all || w->ev.iff != iff_foe) return false;
  if (skill_entry_by_id(ctx, w->ev.skill_id)->buff_class != ctx->strip_class) return false;
  // For this one skill result is read as the stack count: 1 is rejected, 2 is accepted. Other
  // skills of the class count whatever result holds.
  return w->ev.skill_id != multi_stack_strip_skill || w->ev.result > 1;
}

// The start of a credit look-back: the window start, never before the start
// of the running combat. A window that was never opened (0) starts with the
// combat; 0 when there is neither (the whole pool).
uint64_t look_back_start(combat_context* ctx, uint64_t window_start, uint32_t back) {
  uint64_t start = ctx->combat_start;
  if (!window_start) return start;
  // Subtracting in 32 bits keeps the start on the wrapping clock. A window start of 12100 with
  // 2000 back gives 10100; if the combat began at 11000, the next line moves the start up to
  // 11000.
  uint64_t t = (uint32_t)((uint32_t)window_start - back);
  if (start && !later_than(t, start)) t = start;
  return t;
}

// Downing blow on a player: credit the damage, crowd control and strips of
// the look-back window to whoever dealt them.
void credit_down(combat_context* ctx, combat_event* e, agent_record* dst) {
  // Remembered so that direct_hit_steps can still credit a following hit of the same skill.
  dst->down_skill = e->ev.skill_id;
  uint64_t t = look_back_start(ctx, dst->down_window_start, down_look_back_ms);
  walk_back_locked(dst->event_pool, [&](combat_event* w) {
    // The walk goes from new to old, so the first event before the window ends it. With t at 0 the
    // whole pool is visited.
    if (t && !at_or_after(w->ev.time, t)) return false;
    if (w->ev.dst == e->ev.dst) {
      agent_record* a = credited_source(ctx, w);
      // A dealer that can no longer be found loses its credit, but the walk goes on to older
      // events.
      if (!a) return true;
      add_counter(a, counter_down_damage_credit, (float)g_event_hooks.get_event_damage(w));
      if (w->category == category_crowd_control) add_counter(a, counter_down_cc_credit, 1.0f);
    } else if (is_counted_strip(ctx, w, e->ev.dst)) {
      // for removals the destination is the remover
      agent_record* a = credited_agent(ctx, w->dst_master_id, w->ev.dst_master_instance, w->ev.dst,
                                       w->ev.dst_instance);
      if (a) add_counter(a, counter_down_strip_credit, 1.0f);
    }
    return true;
  });
  // The next look-back subtracts 2000 from this, so it begins 100 ms after this blow: a down at
  // 10000 stores 12100, and the next one starts from 10100. Damage already credited for this down
  // is thereby not credited again.
  dst->down_window_start = (uint32_t)(e->ev.time + next_down_window_ms);
}

// Killing blow: the damage-over-time samples still running on the agent are
// estimated at once, and a player's killer side is credited with the damage
// dealt to it while it was down.
void credit_kill(combat_context* ctx, combat_event* e, skill_entry* entry, agent_record* dst) {
  item_pool* samples = dst->tick_sample_pool;
  // The lock is only tried. If another thread holds it, the estimate is skipped and the kill
  // credit below still runs.
  if (entry->definition_flag && entry->fact_flags[1] && samples && TryEnterCriticalSection(&samples->lock)) {
    // Samples are gathered in a private pool so that the estimate can be emitted after the sample
    // lock is released.
    item_pool* copy = new_scaled_pool(1, sizeof(combat_event));
    pool_iterator it;
    for (auto* s = static_cast<combat_event*>(begin_pool_backward(samples, &it)); s;
         s = static_cast<combat_event*>(step_pool_backward(&it))) {
      combat_event c = *s;
      if (s->ev.pad[sample_final_flag_byte]) {
        // A final sample has its duration in buff_damage and its skill id in overstack. The value
        // becomes the smaller of that duration and the time already gone in the current span: with
        // 400 ms until the next sample, 600 have passed, so a duration of 250 stays 250 and one of
        // 800 becomes 600.
        int32_t left = (int32_t)sample_span_ms - (int32_t)g_later_hooks.ms_until_sample(dst);
        if (left < 0) left = 0;
        uint32_t final_duration = (uint32_t)s->ev.buff_damage;
        c.ev.value = (int32_t)(final_duration < (uint32_t)left ? final_duration : (uint32_t)left);
        c.ev.skill_id = s->ev.overstack;
      }
      append_pool_item(copy, &c);
      // The pooled original is emptied once copied, so its amount stands only in the copy.
      s->ev.value = 0;
      s->ev.skill_id = 0;
    }
    LeaveCriticalSection(&samples->lock);
    // The copy remains owned here and is deleted after the call returns.
    g_later_hooks.emit_estimated_buff_damage(dst, copy, 0);
    delete_item_pool(copy);
  }
  // The estimate above applies to any killed agent; the remembered skill and the damage credit are
  // for players.
  if (!is_player(dst)) return;
  dst->kill_skill = e->ev.skill_id;
  // No extra time is taken off, so the look-back begins at the previous kill. The comparison below
  // is strict, which leaves out events stamped with that same millisecond.
  uint64_t t = look_back_start(ctx, dst->kill_window_start, 0);
  walk_back_locked(dst->event_pool, [&](combat_event* w) {
    if (t && !later_than(w->ev.time, t)) return false;
    // Reaching the newest downing blow ends the walk, which limits the credit to damage recorded
    // after it.
    if (w->category == category_direct_hit && w->ev.result == result_downing_blow) return false;
    if (w->ev.dst != e->ev.dst) return true;
    agent_record* a = credited_source(ctx, w);
    if (a) add_counter(a, counter_kill_damage_credit, (float)g_event_hooks.get_event_damage(w));
    return true;
  });
  // Stored after the walk, which still needs the previous value.
  dst->kill_window_start = e->ev.time;
}

void direct_hit_steps(combat_context* ctx, combat_event* e, skill_entry* entry, agent_record* src,
                      agent_record* dst, bool src_side, bool dst_side) {
  agent_record* null_agent = ctx->null_agent;
  // Only a hit with a positive value across the squad boundary marks the other party; with both or
  // neither on the squad's side nothing is marked. encounter_steps reads the mark for its reset
  // request. The null_agent is kept out because it stands for every missing agent.
  if (e->ev.value > 0) {
    if (src_side && !dst_side && dst != null_agent) dst->fought_squad = 1;
    if (dst_side && !src_side && src != null_agent) src->fought_squad = 1;
  }
  if (is_player(dst) && e->dst_master_id == 0) {
    // The look-back ran when the blow was processed and could not see later hits, so the next
    // direct hit is credited here if it has the blow's skill.
    if (e->ev.skill_id == dst->down_skill) {
      if (src != null_agent)
        add_counter(src, counter_down_damage_credit, (float)g_event_hooks.get_event_damage(e));
      e->ev.off_cycle = 0;
    } else if (e->ev.skill_id == dst->kill_skill && src != null_agent) {
      add_counter(src, counter_kill_damage_credit, (float)g_event_hooks.get_event_damage(e));
    }
    // Any direct hit on the player uses up the memory, matching or not, so at most one later hit
    // gets the extra credit. The clearing has to come before the two blow checks below, which
    // store the skill anew.
    dst->down_skill = 0;
    dst->kill_skill = 0;
  }
  if (e->ev.result == result_downing_blow && is_player(dst)) credit_down(ctx, e, dst);
  if (e->ev.result == result_killing_blow && dst != null_agent) credit_kill(ctx, e, entry, dst);
}

// The squad chose its encounter target: state change 47 and the squad line.
void choose_target(combat_context* ctx, agent_record* p) {
  // Called with the combat lock held. Setting squad_state to 1 takes it out of state 3, so later
  // events do not choose again.
  int gadget = p->kind == agent_kind_gadget;
  ctx->target_agent_id = p->id;
  ctx->log_id = p->species_id;  // the gadget id for a gadget
  ctx->fight_name_entry = p->species_entry ? p->species_entry : ctx->default_name_entry;
  ctx->squad_state = 1;
  combat_event* n = static_cast<combat_event*>(alloc_uncounted(sizeof(combat_event)));
  n->event_flags = preset_target_set;
  n->ev.state_change = state_target_set;
  // The source word holds the plain target id, while the destination word holds a record pointer,
  // the form process_event expects for agents.
  n->ev.src = ctx->log_id;
  n->ev.dst = reinterpret_cast<uint64_t>(p);
  n->ev.value = (int32_t)get_server_unix_time();
  n->ev.buff_damage = (int32_t)time(nullptr);
  n->ev.flanking = gadget ? 1 : 0;
  n->ev.time = timeGetTime();
  queue_filled_event(n);
  char name[sizeof(ctx->fight_name_entry->name)];
  copy_markup_text(name, sizeof(name), ctx->fight_name_entry->name);
  add_message(get_message_log(), 3, "squad: <c=#%s>combat set to %u:%u (%s)</c>", squad_colour, ctx->log_id,
              gadget ? 1u : 0u, name);
  ctx->target_interaction = 1;
}

// Target choice, the run-on species and the statistics-reset request, under
// the combat lock.
void encounter_steps(combat_context* ctx, combat_event* e, agent_record* src, agent_record* dst, bool src_side,
                     bool dst_side) {
  enter_combat_lock(ctx);
  // An event stamped before the running combat must not influence its target.
  if (ctx->combat_start && !at_or_after(e->ev.time, ctx->combat_start)) {
    leave_combat_lock(ctx);
    return;
  }
  // The candidate is the party facing the squad's side and needs a species category. If both
  // directions qualify, the source is taken.
  agent_record* p = nullptr;
  if (src->species_category && dst_side) p = src;
  else if (dst->species_category && src_side) p = dst;
  // Only dead state 0 passes, so an agent whose state is unknown is turned away along with dead
  // ones.
  if (!p || p == ctx->null_agent || g_event_hooks.get_agent_dead_state(p) != 0 || ctx->wvw_map) {
    leave_combat_lock(ctx);
    return;
  }
  // The choice copies the agent's species id to log_id, so the run-on test that follows cannot
  // fire for the agent just chosen.
  if (ctx->squad_state == 3 && p->species_category == 1) choose_target(ctx, p);
  // Another category 1 species has appeared while a target is set. What is stored is the id of the
  // target already chosen, and only the first time.
  if (ctx->squad_state == 1 && p->species_category == 1 && p->species_id != ctx->log_id && !ctx->run_on_species)
    ctx->run_on_species = ctx->log_id;
  if (!ctx->reset_done && p == dst && p->species_category == 1 && p->fought_squad && ctx->combat_start) {
    // Set under the lock so that the request is raised once until reset_done is cleared. The
    // request itself is posted after the lock is released.
    ctx->reset_done = 1;
    leave_combat_lock(ctx);
    ctx->reset_pending = 1;
    return;
  }
  leave_combat_lock(ctx);
}

void append_log_event(item_pool* list, const combat_event* e, uint8_t held_a, uint8_t held_b) {
  log_event item;
  // Cleared first so that whatever is not assigned below is zero in the list.
  std::memset(&item, 0, sizeof(item));
  std::memcpy(&item.ev, &e->ev, sizeof(evtc_event));
  item.category = e->category;
  item.held_a = held_a;
  item.held_b = held_b;
  append_pool_item(list, &item);
}

// The running logs, under the combat lock: the combat stop and the map log's
// save hold it while they hand a list to its save, so no event lands in a
// list the save thread already owns.
void log_steps(combat_context* ctx, combat_event* e, agent_record* src, agent_record* dst, bool src_side,
               bool dst_side) {
  uint16_t flags = e->event_flags;
  // An event with the skip flag alone stays out of the encounter log. With the hold flag as well
  // it is stored with held_a 1 and held_b 1; with only the hold flag it gets 0 and 1, and a plain
  // event gets 0 and 0.
  uint8_t hold = (flags & hold_until_agent_logged) ? 1 : 0;
  bool to_map = !(flags & skip_map_log);
  uint8_t skipped = (flags & skip_encounter_log) ? 1 : 0;
  bool to_encounter = !(skipped && !hold);
  // Events bound for neither log return without taking the lock. The map log's start is tested
  // again inside it, since it may have changed by then.
  if (!to_encounter && !(to_map && ctx->map_log_start)) return;
  enter_combat_lock(ctx);
  if (to_map && ctx->map_log_start) append_log_event(ctx->map_log_events, e, 0, hold);
  uint64_t start = ctx->combat_start;
  if (to_encounter && start && at_or_after(e->ev.time, start)) {
    append_log_event(ctx->encounter_log_events, e, skipped, hold);
    if (e->category != category_state_change) {
      // the log writer takes in only agents stamped for the running combat
      if (src_side && dst != ctx->null_agent) dst->last_encounter_stamp = start;
      if (dst_side && src != ctx->null_agent) src->last_encounter_stamp = start;
    }
  }
  leave_combat_lock(ctx);
}

// Applies one event to up to three agents: the acting one, its owner and the affected one. Every
// id swapped for a call is put back afterwards, because the anonymising and delivery steps use the
// same event.
void statistics_steps(combat_context* ctx, combat_event* e, agent_record* src, agent_record* acting,
                      agent_record* affected, agent_record* acting_owner) {
  agent_record* null_agent = ctx->null_agent;
  if (acting != null_agent) g_event_hooks.apply_event_to_agent(acting, e, acting, affected);
  // An owner that is itself the affected agent is left to the last branch, so it does not receive
  // the event twice.
  if (acting_owner != null_agent && acting_owner != affected) {
    // The acting agent stands in dst for a removal and in src otherwise, so that is the side which
    // shows the owner's id during the call.
    uint64_t* side = e->category == category_buff_remove ? &e->ev.dst : &e->ev.src;
    *side = acting_owner->id;
    g_event_hooks.apply_event_to_agent(acting_owner, e, acting, affected);
    *side = acting->id;
  }
  if (affected != null_agent && affected != acting) {
    // When something acts on its own owner, the owner sees the event as coming from itself. The id
    // is restored from src and not from acting, since the two differ for a removal.
    if (affected->instance_id == acting_owner->instance_id) {
      e->ev.src = acting_owner->id;
      g_event_hooks.apply_event_to_agent(affected, e, acting, affected);
      e->ev.src = src->id;
    } else {
      g_event_hooks.apply_event_to_agent(affected, e, acting, affected);
    }
  }
}

// Players outside the squad reach the extensions without their identity.
void anonymise_outsiders(combat_event* e, agent_record* src, agent_record* src_owner, agent_record* dst,
                         agent_record* dst_owner) {
  // An outside player's id gives way to its profession and its instance id to 0xFFFF. Something
  // owned by an outside player keeps its own ids, and only the owner's instance id is replaced.
  // Flagged words hold no agent and stay as they are.
  if (!(e->event_flags & no_src_agent)) {
    if (outside_player(src)) {
      e->ev.src = src->profession;
      e->ev.src_instance = 0xFFFF;
    } else if (outside_player(src_owner)) {
      e->ev.src_master_instance = src_owner->profession;
    }
  }
  if (!(e->event_flags & no_dst_agent)) {
    if (outside_player(dst)) {
      e->ev.dst = dst->profession;
      e->ev.dst_instance = 0xFFFF;
    } else if (outside_player(dst_owner)) {
      e->ev.dst_master_instance = dst_owner->profession;
    }
  }
}

// With the flag set the word is a plain number and must not be read as a pointer.
agent_record* record_in(combat_context* ctx, uint64_t word, uint16_t flags, uint16_t no_agent_flag) {
  if (flags & no_agent_flag) return ctx->null_agent;
  return or_null(ctx, reinterpret_cast<agent_record*>(word));
}

}  // namespace

void enrich_event(combat_context* ctx, combat_event* e, agent_record* src, agent_record* dst) {
  agent_record* null_agent = ctx->null_agent;
  src = or_null(ctx, src);
  dst = or_null(ctx, dst);
  evtc_event& v = e->ev;
  uint8_t category = category_of(v);
  e->category = category;
  agent_record* src_owner = owner_of(ctx, src);
  agent_record* dst_owner = owner_of(ctx, dst);
  // From here on the word is an id and no longer a record pointer. An instance id already filled
  // in is kept, while the owner's is overwritten.
  if (!(e->event_flags & no_src_agent)) {
    v.src = src->id;
    if (!v.src_instance) v.src_instance = src->instance_id;
    v.src_master_instance = src_owner->instance_id;
  }
  if (!(e->event_flags & no_dst_agent)) {
    v.dst = dst->id;
    if (!v.dst_instance) v.dst_instance = dst->instance_id;
    v.dst_master_instance = dst_owner->instance_id;
  }
  if (!(e->event_flags & keep_fields)) {
    if (src != null_agent) {
      e->src_subgroup = (uint8_t)src->subgroup;
      v.src_above_90 = (double)get_health_fraction(src) >= 0.9 ? 1 : 0;
      v.flanking = (uint8_t)get_flanking_angle(src, dst);
      // Bit 0 belongs to the source and bit 1 to the destination, and each side replaces only its
      // own bit. Both moving gives 3, the destination alone gives 2.
      v.moving = (uint8_t)((v.moving & ~1u) | (g_event_hooks.is_moving(src) ? 1u : 0u));
      if (src_owner != null_agent) e->src_master_id = src_owner->id;
    }
    if (dst != null_agent) {
      e->dst_subgroup = (uint8_t)dst->subgroup;
      v.dst_below_50 = get_health_fraction(dst) <= 0.5f ? 1 : 0;
      v.moving = (uint8_t)((v.moving & ~2u) | (g_event_hooks.is_moving(dst) ? 2u : 0u));
      if (dst_owner != null_agent) e->dst_master_id = dst_owner->id;
      if (category == category_direct_hit || category == category_buff_damage) mark_low_modifier(e, dst);
      if (g_event_hooks.get_agent_level_alt(dst) == 1) e->event_flags |= skip_agent_pool | skip_agent_log_pool;
    }
    // Players are described by profession and everything else by species id, so this field can be
    // read only together with the kind next to it.
    e->src_prof = is_player(src) ? src->profession : src->species_id;
    e->src_kind = src->kind;
    e->dst_prof = is_player(dst) ? dst->profession : dst->species_id;
    e->dst_kind = dst->kind;
    v.iff = (uint8_t)get_agent_iff(src, dst);
    // for a removal the remover (the destination) acts
    uint16_t acting_kind = category == category_buff_remove ? dst->kind : src->kind;
    uint16_t other_kind = category == category_buff_remove ? src->kind : dst->kind;
    // The low three bits tell the kind of the receiving agent and the next three that of the
    // acting one. An npc hitting a player gives 0x1 | 0x10 = 0x11.
    e->filter_bits = (uint8_t)(kind_bits(other_kind, 0x1, 0x2, 0x4) | kind_bits(acting_kind, 0x8, 0x10, 0x20));
  }
  if (category != category_state_change) g_later_hooks.ensure_skill_entry(v.skill_id, nullptr);
  e->encounter_bits = (uint8_t)((encounter_side(src) ? 1 : 0) | (encounter_side(dst) ? 2 : 0));
}

void process_event(combat_context* ctx, combat_event* e) {
  agent_record* null_agent = ctx->null_agent;
  skill_entry* entry = skill_entry_by_id(ctx, e->ev.skill_id);
  agent_record* self = get_self_agent(ctx);
  // Must come before enrich_event, which overwrites both words with ids.
  agent_record* src = record_in(ctx, e->ev.src, e->event_flags, no_src_agent);
  agent_record* dst = record_in(ctx, e->ev.dst, e->event_flags, no_dst_agent);
  agent_record* src_owner = owner_of(ctx, src);
  agent_record* dst_owner = owner_of(ctx, dst);

  // Something owned by a squad member counts for the squad just as the member does.
  bool src_side = src->in_squad || src_owner->in_squad;
  bool dst_side = dst->in_squad || dst_owner->in_squad;
  bool relevant = src_side || dst_side || (e->event_flags & squad_relevant);
  bool outsider = outside_player(src) || outside_player(src_owner) || outside_player(dst) ||
                  outside_player(dst_owner);
  if (src_side && dst_side) entry->damage_class_flag = 1;

  enrich_event(ctx, e, src, dst);
  uint8_t category = e->category;

  // Needs the category and the owner ids that enrich_event has just filled in.
  if (category == category_direct_hit) direct_hit_steps(ctx, e, entry, src, dst, src_side, dst_side);
  if (e->ev.state_change == state_stunbreak && src != null_agent)
    add_counter(src, counter_stunbreak_ms, (float)e->ev.value);

  encounter_steps(ctx, e, src, dst, src_side, dst_side);

  // The two roles trade places for a removal, and the text and statistics steps rely on these
  // instead of src and dst.
  bool removal = category == category_buff_remove;
  agent_record* acting = removal ? dst : src;
  agent_record* affected = removal ? src : dst;
  agent_record* acting_owner = removal ? dst_owner : src_owner;

  if (g_main_state.extended_events || src_side || dst_side) {
    char text[event_text_bytes];
    if (format_event_text(e, acting, affected, text, sizeof(text), side_mode_names, 0, 1)) {
      message_log* log = get_message_log();
      if (message_entry* m = add_message(log, 2, "%s", text)) m->kind = category;
      // A second copy goes to channel 1 when the player's own agent or something it owns takes
      // part. Without a known self agent this is skipped, as null_agent would match events that
      // lack an agent or owner.
      if (self != null_agent && (self == src || self == dst || self == src_owner || self == dst_owner))
        if (message_entry* m = add_message(log, 1, "%s", text)) m->kind = category;
    }
  }

  // These flags must be set before log_steps reads them. An event without squad interest still
  // reaches the encounter log on a map with map_log_map set, provided no outside player is
  // involved.
  if (!relevant) {
    e->event_flags |= skip_agent_pool | skip_agent_log_pool;
    if (!(ctx->map_log_map && !outsider)) e->event_flags |= skip_encounter_log;
  }
  log_steps(ctx, e, src, dst, src_side, dst_side);
  // enrich_event leaves state changes out when it ensures skill entries, but this one does carry a
  // skill id.
  if (e->ev.state_change == state_extension_combat) g_later_hooks.ensure_skill_entry(e->ev.skill_id, nullptr);

  statistics_steps(ctx, e, src, acting, affected, acting_owner);
  // Only now may identities be overwritten, because the logs and statistics above need the real
  // ids.
  anonymise_outsiders(e, src, src_owner, dst, dst_owner);

  // Read again because the steps above may have added flags.
  uint16_t flags = e->event_flags;
  if (relevant && g_main_state.has_combat_extension && !(flags & no_extension_delivery) &&
      !ctx->special_mode_map && !ctx->map_unknown) {
    // The event is queued in its anonymised form, so a later delivery does not have to repeat that
    // step.
    if (flags & defer_extension_delivery) {
      // the combat start and stop swap and walk the list under the combat lock
      enter_combat_lock(ctx);
      append_pool_item(ctx->deferred_events, e);
      leave_combat_lock(ctx);
    } else {
      // the null agent stands for no record: its side goes by the raw id
      agent_record* s = src != null_agent ? src : nullptr;
      agent_record* d = dst != null_agent ? dst : nullptr;
      g_event_hooks.deliver_area_event(ctx, &e->ev, s, d);
      if (flags & local_delivery) g_event_hooks.deliver_local_event(ctx, &e->ev, s, d);
    }
  }
}

void process_local_event(combat_context* ctx, combat_event* e) {
  agent_record* null_agent = ctx->null_agent;
  agent_record* self = get_self_agent(ctx);
  e->ev.time = timeGetTime();
  agent_record* src = or_null(ctx, reinterpret_cast<agent_record*>(e->ev.src));
  agent_record* dst = or_null(ctx, reinterpret_cast<agent_record*>(e->ev.dst));
  agent_record* src_owner = owner_of(ctx, src);
  agent_record* dst_owner = owner_of(ctx, dst);
  // A missing self agent has to be ruled out first: null_agent would equal the owner of every
  // agent without one, and foreign events would pass.
  if (self == null_agent || (self != src && self != dst && self != src_owner && self != dst_owner)) return;

  enrich_event(ctx, e, src, dst);
  if (g_later_hooks.get_agent_vital_state(dst) == 2) e->ev.off_cycle = 1;
  // Replaces the category from enrich_event, since the sign tells these events apart: a value of
  // -500 or 0 is a direct hit, 300 is the local positive category.
  if (e->ev.buff) e->category = e->ev.buff_damage <= 0 ? category_buff_damage : category_local_buff_damage_positive;
  else e->category = e->ev.value <= 0 ? category_direct_hit : category_local_direct_positive;
  // For the statistics, what the player's owned agents do or receive is booked under the player's
  // own id.
  if (self == src_owner) e->ev.src = self->id;
  if (self == dst_owner) e->ev.dst = self->id;
  uint64_t kept_src = e->ev.src, kept_dst = e->ev.dst;

  // the statistics count amounts, whatever their sign
  int32_t value = e->ev.value, buff_damage = e->ev.buff_damage;
  uint32_t overstack = e->ev.overstack;
  e->ev.value = value < 0 ? -value : value;
  e->ev.buff_damage = buff_damage < 0 ? -buff_damage : buff_damage;
  // The field is unsigned but holds a signed amount, so the sign is tested and removed through a
  // cast.
  e->ev.overstack = (int32_t)overstack < 0 ? (uint32_t)(-(int32_t)overstack) : overstack;
  if ((e->category == category_local_buff_damage_positive || e->category == category_local_direct_positive) &&
      e->ev.iff != 0)
    e->event_flags |= skip_agent_pool;
  // Results from 3 on are still applied, but with no amounts. The saved values return below for
  // the text and the extensions.
  if (e->ev.result >= 3) {
    e->ev.value = 0;
    e->ev.buff_damage = 0;
    e->ev.overstack = 0;
  }
  g_event_hooks.apply_event_to_agent(ctx->self_stats_agent, e, src, dst);
  e->ev.value = value;
  e->ev.buff_damage = buff_damage;
  e->ev.overstack = overstack;
  e->ev.src = kept_src;
  e->ev.dst = kept_dst;

  char text[event_text_bytes];
  if (format_local_event_text(e, src, dst, text, sizeof(text))) add_message(get_message_log(), 0, "%s", text);

  // Undoes the substitution of the player's id, so that the extensions see the agent that really
  // took part.
  e->ev.src = src->id;
  if (!(e->event_flags & no_dst_agent)) e->ev.dst = dst->id;
  if (g_main_state.has_combat_extension && !ctx->special_mode_map)
    g_event_hooks.deliver_local_event(ctx, &e->ev, src != null_agent ? src : nullptr,
                                      dst != null_agent ? dst : nullptr);
}

void process_queued_event(combat_event* event) { process_event(&g_combat_context, event); }
void process_queued_local_event(combat_event* event) { process_local_event(&g_combat_context, event); }

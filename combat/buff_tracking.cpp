/*
 * Walks an agent's live game buffs and turns what it finds into combat events, tallies and damage
 * estimates. Nearly all of it runs through walk_agent_buffs, which hands each started entry to a
 * visitor along with an untyped user pointer, so visitor and user type must be paired correctly by
 * the wrapper that starts the walk. Damage over time takes two stages: tick_sample_visitor and
 * cast_proc_visitor put samples in a pool, and emit_estimated_buff_damage later merges them into
 * one event per skill, source and target. The hit visitors skip the pool and emit at once.
 */
#include "combat/buff_tracking.h"

#include <windows.h>
#include <mmsystem.h>

#include <cmath>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/event_producers.h"
#include "combat/game_read.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "combat/skill_facts.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

constexpr uint32_t max_remaining = 2147483647u;
constexpr uint32_t sample_step_ms = 1000;
constexpr uint32_t content_skill = 63;

combat_context* ctx() { return &g_combat_context; }

agent_record* source_of(void* entry) { return agent_from_game(ctx(), read_game_ptr_40(entry)); }
int is_active(void* entry) { return read_buff_active(entry) != 0; }
uint32_t skill_of(void* entry) { return read_game_u32_8(entry); }

struct removal_walk {
  buff_removal_tally* tally;
  uint32_t skill_id;
};

// Splits the agent's buffs in two: stacks of the removed skill are tallied and reported one by
// one, while the other entries OR their class bytes into the tally. After the walk buff_class
// therefore describes what the agent still has without that skill.
void removal_visitor(agent_record* agent, void* entry, void* user) {
  removal_walk* w = static_cast<removal_walk*>(user);
  uint32_t skill = skill_of(entry);
  if (skill == w->skill_id) {
    buff_removal_tally* t = w->tally;
    uint32_t left = read_buff_remaining_ms(entry, 0);
    t->count++;
    // Summing in 64 bits lets the clamp see the overflow: 2000000000 plus 1000000000 ends as
    // 2147483647, where a 32-bit signed reader would otherwise get a negative total.
    uint64_t total = (uint64_t)t->total_remaining + left;
    t->total_remaining = total > max_remaining ? max_remaining : (uint32_t)total;
    if (left > t->longest_remaining) t->longest_remaining = left;
    emit_buff_remove(agent, source_of(entry), skill, read_game_u32_24(entry), buff_remove_one_of_all, entry);
    return;
  }
  uint8_t classes[buff_class_count];
  get_skill_class_bytes(skill, classes);
  for (int i = 0; i < buff_class_count; i++) w->tally->buff_class[i] |= classes[i];
}

// one (skill, source, target) sum of the estimate
struct damage_triple {
  uint32_t skill;
  float sum;
  agent_record* source;
  agent_record* target;
};
static_assert(sizeof(damage_triple) == 24, "triples are 24-byte records");

// a sample's agent in the pointer-or-instance-id form of the producers
agent_record* producer_agent(uint64_t pointer, uint16_t instance) {
  agent_record* a = reinterpret_cast<agent_record*>(pointer);
  // The instance id itself travels as a pointer value, so the result must be compared with the id
  // range before anything dereferences it.
  if ((!a || a == ctx()->null_agent) && instance) return reinterpret_cast<agent_record*>((uintptr_t)instance);
  return a ? a : ctx()->null_agent;
}

}  // namespace

void walk_agent_buffs(agent_record* agent, buff_visitor visitor, void* user) {
  if (!agent || !visitor) return;
  void* list = get_buff_list(agent);
  if (!list) return;
  int32_t count = read_buff_list_count(list);
  uint8_t* array = static_cast<uint8_t*>(read_game_ptr_40(list));
  uint32_t now = timeGetTime();
  for (int32_t index = 0; index < count && array && is_agent_valid(agent); index++) {
    // Entries lie 24 bytes apart with the buff pointer at offset 8; an unreadable or empty slot
    // gives nullptr and is passed over.
    void* entry = read_game_at<void*>(array + (int64_t)index * 24, 8, nullptr);
    // The subtraction wraps a start time of 0 to 4294967295, so an unset start counts as not
    // started, while a start of 5000 at time 5000 gives 4999 and passes.
    if (entry && (uint32_t)(read_buff_start_time(entry) - 1) <= now)
      run_guarded([&] { visitor(agent, entry, user); });
    // Count and array are read again after each entry because the game's list may shrink or move
    // while a visitor runs; values kept from before the loop could point into an old array.
    count = read_buff_list_count(list);
    array = static_cast<uint8_t*>(read_game_ptr_40(list));
  }
}

// Takes up to one second off the buff's counter and samples exactly the part taken. With 2500 left
// it writes back 1500 and samples 1000; with 400 left it writes 0 and samples 400.
void tick_sample_visitor(agent_record* agent, void* entry, void* pool) {
  if (!is_active(entry)) return;
  uint32_t skill = skill_of(entry);
  uint32_t left = read_game_u32_12(entry);
  agent_record* source = source_of(entry);
  uint32_t rest = left > sample_step_ms ? left - sample_step_ms : 0;
  // a write the game's memory refuses takes no sample
  if (!write_game_u32_12(entry, rest)) return;
  add_buff_sample(source, agent, skill, left < sample_step_ms ? left : sample_step_ms,
                  static_cast<item_pool*>(pool));
}

void stack_count_visitor(agent_record*, void* entry, void* user) {
  stack_query* q = static_cast<stack_query*>(user);
  // Inactive stacks count too, since only the skill and the stack id are compared here.
  if (skill_of(entry) != q->skill_id || read_game_u32_24(entry) == q->excluded_stack) return;
  q->count++;
  uint32_t value = read_game_u32_12(entry);
  if (value < q->smallest) q->smallest = value;
}

void buff_snapshot_visitor(agent_record* agent, void* entry, void* mode) {
  emit_buff_apply(source_of(entry), agent, skill_of(entry), (uint8_t)read_buff_active(entry),
                  read_game_u32_24(entry), read_buff_remaining_ms(entry, 0), (int)(uintptr_t)mode);
}

void cast_proc_visitor(agent_record* agent, void* entry, void* pool) {
  if (!is_active(entry)) return;
  uint32_t skill = skill_of(entry);
  combat_context* c = ctx();
  if (!skill_entry_by_id(c, skill)->fact_flags[fact_flag_kind_g]) return;
  agent_record* source = source_of(entry);
  // The sample carries 0 ms because a cast proc has no duration to estimate; it is appended even
  // when the hit below is held back.
  append_buff_sample(source, agent, skill, 0, static_cast<item_pool*>(pool));
  uint8_t counter = (uint8_t)(c->message_counter & 0xFF);
  bool owned = agent->owner && agent->owner != c->null_agent && agent->owner != agent;
  // Storing the message counter's low byte on the agent limits the activation hit to one per
  // message, however many of its buffs proc. Agents owned by another agent get no such hit.
  if (!owned && agent->message_bytes[0] != counter) {
    agent->message_bytes[0] = counter;
    emit_direct_hit(source, agent, agent->cast.pseudo_skill, 1, 0, result_activation_hit);
  }
}

void hit_proc_target_visitor(agent_record* agent, void* entry, void* hitter) {
  if (!is_active(entry)) return;
  uint32_t skill = skill_of(entry);
  if (!skill_entry_by_id(ctx(), skill)->fact_flags[fact_flag_kind_h]) return;
  agent_record* h = static_cast<agent_record*>(hitter);
  // Rounding comes before the zero test, so an estimate of 0.4 emits nothing. The buff's source
  // supplies the estimate, but the event names the walked agent as the one damaging the hitter.
  float x = round_half_away(estimate_skill_damage(skill, 0, source_of(entry), h, 4, 0));
  if (x != 0.0f) emit_buff_damage(agent, h, skill, 4, (int32_t)x);
}

void hit_proc_source_visitor(agent_record* agent, void* entry, void* target) {
  if (!is_active(entry)) return;
  uint32_t skill = skill_of(entry);
  skill_entry* e = skill_entry_by_id(ctx(), skill);
  // A skill takes part only if it has its own estimator, which receives both the buff's source and
  // the agent carrying the buff.
  if (!e->damage_estimate) return;
  agent_record* t = static_cast<agent_record*>(target);
  float x = e->damage_estimate(source_of(entry), agent, t, skill);
  if (x != 0.0f) emit_buff_damage(agent, t, skill, 3, (int32_t)x);
}

void attribute_fact_visitor(agent_record* agent, void* entry, void* accumulator) {
  combat_context* c = ctx();
  uint32_t skill = read_game_u32_40(read_game_ptr_16(entry));
  skill_entry* e = skill_entry_by_id(c, skill);
  // The order matters: parsing needs the definition, and has_base_data below is only meaningful
  // once parsing is done. Both results stay on the skill entry, so later walks skip this work.
  if (!e->game_definition) e->game_definition = find_game_content(skill, content_skill);
  if (!e->facts_parsed) parse_skill_facts(e);  // the base-data flag comes from the definition
  agent_record* owner = agent->owner;
  // Minions owned by a player are treated like players here: for both, skills without base data
  // add nothing to the totals.
  bool player_side = agent->kind == agent_kind_player ||
                     (owner && owner != c->null_agent && owner != agent && owner->kind == agent_kind_player);
  if (!e->has_base_data && player_side) return;
  if (e->trait_skill) return;
  if (!is_active(entry)) return;
  apply_skill_facts(static_cast<float*>(accumulator), e, agent, reinterpret_cast<uintptr_t>(read_game_ptr_40(entry)));
}

void marked_buff_visitor(agent_record*, void* entry, void* flag) {
  // The flag is only ever raised, so the caller must start it at 0.
  if (skill_entry_by_id(ctx(), skill_of(entry))->marked) *static_cast<uint32_t*>(flag) = 1;
}

void emit_estimated_buff_damage(agent_record*, item_pool* pool, int proc_mode) {
  if (!pool || count_pool_items(pool) == 0) return;
  lock_pool(pool);
  item_pool* triples = new_item_pool(16, sizeof(damage_triple));
  pool_iterator it;
  for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it)) {
    combat_event* s = static_cast<combat_event*>(p);
    uint32_t skill = s->ev.skill_id;
    uint32_t value = (uint32_t)s->ev.value;
    // A finalised sample has skill_id 0 and keeps its skill in overstack and its milliseconds in
    // buff_damage. Clearing the flag stops the same partial tick from being estimated twice.
    if (!skill && s->ev.pad[sample_final_flag_byte]) {
      // finalised by a removal: its partial tick is still estimated
      skill = s->ev.overstack;
      value = (uint32_t)s->ev.buff_damage;
      s->ev.pad[sample_final_flag_byte] = 0;
    }
    if (!skill) continue;
    agent_record* source = producer_agent(s->ev.src, s->ev.src_instance);
    agent_record* target = producer_agent(s->ev.dst, s->ev.dst_instance);
    // The estimate reads agent records, so an instance id in pointer form is replaced by
    // null_agent for that call alone. The triple keeps the id, which leaves two unresolved agents
    // with different ids as separate events.
    agent_record* source_record = (uintptr_t)source < 0xFFFF ? ctx()->null_agent : source;
    agent_record* target_record = (uintptr_t)target < 0xFFFF ? ctx()->null_agent : target;
    float x = estimate_skill_damage(skill, value, source_record, target_record, proc_mode, s->ev.result);
    // Zeroing the skill marks the sample as used, even when a negative estimate drops it on the
    // next line.
    s->ev.skill_id = 0;
    if (x < 0.0f) continue;
    damage_triple* found = nullptr;
    pool_iterator t;
    for (void* q = begin_pool_forward(triples, &t); q; q = step_pool_forward(&t)) {
      damage_triple* d = static_cast<damage_triple*>(q);
      if (d->skill == skill && d->source == source && d->target == target) {
        found = d;
        break;
      }
    }
    if (found) {
      // Fractions are kept until the end: three samples of 33.4 add up to 100.2 and emit 100,
      // where rounding each one first would give 99.
      found->sum += x;
    } else {
      damage_triple d = {skill, x, source, target};
      append_pool_item(triples, &d);
    }
  }
  pool_iterator t;
  for (void* q = begin_pool_forward(triples, &t); q; q = step_pool_forward(&t)) {
    damage_triple* d = static_cast<damage_triple*>(q);
    emit_buff_damage(d->source, d->target, d->skill, 0, (int32_t)round_half_away(d->sum));
  }
  delete_item_pool(triples);
  unlock_pool(pool);
  clear_pool(pool);
}

uint32_t count_buff_stacks(agent_record* agent, uint32_t skill_id, uint32_t excluded_stack, uint32_t* smallest) {
  // The smallest value starts at the maximum, so a caller that finds no stacks gets a count of 0
  // and 2147483647.
  stack_query q = {0, skill_id, excluded_stack, max_remaining};
  walk_agent_buffs(agent, stack_count_visitor, &q);
  if (smallest) *smallest = q.smallest;
  return q.count > 255 ? 255 : q.count;
}

// The walk adds to whatever the tally already holds, so the caller clears it first unless it wants
// totals across several walks.
void collect_removed_stacks(agent_record* agent, uint32_t skill_id, buff_removal_tally* tally) {
  if (!tally) return;
  removal_walk w = {tally, skill_id};
  walk_agent_buffs(agent, removal_visitor, &w);
}

void snapshot_agent_buffs(agent_record* agent, int mode) {
  walk_agent_buffs(agent, buff_snapshot_visitor, reinterpret_cast<void*>((uintptr_t)mode));
}

void* find_agent_buff_by_stack(agent_record* agent, uint32_t stack_id) {
  return find_buff_by_key(get_buff_list(agent), stack_id);
}

void* find_agent_buff_by_skill(agent_record* agent, uint32_t skill_id) {
  return find_buff_by_id(get_buff_list(agent), skill_id, 0);
}

// Reads the id straight from the source's game agent without resolving a record, so it also works
// for a source that has none.
uint16_t get_buff_source_instance(void* buff_entry) { return read_game_u16_12(read_game_ptr_40(buff_entry)); }

void collect_hit_proc_buffs(agent_record* walked, agent_record* other, int side, item_pool*) {
  walk_agent_buffs(walked, side == hit_proc_target_side ? hit_proc_target_visitor : hit_proc_source_visitor, other);
}

int has_marked_buff(agent_record* agent) {
  uint32_t flag = 0;
  walk_agent_buffs(agent, marked_buff_visitor, &flag);
  return flag ? 1 : 0;
}

// Buff damage from these samples is not emitted here; it appears once emit_estimated_buff_damage
// runs over the pool.
void collect_cast_proc_buffs(agent_record* agent, item_pool* pool) { walk_agent_buffs(agent, cast_proc_visitor, pool); }

/*
 * Turns facts about agents, casts, buffs and hits into combat_event blocks and posts them to the
 * event thread. A producer gets a block with preset flags, resolves its agents through take_src
 * and take_dst, fills the fields and ends in queue_event, which stamps the time and posts the
 * block. Several producers also change the shared agent_record: the current cast, the buff class
 * bytes, the tick samples and the pending proc. emit_buff_remove arms that proc and a later
 * emit_direct_hit consumes it, so the order of these calls matters. refresh_agent_states replays
 * the state of tracked agents through the same path.
 */
#include "combat/event_producers.h"

#include <mmsystem.h>

#include <cmath>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

namespace {

// Largest duration that stays positive in the event's signed 32-bit value field.
constexpr uint32_t max_duration = 0x7FFFFFFF;
constexpr uint32_t control_effect_skill = 23299;  // control effect applied by a buff
constexpr uint32_t threshold_pseudo_skill = 23280;
constexpr uint32_t instant_cast_hit_skill = 23279;

combat_context* ctx() { return &g_combat_context; }
later_hooks& hooks() { return g_later_hooks; }

uint32_t now_ms() { return timeGetTime(); }

// Whoever calls this owns the block until it goes to queue_block; after that the queue path or the
// procedure frees it.
combat_event* new_event(uint16_t flags) {
  combat_event* e = static_cast<combat_event*>(alloc_uncounted(sizeof(combat_event)));
  e->event_flags = flags;
  return e;
}

// Pointer-or-instance-id: a value below 0xFFFF is an instance id.
agent_record* take_agent(agent_record* arg, uint16_t* instance_slot) {
  uintptr_t v = reinterpret_cast<uintptr_t>(arg);
  if (v == 0) return ctx()->null_agent;
  // The slot is written only for an id: 0x0123 stores 291 and returns the null agent, while a null
  // or real pointer leaves the slot as it was. 0xFFFF itself already counts as a pointer.
  if (v < 0xFFFF) {
    *instance_slot = static_cast<uint16_t>(v);
    return ctx()->null_agent;
  }
  return arg;
}

agent_record* take_src(combat_event* e, agent_record* arg) {
  agent_record* a = take_agent(arg, &e->ev.src_instance);
  // An unknown agent is stored as the null agent's address, not as 0, so src_agent_of can read a
  // usable record back.
  e->ev.src = reinterpret_cast<uint64_t>(a);
  return a;
}

agent_record* take_dst(combat_event* e, agent_record* arg) {
  agent_record* a = take_agent(arg, &e->ev.dst_instance);
  e->ev.dst = reinterpret_cast<uint64_t>(a);
  return a;
}

// A record argument: null becomes the null agent.
agent_record* record_or_null_agent(agent_record* a) { return a ? a : ctx()->null_agent; }

// Posts without touching the time, for blocks stamped elsewhere and for local events. After a
// successful post the event thread may already have run and freed the block, so a caller must not
// use e again.
void queue_block(combat_event* e, PAPCFUNC routine) {
  HANDLE thread = get_event_thread();
  // Nobody will ever run an event the queue did not take: give its block back.
  if (!thread || thread == INVALID_HANDLE_VALUE ||
      !QueueUserAPC(routine, thread, reinterpret_cast<ULONG_PTR>(e)))
    free_uncounted(e);
}

void queue_event(combat_event* e) {
  e->ev.time = now_ms();
  queue_block(e, on_event_apc);
}

// Keeps a duration within 1 to max_duration: 0 becomes 1, and 0xFFFFFFFF becomes 0x7FFFFFFF.
uint32_t clamp_duration(uint32_t d) {
  if (d > max_duration) return max_duration;
  return d == 0 ? 1 : d;
}

// Copies the bit pattern without converting the number, so 1.0f gives 0x3F800000; a reader has to
// reinterpret it as a float.
uint32_t float_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

// The first float fills the low half and the second the high half: 1.0 and 2.0 give
// 0x400000003F800000.
uint64_t pack_xy(const float* v) {
  return static_cast<uint64_t>(float_bits(v[0])) | (static_cast<uint64_t>(float_bits(v[1])) << 32);
}

// A state change about one agent (the source); the producer fills the rest.
combat_event* agent_state_event(agent_record* agent, uint16_t preset, uint8_t code) {
  combat_event* e = new_event(preset);
  take_src(e, agent);
  e->ev.state_change = code;
  return e;
}

// Needs three readable floats. The first two travel in dst and the third in value, as raw float
// bits.
void queue_vector(agent_record* agent, uint8_t code, const float* v) {
  combat_event* e = agent_state_event(agent, preset_polled, code);
  e->ev.dst = pack_xy(v);
  e->ev.value = static_cast<int32_t>(float_bits(v[2]));
  queue_event(e);
}

// Reads back the agent that take_src resolved, so a producer built on agent_state_event need not
// resolve its argument twice.
agent_record* src_agent_of(combat_event* e) {
  return e->ev.src >= 0xFFFF ? reinterpret_cast<agent_record*>(e->ev.src) : ctx()->null_agent;
}

void apply_deferral_rule(combat_event* e, skill_entry* entry) {
  // The flag is set only when the three tests agree; a cleanse-class skill, base data or the
  // damage class flag is each enough to leave it off.
  if (entry->buff_class != ctx()->cleanse_class && !entry->has_base_data && !entry->damage_class_flag)
    e->event_flags |= defer_extension_delivery;
}

int is_downed(agent_record* agent) { return hooks().get_agent_vital_state(agent) == 2; }

// The buff-damage event shared by the buff-damage producer and the armed
// on-hit value of a direct hit.
void queue_buff_damage(agent_record* src, agent_record* dst, uint32_t skill_id, uint8_t mode,
                       int32_t amount) {
  combat_event* e = new_event(preset_plain);
  take_src(e, src);
  agent_record* d = take_dst(e, dst);
  e->ev.skill_id = skill_id;
  e->ev.value = 0;
  // The amount travels in buff_damage with value at 0, the reverse of emit_direct_hit, which
  // reports its amount in value.
  e->ev.buff_damage = amount;
  e->ev.buff = 1;
  e->ev.off_cycle = mode;
  // The whole amount is copied to overstack as soon as there is any barrier, without working out
  // how much of it the barrier would take.
  if (hooks().get_agent_barrier(d, 1) > 0.0f) {
    e->ev.overstack = static_cast<uint32_t>(amount);
    e->ev.shields = 1;
  }
  // Comes after the barrier step on purpose of the fields: 500 against a marked target with
  // barrier leaves buff_damage at 0 but overstack at 500. The marked test comes first and wins
  // when both class bytes are set.
  if (d->buff_class[buff_class_marked]) {
    e->ev.result = result_buff_marked;
    e->ev.buff_damage = 0;
  } else if (d->buff_class[buff_class_category_1]) {
    e->ev.result = result_buff_category;
    e->ev.buff_damage = 0;
  }
  if (is_downed(d)) e->ev.pad[0] = 1;
  queue_event(e);
}

void estimate_proc_buffs(agent_record* walked, agent_record* other, int side, int mode) {
  // A scratch pool for this one call: the first hook fills it, the second turns its items into
  // estimates for the walked agent, and then it is gone, so neither hook may keep a pointer into
  // it.
  item_pool* pool = new_item_pool(128, sizeof(combat_event));
  hooks().collect_hit_proc_buffs(walked, other, side, pool);
  hooks().emit_estimated_buff_damage(walked, pool, mode);
  delete_item_pool(pool);
}

// Stores thousandths in 16 bits: 1.5708 becomes 1571. The limit of 32.767 is what still fits, as
// 32767.
int16_t orientation_value(float v) {
  // Written as a negated test because a comparison with NaN is false; a plain less-than would let
  // NaN through to lround.
  if (!(v >= -32.767f)) v = -32.767f;  // also NaN
  if (v > 32.767f) v = 32.767f;
  return static_cast<int16_t>(std::lround(v * 1000.0f));
}

}  // namespace


void CALLBACK on_event_apc(ULONG_PTR block) {
  combat_event* e = reinterpret_cast<combat_event*>(block);
  hooks().process_event(e);
  // The block ends here, so process_event must not keep a pointer to it.
  free_uncounted(e);
}

void CALLBACK on_local_event_apc(ULONG_PTR block) {
  combat_event* e = reinterpret_cast<combat_event*>(block);
  hooks().process_local_event(e);
  free_uncounted(e);
}

void queue_filled_event(combat_event* e) { queue_block(e, on_event_apc); }

// Writes buff_class_count bytes, each 0 or 1, which is what lets emit_buff_apply merge them into
// an agent with a bitwise or.
void get_skill_class_bytes(uint32_t skill_id, uint8_t* out) {
  combat_context* c = ctx();
  skill_entry* s = skill_entry_by_id(c, skill_id);
  out[buff_class_tick_damage] = s->fact_flags[fact_flag_tick_damage] != 0;
  out[buff_class_cast_proc] = s->fact_flags[fact_flag_kind_g] != 0;
  out[buff_class_kind_f] = s->fact_flags[fact_flag_kind_f] != 0;
  out[buff_class_marked] = s->marked != 0;
  out[buff_class_category_1] = s->category == c->category_27737;
  out[buff_class_category_2] = s->category == c->category_31413;
  out[buff_class_category_3] = s->category == c->category_72113;
  out[buff_class_category_4] = s->category == c->category_72110;
  out[buff_class_category_5] = s->category == c->category_72118;
  out[buff_class_strip] = s->buff_class == c->strip_class;
  out[buff_class_cleanse] = s->buff_class == c->cleanse_class;
}

void queue_extension_event(const evtc_event* event) {
  combat_event* e = new_event(preset_extension);
  // The caller's event is copied, so it may be released on return. queue_event then replaces
  // whatever time it carried.
  std::memcpy(&e->ev, event, sizeof(evtc_event));
  queue_event(e);
}

// Queues the cast start, then records the cast on the agent so that emit_activation_end can
// measure it. An instant cast goes through start, hit and end within this one call.
void emit_activation_start(agent_record* agent, uint32_t skill_id, uint8_t cast_kind,
                           const float* position) {
  combat_context* c = ctx();
  skill_entry* entry = skill_entry_by_id(c, skill_id);
  // The entry is filled on first use, before the event is built, because the cast times, the
  // threshold and the stored cast pointer below all come from it. Timing is read only for content
  // whose 16-bit field is 0, the same field queue_local_event uses to recognise a buff.
  if (!entry->initialised) {
    void* content = find_game_content(skill_id, 63);
    entry = hooks().ensure_skill_entry(skill_id, nullptr);
    if (read_game_u16_88(content) == 0) hooks().read_skill_timing(content);
  }
  combat_event* e = new_event(preset_activation);
  agent_record* a = take_src(e, agent);
  e->ev.skill_id = skill_id;
  // Seconds become whole milliseconds, cut off rather than rounded: 0.75 gives 750.
  e->ev.value = static_cast<int32_t>(entry->second_cast_time * 1000.0f);
  e->ev.buff_damage = static_cast<int32_t>(entry->first_cast_time * 1000.0f);
  e->ev.result = cast_kind;
  e->ev.activation = activation_start;
  // The third coordinate goes to overstack because value already holds a cast time, unlike in
  // queue_vector.
  if (position) {
    e->ev.dst = pack_xy(position);
    e->ev.overstack = float_bits(position[2]);
  }
  queue_event(e);

  // The first nonzero agent kind to use the skill sticks. emit_direct_hit fills the same field, so
  // whichever runs first decides.
  if (entry->first_user_kind == 0) entry->first_user_kind = a->kind;
  // An agent has one cast slot, so a new start replaces the cast recorded before it.
  agent_cast& cast = a->cast;
  cast.start = now_ms();
  cast.entry = entry;
  cast.progress = 0.0f;
  // Must be set before the instant path below, since emit_activation_end queues nothing while it
  // is clear.
  cast.active = 1;
  cast.threshold_passed = 0;

  if ((cast_kind == 1 || cast_kind == 4 || cast_kind == 5) && entry->threshold == 0.0f) {
    // nothing to wait for: the cast lands and ends at once
    cast.pseudo_skill = threshold_pseudo_skill;
    hooks().emit_activation_hit(a, instant_cast_hit_skill);
    emit_activation_end(a, 1, 0);
  } else if (entry->threshold != 0.0f) {
    cast.threshold_passed = 0;
  }
}

void emit_activation_end(agent_record* agent, uint8_t result, int stopped) {
  agent_record* a = record_or_null_agent(agent);
  agent_cast& cast = a->cast;
  // Only a started cast can end, and ending clears the flag, so a second call for the same cast
  // queues nothing.
  if (!cast.active) return;
  skill_entry* entry = cast.entry;
  // A cast that ends without being stopped keeps this code; only a stopped one is judged as
  // interrupted or finished.
  uint8_t activation = activation_reset;
  if (stopped) {
    float t = entry ? entry->threshold : 0.0f;
    // The threshold is lowered to the longest cast on record when that is shorter: a threshold of
    // 1.0 with a longest cast of 0.8 is judged against 0.8. A longest cast of 0 counts as unknown.
    if (entry && entry->longest_cast != 0.0f && entry->longest_cast < t) t = entry->longest_cast;
    // Allows 0.04 of slack. Against 0.8, progress of 0.75 is interrupted (0.79 falls short) and
    // 0.77 is finished (0.81 passes). With no threshold the cast counts as finished.
    activation = (t != 0.0f && t >= cast.progress + 0.04f) ? activation_interrupted : activation_finished;
  }
  combat_event* e = new_event(preset_activation);
  take_src(e, a);
  e->ev.activation = activation;
  e->ev.skill_id = entry ? entry->id : 0;
  // Carries two measures of the same cast: value is the time elapsed on the clock, buff_damage the
  // tracked progress in milliseconds.
  e->ev.value = static_cast<int32_t>(now_ms() - cast.start);
  e->ev.buff_damage = static_cast<int32_t>(cast.progress * 1000.0f);
  e->ev.result = result;
  cast.active = 0;
  queue_event(e);
}

void emit_attack_target(agent_record* agent) {
  combat_event* e = new_event(preset_attack_target);
  agent_record* a = take_src(e, agent);
  // The owner goes through take_dst, so a target without an owner names the null agent as
  // destination.
  take_dst(e, a->owner);
  e->ev.state_change = state_attack_target;
  queue_event(e);
}

void emit_barrier_update(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_polled, state_barrier_update);
  // The fraction is sent in hundredths of a percent: 0.25 becomes 2500. emit_health_update uses
  // the same scale.
  e->ev.dst = static_cast<uint32_t>(src_agent_of(e)->barrier_fraction * 10000.0f);
  queue_event(e);
}

void emit_buff_activated(agent_record* agent, void* buff_entry, uint32_t duration) {
  combat_event* e = agent_state_event(agent, preset_activation, state_stack_active);
  agent_record* a = src_agent_of(e);
  e->ev.dst = read_game_u32_24(buff_entry);
  e->ev.value = static_cast<int32_t>(duration);
  // The part already used up: a buff of 10000 ms activated with 4000 left reports 6000.
  e->ev.buff_damage = static_cast<int32_t>(read_buff_duration(buff_entry) - duration);
  e->ev.skill_id = read_game_u32_8(buff_entry);
  a->attributes_dirty = 1;
  queue_event(e);
}

// A type 0 application changes the target as well as reporting it: class bytes, buff bit, sampling
// clock and tick samples. Snapshots only describe a buff that is already there and mark the
// attributes dirty.
void emit_buff_apply(agent_record* src, agent_record* dst, uint32_t skill_id, uint8_t stack_active,
                     uint32_t stack_id, uint32_t duration, int type) {
  combat_context* c = ctx();
  uint32_t d = clamp_duration(duration);
  combat_event* e = new_event(preset_plain);
  take_src(e, src);
  agent_record* t = take_dst(e, dst);
  t->attributes_dirty = 1;
  skill_entry* entry = hooks().ensure_skill_entry(skill_id, nullptr);

  e->ev.skill_id = skill_id;
  e->ev.shields = stack_active;
  // The stack id is laid bytewise over pad. The change, removal and reset events put it in the
  // same place, so events about one stack can be matched.
  std::memcpy(e->ev.pad, &stack_id, sizeof(stack_id));
  e->ev.value = static_cast<int32_t>(d);
  e->ev.buff = 1;

  if (type == 0) {
    // overstack is nonzero only once the stack limit is reached. With a maximum of 25, a count of
    // 25 and a smallest stack of 1200 report 1200; a count of 24 reports 0.
    if (entry->maximum_stacks) {
      uint32_t smallest = max_duration;
      uint32_t count = hooks().count_buff_stacks(t, skill_id, stack_id, &smallest);
      e->ev.overstack = count >= entry->maximum_stacks ? (smallest > max_duration ? max_duration : smallest) : 0;
    }
    // The null agent stands in for different unknown targets, so buff state kept on it would mix
    // them up. Class bytes are only added here; emit_buff_remove replaces them when the last
    // stacks go.
    if (t != c->null_agent) {
      uint8_t classes[buff_class_count];
      get_skill_class_bytes(skill_id, classes);
      for (int i = 0; i < buff_class_count; i++) t->buff_class[i] |= classes[i];
      hooks().set_buff_bit(t, skill_id, 1);
    }
    // The first sample falls due 25 server ticks from now. A clock that is already running is left
    // alone, so a new buff joins the current period.
    if (!t->sampling && (entry->fact_flags[fact_flag_tick_damage] || entry->fact_flags[fact_flag_kind_f])) {
      t->next_sample_tick = hooks().get_server_tick() + 25;
      t->sampling = 1;
      t->sample_count = 0;
    }
    uint32_t until = hooks().ms_until_sample(t);
    // Splits the duration at the next sample. With 400 ms to go, a buff of 3000 adds a 400 ms
    // sample and writes 2600 back to the game's buff; a buff of 250 is sampled whole and leaves 0.
    uint32_t first = until < d ? until : d;
    if (entry->fact_flags[fact_flag_tick_damage]) add_buff_sample(src, t, skill_id, first, t->tick_sample_pool);
    void* game_buff = hooks().find_agent_buff_by_stack(t, stack_id);
    if (game_buff) write_game_u32_12(game_buff, d - first);
  } else {
    e->event_flags |= skip_map_log;
    e->ev.state_change = state_buff_initial;
    // Replaces the 1 set above: a snapshot carries its state code in the buff byte too.
    e->ev.buff = state_buff_initial;
    // The buff's full duration, beside the duration passed by the caller in value.
    e->ev.buff_damage =
        static_cast<int32_t>(read_buff_duration(hooks().find_agent_buff_by_stack(t, stack_id)));
    if (type == 1)
      e->event_flags |= skip_encounter_log | no_extension_delivery | skip_agent_log_pool;
    else
      e->event_flags |= skip_agent_pool;
  }
  apply_deferral_rule(e, entry);
  queue_event(e);

  // Some buffs also act as crowd control. The extra hit is queued after the application and
  // carries the duration as its amount, from which emit_direct_hit derives the stun window. The
  // original arguments are passed on so that an instance id is not lost.
  if (type == 0 && entry->proc_flag && t->kind != agent_kind_gadget && !hooks().get_defiance_bar(t))
    emit_direct_hit(src, dst, control_effect_skill, static_cast<int32_t>(d), 0, result_crowd_control);
}

void emit_buff_change(agent_record* dst, void* buff_entry, uint32_t new_duration) {
  combat_event* e = new_event(preset_buff_change);
  take_dst(e, record_or_null_agent(dst));
  uint32_t full = read_buff_duration(buff_entry);
  e->ev.skill_id = read_game_u32_8(buff_entry);
  // The signed change: from 5000 to 8000 gives 3000, to 3000 gives -2000. No change is reported as
  // 1, so value is never 0 here.
  e->ev.value = new_duration == full ? 1 : static_cast<int32_t>(new_duration - full);
  e->ev.overstack = new_duration;
  uint32_t stack_id = read_game_u32_24(buff_entry);
  std::memcpy(e->ev.pad, &stack_id, sizeof(stack_id));
  e->ev.buff = 1;
  e->ev.shields = static_cast<uint8_t>(read_buff_active(buff_entry));
  e->ev.off_cycle = 1;
  queue_event(e);
}

void emit_buff_damage(agent_record* src, agent_record* dst, uint32_t skill_id, uint8_t mode,
                      int32_t amount) {
  // An amount of -1 means there is nothing to report; emit_direct_hit filters the armed on-hit
  // value in the same way.
  if (amount == -1) return;
  queue_buff_damage(src, dst, skill_id, mode, amount);
}

void add_buff_sample(agent_record* src, agent_record* dst, uint32_t skill_id, uint32_t duration,
                     item_pool* pool) {
  if (!skill_entry_by_id(ctx(), skill_id)->fact_flags[fact_flag_tick_damage]) return;
  append_buff_sample(src, dst, skill_id, duration, pool);
}

void append_buff_sample(agent_record* src, agent_record* dst, uint32_t skill_id, uint32_t duration,
                        item_pool* pool) {
  skill_entry* entry = skill_entry_by_id(ctx(), skill_id);
  if (!pool) return;
  combat_event sample;
  std::memset(&sample, 0, sizeof(sample));
  // a source known only by its instance id keeps the id beside the null agent
  agent_record* s = take_agent(src, &sample.ev.src_instance);
  agent_record* d = take_agent(dst, &sample.ev.dst_instance);
  // nothing trims the null agent's pool: an untracked destination gets none
  if (d == ctx()->null_agent || pool == ctx()->null_agent->tick_sample_pool) return;
  // A known source takes the id from its record; otherwise the id take_agent stored above stays.
  if (s != ctx()->null_agent) sample.ev.src_instance = s->instance_id;
  sample.ev.dst_instance = d->instance_id;
  sample.ev.time = now_ms();
  sample.ev.src = reinterpret_cast<uint64_t>(s);
  sample.ev.dst = reinterpret_cast<uint64_t>(d);
  sample.ev.skill_id = skill_id;
  sample.ev.value = static_cast<int32_t>(duration);
  sample.ev.buff = 1;
  sample.ev.result = (entry->fact_flags[fact_flag_while_moving] && d->kind == agent_kind_gadget) ? 1 : 0;
  append_pool_item(pool, &sample);
}

// Handles the removal of one stack, described by buff_entry, and of all stacks, described by a
// tally. Removing all stacks also clears the buff from the agent and settles its waiting tick
// samples.
void emit_buff_remove(agent_record* agent, agent_record* remover, uint32_t skill_id, uint32_t stack_id,
                      uint8_t kind, void* buff_entry) {
  combat_context* c = ctx();
  // Unlike the remover, the agent is not resolved from an instance id: it has to be null, the null
  // agent or a real record.
  if (!agent || agent == c->null_agent) return;
  combat_event* e = new_event(preset_plain);
  agent_record* r = take_agent(remover, &e->ev.dst_instance);
  skill_entry* entry = skill_entry_by_id(c, skill_id);

  buff_removal_tally tally;
  std::memset(&tally, 0, sizeof(tally));
  if (kind == buff_remove_all) {
    hooks().collect_removed_stacks(agent, skill_id, &tally);
    // Class bytes were merged by bitwise or, so one skill's share cannot be taken out again; the
    // bytes gathered with the tally replace them whole.
    std::memcpy(agent->buff_class, tally.buff_class, buff_class_count);
    hooks().set_buff_bit(agent, skill_id, 0);
    item_pool* samples = agent->tick_sample_pool;
    // A single stack that goes without a remover record keeps its samples untouched.
    if ((r != c->null_agent || tally.count > 1) && entry->fact_flags[fact_flag_tick_damage] && samples) {
      // The entries are edited in place, so the pool stays locked for the whole walk.
      lock_pool(samples);
      pool_iterator it;
      for (void* p = begin_pool_backward(samples, &it); p; p = step_pool_backward(&it)) {
        combat_event* s = static_cast<combat_event*>(p);
        if (s->ev.skill_id != skill_id) continue;
        if (r == c->null_agent) {
          // keep what is needed to still estimate the partial tick
          s->ev.buff_damage = s->ev.value;
          s->ev.overstack = s->ev.skill_id;
          s->ev.pad[sample_final_flag_byte] = 1;
        }
        // With skill 0 the sample no longer matches a later removal. A 400 ms sample of skill 700
        // ends with value 0 and skill 0; the 400 and 700 survive in buff_damage and overstack only
        // when there was no remover record.
        s->ev.value = 0;
        s->ev.skill_id = 0;
      }
      unlock_pool(samples);
    }
  }

  agent->attributes_dirty = 1;
  e->ev.src = reinterpret_cast<uint64_t>(agent);
  // A remover known only by its id still has that id in dst_instance, written by take_agent above.
  if (r == c->null_agent)
    e->event_flags |= no_dst_agent;
  else
    e->ev.dst = reinterpret_cast<uint64_t>(r);
  std::memcpy(e->ev.pad, &stack_id, sizeof(stack_id));
  e->ev.skill_id = skill_id;
  e->ev.buff = 1;
  e->ev.buff_remove = kind;
  if (kind == buff_remove_all) {
    // The count has one byte, so 300 stacks are reported as 255.
    e->ev.result = static_cast<uint8_t>(tally.count > 255 ? 255 : tally.count);
    e->ev.value = static_cast<int32_t>(tally.total_remaining);
    e->ev.buff_damage = static_cast<int32_t>(tally.longest_remaining);
  } else {
    // With a single stack the total and the longest remaining time are the same number, so both
    // fields get it.
    uint32_t left = read_buff_remaining_ms(buff_entry, 0);
    e->ev.value = static_cast<int32_t>(left);
    e->ev.buff_damage = static_cast<int32_t>(left);
    e->ev.shields = static_cast<uint8_t>(read_buff_active(buff_entry));
  }
  apply_deferral_rule(e, entry);
  queue_event(e);

  // Arms the removed buff's on-hit value for the agent's next landed hit, which emit_direct_hit
  // accepts up to 40 ms later. There is one slot, so a later removal replaces an earlier one.
  if (kind != buff_remove_one_of_all && hooks().has_on_hit_value(entry)) {
    void* armed = kind == buff_remove_all ? hooks().find_agent_buff_by_skill(agent, skill_id) : buff_entry;
    agent->pending_proc_skill = skill_id;
    agent->pending_proc_instance = hooks().get_buff_source_instance(armed);
    agent->pending_proc_time = now_ms();
  }
}

void emit_buff_reset(agent_record* agent, void* buff_entry, int32_t duration) {
  combat_event* e = agent_state_event(agent, preset_activation, state_stack_reset);
  agent_record* a = src_agent_of(e);
  // A negative duration becomes the maximum and 0 becomes 1, so the reported value is positive.
  int32_t value = duration < 0 ? static_cast<int32_t>(max_duration) : (duration == 0 ? 1 : duration);
  uint32_t remaining = read_buff_remaining_ms(buff_entry, 0);
  e->ev.skill_id = read_game_u32_8(buff_entry);
  e->ev.value = value;
  e->ev.overstack = remaining;
  e->ev.buff_damage = static_cast<int32_t>(read_buff_duration(buff_entry) - remaining);
  e->ev.shields = static_cast<uint8_t>(read_buff_active(buff_entry));
  uint32_t stack_id = read_game_u32_24(buff_entry);
  std::memcpy(e->ev.pad, &stack_id, sizeof(stack_id));
  a->attributes_dirty = 1;
  // The same field in which emit_buff_apply leaves the unsampled rest; after a reset it starts
  // again from the full new duration.
  write_game_u32_12(buff_entry, static_cast<uint32_t>(value));
  queue_event(e);
}

void emit_state_change(agent_record* agent, uint8_t code, uint8_t byte) {
  combat_event* e = agent_state_event(agent, preset_generic_state, code);
  e->ev.off_cycle = byte;
  queue_event(e);
}

void emit_defiance_percent(agent_record* agent, float fraction) {
  combat_event* e = agent_state_event(agent, preset_polled, state_defiance_percent);
  // Sent as raw float bits, not scaled like health and barrier: 0.5 arrives as 0x3F000000.
  e->ev.value = static_cast<int32_t>(float_bits(fraction));
  queue_event(e);
}

void emit_defiance_state(agent_record* agent, uint16_t state) {
  combat_event* e = agent_state_event(agent, preset_polled, state_defiance_state);
  e->ev.value = state;
  queue_event(e);
}

void emit_agent_despawn(agent_record* agent) {
  queue_event(agent_state_event(agent, preset_polled, state_despawn));
}

// Reports one hit and works out its side effects first: combat start, buffs that proc on either
// side, the armed on-hit value, defiance credit and the stun window. Damage events queued on the
// way therefore reach the queue ahead of the hit itself.
void emit_direct_hit(agent_record* src, agent_record* dst, uint32_t skill_id, int32_t amount,
                     int32_t shield, uint8_t result) {
  if (skill_id == 0) return;
  combat_context* c = ctx();
  combat_event* e = new_event(preset_plain);
  agent_record* s = take_src(e, src);
  agent_record* d = take_dst(e, dst);
  skill_entry* entry = skill_entry_by_id(c, skill_id);
  e->ev.skill_id = skill_id;
  // value includes the shielded part and overstack repeats it: an amount of 700 with a shield of
  // 300 gives 1000 and 300.
  e->ev.value = amount + shield;
  e->ev.overstack = static_cast<uint32_t>(shield);
  e->ev.result = result;
  e->ev.shields = shield != 0;
  e->ev.off_cycle = is_downed(d) ? 1 : 0;

  if (c->restart_on_hit && (s->in_squad || d->in_squad)) hooks().start_combat(c);

  // A target without a record is remembered by the id that take_dst put in the event.
  s->last_target_instance = d != c->null_agent ? d->instance_id : e->ev.dst_instance;
  s->last_hit_kind_1 = result == result_hit_kind_1;

  uint64_t now = now_ms();
  // Relies on the numbering of results: only those below result_block run the on-hit work.
  if (s != c->null_agent && result < result_block) {
    // Runs before the event is posted, while the hook can still work on it.
    hooks().run_on_hit_hook(entry, s, d, e);
    if (!d->buff_class[buff_class_marked] && !d->buff_class[buff_class_category_1])
      estimate_proc_buffs(s, d, hit_proc_source_side, 3);
    // The window includes its end: a proc armed at 1000 counts for a hit at 1040 but not at 1041.
    if (s->pending_proc_skill && s->pending_proc_time + 40 >= now) {
      uint32_t pending = s->pending_proc_skill;
      // The buff's owner may have no record any more. The record form feeds the evaluation, while
      // the raw form goes to queue_buff_damage so that a bare id still reaches the event.
      agent_record* owner = agent_or_instance_id(c, s->pending_proc_instance);
      uint16_t unused_instance = 0;
      agent_record* owner_record = take_agent(owner, &unused_instance);
      float x = hooks().eval_on_hit_value(skill_entry_by_id(c, pending), owner_record, s, d, skill_id);
      if (x != 0.0f && static_cast<int32_t>(x) != -1)
        queue_buff_damage(owner, dst, pending, 5, static_cast<int32_t>(x));
    }
    // Cleared by a landed hit whether or not the proc was in time, so one removal feeds at most
    // one hit.
    s->pending_proc_skill = 0;
    s->pending_proc_instance = 0;
    s->pending_proc_time = 0;
    // The opposite direction: the target's buffs that react to being hit, with the attacker as the
    // one affected. It is limited to NPC and player attackers.
    if (d != c->null_agent && (s->kind == agent_kind_npc || s->kind == agent_kind_player) &&
        !s->buff_class[buff_class_marked] && !s->buff_class[buff_class_category_1])
      estimate_proc_buffs(d, s, hit_proc_target_side, 4);
    if (entry->first_user_kind == 0) entry->first_user_kind = s->kind;
  } else if (result == result_defiance_damage) {
    // Defiance damage an agent appears to deal to itself is credited to the agent noted earlier. A
    // hit from someone else drops that note.
    if (d->breakbar_credit_instance != 0 && s == d)
      e->ev.src = reinterpret_cast<uint64_t>(agent_by_instance_id(c, d->breakbar_credit_instance));
    else
      d->breakbar_credit_instance = 0;
  } else if (result == result_crowd_control) {
    // The window closes 40 ms early: control of 2000 ms landing at 10000 runs to 11960.
    d->stun_window[0] = now;
    d->stun_window[1] = now + static_cast<int64_t>(amount) - 40;
  }
  queue_event(e);
}

void emit_effect(agent_record* src, agent_record* dst, uint32_t effect_id, uint32_t word_1,
                 uint32_t word_2, const void* position, const void* orientation,
                 const void* orientation_z, uint8_t byte) {
  combat_event* e = new_event(preset_effect);
  take_src(e, src);
  take_dst(e, dst);
  uint8_t place[12];
  // The 12 bytes start at value and run on into the fields behind it, so this depends on the
  // layout of evtc_event. An unreadable position leaves those fields alone.
  if (copy_guarded(position, sizeof(place), place)) std::memcpy(&e->ev.value, place, sizeof(place));
  e->ev.skill_id = effect_id;
  // Each word likewise covers four one-byte fields, starting at the one named.
  std::memcpy(&e->ev.iff, &word_1, sizeof(word_1));
  std::memcpy(&e->ev.buff_remove, &word_2, sizeof(word_2));
  e->ev.state_change = state_effect;
  e->ev.flanking = byte;
  float o[3] = {0.0f, 0.0f, 0.0f};
  float z = 0.0f;
  // A readable single angle wins and leaves the other two at 0; otherwise the full vector is
  // tried, and if that fails too the orientation stays zero.
  if (copy_guarded(orientation_z, sizeof(z), &z)) {
    o[2] = z;
  } else {
    // Read into a temporary so that a failed copy cannot leave a half-filled orientation.
    float read[3];
    if (copy_guarded(orientation, sizeof(read), read)) std::memcpy(o, read, sizeof(o));
  }
  int16_t packed[3] = {orientation_value(o[0]), orientation_value(o[1]), orientation_value(o[2])};
  std::memcpy(&e->ev.shields, packed, sizeof(packed));
  queue_event(e);
}

void emit_combat_enter(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_agent_self, state_enter_combat);
  agent_record* a = src_agent_of(e);
  e->ev.dst = a->subgroup;
  e->ev.value = hooks().get_log_prof(a);
  e->ev.buff_damage = a->elite;
  // The player's own agent is also marked for local delivery; emit_combat_exit does the same.
  if (is_self_agent(ctx(), a)) e->event_flags |= local_delivery;
  queue_event(e);
}

void emit_combat_exit(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_agent_self, state_exit_combat);
  if (is_self_agent(ctx(), src_agent_of(e))) e->event_flags |= local_delivery;
  queue_event(e);
}

void emit_facing_update(agent_record* agent) {
  queue_vector(agent, state_facing, record_or_null_agent(agent)->facing);
}

void emit_vector_flag(agent_record* agent, int32_t flag) {
  combat_event* e = agent_state_event(agent, preset_polled, state_vector_flag);
  e->ev.value = flag;
  queue_event(e);
}

void emit_max_health_update(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_agent_value, state_max_health_update);
  e->ev.dst = static_cast<uint64_t>(src_agent_of(e)->max_health);
  queue_event(e);
}

void emit_health_update(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_polled, state_health_update);
  e->ev.dst = static_cast<uint32_t>(src_agent_of(e)->health_fraction * 10000.0f);
  queue_event(e);
}

void emit_combat_pulse(agent_record* agent) {
  queue_event(agent_state_event(agent, preset_combat_pulse, state_combat_pulse));
}

void emit_marker_change(agent_record* agent, void* marker) {
  combat_event* e = agent_state_event(agent, preset_polled, state_marker);
  // A null marker still queues the event, just without a marker value.
  if (marker) {
    e->ev.value = static_cast<int32_t>(read_game_u32_20(marker));
    e->ev.buff = static_cast<uint8_t>(read_game_u16_62(marker));
  }
  queue_event(e);
}

void emit_position_update(agent_record* agent) {
  queue_vector(agent, state_position, record_or_null_agent(agent)->position);
}

void emit_reward(uint64_t value_1, int32_t value_2) {
  combat_event* e = new_event(preset_reward);
  e->ev.state_change = state_reward;
  e->ev.dst = value_1;
  e->ev.value = value_2;
  queue_event(e);
}

void emit_agent_spawn(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_polled, state_spawn);
  agent_record* a = src_agent_of(e);
  // Only agents that are not players report their maximum health on spawn.
  if (a->kind != agent_kind_player) e->ev.value = static_cast<int32_t>(hooks().get_max_health(a, 0));
  queue_event(e);
}

void emit_stunbreak(agent_record* agent, int32_t remaining) {
  combat_event* e = agent_state_event(agent, preset_polled, state_stunbreak);
  e->ev.value = remaining;
  queue_event(e);
}

void emit_targetable_change(agent_record* agent) {
  combat_event* e = agent_state_event(agent, preset_polled, state_targetable);
  e->ev.dst = src_agent_of(e)->targetable;
  queue_event(e);
}

void emit_team_change(agent_record* agent, uint16_t team_1, uint16_t team_2) {
  combat_event* e = agent_state_event(agent, preset_team, state_team_change);
  e->ev.dst = team_1;
  e->ev.value = team_2;
  queue_event(e);
}

void emit_velocity_update(agent_record* agent) {
  queue_vector(agent, state_velocity, record_or_null_agent(agent)->velocity);
}

void emit_weapon_swap(agent_record* agent, uint16_t new_set) {
  combat_event* e = agent_state_event(agent, preset_agent_self, state_weapon_swap);
  e->ev.dst = new_set;
  e->ev.value = hooks().get_weapon_set(src_agent_of(e));
  queue_event(e);
}

// Builds an event from the game's own callback record and sends it to process_local_event. It
// bypasses queue_event, so no time is stamped here.
void queue_local_event(const local_combat_record* given) {
  combat_context* c = ctx();
  // the game's record is read once, under a guard: a null or stale record
  // drops the event instead of faulting on the game thread
  local_combat_record copy;
  if (!copy_guarded(given, sizeof(copy), &copy)) return;
  const local_combat_record* record = &copy;
  void* definition = record->skill_definition;
  int is_buff = read_game_u16_88(definition) != 0;
  // the main record's second gate of event production; nothing sets it in normal use
  if (!g_main_state.extended_events) {
    if (read_content_type(definition) != 63) return;
    if (is_buff && !record->flag) return;
  }
  uint8_t kind = record->kind;
  uint16_t type = record->type;
  uint8_t result;
  uint8_t activation = 0;
  // The order decides: killing and downing blows win over the type, and the type wins over the
  // remaining kinds. Kind 8 with type 2 is therefore result_hit_kind_1, not a plain hit.
  if (kind == 3) result = result_killing_blow;
  else if (kind == 4) result = result_downing_blow;
  else if (type == 2) result = result_hit_kind_1;
  else if (type == 8) result = result_hit_kind_2;
  else if (kind == 8) result = result_hit;
  else if (kind == 6) result = result_evade;
  else if (kind == 9) result = result_interrupt;
  else if (kind == 10) result = result_absorb;
  else if (kind == 13) result = result_miss;
  else if (kind == 0) result = result_block;
  else {
    // An unknown kind is not lost: its number travels in activation.
    result = result_unmapped_local;
    activation = kind;
  }
  combat_event* e = new_event(0);
  e->ev.src = reinterpret_cast<uint64_t>(agent_from_game(c, record->src_agent));
  e->ev.dst = reinterpret_cast<uint64_t>(agent_from_game(c, record->dst_agent));
  int32_t shield = static_cast<int32_t>(record->shield);
  // Each part is cut to a whole number before adding: 99.9 damage and 50.5 shield give 149.
  int32_t amount = static_cast<int32_t>(record->damage) + shield;
  if (is_buff) {
    e->ev.buff_damage = amount;
    e->ev.buff = 1;
  } else {
    e->ev.value = amount;
  }
  e->ev.overstack = static_cast<uint32_t>(shield);
  e->ev.shields = shield != 0;
  e->ev.skill_id = read_game_u32_40(definition);
  e->ev.result = result;
  e->ev.activation = activation;
  queue_block(e, on_local_event_apc);
}

void refresh_agent_states() {
  combat_context* c = ctx();
  for (uint32_t i = 0; i < c->slot_count; i++) {
    uint16_t instance = c->slot_list[i];
    if (!instance || !c->in_use[instance]) continue;
    agent_record* a = agent_by_instance_id(c, instance);
    // The slot's id must still match the record it leads to, so empty, stale and invalid entries
    // are passed over.
    if (a == c->null_agent || a->instance_id != instance || !is_agent_valid(a)) continue;

    // Clears what the agent carried over from the previous log before it is announced again.
    a->seen_near = 0;
    a->last_encounter_stamp = 0;
    a->in_encounter_log = 0;
    hooks().reset_polled_values(a);

    uint16_t vital = 0;
    if (a->kind == agent_kind_player) {
      if (a->in_squad) {
        combat_event* e = agent_state_event(a, preset_agent_value, state_guild);
        void* guild = get_game_guild(get_game_player(hooks().get_game_character(a)));
        void* identity = probe_guild_id(guild);
        uint8_t id[16];
        // The 16 bytes start at dst and continue into the field behind it. If the id cannot be
        // read, the event is queued without it.
        if (identity && copy_guarded(identity, sizeof(id), id)) std::memcpy(&e->ev.dst, id, sizeof(id));
        queue_event(e);
      }
      hooks().snapshot_agent_buffs(a, 2);
      vital = hooks().get_agent_vital_state(a);
    } else if (a->kind == agent_kind_attack_target) {
      // An attack target has no vital state to report, so it is announced with its buffs and then
      // skipped.
      emit_attack_target(a);
      hooks().snapshot_agent_buffs(a, 2);
      continue;
    } else if (a->kind == agent_kind_npc) {
      hooks().snapshot_agent_buffs(a, 2);
      vital = hooks().get_agent_vital_state(a);
    } else {
      hooks().snapshot_agent_buffs(a, 2);
    }
    // Only dead and downed agents need an event; for other kinds vital is still 0 and nothing is
    // sent.
    if (vital == 1) emit_state_change(a, state_change_dead, 0);
    else if (vital == 2) emit_state_change(a, state_change_down, 0);
  }
}

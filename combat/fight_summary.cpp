/*
 * Reduces one fight of an agent to totals, percentages and per-skill lists. Two passes over the
 * skill rows sum raw counts into the halves, and finish_percentages then scales those counts in
 * place, so it has to run after the rows and once per half. A backward walk over the fight's
 * events adds removals, dodges and downed time. Everything gathers in a local summary, whose pools
 * pass to the caller's under the agent's lock and stay there until the next computation or
 * release_fight_summary.
 */
#include "combat/fight_summary.h"

#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/damage_summary.h"
#include "combat/fight_view.h"
#include "combat/view_event_reads.h"
#include "combat/view_hooks.h"
#include "foundation/item_pool.h"

namespace {

constexpr uint32_t resurrect_skill = 1066;
constexpr uint32_t dodge_skill = 23275;
constexpr uint32_t removal_skip_skill = 1122;  // its removals with result 0 or 1 are not cleanses
constexpr uint32_t self_removal_skill = 720;   // its removals of the agent's own are not counted

float at_least_one(float v) { return v < 1.0f ? 1.0f : v; }

// The sums of a strike row that the percentages and counts take.
void add_strike_row(summary_half* h, const skill_row* r) {
  h->strike += r->damage;
  h->hits += r->hits_dmg;
  // The _pct fields hold plain counts from here until finish_percentages divides them by the hits.
  h->crit_pct += r->crits;
  h->glance_pct += r->glances;
  h->reduced_pct += r->reduced;
  h->under_50_pct += r->under_50;
  h->over_90_pct += r->over_90;
  h->moving_pct += r->moving;
  h->flanking_pct += r->flanking;
  h->result_3 += r->result_3;
  h->result_4 += r->result_4;
  h->result_5 += r->result_5;
  h->result_6 += r->result_6;
  h->result_7 += r->result_7;
  h->zero_hits += r->zero_hits;
}

// Taken from strike and buff rows alike. vs_downed is summed apart from the hit counts because its
// divisor is damage, not hits.
void add_any_row(summary_half* h, const skill_row* r) {
  h->kills += r->kills;
  h->downs += r->downs;
  h->shielded += r->shielded;
  h->vs_downed_pct += r->vs_downed;
}

// Keeps one row per skill id: two rows of a skill with 2 and 3 cancels end as one row with 5. Rows
// without a skill entry share id 0.
void add_cancels(fight_summary* fs, const skill_row* r) {
  fs->cancels += r->cancelled;
  fs->cancel_ms += r->cancelled_ms;
  uint32_t id = r->skill ? r->skill->id : 0;
  pool_iterator it;
  for (cancel_row* c = (cancel_row*)begin_pool_backward(fs->cancel_list, &it); c;
       c = (cancel_row*)step_pool_backward(&it)) {
    if (c->skill_id == id) {
      c->cancels += (int32_t)r->cancelled;
      c->cancel_ms += r->cancelled_ms;
      return;
    }
  }
  cancel_row added = {id, (int32_t)r->cancelled, r->cancelled_ms};
  append_pool_item(fs->cancel_list, &added);
}

// Turns counts into percentages: 10 crits in 40 hits give a factor of 2.5 and so 25. The floor of
// 1 on both divisors leaves a half without hits or damage at 0 instead of dividing by zero.
void finish_percentages(summary_half* h, float vs_downed_base) {
  float per_hit = 100.0f / at_least_one(h->hits);
  h->crit_pct *= per_hit;
  h->glance_pct *= per_hit;
  h->reduced_pct *= per_hit;
  h->under_50_pct *= per_hit;
  h->over_90_pct *= per_hit;
  h->moving_pct *= per_hit;
  h->flanking_pct *= per_hit;
  h->vs_downed_pct = h->vs_downed_pct * 100.0f / at_least_one(vs_downed_base);
}

// The half must own a removals pool, so the minion half can't be passed here. Both amounts go
// through uint32_t so that the 64-bit sums take them without sign extension.
void count_removal(summary_half* h, const combat_event* e, uint8_t kind) {
  uint32_t buff_damage = (uint32_t)e->ev.buff_damage;
  uint32_t value = (uint32_t)e->ev.value;
  if (kind == removal_kind_cleanse) {
    h->cleanses += 1.0f;
    h->cleanse_buff_damage += buff_damage;
    h->cleanse_value += value;
  } else {
    h->strips += 1.0f;
    h->strip_buff_damage += buff_damage;
    h->strip_value += value;
  }
  find_or_add_skill_row(h->removals, e, kind);
}

// Skips null pools and clears the pointers, so a zeroed summary or a second call does nothing.
// Anything else in the three pointers must be a live pool.
void destroy_pools(fight_summary* fs) {
  item_pool* pools[3] = {fs->own.removals, fs->incoming.removals, fs->cancel_list};
  for (item_pool* p : pools)
    if (p) delete_item_pool(p);
  fs->own.removals = fs->incoming.removals = fs->cancel_list = nullptr;
}

}  // namespace

void find_or_add_skill_row(item_pool* removals, const combat_event* e, uint8_t kind) {
  pool_iterator it;
  for (removal_row* r = (removal_row*)begin_pool_backward(removals, &it); r;
       r = (removal_row*)step_pool_backward(&it)) {
    if (r->skill_id == e->ev.skill_id && r->kind == kind) {
      r->count += 1;
      r->result_sum += e->ev.result;
      r->buff_damage_sum += (uint32_t)e->ev.buff_damage;
      r->value_sum += (uint32_t)e->ev.value;
      return;
    }
  }
  removal_row added = {};
  added.skill_id = e->ev.skill_id;
  added.count = 1;
  added.result_sum = e->ev.result;
  added.kind = kind;
  added.buff_damage_sum = (uint32_t)e->ev.buff_damage;
  added.value_sum = (uint32_t)e->ev.value;
  append_pool_item(removals, &added);
}

// Counts of 2 and 5 return -3, which puts the smaller count first.
int compare_removal_rows(const void* a, const void* b) {
  const removal_row* x = *static_cast<const removal_row* const*>(a);
  const removal_row* y = *static_cast<const removal_row* const*>(b);
  if (x->count != y->count) return (int32_t)(x->count - y->count);
  uint32_t vx = (uint32_t)x->value_sum, vy = (uint32_t)y->value_sum;
  if (vx != vy) return (int32_t)(vx - vy);
  return (int32_t)(x->skill_id - y->skill_id);
}

void release_fight_summary(fight_summary* summary) { destroy_pools(summary); }

void compute_fight_summary(agent_record* agent, const skill_row* outgoing_rows, const skill_row* incoming_rows,
                           const damage_summary* summary, uint32_t capacity, fight_summary* out, int squad_combat,
                           uint8_t mask) {
  combat_context* ctx = &g_combat_context;
  fight_summary fs;
  // The sums below add onto these zeros, and the minion half keeps its null removals pointer from
  // here.
  std::memset(&fs, 0, sizeof(fs));
  fs.own.removals = new_item_pool(16, sizeof(removal_row));
  fs.incoming.removals = new_item_pool(16, sizeof(removal_row));
  fs.cancel_list = new_item_pool(16, sizeof(cancel_row));
  // Used as a divisor below; a missing summary or a fight shorter than a second counts as one
  // second.
  fs.seconds = at_least_one(summary ? summary->seconds : 0.0f);

  float channel_ms = 0.0f;
  // Rows are packed from the front: the first one not present ends the table, and a null table has
  // no rows.
  for (uint32_t i = 0; outgoing_rows && i < capacity && outgoing_rows[i].present; i++) {
    const skill_row* r = &outgoing_rows[i];
    bool minion = r->source_master != 0;
    summary_half* h = minion ? &fs.minions : &fs.own;
    if (!r->is_buff) {
      add_strike_row(h, r);
      // A row with no skill entry still counts its cancels; minion rows count too.
      if (r->cancelled != 0.0f && !(r->skill && r->skill->id == resurrect_skill)) add_cancels(&fs, r);
      if (minion)
        fs.own.minion_damage += r->damage;
      else
        channel_ms += r->completed_ms;
    } else {
      h->condition += r->buff_damage;
      if (minion) fs.own.minion_damage += r->buff_damage;
    }
    add_any_row(h, r);
  }
  for (uint32_t i = 0; incoming_rows && i < capacity && incoming_rows[i].present; i++) {
    const skill_row* r = &incoming_rows[i];
    summary_half* h = &fs.incoming;
    if (!r->is_buff) {
      add_strike_row(h, r);
      // Here minion damage is a part of strike plus condition, while in the own half it stands
      // beside them.
      if (r->source_master) h->minion_damage += r->damage;
    } else {
      h->condition += r->buff_damage;
      if (r->source_master) h->minion_damage += r->buff_damage;
    }
    add_any_row(h, r);
  }
  finish_percentages(&fs.own, fs.own.strike + fs.own.condition);
  finish_percentages(&fs.incoming, fs.incoming.strike + fs.incoming.condition);
  // The own half's minion_damage already holds the strike and condition of all minion rows, so it
  // is the minions' damage base.
  finish_percentages(&fs.minions, fs.own.minion_damage);
  // 30000 ms of completed casts in 60 seconds give 50. Unlike dodge_pct, this isn't capped.
  fs.channel_pct = channel_ms / 1000.0f / fs.seconds * 100.0f;

  // the event walk: removals, dodges and the downed time
  fight_view view;
  g_view_hooks.get_fight_view(agent, &view, squad_combat);
  const uint64_t* explicit_window = squad_combat ? ctx->view_window : agent->view_window;
  uint64_t window[2] = {view.start_ms, view.end_ms};
  // Unless both ends of the explicit window are set, the end is opened, so events later than the
  // view's end still count; the start stays the view's.
  if (!(explicit_window[0] && explicit_window[1])) window[1] = UINT64_MAX;
  uint64_t id = agent->id;
  // End of the downed span being measured. It starts at the newest event's time, taken before the
  // filter, so an agent still down at the end counts up to there.
  uint64_t later = 0;
  bool newest = true;
  float dodge_thousandths = 0.0f;
  for (const combat_event* e =
           view.events ? (const combat_event*)begin_pool_backward(view.events, &view.cursor) : nullptr;
       e; e = (const combat_event*)step_pool_backward(&view.cursor)) {
    if (newest) {
      later = e->ev.time;
      newest = false;
    }
    if (!event_in_window(e, window, mask)) continue;
    uint32_t skill_id = e->ev.skill_id;
    if (e->ev.buff_remove == buff_remove_all) {
      uint64_t owner = view_source_owner(e);
      // Dropping zero owners also keeps an event without owners from matching the same-owner test
      // below.
      bool skip = (skill_id == removal_skip_skill && e->ev.result <= 1) ||
                  (skill_id == self_removal_skill && e->ev.src == e->ev.dst) || e->ev.dst == 0 || owner == 0;
      if (!skip) {
        uint32_t buff_class = skill_entry_by_id(ctx, skill_id)->buff_class;
        bool cleanse = buff_class == ctx->cleanse_class;
        bool strip = buff_class == ctx->strip_class;
        // One owner on both sides: a cleanse counts as given and received, whatever its iff, and a
        // strip not at all. Tested first, since the later branches would count it on one side
        // only.
        if (view_target_owner(e) == owner) {
          if (cleanse) {
            count_removal(&fs.own, e, removal_kind_cleanse);
            count_removal(&fs.incoming, e, removal_kind_cleanse);
          }
        } else if (e->ev.dst == id) {  // the agent removed it
          if (cleanse && e->ev.iff == 0) count_removal(&fs.own, e, removal_kind_cleanse);
          else if (strip && e->ev.iff == 1) count_removal(&fs.own, e, removal_kind_strip);
        } else if (owner == id) {  // the agent lost it
          if (cleanse && e->ev.iff == 0) count_removal(&fs.incoming, e, removal_kind_cleanse);
          else if (strip && e->ev.iff == 1) count_removal(&fs.incoming, e, removal_kind_strip);
        }
      }
    }
    if (skill_id == dodge_skill) {
      // The start counts the dodge and the reset brings its amount: a sum of 3000 over 60 seconds
      // makes dodge_pct 5.
      if (e->ev.activation == activation_start) fs.dodges += 1.0f;
      else if (e->ev.activation == activation_reset) dodge_thousandths += (float)e->ev.buff_damage;
    }
    // Walking newest first, an up at 14000 sets the span's end before the down at 10000 adds 4000
    // ms. Events whose source has a master are left out.
    if (e->category == category_state_change && e->src_master_id == 0) {
      uint8_t change = e->ev.state_change;
      if (change == state_change_down)
        fs.downed_ms += later > e->ev.time ? (float)(later - e->ev.time) : 0.0f;
      else if (change == state_change_up || change == state_change_dead)
        later = e->ev.time;
    }
  }
  float dodge = dodge_thousandths / 1000.0f / fs.seconds * 100.0f;
  fs.dodge_pct = dodge < 100.0f ? dodge : 100.0f;
  sort_pool(fs.own.removals, compare_removal_rows);
  sort_pool(fs.incoming.removals, compare_removal_rows);

  // Only the swap needs the lock. The old pools go first, as the copy overwrites their pointers;
  // the new ones then belong to out, so fs must not destroy them.
  lock_agent(agent);
  destroy_pools(out);
  *out = fs;
  unlock_agent(agent);
}

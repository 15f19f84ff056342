#include "combat/fight_view.h"

#include <cstring>

#include "combat/agent_record.h"
#include "combat/area_params.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/view_event_reads.h"
#include "combat/view_hooks.h"
#include "foundation/timing.h"

namespace {

// The target the reductions split by: the current foe target's id, or 1 for
// "the encounter as a whole" while an encounter target or a fight-history
// entry is chosen (events touching an encounter part count then).
uint64_t summary_target_id(combat_context* ctx) {
  uint64_t target = get_target_id(ctx);
  return target ? target : 1;
}

// Seconds between the two ends; a span whose end lies before its start (a
// fight whose first hit has not come yet) is empty.
float span_seconds(const uint64_t* window) {
  return window[1] > window[0] ? (float)(window[1] - window[0]) / 1000.0f : 0.0f;
}

}  // namespace

uint8_t make_filter_mask(const uint8_t* toggles) {
  uint8_t mask = 0;
  for (int i = 0; i < 6; i++)
    if (toggles[i]) mask |= (uint8_t)(1u << i);
  return mask;
}

bool event_in_window(const combat_event* event, const uint64_t* window, uint8_t mask) {
  if (event->filter_bits & mask) return false;
  return window[0] <= event->ev.time && event->ev.time <= window[1];
}

void compute_damage_summary(const void* area_params, agent_record* agent, uint8_t mask, uint32_t last_ms,
                            int squad_combat, damage_summary* out) {
  combat_context* ctx = &g_combat_context;
  uint64_t target = summary_target_id(ctx);
  int32_t slots[8] = {};

  fight_view view;
  g_view_hooks.get_fight_view(agent, &view, squad_combat);
  uint64_t window[2] = {view.start_ms, view.end_ms};
  if (last_ms) {
    uint64_t now = get_tick_ms();
    window[0] = now > last_ms ? now - last_ms : 0;
    window[1] = now;
  }
  float seconds = span_seconds(window);

  if (area_params && read_area_stat_kind(area_params) == 0 && view.events) {
    uint64_t id = agent->id;
    int wvw = ctx->wvw_map != 0;
    for (combat_event* e = (combat_event*)begin_pool_backward(view.events, &view.cursor); e;
         e = (combat_event*)step_pool_backward(&view.cursor)) {
      if (!event_in_window(e, window, mask)) continue;
      uint64_t owner = view_source_owner(e);
      if (owner != id && e->ev.dst != id) continue;
      int32_t damage = view_event_damage(e);
      if (damage == 0) continue;
      bool on_target;
      if (wvw)
        on_target = e->src_kind == agent_kind_player || e->dst_kind == agent_kind_player;
      else if (target == 1)
        on_target = e->encounter_bits != 0;
      else
        on_target = e->ev.dst == target || owner == target;
      uint32_t half = e->ev.iff == 0 ? 4 : 0;
      // the direction bytes index a half's four slots; anything else is not ours to count
      const uint8_t* d = e->direction;
      if (d[0] < 4) slots[half + d[0]] += damage;
      if (on_target && d[1] < 4) slots[half + d[1]] += damage;
      if (e->second_side == 1) {
        if (d[2] < 4) slots[half + d[2]] += damage;
        if (on_target && d[3] < 4) slots[half + d[3]] += damage;
      }
    }
    if (id == target) slots[1] = slots[3] = slots[5] = slots[7] = 0;
  }

  out->foe_in_all = slots[0];
  out->foe_in_target = slots[1];
  out->foe_out_all = slots[2];
  out->foe_out_target = slots[3];
  out->friend_in_all = slots[4];
  out->friend_in_target = slots[5];
  out->friend_out_all = slots[6];
  out->friend_out_target = slots[7];
  out->seconds = seconds;
}

int tally_self_stats(self_stats_tally* all_targets, self_stats_tally* target_tally, agent_record* agent) {
  combat_context* ctx = &g_combat_context;
  fight_view view;
  g_view_hooks.get_fight_view(agent, &view, 0);
  if (!view.events) return 0;
  uint64_t target = summary_target_id(ctx);
  uint64_t window[2] = {view.start_ms, view.end_ms};

  for (combat_event* e = (combat_event*)begin_pool_backward(view.events, &view.cursor); e;
       e = (combat_event*)step_pool_backward(&view.cursor)) {
    if (!event_in_window(e, window, 0)) continue;
    bool outgoing = e->side[0] == 0 || e->side[0] == 2;
    bool on_target = target == 1 ? e->encounter_bits != 0 : (e->ev.dst == target || e->ev.src == target);
    int32_t amount = e->ev.buff ? e->ev.buff_damage : e->ev.value;
    self_stats_half* halves[2] = {outgoing ? &all_targets->outgoing : &all_targets->incoming,
                                  outgoing ? &target_tally->outgoing : &target_tally->incoming};
    int n = on_target ? 2 : 1;
    for (int k = 0; k < n; k++) {
      self_stats_half* h = halves[k];
      uint8_t result = e->ev.result;
      if (result <= 2) {
        if (e->category == category_buff_damage && e->ev.iff == 1 && !e->ev.shields) {
          h->condition += e->ev.buff_damage;
        } else if (e->category == category_direct_hit && e->ev.iff == 1) {
          if (!e->ev.shields) h->strike += amount;
          h->hits += 1;
          if (result == 1) h->crits += 1;
          if (e->ev.src_above_90) h->over_90 += 1;
          if (e->ev.dst_below_50) h->under_50 += 1;
          if (e->ev.moving & 1) h->moving += 1;
          if (e->ev.flanking) h->flanking += 1;
        } else if ((e->category == category_local_buff_damage_positive ||
                    e->category == category_local_direct_positive) &&
                   e->ev.iff == 0) {
          if (e->ev.shields)
            h->barrier += amount;
          else
            h->healing += amount;
        }
      }
      if (result == 3) h->result_3 += 1;
      if (result == 4) h->result_4 += 1;
      if (result == 5) h->result_5 += 1;
      if (result == 6) h->result_6 += 1;
    }
  }
  self_stats_tally* tallies[2] = {all_targets, target_tally};
  for (self_stats_tally* t : tallies) {
    t->incoming.total = t->incoming.condition + t->incoming.strike;
    t->outgoing.total = t->outgoing.condition + t->outgoing.strike;
  }
  return 0;
}

#include "combat/fight_view.h"

#include <cstring>

#include "combat/agent_record.h"
#include "combat/area_params.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/view_event_reads.h"
#include "combat/view_hooks.h"
#include "foundation/memory.h"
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

namespace {

// One event's damage into the eight slots of a summary (the event passed the
// mask and the time window; owner and target tests are here).
inline void add_summary_event(const combat_event* e, uint64_t id, uint64_t target, int wvw, int32_t* slots) {
  uint64_t owner = view_source_owner(e);
  if (owner != id && e->ev.dst != id) return;
  int32_t damage = view_event_damage(e);
  if (damage == 0) return;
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

// Where a whole-fight summary's walk stopped taking events in: just before
// the first event past the view's end, or at the pool's end. A later summary
// of the same agent, pool, start, mask, target and map kind, with an end no
// earlier, goes on from there with the sums made up to that place, and so
// gives what a walk from the oldest event gives. Kept per thread (the area
// stats windows' refreshes all run on the stats worker).
struct summary_resume_point {
  agent_record* agent;
  uint64_t agent_id;
  item_pool* pool;
  pool_chunk* oldest;
  uint64_t start;
  uint64_t end;
  uint64_t target;
  uint8_t mask;
  uint8_t wvw;
  uint8_t squad;
  uint8_t valid;
  uint32_t last_ms;  // 0: the whole view
  uint64_t used;     // when it was last looked up
  pool_iterator at;
  int32_t slots[8];
};
constexpr uint32_t summary_resume_slots = 1024;
thread_local summary_resume_point* t_resume_points;
thread_local uint32_t t_resumed_summaries;
thread_local uint64_t t_walked_events;
thread_local uint64_t t_resume_clock;

// The chunk a point stands in is still one of the pool's: mostly its newest
// (only pointers are compared, a chunk freed since is never read).
bool still_in_pool(item_pool* pool, const pool_chunk* chunk) {
  return chunk == __atomic_load_n(&pool->newest, __ATOMIC_ACQUIRE) || pool_has_chunk(pool, chunk);
}

// The point kept for the agent, filter and squad choice: found among a few
// neighbouring places, else an unused one or the one used longest ago.
summary_resume_point* resume_point_for(agent_record* agent, uint8_t mask, int squad, uint32_t last_ms) {
  if (!t_resume_points) {
    uint64_t bytes = (uint64_t)summary_resume_slots * sizeof(summary_resume_point);
    t_resume_points = static_cast<summary_resume_point*>(alloc_bytes(bytes));
    std::memset(t_resume_points, 0, bytes);
  }
  uint8_t squad_flag = squad ? 1 : 0;
  uint64_t h = (reinterpret_cast<uintptr_t>(agent) >> 3) ^ ((uint64_t)mask << 48) ^ ((uint64_t)squad_flag << 56) ^
               ((uint64_t)last_ms << 20);
  h *= 0x9E3779B97F4A7C15ull;
  uint32_t first = (uint32_t)(h >> 40) % summary_resume_slots;
  summary_resume_point* choice = nullptr;
  for (uint32_t k = 0; k < 8; k++) {
    summary_resume_point* p = &t_resume_points[(first + k) % summary_resume_slots];
    if (p->agent == agent && p->mask == mask && p->squad == squad_flag && p->last_ms == last_ms) {
      choice = p;
      break;
    }
    if (!choice || (choice->agent && (!p->agent || p->used < choice->used))) choice = p;
  }
  choice->used = ++t_resume_clock;
  return choice;
}

// The point still speaks of a walk of this agent's pool (with the oldest
// chunk it had then) under the same filter and squad choice, and its place
// is still in the pool.
bool walks_same_pool(const summary_resume_point* p, agent_record* agent, const fight_view& view, uint8_t mask,
                     int squad) {
  return p->valid && p->agent == agent && p->agent_id == agent->id && p->pool == view.events &&
         p->oldest == view.events->oldest && p->mask == mask && p->squad == (squad ? 1 : 0) && p->at.chunk &&
         still_in_pool(view.events, p->at.chunk);
}

// A new walk's identity; the point stays invalid until the walk is done.
void begin_walk(summary_resume_point* p, agent_record* agent, const fight_view& view, uint64_t start, uint8_t mask,
                int squad, uint32_t last_ms) {
  p->valid = 0;
  p->agent = agent;
  p->agent_id = agent->id;
  p->pool = view.events;
  p->oldest = view.events->oldest;
  p->start = start;
  p->mask = mask;
  p->squad = squad ? 1 : 0;
  p->last_ms = last_ms;
}

// The sums of the whole view [start, end] into slots, resumed when this
// thread's last walk of the same fight left a place to go on from.
void sum_whole_view(agent_record* agent, const fight_view& view, const uint64_t* window, uint8_t mask, int squad,
                    uint64_t target, int wvw, int32_t* slots) {
  summary_resume_point* p = resume_point_for(agent, mask, squad, 0);
  uint64_t id = agent->id;
  bool resume = walks_same_pool(p, agent, view, mask, squad) && p->start == window[0] && p->end <= window[1] &&
                p->target == target && p->wvw == wvw;
  pool_iterator it;
  if (resume) {
    std::memcpy(slots, p->slots, sizeof p->slots);
    it = p->at;
    t_resumed_summaries++;
  } else {
    std::memset(slots, 0, 8 * sizeof(int32_t));
    start_pool_forward(view.events, &it);
  }
  begin_walk(p, agent, view, window[0], mask, squad, 0);
  p->end = window[1];
  p->target = target;
  p->wvw = (uint8_t)wvw;

  bool placed = false;
  uint64_t walked = 0;
  pool_iterator before = it;
  for (const combat_event* e = (const combat_event*)resume_pool_forward(&it); e;
       before = it, e = (const combat_event*)step_pool_forward(&it)) {
    walked++;
    if ((e->filter_bits & mask) || e->ev.time < window[0]) continue;
    if (e->ev.time > window[1]) {
      if (!placed) {
        p->at = before;
        std::memcpy(p->slots, slots, sizeof p->slots);
        placed = true;
      }
      continue;
    }
    add_summary_event(e, id, target, wvw, slots);
  }
  if (!placed) {
    p->at = before;
    std::memcpy(p->slots, slots, sizeof p->slots);
  }
  p->valid = 1;
  t_walked_events += walked;
}

// The sums of the last milliseconds [start, end] (start moving on with the
// clock) into slots. Every event before the first one (in the pool's order)
// at or after the start lies before it, so a later walk with a start no
// earlier begins at that first event: it walks the events filed since the
// start of the time window, not the whole fight.
void sum_recent_view(agent_record* agent, const fight_view& view, const uint64_t* window, uint8_t mask, int squad,
                     uint32_t last_ms, uint64_t target, int wvw, int32_t* slots) {
  summary_resume_point* p = resume_point_for(agent, mask, squad, last_ms);
  uint64_t id = agent->id;
  bool resume = walks_same_pool(p, agent, view, mask, squad) && p->start <= window[0] && p->last_ms == last_ms;
  pool_iterator it;
  if (resume) {
    it = p->at;
    t_resumed_summaries++;
  } else {
    start_pool_forward(view.events, &it);
  }
  std::memset(slots, 0, 8 * sizeof(int32_t));
  begin_walk(p, agent, view, window[0], mask, squad, last_ms);

  bool reached = false;  // the first event at or after the start
  uint64_t walked = 0;
  pool_iterator before = it;
  for (const combat_event* e = (const combat_event*)resume_pool_forward(&it); e;
       before = it, e = (const combat_event*)step_pool_forward(&it)) {
    walked++;
    if (!reached) {
      if (e->ev.time < window[0]) continue;
      p->at = before;
      reached = true;
    }
    if (event_in_window(e, window, mask)) add_summary_event(e, id, target, wvw, slots);
  }
  if (!reached) p->at = before;
  p->valid = 1;
  t_walked_events += walked;
}

}  // namespace

uint32_t count_resumed_summaries() { return t_resumed_summaries; }
uint64_t count_summary_events_walked() { return t_walked_events; }

void release_summary_resume_points() {
  if (t_resume_points) free_bytes(t_resume_points);
  t_resume_points = nullptr;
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
    if (!last_ms) {
      sum_whole_view(agent, view, window, mask, squad_combat, target, wvw, slots);
    } else {
      sum_recent_view(agent, view, window, mask, squad_combat, last_ms, target, wvw, slots);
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

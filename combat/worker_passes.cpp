/*
 * Does the periodic work of the three timed threads. The combat tick clears the squad totals,
 * polls the live agents and then derives the squad size, tag point and combat seconds from what
 * was gathered; slow ticks and moved markers leave it as queued events. The stats pass collects
 * squad agents under the list lock and hands one array to the window refreshes, and the agent pass
 * advances casts and samples. Polling, sampling and refreshing go through g_worker_hooks, so its
 * slots must be filled before the first pass.
 */
#include "combat/worker_passes.h"

#include <cmath>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/game_clock.h"
#include "combat/worker_hooks.h"
#include "foundation/guard.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

constexpr float low_tick_rate = 20.0f;       // ticks per second below which the game is announced slow
constexpr uint32_t low_tick_notice_ms = 500;  // at most one notice per this many ms
constexpr uint32_t marker_count = 8;
constexpr uint32_t marker_stride = 16;  // bytes per marker entry of the squad's block
constexpr uint16_t name_state_named = 2;
constexpr uint32_t alias_slots = 8;
constexpr int32_t longest_sleep_ms = 214748;

// The agent of slot-list entry i when it passes the liveness test, else the
// null agent.
agent_record* live_agent_at(combat_context* ctx, uint32_t i) {
  uint16_t instance = ctx->slot_list[i];
  if (!instance) return ctx->null_agent;
  return agent_from_game(ctx, find_game_agent(instance));
}

combat_event* new_squad_notice(uint8_t code, uint32_t now) {
  combat_event* e = static_cast<combat_event*>(alloc_uncounted(sizeof(combat_event)));
  e->event_flags = preset_squad_notice;
  e->ev.state_change = code;
  e->ev.time = now;
  return e;
}

// a NaN on either side counts as a change
bool same_position(const float* a, const float* b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool same_name(const skill_entry* a, const skill_entry* b) {
  return a->name && b->name && std::strcmp(a->name, b->name) == 0;
}

// Picks the tag point in order of preference: the tag agent's position, else the mean of the
// summed squad positions, else the player's own. A tag agent whose position can't be read keeps
// the previous point and does not fall back to the mean.
void update_tag_point(combat_context* ctx, agent_record* self) {
  agent_record* tag = ctx->tag_agent ? ctx->tag_agent : ctx->null_agent;
  float p[3];
  if (tag != ctx->null_agent) {
    if (g_worker_hooks.read_agent_position(tag, p)) std::memcpy(ctx->tag_point, p, sizeof(p));
    return;
  }
  uint32_t n = ctx->summed_squad_members;
  if (n > 0) {
    float scale = 1.0f / (float)n;
    for (int k = 0; k < 3; k++) ctx->tag_point[k] = ctx->squad_position_sums[k] * scale;
    return;
  }
  if (g_worker_hooks.read_agent_position(self, p)) std::memcpy(ctx->tag_point, p, sizeof(p));
}

void poll_one(agent_record* agent, void*) { g_worker_hooks.poll_agent_state(agent); }

void tick_one(agent_record* agent, void*) {
  g_worker_hooks.advance_cast_progress(agent);
  g_worker_hooks.sample_agent_tick(agent);
}

}  // namespace

uint32_t for_each_live_agent(combat_context* ctx, void (*visit)(agent_record*, void*), void* user) {
  if (!ctx->slot_list) return 0;
  uint32_t visited = 0;
  uint32_t count = ctx->slot_count;
  for (uint32_t i = 0; i < count; i++) {
    agent_record* a = live_agent_at(ctx, i);
    if (!a || a == ctx->null_agent) continue;
    visit(a, user);
    visited++;
  }
  return visited;
}

void announce_low_tick_rate(combat_context* ctx) {
  float rate = get_tick_rate();
  // Written as a negation so that a NaN rate also returns here.
  if (!(rate < low_tick_rate)) return;
  uint32_t now = get_tick_ms();
  // The 32-bit difference stays right when the millisecond counter wraps: a last notice at
  // 4294967290 and a now of 10 are 16 ms apart.
  if ((uint32_t)(now - (uint32_t)ctx->low_tick_rate_notice_time) <= low_tick_notice_ms) return;
  ctx->low_tick_rate_notice_time = now;
  combat_event* e = new_squad_notice(state_low_tick_rate, now);
  // A rate of 18.4 gives 6.6, stored as 6. Since the rate is below 20 here, the result is at least
  // 5.
  e->ev.src = (uint32_t)std::floor(25.0f - rate);  // ticks short of the 25 a second
  queue_filled_event(e);
}

void announce_squad_markers(combat_context* ctx) {
  void* squad = get_game_squad();
  if (!squad) return;
  const uint8_t* block = static_cast<const uint8_t*>(probe_squad_block(squad));
  if (!block || !read_game_ptr_240(squad)) return;
  for (uint32_t i = 0; i < marker_count; i++) {
    float p[3];
    // An entry that can't be read is skipped and keeps its stored position, so the other markers
    // are still checked.
    if (!copy_guarded(block + i * marker_stride, sizeof(p), p)) continue;
    float* stored = ctx->squad_markers[i];
    if (same_position(p, stored)) continue;
    combat_event* e = new_squad_notice(state_squad_marker, get_tick_ms());
    std::memcpy(reinterpret_cast<uint8_t*>(&e->ev) + offsetof(evtc_event, src), p, sizeof(p));
    e->ev.skill_id = i;
    queue_filled_event(e);
    // Stored only after the event is queued, so each move is announced once; a NaN never compares
    // equal and is announced again on every tick.
    std::memcpy(stored, p, sizeof(p));
  }
}

// Groups skills with equal names and the same first_user_kind under one canonical entry. The first
// entry compared finds no match and becomes canonical; a later one gets its id as second_id and is
// added to its aliases. The list ends at a zero id or after skill_count slots.
void link_same_name_skills(combat_context* ctx) {
  const uint32_t* list = ctx->named_skill_list;
  if (!list) return;  // the content set-up did not run or failed
  const uint32_t slots = ctx->skill_count;
  for (uint32_t i = 0; i < slots && list[i]; i++) {
    skill_entry* e = skill_entry_by_id(ctx, list[i]);
    // An entry not yet named or used is left unmarked, so a later tick tries it again.
    if (e->name_compared || e->name_state != name_state_named || !e->first_user_kind) continue;
    e->name_compared = 1;
    skill_entry* canonical = nullptr;
    // Searches the whole list, not just the entries before i, because a later entry may have
    // become canonical on an earlier tick.
    for (uint32_t j = 0; j < slots && list[j]; j++) {
      skill_entry* c = skill_entry_by_id(ctx, list[j]);
      if (c == e || !c->canonical || c->name_state != name_state_named) continue;
      if (c->first_user_kind != e->first_user_kind || !same_name(c, e)) continue;
      canonical = c;
      break;
    }
    if (!canonical) {
      e->canonical = 1;
      continue;
    }
    e->second_id = canonical->id;
    // Takes the first free alias slot. With all eight in use the entry keeps its second_id but is
    // not listed as an alias.
    for (uint32_t k = 0; k < alias_slots; k++) {
      if (canonical->alias_ids[k]) continue;
      canonical->alias_ids[k] = e->id;
      canonical->alias_count = (uint8_t)(k + 1);
      break;
    }
  }
}

void combat_tick(combat_context* ctx) {
  agent_record* self = get_self_agent(ctx);
  // Cleared before the polling walk and read after it; otherwise the totals of one tick would
  // carry over into the next.
  for (float& v : ctx->squad_position_sums) v = 0.0f;
  ctx->polled_squad_members = 0;
  ctx->summed_squad_members = 0;
  for_each_live_agent(ctx, poll_one, nullptr);
  announce_low_tick_rate(ctx);
  announce_squad_markers(ctx);
  ctx->squad_size = ctx->polled_squad_members;
  update_tag_point(ctx, self);
  // Counts passes, not measured time: 600 ticks in combat add about 60 seconds, whatever time they
  // really took.
  if (ctx->combat_start) ctx->combat_seconds += 0.1f;
  fight_history_entry* selected = ctx->selected_history;
  ctx->shown_combat_seconds = selected ? g_worker_hooks.history_combat_seconds(selected) : ctx->combat_seconds;
  link_same_name_skills(ctx);
}

uint32_t collect_squad_agents(combat_context* ctx, agent_record** out, uint32_t max) {
  if (!ctx->slot_list) return 0;
  uint32_t n = 0;
  enter_list_lock(ctx);
  uint32_t count = ctx->slot_count;
  for (uint32_t i = 0; i < count && n < max; i++) {
    agent_record* a = live_agent_at(ctx, i);
    if (!a || !a->in_squad) continue;
    a->row_in_combat = a->in_combat;
    out[n++] = a;
  }
  leave_list_lock(ctx);
  return n;
}

void refresh_panels(combat_context* ctx) {
  worker_hooks& h = g_worker_hooks;
  // The purge comes before the collection, so the array is not built from the state before it.
  h.purge_saved_agents(ctx);
  agent_record* agents[max_panel_agents];
  uint32_t n = collect_squad_agents(ctx, agents, max_panel_agents);
  h.refresh_area_stats_windows(ctx, n, agents);
  h.refresh_area_buffs_windows(ctx, n, agents);
  h.refresh_detail_windows(ctx);
  h.refresh_squad_graphs_window(ctx, n, agents);
}

void tick_agents(combat_context* ctx) { for_each_live_agent(ctx, tick_one, nullptr); }

// The limit itself is not yet due: with an interval of 500, a difference of 500 returns 0 and 501
// returns 1. *last changes only when 1 is returned.
int panel_refresh_due(uint64_t* last, uint32_t interval, uint32_t now) {
  if ((uint32_t)(now - (uint32_t)*last) <= interval) return 0;
  *last = now;
  return 1;
}

void yield_after_refresh(uint64_t start) {
  uint64_t took = get_precise_time(1000) - start;
  if (!took) return;
  // Capped while still 64 bits wide, so the cast to int32_t can't overflow.
  sleep_ms_alertable(took > (uint64_t)longest_sleep_ms ? longest_sleep_ms : (int32_t)took);
}

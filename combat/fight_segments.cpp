// Closing an agent's fight into a segment of its chain, and trimming the
// chain. The close runs on game threads while the event thread files events
// into the same pool; both hold the agent's own lock for the swap, so an
// event lands either in the closed fight or in the new one, never in both and
// never in neither.
#include "combat/fight_segments.h"

#include <cstring>
#include <ctime>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_segment.h"
#include "combat/name_tables.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/timing.h"

namespace {

constexpr uint32_t shortest_fight_ms = 2200;
constexpr uint32_t trim_interval_ms = 12000;

combat_context* ctx() { return &g_combat_context; }

int is_local_player(combat_context* c, agent_record* agent) {
  return agent == c->self_stats_agent || is_self_agent(c, agent);
}

void write_local_time(char* out, uint32_t size, int64_t when) {
  out[0] = 0;
  __time64_t t = when;
  struct tm local;
  if (_localtime64_s(&local, &t) == 0) strftime(out, size, "%H:%M:%S", &local);
}

}  // namespace

int close_fight_segment(agent_record* agent, int force) {
  combat_context* c = ctx();
  int result = 2;
  lock_agent(agent);
  uint32_t now = get_tick_ms();
  uint32_t entry = (uint32_t)agent->combat_enter_time;
  if (!force && (uint32_t)(now - entry) < shortest_fight_ms) {
    result = 0;
  } else if (!agent->in_squad || (int32_t)((uint32_t)agent->last_hit_time - entry) < (int32_t)shortest_fight_ms ||
             (g_settings.historyselfonly2 && !is_local_player(c, agent)) || !agent->segment_dirty) {
    result = 1;
  } else {
    agent_fight_segment* s = static_cast<agent_fight_segment*>(alloc_bytes(sizeof(agent_fight_segment)));
    s->older = agent->last_segment;
    s->pool = agent->event_pool;  // moved, not copied
    agent->event_pool = new_scaled_pool(16, sizeof(combat_event));
    s->start_ms = agent->combat_enter_time;
    s->end_ms = agent->last_hit_time;
    s->profession = agent->profession;
    s->elite = agent->elite;
    s->subgroup = agent->subgroup;
    s->stats = agent->stats;
    std::memset(agent->stats.fight_counters, 0, sizeof(agent->stats.fight_counters));
    write_local_time(s->start_text, sizeof(s->start_text), agent->local_combat_enter_time);
    float seconds = (float)((uint32_t)s->end_ms - (uint32_t)s->start_ms) / 1000.0f;
    format_duration(seconds, s->duration_text, sizeof(s->duration_text), 0, 0, 1);
    name_entry* fight = c->fight_name_entry;
    if (fight && fight != c->default_name_entry) format_text(s->fight_name, sizeof(s->fight_name), "%s", fight->name);
    agent->last_segment = s;
    agent->segment_dirty = 0;
  }
  unlock_agent(agent);
  return result;
}

uint32_t count_agent_segments(agent_record* agent) {
  uint32_t k = 0;
  for (agent_fight_segment* s = agent->last_segment; s; s = s->older) k++;
  return k;
}

void trim_agent_segments(agent_record* agent) {
  if (g_settings.history_length_individual < 2) g_settings.history_length_individual = 2;
  uint32_t limit = g_settings.history_length_individual;
  uint32_t k = count_agent_segments(agent);
  if (k < 3) return;
  uint32_t now = get_tick_ms();
  if ((uint32_t)(now - (uint32_t)agent->last_segment_trim) <= trim_interval_ms) return;
  bool too_many = k - 2 >= limit - 1;
  bool too_big = (uint64_t)(get_alloc_bytes() >> 20) > g_settings.target_mb_usage;
  if (!too_many && !too_big) return;
  // S: the second-oldest segment, whose older one is the oldest
  agent_fight_segment* s = agent->last_segment;
  while (s->older->older) s = s->older;
  agent_fight_segment* oldest = s->older;
  s->older = nullptr;
  if (oldest->pool) release_pool_later(oldest->pool);
  free_bytes(oldest);
  agent->last_segment_trim = now;
}

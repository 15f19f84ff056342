// The self stats window's skill breakdown rebuild (every 100 ms while it is
// shown): the distinct-skill count and the build over the local player's
// share of a 50-player, 10-minute fight. Prints figures; never judges them.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "combat/agent_record.h"
#include "combat/breakdowns.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/view_hooks.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/timing.h"

namespace {

constexpr uint32_t skill_count = 71200;     // the game's skill range
constexpr uint32_t players = 50;
constexpr uint32_t fight_seconds = 600;
constexpr uint64_t events_in_all = 12000000;  // every player's pools together
constexpr uint64_t start_ms = 5000000;

agent_record* g_self = nullptr;

int bench_fight_view(agent_record* agent, fight_view* view, int) {
  std::memset(view, 0, sizeof(*view));
  view->start_ms = agent->combat_enter_time;
  view->end_ms = agent->last_hit_time;
  view->events = agent->event_pool;
  view->stats = &agent->stats;
  return 1;
}

uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 8;
}

// One player's fight: hits, ticks and casts on foes, boons on friends, hits
// taken, removals and its minions' hits, spread over the fight.
std::vector<combat_event> make_fight(agent_record* self, uint32_t count) {
  std::vector<combat_event> fight;
  fight.reserve(count);
  uint32_t seed = 12345;
  uint32_t own_skills[30], ticks[8], boons[10], foe_skills[60], minion_skills[5];
  for (uint32_t& s : own_skills) s = 10000 + next_random(&seed) % 60000;
  for (uint32_t& s : ticks) s = 700 + next_random(&seed) % 300;
  for (uint32_t& s : boons) s = 700 + next_random(&seed) % 300;
  for (uint32_t& s : foe_skills) s = 10000 + next_random(&seed) % 60000;
  for (uint32_t& s : minion_skills) s = 10000 + next_random(&seed) % 60000;
  combat_event e;
  for (uint32_t i = 0; i < count; i++) {
    std::memset(&e, 0, sizeof(e));
    e.ev.time = start_ms + (uint64_t)i * fight_seconds * 1000 / count;
    uint32_t pick = next_random(&seed) % 100;
    uint64_t foe = 9000 + next_random(&seed) % 40;
    uint64_t mate = 3000 + next_random(&seed) % players;
    e.ev.iff = 1;
    e.src_kind = agent_kind_player;
    e.dst_kind = agent_kind_npc;
    e.direction[0] = 2;
    e.direction[1] = 3;
    if (pick < 45) {  // a hit on a foe
      e.category = category_direct_hit;
      e.ev.src = self->id, e.ev.dst = foe;
      e.ev.skill_id = own_skills[next_random(&seed) % 30];
      e.ev.value = 500 + next_random(&seed) % 3000;
      e.ev.result = next_random(&seed) % 3;
    } else if (pick < 65) {  // a tick on a foe
      e.category = category_buff_damage;
      e.ev.src = self->id, e.ev.dst = foe;
      e.ev.buff = 1;
      e.ev.skill_id = ticks[next_random(&seed) % 8];
      e.ev.buff_damage = 100 + next_random(&seed) % 400;
    } else if (pick < 80) {  // a boon on a friend
      e.category = category_buff_apply;
      e.ev.src = self->id, e.ev.dst = mate;
      e.ev.iff = 0;
      e.ev.buff = 1;
      e.ev.skill_id = boons[next_random(&seed) % 10];
      e.ev.value = 1000 + next_random(&seed) % 5000;
      e.side[0] = 0;
    } else if (pick < 88) {  // a hit taken
      e.category = category_direct_hit;
      e.ev.src = foe, e.ev.dst = self->id;
      e.ev.skill_id = foe_skills[next_random(&seed) % 60];
      e.ev.value = 200 + next_random(&seed) % 2000;
      e.side[0] = 1;
      e.direction[0] = 0;
      e.direction[1] = 1;
    } else if (pick < 93) {  // a cast
      e.category = category_activation;
      e.ev.src = self->id;
      e.ev.skill_id = own_skills[next_random(&seed) % 30];
      e.ev.activation = 1 + 2 * (next_random(&seed) % 2);
      e.ev.value = 300 + next_random(&seed) % 2000;
    } else if (pick < 97) {  // a removal
      e.category = category_buff_remove;
      e.ev.src = foe, e.ev.dst = self->id;
      e.ev.buff = 1;
      e.ev.buff_remove = 1;
      e.ev.skill_id = ticks[next_random(&seed) % 8];
      e.ev.value = 1000;
      e.side[0] = 0;
    } else {  // a minion's hit
      e.category = category_direct_hit;
      e.ev.src = 8000, e.ev.dst = foe;
      e.src_master_id = self->id;
      e.ev.skill_id = minion_skills[next_random(&seed) % 5];
      e.ev.value = 100 + next_random(&seed) % 500;
    }
    fight.push_back(e);
  }
  return fight;
}

}  // namespace

int main() {
  init_timing();
  combat_context* ctx = &g_combat_context;
  init_combat_context(ctx);
  init_placeholder_agents(ctx);
  ctx->skill_count = skill_count;
  ctx->skill_table = static_cast<skill_entry*>(alloc_bytes((uint64_t)sizeof(skill_entry) * skill_count));
  for (uint32_t i = 0; i < skill_count; i++) ctx->skill_table[i].id = ctx->skill_table[i].second_id = i;
  g_view_hooks.get_fight_view = bench_fight_view;

  g_self = new_agent_record();
  g_self->id = 3000;
  g_self->kind = agent_kind_player;
  delete_item_pool(g_self->event_pool);
  g_self->event_pool = new_item_pool(pool_chunk_bytes * 16 / sizeof(combat_event), sizeof(combat_event));
  g_self->combat_enter_time = start_ms;
  uint32_t share = (uint32_t)(events_in_all / players);
  std::vector<combat_event> fight = make_fight(g_self, share);

  // the last 100 s of the fight arrive while the window shows it: 100 ms of
  // events between two rebuilds
  const uint32_t steps = 1000;
  const uint32_t per_step = share / (fight_seconds * 10);
  uint32_t live_from = share - steps * per_step;
  // the view ends at the agent's last hit: casts and boons after it wait for the next one
  auto take_in = [&](uint32_t i) {
    append_pool_item(g_self->event_pool, &fight[i]);
    uint8_t c = fight[i].category;
    if (c == category_direct_hit || c == category_buff_damage) g_self->last_hit_time = fight[i].ev.time;
  };
  for (uint32_t i = 0; i < live_from; i++) take_in(i);

  skill_breakdown b = {};
  auto rebuild = [&]() {
    count_distinct_skills(&b, g_self, 0);
    build_skill_breakdown(&b, g_self, 0, 0);
  };
  // a rebuild that walks the whole fight: the first one, or one after the
  // target, the filter or the fight changed
  const int full_runs = 10;
  double full_us = 0, full_count_us = 0;
  rebuild();  // warm the caches and the kept index maps
  for (int i = 0; i < full_runs; i++) {
    release_breakdown_scratch();
    uint64_t t0 = get_precise_time(1000000);
    count_distinct_skills(&b, g_self, 0);
    uint64_t t1 = get_precise_time(1000000);
    build_skill_breakdown(&b, g_self, 0, 0);
    uint64_t t2 = get_precise_time(1000000);
    full_us += double(t2 - t0);
    full_count_us += double(t1 - t0);
  }
  full_us /= full_runs;
  full_count_us /= full_runs;

  // the window's rebuild every 100 ms while the fight goes on
  std::vector<double> live_us;
  uint32_t resumed_before = count_resumed_walks();
  for (uint32_t step = 0; step < steps; step++) {
    for (uint32_t i = 0; i < per_step; i++) take_in(live_from + step * per_step + i);
    uint64_t t0 = get_precise_time(1000000);
    rebuild();
    live_us.push_back(double(get_precise_time(1000000) - t0));
  }
  uint32_t resumed = count_resumed_walks() - resumed_before;
  double live_mean = 0;
  for (double x : live_us) live_mean += x;
  live_mean /= live_us.size();
  std::sort(live_us.begin(), live_us.end());

  uint32_t rows = 0;
  for (uint32_t side = 0; side < breakdown_side_count; side++) rows += b.row_count[side];
  uint64_t cleared = (uint64_t)breakdown_side_count * (b.built_capacity + 1) * sizeof(skill_row);
  uint64_t kept = (uint64_t)2 * breakdown_side_count * skill_count * 4 + (uint64_t)2 * skill_count * 4;

  std::printf("skill breakdown rebuild: the self view's share of a %u-player, %u s fight (%llu events in all)\n",
              players, fight_seconds, (unsigned long long)events_in_all);
  std::printf("  events in the view            %u; rows built %u (capacity %u per side)\n", share, rows,
              b.built_capacity);
  std::printf("  rebuild every 100 ms          %.3f ms mean, %.3f ms median, %.3f ms at the 99th percentile, %.3f ms max\n",
              live_mean / 1000, live_us[live_us.size() / 2] / 1000, live_us[live_us.size() * 99 / 100] / 1000,
              live_us.back() / 1000);
  std::printf("                                (%u steps of %u new events; %u of %u walks resumed)\n", steps, per_step,
              resumed, 2 * steps);
  std::printf("  time per event walked         %.2f ns (a rebuild from the oldest event: %.2f ms, of which the count %.2f ms)\n",
              full_us * 1000 / (2.0 * share), full_us / 1000, full_count_us / 1000);
  std::printf("  bytes cleared per rebuild     %llu (the four new side tables)\n", (unsigned long long)cleared);
  std::printf("  kept per thread, never cleared %llu bytes of index maps and seen-marks\n", (unsigned long long)kept);
  free_breakdown_tables(&b);
  release_breakdown_scratch();
  return 0;
}

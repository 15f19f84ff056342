// Cost of the agent thread's pass and of the combat tick's poll with the
// polling, sampling and attribute model in place, over 50 players with 30
// buffs each and 50 NPCs of the fake game, while a squad combat runs. Prints
// figures; never judges them. No event thread takes the events here: the
// few a steady fight announces are made and dropped.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/skill_facts.h"
#include "combat/skill_table.h"
#include "combat/worker_passes.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "tracked_agent.h"

namespace {

constexpr uint32_t skills = 30000;
volatile uint32_t g_passes;
uint32_t bench_tick() { return g_passes / 4; }  // a server tick every four 10 ms passes

agent_record* add_agent(combat_context* ctx, uint16_t instance_id, uint16_t kind, fake_agent** out) {
  fake_agent* f = nullptr;
  agent_record* r = add_tracked_agent(ctx, instance_id, kind, &f);
  r->in_squad = kind == agent_kind_player;
  r->in_combat = 1;
  f->health->current = f->health->maximum = 20000.0f;
  f->motion->position[0] = (float)instance_id;
  f->motion->velocity[0] = 10.0f;
  f->profile->second_level_select = f->profile->first_level_select = 1;
  f->profile->second_level = f->profile->first_level = 80;
  *out = f;
  return r;
}

void fact(layout_skill_definition* d, uint32_t effect, uint32_t type, float v1, float v2) {
  uint32_t w[18] = {};
  w[0] = effect;
  w[1] = type;
  std::memcpy(&w[2], &v1, 4);
  std::memcpy(&w[3], &v2, 4);
  add_fake_game_fact(d, w);
}

}  // namespace

int main() {
  init_timing();
  install_fake_world();
  reset_later_hooks();
  combat_context* ctx = &g_combat_context;
  init_combat_context(ctx);
  ctx->skill_count = skills;
  ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * skills));
  for (uint32_t i = 0; i < skills; i++) ctx->skill_table[i].id = i;
  init_placeholder_agents(ctx);
  ctx->trait_bound = 3000;
  for (int i = 0; i < 84; i++) ctx->level_table[i] = 100.0f + (float)i;
  std::memset(&g_content_values, 0, sizeof(g_content_values));
  g_content_values.layout_known = 1;
  g_content_values.elem0_736 = 9002;  // a tick-damage effect kind
  g_content_values.class_46587 = g_content_values.class_46668 = 0xFFFF;
  install_fact_tables(ctx);
  ctx->fact_evaluators[3] = reinterpret_cast<generic_slot>(eval_level_linear);
  g_later_hooks.get_server_tick = bench_tick;

  // 30 buffs: attribute facts, and a third of them deal damage over time
  for (uint32_t s = 0; s < 30; s++) {
    layout_skill_definition* d = add_fake_skill(1000 + s, 1);
    fact(d, 14 + (s % 8), 3, 5.0f, 1.0f);
    fact(d, 12, 3, 2.0f, 0.5f);
    if (s % 3 == 0) fact(d, 9002, 3, 10.0f, 0.1f);
    fake_skill_record(1000 + s)->base_data = d;
    parse_skill_facts(&ctx->skill_table[1000 + s]);
  }
  fake_agent* first_player = nullptr;
  uint16_t id = 1;
  for (int p = 0; p < 50; p++) {
    fake_agent* f = nullptr;
    agent_record* r = add_agent(ctx, id++, agent_kind_player, &f);
    if (!first_player) {
      first_player = f;
      f->character->character_flags = 0x08;
      ctx->self_agent = r;
    }
    for (uint32_t s = 0; s < 30; s++) {
      layout_buff_entry* e = add_fake_buff(f, 1000 + s, 0x7FFFFFFF, 1, 1, s + 1);
      e->stack_id = s + 1;
      e->value = 0x7FFFFFFF;
      e->object = fake_skill_record(1000 + s);
      e->source = f->agent;
    }
    r->sampling = 1;
    r->buff_class[buff_class_tick_damage] = 1;
    r->next_sample_tick = (uint32_t)p % 25;  // samples spread over the second
  }
  for (int n = 0; n < 50; n++) {
    fake_agent* f = nullptr;
    add_agent(ctx, id++, agent_kind_npc, &f);
  }
  ctx->combat_start = 1;

  std::printf("agent thread pass and combat tick poll: 50 players with 30 buffs each, 50 NPCs, in a squad combat\n");
  // warm-up: the first poll announces every value; samples fill the pools
  for (int i = 0; i < 200; i++) {
    g_passes = g_passes + 1;
    tick_agents(ctx);
  }
  combat_tick(ctx);

  const int agent_runs = 3000;
  uint64_t t0 = get_precise_time(1000000);
  for (int i = 0; i < agent_runs; i++) {
    g_passes = g_passes + 1;
    tick_agents(ctx);
  }
  double agent_us = double(get_precise_time(1000000) - t0) / agent_runs;

  // the worst case: every player's buffs changed at every server tick
  t0 = get_precise_time(1000000);
  for (int i = 0; i < agent_runs; i++) {
    g_passes = g_passes + 1;
    for (uint32_t s = 0; s < ctx->slot_count; s++) agent_by_instance_id(ctx, ctx->slot_list[s])->attributes_dirty = 1;
    tick_agents(ctx);
  }
  double agent_dirty_us = double(get_precise_time(1000000) - t0) / agent_runs;

  const int poll_runs = 300;
  t0 = get_precise_time(1000000);
  for (int i = 0; i < poll_runs; i++) combat_tick(ctx);
  double poll_us = double(get_precise_time(1000000) - t0) / poll_runs;

  std::printf("  agent pass (every 10 ms):              %8.1f us   %6.3f%% of a core   (target under 300 us)\n",
              agent_us, agent_us / 100.0);
  std::printf("  agent pass, all attributes recomputed: %8.1f us   %6.3f%% of a core\n", agent_dirty_us,
              agent_dirty_us / 100.0);
  std::printf("  combat tick poll (every 100 ms):       %8.1f us   %6.3f%% of a core   (target under 2000 us)\n",
              poll_us, poll_us / 1000.0);
  std::printf("  both together:                                    %6.3f%% of a core   (target under 5%%)\n",
              agent_us / 100.0 + poll_us / 1000.0);
  remove_fake_world();
  return 0;
}

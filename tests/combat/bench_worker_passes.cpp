// Cost of the timed workers' passes over the tracked agents of the fake game:
// the agent thread's pass (100 a second) and the combat tick (10 a second)
// with the liveness test of every agent and the hooks of the parts not in
// place yet doing nothing. Prints figures; never judges them.
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/worker_hooks.h"
#include "combat/worker_passes.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "tracked_agent.h"

namespace {

void add_agent(combat_context* ctx, uint16_t instance_id, uint16_t kind) {
  add_tracked_agent(ctx, instance_id, kind)->in_squad = kind == agent_kind_player;
}

double mean_us(void (*pass)(combat_context*), combat_context* ctx, int runs) {
  uint64_t t0 = get_precise_time(1000000);
  for (int i = 0; i < runs; i++) pass(ctx);
  return double(get_precise_time(1000000) - t0) / runs;
}

}  // namespace

int main() {
  init_timing();
  install_fake_world();
  combat_context* ctx = &g_combat_context;
  init_combat_context(ctx);
  init_placeholder_agents(ctx);

  std::printf("worker passes over the tracked agents (liveness test only; polling and sampling not in place)\n");
  std::printf("%8s %18s %14s %18s %14s\n", "agents", "agent pass (us)", "core at 100/s", "combat tick (us)",
              "core at 10/s");
  uint16_t next = 1;
  for (int agents : {50, 200, 1000}) {
    while (ctx->slot_count < agents) {
      uint16_t kind = next % 4 == 0 ? agent_kind_npc : agent_kind_player;
      add_agent(ctx, next++, kind);
    }
    double agent_pass = mean_us(tick_agents, ctx, 2000);
    double tick_pass = mean_us(combat_tick, ctx, 2000);
    std::printf("%8d %18.2f %13.3f%% %18.2f %13.3f%%\n", agents, agent_pass, agent_pass * 100 / 1e6 * 100,
                tick_pass, tick_pass * 10 / 1e6 * 100);
  }
  return 0;
}

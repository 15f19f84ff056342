// Set-up of the worker tests: the combat fixture with the worker hooks and
// the worker words back to their defaults, the server clock cleared, and the
// hooks' view of agent positions and of the local player's character flags.
#pragma once
#include <array>
#include <map>

#include "combat/worker_hooks.h"
#include "combat/worker_passes.h"
#include "combat/worker_threads.h"
#include "combat_fixture.h"

inline std::map<agent_record*, std::array<float, 3>> g_agent_positions;
inline agent_record* g_own_character = nullptr;  // the agent whose character flags have bit 3

class worker_test : public combat_test {
 protected:
  void SetUp() override {
    combat_test::SetUp();
    reset_worker_hooks();
    reset_worker_state();
    clear_server_clock();
    g_agent_positions.clear();
    g_own_character = nullptr;
    g_worker_hooks.read_agent_position = [](agent_record* a, float* out) -> int {
      auto it = g_agent_positions.find(a);
      if (it == g_agent_positions.end()) return 0;
      for (int k = 0; k < 3; k++) out[k] = it->second[k];
      return 1;
    };
    g_later_hooks.get_character_flags = [](agent_record* a) -> uint8_t {
      return a && a == g_own_character ? 0x08 : 0;
    };
  }

  void TearDown() override {
    set_fake_squad(0);
    combat_test::TearDown();
  }

  static void clear_server_clock() {
    main_state& m = g_main_state;
    m.window_tick = m.window_start_tick = 0;
    m.window_time = m.window_start_time = 0;
  }

  // a measured tick rate of ticks per span ms
  static void set_tick_rate(uint32_t ticks, uint64_t span) {
    main_state& m = g_main_state;
    m.window_start_tick = 1000;
    m.window_tick = 1000 + ticks;
    m.window_start_time = 50000;
    m.window_time = 50000 + span;
  }

  // the local player: a squad player whose character is the own one
  agent_record* make_self(uint16_t instance_id) {
    agent_record* s = make_agent(instance_id, agent_kind_player);
    s->in_squad = 1;
    ctx->self_agent = s;
    g_own_character = s;
    return s;
  }
};

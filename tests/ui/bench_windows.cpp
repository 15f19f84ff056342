// The windows of the local player's figures and of the message log, drawn
// headless frame after frame during a long fight: the self stats and skills
// windows over the player's 10-minute fight of 240000 events that grows by
// 40 events every 100 ms (their figures refreshed every 100 ms on the frame
// that finds them stale), the metrics readout, and the log window listing
// 100 and then 2048 lines of colour-markup messages. Frames of 16 ms on a
// clock of the benchmark's own; median and 99th percentile of each kind. A
// refresh walks the whole fight once for the self tally, so its cost grows
// with the fight.
#include <windows.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/breakdowns.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/skill_entry.h"
#include "foundation/appearance.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "ui/bench_clock.h"
#include "ui/headless_gui.h"
#include "ui/message_windows.h"
#include "ui/panel_registry.h"
#include "ui/self_stats_window.h"
#include "ui/ui_hooks.h"

namespace {

void report(const char* what, std::vector<double>& times) {
  std::sort(times.begin(), times.end());
  double median = times[times.size() / 2];
  double p99 = times[(size_t)(times.size() * 0.99)];
  printf("  %-46s median %8.1f us, 99th percentile %8.1f us (%zu samples)\n", what, median, p99, times.size());
}

uint32_t clock_ms = 1000000;
uint32_t read_clock() { return clock_ms; }

constexpr uint64_t self_id = 1500;
constexpr uint64_t fight_start = 1000000;
constexpr uint32_t skill_count = 5000;
constexpr uint32_t player_skills = 60;

// One event of the player's fight: mostly strikes and ticks on foes, some
// healing and some damage taken.
combat_event fight_event(uint32_t n) {
  combat_event e;
  memset(&e, 0, sizeof e);
  e.ev.time = fight_start + n * 2.5;
  e.ev.skill_id = 1000 + n % player_skills;
  e.src_kind = 0x3000;
  e.dst_kind = 0x2000;
  switch (n % 10) {
    case 8:  // healing of a friend
      e.category = category_local_direct_positive;
      e.ev.src = self_id;
      e.ev.dst = 1600;
      e.ev.value = 300;
      e.side[0] = 2;
      break;
    case 9:  // a hit taken
      e.category = category_direct_hit;
      e.ev.src = 9000 + n % 5;
      e.ev.dst = self_id;
      e.ev.value = 800;
      e.ev.iff = 1;
      e.side[0] = 1;
      break;
    case 5:
    case 6:  // ticks of a condition
      e.category = category_buff_damage;
      e.ev.buff = 1;
      e.ev.buff_damage = 150;
      e.ev.src = self_id;
      e.ev.dst = 9000 + n % 5;
      e.ev.iff = 1;
      break;
    default:
      e.category = category_direct_hit;
      e.ev.value = 1000 + n % 700;
      e.ev.src = self_id;
      e.ev.dst = 9000 + n % 5;
      e.ev.iff = 1;
      break;
  }
  return e;
}

}  // namespace

int main() {
  g_main_state.string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
  set_default_strings();
  combat_context* ctx = &g_combat_context;
  init_combat_context(ctx);
  init_placeholder_agents(ctx);
  init_settings_store();
  start_headless_gui();
  init_panel_registry(&g_panel_registry);
  tick_source = read_clock;

  // the skill table and the player, valid in the game
  ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * skill_count));
  ctx->skill_count = skill_count;
  static char names[player_skills][32];
  for (uint32_t i = 0; i < skill_count; i++) ctx->skill_table[i].id = ctx->skill_table[i].second_id = i;
  for (uint32_t i = 0; i < player_skills; i++) {
    snprintf(names[i], sizeof names[i], "Player skill %u", i);
    ctx->skill_table[1000 + i].name = names[i];
  }
  static uint8_t game_agent[128];
  void* self_link = game_agent;
  memcpy(game_agent + 56, &self_link, sizeof self_link);
  game_agent[72] = 0x08;
  agent_record* agent = ctx->self_stats_agent;
  agent->id = self_id;
  agent->instance_id = 77;
  agent->game_agent = game_agent;
  agent->in_combat = 1;
  ctx->in_use[77] = 1;
  ctx->foe_target_id = 9000;
  const uint32_t fight_events = 240000;
  for (uint32_t n = 0; n < fight_events; n++) {
    combat_event e = fight_event(n);
    append_pool_item(agent->event_pool, &e);
  }
  agent->combat_enter_time = fight_start;
  agent->last_hit_time = fight_start + fight_events * 2.5;

  panel* dps = find_panel(&g_panel_registry, "dps");
  panel* skills = find_panel(&g_panel_registry, "skills");
  panel* metrics = find_panel(&g_panel_registry, "metrics");
  panel* log = find_panel(&g_panel_registry, "log");
  dps->visible = skills->visible = metrics->visible = log->visible = 1;

  // a full message log on channel 0
  init_message_log(get_message_log());
  prepare_log_window();
  for (int i = 0; i < 4096; i++)
    add_message(get_message_log(), 0, "<c=#FF6060>Player skill %d</c> hits <c=#60FF60>a foe</c> for %d", i % 60,
                1000 + i);

  uint32_t added = fight_events;
  std::vector<double> refresh_frames, other_frames;
  auto frame = [&](bool with_log) {
    g_main_state.present_count++;
    double start = now_us();
    ImGui::NewFrame();
    dps->draw(dps, 1, 0);
    skills->draw(skills, 1, 0);
    metrics->draw(metrics, 1, 0);
    if (with_log) log->draw(log, 1, 0);
    ImGui::Render();
    return now_us() - start;
  };
  auto run = [&](int frames, bool with_log, std::vector<double>* refreshes, std::vector<double>* others) {
    for (int i = 0; i < frames; i++) {
      clock_ms += 16;
      uint64_t last = static_cast<dps_state*>(dps->state)->last_refresh;
      // the fight goes on: 40 events per 100 ms
      if (clock_ms / 100 != (clock_ms - 16) / 100) {
        for (int k = 0; k < 40; k++) {
          combat_event e = fight_event(added++);
          append_pool_item(agent->event_pool, &e);
        }
        agent->last_hit_time = fight_start + added * 2.5;
      }
      double us = frame(with_log);
      bool refreshed = static_cast<dps_state*>(dps->state)->last_refresh != last;
      if (refreshes && others) (refreshed ? refreshes : others)->push_back(us);
    }
  };
  // the first frame builds the breakdown from the oldest event
  clock_ms += 16;
  double first = frame(false);
  run(60, false, nullptr, nullptr);
  run(3000, false, &refresh_frames, &other_frames);

  skill_breakdown* breakdown = &static_cast<dps_state*>(dps->state)->skills;
  printf("self stats, skills and metrics windows over the player's fight of %u events (+40 every 100 ms),\n",
         added);
  printf("  %u skill rows on the outgoing side; frames of 16 ms\n", breakdown->row_count[0]);
  printf("  %-46s %8.1f us\n", "first frame (the breakdown from the oldest event)", first);
  report("frames that refresh the figures", refresh_frames);
  report("other frames", other_frames);

  // one refresh step by step (the breakdown resumes where the last build stopped)
  {
    dps_state* state = static_cast<dps_state*>(dps->state);
    std::vector<double> summary, count, build, tally;
    for (int i = 0; i < 50; i++) {
      double t0 = now_us();
      compute_damage_summary(nullptr, agent, 0, 0, 0, &agent->summary);
      double t1 = now_us();
      count_distinct_skills(&state->skills, agent, 0);
      double t2 = now_us();
      build_skill_breakdown(&state->skills, agent, 0, 0);
      double t3 = now_us();
      memset(&state->all_targets, 0, sizeof state->all_targets);
      memset(&state->target, 0, sizeof state->target);
      tally_self_stats(&state->all_targets, &state->target, agent);
      double t4 = now_us();
      summary.push_back(t1 - t0);
      count.push_back(t2 - t1);
      build.push_back(t3 - t2);
      tally.push_back(t4 - t3);
    }
    printf("  one refresh by step, 50 times over the same fight:\n");
    report("  damage summary (the fight's length)", summary);
    report("  distinct skills (resumed)", count);
    report("  skill breakdown (resumed)", build);
    report("  self tally (every event of the fight)", tally);
  }

  std::vector<double> log_100, log_2048, unused;
  log_params* params = static_cast<log_params*>(get_panel_params(log, log_params_bytes));
  params->lines = 100;
  run(20, true, nullptr, nullptr);
  run(1000, true, &unused, &log_100);
  params->lines = 2048;
  run(20, true, nullptr, nullptr);
  run(1000, true, &unused, &log_2048);
  printf("the same with the log window listing its channel (markup lines of a full ring), frames that do\n");
  printf("  not refresh the figures:\n");
  report("log window, 100 lines", log_100);
  report("log window, 2048 lines", log_2048);
  printf("no target is set for these windows\n");
  return 0;
}

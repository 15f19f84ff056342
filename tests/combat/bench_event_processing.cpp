// Cost of the event processing on the event thread over a 50-player fight's
// mix of events (direct hits both ways, buff applications and removals,
// buff damage, polled state changes; all of them concern the squad), with a
// squad combat and its encounter log running and no extension listening.
// The queueing (an asynchronous procedure call, under Wine a server round
// trip) is left out: the events are handed to process_event and
// process_local_event directly. The statistics step (apply_event_to_agent,
// up to three calls per event) is also timed alone: its calls are recorded
// in one round, with each event as the call found it, and replayed. Prints
// figures; never judges them.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_hooks.h"
#include "combat/event_processing.h"
#include "combat/event_text.h"
#include "combat/later_hooks.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/timing.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "host/main_state.h"
#include "tracked_agent.h"

namespace {

constexpr int squad_players = 50;
constexpr int foes = 20;
constexpr int batch = 20000;  // one second of the fight
constexpr int rounds = 10;
constexpr double events_per_second = 20000.0;

std::vector<agent_record*> g_players, g_foes;

agent_record* add_agent(combat_context* ctx, uint16_t instance_id, uint16_t kind, fake_agent** out = nullptr) {
  fake_agent* f = nullptr;
  agent_record* r = add_tracked_agent(ctx, instance_id, kind, &f);
  r->in_squad = kind == agent_kind_player;
  r->subgroup = r->in_squad ? (uint16_t)(1 + instance_id % 10) : 0;
  r->profession = (uint16_t)(1 + instance_id % 9);
  r->species_id = kind == agent_kind_npc ? (uint16_t)(9000 + instance_id) : 0;
  f->health->current = 800.0f;
  f->health->maximum = 1000.0f;
  f->character->attitude = kind == agent_kind_player ? 0 : 1;
  if (out) *out = f;
  return r;
}

uint32_t g_seed = 12345;
uint32_t next_random() {
  g_seed = g_seed * 1103515245u + 12345u;
  return g_seed >> 8;
}
agent_record* any_player() { return g_players[next_random() % g_players.size()]; }
agent_record* any_foe() { return g_foes[next_random() % g_foes.size()]; }
uint64_t word(agent_record* a) { return reinterpret_cast<uint64_t>(a); }

// One second of the fight, as the producers queue it.
std::vector<combat_event> make_mix() {
  std::vector<combat_event> mix(batch);
  uint32_t now = timeGetTime();
  for (int i = 0; i < batch; i++) {
    combat_event& e = mix[i];
    std::memset(&e, 0, sizeof(e));
    e.ev.time = now;
    uint32_t pick = next_random() % 100;
    if (pick < 25) {  // squad hits on foes
      e.ev.src = word(any_player());
      e.ev.dst = word(any_foe());
      e.ev.skill_id = 100 + next_random() % 400;
      e.ev.value = 500 + (int32_t)(next_random() % 3000);
    } else if (pick < 40) {  // foes hit the squad
      e.ev.src = word(any_foe());
      e.ev.dst = word(any_player());
      e.ev.skill_id = 600 + next_random() % 50;
      e.ev.value = 200 + (int32_t)(next_random() % 1000);
    } else if (pick < 65) {  // boons within the squad
      e.ev.src = word(any_player());
      e.ev.dst = word(any_player());
      e.ev.skill_id = 700 + next_random() % 20;
      e.ev.buff = 1;
      e.ev.value = 1000 + (int32_t)(next_random() % 5000);
    } else if (pick < 80) {  // removals
      e.ev.src = word(any_player());
      e.ev.dst = word(any_player());
      e.ev.skill_id = 700 + next_random() % 20;
      e.ev.buff_remove = (uint8_t)(1 + next_random() % 3);
    } else if (pick < 88) {  // conditions ticking on foes
      e.ev.src = word(any_player());
      e.ev.dst = word(any_foe());
      e.ev.skill_id = 730 + next_random() % 10;
      e.ev.buff = 1;
      e.ev.buff_damage = 100 + (int32_t)(next_random() % 400);
    } else {  // polled values of squad members
      e.event_flags = preset_polled;
      e.ev.src = word(any_player());
      e.ev.state_change = next_random() % 2 ? state_health_update : state_position;
      e.ev.dst = next_random();
    }
  }
  return mix;
}

double now_us() { return (double)get_precise_time(1000000); }

// One call of the statistics step as process_event made it.
struct statistics_call {
  agent_record* agent;
  agent_record* acting;
  agent_record* affected;
  combat_event event;  // as the call found it
};
std::vector<statistics_call> g_calls;
void record_statistics_call(agent_record* agent, combat_event* e, agent_record* acting, agent_record* affected) {
  g_calls.push_back({agent, acting, affected, *e});
  apply_event_to_agent(agent, e, acting, affected);
}

}  // namespace

int main() {
  init_timing();
  install_fake_world();
  combat_context* ctx = &g_combat_context;
  init_combat_context(ctx);
  init_placeholder_agents(ctx);
  ctx->skill_count = 30000;
  ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * ctx->skill_count));
  char skill_name[] = "Skill";
  for (uint32_t i = 0; i < ctx->skill_count; i++) {
    ctx->skill_table[i].id = i;
    ctx->skill_table[i].name = skill_name;
  }
  uint16_t instance = 100;
  fake_agent* self_fake = nullptr;
  for (int i = 0; i < squad_players; i++)
    g_players.push_back(add_agent(ctx, instance++, agent_kind_player, i == 0 ? &self_fake : nullptr));
  for (int i = 0; i < foes; i++) g_foes.push_back(add_agent(ctx, instance++, agent_kind_npc));
  self_fake->character->character_flags = 0x08;
  // everyone fights; the state changes the statistics take, as the content
  // set-up marks them
  for (agent_record* a : g_players) a->in_combat = 1;
  for (agent_record* a : g_foes) a->in_combat = 1;
  for (uint8_t code : {0, 1, 2, 3, 4, 5, 11, 18, 27, 28, 48, 56}) ctx->state_change_filter[code] = 1;
  ctx->self_agent = g_players[0];
  ctx->combat_start = timeGetTime() - 1000;
  ctx->squad_state = 1;
  g_main_state.has_combat_extension = 0;
  get_message_log();

  std::vector<combat_event> mix = make_mix();
  std::vector<combat_event> work(batch);
  // local events: the local player's own hits
  std::vector<combat_event> local(batch);
  for (int i = 0; i < batch; i++) {
    std::memset(&local[i], 0, sizeof(combat_event));
    local[i].ev.src = word(g_players[0]);
    local[i].ev.dst = word(any_foe());
    local[i].ev.skill_id = 100 + next_random() % 400;
    local[i].ev.value = -(int32_t)(500 + next_random() % 3000);
  }

  // warm-up: message rings, pools and caches
  work = mix;
  for (int i = 0; i < batch; i++) process_event(ctx, &work[i]);

  double full = 0, text = 0, local_full = 0;
  uint64_t text_lines = 0;
  for (int r = 0; r < rounds; r++) {
    work = mix;
    double t0 = now_us();
    for (int i = 0; i < batch; i++) process_event(ctx, &work[i]);
    full += now_us() - t0;

    // the text step alone, on the same events as processing left them
    char line[event_text_bytes];
    message_log* log = get_message_log();
    t0 = now_us();
    for (int i = 0; i < batch; i++) {
      combat_event* e = &work[i];
      bool removal = e->category == category_buff_remove;
      agent_record* src = e->event_flags & no_src_agent ? ctx->null_agent : reinterpret_cast<agent_record*>(mix[i].ev.src);
      agent_record* dst = e->event_flags & no_dst_agent ? ctx->null_agent : reinterpret_cast<agent_record*>(mix[i].ev.dst);
      if (!src) src = ctx->null_agent;
      if (!dst) dst = ctx->null_agent;
      if (format_event_text(e, removal ? dst : src, removal ? src : dst, line, sizeof(line), side_mode_names, 0, 1)) {
        if (message_entry* m = add_message(log, 2, "%s", line)) m->kind = e->category;
        text_lines++;
        if (src == g_players[0] || dst == g_players[0]) add_message(log, 1, "%s", line);
      }
    }
    text += now_us() - t0;

    work = local;
    t0 = now_us();
    for (int i = 0; i < batch; i++) process_local_event(ctx, &work[i]);
    local_full += now_us() - t0;
  }
  // the statistics step alone: one round's calls recorded, then replayed
  // (less the copy of each event, timed on its own)
  g_calls.reserve(batch * 3);
  g_event_hooks.apply_event_to_agent = record_statistics_call;
  work = mix;
  for (int i = 0; i < batch; i++) process_event(ctx, &work[i]);
  g_event_hooks.apply_event_to_agent = apply_event_to_agent;
  double statistics = 0, copies = 0;
  volatile uint64_t sink = 0;
  for (int r = 0; r < rounds; r++) {
    double t0 = now_us();
    for (const statistics_call& c : g_calls) {
      combat_event e = c.event;
      sink = sink + e.ev.src;
    }
    copies += now_us() - t0;
    t0 = now_us();
    for (const statistics_call& c : g_calls) {
      combat_event e = c.event;
      apply_event_to_agent(c.agent, &e, c.acting, c.affected);
    }
    statistics += now_us() - t0;
  }
  double per_statistics = (statistics - copies) / ((double)batch * rounds);

  double n = (double)batch * rounds;
  double per_event = full / n, per_text = text / n, per_local = local_full / n;
  double without_text = per_event - per_text;
  std::printf("event processing over a 50-player fight's mix (%d events a round, %d rounds)\n", batch, rounds);
  std::printf("  %-44s %10s %16s\n", "", "us/event", "core at 20000/s");
  std::printf("  %-44s %10.3f %15.2f%%\n", "process_event, everything", per_event,
              per_event * events_per_second / 1e4);
  std::printf("  %-44s %10.3f %15.2f%%\n", "  of which the event text and message lines", per_text,
              per_text * events_per_second / 1e4);
  std::printf("  %-44s %10.3f %15.2f%%\n", "process_event without the text step", without_text,
              without_text * events_per_second / 1e4);
  std::printf("  %-44s %10.3f %15.2f%%\n", "process_local_event (own hits, channel 0)", per_local,
              per_local * events_per_second / 1e4);
  std::printf("  %-44s %10.3f %15.2f%%   (target at most 0.5 us; %.2f calls per event)\n",
              "the statistics step alone", per_statistics, per_statistics * events_per_second / 1e4,
              (double)g_calls.size() / batch);
  std::printf("  lines written per event: %.2f; encounter log items: %u\n", (double)text_lines / n,
              count_pool_items(ctx->encounter_log_events));
  return 0;
}

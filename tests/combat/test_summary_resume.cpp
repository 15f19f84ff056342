// Damage summaries that go on from where the thread's last walk of the same
// fight stopped must give exactly what a walk from the oldest event gives:
// a random fight grows, its end moves (and sometimes back), events come out
// of order and past the end, the target, the filter and the clock change,
// and a segment close swaps the pool; after every step each summary of this
// thread is compared with one made on a fresh thread.
#include <windows.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "combat/area_params.h"
#include "foundation/fake_clock.h"
#include "view_fixture.h"

namespace {

constexpr uint8_t masks[] = {0, 0x02, 0x09};
constexpr uint32_t windows_ms[] = {0, 5000, 12000};
constexpr int summaries_per_agent = 3 * 3 * 2;  // masks, last_ms, squad flag

struct summary_job {
  uint8_t area[area_params_bytes];
  std::vector<agent_record*>* agents;
  std::vector<damage_summary> out;
};

void summarise_all(summary_job* job) {
  job->out.clear();
  for (agent_record* a : *job->agents)
    for (uint8_t mask : masks)
      for (uint32_t last_ms : windows_ms)
        for (int squad = 0; squad < 2; squad++) {
          damage_summary s;
          compute_damage_summary(job->area, a, mask, last_ms, squad, &s);
          job->out.push_back(s);
        }
}

DWORD WINAPI fresh_thread(void* job) {
  summarise_all(static_cast<summary_job*>(job));
  release_summary_resume_points();
  return 0;
}

class summary_resume : public view_test {
 protected:
  uint32_t seed = 12345;
  uint32_t next() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  }

  combat_event random_event(agent_record* a, uint64_t around) {
    uint64_t other = 900 + next() % 3;
    bool outgoing = next() % 3 != 0;
    combat_event e = next() % 4 ? strike(outgoing ? a->id : other, outgoing ? other : a->id, 5, 1 + next() % 900, 0)
                                : tick(outgoing ? a->id : other, outgoing ? other : a->id, 6, 1 + next() % 400, 0);
    if (outgoing) next() % 5 ? out_foe(e) : out_friend(e);
    else next() % 5 ? in_foe(e) : in_friend(e);
    if (next() % 7 == 0) e.src_master_id = a->id;  // a minion's hit
    e.filter_bits = (uint8_t)(1u << (next() % 6));
    e.encounter_bits = next() % 2;
    e.ev.overstack = next() % 5 == 0 ? 10 : 0;
    // mostly in order, some late, some past the end of the fight
    int64_t jitter = (int64_t)(next() % 4000) - 3000;
    e.ev.time = (uint64_t)((int64_t)around + jitter);
    return e;
  }
};

}  // namespace

TEST_F(summary_resume, resumed_summaries_match_a_walk_from_the_oldest_event) {
  fake_clock clock((uint32_t)fight_start);
  std::vector<agent_record*> fighters;
  for (int i = 0; i < 3; i++) {
    agent_record* a = make_agent(agent_kind_player, 0);
    a->log_pool = new_item_pool(16, sizeof(combat_event));
    fighters.push_back(a);
  }
  agent_record* foe = make_agent(agent_kind_npc);
  ctx->combat_start = fight_start;
  ctx->last_relevant_hit = fight_start;

  summary_job here = {}, fresh = {};
  here.agents = fresh.agents = &fighters;
  uint32_t resumed_before = count_resumed_summaries();
  for (int step = 0; step < 150; step++) {
    uint32_t action = next() % 20;
    if (action == 0) {
      // a segment closes: the agent's fight starts over in a new pool
      agent_record* a = fighters[next() % fighters.size()];
      a->event_pool = new_item_pool(16, sizeof(combat_event));
      a->combat_enter_time = clock.now;
    } else if (action == 1) {
      ctx->foe_target_agent = next() % 2 ? foe : nullptr;
      ctx->foe_target_id = ctx->foe_target_agent ? foe->id : 0;
    } else if (action == 2) {
      // the end moves back (a view window)
      for (agent_record* a : fighters) a->last_hit_time -= next() % 3000;
    }
    clock.now += 50 + next() % 400;
    for (agent_record* a : fighters) {
      uint32_t n = next() % 12;
      for (uint32_t k = 0; k < n; k++) {
        combat_event e = random_event(a, clock.now);
        append_pool_item(a->event_pool, &e);
        append_pool_item(a->log_pool, &e);
      }
      if (next() % 4) a->last_hit_time = clock.now;
    }
    ctx->last_relevant_hit = clock.now - next() % 500;

    summarise_all(&here);
    HANDLE t = CreateThread(nullptr, 0, fresh_thread, &fresh, 0, nullptr);
    WaitForSingleObject(t, 10000);
    CloseHandle(t);
    ASSERT_EQ(here.out.size(), fighters.size() * summaries_per_agent);
    ASSERT_EQ(fresh.out.size(), here.out.size());
    for (size_t i = 0; i < here.out.size(); i++) {
      const damage_summary &a = here.out[i], &b = fresh.out[i];
      ASSERT_EQ(0, memcmp(&a, &b, sizeof a))
          << "step " << step << " summary " << i << ": " << a.foe_out_all << "/" << a.foe_in_all << "/"
          << a.friend_out_all << " vs " << b.foe_out_all << "/" << b.foe_in_all << "/" << b.friend_out_all;
    }
  }
  EXPECT_GT(count_resumed_summaries() - resumed_before, 150u * 10u) << "most summaries went on from a kept place";
  release_summary_resume_points();
}

TEST_F(summary_resume, a_resumed_summary_walks_only_what_was_filed_since) {
  fake_clock clock((uint32_t)fight_start);
  uint8_t area[area_params_bytes] = {};
  agent_record* a = make_agent(agent_kind_player, 0);
  for (int i = 0; i < 1000; i++) {
    combat_event e = strike(a->id, 900, 5, 10, fight_start + i);
    add(a, out_foe(e));
  }
  a->last_hit_time = fight_start + 999;
  damage_summary s;
  uint64_t walked = count_summary_events_walked();
  compute_damage_summary(area, a, 0, 0, 0, &s);
  EXPECT_EQ(s.foe_out_all, 10000);
  EXPECT_EQ(count_summary_events_walked() - walked, 1000u);
  for (int i = 0; i < 10; i++) {
    combat_event e = strike(a->id, 900, 5, 10, fight_start + 1000 + i);
    add(a, out_foe(e));
  }
  a->last_hit_time = fight_start + 1009;
  walked = count_summary_events_walked();
  compute_damage_summary(area, a, 0, 0, 0, &s);
  EXPECT_EQ(s.foe_out_all, 10100);
  EXPECT_EQ(count_summary_events_walked() - walked, 10u);
  // the last 100 ms: from the first event of that time on
  clock.now = (uint32_t)(fight_start + 1009);
  compute_damage_summary(area, a, 0, 100, 0, &s);
  walked = count_summary_events_walked();
  compute_damage_summary(area, a, 0, 100, 0, &s);
  EXPECT_EQ(s.foe_out_all, 1010);
  EXPECT_EQ(count_summary_events_walked() - walked, 101u);
  release_summary_resume_points();
}

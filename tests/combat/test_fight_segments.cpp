// Fight segments: when a close happens and what it moves, the trim of an
// agent's chain by count and by memory, and a close racing the event thread's
// appends to the same pool.
#include "combat/fight_history.h"
#include "combat/fight_segments.h"
#include "stats_fixture.h"

namespace {

class segments : public stats_test {
 protected:
  fake_clock* clock = nullptr;
  agent_record* P = nullptr;
  agent_record* N = nullptr;

  void SetUp() override {
    stats_test::SetUp();
    clock = new fake_clock(7000000);
    P = member(101, agent_kind_player, 1, 1);
    N = member(102, agent_kind_npc, 0, 1);
    g_settings.historyselfonly2 = 0;
    g_settings.history_length_individual = 10;
    g_settings.target_mb_usage = 100000;
  }
  void TearDown() override {
    delete clock;
    stats_test::TearDown();
  }

  // a fight of the given length that P dealt damage in
  void fight(agent_record* a, uint32_t entered_ago, uint32_t last_hit_ago, uint16_t dirty = 1) {
    a->combat_enter_time = fake_clock::now - entered_ago;
    a->last_hit_time = fake_clock::now - last_hit_ago;
    a->segment_dirty = dirty;
  }

  agent_fight_segment* closed_fight(agent_record* a) {
    fight(a, 5000, 0);
    EXPECT_EQ(close_fight_segment(a, 1), 2);
    return a->last_segment;
  }
};

TEST_F(segments, a_close_happens_by_its_rules) {
  struct {
    const char* what;
    int force;
    uint32_t entered_ago, last_hit_ago;
    uint8_t in_squad;
    uint16_t dirty;
    uint32_t self_only;
    int result;
  } table[] = {
      {"reset 1 s after the entry", 0, 1000, 0, 1, 1, 0, 0},
      {"reset 2199 ms after", 0, 2199, 0, 1, 1, 0, 0},
      {"reset 2200 ms after", 0, 2200, 0, 1, 1, 0, 2},
      {"left combat 2199 ms after", 1, 2199, 0, 1, 1, 0, 1},
      {"left combat 2200 ms after", 1, 2200, 0, 1, 1, 0, 2},
      {"last hit too soon after the entry", 1, 9000, 6801, 1, 1, 0, 1},
      {"not in the squad", 1, 9000, 0, 0, 1, 0, 1},
      {"no damage with a player", 1, 9000, 0, 1, 0, 0, 1},
      {"self only, another player", 1, 9000, 0, 1, 1, 1, 1},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    P->in_squad = row.in_squad;
    g_settings.historyselfonly2 = row.self_only;
    fight(P, row.entered_ago, row.last_hit_ago, row.dirty);
    agent_fight_segment* before = P->last_segment;
    item_pool* pool = P->event_pool;
    EXPECT_EQ(close_fight_segment(P, row.force), row.result);
    if (row.result == 2) {
      EXPECT_NE(P->last_segment, before);
      EXPECT_EQ(P->last_segment->older, before);
      EXPECT_EQ(P->last_segment->pool, pool);  // moved, not copied
      EXPECT_NE(P->event_pool, pool);
      EXPECT_EQ(P->segment_dirty, 0);
    } else {
      EXPECT_EQ(P->last_segment, before);
      EXPECT_EQ(P->event_pool, pool);
      EXPECT_EQ(P->segment_dirty, row.dirty);
    }
  }
  // the local player's fights are kept with self only on, its stats mirror too
  g_settings.historyselfonly2 = 1;
  P->in_squad = 1;
  ctx->self_agent = P;
  g_later_hooks.get_character_flags = [](agent_record*) -> uint8_t { return 0x08; };
  fight(P, 9000, 0);
  EXPECT_EQ(close_fight_segment(P, 1), 2);
  agent_record* mirror = ctx->self_stats_agent;
  mirror->in_squad = 1;
  fight(mirror, 9000, 0);
  EXPECT_EQ(close_fight_segment(mirror, 1), 2);
}

TEST_F(segments, a_closed_segment_holds_the_fight_and_the_agent_starts_afresh) {
  P->profession = 4;
  P->elite = 55;
  P->subgroup = 3;
  P->local_combat_enter_time = 1700000000;
  P->stats.fight_counters[9] = 500.0f;
  P->stats.squad_counters[9] = 700.0f;
  P->stats.total_counters[9] = 900.0f;
  combat_event e = blank_event(0);
  append_pool_item(P->event_pool, &e);
  fight(P, 65000, 3000);  // 62 s from entry to last hit
  ASSERT_EQ(close_fight_segment(P, 1), 2);
  agent_fight_segment* s = P->last_segment;
  EXPECT_EQ(s->start_ms, fake_clock::now - 65000u);
  EXPECT_EQ(s->end_ms, fake_clock::now - 3000u);
  EXPECT_EQ(s->profession, 4u);
  EXPECT_EQ(s->elite, 55u);
  EXPECT_EQ(s->subgroup, 3u);
  EXPECT_EQ(s->stats.fight_counters[9], 500.0f);
  EXPECT_EQ(s->stats.total_counters[9], 900.0f);
  EXPECT_EQ(count_pool_items(s->pool), 1u);
  EXPECT_EQ(count_pool_items(P->event_pool), 0u);
  EXPECT_EQ(P->stats.fight_counters[9], 0.0f);   // the fight's counters start again
  EXPECT_EQ(P->stats.squad_counters[9], 700.0f);  // the others run on
  EXPECT_EQ(P->stats.total_counters[9], 900.0f);
  EXPECT_EQ(s->source, nullptr);
  EXPECT_EQ(strlen(s->start_text), 8u);  // "%H:%M:%S" of the local clock
  EXPECT_EQ(s->start_text[2], ':');
  EXPECT_STREQ(s->duration_text, "1m02s");
  EXPECT_STREQ(s->fight_name, "");  // no encounter target

  // with an encounter target the segment carries its name
  name_entry* target = static_cast<name_entry*>(alloc_bytes(sizeof(name_entry)));
  strcpy(target->name, "Vale Guardian");
  ctx->fight_name_entry = target;
  fight(P, 5000, 0);
  ASSERT_EQ(close_fight_segment(P, 1), 2);
  EXPECT_STREQ(P->last_segment->fight_name, "Vale Guardian");
  EXPECT_STREQ(P->last_segment->duration_text, "5s");
  ctx->fight_name_entry = ctx->default_name_entry;
}

TEST_F(segments, the_trim_drops_one_oldest_segment_per_12_s_by_count) {
  g_settings.history_length_individual = 4;
  agent_fight_segment* oldest = closed_fight(P);
  agent_fight_segment* second = closed_fight(P);
  for (int i = 0; i < 3; i++) closed_fight(P);
  ASSERT_EQ(count_agent_segments(P), 5u);
  P->last_segment_trim = fake_clock::now - 12000;  // not more than 12 s ago
  trim_agent_segments(P);
  EXPECT_EQ(count_agent_segments(P), 5u);
  fake_clock::now += 1;
  trim_agent_segments(P);
  EXPECT_EQ(count_agent_segments(P), 4u);
  EXPECT_EQ(second->older, nullptr);  // the oldest went
  EXPECT_EQ(P->last_segment_trim, fake_clock::now);
  (void)oldest;
  fake_clock::now += 20000;
  trim_agent_segments(P);  // four kept: within the limit
  EXPECT_EQ(count_agent_segments(P), 4u);

  // a limit of 0 or 1 acts as 2, at one segment per 12 s
  for (uint32_t limit : {0u, 1u}) {
    g_settings.history_length_individual = limit;
    fake_clock::now += 12001;
    trim_agent_segments(P);
    EXPECT_EQ(g_settings.history_length_individual, 2u);
  }
  EXPECT_EQ(count_agent_segments(P), 2u);
  fake_clock::now += 12001;
  trim_agent_segments(P);
  EXPECT_EQ(count_agent_segments(P), 2u);  // two always stay
}

TEST_F(segments, the_trim_by_memory_keeps_two) {
  g_settings.target_mb_usage = 0;  // any counted heap is too much
  closed_fight(P);
  closed_fight(P);
  fake_clock::now += 60000;
  trim_agent_segments(P);
  EXPECT_EQ(count_agent_segments(P), 2u);
  closed_fight(P);
  trim_agent_segments(P);
  EXPECT_EQ(count_agent_segments(P), 2u);
  fake_clock::now += 12001;
  trim_agent_segments(P);  // at most one per call
  EXPECT_EQ(count_agent_segments(P), 2u);
}

TEST_F(segments, a_freed_chain_gives_every_block_back) {
  int64_t blocks = get_alloc_blocks();
  for (int i = 0; i < 4; i++) closed_fight(P);
  ASSERT_GT(get_alloc_blocks(), blocks);
  agent_fight_segment* chain = P->last_segment;
  P->last_segment = nullptr;
  free_segment_chain(chain);
  // the closes each left a fresh event pool on the agent; the old ones went
  // with the chain (released after their delay)
  EXPECT_TRUE(wait_for([&] { return get_alloc_blocks() <= blocks + 4 * 3; }));
}

// The event thread appends to the agent's pool and adds to its fight counters
// while a game thread closes its fights: every event lands in exactly one
// fight, and every fight's counters add up to its events.
TEST_F(segments, a_close_racing_the_event_thread_neither_loses_nor_duplicates_an_event) {
  struct chunk_bytes_restore {
    uint32_t saved = pool_chunk_bytes;
    ~chunk_bytes_restore() { pool_chunk_bytes = saved; }
  } restore;
  pool_chunk_bytes = 512;
  constexpr uint32_t events = 60000;
  fight(P, 10000, 0);
  static agent_record* s_p;
  static agent_record* s_n;
  static volatile LONG done;
  static volatile LONG closes;
  s_p = P;
  s_n = N;
  done = 0;
  closes = 0;
  auto appender = [](void*) -> DWORD {
    for (uint32_t i = 1; i <= events; i++) {
      combat_event e = blank_event(0);
      e.category = category_direct_hit;
      e.ev.src = s_p->id;
      e.ev.dst = s_n->id;
      e.ev.value = 1;
      e.ev.iff = 1;
      e.ev.skill_id = i;  // names the event
      e.filter_bits = 0x8 | 0x2;
      e.ev.time = fake_clock::now;
      apply_event_to_agent(s_p, &e, s_p, s_n);
      // every 4000 events, let the closer take the fight at least once, so the
      // two really meet however the machine schedules them
      if (i % 4000 == 0) {
        LONG seen = closes;
        for (int wait = 0; closes == seen && wait < 5000; wait++) Sleep(1);
      }
    }
    InterlockedExchange(&done, 1);
    return 0;
  };
  auto closer = [](void*) -> DWORD {
    while (!done) {
      if (close_fight_segment(s_p, 1) == 2) InterlockedIncrement(&closes);
      Sleep(0);
    }
    return 0;
  };
  HANDLE threads[2] = {CreateThread(nullptr, 0, appender, nullptr, 0, nullptr),
                       CreateThread(nullptr, 0, closer, nullptr, 0, nullptr)};
  ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 120000), WAIT_OBJECT_0);
  for (HANDLE h : threads) CloseHandle(h);
  EXPECT_GT(closes, 10);

  std::vector<uint8_t> seen(events + 1, 0);
  uint32_t total = 0;
  auto count_fight = [&](item_pool* pool, const agent_stats& stats) {
    uint32_t n = 0;
    pool_iterator it;
    for (combat_event* e = static_cast<combat_event*>(begin_pool_forward(pool, &it)); e;
         e = static_cast<combat_event*>(step_pool_forward(&it))) {
      ASSERT_LE(e->ev.skill_id, events);
      seen[e->ev.skill_id]++;
      n++;
    }
    EXPECT_EQ(stats.fight_counters[stat_counter::damage_npc], (float)n);
    total += n;
  };
  count_fight(P->event_pool, P->stats);
  for (agent_fight_segment* s = P->last_segment; s; s = s->older) count_fight(s->pool, s->stats);
  EXPECT_EQ(total, events);
  uint32_t wrong = 0;
  for (uint32_t i = 1; i <= events; i++) wrong += seen[i] != 1;
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(P->stats.total_counters[stat_counter::damage_npc], (float)events);
}

}  // namespace

// The passes of the timed workers: the combat tick, the stats worker's pass
// and the agent thread's pass, run on the test's thread against the fake game.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "combat/game_clock.h"
#include "foundation/guarded_pages.h"
#include "foundation/fake_clock.h"
#include "worker_fixture.h"

namespace {

class passes : public worker_test {};

std::vector<std::pair<std::string, agent_record*>> g_visits;

// ---- the walk over the live agents ----

TEST_F(passes, every_pass_visits_the_live_agents_in_slot_order) {
  agent_record* first = make_agent(30, agent_kind_player);
  agent_record* gone = make_agent(31, agent_kind_npc);
  agent_record* freed_slot = make_agent(32, agent_kind_npc);
  agent_record* last = make_agent(33, agent_kind_gadget);
  remove_fake_agent(31);                    // the game dropped it: no longer live
  ctx->slot_list[freed_slot->slot] = 0;     // removed from the slot list
  (void)gone;

  g_visits.clear();
  g_worker_hooks.poll_agent_state = [](agent_record* a) { g_visits.push_back({"poll", a}); };
  g_worker_hooks.advance_cast_progress = [](agent_record* a) { g_visits.push_back({"cast", a}); };
  g_worker_hooks.sample_agent_tick = [](agent_record* a) { g_visits.push_back({"sample", a}); };

  combat_tick(ctx);
  tick_agents(ctx);

  std::vector<std::pair<std::string, agent_record*>> want = {
      {"poll", first}, {"poll", last}, {"cast", first}, {"sample", first}, {"cast", last}, {"sample", last}};
  EXPECT_EQ(g_visits, want);
  // the null agent is never worked on, even when the slot list names it
  ctx->slot_list[ctx->slot_count++] = 0;
  EXPECT_EQ(for_each_live_agent(ctx, [](agent_record*, void*) {}, nullptr), 2u);
}

// ---- combat tick: squad size, tag point, combat seconds ----

TEST_F(passes, squad_sums_start_from_zero_and_give_the_squad_size) {
  agent_record* self = make_self(40);
  agent_record* mate = make_agent(41, agent_kind_player);
  mate->in_squad = 1;
  make_agent(42, agent_kind_npc);
  ctx->polled_squad_members = 9;  // left over from an earlier pass
  ctx->summed_squad_members = 9;
  ctx->squad_position_sums[0] = 1e6f;
  g_agent_positions[self] = {10, 20, 30};
  g_agent_positions[mate] = {30, 40, 50};
  // what the polling does for squad members in combat
  g_worker_hooks.poll_agent_state = [](agent_record* a) {
    if (!a->in_squad) return;
    combat_context* c = &g_combat_context;
    c->polled_squad_members++;
    c->summed_squad_members++;
    for (int k = 0; k < 3; k++) c->squad_position_sums[k] += g_agent_positions[a][k];
  };

  combat_tick(ctx);

  EXPECT_EQ(ctx->squad_size, 2u);
  EXPECT_EQ(ctx->summed_squad_members, 2u);
  // no tag: the average position of the summed members
  EXPECT_FLOAT_EQ(ctx->tag_point[0], 20.0f);
  EXPECT_FLOAT_EQ(ctx->tag_point[1], 30.0f);
  EXPECT_FLOAT_EQ(ctx->tag_point[2], 40.0f);
}

TEST_F(passes, tag_point_follows_the_tag_else_the_squad_else_the_local_player) {
  agent_record* self = make_self(50);
  agent_record* tag = make_agent(51, agent_kind_player);
  g_agent_positions[self] = {1, 2, 3};
  g_agent_positions[tag] = {7, 8, 9};

  // no tag and no squad member in combat: the local player's position
  combat_tick(ctx);
  EXPECT_EQ(ctx->tag_point[0], 1.0f);
  EXPECT_EQ(ctx->tag_point[2], 3.0f);

  ctx->tag_agent = tag;
  combat_tick(ctx);
  EXPECT_EQ(ctx->tag_point[0], 7.0f);
  EXPECT_EQ(ctx->tag_point[2], 9.0f);

  // a position that cannot be read leaves the point where it was
  g_agent_positions.erase(tag);
  combat_tick(ctx);
  EXPECT_EQ(ctx->tag_point[0], 7.0f);

  // without a local player (character flags without bit 3) nothing is read
  ctx->tag_agent = null_agent;
  g_own_character = nullptr;
  combat_tick(ctx);
  EXPECT_EQ(ctx->tag_point[0], 7.0f);
}

TEST_F(passes, combat_seconds_count_only_while_a_squad_combat_runs) {
  combat_tick(ctx);
  EXPECT_EQ(ctx->combat_seconds, 0.0f);
  ctx->combat_start = 123456;
  for (int i = 0; i < 3; i++) combat_tick(ctx);
  EXPECT_NEAR(ctx->combat_seconds, 0.3f, 1e-6f);
  EXPECT_EQ(ctx->shown_combat_seconds, ctx->combat_seconds);

  // a selected history entry shows its own seconds
  static fight_history_entry* entry = reinterpret_cast<fight_history_entry*>(0x1000);
  ctx->selected_history = entry;
  g_worker_hooks.history_combat_seconds = [](fight_history_entry* e) { return e == entry ? 42.5f : -1.0f; };
  combat_tick(ctx);
  EXPECT_EQ(ctx->shown_combat_seconds, 42.5f);
  EXPECT_NEAR(ctx->combat_seconds, 0.4f, 1e-6f);
  ctx->selected_history = nullptr;
}

// ---- combat tick: the low tick-rate notice ----

TEST_F(passes, a_low_tick_rate_is_announced_at_most_every_500_ms) {
  struct rate_case {
    const char* name;
    uint32_t ticks;
    uint64_t span;
    bool announced;
    uint64_t src;
  };
  const rate_case cases[] = {
      {"19.99 per second", 1999, 100000, true, 5},
      {"19.5 per second", 39, 2000, true, 5},
      {"not measured (0)", 0, 0, true, 25},
      {"exactly 20", 20, 1000, false, 0},
      {"25 per second", 25, 1000, false, 0},
  };
  fake_clock clock(100000);
  for (const rate_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ticks) set_tick_rate(c.ticks, c.span);
    else clear_server_clock();
    if (std::string(c.name) == "exactly 20") {
      ASSERT_EQ(get_tick_rate(), 20.0f);
    }
    ctx->low_tick_rate_notice_time = 0;
    fake_clock::now += 10000;

    announce_low_tick_rate(ctx);
    std::vector<combat_event> got = take_events();
    if (!c.announced) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    combat_event want = blank_event(0x01E7);
    want.ev.time = fake_clock::now;
    want.ev.state_change = 43;
    want.ev.src = c.src;
    expect_same_event(got[0], want, 0, 0, false);
    EXPECT_EQ(ctx->low_tick_rate_notice_time, fake_clock::now);

    // 500 ms later is not yet more than 500 ms
    fake_clock::now += 500;
    announce_low_tick_rate(ctx);
    EXPECT_TRUE(take_events().empty());
    fake_clock::now += 1;
    announce_low_tick_rate(ctx);
    EXPECT_EQ(take_events().size(), 1u);
  }
}

TEST_F(passes, the_low_tick_rate_notice_spacing_survives_the_clock_wrap) {
  fake_clock clock(0xFFFFFF00u);
  set_tick_rate(10, 1000);
  announce_low_tick_rate(ctx);
  ASSERT_EQ(take_events().size(), 1u);
  fake_clock::now = 0x00000100u;  // 512 ms later, across the wrap
  announce_low_tick_rate(ctx);
  EXPECT_EQ(take_events().size(), 1u);
  fake_clock::now = 0x00000200u;  // 256 ms after that
  announce_low_tick_rate(ctx);
  EXPECT_TRUE(take_events().empty());
}

// ---- combat tick: squad markers ----

float* marker_at(void* squad, uint32_t i) {
  return reinterpret_cast<float*>(static_cast<uint8_t*>(squad) + 328 + 16 * i);
}

void place_marker(void* squad, uint32_t i, float x, float y, float z) {
  float* m = marker_at(squad, i);
  m[0] = x;
  m[1] = y;
  m[2] = z;
}

void expect_marker_event(const combat_event& e, uint32_t i, const float* p, uint32_t now) {
  combat_event want = blank_event(0x01E7);
  want.ev.time = now;
  want.ev.state_change = 53;
  want.ev.skill_id = i;
  std::memcpy(reinterpret_cast<uint8_t*>(&want) + 8, p, 12);
  expect_same_event(e, want, 0, 0, false);
}

TEST_F(passes, a_moved_squad_marker_is_announced_once) {
  fake_clock clock(70000);
  layout_squad* squad = set_fake_squad(1);
  announce_squad_markers(ctx);
  EXPECT_TRUE(take_events().empty()) << "unplaced markers stay quiet";

  place_marker(squad, 3, 100.5f, -20.25f, 7.0f);
  announce_squad_markers(ctx);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  expect_marker_event(got[0], 3, marker_at(squad, 3), 70000);
  EXPECT_EQ(ctx->squad_markers[3][0], 100.5f);

  announce_squad_markers(ctx);
  EXPECT_TRUE(take_events().empty()) << "an unchanged marker queues nothing";

  // a combat start zeroes the stored block: every placed marker comes again
  place_marker(squad, 0, 1, 1, 1);
  announce_squad_markers(ctx);
  ASSERT_EQ(take_events().size(), 1u);
  std::memset(ctx->squad_markers, 0, sizeof(ctx->squad_markers));
  announce_squad_markers(ctx);
  got = take_events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ev.skill_id, 0u);
  EXPECT_EQ(got[1].ev.skill_id, 3u);
}

TEST_F(passes, a_marker_reading_nan_is_announced_at_every_pass) {
  layout_squad* squad = set_fake_squad(1);
  place_marker(squad, 5, std::numeric_limits<float>::quiet_NaN(), 0, 0);
  for (int pass = 0; pass < 3; pass++) {
    announce_squad_markers(ctx);
    std::vector<combat_event> got = take_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ev.skill_id, 5u);
  }
}

TEST_F(passes, markers_are_skipped_without_a_squad_or_a_readable_block) {
  layout_squad* squad = set_fake_squad(1);
  place_marker(squad, 1, 5, 5, 5);
  squad->present = nullptr;  // the game keeps the object but has no squad
  announce_squad_markers(ctx);
  set_fake_squad(0);
  announce_squad_markers(ctx);
  EXPECT_TRUE(take_events().empty());

  // a squad whose last two marker entries lie on a page that cannot be read:
  // the readable ones are announced, the others left as they were
  guarded_pages pages;
  layout_squad* edge = reinterpret_cast<layout_squad*>(pages.noaccess() - (328 + 16 * 6));
  edge->present = edge;
  for (uint32_t i = 0; i < 6; i++) place_marker(edge, i, 1.0f + i, 0, 0);
  g_fake_game.squad = edge;
  ctx->squad_markers[7][0] = 99.0f;
  announce_squad_markers(ctx);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 6u);
  for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(got[i].ev.skill_id, i);
  EXPECT_EQ(ctx->squad_markers[7][0], 99.0f);
  g_fake_game.squad = nullptr;
}

// ---- combat tick: same-name skill links ----

class skill_links : public passes {
 protected:
  std::vector<uint32_t> named;

  void SetUp() override {
    passes::SetUp();
    ctx->named_skill_list = static_cast<uint32_t*>(alloc_bytes(sizeof(uint32_t) * ctx->skill_count));
  }
  void TearDown() override {
    free_bytes(ctx->named_skill_list);
    ctx->named_skill_list = nullptr;
    passes::TearDown();
  }
  // a skill whose name arrived: appended to the named-skill list
  skill_entry* named_skill(uint32_t id, const char* name, uint16_t first_user_kind) {
    skill_entry* e = skill(id);
    e->name = const_cast<char*>(name);
    e->name_state = 2;
    e->first_user_kind = first_user_kind;
    uint32_t i = 0;
    while (ctx->named_skill_list[i]) i++;
    ctx->named_skill_list[i] = id;
    return e;
  }
};

TEST_F(skill_links, the_first_named_of_a_name_is_canonical_and_lists_the_others) {
  skill_entry* first = named_skill(100, "Flame Burst", 0x3000);
  skill_entry* second = named_skill(200, "Flame Burst", 0x3000);
  skill_entry* npc_kind = named_skill(300, "Flame Burst", 0x2000);
  skill_entry* other = named_skill(400, "Frost Burst", 0x3000);

  link_same_name_skills(ctx);

  EXPECT_EQ(first->canonical, 1);
  EXPECT_EQ(first->alias_ids[0], 200u);
  EXPECT_EQ(first->alias_count, 1);
  EXPECT_EQ(second->canonical, 0);
  EXPECT_EQ(second->second_id, 100u);
  // another first-user kind or another name: canonical of its own
  EXPECT_EQ(npc_kind->canonical, 1);
  EXPECT_EQ(npc_kind->second_id, 0u);
  EXPECT_EQ(other->canonical, 1);
  for (skill_entry* e : {first, second, npc_kind, other}) EXPECT_EQ(e->name_compared, 1);

  // compared once: a later pass changes nothing
  link_same_name_skills(ctx);
  EXPECT_EQ(first->alias_count, 1);
}

TEST_F(skill_links, a_skill_waits_for_its_name_and_its_first_user) {
  skill_entry* a = named_skill(10, "Slash", 0x3000);
  skill_entry* b = named_skill(11, "Slash", 0);  // nobody has used it yet
  skill_entry* c = named_skill(12, "Slash", 0x3000);
  c->name_state = 1;  // its name is still being asked for

  link_same_name_skills(ctx);
  EXPECT_EQ(b->name_compared, 0);
  EXPECT_EQ(c->name_compared, 0);
  EXPECT_EQ(a->alias_count, 0);

  b->first_user_kind = 0x3000;
  c->name_state = 2;
  link_same_name_skills(ctx);
  EXPECT_EQ(b->second_id, 10u);
  EXPECT_EQ(c->second_id, 10u);
  EXPECT_EQ(a->alias_ids[0], 11u);
  EXPECT_EQ(a->alias_ids[1], 12u);
  EXPECT_EQ(a->alias_count, 2);
}

TEST_F(skill_links, a_ninth_alias_is_linked_but_not_listed) {
  skill_entry* canonical = named_skill(1000, "Strike", 0x3000);
  for (uint32_t i = 1; i <= 9; i++) named_skill(1000 + i, "Strike", 0x3000);
  link_same_name_skills(ctx);
  EXPECT_EQ(canonical->alias_count, 8);
  for (uint32_t k = 0; k < 8; k++) EXPECT_EQ(canonical->alias_ids[k], 1001 + k);
  EXPECT_EQ(skill(1009)->second_id, 1000u);
  EXPECT_EQ(skill(1009)->canonical, 0);
}

TEST_F(skill_links, the_walk_ends_at_the_first_zero_slot_and_needs_a_list) {
  skill_entry* a = named_skill(20, "Kick", 0x3000);
  ctx->named_skill_list[1] = 0;
  ctx->named_skill_list[2] = 21;  // beyond the end of the list
  skill_entry* hidden = skill(21);
  hidden->name = const_cast<char*>("Kick");
  hidden->name_state = 2;
  hidden->first_user_kind = 0x3000;
  link_same_name_skills(ctx);
  EXPECT_EQ(a->canonical, 1);
  EXPECT_EQ(hidden->name_compared, 0);

  // an id beyond the table reads entry 0, which has no name
  ctx->named_skill_list[1] = test_skill_count + 5;
  link_same_name_skills(ctx);
  EXPECT_EQ(skill(0)->name_compared, 0);

  // the content set-up failed: no list at all
  uint32_t* list = ctx->named_skill_list;
  ctx->named_skill_list = nullptr;
  link_same_name_skills(ctx);
  combat_tick(ctx);
  ctx->named_skill_list = list;
}

// ---- stats worker: the squad agents for the windows ----

std::vector<agent_record*> g_refreshed;
uint32_t g_refresh_order = 0;
uint32_t g_purge_order = 0;

TEST_F(passes, the_stats_pass_collects_up_to_50_squad_agents_with_their_row_flag) {
  std::vector<agent_record*> squad;
  make_agent(1, agent_kind_npc);  // not in the squad
  for (uint16_t i = 0; i < 60; i++) {
    agent_record* a = make_agent(uint16_t(100 + i), agent_kind_player);
    a->in_squad = 1;
    a->in_combat = i % 2;
    a->row_in_combat = 7;
    squad.push_back(a);
  }
  remove_fake_agent(100);  // the first squad member left: no longer live

  g_refreshed.clear();
  g_refresh_order = g_purge_order = 0;
  static uint32_t order;
  order = 0;
  g_worker_hooks.purge_saved_agents = [](combat_context*) { g_purge_order = ++order; };
  static int detail_passes;
  detail_passes = 0;
  g_worker_hooks.refresh_detail_windows = [](combat_context*) { detail_passes++; };
  g_worker_hooks.refresh_area_stats_windows = [](combat_context*, uint32_t n, agent_record** agents) {
    g_refresh_order = ++order;
    g_refreshed.assign(agents, agents + n);
  };
  // the area buffs windows' refresh holds the real routine: a counting
  // stand-in tells that it was called
  g_worker_hooks.refresh_area_buffs_windows = [](combat_context*, uint32_t, agent_record**) {
    InterlockedIncrement(&g_worker_hook_calls[whook_refresh_area_buffs_windows]);
  };
  refresh_panels(ctx);

  EXPECT_EQ(g_purge_order, 1u);
  EXPECT_EQ(g_refresh_order, 2u);
  ASSERT_EQ(g_refreshed.size(), 50u);
  for (size_t i = 0; i < 50; i++) {
    EXPECT_EQ(g_refreshed[i], squad[i + 1]);
    EXPECT_EQ(g_refreshed[i]->row_in_combat, g_refreshed[i]->in_combat);
  }
  EXPECT_EQ(squad[51]->row_in_combat, 7) << "beyond the 50th nothing is touched";
  EXPECT_EQ(g_worker_hook_calls[whook_refresh_area_buffs_windows], 1);
  EXPECT_EQ(detail_passes, 1);
  EXPECT_EQ(g_worker_hook_calls[whook_refresh_squad_graphs_window], 1);

  // the agent lock is free again for the windows
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void*) -> DWORD { return TryEnterCriticalSection(&g_combat_context.agent_lock) ? 1 : 0; }, nullptr, 0,
      nullptr);
  WaitForSingleObject(t, 5000);
  DWORD entered = 0;
  GetExitCodeThread(t, &entered);
  CloseHandle(t);
  EXPECT_EQ(entered, 1u);
}

TEST_F(passes, a_window_refresh_is_due_after_its_interval_across_the_clock_wrap) {
  struct due_case {
    uint64_t last;
    uint32_t interval;
    uint32_t now;
    int due;
  };
  const due_case cases[] = {
      {1000, 50, 1050, 0},        {1000, 50, 1051, 1},
      {1000, 950, 1950, 0},       {1000, 950, 1951, 1},
      {0xFFFFFF00, 950, 0x100, 0},  // 512 ms across the wrap
      {0xFFFFFF00, 950, 0x300, 1},  // 1024 ms across the wrap
  };
  for (const due_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " + " << c.interval << " at " << c.now);
    uint64_t last = c.last;
    EXPECT_EQ(panel_refresh_due(&last, c.interval, c.now), c.due);
    EXPECT_EQ(last, c.due ? c.now : c.last);
  }
  // an area stats window without the squad-duration option (50 ms) is
  // refreshed at every pass of the 100 ms stats worker
  uint64_t last = 0;
  int refreshed = 0;
  for (uint32_t pass = 1; pass <= 10; pass++) refreshed += panel_refresh_due(&last, 50, 5000 + pass * 100);
  EXPECT_EQ(refreshed, 10);
  last = 0;
  refreshed = 0;
  for (uint32_t pass = 1; pass <= 20; pass++) refreshed += panel_refresh_due(&last, 950, 5000 + pass * 100);
  EXPECT_EQ(refreshed, 2);
}

}  // namespace

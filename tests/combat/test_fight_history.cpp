// The fight history and the views of a fight: entries made at a combat's
// stop, selections through the stats worker (and a selection whose entry was
// trimmed before it ran), the views get_fight_view gives, and the viewing
// copies of a segment or a history row.
#include "combat/fight_history.h"
#include "combat/fight_segments.h"
#include "combat/fight_view.h"
#include "combat/squad_combat.h"
#include "stats_fixture.h"

namespace {

HANDLE g_hold;  // a queued call that waits on it keeps the worker busy
void CALLBACK hold_worker(ULONG_PTR) { WaitForSingleObject(g_hold, 10000); }

class history : public stats_test {
 protected:
  fake_clock* clock = nullptr;
  consumer_thread stats_worker;

  void SetUp() override {
    stats_test::SetUp();
    clock = new fake_clock(11000000);
    stats_worker.start();
    g_worker_state.stats_worker = stats_worker.thread;
    g_hold = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_settings.history_length = 10;
    g_settings.target_mb_usage = 100000;
  }
  void TearDown() override {
    SetEvent(g_hold);
    g_worker_state.stats_worker = INVALID_HANDLE_VALUE;
    stats_worker.finish();
    CloseHandle(g_hold);
    delete clock;
    stats_test::TearDown();
  }

  agent_record* squad_member(uint16_t instance, float damage, uint32_t pooled = 1) {
    fake_agent* f = nullptr;
    agent_record* a = make_agent(instance, agent_kind_player, &f);
    a->in_squad = 1;
    a->log_pool = new_item_pool(16, sizeof(combat_event));
    a->stats.squad_counters[9] = damage;
    for (uint32_t i = 0; i < pooled; i++) {
      combat_event e = blank_event(0);
      e.ev.skill_id = instance;
      append_pool_item(a->log_pool, &e);
    }
    return a;
  }
  void departed(uint64_t id, float damage) {
    saved_agent_entry e{};
    e.agent_id = id;
    e.stats.squad_counters[9] = damage;
    e.log_pool = new_item_pool(16, sizeof(combat_event));
    push_list_front(ctx->saved_agents, &e);
  }
  fight_history_entry* stopped_fight() {
    ctx->combat_start = fake_clock::now - 90000;
    ctx->last_relevant_hit = fake_clock::now - 2000;
    ctx->combat_seconds = 88.5f;
    enter_combat_lock(ctx);
    add_history_entry(ctx);
    leave_combat_lock(ctx);
    ctx->combat_start = 0;
    return ctx->history_head;
  }
  uint32_t history_count() {
    uint32_t n = 0;
    for (fight_history_entry* h = ctx->history_head; h; h = h->next) n++;
    return n;
  }
};

TEST_F(history, an_entry_takes_live_members_first_and_departed_ones_last) {
  agent_record* a = squad_member(101, 10);
  agent_record* outsider = member(102, agent_kind_player, 0, 1);
  agent_record* b = squad_member(103, 20);
  agent_record* c = squad_member(104, 30);
  departed(9001, 40);
  departed(9002, 50);  // the newest
  item_pool* a_pool = a->log_pool;
  ctx->combat_start_local_time = 1700000000;
  ctx->fight_name_entry = ctx->pve_name_entry;
  strcpy(ctx->pve_name_entry->name, "PvE");
  fight_history_entry* h = stopped_fight();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->row_count, 5u);
  uint64_t ids[] = {a->id, b->id, c->id, 9002, 9001};
  float damage[] = {10, 20, 30, 50, 40};
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(h->rows[i].agent_id, ids[i]) << i;
    EXPECT_EQ(h->rows[i].squad_counters[9], damage[i]) << i;
    EXPECT_NE(h->row_pools[i], nullptr);
  }
  EXPECT_EQ(h->row_pools[0], a_pool);  // moved: the entry owns it
  EXPECT_NE(a->log_pool, a_pool);
  EXPECT_EQ(count_pool_items(a->log_pool), 0u);
  EXPECT_EQ(a->stats.agent_id, 0u);  // the live record keeps 0
  for (void* n = get_list_first(ctx->saved_agents); n; n = get_list_next(ctx->saved_agents, n))
    EXPECT_EQ(static_cast<saved_agent_entry*>(n)->log_pool, nullptr);
  EXPECT_EQ(h->creation_time, fake_clock::now);
  EXPECT_EQ(h->combat_start, fake_clock::now - 90000u);
  EXPECT_EQ(h->last_relevant_hit, fake_clock::now - 2000u);
  EXPECT_EQ(h->combat_seconds, 88.5f);
  EXPECT_STREQ(h->duration_text, "1m30s");
  EXPECT_EQ(strlen(h->start_text), 8u);
  EXPECT_STREQ(h->fight_name, "PvE");
  EXPECT_EQ(outsider->log_pool, nullptr);
  // the next entry comes first in the list
  fight_history_entry* second = stopped_fight();
  EXPECT_EQ(second->next, h);
  EXPECT_STREQ(second->fight_name, "PvE");
}

TEST_F(history, a_squad_of_more_than_50_keeps_the_first_50) {
  std::vector<agent_record*> members;
  for (uint16_t i = 0; i < 52; i++) members.push_back(squad_member(200 + i, i));
  departed(9001, 1);
  item_pool* fifty_first = members[50]->log_pool;
  fight_history_entry* h = stopped_fight();
  EXPECT_EQ(h->row_count, 50u);
  EXPECT_EQ(h->rows[49].agent_id, members[49]->id);
  EXPECT_EQ(members[50]->log_pool, fifty_first);  // no row: it keeps its pool
  EXPECT_NE(static_cast<saved_agent_entry*>(get_list_first(ctx->saved_agents))->log_pool, nullptr);
}

TEST_F(history, selections_run_on_the_stats_worker) {
  agent_record* a = squad_member(101, 10, 3);
  agent_record* b = squad_member(102, 20, 2);
  fight_history_entry* old = stopped_fight();
  fight_history_entry* newest = stopped_fight();
  (void)newest;
  ctx->view_window[0] = 5;
  ctx->view_window[1] = 6;

  // 0 refreshes the windows only
  queue_history_refresh(ctx, 0);
  stats_worker.drain();
  EXPECT_EQ(ctx->selected_history, nullptr);
  EXPECT_EQ(ctx->view_window[0], 5u);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_area_stats_refreshes], 1);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_area_buffs_refreshes], 1);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_detail_refreshes], 1);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_squad_graphs_refresh], 1);
  select_history_apc(0);
  EXPECT_EQ(ctx->selected_history, nullptr);

  // an entry: each member views its row of it
  queue_history_refresh(ctx, reinterpret_cast<uintptr_t>(old));
  stats_worker.drain();
  EXPECT_EQ(ctx->selected_history, old);
  EXPECT_EQ(ctx->view_window[0], 0u);
  ASSERT_NE(a->viewed_segment, nullptr);
  EXPECT_EQ(a->viewed_segment, a->viewing_copy);
  EXPECT_EQ(a->viewed_segment->stats.squad_counters[9], 10.0f);
  EXPECT_EQ(count_pool_items(a->viewed_segment->pool), 3u);
  EXPECT_EQ(count_pool_items(b->viewed_segment->pool), 2u);
  EXPECT_EQ(a->viewed_segment->start_ms, old->combat_start);
  EXPECT_EQ(a->viewed_segment->end_ms, old->last_relevant_hit);
  EXPECT_STREQ(a->viewed_segment->duration_text, old->duration_text);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_area_stats_refreshes], 2);

  // 1: the current fight again
  a->view_window[0] = 1;
  ctx->view_window[0] = 7;
  ctx->view_window[1] = 8;
  queue_history_refresh(ctx, 1);
  stats_worker.drain();
  EXPECT_EQ(ctx->selected_history, nullptr);
  EXPECT_EQ(a->viewed_segment, nullptr);
  EXPECT_EQ(b->viewed_segment, nullptr);
  EXPECT_EQ(ctx->view_window[0], 0u);
  EXPECT_EQ(ctx->view_window[1], 0u);
}

// A selection queued from the history menu may run after the stats worker's
// trim freed its entry: it finds the entry in the list or does nothing.
TEST_F(history, a_selection_whose_entry_was_trimmed_meanwhile_selects_nothing) {
  agent_record* a = squad_member(101, 10);
  fight_history_entry* oldest = stopped_fight();
  stopped_fight();
  stopped_fight();
  ASSERT_TRUE(QueueUserAPC(hold_worker, stats_worker.thread, 0));
  queue_history_refresh(ctx, reinterpret_cast<uintptr_t>(oldest));
  g_settings.history_length = 2;
  ctx->last_trim = 0;
  fake_clock::now += 20000;
  ASSERT_EQ(trim_fight_history(ctx), 1);  // the oldest is freed
  ASSERT_EQ(history_count(), 2u);
  SetEvent(g_hold);
  stats_worker.drain();
  EXPECT_EQ(ctx->selected_history, nullptr);
  EXPECT_EQ(a->viewed_segment, nullptr);

  // an entry that is not what the selection named (a new entry at the same
  // place) is not taken for it either
  ResetEvent(g_hold);
  fight_history_entry* head = ctx->history_head;
  ASSERT_TRUE(QueueUserAPC(hold_worker, stats_worker.thread, 0));
  queue_history_refresh(ctx, reinterpret_cast<uintptr_t>(head));
  head->creation_time += 1;
  SetEvent(g_hold);
  stats_worker.drain();
  EXPECT_EQ(ctx->selected_history, nullptr);

  // an address never listed is not looked into at all
  queue_history_refresh(ctx, 0x12345678);
  stats_worker.drain();
  EXPECT_EQ(ctx->selected_history, nullptr);
}

TEST_F(history, views_of_the_agents_own_fight_a_segment_or_the_squads_combat) {
  agent_record* a = squad_member(101, 10);
  a->combat_enter_time = 1000;
  a->last_hit_time = 2000;
  a->profession = 3;
  agent_fight_segment* seg = static_cast<agent_fight_segment*>(alloc_bytes(sizeof(agent_fight_segment)));
  seg->start_ms = 100;
  seg->end_ms = 200;
  seg->profession = 8;
  seg->pool = new_item_pool(4, sizeof(combat_event));
  fight_view v;

  get_fight_view(a, &v, 0);  // no segment yet: the current fight
  EXPECT_EQ(v.start_ms, 1000u);
  EXPECT_EQ(v.end_ms, 2000u);
  EXPECT_EQ(v.profession, 3u);
  EXPECT_EQ(v.events, a->event_pool);
  EXPECT_EQ(v.stats, &a->stats);
  EXPECT_EQ(v.saved, 0);

  a->last_segment = seg;
  a->in_combat = 0;
  get_fight_view(a, &v, 0);  // out of combat: the last closed fight
  EXPECT_EQ(v.start_ms, 100u);
  EXPECT_EQ(v.profession, 8u);
  EXPECT_EQ(v.events, seg->pool);
  EXPECT_EQ(v.stats, &seg->stats);
  a->in_combat = 1;
  get_fight_view(a, &v, 0);
  EXPECT_EQ(v.start_ms, 1000u);
  a->view_window[0] = 1500;
  a->view_window[1] = 1600;
  get_fight_view(a, &v, 0);
  EXPECT_EQ(v.start_ms, 1500u);
  EXPECT_EQ(v.end_ms, 1600u);
  a->view_window[1] = 0;  // one end only: no window
  get_fight_view(a, &v, 0);
  EXPECT_EQ(v.end_ms, 2000u);

  // a selected segment
  select_agent_segment(a, seg);
  get_fight_view(a, &v, 0);
  EXPECT_EQ(v.saved, 1);
  EXPECT_EQ(v.start_ms, 100u);
  EXPECT_EQ(v.events, a->viewing_copy->pool);
  EXPECT_EQ(a->view_window[0], 0u);

  // the squad's combat: combat start to last relevant hit, the log pool
  a->viewed_segment = nullptr;
  ctx->combat_start = 5000;
  ctx->last_relevant_hit = 9000;
  get_fight_view(a, &v, 1);
  EXPECT_EQ(v.start_ms, 5000u);
  EXPECT_EQ(v.end_ms, 9000u);
  EXPECT_EQ(v.events, a->log_pool);
  EXPECT_EQ(v.stats, &a->stats);
  EXPECT_EQ(v.saved, 0);
  ctx->view_window[0] = 6000;
  ctx->view_window[1] = 7000;
  get_fight_view(a, &v, 1);
  EXPECT_EQ(v.start_ms, 6000u);
  EXPECT_EQ(v.end_ms, 7000u);
  ctx->view_window[0] = ctx->view_window[1] = 0;

  // without a pool the view gets the shared empty one
  item_pool* log = a->log_pool;
  a->log_pool = nullptr;
  get_fight_view(a, &v, 1);
  EXPECT_EQ(v.events, ctx->empty_pool);
  a->log_pool = log;
}

TEST_F(history, squad_views_of_the_history) {
  agent_record* a = squad_member(101, 10, 2);
  a->profession = 3;
  fight_history_entry* first = stopped_fight();
  a->stats.squad_counters[9] = 99;
  fight_history_entry* newest = stopped_fight();
  fight_view v;
  // no combat, nothing selected: the newest entry, not marked saved
  get_fight_view(a, &v, 1);
  EXPECT_EQ(v.start_ms, newest->combat_start);
  EXPECT_EQ(v.stats, &newest->rows[0]);
  EXPECT_EQ(v.stats->squad_counters[9], 99.0f);
  EXPECT_EQ(v.events, newest->row_pools[0]);
  EXPECT_EQ(v.saved, 0);
  // a selected entry
  enter_combat_lock(ctx);
  select_history_entry(ctx, first);
  leave_combat_lock(ctx);
  get_fight_view(a, &v, 1);
  EXPECT_EQ(v.stats, &first->rows[0]);
  EXPECT_EQ(count_pool_items(v.events), 2u);
  EXPECT_EQ(v.saved, 1);
  // while a combat runs and nothing is selected: the combat itself
  enter_combat_lock(ctx);
  select_history_entry(ctx, nullptr);
  leave_combat_lock(ctx);
  ctx->combat_start = fake_clock::now;
  get_fight_view(a, &v, 1);
  EXPECT_EQ(v.events, a->log_pool);
}

TEST_F(history, viewing_copies_hold_their_own_events) {
  agent_record* a = squad_member(101, 10);
  agent_fight_segment* seg = static_cast<agent_fight_segment*>(alloc_bytes(sizeof(agent_fight_segment)));
  seg->pool = new_item_pool(4, sizeof(combat_event));
  seg->older = seg;  // never followed in a copy
  seg->stats.fight_counters[9] = 77;
  strcpy(seg->duration_text, "12s");
  for (int i = 0; i < 5; i++) {
    combat_event e = blank_event(0);
    append_pool_item(seg->pool, &e);
  }
  a->view_window[0] = 3;
  select_agent_segment(a, seg);
  agent_fight_segment* copy = a->viewed_segment;
  ASSERT_EQ(copy, a->viewing_copy);
  EXPECT_NE(copy->pool, seg->pool);
  EXPECT_EQ(count_pool_items(copy->pool), 5u);
  EXPECT_EQ(copy->older, nullptr);
  EXPECT_EQ(copy->source, seg);
  EXPECT_EQ(copy->stats.fight_counters[9], 77.0f);
  EXPECT_STREQ(copy->duration_text, "12s");
  EXPECT_EQ(a->view_window[0], 0u);
  // a second selection reuses the copy
  select_agent_segment(a, seg);
  EXPECT_EQ(a->viewed_segment, copy);
  EXPECT_EQ(count_pool_items(copy->pool), 5u);

  // a history row the agent has no part in shows empty statistics
  squad_member(102, 0);
  fight_history_entry* h = stopped_fight();
  agent_record* newcomer = member(103, agent_kind_player, 1, 0);
  newcomer->profession = 6;
  newcomer->stats.squad_counters[9] = 5;
  select_history_segment(newcomer, h);
  ASSERT_NE(newcomer->viewed_segment, nullptr);
  EXPECT_EQ(newcomer->viewed_segment->stats.squad_counters[9], 0.0f);
  EXPECT_EQ(newcomer->viewed_segment->profession, 6u);
  EXPECT_EQ(count_pool_items(newcomer->viewed_segment->pool), 0u);
  // an entry no longer listed is not looked into
  agent_record* other = member(104, agent_kind_player, 1, 0);
  fight_history_entry stale{};
  select_history_segment(other, &stale);
  EXPECT_EQ(other->viewed_segment, nullptr);
}

TEST_F(history, an_agent_moves_when_its_game_velocity_is_not_zero) {
  fake_agent* f = nullptr;
  agent_record* a = make_agent(150, agent_kind_player, &f);
  EXPECT_EQ(is_moving(a), 0);
  f->motion->velocity[1] = 0.5f;
  EXPECT_EQ(is_moving(a), 1);
  f->motion->velocity[1] = 0.0f;
  f->motion->velocity[2] = -2.0f;
  EXPECT_EQ(is_moving(a), 1);
  f->motion->usable = 0;  // no usable motion object
  EXPECT_EQ(is_moving(a), 0);
  f->motion->usable = 1;
  remove_fake_agent(150);  // gone from the game
  EXPECT_EQ(is_moving(a), 0);
}

}  // namespace

namespace {

class leaving : public history {};

// The local player's agent leaving the map stops the combat from inside its
// removal: its statistics are in the saved entries by then, and the entry
// must hold them once, with its events.
TEST_F(leaving, the_local_player_leaving_during_a_combat_has_one_row) {
  g_settings.minimum_fight_duration = 0;
  g_settings.boss_encounter_saving = 0;
  fake_agent* f = nullptr;
  agent_record* self = spawn_self(300, &f);
  update_agent_kind(self);
  ASSERT_EQ(ctx->self_agent, self);
  agent_record* mate = spawn_player(301, L"Mate", 0x10);
  update_agent_kind(mate);
  ctx->pve_map = 1;
  start_combat(ctx);
  ctx->player_interaction = 1;
  combat_event e = blank_event(0);
  append_pool_item(self->log_pool, &e);
  append_pool_item(self->log_pool, &e);
  self->stats.squad_counters[9] = 42.0f;
  fake_clock::now += 5000;
  remove_agent(self);
  ASSERT_EQ(ctx->combat_start, 0u);
  fight_history_entry* h = ctx->history_head;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->row_count, 2u);
  int rows_of_self = 0;
  for (uint32_t i = 0; i < h->row_count; i++) {
    if (h->rows[i].agent_id != self->id) continue;
    rows_of_self++;
    EXPECT_EQ(h->rows[i].squad_counters[9], 42.0f);
    ASSERT_NE(h->row_pools[i], nullptr);
    EXPECT_EQ(count_pool_items(h->row_pools[i]), 2u);
  }
  EXPECT_EQ(rows_of_self, 1);
  EXPECT_EQ(h->rows[0].agent_id, mate->id);  // the live member first
  (void)f;
}

}  // namespace

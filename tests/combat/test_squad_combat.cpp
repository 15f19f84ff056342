// The squad combat: its start, the end test on a scripted timeline, the stop
// with the save decision and its messages, the request a saved log hands to
// its save thread, the participation counts, the purge of departed members
// and old history, and the two statistics resets.
#include <ctime>

#include "combat/event_hooks.h"
#include "combat/fight_history.h"
#include "combat/fight_segments.h"
#include "combat/game_clock.h"
#include "combat/squad_combat.h"
#include "combat/buff_tracking.h"
#include "evtc/log_agent.h"
#include "evtc/log_save_request.h"
#include "stats_fixture.h"

namespace {

// What the save thread was handed, copied there.
struct seen_request {
  // The pointers in this copy are compared by address and not followed, because capture_save frees
  // the request before it signals. What a test needs from behind them is copied into the fields
  // below.
  log_save_request request;
  uint32_t events, agents;
  std::wstring player, guild;
  // Starts true and falls to false at the first non-zero character of the request's path buffer.
  bool path_zeroed;
  uint32_t squad_agents;
};
// Written on the save thread and read on the test thread, so a test has to wait for g_saved_signal
// before it looks here.
seen_request g_seen;
// An auto-reset event: one successful wait consumes one signal, which pairs a wait with the save
// that set it.
HANDLE g_saved_signal;
// Counts on the save thread. The decision table compares it before and after a stop to show that a
// refused log reached no save thread.
volatile LONG g_saves;

// Stands in for the save thread's routine. The order matters: everything is read out of the
// request first, then the request is freed, and the signal comes last, so that a woken test finds
// g_seen complete.
DWORD capture_save(log_save_request* r) {
  g_seen.request = *r;
  g_seen.events = count_pool_items(r->events);
  g_seen.agents = count_pool_items(r->agents);
  g_seen.player = r->player_folder_name;
  g_seen.guild = r->guild_folder_name;
  g_seen.path_zeroed = true;
  // The buffer size is in bytes and a wide character takes two on Windows, hence the halved bound.
  for (uint32_t i = 0; i < save_path_bytes / 2; i++) g_seen.path_zeroed &= r->path[i] == 0;
  uint32_t squad = 0, enemies = 0;
  count_log_participation(r->agents, &squad, &enemies);
  g_seen.squad_agents = squad;
  free_log_save_request(r);
  InterlockedIncrement(&g_saves);
  SetEvent(g_saved_signal);
  return 0;
}

std::vector<evtc_event> g_delivered;
// Takes the place of the area delivery. It keeps a copy of the event and expects both agents to be
// null, since the stop delivers its deferred events without looking up their source or target.
combat_notice* capture_delivery(combat_context*, const evtc_event* e, agent_record* src, agent_record* dst) {
  EXPECT_EQ(src, nullptr);
  EXPECT_EQ(dst, nullptr);
  g_delivered.push_back(*e);
  return nullptr;
}

// SetUp puts -1 here, so a test can tell a call with some kind from no call at all.
int g_header_kind;
item_pool* g_header_list;
void capture_header(combat_context*, item_pool* events, int kind) {
  g_header_kind = kind;
  g_header_list = events;
}

// Fixture for the squad combat. It lays a movable clock under the statistics fixture, reroutes the
// save thread, the area delivery and the log header to the captures above, and runs a real worker
// thread for the queued refreshes. Tests of the stop set up a running combat by hand through
// running_combat; tests of the start and the end test go through start_combat.
class squad : public stats_test {
 protected:
  // Owned by the fixture from SetUp to TearDown. Tests move time through the static
  // fake_clock::now, in milliseconds.
  fake_clock* clock = nullptr;
  // Work queued here runs on another thread, so a test drains it before it reads the hook call
  // counts.
  consumer_thread stats_worker;

  void SetUp() override {
    stats_test::SetUp();
    // 9000000 ms is 150 minutes, which leaves room for tests that set times in the past; the purge
    // test goes back 360001 ms without passing zero.
    clock = new fake_clock(9000000);
    g_saved_signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    g_saves = 0;
    // The captures go in after the base class has set up, so that they replace whatever hooks it
    // installed.
    g_squad_hooks.save_log_thread = capture_save;
    g_event_hooks.deliver_area_event = capture_delivery;
    g_later_hooks.add_log_header_events = capture_header;
    g_delivered.clear();
    g_header_kind = -1;
    g_header_list = nullptr;
    stats_worker.start();
    // The handle is published once the thread has been started, because the code under test queues
    // its refreshes to this handle.
    g_worker_state.stats_worker = stats_worker.thread;
    settings_values& s = g_settings;
    // A baseline that lets logs through: saving is on for both kinds, and the squad and enemy
    // limits are at values that refuse nothing. The decision table overwrites seven of these
    // settings per row; the minimum durations of 10 s and 3 s stay as set here, and its short rows
    // of 9, 2 and 1 s are chosen around them.
    s.boss_encounter_saving = 1;
    s.boss_encounter_savewvw = 1;
    s.minimum_log_duration_pve = 10;
    s.minimum_log_duration = 10;
    s.minimum_fight_duration = 3;
    s.boss_encounter_minsq = 0;
    s.boss_encounter_maxsq = 50;
    s.boss_encounter_pctsq = 0;
    s.boss_encounter_minenemy = 0;
    s.ignore_wvw_conditions_historical = 0;
    s.wvwinactive = 15;
    s.history_length = 10;
    s.history_length_individual = 10;
    // High enough that memory use does not trim the history by itself; the purge test sets it to 0
    // to get the opposite.
    s.target_mb_usage = 100000;
    s.historyselfonly2 = 0;
  }
  void TearDown() override {
    reset_event_hooks();
    // The handle is withdrawn before the thread finishes, so nothing can be queued to a worker
    // that is about to end.
    g_worker_state.stats_worker = INVALID_HANDLE_VALUE;
    stats_worker.finish();
    CloseHandle(g_saved_signal);
    delete clock;
    stats_test::TearDown();
  }

  // Walks the list rather than trusting a counter. The history grows from row to row in the
  // decision table, so that test compares differences.
  uint32_t history_count() {
    uint32_t n = 0;
    for (fight_history_entry* h = ctx->history_head; h; h = h->next) n++;
    return n;
  }

  // a running combat of the given length, with only the given log agents
  void running_combat(uint32_t seconds, uint16_t pve, uint16_t map_type, uint16_t wvw) {
    // The extra half second keeps the length away from a whole-second edge: 9 gives 9500 ms, which
    // is under the 10 s minimum whether it is compared in seconds or in milliseconds.
    ctx->combat_start = fake_clock::now - seconds * 1000 - 500;
    ctx->pve_log = pve;
    ctx->map_type_log = map_type;
    ctx->wvw_log = wvw;
    ctx->squad_state = 1;
    // Removes entries left by an earlier combat. Live agents still get into the log, since
    // stop_combat adds them itself: the test of a saved log clears the list here and finds the
    // local player and the mate in the request.
    clear_pool(ctx->encounter_log_agents);
  }
  // Fills the log list directly, without spawning agents. With 5 members and 2 enemies, ids 50000
  // to 50004 get squad 2 and fought_squad 0, and ids 50005 and 50006 get squad 1 and fought_squad
  // 1.
  void log_players(uint32_t squad_members, uint32_t enemies) {
    for (uint32_t i = 0; i < squad_members + enemies; i++) {
      log_agent a{};
      a.agent_id = 50000 + i;
      a.squad = i < squad_members ? 2 : 1;
      a.fought_squad = i < squad_members ? 0 : 1;
      append_pool_item(ctx->encounter_log_agents, &a);
    }
  }

  // the local player, classified: the self agent
  agent_record* self_player(fake_agent** fake_out = nullptr) {
    fake_agent* f = nullptr;
    agent_record* s = spawn_self(300, &f);
    // Spawning alone does not classify the agent; the tests rely on the kind and the squad
    // membership that this call works out.
    update_agent_kind(s);
    if (fake_out) *fake_out = f;
    return s;
  }
  // Callers pass a different identity byte for each player in a test, so that two mates with the
  // same name stay different people.
  agent_record* squad_player(uint16_t instance, uint8_t identity_byte, fake_agent** fake_out = nullptr) {
    agent_record* p = spawn_player(instance, L"Mate", identity_byte, fake_out);
    update_agent_kind(p);
    return p;
  }
};

// Fills the colour placeholder the way the message window does. The text must contain "%s":
// without it find returns npos and replace throws std::out_of_range.
std::string colour(const char* text) {
  std::string s = text;
  size_t at = s.find("%s");
  return s.replace(at, 2, "FFFF60");
}

// ---- the save decision ----

TEST_F(squad, the_save_decision_checks_in_order_and_says_why) {
  struct row {
    const char* what;
    uint32_t seconds;
    uint16_t pve, map_type, wvw;
    uint32_t squad_members, enemies, squad_size;
    uint16_t player_interaction, target_interaction;
    // Copied into the settings before the row runs. ignore_wvw concerns the history alone: the two
    // rows with 4 of 5 members differ in nothing else, both are refused, and just the second
    // leaves a history entry.
    uint32_t saving, savewvw, minsq, maxsq, pctsq, minenemy, ignore_wvw;
    const char* refusal;  // null: saved
    // The number of history entries the stop adds, which is decided apart from the save: a refused
    // log can leave one and a saved log can leave none.
    uint32_t history;
  };
  // Rows that fail more than one condition pin the order: a 1 s fight with saving off reports the
  // disabled saving, not the short duration. The interaction columns differ by kind of log. A PvE
  // save needs target_interaction and a WvW save player_interaction, while a PvE history entry
  // needs player_interaction and a WvW one does not. So PvE with a target but no player
  // interaction is saved and leaves no history.
  const row table[] = {
      {"no map type", 60, 0, 0, 0, 5, 0, 5, 1, 1, 1, 1, 0, 50, 0, 0, 1, "invalid map type", 0},
      {"saving off, even short", 1, 1, 0, 0, 5, 0, 5, 1, 1, 0, 1, 0, 50, 0, 0, 0, "saving disabled", 0},
      {"WvW saving off", 60, 0, 0, 1, 5, 0, 5, 1, 1, 1, 0, 0, 50, 0, 0, 0, "saving disabled", 1},
      {"9 s PvE, 10 needed; history from 3 s", 9, 1, 0, 0, 5, 0, 5, 1, 1, 1, 1, 0, 50, 0, 0, 0, "short duration", 1},
      {"short PvE without interaction", 9, 1, 0, 0, 5, 0, 5, 0, 1, 1, 1, 0, 50, 0, 0, 0, "short duration", 0},
      {"too short for the history too", 2, 1, 0, 0, 5, 0, 5, 1, 1, 1, 1, 0, 50, 0, 0, 0, "short duration", 0},
      {"WvW with 4 of 5", 60, 0, 0, 1, 4, 0, 4, 1, 1, 1, 1, 5, 50, 0, 0, 0, "unmet condition (squad minimum)", 0},
      {"WvW with 4 of 5, history anyway", 60, 0, 0, 1, 4, 0, 4, 1, 1, 1, 1, 5, 50, 0, 0, 1,
       "unmet condition (squad minimum)", 1},
      {"WvW 50 members, 49 allowed", 60, 0, 0, 1, 50, 0, 50, 1, 1, 1, 1, 0, 49, 0, 0, 0,
       "unmet condition (squad maximum)", 0},
      {"WvW 50 members, 50 is no limit", 60, 0, 0, 1, 50, 0, 50, 1, 1, 1, 1, 0, 50, 0, 0, 0, nullptr, 1},
      {"WvW 4 of 10 at 50 percent", 60, 0, 0, 1, 4, 0, 10, 1, 1, 1, 1, 0, 50, 50, 0, 0,
       "unmet condition (squad percent)", 0},
      {"WvW 5 of 10 at 50 percent", 60, 0, 0, 1, 5, 0, 10, 1, 1, 1, 1, 0, 50, 50, 0, 0, nullptr, 1},
      {"150 percent counts as 100: 9 of 10", 60, 0, 0, 1, 9, 0, 10, 1, 1, 1, 1, 0, 50, 150, 0, 0,
       "unmet condition (squad percent)", 0},
      {"150 percent counts as 100: 10 of 10", 60, 0, 0, 1, 10, 0, 10, 1, 1, 1, 1, 0, 50, 150, 0, 0, nullptr, 1},
      {"squad size 0 with members logged", 60, 0, 0, 1, 3, 0, 0, 1, 1, 1, 1, 0, 50, 100, 0, 0, nullptr, 1},
      {"squad size 0 and nobody logged", 60, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 50, 1, 0, 0,
       "unmet condition (squad percent)", 0},
      {"WvW 2 enemies of 3", 60, 0, 0, 1, 5, 2, 5, 1, 1, 1, 1, 0, 50, 0, 3, 0, "unmet condition (enemy minimum)", 0},
      {"WvW 3 enemies of 3", 60, 0, 0, 1, 5, 3, 5, 1, 0, 1, 1, 0, 50, 0, 3, 0, nullptr, 1},
      {"WvW without a player interaction", 60, 0, 0, 1, 5, 0, 5, 0, 1, 1, 1, 0, 50, 0, 0, 0, "no boss interact", 1},
      {"PvE target never chosen", 60, 1, 0, 0, 5, 0, 5, 1, 0, 1, 1, 0, 50, 0, 0, 0, "no boss interact", 1},
      {"PvE with the target", 60, 1, 0, 0, 5, 0, 5, 0, 1, 1, 1, 0, 50, 0, 0, 0, nullptr, 0},
      {"map-type log with the target", 60, 0, 1, 0, 5, 0, 5, 1, 1, 1, 1, 0, 50, 0, 0, 0, nullptr, 1},
      {"PvE squad limits do not apply", 60, 1, 0, 0, 1, 0, 40, 1, 1, 1, 1, 5, 0, 100, 9, 0, nullptr, 1},
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.what);
    settings_values& s = g_settings;
    s.boss_encounter_saving = r.saving;
    s.boss_encounter_savewvw = r.savewvw;
    s.boss_encounter_minsq = r.minsq;
    s.boss_encounter_maxsq = r.maxsq;
    s.boss_encounter_pctsq = r.pctsq;
    s.boss_encounter_minenemy = r.minenemy;
    s.ignore_wvw_conditions_historical = r.ignore_wvw;
    // Taken before the stop, because entries of earlier rows are still in the list.
    uint32_t histories = history_count();
    running_combat(r.seconds, r.pve, r.map_type, r.wvw);
    log_players(r.squad_members, r.enemies);
    ctx->squad_size = r.squad_size;
    ctx->player_interaction = r.player_interaction;
    ctx->target_interaction = r.target_interaction;
    LONG saves = g_saves;
    // Set up right before the stop, so that the texts it collects are those of this row.
    message_watch messages(3);
    stop_combat(ctx);
    std::vector<std::string> said = messages.texts();
    // back() on an empty vector is undefined, so the test has to leave here if nothing was said.
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "squad: <c=#FFFF60>combat stopped</c>");
    if (r.refusal) {
      // Exactly two messages: the reason first, then the end of the combat. A saved log gives just
      // the second one.
      ASSERT_EQ(said.size(), 2u);
      EXPECT_EQ(said[0], std::string("evtc: <c=#FFFF60>log not saved due to ") + r.refusal);
      EXPECT_EQ(g_saves, saves);
    } else {
      EXPECT_EQ(said.size(), 1u);
      // The wait also keeps the rows apart. If a saved row did not consume its signal, the next
      // saved row would pass its wait at once and read the g_seen of this one.
      EXPECT_EQ(WaitForSingleObject(g_saved_signal, 10000), WAIT_OBJECT_0);
      EXPECT_EQ(g_seen.squad_agents, r.squad_members);
    }
    EXPECT_EQ(history_count() - histories, r.history);
    // Refused or saved, the combat is over, and the next row starts from a stopped state.
    EXPECT_EQ(ctx->combat_start, 0u);
  }
}

TEST_F(squad, the_refusal_texts_are_the_messages_of_the_log) {
  EXPECT_EQ(colour(log_save_refusal_text(save_refused_map_type)),
            "evtc: <c=#FFFF60>log not saved due to invalid map type");
  // Acceptance is a null text, not an empty one, so callers can test the pointer.
  EXPECT_EQ(log_save_refusal_text(save_accepted), nullptr);
  // the percent test compares as f32: 2 of 3 meets 66 percent
  log_save_facts f{0, 1, 60, 2, 0, 3, 1, 0};
  log_save_conditions k;
  g_settings.boss_encounter_pctsq = 66;
  evaluate_log_save(&f, &k);
  EXPECT_EQ(k.percent_met, 1);
  // 2 of 3 is 66.67 percent. It passes 66 and fails 67, which shows that the share is not rounded
  // up to a whole percent before the comparison.
  g_settings.boss_encounter_pctsq = 67;
  evaluate_log_save(&f, &k);
  EXPECT_EQ(k.percent_met, 0);
}

// ---- the stop ----

TEST_F(squad, a_saved_log_hands_its_save_thread_everything_and_the_context_starts_afresh) {
  fake_agent* f = nullptr;
  agent_record* self = self_player(&f);
  agent_record* mate = squad_player(301, 0x10);
  running_combat(30, 1, 0, 0);
  // Without the chosen target this PvE log would be refused with "no boss interact" and no request
  // would be made.
  ctx->target_interaction = 1;
  ctx->log_id = 15438;
  ctx->run_on_species = 15429;
  ctx->target_agent_id = 7;
  ctx->reset_pending = 1;
  ctx->reset_done = 1;
  ctx->restart_on_hit = 1;
  name_entry* target = static_cast<name_entry*>(alloc_bytes(sizeof(name_entry)));
  strcpy(target->name, "Sabetha");
  ctx->fight_name_entry = target;
  wcscpy(ctx->player_folder_name, L"Self Player");
  wcscpy(ctx->guild_folder_name, L"Guild Of Tests");
  // The addresses of the buffer and of the event list are kept to show that the request takes over
  // these very objects instead of copies.
  wchar_t* player_buffer = ctx->player_folder_name;
  item_pool* events = ctx->encounter_log_events;
  // One zeroed event already in the log. With the two team events that the stop adds for the
  // logged agents, the request holds three.
  uint8_t team_event[72] = {};
  append_pool_item(events, team_event);
  combat_event deferred = blank_event(defer_extension_delivery);
  deferred.ev.skill_id = 4242;
  append_pool_item(ctx->deferred_events, &deferred);
  item_pool* mate_log = mate->log_pool;
  // The same value in both sets, so that the checks at the end can tell the one that is reset from
  // the one that runs on.
  mate->stats.squad_counters[9] = 5.0f;
  mate->stats.total_counters[9] = 5.0f;
  message_watch messages(3);
  time_t before = time(nullptr);

  stop_combat(ctx);
  // An assertion that ends the test: without the signal g_seen may still be empty or half written.
  ASSERT_EQ(WaitForSingleObject(g_saved_signal, 10000), WAIT_OBJECT_0);
  const log_save_request& r = g_seen.request;
  EXPECT_GE(r.time, before);
  EXPECT_LE(r.time, time(nullptr));
  EXPECT_EQ(r.events, events);
  EXPECT_EQ(g_seen.events, 1u + 2u);  // the old one and the two team events of the logged agents
  EXPECT_EQ(g_seen.agents, 2u);       // the local player and the mate
  EXPECT_EQ(r.log_id, 15438u);
  EXPECT_EQ(r.run_on_species, 15429u);
  EXPECT_EQ(r.fight_name_entry, target);
  EXPECT_EQ(r.player_folder_name, player_buffer);
  EXPECT_EQ(g_seen.player, L"Self Player");
  EXPECT_EQ(g_seen.guild, L"Guild Of Tests");
  EXPECT_TRUE(g_seen.path_zeroed);
  EXPECT_EQ(r.game_context, g_fake_game.context);
  // the context goes on with fresh lists and buffers
  EXPECT_NE(ctx->encounter_log_events, events);
  // The context owns a new, empty list from here on, so events of the next combat cannot mix with
  // those the save thread is working on.
  EXPECT_EQ(count_pool_items(ctx->encounter_log_events), 0u);
  EXPECT_NE(ctx->player_folder_name, player_buffer);
  EXPECT_EQ(ctx->player_folder_name[0], 0);
  EXPECT_EQ(ctx->guild_folder_name[0], 0);

  // the deferred events are delivered as state change 41; the log end queued
  ASSERT_EQ(g_delivered.size(), 1u);
  EXPECT_EQ(g_delivered[0].skill_id, 4242u);
  EXPECT_EQ(g_delivered[0].state_change, 41);
  // This vector has to outlive the pointer below, which refers to an element inside it.
  std::vector<combat_event> queued = take_events();
  const combat_event* end = nullptr;
  for (const combat_event& e : queued)
    if (e.ev.state_change == state_log_end) end = &e;
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end->ev.src, 15438u);
  EXPECT_EQ(end->event_flags, 0x030F);
  // Two clocks meet in this event: its time comes from the fake clock and can be compared exactly,
  // while buff_damage carries the real local time and can only be bounded from below.
  EXPECT_EQ(end->ev.time, fake_clock::now);
  EXPECT_EQ((uint32_t)end->ev.value, get_server_unix_time());
  EXPECT_GE(end->ev.buff_damage, (int32_t)before);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"squad: <c=#FFFF60>combat stopped (Sabetha)</c>"});

  // the combat fields reset; log id, reset pending and restart on hit stay
  EXPECT_EQ(ctx->combat_start, 0u);
  // The target's name entry went out with the request, so the context must fall back to the shared
  // default and not keep the old pointer.
  EXPECT_EQ(ctx->fight_name_entry, ctx->default_name_entry);
  EXPECT_EQ(ctx->run_on_species, 0u);
  EXPECT_EQ(ctx->target_agent_id, 0u);
  EXPECT_EQ(ctx->squad_state, 0u);
  EXPECT_EQ(ctx->target_interaction, 0);
  EXPECT_EQ(ctx->pve_log, 0);
  EXPECT_EQ(ctx->reset_done, 0);
  EXPECT_EQ(ctx->last_relevant_hit, 0u);
  EXPECT_EQ(ctx->log_id, 15438u);
  EXPECT_EQ(ctx->reset_pending, 1);
  EXPECT_EQ(ctx->restart_on_hit, 1);
  // every member starts a new log pool and new squad counters
  EXPECT_NE(mate->log_pool, mate_log);
  // The pool has to be replaced and not just detached, because a member goes on recording after
  // the stop.
  EXPECT_NE(mate->log_pool, nullptr);
  EXPECT_EQ(mate->stats.squad_counters[9], 0.0f);
  EXPECT_EQ(mate->stats.total_counters[9], 5.0f);
  EXPECT_NE(self->log_pool, nullptr);
  (void)f;
  // nothing to stop now
  message_watch later(3);
  // With combat_start at 0 the stop returns without a message, so a second call does no harm.
  stop_combat(ctx);
  EXPECT_TRUE(later.texts().empty());
}

TEST_F(squad, a_refused_log_keeps_nothing_of_it) {
  // No map type is set, so the log is refused before the other conditions count.
  running_combat(30, 0, 0, 0);
  item_pool* events = ctx->encounter_log_events;
  uint8_t e[72] = {};
  // One event is enough to make the list worth replacing; the second half of the test shows that
  // an empty list is kept.
  append_pool_item(events, e);
  stop_combat(ctx);
  EXPECT_NE(ctx->encounter_log_events, events);  // handed to the delayed release
  EXPECT_EQ(count_pool_items(ctx->encounter_log_events), 0u);
  // an empty list stays
  running_combat(30, 0, 0, 0);
  events = ctx->encounter_log_events;
  stop_combat(ctx);
  EXPECT_EQ(ctx->encounter_log_events, events);
}

TEST_F(squad, participation_is_counted_over_the_log_agents) {
  self_player();
  squad_player(301, 0x10);
  agent_record* turncoat = squad_player(302, 0x20);
  turncoat->fought_squad = 1;  // a member that fought the squad is no squad count
  fake_agent* fe = nullptr;
  agent_record* enemy = spawn_player(303, L"Enemy", 0x30, &fe);
  fe->member->in_party = 0;
  // The membership is worked out from the game's data, so the agent must be classified again after
  // in_party has changed. The assertion that follows checks this precondition, without which the
  // enemy count would prove nothing.
  update_agent_kind(enemy);
  ASSERT_EQ(enemy->in_squad, 0);
  enemy->fought_squad = 1;
  agent_record* bystander = spawn_player(304, L"Bystander", 0x40, &fe);
  fe->member->in_party = 0;
  update_agent_kind(bystander);
  agent_record* npc = spawn_classified(305, agent_kind_npc);
  npc->fought_squad = 1;  // not a player: never an enemy count
  g_settings.boss_encounter_minsq = 3;  // two counted: refused
  running_combat(30, 0, 0, 1);
  // Keeps the missing interaction from being a second reason to refuse, next to the squad minimum.
  ctx->player_interaction = 1;
  ctx->squad_size = 3;
  message_watch messages(3);
  stop_combat(ctx);
  EXPECT_EQ(messages.texts()[0], "evtc: <c=#FFFF60>log not saved due to unmet condition (squad minimum)");

  // the same agents counted on their own
  agent_record* all[] = {ctx->self_agent, turncoat, enemy, bystander, npc};
  // The stop has already logged these agents and left them marked. Clearing the mark lets them be
  // added again, this time to a list of the test's own.
  for (agent_record* a : all) a->in_encounter_log = 0;
  item_pool* list = new_item_pool(16, sizeof(log_agent));
  for (agent_record* a : all) add_log_agent(ctx, a, list, nullptr, 0);
  uint32_t squad_count = 0, enemy_count = 0;
  count_log_participation(list, &squad_count, &enemy_count);
  // The mate is not among the agents added here, and the bystander neither belongs to the squad
  // nor fought it, so it counts on neither side.
  EXPECT_EQ(squad_count, 1u);  // the local player (the turncoat fought the squad)
  EXPECT_EQ(enemy_count, 2u);  // the turncoat and the enemy
  delete_item_pool(list);
}

// ---- the start ----

TEST_F(squad, a_combat_start_opens_the_log_and_the_squad_state) {
  fake_agent* fs = nullptr;
  agent_record* self = self_player(&fs);
  // The start takes the guild folder name from this object; the player folder name comes from the
  // local player.
  layout_guild* guild = static_cast<layout_guild*>(alloc_fake_object(sizeof(layout_guild)));
  guild->wide_name = L"Order of Tests";
  fs->player->guild = guild;
  fake_agent* fm = nullptr;
  agent_record* mate = squad_player(301, 0x10, &fm);
  agent_record* fighting = squad_player(302, 0x20);
  fighting->in_combat = 1;
  // The game squad has no entry for this member. Being in combat, it is to keep the subgroup it
  // has.
  fighting->subgroup = 7;
  layout_squad* game_squad = set_fake_squad(1);
  (void)game_squad;
  // The game's subgroup 3 becomes 4 in the agent record.
  add_fake_squad_member(mate->identity, 3);  // the game counts from 0
  mate->stats.squad_counters[9] = 3.0f;
  mate->stats.total_counters[9] = 3.0f;
  // A member that has left keeps its counters in the saved list, and the start has to zero the
  // squad set there as well. The list holds its own copy, so the check reads the list's entry and
  // not this variable.
  saved_agent_entry saved{};
  saved.stats.squad_counters[9] = 2.0f;
  push_list_front(ctx->saved_agents, &saved);
  ctx->pve_map = 1;
  ctx->map_log_map = 0;
  // From here on come leftovers of an earlier combat, set to values that the start has to clear.
  ctx->combat_seconds = 12.0f;
  ctx->squad_markers[3][1] = 5.0f;
  ctx->view_window[0] = 1;
  ctx->view_window[1] = 2;
  ctx->restart_on_hit = 1;
  item_pool* old_agents = ctx->encounter_log_agents;
  item_pool* old_deferred = ctx->deferred_events;
  message_watch messages(3);
  time_t before = time(nullptr);

  start_combat(ctx);
  EXPECT_EQ(ctx->combat_start, fake_clock::now);
  // A new log begins with id 1; other tests put a species id in its place to tell the two apart.
  EXPECT_EQ(ctx->log_id, 1u);
  EXPECT_EQ(ctx->squad_state, 3u);
  EXPECT_EQ(ctx->pve_log, 1);
  EXPECT_EQ(ctx->map_type_log, 0);
  EXPECT_EQ(ctx->wvw_log, 0);
  // The inactivity time of a WvW combat runs from this value, so it begins at the start and not at
  // some hit of the combat before.
  EXPECT_EQ(ctx->last_relevant_hit, fake_clock::now);
  EXPECT_EQ(ctx->restart_on_hit, 0);
  EXPECT_GE(ctx->combat_start_local_time, before);
  EXPECT_EQ(ctx->combat_seconds, 0.0f);
  EXPECT_EQ(ctx->squad_markers[3][1], 0.0f);
  EXPECT_EQ(ctx->view_window[0], 0u);
  EXPECT_EQ(ctx->fight_name_entry, ctx->pve_name_entry);
  EXPECT_NE(ctx->encounter_log_agents, old_agents);
  EXPECT_NE(ctx->deferred_events, old_deferred);
  EXPECT_EQ(std::wstring(ctx->player_folder_name), L"Self Player");
  EXPECT_EQ(std::wstring(ctx->guild_folder_name), L"Order of Tests");
  EXPECT_EQ(g_header_kind, 3);
  // The header events must go into the list the context uses now, or they would be missing from
  // the log that is saved later.
  EXPECT_EQ(g_header_list, ctx->encounter_log_events);
  EXPECT_EQ(messages.texts(), std::vector<std::string>{"squad: <c=#FFFF60>combat started</c>"});
  // the squad's counters start at 0, the totals run on
  EXPECT_EQ(mate->stats.squad_counters[9], 0.0f);
  EXPECT_EQ(mate->stats.total_counters[9], 3.0f);
  EXPECT_EQ(static_cast<saved_agent_entry*>(get_list_first(ctx->saved_agents))->stats.squad_counters[9], 0.0f);
  // subgroups of the members not in combat
  EXPECT_EQ(mate->subgroup, 4);
  EXPECT_EQ(fighting->subgroup, 7);
  // the log start, then every agent announced again into the new log
  std::vector<combat_event> queued = take_events();
  ASSERT_FALSE(queued.empty());
  const combat_event* start = nullptr;
  uint32_t guilds = 0;
  for (const combat_event& e : queued) {
    if (e.ev.state_change == state_log_start) start = &e;
    guilds += e.ev.state_change == state_guild;
  }
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->event_flags, 0x030F);
  EXPECT_EQ(start->ev.src, 1u);
  EXPECT_EQ(start->ev.time, fake_clock::now);
  EXPECT_EQ((uint32_t)start->ev.value, get_server_unix_time());
  EXPECT_GE(start->ev.buff_damage, (int32_t)before);
  EXPECT_EQ(guilds, 3u);  // one per squad player
  // the windows' refreshes, queued to the stats worker
  stats_worker.drain();
  EXPECT_EQ(g_squad_hook_calls[shook_queue_area_stats_refreshes], 1);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_squad_graphs_refresh], 1);

  // a combat that runs is not started again
  uint64_t started = ctx->combat_start;
  // Time moves on so that a wrong second start would show as a changed combat_start.
  fake_clock::now += 1000;
  start_combat(ctx);
  EXPECT_EQ(ctx->combat_start, started);
  EXPECT_EQ(g_squad_hook_calls[shook_queue_area_stats_refreshes], 1);
  (void)self;
  (void)fm;
}

TEST_F(squad, a_combat_on_a_wvw_map_or_with_a_game_mode_buff_is_a_wvw_log) {
  struct {
    uint16_t wvw_map;
    // Copied over three neighbouring buff class slots, beginning with buff_class_category_3.
    uint8_t mode[3];
    uint32_t minenemy;
    // What the start makes of the field: with an enemy minimum of 0 it sets the interaction
    // itself, with a minimum of 2 it leaves it at 0.
    uint16_t target_interaction;
    // The first, second and third buff give 1, 2 and 4. They are not added up: with all three
    // present the event says 1, so the first one found decides.
    int64_t mode_src;  // state change 52's src, -1 none
  } table[] = {
      {1, {0, 0, 0}, 0, 1, -1}, {1, {0, 0, 0}, 2, 0, -1}, {0, {1, 0, 0}, 2, 0, 1},
      {0, {0, 1, 0}, 0, 1, 2},  {0, {0, 0, 1}, 2, 0, 4},  {0, {1, 1, 1}, 2, 0, 1},
  };
  agent_record* self = self_player();
  for (auto& row : table) {
    ctx->wvw_map = row.wvw_map;
    ctx->pve_map = 0;
    // Set in all rows, yet map_type_log stays 0: being a WvW log takes precedence over the map's
    // own log setting.
    ctx->map_log_map = 1;
    g_settings.boss_encounter_minenemy = row.minenemy;
    std::memcpy(&self->buff_class[buff_class_category_3], row.mode, 3);
    ctx->target_interaction = 0;
    // Empties the queue, so that a game mode event found below belongs to this row.
    take_events();
    start_combat(ctx);
    EXPECT_EQ(ctx->fight_name_entry, ctx->wvw_name_entry);
    EXPECT_EQ(ctx->wvw_log, 1);
    EXPECT_EQ(ctx->map_type_log, 0);
    EXPECT_EQ(ctx->pve_log, 0);
    EXPECT_EQ(ctx->target_interaction, row.target_interaction);
    int64_t mode_src = -1;
    for (const combat_event& e : take_events())
      if (e.ev.state_change == state_game_mode) {
        mode_src = (int64_t)e.ev.src;
        EXPECT_EQ(e.event_flags, 0x0127);
      }
    EXPECT_EQ(mode_src, row.mode_src);
    // Overwrites wvw_log with 0, so the stop refuses the log for its map type and no save thread
    // runs. The stop itself is needed, since start_combat does nothing while a combat runs.
    running_combat(1, 0, 0, 0);  // stopped without a save
    stop_combat(ctx);
  }
  // elsewhere the default name
  ctx->wvw_map = 0;
  std::memset(&self->buff_class[buff_class_category_3], 0, 3);
  start_combat(ctx);
  EXPECT_EQ(ctx->fight_name_entry, ctx->default_name_entry);
  EXPECT_EQ(ctx->map_type_log, 1);
}

TEST_F(squad, with_a_fight_from_the_history_shown_the_start_keeps_the_view) {
  self_player();
  fight_history_entry* shown = static_cast<fight_history_entry*>(alloc_bytes(sizeof(fight_history_entry)));
  ctx->history_head = shown;
  // A selected history entry means the user is looking at an old fight. The combat starts all the
  // same, but the view window and the selection stay and no refresh is queued.
  ctx->selected_history = shown;
  ctx->view_window[0] = 10;
  ctx->view_window[1] = 20;
  start_combat(ctx);
  EXPECT_EQ(ctx->combat_start, fake_clock::now);
  EXPECT_EQ(ctx->view_window[0], 10u);
  EXPECT_EQ(ctx->selected_history, shown);
  stats_worker.drain();
  EXPECT_EQ(g_squad_hook_calls[shook_queue_area_stats_refreshes], 0);
}

// ---- the end test ----

TEST_F(squad, the_combat_ends_on_a_scripted_timeline) {
  fake_agent* fs = nullptr;
  agent_record* self = self_player(&fs);
  fake_agent* fm = nullptr;
  agent_record* mate = squad_player(301, 0x10, &fm);
  ctx->pve_map = 1;
  // Set before the start: this member is what keeps the combat open in the first check.
  mate->in_combat = 1;
  start_combat(ctx);
  uint64_t started = ctx->combat_start;

  // a member fighting holds the combat open
  fake_clock::now += 5000;
  check_combat_end(ctx);
  EXPECT_EQ(ctx->combat_end_test, 0);
  EXPECT_EQ(ctx->combat_start, started);
  // a dead member does not
  fm->character->vital_state = 1;
  check_combat_end(ctx);
  EXPECT_EQ(ctx->combat_start, 0u);

  // the last member leaving combat ends it on the next tick, but not within
  // 2000 ms of the start
  fm->character->vital_state = 0;
  start_combat(ctx);
  started = ctx->combat_start;
  mate->in_combat = 0;
  // Exactly 2000 ms after the start is still too early. The check records in combat_end_test that
  // the end is due, and one millisecond later the next check stops the combat.
  fake_clock::now += 2000;
  check_combat_end(ctx);
  EXPECT_EQ(ctx->combat_end_test, 1);
  EXPECT_EQ(ctx->combat_start, started);
  fake_clock::now += 1;
  check_combat_end(ctx);
  EXPECT_EQ(ctx->combat_start, 0u);
  // An ordinary end does not arm the restart by a hit, unlike the end through inactivity.
  EXPECT_EQ(ctx->restart_on_hit, 0);
  (void)self;
  (void)fs;
}

TEST_F(squad, an_inactive_wvw_squad_ends_its_combat_and_the_next_hit_starts_one) {
  agent_record* self = self_player();
  agent_record* mate = squad_player(301, 0x10);
  agent_record* foe = spawn_classified(400, agent_kind_npc);
  ctx->wvw_map = 1;
  // Both members stay in combat throughout, so the usual end test cannot fire and the inactivity
  // time is the sole cause of the end.
  mate->in_combat = 1;
  self->in_combat = 1;
  start_combat(ctx);
  fake_clock::now += 15000;  // not more than 15 s without a relevant hit
  check_combat_end(ctx);
  EXPECT_NE(ctx->combat_start, 0u);
  // a hit by a member in combat keeps it going
  combat_event hit = blank_event(0);
  hit.category = category_direct_hit;
  hit.ev.src = mate->id;
  hit.ev.dst = foe->id;
  hit.ev.value = 10;
  hit.ev.time = fake_clock::now;
  // The hit is applied directly to the agent. It moves last_relevant_hit forward, so the 15 s
  // count afresh: the next check comes 30 s after the start and the combat still runs.
  apply_event_to_agent(mate, &hit, mate, foe);
  EXPECT_EQ(ctx->last_relevant_hit, fake_clock::now);
  fake_clock::now += 15000;
  check_combat_end(ctx);
  EXPECT_NE(ctx->combat_start, 0u);
  fake_clock::now += 1;
  check_combat_end(ctx);  // members still in combat, but 15 s without a hit
  EXPECT_EQ(ctx->combat_start, 0u);
  // The members are still fighting as far as the game is concerned, so no one will enter combat
  // anew; this flag lets the next hit open the following log.
  EXPECT_EQ(ctx->restart_on_hit, 1);

  // the next squad hit opens a new combat
  fake_clock::now += 3000;
  // Here the foe strikes the mate, so a hit taken by the squad counts as well as one it deals.
  emit_direct_hit(foe, mate, 800, 50, 0, 0);
  EXPECT_EQ(ctx->combat_start, fake_clock::now);
  EXPECT_EQ(ctx->restart_on_hit, 0);
}

TEST_F(squad, the_statistics_reset_restarts_the_fights_of_members_in_combat) {
  agent_record* self = self_player();
  agent_record* veteran = squad_player(301, 0x10);
  agent_record* newcomer = squad_player(302, 0x20);
  agent_record* resting = squad_player(303, 0x30);
  ctx->pve_map = 1;
  start_combat(ctx);
  // Replaces the 1 that the start set, so the source of the reset event can be recognised.
  ctx->log_id = 15438;
  // Three cases: 8 s in combat with a recent hit, 1 s in combat, and not in combat. The reset
  // closes and reopens the fight of the first alone.
  veteran->in_combat = 1;
  veteran->combat_enter_time = fake_clock::now - 8000;
  veteran->last_hit_time = fake_clock::now - 100;
  veteran->segment_dirty = 1;
  newcomer->in_combat = 1;
  newcomer->combat_enter_time = fake_clock::now - 1000;
  newcomer->last_hit_time = fake_clock::now - 100;
  resting->in_combat = 0;
  resting->combat_enter_time = fake_clock::now - 9000;
  // The reset is merely requested here; check_combat_end carries it out and clears the request.
  ctx->reset_pending = 1;
  take_events();
  // the restart snapshots the veteran's buffs: count the real routine's calls
  static long snapshots;
  // A local struct's function cannot reach ordinary locals, so the counter is static, and it has
  // to be zeroed in case the test runs more than once in a process.
  snapshots = 0;
  struct snapshot_counter {
    static void run(agent_record* agent, int mode) {
      snapshots++;
      ::snapshot_agent_buffs(agent, mode);
    }
  };
  // Installed after the start, so that snapshots taken there are not counted. The counter passes
  // the call on to the real routine.
  g_later_hooks.snapshot_agent_buffs = snapshot_counter::run;

  check_combat_end(ctx);
  EXPECT_EQ(ctx->reset_pending, 0);
  // the veteran's fight closed: it starts again now, dirty, with its buffs
  ASSERT_NE(veteran->last_segment, nullptr);
  // The old fight is kept as a segment and the new one begins at the time of the reset, so the 8 s
  // before it are not counted twice.
  EXPECT_EQ(veteran->combat_enter_time, fake_clock::now);
  EXPECT_EQ(veteran->last_hit_time, fake_clock::now);
  EXPECT_EQ(veteran->segment_dirty, 1);
  EXPECT_EQ(snapshots, 1);
  g_later_hooks.snapshot_agent_buffs = ::snapshot_agent_buffs;
  // the newcomer entered 1 s ago: too early, untouched
  EXPECT_EQ(newcomer->last_segment, nullptr);
  EXPECT_EQ(newcomer->combat_enter_time, fake_clock::now - 1000u);
  // out of combat: untouched
  EXPECT_EQ(resting->combat_enter_time, fake_clock::now - 9000u);
  const combat_event* reset = nullptr;
  std::vector<combat_event> queued = take_events();
  for (const combat_event& e : queued)
    if (e.ev.state_change == state_stats_reset) reset = &e;
  ASSERT_NE(reset, nullptr);
  EXPECT_EQ(reset->ev.src, 15438u);
  EXPECT_EQ(reset->event_flags, 0x0307);
  (void)self;
}

// ---- upkeep and resets ----

TEST_F(squad, the_purge_drops_departed_members_after_their_time_and_one_old_fight) {
  g_settings.disconnected_history_time = 5;  // minutes, plus one
  // Adds a departed member that left the given number of milliseconds ago. Its first identity byte
  // serves as a label, and it gets a log pool and a segment of its own as a real entry would have.
  auto saved_at = [&](uint32_t ago, uint8_t id) {
    saved_agent_entry e{};
    e.removal_time = fake_clock::now - ago;
    e.identity[0] = id;
    e.log_pool = new_item_pool(4, sizeof(combat_event));
    e.last_segment = static_cast<agent_fight_segment*>(alloc_bytes(sizeof(agent_fight_segment)));
    push_list_front(ctx->saved_agents, &e);
  };
  // The limit is 5 + 1 minutes, or 360000 ms. An entry goes when it is older than that: 360001 is
  // dropped and exactly 360000 stays.
  saved_at(360001, 1);
  saved_at(360000, 2);
  saved_at(1000, 3);
  for (int i = 0; i < 3; i++) {
    fight_history_entry* h = static_cast<fight_history_entry*>(alloc_bytes(sizeof(fight_history_entry)));
    // New fights are linked in at the head, so the oldest is the last in the list and the first to
    // be trimmed.
    h->next = ctx->history_head;
    ctx->history_head = h;
  }
  fight_history_entry* oldest = ctx->history_head->next->next;
  ctx->selected_history = oldest;
  g_settings.history_length = 1;  // acts as 2
  // Just past the 12 s that must lie between two trims.
  ctx->last_trim = fake_clock::now - 12001;
  purge_saved_agents(ctx);
  EXPECT_EQ(ctx->saved_agents->count, 2u);
  for (void* n = get_list_first(ctx->saved_agents); n; n = get_list_next(ctx->saved_agents, n))
    EXPECT_NE(static_cast<saved_agent_entry*>(n)->identity[0], 1);
  // The lower bound of 2 is written back to the setting itself, not merely used for this call.
  EXPECT_EQ(g_settings.history_length, 2u);
  EXPECT_EQ(history_count(), 2u);
  EXPECT_EQ(ctx->history_head->next->next, nullptr);
  // The selection must be dropped together with the fight, or it would point to freed memory.
  EXPECT_EQ(ctx->selected_history, nullptr);  // the trimmed one was selected
  EXPECT_EQ(ctx->last_trim, fake_clock::now);

  // within 12 s nothing more goes; then memory alone trims, keeping two
  fight_history_entry* h = static_cast<fight_history_entry*>(alloc_bytes(sizeof(fight_history_entry)));
  h->next = ctx->history_head;
  ctx->history_head = h;
  // Ten allowed fights rule out a trim by number, and a memory target of 0 is exceeded by whatever
  // the process uses, so memory is the one cause left.
  g_settings.history_length = 10;
  g_settings.target_mb_usage = 0;
  // Exactly 12000 ms after the last trim is not enough; the extra millisecond below is.
  fake_clock::now += 12000;
  purge_saved_agents(ctx);
  EXPECT_EQ(history_count(), 3u);
  fake_clock::now += 1;
  purge_saved_agents(ctx);
  EXPECT_EQ(history_count(), 2u);
  fake_clock::now += 60000;
  purge_saved_agents(ctx);
  // Memory is still over its target and the time has passed, yet the last two fights are kept.
  EXPECT_EQ(history_count(), 2u);
}

TEST_F(squad, the_purge_trims_the_segments_of_members_and_of_the_self_stats) {
  agent_record* mate = member(120, agent_kind_player, 1, 0);
  agent_record* outsider = member(121, agent_kind_player, 0, 0);
  agent_record* mirror = ctx->self_stats_agent;
  g_settings.history_length_individual = 2;
  // Three segments for each, linked from the newest to the oldest, with one more than the setting
  // allows.
  for (agent_record* a : {mate, outsider, mirror}) {
    for (int i = 0; i < 3; i++) {
      agent_fight_segment* s = static_cast<agent_fight_segment*>(alloc_bytes(sizeof(agent_fight_segment)));
      s->older = a->last_segment;
      a->last_segment = s;
    }
  }
  purge_saved_agents(ctx);
  EXPECT_EQ(count_agent_segments(mate), 2u);
  EXPECT_EQ(count_agent_segments(mirror), 2u);
  // Someone outside the squad is not trimmed by this purge.
  EXPECT_EQ(count_agent_segments(outsider), 3u);
}

TEST_F(squad, the_resets_clear_their_own_counter_set) {
  agent_record* mate = member(120, agent_kind_player, 1, 0);
  agent_record* npc = member(121, agent_kind_npc, 0, 0);
  saved_agent_entry saved{};
  push_list_front(ctx->saved_agents, &saved);
  // The list stores a copy, so the test has to work on the list's entry; the local variable would
  // not show the reset.
  saved_agent_entry* kept = static_cast<saved_agent_entry*>(get_list_first(ctx->saved_agents));
  auto fill = [&](agent_stats* s) {
    // All three sets get the same value, so a reset that touches the wrong set is noticed.
    for (int i = 0; i < stat_counter_count; i++) s->fight_counters[i] = s->squad_counters[i] = s->total_counters[i] = 1;
  };
  for (agent_stats* s : {&mate->stats, &npc->stats, &kept->stats}) fill(s);
  reset_squad_totals(ctx);
  EXPECT_EQ(mate->stats.squad_counters[9], 0.0f);
  EXPECT_EQ(npc->stats.squad_counters[9], 1.0f);  // members only
  // Departed members take part in the squad reset through the saved list, although they have no
  // agent any more.
  EXPECT_EQ(kept->stats.squad_counters[9], 0.0f);
  EXPECT_EQ(mate->stats.total_counters[9], 1.0f);
  reset_all_totals(ctx);
  for (agent_stats* s : {&mate->stats, &npc->stats, &kept->stats}) {
    // This reset reaches the NPC too, which the squad reset left alone, and it leaves the counters
    // of the current fight as they are.
    EXPECT_EQ(s->total_counters[9], 0.0f);
    EXPECT_EQ(s->fight_counters[9], 1.0f);
  }
  // a slot whose agent cannot be found clears the null agent harmlessly
  ctx->slot_list[ctx->slot_count++] = 999;
  // No agent has id 999, so the lookup falls back to the shared null agent. The value placed in it
  // shows that the reset went through that object instead of a null pointer.
  null_agent->stats.total_counters[3] = 4.0f;
  reset_all_totals(ctx);
  EXPECT_EQ(null_agent->stats.total_counters[3], 0.0f);
}

}  // namespace

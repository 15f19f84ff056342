// The statistics step of event processing: every counter from one table of
// synthetic events applied to both sides (and to the owner of a minion), the
// fields it writes besides the counters, the pools, and the shared pieces:
// the direction rule, the totals under the exclusion toggles, the rate
// limiter and the area stats arithmetic.
#include <atomic>

#include "combat/damage_summary.h"
#include "stats_fixture.h"

namespace {

// Gives the tests a cast of six agents that differ in kind, squad membership and combat state, so
// a table row can name its two sides by letter. The last two arguments of member() are the squad
// and combat flags: G alone starts out of combat, and only P and R are in the squad. Tests change
// these agents freely because SetUp makes them anew for each test.
class stats : public stats_test {
 protected:
  agent_record* P = nullptr;  // squad player in combat
  agent_record* R = nullptr;  // squad ally in combat
  agent_record* M = nullptr;  // P's minion
  agent_record* N = nullptr;  // NPC foe
  agent_record* Q = nullptr;  // player outside the squad
  agent_record* G = nullptr;  // gadget
  // Tests read and move time through the static fake_clock::now. This object only marks how long
  // the fake clock lives, from after the base SetUp to before the base TearDown.
  fake_clock* clock = nullptr;

  void SetUp() override {
    stats_test::SetUp();
    // The start is far above the largest offset a test subtracts from now (3000 ms), so times in
    // the past don't wrap below zero.
    clock = new fake_clock(5000000);
    P = member(101, agent_kind_player, 1, 1);
    R = member(102, agent_kind_player, 1, 1);
    M = member(103, agent_kind_npc, 0, 1);
    // M gets its owner after P exists. This link is what makes event() fill the master id and lets
    // the tables expect M's deeds on P.
    M->owner = P;
    N = member(104, agent_kind_npc, 0, 1);
    Q = member(105, agent_kind_player, 0, 1);
    G = member(106, agent_kind_gadget, 0, 0);
  }
  void TearDown() override {
    delete clock;
    stats_test::TearDown();
  }

  // Turns a table letter into an agent. Any other letter, '0' in the tables, gives null_agent and
  // not a null pointer, so event() can read its id and owner without a check.
  agent_record* by_letter(char c) {
    switch (c) {
      case 'P': return P;
      case 'R': return R;
      case 'M': return M;
      case 'N': return N;
      case 'Q': return Q;
      case 'G': return G;
      default: return null_agent;
    }
  }

  // a processed event between two agents, as the event thread has it
  combat_event event(uint8_t category, agent_record* src, agent_record* dst) {
    combat_event e = blank_event(0);
    e.category = category;
    // Events carry the current fake time. A test that needs an older or newer one overwrites it
    // afterwards.
    e.ev.time = fake_clock::now;
    e.ev.src = src->id;
    e.ev.dst = dst->id;
    // An owner can be absent in two ways, as a null pointer or as null_agent, and neither may
    // leave a master id in the event. For M as the source the field becomes P's 101.
    if (src->owner && src->owner != null_agent) e.src_master_id = src->owner->id;
    if (dst->owner && dst->owner != null_agent) e.dst_master_id = dst->owner->id;
    // The bits come from the category and the two agents alone, so they stay right when a caller
    // later changes result, iff or amounts. A caller that changes the category or the agents has
    // to work them out again.
    e.filter_bits = filter_bits_of(category, src, dst);
    // Hostile by default; tests of friendly events overwrite it.
    e.ev.iff = 1;
    return e;
  }
};

// One expected counter value: the letter of the agent that holds it, the counter's index and the
// amount.
struct counter_add {
  char agent;
  uint32_t counter;
  float amount;
};

// One event and all it should leave behind. Rows are filled by position, so the order of the
// fields matters: a new field in the middle would silently shift the small integers of the
// existing rows.
struct stat_row {
  const char* what;
  uint8_t category;
  char src, dst;
  // The meaning of result depends on the category. For strikes it is the outcome, such as 3 for
  // blocked; for buff removals it is the number of stacks, which is why the two rows for 1122
  // differ only in result 1 and 2.
  uint8_t result, iff, buff_remove, activation, off_cycle, shields;
  uint32_t skill;
  // Strikes take their damage from value less overstack, condition ticks from buff_damage. In the
  // shield row 500 - 200 leaves 300 for both sides.
  int32_t value, buff_damage;
  uint32_t overstack;
  std::vector<counter_add> adds;  // every non-zero counter afterwards
};

constexpr uint32_t cleanse_skill = 5001, strip_skill = 5002, buff_skill = 5003;

// Runs each row against cleared counters and then looks at all counters of all six agents, so an
// add to the wrong agent, counter or set fails as surely as a missing one.
TEST_F(stats, every_counter_from_a_table_of_events_on_both_sides) {
  // The classes are taken from the context, since a removal is told apart as a cleanse or a strip
  // by comparing the skill's class with these values.
  skill(cleanse_skill)->buff_class = (uint8_t)ctx->cleanse_class;
  skill(strip_skill)->buff_class = (uint8_t)ctx->strip_class;
  // 1122 and 720 get the same classes as the ordinary strip and cleanse skills. The rows that
  // expect nothing from them therefore test the exceptions for these ids and not a missing class.
  skill(1122)->buff_class = (uint8_t)ctx->strip_class;
  skill(720)->buff_class = (uint8_t)ctx->cleanse_class;
  // This flag alone separates the two "hit for zero" rows: with it, a hit without damage is not
  // counted as negated.
  skill(buff_skill)->definition_flag = 1;
  using namespace stat_counter;
  // In removals (category 3) the source is the agent that lost the buff and the destination is the
  // remover, so the credit goes to dst. In strikes it goes to src. A minion's deeds are credited
  // to its owner, but the victim's counter follows the minion's own kind: M striking N gives P
  // damage_npc and N taken_npc, not taken_player.
  const stat_row rows[] = {
      {"strike on an NPC", 7, 'P', 'N', 0, 1, 0, 0, 0, 0, 800, 500, 0, 0, {{'P', damage_npc, 500}, {'N', taken_player, 500}}},
      {"the shield part is not damage", 7, 'P', 'N', 1, 1, 0, 0, 0, 1, 800, 500, 0, 200,
       {{'P', damage_npc, 300}, {'N', taken_player, 300}}},
      {"a minion's strike counts for its owner", 7, 'M', 'N', 0, 1, 0, 0, 0, 0, 800, 300, 0, 0,
       {{'P', damage_npc, 300}, {'N', taken_npc, 300}}},
      {"an NPC's strike on the player", 7, 'N', 'P', 2, 1, 0, 0, 0, 0, 800, 200, 0, 0,
       {{'N', damage_player, 200}, {'P', taken_npc, 200}}},
      {"strike on a gadget", 7, 'P', 'G', 0, 1, 0, 0, 0, 0, 800, 40, 0, 0, {{'P', damage_gadget, 40}, {'G', taken_player, 40}}},
      {"condition tick", 5, 'P', 'N', 0, 1, 0, 0, 0, 0, 900, 0, 80, 0, {{'P', damage_npc, 80}, {'N', taken_player, 80}}},
      {"shielded condition tick counts nothing", 5, 'P', 'N', 0, 1, 0, 0, 0, 1, 900, 0, 80, 0, {}},
      {"evaded", 7, 'N', 'P', 4, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', negated_npc, 1}}},
      {"blocked", 7, 'Q', 'P', 3, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', negated_player, 1}}},
      {"absorbed", 7, 'G', 'P', 6, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', negated_gadget, 1}}},
      {"missed", 7, 'N', 'P', 7, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', negated_npc, 1}}},
      {"hit for zero", 7, 'N', 'P', 0, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', negated_npc, 1}}},
      {"hit for zero by a buff skill", 7, 'N', 'P', 0, 1, 0, 0, 0, 0, buff_skill, 0, 0, 0, {}},
      {"interrupt is not negated", 7, 'N', 'P', 5, 1, 0, 0, 0, 0, 800, 0, 0, 0, {}},
      {"killing blow on a player", 7, 'P', 'Q', 8, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', kills, 1}}},
      {"killing blow with damage only adds damage", 7, 'P', 'Q', 8, 1, 0, 0, 0, 0, 800, 100, 0, 0,
       {{'P', damage_player, 100}, {'Q', taken_player, 100}}},
      {"downing blow on a player", 7, 'P', 'Q', 9, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', downs, 1}}},
      {"a minion's downing blow", 7, 'M', 'Q', 9, 1, 0, 0, 0, 0, 800, 0, 0, 0, {{'P', downs, 1}}},
      {"killing blow on an NPC is no kill", 7, 'P', 'N', 8, 1, 0, 0, 0, 0, 800, 0, 0, 0, {}},
      {"cleanse of an ally", 3, 'R', 'P', 1, 0, 1, 0, 0, 0, cleanse_skill, 0, 0, 0, {{'P', cleanse_player, 1}}},
      {"cleanse of oneself", 3, 'P', 'P', 1, 0, 1, 0, 0, 0, cleanse_skill, 0, 0, 0, {{'P', cleanse_player, 1}}},
      {"cleanse of a foe is none", 3, 'N', 'P', 1, 1, 1, 0, 0, 0, cleanse_skill, 0, 0, 0, {}},
      {"self-removal of 720", 3, 'P', 'P', 1, 0, 1, 0, 0, 0, 720, 0, 0, 0, {}},
      {"strip of a foe", 3, 'N', 'P', 1, 1, 1, 0, 0, 0, strip_skill, 0, 0, 0, {{'P', strip_npc, 1}}},
      {"strip of a player", 3, 'Q', 'P', 1, 1, 1, 0, 0, 0, strip_skill, 0, 0, 0, {{'P', strip_player, 1}}},
      {"strip of an ally is none", 3, 'R', 'P', 1, 0, 1, 0, 0, 0, strip_skill, 0, 0, 0, {}},
      {"1122 of one stack is none", 3, 'N', 'P', 1, 1, 1, 0, 0, 0, 1122, 0, 0, 0, {}},
      {"1122 of two stacks strips", 3, 'N', 'P', 2, 1, 1, 0, 0, 0, 1122, 0, 0, 0, {{'P', strip_npc, 1}}},
      {"single-stack removal is not counted", 3, 'N', 'P', 1, 1, 2, 0, 0, 0, strip_skill, 0, 0, 0, {}},
      {"removal without a remover", 3, 'N', '0', 1, 1, 1, 0, 0, 0, strip_skill, 0, 0, 0, {}},
      {"defiance damage", 9, 'P', 'N', 10, 1, 0, 0, 0, 0, 800, 150, 0, 0, {{'P', defiance_npc, 150}}},
      {"a minion's defiance damage", 9, 'M', 'N', 10, 1, 0, 0, 0, 0, 800, 70, 0, 0, {{'P', defiance_npc, 70}}},
      {"crowd control", 11, 'P', 'N', 12, 1, 0, 0, 0, 0, 800, 3000, 0, 500,
       {{'P', cc_npc, 1}, {'N', disabled_player, 2500}}},
      {"crowd control on a downed foe", 11, 'P', 'N', 12, 1, 0, 0, 1, 0, 800, 3000, 0, 500, {}},
      {"resurrect started", 2, 'P', '0', 0, 0, 0, 1, 0, 0, 1066, 0, 0, 0, {{'P', resurrects, 1}}},
      {"resurrect finished", 2, 'P', '0', 0, 0, 0, 3, 0, 0, 1066, 4000, 0, 0, {{'P', resurrect_ms, 4000}}},
      {"resurrect interrupted", 2, 'P', '0', 0, 0, 0, 4, 0, 0, 1066, 1500, 0, 0, {{'P', resurrect_ms, 1500}}},
      {"another activation", 2, 'P', '0', 0, 0, 0, 1, 0, 0, 1067, 0, 0, 0, {}},
      {"buff application counts nothing", 4, 'P', 'N', 0, 1, 0, 0, 0, 0, 900, 3000, 0, 0, {}},
  };
  for (const stat_row& row : rows) {
    SCOPED_TRACE(row.what);
    // Only the counters are reset between rows. Pools and interaction times carry over, which is
    // harmless here because the checks read counters alone.
    for (agent_record* a : {P, R, M, N, Q, G}) clear_counter_sets(&a->stats);
    agent_record* src = by_letter(row.src);
    agent_record* dst = by_letter(row.dst);
    combat_event e = event(row.category, src, dst);
    // An event without a second agent carries the id 0, whatever id null_agent itself holds.
    if (dst == null_agent) e.ev.dst = 0;
    // The row's values go in after event() has filled its defaults, so the row decides iff too.
    e.ev.result = row.result;
    e.ev.iff = row.iff;
    e.ev.buff_remove = row.buff_remove;
    e.ev.activation = row.activation;
    e.ev.off_cycle = row.off_cycle;
    e.ev.shields = row.shields;
    e.ev.skill_id = row.skill;
    e.ev.value = row.value;
    e.ev.buff_damage = row.buff_damage;
    e.ev.overstack = row.overstack;
    // Removals, applications and condition ticks are buff events. The mark follows from the
    // category, so rows need no column for it.
    if (row.category == 5 || row.category == 3 || row.category == 4) e.ev.buff = 1;
    // Handles both sides and a minion's owner in one call, unlike apply_event_to_agent, which the
    // later tests use to look at one agent at a time.
    apply_as_event_thread(ctx, &e, src, dst);
    for (char who : {'P', 'R', 'M', 'N', 'Q', 'G'}) {
      agent_stats& s = by_letter(who)->stats;
      for (uint32_t i = 0; i < (uint32_t)stat_counter_count; i++) {
        // Zero unless the row lists this agent and counter. M is listed in no row, so its own
        // counters must stay empty even when it is the source.
        float want = 0.0f;
        for (const counter_add& add : row.adds)
          if (add.agent == who && add.counter == i) want = add.amount;
        // Exact comparison is fine: the amounts are small whole numbers, which a float holds
        // without rounding. The three sets must agree after one event from a cleared state.
        EXPECT_EQ(s.fight_counters[i], want) << who << " counter " << i;
        EXPECT_EQ(s.squad_counters[i], want) << who << " counter " << i;
        EXPECT_EQ(s.total_counters[i], want) << who << " counter " << i;
      }
    }
  }
}

// Follows single agents through apply_event_to_agent and uses the number of pooled events as the
// sign of whether an event was let in.
TEST_F(stats, only_the_accepted_state_changes_count_and_idle_agents_only_see_damage) {
  // a state change outside the set: no counter, no pool
  combat_event e = event(1, P, null_agent);
  // The same event is sent twice with only this field changed, so the pool count of 0 and then 1
  // depends on the state change alone.
  e.ev.state_change = 8;
  apply_event_to_agent(P, &e, P, null_agent);
  EXPECT_EQ(count_pool_items(P->event_pool), 0u);
  // weapon swap (11) is accepted: pooled
  e.ev.state_change = 11;
  apply_event_to_agent(P, &e, P, null_agent);
  EXPECT_EQ(count_pool_items(P->event_pool), 1u);

  // an NPC out of combat and outside the squad: damage counts, buff events do not
  N->in_combat = 0;
  combat_event hit = event(7, P, N);
  hit.ev.value = 90;
  apply_event_to_agent(N, &hit, P, N);
  EXPECT_EQ(N->stats.fight_counters[stat_counter::taken_player], 90.0f);
  combat_event apply = event(4, P, N);
  apply.ev.value = 1000;
  apply_event_to_agent(N, &apply, P, N);
  EXPECT_EQ(count_pool_items(N->event_pool), 1u);  // the hit only
  // a gadget out of combat still takes everything in
  combat_event on_gadget = event(4, P, G);
  // G was made out of combat and outside the squad, as N is now, yet the same category of event is
  // pooled for it. The difference lies in the agent kind.
  apply_event_to_agent(G, &on_gadget, P, G);
  EXPECT_EQ(count_pool_items(G->event_pool), 1u);
  // an activation is not a tracked category: outside the squad and the
  // map-log map nothing is looked at, not even a resurrect
  combat_event cast = event(2, Q, null_agent);
  // A resurrect start, which would count for a squad player as the table test shows. Q is outside
  // the squad, so the first call has to leave the counter at 0.
  cast.ev.skill_id = resurrect_skill;
  cast.ev.activation = 1;
  apply_event_to_agent(Q, &cast, Q, null_agent);
  EXPECT_EQ(Q->stats.fight_counters[stat_counter::resurrects], 0.0f);
  // Nothing else changes before the second call, so the count of 1 comes from this switch.
  ctx->map_log_map = 1;
  apply_event_to_agent(Q, &cast, Q, null_agent);
  EXPECT_EQ(Q->stats.fight_counters[stat_counter::resurrects], 1.0f);
}

// Checks the times and flags a hit leaves on both agents and on the context, then that an older
// hit can't undo them, then the cases that leave the flags alone.
TEST_F(stats, a_hit_stamps_the_exchange_times_the_fight_and_the_squad_interaction) {
  // A non-zero start means the squad is in combat, which the player_interaction check below needs;
  // the end of the test clears it to show the opposite.
  ctx->combat_start = fake_clock::now - 1000;
  // The fight duration counts from here.
  P->combat_enter_time = fake_clock::now - 3000;
  // Moving the clock separates three moments: the agents' setup, the hit and the present. A stamp
  // taken from the wrong one then shows up as a different number.
  fake_clock::now += 10;
  combat_event e = event(7, P, N);  // player on NPC: bits 0x8 | 0x2
  e.ev.value = 10;
  e.ev.time = fake_clock::now - 4;
  apply_as_event_thread(ctx, &e, P, N);
  EXPECT_EQ(P->npc_interaction_time, e.ev.time);   // P is src: bit 2
  EXPECT_EQ(N->player_interaction_time, e.ev.time);  // N is dst: bit 8
  EXPECT_EQ(P->player_interaction_time, 0u);
  EXPECT_EQ(P->last_hit_time, e.ev.time);  // the hit's own time
  // The hit lies 10 - 4 = 6 ms after the base time and P entered 3000 ms before it, so 3006.
  // Measured to the present clock it would be 3010.
  EXPECT_EQ(P->fight_duration, 3006u);
  EXPECT_EQ(P->segment_dirty, 1);
  EXPECT_EQ(N->segment_dirty, 1);  // in combat, the acting agent a player
  EXPECT_EQ(ctx->player_interaction, 1);
  EXPECT_EQ(ctx->last_relevant_hit, e.ev.time);  // P is a squad member in combat
  EXPECT_EQ(N->last_hit_time, e.ev.time);
  EXPECT_EQ(P->last_event_time, e.ev.time);
  // a hit stamped earlier (another producer's, queued meanwhile) moves no time back
  combat_event late = e;
  // Processing may rewrite the ids in the event it is given, so the copy gets both set again
  // before it is used as fresh input.
  late.ev.src = P->id;
  late.ev.dst = N->id;
  late.ev.time = e.ev.time - 3;
  apply_as_event_thread(ctx, &late, P, N);
  EXPECT_EQ(P->last_hit_time, e.ev.time);
  EXPECT_EQ(ctx->last_relevant_hit, e.ev.time);
  // The older hit would have given 3003; the duration keeps the larger value.
  EXPECT_EQ(P->fight_duration, 3006u);

  // an NPC's hit marks nobody dirty; without a squad combat no interaction
  ctx->combat_start = 0;
  // Both flags were set by the first part, so they have to be cleared before the checks can show
  // that a later event left them alone.
  ctx->player_interaction = 0;
  P->segment_dirty = N->segment_dirty = 0;
  combat_event back = event(7, N, P);
  back.ev.value = 5;
  apply_as_event_thread(ctx, &back, N, P);
  EXPECT_EQ(P->segment_dirty, 0);
  // The same pair with the player as the source marks P dirty again. That shows the missing mark
  // before was due to who acted, while the cleared combat start still holds back the interaction
  // flag.
  combat_event again = event(7, P, N);
  again.ev.value = 5;
  apply_as_event_thread(ctx, &again, P, N);
  EXPECT_EQ(P->segment_dirty, 1);
  EXPECT_EQ(ctx->player_interaction, 0);
}

// Two pools take events under separate rules: each has its own skip flag, and the log pool also
// refuses events from before the combat start. An encounter part is stored under the encounter's
// target id.
TEST_F(stats, events_go_into_the_pools_with_the_encounter_as_one_target) {
  // The fight pool is already there, but the log pool has to be made here, and this test owns it.
  P->log_pool = new_item_pool(64, sizeof(combat_event));
  ctx->combat_start = fake_clock::now - 500;
  ctx->target_agent_id = 9999;
  // A pooled_src of 0 means that the ids of the stored copy are not looked at. In the last row now
  // - 600 lies before the combat start at now - 500, so the fight pool takes the event and the log
  // pool refuses it.
  struct {
    uint16_t flags;
    uint8_t encounter_bits;
    int64_t time_offset;
    uint32_t in_fight, in_log;
    uint64_t pooled_src, pooled_dst;
  } table[] = {
      {0, 0, 0, 1, 1, P->id, N->id},
      {0, 0x2, 0, 1, 1, P->id, 9999},  // the destination is an encounter part
      {skip_agent_pool, 0, 0, 0, 1, 0, 0},
      {skip_agent_log_pool, 0, 0, 1, 0, 0, 0},
      {0, 0, -600, 1, 0, 0, 0},  // before the combat start: not in the log
  };
  for (auto& row : table) {
    // Emptied for each row, so the expected counts are those of one event.
    clear_pool(P->event_pool);
    clear_pool(P->log_pool);
    combat_event e = event(7, P, N);
    e.ev.value = 3;
    e.event_flags = row.flags;
    e.encounter_bits = row.encounter_bits;
    e.ev.time = fake_clock::now + row.time_offset;
    apply_event_to_agent(P, &e, P, N);
    EXPECT_EQ(count_pool_items(P->event_pool), row.in_fight);
    EXPECT_EQ(count_pool_items(P->log_pool), row.in_log);
    if (row.pooled_src) {
      pool_iterator it;
      combat_event* pooled = static_cast<combat_event*>(begin_pool_forward(P->event_pool, &it));
      ASSERT_NE(pooled, nullptr);
      EXPECT_EQ(pooled->ev.src, row.pooled_src);
      EXPECT_EQ(pooled->ev.dst, row.pooled_dst);
    }
    // on return the event names the source's owner and its own destination
    EXPECT_EQ(e.ev.src, P->id);
    // In the encounter row the stored copy names 9999 while the event still names N. The
    // replacement may touch only the copy, because the same event is also handed to the other
    // side.
    EXPECT_EQ(e.ev.dst, N->id);
  }
  // a minion's event leaves with its owner as the source, on every path
  combat_event m = event(4, M, N);
  // With the filter entry for state change 0 cleared, the call must still turn the source from M's
  // 103 into P's 101.
  ctx->state_change_filter[0] = 0;
  apply_event_to_agent(M, &m, M, N);
  EXPECT_EQ(m.ev.src, P->id);
  // Freed and set back to null here, so P holds no pointer to a deleted pool when the fixture is
  // torn down.
  delete_item_pool(P->log_pool);
  P->log_pool = nullptr;
}

// Shows how one event is described for a given viewer. The actor gets directions 2 and 3, the
// subject 0 and 1. An agent acting on itself gets the actor's pair first and the subject's pair
// after it.
TEST_F(stats, direction_and_side_from_every_point_of_view) {
  // A = actor (source owner), S = subject; iff 1 hostile, 0 friendly
  struct {
    const char* what;
    uint8_t category, iff;
    char src, dst, seen_by;
    // An expected 9 means left as it was. The side is 0 for the actor and 1 for the subject, plus
    // 2 for a friendly event, except that friendly buff applications stay at 0 and 1. The value
    // second is 1 only when actor and subject are the same, and then d2, d3 and side1 are filled
    // too.
    uint8_t d0, d1, d2, d3, side0, side1, second;
  } table[] = {
      {"hostile, actor", 7, 1, 'P', 'N', 'P', 2, 3, 9, 9, 0, 9, 0},
      {"hostile, subject", 7, 1, 'P', 'N', 'N', 0, 1, 9, 9, 1, 9, 0},
      {"hostile, a minion's owner acts", 7, 1, 'M', 'N', 'P', 2, 3, 9, 9, 0, 9, 0},
      {"friendly, actor", 7, 0, 'P', 'R', 'P', 2, 3, 9, 9, 2, 9, 0},
      {"friendly, subject", 7, 0, 'P', 'R', 'R', 0, 1, 9, 9, 3, 9, 0},
      {"friendly buff, actor", 4, 0, 'P', 'R', 'P', 2, 3, 9, 9, 0, 9, 0},
      {"friendly buff, subject", 4, 0, 'P', 'R', 'R', 0, 1, 9, 9, 1, 9, 0},
      {"friendly to oneself", 7, 0, 'P', 'P', 'P', 2, 3, 0, 1, 2, 3, 1},
      {"buff on oneself", 4, 0, 'P', 'P', 'P', 2, 3, 0, 1, 0, 1, 1},
      {"iff 3 is friendly", 7, 3, 'P', 'R', 'P', 2, 3, 9, 9, 2, 9, 0},
      {"unknown iff is hostile", 7, 2, 'P', 'R', 'P', 2, 3, 9, 9, 0, 9, 0},
      {"removal: the remover acts", 3, 1, 'N', 'P', 'P', 2, 3, 9, 9, 0, 9, 0},
      {"removal: who lost it is the subject", 3, 1, 'N', 'P', 'N', 0, 1, 9, 9, 1, 9, 0},
      {"neither side: untouched", 7, 1, 'P', 'N', 'Q', 9, 9, 9, 9, 9, 9, 9},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    combat_event e = event(row.category, by_letter(row.src), by_letter(row.dst));
    e.ev.iff = row.iff;
    // Zero is a valid direction and side, so the arrays start with 9 to tell a written 0 from an
    // untouched entry.
    std::memset(e.direction, 9, sizeof(e.direction));
    std::memset(e.side, 9, sizeof(e.side));
    e.second_side = 9;
    set_event_direction(&e, by_letter(row.seen_by)->id);
    EXPECT_EQ(e.direction[0], row.d0);
    EXPECT_EQ(e.direction[1], row.d1);
    EXPECT_EQ(e.direction[2], row.d2);
    EXPECT_EQ(e.direction[3], row.d3);
    EXPECT_EQ(e.side[0], row.side0);
    EXPECT_EQ(e.side[1], row.side1);
    EXPECT_EQ(e.second_side, row.second);
  }
}

// Changes one event step by step, so each check depends on the fields left by the steps before it.
TEST_F(stats, accessors_of_one_event) {
  combat_event e = event(7, M, N);
  e.ev.value = 500;
  e.ev.overstack = 120;
  // 500 - 120: the overstack part is taken off a strike.
  EXPECT_EQ(get_event_damage(&e), 380);
  EXPECT_EQ(get_event_source_owner(&e), P->id);
  // Without a master id the target stands for itself.
  EXPECT_EQ(get_event_target_owner(&e), N->id);
  EXPECT_EQ(get_event_plain_target(&e), N->id);
  // With a master the owner accessor names that master, and the plain target becomes 0, since the
  // target is now somebody's minion.
  e.dst_master_id = 77;
  EXPECT_EQ(get_event_target_owner(&e), 77u);
  EXPECT_EQ(get_event_plain_target(&e), 0u);
  e.category = 5;
  e.ev.buff_damage = 60;
  // The overstack of 120 is still set but is not taken off a condition tick.
  EXPECT_EQ(get_event_damage(&e), 60);
  e.ev.shields = 1;
  EXPECT_EQ(get_event_damage(&e), 0);
  e.category = 4;
  EXPECT_EQ(get_event_damage(&e), 0);
  // Results 0 to 2 are hits. From 3 on come the blocked, evaded, interrupted and other outcomes of
  // the first table.
  for (uint8_t r = 0; r < 13; r++) EXPECT_EQ(is_hit_result(r), r <= 2) << int(r);
}

// Counters split by agent kind lie in threes: player, NPC, gadget. The flag variant picks the
// member from bits 0x1, 0x2 and 0x4, the side variant from 0x8, 0x10 and 0x20. The lowest set bit
// of its group wins, so 0x6 adds to member 1 alone, and without a bit in the group nothing is
// added.
TEST_F(stats, the_adds_pick_the_triple_member_by_the_first_bit) {
  struct {
    uint8_t bits;
    int by_flag, by_side;  // member added, -1 none
  } table[] = {{0x1, 0, -1}, {0x2, 1, -1}, {0x4, 2, -1}, {0x3, 0, -1}, {0x6, 1, -1},
               {0x8, -1, 0}, {0x10, -1, 1}, {0x20, -1, 2}, {0x18, -1, 0}, {0x00, -1, -1}, {0x21, 0, 2}};
  for (auto& row : table) {
    agent_stats s{};
    // Both adds get the same bits, so a row also shows that each ignores the other's group. With
    // 0x21 the flag variant picks member 0 and the side variant member 2.
    add_stat_counter_by_flag(&s, stat_counter::damage_player, 5.0f, row.bits);
    add_stat_counter_by_side(&s, stat_counter::taken_player, 7.0f, row.bits);
    for (int m = 0; m < 3; m++) {
      EXPECT_EQ(s.fight_counters[stat_counter::damage_player + m], m == row.by_flag ? 5.0f : 0.0f) << int(row.bits);
      EXPECT_EQ(s.total_counters[stat_counter::taken_player + m], m == row.by_side ? 7.0f : 0.0f) << int(row.bits);
    }
  }
}

// Counters are added from the event thread, the combat tick and game threads
// at once: no add may be lost.
TEST_F(stats, concurrent_adds_lose_nothing) {
  constexpr int threads = 6;
  constexpr int adds = 40000;
  // Static because the thread function is a lambda without captures, as CreateThread needs a plain
  // function pointer; such a lambda can still reach static variables.
  static agent_stats shared{};
  // Statics outlive the test body, so both are reset for the case that the test runs more than
  // once in a process.
  std::memset(&shared, 0, sizeof(shared));
  static std::atomic<int> ready;
  ready = 0;
  auto run = [](void*) -> DWORD {
    ready++;
    // Holds the threads until the last one has started. Without this the first could finish before
    // the others begin, and the adds would hardly overlap.
    while (ready < threads) {
    }
    for (int i = 0; i < adds; i++) {
      add_stat_counter(&shared, stat_counter::tag_distance_sum, 1.0f);
      add_stat_counter_by_flag(&shared, stat_counter::damage_player, 2.0f, 0x2);
    }
    return 0;
  };
  HANDLE h[threads];
  for (HANDLE& t : h) t = CreateThread(nullptr, 0, run, nullptr, 0, nullptr);
  // The bounded wait keeps a stuck thread from hanging the whole test run.
  WaitForMultipleObjects(threads, h, TRUE, 60000);
  for (HANDLE t : h) CloseHandle(t);
  const float want = (float)(threads * adds);  // exact in a float (below 2^24)
  EXPECT_EQ(shared.fight_counters[stat_counter::tag_distance_sum], want);
  EXPECT_EQ(shared.squad_counters[stat_counter::tag_distance_sum], want);
  EXPECT_EQ(shared.total_counters[stat_counter::tag_distance_sum], want);
  // Bit 0x2 leads to the member after damage_player, which is damage_npc. It gets 2 per add:
  // 480000, still exact in a float.
  EXPECT_EQ(shared.fight_counters[stat_counter::damage_npc], 2.0f * want);
  EXPECT_EQ(shared.total_counters[stat_counter::damage_npc], 2.0f * want);
}

// Gives each part a value that names its index, so a total shows which parts went into it. The
// damage parts are counters 9 to 11 and the taken parts 13 to 15; the table spells these out and
// has to follow if the counters are reordered.
TEST_F(stats, totals_follow_the_exclusion_toggles) {
  float in[stat_counter_count];
  for (int i = 0; i < stat_counter_count; i++) in[i] = 100.0f + i;  // part i holds 100 + i
  // The active seconds are combined by the maximum and not by a sum: with nothing excluded the
  // result is 50, not 120. With NPCs excluded the gadget's 40 is the largest left.
  in[stat_counter::active_seconds_player] = 30.0f;
  in[stat_counter::active_seconds_npc] = 50.0f;
  in[stat_counter::active_seconds_gadget] = 40.0f;
  struct {
    // The first three toggles exclude victims and the last three attackers, each in the order
    // player, NPC, gadget. Damage follows the victims and damage taken the attackers.
    uint8_t t[6];
    float damage_all, taken_all, active;
  } table[] = {
      {{0, 0, 0, 0, 0, 0}, 109 + 110 + 111, 113 + 114 + 115, 50},
      {{1, 0, 0, 0, 0, 0}, 110 + 111, 113 + 114 + 115, 50},
      {{0, 1, 0, 0, 1, 0}, 109 + 111, 113 + 115, 40},  // NPC victims and attackers excluded
      {{0, 0, 0, 1, 1, 1}, 109 + 110 + 111, 0, 50},    // attackers only excluded: every member stays
      {{1, 1, 1, 1, 1, 1}, 0, 0, 0},
      {{1, 0, 1, 1, 0, 1}, 110, 114, 50},
  };
  for (auto& row : table) {
    float out[stat_counter_count];
    // Filled with a value no total can have, so that an entry the function leaves alone can be
    // recognised.
    for (float& v : out) v = -1.0f;
    sum_row_parts(out, in, row.t);
    EXPECT_EQ(out[stat_counter::damage_all], row.damage_all);
    EXPECT_EQ(out[stat_counter::taken_all], row.taken_all);
    EXPECT_EQ(out[stat_counter::active_seconds], row.active);
    // victim toggles for cleanses, strips, defiance and crowd control;
    // attacker toggles for disables and negations
    auto expect_sum = [&](uint32_t total, bool victim_toggles) {
      // Works the total out again from the layout: a total is directly followed by its three
      // parts. With the first toggle set, a victim total is the sum of the second and third part.
      float want = 0.0f;
      for (int m = 0; m < 3; m++)
        if (!row.t[(victim_toggles ? 0 : 3) + m]) want += in[total + 1 + m];
      EXPECT_EQ(out[total], want) << total;
    };
    for (uint32_t total : {stat_counter::cleanse_all, stat_counter::strip_all, stat_counter::defiance_all, stat_counter::cc_all})
      expect_sum(total, true);
    for (uint32_t total : {stat_counter::disabled_all, stat_counter::negated_all}) expect_sum(total, false);
    EXPECT_EQ(out[stat_counter::stunbreak_ms], -1.0f);  // not a total: left to the caller
  }
}

// A passed call leaves an entry for its key and object, and later calls are measured against that
// entry.
TEST_F(stats, the_rate_limiter_passes_once_per_interval_per_key_and_object) {
  int x = 0, y = 0;
  EXPECT_TRUE(check_rate_limit(P, 7, 0, &x));
  EXPECT_TRUE(check_rate_limit(P, 7, 0, &x));  // 0 ms always passes
  // Calls with an interval of 0 leave no entry, so they can't block a later call that does have an
  // interval.
  EXPECT_EQ(count_pool_items(P->rate_pool), 0u);
  EXPECT_TRUE(check_rate_limit(P, 7, 500, &x));
  EXPECT_FALSE(check_rate_limit(P, 7, 500, &x));
  EXPECT_TRUE(check_rate_limit(P, 7, 500, &y));  // another object
  EXPECT_TRUE(check_rate_limit(P, 8, 500, &x));  // another key
  EXPECT_FALSE(check_rate_limit(P, 7, 500, nullptr));  // no object: any entry of the key
  fake_clock::now += 500;
  // Exactly 500 ms have gone by, and the limit asks for more than the interval.
  EXPECT_FALSE(check_rate_limit(P, 7, 500, &x));  // not more than the interval yet
  fake_clock::now += 1;
  EXPECT_TRUE(check_rate_limit(P, 7, 500, &x));
  EXPECT_FALSE(check_rate_limit(P, 7, 500, &x));
  // One entry each for key 7 with x, key 7 with y and key 8 with x. The second pass for key 7 with
  // x renewed its entry and did not add one.
  EXPECT_EQ(count_pool_items(P->rate_pool), 3u);
  // across the clock's wrap
  fake_clock::now = 0xFFFFFF00u;
  // Q has no entries yet, so even a call without an object passes.
  EXPECT_TRUE(check_rate_limit(Q, 1, 1000, nullptr));
  fake_clock::now = 0x100;
  // From 0xFFFFFF00 to 0x100 the unsigned difference is 0x200, or 512 ms, which is within the
  // interval. Comparing the two times directly would go wrong here, as the later one is the
  // smaller number.
  EXPECT_FALSE(check_rate_limit(Q, 1, 1000, nullptr));
  fake_clock::now = 0x300;
  // Now 0x400, or 1024 ms, have gone by since the pass.
  EXPECT_TRUE(check_rate_limit(Q, 1, 1000, nullptr));
}

// The divisor is at least one second, so 10 in half a second stays 10 and a duration of 0 can't
// divide by zero. 3 in 2 s is 1.5 and becomes 2, and -3 becomes -2. With 4000 ms given, 10 / 4 =
// 2.5 becomes 3; the summary's 7 s would have given 1.
TEST_F(stats, cell_rates_round_per_second_values_half_away_from_zero) {
  struct {
    float seconds;
    uint32_t ms;
    int32_t amount, per_second;
  } table[] = {{0.5f, 0, 10, 10}, {2.5f, 0, 5, 2}, {2.0f, 0, 3, 2}, {2.0f, 0, -3, -2},
               {7.0f, 4000, 10, 3},  // the ms given win over the summary's seconds
               {0.0f, 0, 7, 7},      {3.0f, 0, 4, 1}};
  for (auto& row : table) {
    damage_summary s{};
    s.seconds = row.seconds;
    s.foe_out_all = row.amount;
    // Twice the amount, so a mix-up of the two columns would show.
    s.foe_out_target = row.amount * 2;
    area_group g{};
    cell_rates out{};
    get_cell_rates(&s, &g, &out, 0, 0, P, row.ms);
    EXPECT_EQ(out.amount, row.amount);
    EXPECT_EQ(out.per_second, row.per_second) << row.amount << " in " << row.seconds;
    EXPECT_EQ(out.target_amount, row.amount * 2);
  }
}

// Checks which of the four pairs incoming and friendly select, then when the percentages are
// written at all.
TEST_F(stats, cell_rates_pick_the_pair_and_the_percent_of_counted_rows) {
  // Each amount equals its position in the struct, so a result names the field it was read from.
  // The order is foe in, foe out, friendly in, friendly out, each as all and then target.
  damage_summary s{1, 2, 3, 4, 5, 6, 7, 8, 1.0f};
  struct {
    uint32_t incoming, friendly;
    int32_t all, target;
  } pairs[] = {{0, 0, 3, 4}, {0, 1, 7, 8}, {1, 0, 1, 2}, {1, 1, 5, 6}};
  area_group g{};
  g.total = 50;
  // A target total of 0 is raised to 1 as the divisor, which makes the target percent 4 / 1 * 100
  // = 400.
  g.target_total = 0;
  for (auto& p : pairs) {
    cell_rates out{};
    get_cell_rates(&s, &g, &out, p.incoming, p.friendly, P, 0);
    EXPECT_EQ(out.amount, p.all);
    EXPECT_EQ(out.target_amount, p.target);
  }
  // the percent of the all-targets and target totals (at least 1), only for
  // rows counted by the sorting context
  ctx->sort_count_all = 0;
  ctx->sort_active_seen = 1;
  P->row_in_combat = 1;
  cell_rates out{};
  get_cell_rates(&s, &g, &out, 0, 0, P, 0);
  EXPECT_FLOAT_EQ(out.percent, 3.0f / 50.0f * 100.0f);
  EXPECT_FLOAT_EQ(out.target_percent, 400.0f);
  P->row_in_combat = 0;
  cell_rates kept{};
  // Differs from the 6 that the calculation would give, so its survival shows that the field was
  // not written.
  kept.percent = 12.5f;
  get_cell_rates(&s, &g, &kept, 0, 0, P, 0);
  EXPECT_EQ(kept.percent, 12.5f);  // what the caller passed in
  // Counting all rows overrides the combat test: P is still out of combat, yet the percent is
  // written as 3 / 50 * 100.
  ctx->sort_count_all = 1;
  get_cell_rates(&s, &g, &kept, 0, 0, P, 0);
  EXPECT_FLOAT_EQ(kept.percent, 6.0f);
}

// Group sums cut fractions off, where the cell rates above round them. The cut is made for each
// row before adding: 333 + 166 = 499, although 1500 in 3 s would be 500. Changing the order would
// alter the displayed sums.
TEST_F(stats, group_sums_truncate_and_keep_the_maxima) {
  area_group g{};
  add_summary_pair(&g, 1000, 300, 1.0f, 3.0f);  // 333.33 and 100 per second
  add_summary_pair(&g, 500, 700, 1.0f, 3.0f);   // 166.66 and 233.33
  EXPECT_EQ(g.total, 1500);
  EXPECT_EQ(g.total_per_second, 333 + 166);
  EXPECT_EQ(g.maximum, 1000);
  EXPECT_EQ(g.maximum_per_second, 333);
  EXPECT_EQ(g.target_total, 1000);
  EXPECT_EQ(g.target_total_per_second, 100 + 233);
  // The maxima of the two columns are kept apart: the first row leads the all-targets column and
  // the second the target column.
  EXPECT_EQ(g.target_maximum, 700);
  EXPECT_EQ(g.target_maximum_per_second, 233);
  area_group neg{};
  // The third argument divides the amount itself, here -7 / 2, while the fourth is the seconds for
  // the rate.
  add_summary_pair(&neg, -7, 0, 2.0f, 1.0f);  // -3.5 truncates toward zero
  EXPECT_EQ(neg.total, -3);

  // a row adds its four pairs to the four groups when it is counted
  damage_summary s{1, 2, 30, 40, 5, 6, 70, 80, 1.0f};
  // The groups are foe out, friendly out, foe in and friendly in, which is a different order from
  // the fields of the summary.
  area_group groups[4] = {};
  P->row_in_combat = 0;
  sum_area_group(P, groups, &s, 1, 0, 1.0f);  // only rows in combat: not counted
  EXPECT_EQ(groups[0].total, 0);
  sum_area_group(P, groups, &s, 1, 1, 1.0f);  // count all
  EXPECT_EQ(groups[0].total, 30);
  EXPECT_EQ(groups[0].target_total, 40);
  EXPECT_EQ(groups[1].total, 70);
  EXPECT_EQ(groups[2].total, 1);
  EXPECT_EQ(groups[3].target_total, 6);
  P->row_in_combat = 1;
  sum_area_group(P, groups, &s, 1, 0, 1.0f);
  // The groups keep what they had, so the second counted call brings 30 + 30.
  EXPECT_EQ(groups[0].total, 60);
}

}  // namespace

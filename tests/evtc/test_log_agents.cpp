// The agents of a combat log: the 96-byte record of each kind of agent, the
// name block with its account and subgroup, and the add with its team event,
// its marks and its filter.
#include <string>

#include "combat/stats_fixture.h"
#include "evtc/log_agent.h"

namespace {

class log_agents : public stats_test {
 protected:
  fake_clock* clock = nullptr;
  void SetUp() override {
    stats_test::SetUp();
    clock = new fake_clock(3000000);
  }
  void TearDown() override {
    delete clock;
    stats_test::TearDown();
  }
  agent_record* loggable(uint16_t instance, uint16_t kind, const char* name) {
    agent_record* a = make_agent(instance, kind);
    a->loggable = 1;
    strcpy(a->name, name);
    return a;
  }
};

// the texts of the name block, zero by zero
std::vector<std::string> name_parts(const log_agent& r) {
  std::vector<std::string> parts;
  const char* p = r.names;
  const char* end = r.names + sizeof(r.names);
  while (p < end && *p) {
    std::string s(p, strnlen(p, end - p));
    parts.push_back(s);
    p += s.size() + 1;
  }
  return parts;
}

TEST_F(log_agents, each_kind_of_agent_is_written_as_the_file_holds_it) {
  ctx->map_type_log = 1;
  agent_record* p = loggable(10, agent_kind_player, "Ranger Bob");
  p->in_squad = 1;
  p->profession = 4;
  p->elite = 55;
  p->subgroup = 3;
  strcpy(p->account, "bob.1234");
  p->fought_squad = 0;
  p->size_values[0] = 12.6f;
  p->size_values[1] = 99.4f;
  float* at = p->attributes[0]->values;
  at[2] = 2400.0f;  // value 1 is element 2 less the 1000 base
  at[5] = 1500.0f;
  at[6] = 40000.0f;  // at most 32767
  at[7] = 800.9f;
  log_agent r;
  build_log_agent(ctx, p, &r);
  EXPECT_EQ(r.agent_id, p->id);
  EXPECT_EQ(r.profession, 4u);
  EXPECT_EQ(r.elite, 55u);
  EXPECT_EQ(r.attribute_1, 1400);
  EXPECT_EQ(r.attribute_2, 800);
  EXPECT_EQ(r.attribute_3, 1500);
  EXPECT_EQ(r.attribute_4, 32767);
  EXPECT_EQ(r.size_1, 13);
  EXPECT_EQ(r.size_2, 99);
  EXPECT_EQ(name_parts(r), (std::vector<std::string>{"Ranger Bob", "bob.1234", "3"}));
  EXPECT_EQ(r.squad, 2);
  EXPECT_EQ(r.fought_squad, 0);
  EXPECT_EQ(r.reserved[0] | r.reserved[1], 0);

  // without the map-type log a squad player's attributes stay 0
  ctx->map_type_log = 0;
  build_log_agent(ctx, p, &r);
  EXPECT_EQ(r.attribute_1 | r.attribute_2 | r.attribute_3 | r.attribute_4, 0);

  // a player outside the squad: its name only, squad byte 1
  agent_record* q = loggable(11, agent_kind_player, "Stranger");
  q->profession = 2;
  q->fought_squad = 1;
  strcpy(q->account, "not.shown");
  build_log_agent(ctx, q, &r);
  EXPECT_EQ(name_parts(r), std::vector<std::string>{"Stranger"});
  EXPECT_EQ(r.squad, 1);
  EXPECT_EQ(r.fought_squad, 1);

  // NPCs: species and no elite; element 2, none, element 6 twice
  agent_record* n = loggable(12, agent_kind_npc, "Vale Guardian");
  n->species_id = 15438;
  n->fought_squad = 1;
  n->attributes[0]->values[2] = 1200.0f;
  n->attributes[0]->values[6] = 900.0f;
  build_log_agent(ctx, n, &r);
  EXPECT_EQ(r.profession, 15438u);
  EXPECT_EQ(r.elite, 0xFFFFFFFFu);
  EXPECT_EQ(r.attribute_1, 1200);
  EXPECT_EQ(r.attribute_2, 0);
  EXPECT_EQ(r.attribute_3, 900);
  EXPECT_EQ(r.attribute_4, 900);
  EXPECT_EQ(r.squad, 0);
  EXPECT_EQ(r.fought_squad, 0);  // players only

  // gadgets and attack targets: the gadget id below 0x10000
  for (uint16_t kind : {agent_kind_gadget, agent_kind_attack_target}) {
    agent_record* g = loggable(kind == agent_kind_gadget ? 13 : 14, kind, "gd1-13");
    g->species_id = 0x1234;
    build_log_agent(ctx, g, &r);
    EXPECT_EQ(r.profession, 0xFFFF1234u);
    EXPECT_EQ(r.elite, 0xFFFFFFFFu);
  }
  agent_record* u = loggable(15, agent_kind_unknown, "ag15");
  build_log_agent(ctx, u, &r);
  EXPECT_EQ(r.profession, 0u);
  EXPECT_EQ(r.elite, 0u);
}

// count copies of a UTF-8 character
std::string u8(int count, const char* character) {
  std::string s;
  for (int i = 0; i < count; i++) s += character;
  return s;
}

TEST_F(log_agents, the_name_block_never_runs_past_its_64_bytes) {
  agent_record* p = loggable(10, agent_kind_player, "");
  p->in_squad = 1;
  p->subgroup = 12;
  struct {
    std::string name, account;
    std::vector<std::string> parts;
  } table[] = {
      {"Short", "", {"Short", ":.0000", "12"}},  // no account name
      {std::string(20, 'n'), std::string(50, 'a'), {std::string(20, 'n'), std::string(39, 'a'), "12"}},
      {std::string(58, 'n'), "acct", {std::string(58, 'n'), "a", "12"}},
      {std::string(60, 'n'), "acct", {std::string(60, 'n'), "12"}},
      {std::string(61, 'n'), "acct", {std::string(61, 'n')}},  // no room for "12": no cut subgroup
      {std::string(63, 'n'), "acct", {std::string(63, 'n')}},
      // two-byte characters: cuts fall between characters
      {u8(20, "\xC3\xB6"), u8(11, "\xC3\xA9"), {u8(20, "\xC3\xB6"), u8(9, "\xC3\xA9"), "12"}},
      {std::string(22, 'n'), u8(25, "\xC3\xA9"), {std::string(22, 'n'), u8(18, "\xC3\xA9"), "12"}},
      {u8(30, "\xC3\xB6"), "acct", {u8(30, "\xC3\xB6"), "12"}},  // 60 bytes of name leave no account room
      // a three-byte character that would end past the account's room
      {std::string(40, 'n'), std::string(17, 'a') + "\xE6\x97\xA5", {std::string(40, 'n'), std::string(17, 'a'), "12"}},
  };
  for (auto& row : table) {
    strcpy(p->name, row.name.c_str());
    strcpy(p->account, row.account.c_str());
    log_agent r;
    std::memset(&r, 0x55, sizeof(r));
    build_log_agent(ctx, p, &r);
    EXPECT_EQ(name_parts(r), row.parts) << row.name.size();
    EXPECT_EQ(r.squad, 2);  // the byte after the block is untouched by the texts
  }
}

TEST_F(log_agents, an_agent_enters_a_log_once_with_its_team) {
  agent_record* p = loggable(10, agent_kind_player, "Ranger Bob");
  p->team = 705;
  item_pool* list = new_item_pool(16, sizeof(log_agent));
  item_pool* events = new_item_pool(16, 72);
  EXPECT_EQ(add_log_agent(ctx, p, list, events, 0), 1);
  EXPECT_EQ(p->in_encounter_log, 1);
  EXPECT_EQ(p->in_map_log, 0);
  ASSERT_EQ(count_pool_items(list), 1u);
  ASSERT_EQ(count_pool_items(events), 1u);
  pool_iterator it;
  const uint8_t* raw = static_cast<const uint8_t*>(begin_pool_forward(events, &it));
  const evtc_event* team = reinterpret_cast<const evtc_event*>(raw);
  EXPECT_EQ(team->state_change, 22);
  EXPECT_EQ(team->src, p->id);
  EXPECT_EQ(team->value, 705);
  EXPECT_EQ(team->time, fake_clock::now);
  for (int i = 64; i < 72; i++) EXPECT_EQ(raw[i], 0) << i;  // category 0, not held

  // marked for this log: not again
  EXPECT_EQ(add_log_agent(ctx, p, list, events, 0), 0);
  // a list that holds the record already takes no second one
  EXPECT_EQ(add_log_agent(ctx, p, list, events, 1), 1);
  EXPECT_EQ(count_pool_items(list), 1u);
  EXPECT_EQ(count_pool_items(events), 1u);
  // the same agent with another profession is a second record
  p->in_encounter_log = 0;
  p->profession = 9;
  EXPECT_EQ(add_log_agent(ctx, p, list, events, 0), 1);
  EXPECT_EQ(count_pool_items(list), 2u);
  // not loggable
  agent_record* raw_agent = make_agent(11, agent_kind_npc);
  EXPECT_EQ(add_log_agent(ctx, raw_agent, list, events, 0), 0);
  EXPECT_EQ(raw_agent->in_encounter_log, 0);
  delete_item_pool(list);
  delete_item_pool(events);
}

TEST_F(log_agents, the_encounter_log_asks_the_filter_unless_the_map_type_log_runs) {
  static int allow;
  g_squad_hooks.log_agent_filter = [](combat_context*, agent_record*) {
    InterlockedIncrement(&g_squad_hook_calls[shook_log_agent_filter]);
    return allow;
  };
  item_pool* list = new_item_pool(16, sizeof(log_agent));
  agent_record* n = loggable(12, agent_kind_npc, "Foe");
  allow = 0;
  EXPECT_EQ(add_log_agent(ctx, n, list, nullptr, 0), 0);
  EXPECT_EQ(n->in_encounter_log, 0);
  EXPECT_EQ(g_squad_hook_calls[shook_log_agent_filter], 1);
  EXPECT_EQ(add_log_agent(ctx, n, list, nullptr, 1), 1);  // the map log: no filter
  EXPECT_EQ(g_squad_hook_calls[shook_log_agent_filter], 1);
  ctx->map_type_log = 1;
  EXPECT_EQ(add_log_agent(ctx, n, list, nullptr, 0), 1);
  EXPECT_EQ(g_squad_hook_calls[shook_log_agent_filter], 1);
  delete_item_pool(list);
}

TEST_F(log_agents, the_encounter_log_takes_agents_that_took_part_in_the_combat) {
  ctx->combat_start = 2990000;
  auto player = [&](uint16_t instance, int in_squad, uint64_t stamp) {
    agent_record* a = loggable(instance, agent_kind_player, "p");
    a->in_squad = (uint8_t)in_squad;
    a->last_encounter_stamp = stamp;
    return a;
  };
  fake_agent* bare = nullptr;
  agent_record* gadget_without_health = make_agent(40, agent_kind_gadget, &bare);
  bare->gadget->health = nullptr;
  gadget_without_health->seen_near = 1;
  agent_record* owner = player(50, 0, 2990000);
  agent_record* minion = loggable(51, agent_kind_npc, "minion");
  minion->owner = owner;  // judged by its owner
  agent_record* stale_owner = player(52, 0, 1000);
  agent_record* stale_minion = loggable(53, agent_kind_npc, "minion");
  stale_minion->owner = stale_owner;
  struct {
    const char* what;
    agent_record* agent;
    int passes;
  } table[] = {
      {"squad player", player(10, 1, 0), 1},
      {"player outside, stamped for this combat", player(11, 0, 2990000), 1},
      {"player outside, stamped for an earlier one", player(12, 0, 1000), 0},
      {"npc stamped", [&] { auto* a = loggable(20, agent_kind_npc, "n"); a->last_encounter_stamp = 2990000; return a; }(), 1},
      {"npc never stamped", loggable(21, agent_kind_npc, "n"), 0},
      {"attack target seen near", [&] { auto* a = loggable(30, agent_kind_attack_target, "t"); a->seen_near = 1; return a; }(), 1},
      {"attack target never near", loggable(31, agent_kind_attack_target, "t"), 0},
      {"gadget near with health", [&] { auto* a = loggable(32, agent_kind_gadget, "g"); a->seen_near = 1; return a; }(), 1},
      {"gadget near without health", gadget_without_health, 0},
      {"gadget with health never near", loggable(33, agent_kind_gadget, "g"), 0},
      {"minion of a stamped player", minion, 1},
      {"minion of a stale player", stale_minion, 0},
      {"agent of no kind", loggable(60, agent_kind_unknown, "u"), 1},
  };
  for (auto& row : table) EXPECT_EQ(log_agent_filter(ctx, row.agent), row.passes) << row.what;

  // through the add: the encounter log without the map-type log asks it,
  // the map log never does
  item_pool* list = new_item_pool(16, sizeof(log_agent));
  agent_record* outsider = table[2].agent;
  outsider->loggable = 1;
  EXPECT_EQ(add_log_agent(ctx, outsider, list, nullptr, 0), 0);
  EXPECT_EQ(add_log_agent(ctx, outsider, list, nullptr, 1), 1);
  ctx->map_type_log = 1;
  EXPECT_EQ(add_log_agent(ctx, outsider, list, nullptr, 0), 1);
  ctx->map_type_log = 0;
  delete_item_pool(list);
}

}  // namespace

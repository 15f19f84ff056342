// The combat context: its constructor, the lookups from game objects and
// instance ids to agent records (never null), and the target rules.
#include "combat_fixture.h"
#include "foundation/item_pool.h"

namespace {

// Pins how the context gets from a game agent, a character or an instance id to an agent record,
// and what it returns when a check on the way fails. The failing lookups give null_agent, so a
// caller compares with that record instead of testing for null. agent_or_instance_id differs: it
// may return a plain number in the pointer. Other tests cover the skill table, the self agent, the
// targets and the links that the game readers call. Several of them write straight into the
// context or the hooks, so these must be restored before the next test.
class context : public combat_test {};

TEST_F(context, constructor_sets_counters_tables_and_default_names) {
  EXPECT_EQ(ctx->next_agent_id, 2000u);
  EXPECT_EQ(ctx->area_notice_sequence, 1u);
  EXPECT_EQ(ctx->local_notice_sequence, 1u);
  EXPECT_EQ(ctx->message_counter, 1u);
  uint32_t ffff[] = {ctx->category_762, ctx->category_52329, ctx->category_27737,
                     ctx->category_872, ctx->category_791,   ctx->category_27705};
  for (uint32_t v : ffff) EXPECT_EQ(v, 0xFFFFu);
  EXPECT_EQ(ctx->category_31413, 0u);
  EXPECT_EQ(ctx->category_72118, 0u);
  EXPECT_STREQ(ctx->default_name_entry->name, "0");
  // Compared as pointers: the fight and map names share the default entry and do not hold copies
  // of it.
  EXPECT_EQ(ctx->fight_name_entry, ctx->default_name_entry);
  EXPECT_EQ(ctx->map_name_entry, ctx->default_name_entry);
  // ASSERT stops at the first wrong slot instead of reporting up to 128 failures.
  for (int i = 0; i < 128; i++) ASSERT_EQ(ctx->fact_evaluators[i], g_later_hooks.default_fact_evaluator);
  for (int i = 0; i < 6; i++) {
    ASSERT_NE(ctx->name_tables[i], nullptr);
    EXPECT_EQ(ctx->name_tables[i]->item_size, 152u);
  }
  EXPECT_EQ(ctx->deferred_events->item_size, 104u);
  EXPECT_EQ(ctx->encounter_log_events->item_size, 72u);
  EXPECT_EQ(ctx->map_log_agents->item_size, 96u);
  EXPECT_NE(ctx->saved_agents, nullptr);
  // 65535 is the highest 16-bit id, so both tables need 65536 entries, cleared to the very end.
  EXPECT_EQ(ctx->in_use[65535], 0);
  EXPECT_EQ(ctx->slot_list[65535], 0);
  EXPECT_EQ(enter_combat_lock(ctx), 1);
  // Taken while the combat lock is held, so taking the second must not block on the first. They
  // are released in reverse order.
  EXPECT_EQ(enter_list_lock(ctx), 1);
  leave_list_lock(ctx);
  leave_combat_lock(ctx);
  // placeholders
  EXPECT_EQ(null_agent->owner, null_agent);
  EXPECT_EQ(null_agent->id, 0u);
  // Owner links end at the null agent, which is its own owner, so following them from here never
  // meets a null pointer.
  EXPECT_EQ(ctx->anonymous_agent->owner, null_agent);
  EXPECT_EQ(get_target_agent(ctx, 0), null_agent);
}

TEST_F(context, game_agent_lookups_follow_the_back_link_and_test_liveness) {
  fake_agent* f = nullptr;
  agent_record* r = make_agent(77, agent_kind_npc, &f);
  EXPECT_EQ(agent_from_game(ctx, f->agent), r);
  EXPECT_EQ(agent_from_game_unchecked(ctx, f->agent), r);
  EXPECT_EQ(agent_by_instance_id(ctx, 77), r);
  EXPECT_EQ(agent_from_character(ctx, f->character), r);
  EXPECT_EQ(agent_from_character_unchecked(ctx, f->character), r);
  EXPECT_EQ(agent_from_object(ctx, f->character), r);
  EXPECT_EQ(is_agent_valid(r), 1);

  // Each row breaks one thing, states whether the two lookups still find the record, and repairs
  // it. The first three rows spoil the state of the game agent, which only the checked lookup
  // examines; the last three spoil the tie between agent and record, which stops both.
  struct {
    const char* name;
    // Plain function pointers accept only lambdas without captures, so the rows get the agent and
    // the record as parameters and reach the in-use table through g_combat_context.
    void (*spoil)(fake_agent*, agent_record*);
    void (*mend)(fake_agent*, agent_record*);
    bool checked, unchecked;
  } table[] = {
      {"agent not usable", [](fake_agent* f, agent_record*) { f->agent->flags = 0x08 | 0x02; },
       [](fake_agent* f, agent_record*) { f->agent->flags = 0x08; }, false, true},
      {"flag bit 3 clear", [](fake_agent* f, agent_record*) { f->agent->flags = 0; },
       [](fake_agent* f, agent_record*) { f->agent->flags = 0x08; }, false, true},
      {"self link broken", [](fake_agent* f, agent_record*) { f->agent->self_link = nullptr; },
       [](fake_agent* f, agent_record*) { f->agent->self_link = f->agent; }, false, true},
      {"id not in use", [](fake_agent*, agent_record*) { g_combat_context.in_use[77] = 0; },
       [](fake_agent*, agent_record*) { g_combat_context.in_use[77] = 1; }, false, false},
      {"record holds another id", [](fake_agent*, agent_record* r) { r->instance_id = 78; },
       [](fake_agent*, agent_record* r) { r->instance_id = 77; }, false, false},
      {"no back-link", [](fake_agent* f, agent_record*) { set_agent_record_of(f->agent, nullptr); },
       [](fake_agent* f, agent_record* r) { set_agent_record_of(f->agent, r); }, false, false},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.name);
    row.spoil(f, r);
    EXPECT_EQ(agent_from_game(ctx, f->agent), row.checked ? r : null_agent);
    EXPECT_EQ(agent_from_game_unchecked(ctx, f->agent), row.unchecked ? r : null_agent);
    row.mend(f, r);
    // Shows that the repair worked, so the next row can fail only for its own reason.
    EXPECT_EQ(agent_from_game(ctx, f->agent), r);
  }

  // the game gave the id to another agent: only the unchecked lookup trusts it
  remove_fake_agent(77);
  // The object at f->agent still has its back-link, but id 77 no longer leads to it, and that is
  // what the checked lookup notices.
  EXPECT_EQ(agent_from_game(ctx, f->agent), null_agent);
  EXPECT_EQ(agent_from_game_unchecked(ctx, f->agent), r);
  EXPECT_EQ(agent_by_instance_id(ctx, 77), null_agent);

  // The unreadable address shows that a comparison with null is not enough: the lookups have to
  // survive a pointer whose memory cannot be read.
  for (void* bad : {static_cast<void*>(nullptr), get_unreadable_address()}) {
    EXPECT_EQ(agent_from_game(ctx, bad), null_agent);
    EXPECT_EQ(agent_from_game_unchecked(ctx, bad), null_agent);
    EXPECT_EQ(agent_from_character(ctx, bad), null_agent);
    EXPECT_EQ(agent_from_object(ctx, bad), null_agent);
  }
}

TEST_F(context, a_back_link_to_a_freed_record_gives_the_null_agent) {
  fake_agent* f = add_fake_agent(88, agent_kind_player);
  ctx->in_use[88] = 1;
  // the record lives in its own pages so that freeing it makes it unreadable
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  agent_record* r = new (page) agent_record();
  r->instance_id = 88;
  r->game_agent = f->agent;
  set_agent_record_of(f->agent, r);
  // The record was wired by hand, without make_agent. This success shows that the wiring is
  // complete, so the null results below come from the freed page.
  EXPECT_EQ(agent_from_game(ctx, f->agent), r);
  // The back-link now dangles while the agent and its in-use mark are unchanged, so a lookup must
  // find out that the record is unreadable before it trusts the id in it.
  VirtualFree(page, 0, MEM_RELEASE);
  EXPECT_EQ(agent_from_game(ctx, f->agent), null_agent);
  EXPECT_EQ(agent_from_game_unchecked(ctx, f->agent), null_agent);
  EXPECT_EQ(agent_by_instance_id(ctx, 88), null_agent);
}

TEST_F(context, agent_or_instance_id) {
  agent_record* r = make_agent(99, agent_kind_npc);
  EXPECT_EQ(agent_or_instance_id(ctx, 0), null_agent);
  EXPECT_EQ(agent_or_instance_id(ctx, 99), r);
  // The id comes back as the pointer value itself, so a caller must tell an id from a record
  // before dereferencing.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(agent_or_instance_id(ctx, 1234)), 1234u);  // no game agent
  add_fake_agent(1235, agent_kind_npc);  // a game agent without a record
  EXPECT_EQ(reinterpret_cast<uintptr_t>(agent_or_instance_id(ctx, 1235)), 1235u);
}

TEST_F(context, skill_entries_beyond_the_table_are_entry_0) {
  EXPECT_EQ(skill_entry_by_id(ctx, 0), &ctx->skill_table[0]);
  EXPECT_EQ(skill_entry_by_id(ctx, test_skill_count - 1), &ctx->skill_table[test_skill_count - 1]);
  // The first id past the end. Together with the line above, it pins the bound as exclusive.
  EXPECT_EQ(skill_entry_by_id(ctx, test_skill_count), &ctx->skill_table[0]);
  EXPECT_EQ(skill_entry_by_id(ctx, 0xFFFFFFFFu), &ctx->skill_table[0]);
  ctx->skill_table = nullptr;  // before the content set-up
  // Even without a table there is an entry to read, with id 0. ASSERT guards the dereference that
  // follows.
  ASSERT_NE(skill_entry_by_id(ctx, 5), nullptr);
  EXPECT_EQ(skill_entry_by_id(ctx, 5)->id, 0u);
}

TEST_F(context, self_agent_needs_its_own_character_flag) {
  agent_record* r = make_agent(50, agent_kind_player);
  ctx->self_agent = r;
  // Static so that the lambda can read it without a capture.
  static uint8_t flags;
  g_later_hooks.get_character_flags = [](agent_record*) { return flags; };
  flags = 0x20;
  EXPECT_EQ(get_self_agent(ctx), null_agent);
  EXPECT_EQ(is_self_agent(ctx, r), 0);
  // 0x28 is 0x20 with 0x08 added, so that one bit makes the difference.
  flags = 0x28;
  EXPECT_EQ(get_self_agent(ctx), r);
  EXPECT_EQ(is_self_agent(ctx, r), 1);
  EXPECT_EQ(is_self_agent(ctx, null_agent), 0);
}

TEST_F(context, target_agent_and_target_id) {
  agent_record* foe = make_agent(60, agent_kind_npc);
  agent_record* current = make_agent(61, agent_kind_npc);
  ctx->current_target_agent = current;
  ctx->foe_target_agent = foe;
  EXPECT_EQ(get_target_agent(ctx, 1), foe);
  EXPECT_EQ(get_target_agent(ctx, 0), current);

  // The rows form a priority list. A selected history or a nonzero encounter target gives 0;
  // otherwise the id in the foe's record wins, 2100, and the stored foe id, 3000, is used only
  // when that one is 0.
  struct {
    bool history;
    uint64_t encounter_target, foe_agent_id, foe_id, expected;
  } table[] = {
      {false, 0, 2100, 3000, 2100}, {false, 0, 0, 3000, 3000}, {false, 5, 2100, 3000, 0},
      {true, 0, 2100, 3000, 0},     {false, 0, 0, 0, 0},
  };
  // Only its address matters, as a history that is not null; its bytes are never set.
  uint8_t history_entry[16];
  for (auto& row : table) {
    ctx->selected_history = row.history ? reinterpret_cast<fight_history_entry*>(history_entry) : nullptr;
    ctx->target_agent_id = row.encounter_target;
    foe->id = row.foe_agent_id;
    ctx->foe_target_id = row.foe_id;
    EXPECT_EQ(get_target_id(ctx), row.expected);
  }
}

TEST_F(context, game_readers_reach_the_records_through_the_links) {
  fake_agent* f = nullptr;
  agent_record* r = make_agent(70, agent_kind_npc, &f);
  // The link is a function pointer, so calling it unset would crash the test; ASSERT ends it
  // first.
  ASSERT_NE(g_game_reader_links.agent_from_game, nullptr);
  EXPECT_EQ(g_game_reader_links.agent_from_game(f->agent), r);
  EXPECT_EQ(g_game_reader_links.is_agent_valid(r), 1);
  ctx->skill_table[44].buff_class = 9;
  EXPECT_EQ(g_game_reader_links.get_skill_buff_class(44), 9u);
}

}  // namespace

// An agent's whole life on objects of the shared game layout: registration,
// the per-tick classification of every kind, the player update, removal with
// the saved statistics of a departed squad member, and the delayed free.
#include <cmath>
#include <vector>

#include "agent_fixture.h"
#include "combat/game_clock.h"
#include "foundation/fake_clock.h"
#include "foundation/record_ring.h"

namespace {

// The tests overwrite the map id and the map type cache, which are process-wide globals. The
// member initialisers below take their values when the fixture object is built, so before the test
// body runs, and a later test does not inherit a map left here.
class agents : public agent_test {
 protected:
  map_type_cache saved_map_types = g_map_type_cache;
  uint16_t saved_map_id = g_main_state.map_id;

  // Also runs after a failed ASSERT has left the test body early, so the globals are put back on
  // that path too. The base teardown comes last, once the globals hold their old values again.
  void TearDown() override {
    g_map_type_cache = saved_map_types;
    g_main_state.map_id = saved_map_id;
    agent_test::TearDown();
  }

  // Taking the events empties the store, so events with other codes are dropped by the same call.
  // A test that needs two codes from one batch has to call take_events once and filter the result
  // itself. A second call straight after the first returns an empty vector.
  std::vector<combat_event> events_with_code(uint8_t code) {
    std::vector<combat_event> out;
    for (const combat_event& e : take_events())
      if (e.ev.state_change == code) out.push_back(e);
    return out;
  }

  // the current map: a definition of the type, named by a text
  layout_content* enter_map(uint16_t map_id, uint16_t type, uint32_t text_id, const wchar_t* name) {
    // Call this before the local player's first update, because that update reads the map id and
    // looks up the definition. The name is only registered as a text here; it reaches a name entry
    // once the request queue is drained and the text requests are completed.
    g_main_state.map_id = map_id;
    layout_content* map = add_fake_content(44, map_id);
    map->type44 = type;
    map->text_id = text_id;
    add_fake_text(text_id, name);
    return map;
  }
};

// the log agents the combat-log hook was handed, in order
struct log_agent_call {
  agent_record* agent;
  item_pool* agents;
  item_pool* events;
  int map_log;
};
// Lives across tests, so record_log_agents empties it before installing the hook. The hook lambda
// captures nothing and therefore needs a variable with static lifetime to write to.
std::vector<log_agent_call> log_agent_calls;

void record_log_agents() {
  log_agent_calls.clear();
  g_later_hooks.add_log_agent = [](combat_context*, agent_record* a, item_pool* agents, item_pool* events,
                                   int map_log) {
    log_agent_calls.push_back({a, agents, events, map_log});
    return 1;
  };
}

// the combat state's routines as stand-ins that only count their calls, for
// the tests that see when the agent records call them
void count_combat_state_calls() {
  g_later_hooks.reset_all_totals = [](combat_context*) {
    InterlockedIncrement(&g_later_hook_calls[hook_reset_all_totals]);
  };
  g_later_hooks.reset_squad_totals = [](combat_context*) {
    InterlockedIncrement(&g_later_hook_calls[hook_reset_squad_totals]);
  };
  g_later_hooks.stop_combat = [](combat_context*) { InterlockedIncrement(&g_later_hook_calls[hook_stop_combat]); };
  g_later_hooks.close_fight_segment = [](agent_record*, int) {
    InterlockedIncrement(&g_later_hook_calls[hook_close_fight_segment]);
    return 1;
  };
}

// ---- registration ----

TEST_F(agents, registration_takes_the_lowest_free_slot_and_the_slot_count_never_shrinks) {
  // Ids and slots are separate sequences. Ids start at 2000 here and rise with each registration,
  // while slots are reused: the fourth agent below gets id 2003 but slot 1.
  agent_record* a = spawn(10, agent_kind_npc);
  agent_record* b = spawn(11, agent_kind_npc);
  agent_record* c = spawn(12, agent_kind_npc);
  EXPECT_EQ(a->id, 2000u);
  EXPECT_EQ(b->id, 2001u);
  EXPECT_EQ(c->id, 2002u);
  EXPECT_EQ(a->slot, 0);
  EXPECT_EQ(b->slot, 1);
  EXPECT_EQ(c->slot, 2);
  EXPECT_EQ(ctx->slot_count, 3);
  EXPECT_STREQ(a->name, "ag10");
  // in_use is indexed by the instance id, here 11, whereas slot_list is indexed by the slot, here
  // 1. Removal has to clear both.
  EXPECT_EQ(ctx->in_use[11], 1);
  EXPECT_EQ(get_agent_record_of(b->game_agent), b);
  EXPECT_EQ(agent_by_instance_id(ctx, 11), b);
  // polled values unset, so the first poll announces every one
  EXPECT_EQ(a->health_fraction, -1.0f);
  EXPECT_EQ(a->max_health, -1.0f);
  EXPECT_EQ(a->defiance_fraction, -1.0f);
  EXPECT_TRUE(std::isinf(a->position[2]) && a->position[2] < 0);
  EXPECT_TRUE(std::isinf(a->facing[2]) && a->facing[2] < 0);
  EXPECT_EQ(a->targetable, 0xFFFF);
  EXPECT_EQ(a->defiance_state, 0xFFFF);
  EXPECT_EQ(a->marker_value, 0xFFFFFFFFu);
  // null_agent is a real record standing for "no agent", not a null pointer. Code can read through
  // an owner without a check, but a comparison with nullptr would not detect a missing one.
  EXPECT_EQ(a->owner, null_agent);
  EXPECT_EQ(a->species_entry, ctx->default_name_entry);
  EXPECT_EQ(a->stats_ptr, &a->stats);
  EXPECT_EQ(g_later_hook_calls[hook_notify_extensions_agent_added], 3);
  std::vector<combat_event> spawned = events_with_code(6);
  ASSERT_EQ(spawned.size(), 3u);
  EXPECT_EQ(spawned[0].ev.src, as_word(a));
  EXPECT_EQ(spawned[0].event_flags, 0x08E5);

  // Frees the slot in the middle of the list. The entry turns to 0 while slot_count stays 3, so a
  // walk up to slot_count must skip zero entries.
  remove_agent(b);
  EXPECT_EQ(ctx->slot_list[1], 0);
  EXPECT_EQ(ctx->in_use[11], 0);
  EXPECT_EQ(ctx->slot_count, 3);
  EXPECT_EQ(agent_by_instance_id(ctx, 11), null_agent);
  agent_record* d = spawn(13, agent_kind_npc);
  EXPECT_EQ(d->slot, 1);
  EXPECT_EQ(d->id, 2003u);
  // Even freeing the highest slot leaves the count at 3, which makes slot_count the highest number
  // of slots reached and not the number of live agents.
  remove_agent(c);
  EXPECT_EQ(ctx->slot_count, 3);
  EXPECT_EQ(ctx->slot_list[2], 0);
}

TEST_F(agents, with_every_slot_taken_a_new_agent_stays_outside_the_list) {
  // Fills indexes 0 to 0xFFFE, which is 65535 entries and matches the count set below. The 1 is
  // just a non-zero mark for a taken slot and names no agent.
  for (uint32_t i = 0; i <= 0xFFFE; i++) ctx->slot_list[i] = 1;
  ctx->slot_count = 0xFFFF;
  agent_record* r = spawn(500, agent_kind_npc);
  // Slot 0 is also the number of a genuine first slot, so the slot alone does not tell whether a
  // record is in the list. Removal must compare the list entry with the record before clearing it,
  // or it would evict the agent that holds slot 0.
  EXPECT_EQ(r->slot, 0);
  EXPECT_EQ(ctx->slot_list[0], 1);
  EXPECT_EQ(ctx->slot_count, 0xFFFF);
  EXPECT_EQ(agent_by_instance_id(ctx, 500), r);  // registered all the same
  // its removal leaves the slot of the agent that holds it alone
  remove_agent(r);
  EXPECT_EQ(ctx->slot_list[0], 1);
  EXPECT_EQ(ctx->in_use[500], 0);
}

// ---- classification ----

TEST_F(agents, an_npc_is_named_by_its_species_once_the_name_arrives) {
  layout_content* species = add_fake_content(66, 321);
  species->text_id = 5001;
  add_fake_text(5001, L"Grawl Shaman");
  // counted here: the attribute model has tests of its own
  g_later_hooks.compute_gear_attributes = [](agent_record*) {
    InterlockedIncrement(&g_later_hook_calls[hook_compute_gear_attributes]);
  };
  fake_agent* f = nullptr;
  agent_record* n = spawn(20, agent_kind_npc, &f);
  // The species is set after the spawn because registration does not read it: the record starts
  // with the default name entry, and the first update below picks up species 321.
  f->character->species_id = 321;
  f->agent->size_value = 1.5f;
  f->character->size_value = 2.5f;
  update_agent_kind(n);
  EXPECT_EQ(n->kind, agent_kind_npc);
  EXPECT_EQ(n->species_id, 321);
  // A provisional name made of the species id and the instance id, 321 and 20. It is used while
  // the species entry is still pending.
  EXPECT_STREQ(n->name, "ch321-20");
  EXPECT_EQ(n->loggable, 1);
  EXPECT_EQ(n->stats.build_checksum, 1u);
  EXPECT_EQ(n->size_values[0], 1.5f);
  EXPECT_EQ(n->size_values[1], 2.5f);
  name_entry* e = n->species_entry;
  EXPECT_EQ(e->id, 321u);
  EXPECT_EQ(e->state, name_pending);
  EXPECT_EQ(g_later_hook_calls[hook_compute_gear_attributes], 1);
  EXPECT_EQ(n->gear_pending, 0);
  EXPECT_EQ(n->attributes_dirty, 1);

  // The name travels in two stages. Draining the queue hands one request to the game's text
  // lookup, and completing that request writes the text into the shared entry. Between the two
  // calls the entry is still without its name.
  EXPECT_EQ(drain_name_requests(&g_name_request_queue), 1u);
  EXPECT_EQ(complete_fake_text_requests(), 1u);
  EXPECT_STREQ(e->name, "Grawl Shaman");
  EXPECT_EQ(e->state, name_named);

  // the next NPC of that species takes the name at once, and asks nothing
  fake_agent* g = nullptr;
  agent_record* m = spawn(21, agent_kind_npc, &g);
  g->character->species_id = 321;
  update_agent_kind(m);
  // Both records share one entry per species, which the first NPC's request has already filled, so
  // no provisional name is needed and the queue stays empty.
  EXPECT_STREQ(m->name, "Grawl Shaman");
  EXPECT_EQ(m->species_name_taken, 1);
  EXPECT_EQ(m->species_entry, e);
  EXPECT_EQ(drain_name_requests(&g_name_request_queue), 0u);
  // first-time work is done once
  update_agent_kind(m);
  // Three updates ran after the hook was installed, one for the first NPC and two for the second,
  // but the gear work ran once per agent, giving 2.
  EXPECT_EQ(g_later_hook_calls[hook_compute_gear_attributes], 2);
}

TEST_F(agents, a_gadget_is_named_by_the_game_and_keeps_its_owner) {
  fake_agent* fo = nullptr;
  agent_record* owner = spawn_classified(31, agent_kind_npc, &fo);
  fake_agent* f = nullptr;
  agent_record* g = spawn(30, agent_kind_gadget, &f);
  // A gadget's species id is the sum of its five parts: 100 + 200 + 0 + 0 + 5 = 305. That number
  // then serves as the key in the gadget name table and as the middle of the provisional name.
  uint16_t parts[5] = {100, 200, 0, 0, 5};
  std::memcpy(f->gadget->id_parts, parts, sizeof(parts));
  f->gadget->gadget_value = 3.0f;
  f->gadget->owner_instance_id = 31;
  set_fake_gadget_name(f, 6001, L"Siege Golem");
  update_agent_kind(g);
  EXPECT_EQ(g->kind, agent_kind_gadget);
  EXPECT_EQ(g->species_id, 305);
  EXPECT_STREQ(g->name, "gd305-30");
  EXPECT_EQ(g->size_values[1], 3.0f);
  EXPECT_EQ(g->owner, owner);
  name_entry* e = g->species_entry;
  EXPECT_EQ(e, find_name_entry(ctx, 305, ctx->name_tables[name_table_gadget]));
  EXPECT_EQ(e->state, name_named);  // asked for here, never through the queue
  EXPECT_STREQ(e->name, "305");
  EXPECT_EQ(drain_name_requests(&g_name_request_queue), 0u);
  ASSERT_EQ(count_fake_text_requests(), 1u);  // handed straight to the game

  complete_fake_text_requests();
  EXPECT_STREQ(e->name, "Siege Golem");
  // Completing the text changes the shared entry and also the record that asked for it, without
  // another update. This differs from the NPC path, where the test checks the name on the entry
  // and on the next agent.
  EXPECT_STREQ(g->name, "Siege Golem");
  EXPECT_EQ(g->species_name_taken, 1);

  update_agent_kind(g);
  EXPECT_EQ(count_fake_text_requests(), 0u);
  // The owner is looked up again from the instance id on a later update and not kept from the
  // first one. An id of 0 means no owner and gives null_agent.
  f->gadget->owner_instance_id = 0;
  update_agent_kind(g);
  EXPECT_EQ(g->owner, null_agent);
}

TEST_F(agents, an_attack_target_is_renamed_and_announced_when_its_owner_changes) {
  fake_agent* f1 = nullptr;
  fake_agent* f2 = nullptr;
  agent_record* owner1 = spawn(40, agent_kind_gadget, &f1);
  agent_record* owner2 = spawn(42, agent_kind_gadget, &f2);
  f1->gadget->id_parts[0] = 77;
  f2->gadget->id_parts[0] = 88;
  update_agent_kind(owner1);
  update_agent_kind(owner2);
  fake_agent* ft = nullptr;
  agent_record* t = spawn(41, agent_kind_attack_target, &ft);
  set_fake_attack_target_owner(ft, f1);
  // Throws away the events from the three spawns and the two owner updates, so what is counted
  // below comes from the attack target alone.
  take_events();

  update_agent_kind(t);
  EXPECT_EQ(t->kind, agent_kind_attack_target);
  EXPECT_EQ(t->owner, owner1);
  // The parts are the owner's species id, the target's own instance id and the owner's instance
  // id: 77, 41 and 40. Since two of them belong to the owner, a new owner requires a new name,
  // at88-41-42 further down.
  EXPECT_STREQ(t->name, "at77-41-40");
  EXPECT_EQ(owner1->attack_target_owner, 1);
  EXPECT_EQ(t->loggable, 1);
  std::vector<combat_event> got = events_with_code(23);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.src, as_word(t));
  EXPECT_EQ(got[0].ev.dst, as_word(owner1));

  update_agent_kind(t);  // the same owner: nothing new
  EXPECT_TRUE(events_with_code(23).empty());

  set_fake_attack_target_owner(ft, f2);
  update_agent_kind(t);
  EXPECT_STREQ(t->name, "at88-41-42");
  got = events_with_code(23);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.dst, as_word(owner2));

  // an owner the lookup cannot find: the null agent is never marked
  set_fake_attack_target_owner(ft, nullptr);
  update_agent_kind(t);
  EXPECT_EQ(t->owner, null_agent);
  // null_agent is shared by the records without an owner. Setting the flag on it would make all of
  // them appear to own an attack target.
  EXPECT_EQ(null_agent->attack_target_owner, 0);
}

TEST_F(agents, the_kind_comes_from_the_kind_word_then_the_type_word) {
  fake_agent* f = nullptr;
  agent_record* r = spawn(50, agent_kind_npc, &f);
  // With the kind word at 0 the type word decides, so the record still becomes an NPC.
  f->agent->kind = 0;
  f->agent->type = agent_kind_npc;
  update_agent_kind(r);
  EXPECT_EQ(r->kind, agent_kind_npc);
  // Bit 0x02 is what makes the agent unusable here; 0x08 is present in both cases. The unusable
  // agent loses its kind even though its type word still says NPC.
  f->agent->flags = 0x08 | 0x02;  // no longer usable
  update_agent_kind(r);
  EXPECT_EQ(r->kind, agent_kind_unknown);
  f->agent->flags = 0x08;
  f->agent->character_link = nullptr;  // no agent-link block: nothing is touched
  // A marker value the earlier updates did not produce. If it survives, the update returned before
  // writing a kind; had it run on, the 77 would have been replaced.
  r->kind = 77;
  update_agent_kind(r);
  EXPECT_EQ(r->kind, 77);
}

TEST_F(agents, a_minion_follows_its_master_until_the_master_goes) {
  fake_agent* fm = nullptr;
  fake_agent* fn = nullptr;
  agent_record* master = spawn_classified(60, agent_kind_npc, &fm);
  agent_record* minion = spawn(61, agent_kind_npc, &fn);
  // The link is a pointer to the master's game character, not an instance id. Each update has to
  // turn it into a record again, so that a departed master gives null_agent and not a stale record
  // pointer.
  fn->character->owner = fm->character;
  update_agent_kind(minion);
  EXPECT_EQ(minion->owner, master);
  remove_fake_agent(60);
  update_agent_kind(minion);
  EXPECT_EQ(minion->owner, null_agent);
}

TEST_F(agents, a_stale_marker_is_cleared_once) {
  agent_record* r = spawn(70, agent_kind_npc);
  take_events();
  // The unset value 0xFFFFFFFF differs from the current generation, so it counts as stale: one
  // event with value 0 goes out and the stored value becomes 0. A stored 0 means no marker, which
  // is why the second update stays silent.
  update_agent_kind(r);  // registration left the marker value unset
  std::vector<combat_event> got = events_with_code(37);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.src, as_word(r));
  EXPECT_EQ(got[0].ev.value, 0);
  EXPECT_EQ(r->marker_value, 0u);
  update_agent_kind(r);
  EXPECT_TRUE(events_with_code(37).empty());

  // Static so that the hook lambda can read it without a capture. The test then moves the
  // generation from 7 to 8 while the record still holds 7, which turns a current marker into a
  // stale one.
  static uint32_t generation;
  g_later_hooks.get_marker_generation = [] { return generation; };
  generation = 7;
  r->marker_value = 7;  // seen in the current generation
  update_agent_kind(r);
  EXPECT_TRUE(events_with_code(37).empty());
  generation = 8;
  update_agent_kind(r);
  EXPECT_EQ(events_with_code(37).size(), 1u);
  EXPECT_EQ(r->marker_value, 0u);
}

// ---- the player update ----

TEST_F(agents, the_local_player_joins_its_squad_and_takes_over_the_map) {
  count_combat_state_calls();
  // The map has to exist before the update, since the local player's first update is what fills in
  // the map fields checked at the end.
  layout_content* map = enter_map(77, 5, 7001, L"Harbor Town");
  fake_agent* f = nullptr;
  agent_record* s = spawn_self(80, &f);
  update_agent_kind(s);
  EXPECT_EQ(ctx->self_agent, s);
  EXPECT_EQ(get_self_agent(ctx), s);
  EXPECT_EQ(g_game_clock_links.get_self_game_agent(), f->agent);
  EXPECT_EQ(s->in_squad, 1);
  EXPECT_EQ(s->self_party, 1);
  EXPECT_STREQ(s->name, "Self Player");
  EXPECT_EQ(s->player_name_taken, 1);
  EXPECT_STREQ(s->account, "acct.1234");
  EXPECT_EQ(s->subgroup, 1);  // no squad
  // The test identity is sixteen rising bytes, 0x50 to 0x5F. Checking the first and the last shows
  // that the whole array was copied and not just its beginning.
  EXPECT_EQ(s->identity[0], 0x50);
  EXPECT_EQ(s->identity[15], 0x5F);
  EXPECT_EQ(s->profession, 4);
  EXPECT_EQ(s->stats.profession, 4u);
  EXPECT_EQ(s->stats.subgroup, 1u);
  EXPECT_NE(s->log_pool, nullptr);
  EXPECT_NE(s->build_set, nullptr);
  EXPECT_EQ(s->loggable, 1);
  EXPECT_EQ(g_later_hook_calls[hook_notify_squad_membership], 1);
  EXPECT_EQ(g_later_hook_calls[hook_reset_all_totals], 0);  // not on the first update

  // A second record that carries the local player's identity for statistics. It is distinct from
  // self_agent, so the update must copy id, instance id, kind, game agent, profession and
  // membership into it.
  agent_record* mirror = ctx->self_stats_agent;
  EXPECT_EQ(mirror->id, s->id);
  EXPECT_EQ(mirror->instance_id, 80);
  EXPECT_EQ(mirror->kind, agent_kind_player);
  EXPECT_EQ(mirror->game_agent, s->game_agent);
  EXPECT_EQ(mirror->profession, 4);
  EXPECT_EQ(mirror->in_squad, 1);

  EXPECT_EQ(ctx->map_definition, map);
  EXPECT_EQ(ctx->pve_map, 1);
  EXPECT_EQ(ctx->wvw_map, 0);
  EXPECT_EQ(ctx->special_mode_map, 0);
  EXPECT_EQ(ctx->map_log_map, 0);
  EXPECT_EQ(ctx->map_unknown, 0);
  EXPECT_EQ(ctx->map_log_start, 0);
  // The map's name entry is keyed by the text id 7001, not by the map id 77, and lives in the map
  // table of the context.
  EXPECT_EQ(ctx->map_name_entry->id, 7001u);
  EXPECT_EQ(ctx->map_name_entry, find_name_entry(ctx, 7001, ctx->name_tables[name_table_map]));
  drain_name_requests(&g_name_request_queue);
  complete_fake_text_requests();
  EXPECT_STREQ(ctx->map_name_entry->name, "Harbor Town");
}

TEST_F(agents, a_map_log_map_starts_the_map_log_when_it_is_saved) {
  static int header_kind;
  static item_pool* header_events;
  g_later_hooks.add_log_header_events = [](combat_context*, item_pool* events, int kind) {
    header_kind = kind;
    header_events = events;
  };
  g_settings.boss_encounter_savemap = 1;
  // Makes type 9 the map-log type, matching the type given to enter_map below. Together with the
  // save setting this is what starts the map log.
  g_map_type_cache.map_log = 9;
  enter_map(78, 9, 7002, L"Fractal Depths");
  item_pool* old_agents = ctx->map_log_agents;
  agent_record* s = spawn_self(81);
  // Taken before the update so that the start time cannot be smaller. The clock counts whole
  // seconds, so both may be equal, hence the comparison with "greater or equal".
  time_t before = time(nullptr);
  update_agent_kind(s);
  EXPECT_EQ(ctx->map_log_map, 1);
  EXPECT_GE(ctx->map_log_start, before);
  EXPECT_NE(ctx->map_log_agents, old_agents);
  EXPECT_EQ(ctx->map_log_agents->item_size, 96u);
  EXPECT_EQ(header_kind, 2);
  // The header events must land in the pool the context holds after the start. Had they been
  // written before the pools were replaced, they would have gone into the discarded one.
  EXPECT_EQ(header_events, ctx->map_log_events);
}

TEST_F(agents, a_map_without_a_definition_is_marked_unknown) {
  g_main_state.map_id = 79;
  agent_record* s = spawn_self(82);
  update_agent_kind(s);
  EXPECT_EQ(ctx->map_unknown, 1);
  EXPECT_EQ(ctx->map_definition, nullptr);
}

TEST_F(agents, a_member_with_no_name_is_named_by_its_profession_and_gets_its_subgroup) {
  uint8_t identity[16];
  // Builds the same bytes, 0x10 to 0x1F, that spawn_player derives from its start value 0x10. The
  // identity is what links the squad entry to the player; a different start value would leave the
  // player without this subgroup.
  for (int i = 0; i < 16; i++) identity[i] = uint8_t(0x10 + i);
  add_fake_squad_member(identity, 2);
  add_fake_text(fake_profession_text_base + 4, L"Guardian");
  fake_agent* f = nullptr;
  agent_record* p = spawn_player(90, nullptr, 0x10, &f);
  p->stats.total_counters[5] = 7.0f;
  update_agent_kind(p);
  EXPECT_EQ(p->in_squad, 1);
  // The squad entry counts subgroups from 0 and the record counts from 1, so 2 becomes 3.
  EXPECT_EQ(p->subgroup, 3);
  EXPECT_EQ(p->stats.total_counters[5], 0.0f);  // counters start clear for a new member
  EXPECT_STREQ(p->name, "ag90");
  EXPECT_EQ(count_fake_text_requests(), 1u);
  complete_fake_text_requests();
  EXPECT_STREQ(p->name, "Guardian");
  // The profession's name is a substitute, so the flag for the player's own name stays 0.
  EXPECT_EQ(p->player_name_taken, 0);
  EXPECT_EQ(ctx->self_agent, null_agent);  // not the own character
}

TEST_F(agents, a_player_outside_the_squad_is_named_by_its_profession_at_its_first_update) {
  add_fake_text(fake_profession_text_base + 4, L"Guardian");
  fake_agent* f = nullptr;
  agent_record* p = spawn_player(91, L"Stranger", 0x30, &f);
  f->member->in_party = 0;
  update_agent_kind(p);
  EXPECT_EQ(p->in_squad, 0);
  EXPECT_EQ(g_later_hook_calls[hook_notify_squad_membership], 0);
  complete_fake_text_requests();
  EXPECT_STREQ(p->name, "Guardian");
  update_agent_kind(p);  // only at the first update
  EXPECT_EQ(count_fake_text_requests(), 0u);
}

TEST_F(agents, a_member_leaving_the_squad_goes_into_the_running_logs) {
  record_log_agents();
  fake_agent* f = nullptr;
  agent_record* p = spawn_player(92, L"Leaver", 0x40, &f);
  update_agent_kind(p);
  ASSERT_EQ(p->in_squad, 1);
  // Non-zero start values are what mark the encounter log and the map log as running. With both
  // set, leaving must produce two calls, one per log, in the order checked below.
  ctx->combat_start = 1234;
  ctx->map_log_start = 99;
  f->member->in_party = 0;
  update_agent_kind(p);
  EXPECT_EQ(p->in_squad, 0);
  EXPECT_EQ(p->subgroup, 0);
  EXPECT_STREQ(p->account, "");
  EXPECT_EQ(p->log_pool, nullptr);
  ASSERT_EQ(log_agent_calls.size(), 2u);
  EXPECT_EQ(log_agent_calls[0].agent, p);
  EXPECT_EQ(log_agent_calls[0].agents, ctx->encounter_log_agents);
  EXPECT_EQ(log_agent_calls[0].events, ctx->encounter_log_events);
  EXPECT_EQ(log_agent_calls[0].map_log, 0);
  EXPECT_EQ(log_agent_calls[1].agents, ctx->map_log_agents);
  EXPECT_EQ(log_agent_calls[1].map_log, 1);
  // One notification for joining at the first update and one for leaving.
  EXPECT_EQ(g_later_hook_calls[hook_notify_squad_membership], 2);
}

TEST_F(agents, a_party_change_of_the_local_player_resets_the_totals_when_asked) {
  count_combat_state_calls();
  fake_agent* f = nullptr;
  agent_record* s = spawn_self(83, &f);
  struct {
    uint32_t setting;
    uint32_t in_party;
    long resets;
  } steps[] = {{1, 1, 0}, {1, 0, 1}, {1, 0, 1}, {1, 1, 2}, {0, 0, 2}};
  // The count moves only when the party state differs from the previous row and the setting is on.
  // Row one is the first update, row two goes from 1 to 0, row three repeats 0, row four returns
  // to 1, and row five changes again with the setting off, giving 0, 1, 1, 2, 2.
  for (auto& step : steps) {
    g_settings.reset_on_partychange = step.setting;
    f->member->in_party = step.in_party;
    update_agent_kind(s);
    EXPECT_EQ(g_later_hook_calls[hook_reset_all_totals], step.resets);
    EXPECT_EQ(g_later_hook_calls[hook_reset_squad_totals], step.resets);
    EXPECT_EQ(s->self_party, step.in_party);
    EXPECT_EQ(s->in_squad, 1);  // the local player always counts as a member
  }
}

TEST_F(agents, a_build_change_resets_the_counters_only_from_a_known_build) {
  static uint64_t gear_sum, build_sum;
  // The stored checksum is the sum of the gear part and the build part: 10 + 5 = 15, 11 + 5 = 16,
  // 12 + 5 = 17. If the gear part is 0, as in the fourth row, the stored 16 stays although the
  // build part is now 9.
  g_later_hooks.gear_checksum = [](void*) { return gear_sum; };
  g_later_hooks.build_checksum = [](void*, agent_record*) { return build_sum; };
  agent_record* p = spawn_player(93, L"Builder", 0x60);
  struct {
    uint32_t setting;
    uint64_t gear, build;
    bool cleared;
    uint64_t checksum;
  } steps[] = {
      {1, 10, 5, true, 15},   // the first update: joining clears, the first build is only noted
      {1, 11, 5, true, 16},   // a change from a known build
      {1, 11, 5, false, 16},  // the same build
      {1, 0, 9, false, 16},   // a checksum of 0 changes nothing
      {0, 12, 5, false, 17},  // a change, but the option is off
  };
  g_later_hooks.scan_build = [](void*, agent_record*) { InterlockedIncrement(&g_later_hook_calls[hook_scan_build]); };
  for (auto& step : steps) {
    SCOPED_TRACE(step.checksum);
    g_settings.reset_on_buildchange = step.setting;
    gear_sum = step.gear;
    build_sum = step.build;
    // Set again before each step so that the attribute work is due whatever the checksum does. The
    // counters below are refilled for the same reason: a zero afterwards can then only come from
    // this step's update.
    p->gear_pending = 1;
    p->attributes_dirty = 0;
    p->stats.fight_counters[1] = 3.0f;
    p->stats.total_counters[48] = 4.0f;
    update_agent_kind(p);
    EXPECT_EQ(p->stats.build_checksum, step.checksum);
    EXPECT_EQ(p->stats.fight_counters[1] == 0.0f, step.cleared);
    EXPECT_EQ(p->stats.total_counters[48] == 0.0f, step.cleared);
    EXPECT_EQ(p->gear_pending, 0);
    EXPECT_EQ(p->attributes_dirty, 1);
    for (int i = 0; i < 4; i++) EXPECT_EQ(p->attributes[0]->values[i], 1000.0f);
  }
  // The scan runs on each of the five updates, including those where the checksum did not change.
  EXPECT_EQ(g_later_hook_calls[hook_scan_build], 5);
}

TEST_F(agents, a_fighting_member_holds_the_combat_open_and_full_health_moves_the_down_window) {
  fake_agent* f = nullptr;
  agent_record* p = spawn_player(94, L"Fighter", 0x70, &f);
  // The join is done first, on its own, so the table rows below test an established member and not
  // the setup work of a first update.
  update_agent_kind(p);
  f->health->maximum = 100.0f;
  struct {
    uint8_t in_combat;
    uint16_t vital;
    float health;
    uint16_t combat_end_test;
    bool window_moves;
  } table[] = {
      {1, 0, 100.0f, 0, true}, {1, 2, 100.0f, 0, false}, {1, 1, 100.0f, 1, false},
      {0, 0, 100.0f, 1, true}, {1, 0, 99.0f, 0, false},
  };
  // The end test is cleared when the agent is in combat and its vital state is not 1, so rows
  // three and four keep the 1. The window moves when the vital state is 0 and health is at its
  // maximum, whether or not the agent fights: row four moves it, while 99 of 100 in row five does
  // not.
  for (auto& row : table) {
    p->in_combat = row.in_combat;
    f->character->vital_state = row.vital;
    f->health->current = row.health;
    ctx->combat_end_test = 1;
    p->down_window_start = 5;
    update_agent_kind(p);
    EXPECT_EQ(ctx->combat_end_test, row.combat_end_test);
    if (row.window_moves) EXPECT_GE(p->down_window_start, uint64_t(get_tick_ms() - 1000));
    else EXPECT_EQ(p->down_window_start, 5u);
  }
  // the window start moves forward on the 32-bit clock: one taken 12 days
  // ago on the other side of the clock's wrap is older than now, though its
  // number is larger; one a second ahead stays
  p->in_combat = 1;
  f->character->vital_state = 0;
  f->health->current = 100.0f;
  uint32_t now = (uint32_t)get_tick_ms();
  // Adding 0xC0000000 modulo 2^32 equals subtracting 0x40000000, which is 1,073,741,824 ms or
  // about 12.4 days. A plain "larger than" would take this start for a later time and leave it;
  // the signed 32-bit difference shows that it lies in the past.
  p->down_window_start = (uint32_t)(now + 0xC0000000u);  // 12 days behind
  update_agent_kind(p);
  EXPECT_LT((uint32_t)(p->down_window_start - now), 1000u);
  p->down_window_start = now + 1000;
  update_agent_kind(p);
  // The sum is formed in 32 bits and widened afterwards, so it wraps in the same way as the value
  // stored above.
  EXPECT_EQ(p->down_window_start, uint64_t(now + 1000));
}

TEST_F(agents, a_player_whose_game_player_no_longer_matches_is_skipped) {
  fake_agent* f = nullptr;
  agent_record* p = spawn_player(95, L"Ghost", 0x80, &f);
  // The game player no longer points back to its character. The update must stop before the join,
  // leaving the setup flag, the membership and the registration name as they were.
  f->player->character = nullptr;
  update_agent_kind(p);
  EXPECT_EQ(p->player_set_up, 0);
  EXPECT_EQ(p->in_squad, 0);
  EXPECT_STREQ(p->name, "ag95");
}

// ---- removal, the saved entry and its restore ----

TEST_F(agents, a_departed_member_returning_in_time_keeps_its_id_and_statistics) {
  count_combat_state_calls();
  fake_clock clock(1000000);
  static void* relinked;
  static void* unlinked;
  g_later_hooks.relink_detail_window = [](void* window, agent_record*) {
    relinked = window;
    return 1;
  };
  // the window here is a marker, not a panel
  g_later_hooks.unlink_detail_window = [](void* window) { unlinked = window; };
  // Never dereferenced: both window hooks are replaced above, before the removal and the return
  // hand this value to them.
  void* window = reinterpret_cast<void*>(0x1234);
  agent_record* p = spawn_player(100, L"Ranger Bob", 0x20);
  update_agent_kind(p);
  p->stats.total_counters[9] = 1234.0f;
  p->detail_window = window;
  uint64_t old_id = p->id;
  remove_agent(p);
  EXPECT_EQ(ctx->saved_agents->count, 1u);
  EXPECT_EQ(g_later_hook_calls[hook_close_fight_segment], 1);
  EXPECT_EQ(g_later_hook_calls[hook_notify_agent_removed], 1);
  EXPECT_EQ(g_later_hook_calls[hook_notify_extensions_agent_removed], 1);
  EXPECT_EQ(unlinked, window);
  // The record can still be read after remove_agent because its memory is freed after a delay. Its
  // log pool, however, is given up during the removal itself.
  EXPECT_EQ(p->log_pool, nullptr);
  EXPECT_EQ(events_with_code(7).size(), 1u);

  fake_clock::now += 60000;  // back a minute later, as a new agent
  // The instance id is new, 101 instead of 100, while name and identity bytes are the same. The
  // update therefore has to find the saved entry by who the player is, and it then replaces the id
  // given at registration with the old one.
  agent_record* q = spawn_player(101, L"Ranger Bob", 0x20);
  update_agent_kind(q);
  EXPECT_EQ(q->id, old_id);
  EXPECT_EQ(q->stats.total_counters[9], 1234.0f);
  EXPECT_EQ(q->detail_window, window);
  EXPECT_EQ(relinked, window);
  // Restoring consumes the entry, so one departure can be restored once.
  EXPECT_EQ(ctx->saved_agents->count, 0u);
  EXPECT_NE(q->log_pool, nullptr);
}

TEST_F(agents, after_the_retention_time_a_returning_member_starts_anew) {
  fake_clock clock(1000000);
  agent_record* p = spawn_player(102, L"Late Larry", 0x21);
  update_agent_kind(p);
  p->stats.total_counters[9] = 99.0f;
  uint64_t old_id = p->id;
  remove_agent(p);
  // Exactly 300000 ms, from 1000000 to 1300000. The limit itself already counts as expired, so a
  // restore needs less than the full time.
  fake_clock::now += 5 * 60000;  // disconnected_history_time is 5 minutes
  agent_record* q = spawn_player(103, L"Late Larry", 0x21);
  update_agent_kind(q);
  EXPECT_NE(q->id, old_id);
  EXPECT_EQ(q->stats.total_counters[9], 0.0f);
  EXPECT_EQ(q->stats.profession, 4u);
  EXPECT_EQ(ctx->saved_agents->count, 1u);  // left for the purge
}

TEST_F(agents, a_member_returning_with_another_profession_keeps_its_id_but_not_its_counters) {
  g_settings.reset_on_profchange = 1;
  agent_record* p = spawn_player(104, L"Switcher", 0x22);
  update_agent_kind(p);
  p->stats.total_counters[9] = 50.0f;
  uint64_t old_id = p->id;
  remove_agent(p);
  fake_agent* f = nullptr;
  // Spawned by hand because spawn_player gives profession 4. Name and identity bytes match the
  // departed member, so the saved entry is found, and just the profession, 7, differs.
  agent_record* q = spawn(105, agent_kind_player, &f);
  f->player->wide_name = L"Switcher";
  for (int i = 0; i < 16; i++) f->player->identity[i] = uint8_t(0x22 + i);
  f->member->in_party = 1;
  f->profile->profession = 7;
  update_agent_kind(q);
  EXPECT_EQ(q->id, old_id);
  EXPECT_EQ(q->stats.total_counters[9], 0.0f);
}

TEST_F(agents, the_local_player_leaving_the_map_stops_combat_and_saves_the_map_log) {
  count_combat_state_calls();
  record_log_agents();
  static item_pool* saved_events;
  static item_pool* saved_agents;
  static name_entry* saved_name;
  g_later_hooks.save_map_log = [](combat_context*, item_pool* events, item_pool* agents, name_entry* name) {
    saved_events = events;
    saved_agents = agents;
    saved_name = name;
  };
  g_settings.boss_encounter_savemap = 1;
  g_map_type_cache.map_log = 9;
  enter_map(80, 9, 7003, L"Eye of the North");
  fake_agent* f = nullptr;
  agent_record* s = spawn_self(110, &f);
  // Classified now so that it is loggable when the local player leaves: the map log takes in the
  // agents still present at that moment.
  agent_record* n = spawn_classified(111, agent_kind_npc);
  update_agent_kind(s);
  ASSERT_NE(ctx->map_log_start, 0);
  item_pool* running_events = ctx->map_log_events;
  // These fields are filled with arbitrary non-empty values; without them the checks for cleared
  // state after the removal would pass even if nothing had been reset.
  ctx->foe_target_id = 5;
  ctx->foe_target_agent = s;
  ctx->tag_agent = s;
  ctx->current_target_agent = s;
  g_main_state.window_tick = 5;
  g_main_state.map_level = 80;
  g_main_state.reset_time = 1234;
  // Drops the calls made during setup, so the NPC found below was logged by the removal.
  log_agent_calls.clear();

  remove_agent(s);
  EXPECT_EQ(g_later_hook_calls[hook_stop_combat], 1);
  EXPECT_EQ(ctx->map_log_start, 0);
  EXPECT_EQ(saved_events, running_events);
  // The context already holds a different pool by the time the removal returns, so later events
  // cannot end up in the pool handed over for saving.
  EXPECT_NE(ctx->map_log_events, running_events);
  // The name entry outlives the map state: the definition pointer is cleared, but the entry stays
  // reachable for the save.
  EXPECT_EQ(saved_name, ctx->map_name_entry);
  EXPECT_EQ(saved_name->id, 7003u);
  bool npc_logged = false;
  for (auto& call : log_agent_calls)
    if (call.agent == n && call.agents == saved_agents && call.map_log == 1) npc_logged = true;
  EXPECT_TRUE(npc_logged);
  EXPECT_EQ(ctx->self_agent, null_agent);
  EXPECT_EQ(ctx->map_definition, nullptr);
  EXPECT_EQ(ctx->pve_map + ctx->wvw_map + ctx->special_mode_map + ctx->map_log_map + ctx->map_unknown, 0);
  EXPECT_EQ(ctx->foe_target_id, 0u);
  EXPECT_EQ(ctx->foe_target_agent, null_agent);
  EXPECT_EQ(ctx->tag_agent, null_agent);
  EXPECT_EQ(ctx->current_target_agent, null_agent);
  EXPECT_EQ(g_main_state.window_tick, 0u);
  EXPECT_EQ(g_main_state.map_level, 0u);
  EXPECT_EQ(g_main_state.reset_time, 0u);
  agent_record* mirror = ctx->self_stats_agent;
  EXPECT_EQ(mirror->instance_id, 0);
  EXPECT_EQ(mirror->game_agent, nullptr);
  EXPECT_EQ(mirror->profession, 0);
  // The mirror loses its link to the game agent, its instance id and its profession, but keeps its
  // membership.
  EXPECT_EQ(mirror->in_squad, 1);
  if (saved_events) delete_item_pool(saved_events);
  if (saved_agents) delete_item_pool(saved_agents);
}

TEST_F(agents, a_removed_agent_is_freed_later_and_the_totals_come_back) {
  // Short delays let the wait at the end see both the pool release and the record's own free.
  agent_free_delay_ms = 20;
  pool_release_delay_ms = 10;
  // Taken before the spawn, so the totals can match again only when everything the agent allocated
  // has been given back.
  int64_t bytes = get_alloc_bytes();
  int64_t blocks = get_alloc_blocks();
  agent_record* r = spawn(120, agent_kind_npc);
  EXPECT_GT(get_alloc_bytes(), bytes);
  // Read before the removal, since the record that holds the pointer will be freed.
  void* game_agent = r->game_agent;
  remove_agent(r);
  remove_agent(r);  // a second removal of the same record changes nothing
  EXPECT_EQ(events_with_code(7).size(), 1u);
  // the game agent no longer names the record, so a removal hook that comes
  // again for it after the free finds nothing
  EXPECT_EQ(get_agent_record_of(game_agent), nullptr);
  EXPECT_TRUE(wait_for([&] { return get_alloc_bytes() == bytes && get_alloc_blocks() == blocks; }));
}

// ---- relation and flanking ----

TEST_F(agents, relation_by_team_records_then_attitudes) {
  fake_agent* fa = nullptr;
  fake_agent* fb = nullptr;
  agent_record* a = spawn_classified(130, agent_kind_npc, &fa);
  agent_record* b = spawn_classified(131, agent_kind_npc, &fb);
  EXPECT_EQ(get_agent_iff(a, a), 0u);

  struct {
    uint32_t attitude_a, attitude_b, expected;
  } attitudes[] = {{0, 0, 0}, {3, 0, 0}, {0, 3, 0}, {0, 1, 1}, {2, 3, 1}, {1, 0, 1},
                   {1, 2, 2}, {1, 1, 2}, {4, 0, 2}, {0, 4, 2}, {4, 4, 2}};
  // The rows fit one rule. A 4 on either side gives 2. Otherwise 1 and 2 count as unfriendly, 0
  // and 3 do not: none gives 0, one gives 1, both give 2. So {2, 3} gives 1 and {1, 2} gives 2.
  for (auto& row : attitudes) {
    fa->character->attitude = row.attitude_a;
    fb->character->attitude = row.attitude_b;
    EXPECT_EQ(get_agent_iff(a, b), row.expected) << row.attitude_a << " " << row.attitude_b;
  }

  // team records: b's team lists the relation byte of a's team
  fa->character->team_id = 7;
  fb->character->team_id = 8;
  add_fake_content(395, 7);
  layout_content* team_b = add_fake_content(395, 8);
  layout_team_list* list = static_cast<layout_team_list*>(alloc_fake_object(sizeof(layout_team_list)));
  layout_team_entry* entry = static_cast<layout_team_entry*>(alloc_fake_object(sizeof(layout_team_entry)));
  layout_content* key = add_fake_content(1, 1);
  // The list entry names a's team, 7, through this key, and the relation byte sits beside it in
  // the entry. The lookup goes from b's team to the entry for a's team.
  key->value20 = 7;
  entry->object = key;
  list->entries = entry;
  list->count = 1;
  team_b->list = list;
  fa->character->attitude = 0;
  fb->character->attitude = 0;  // the attitudes alone would say friend
  struct {
    uint8_t relation;
    uint32_t expected;
  } relations[] = {{1, 1}, {0, 0}, {5, 5}, {2, 0}, {4, 0}};
  // Relations 1 and 5 come back unchanged although the attitudes would give 0, which shows that
  // the team record is asked first. The values 2 and 4 give 0.
  for (auto& row : relations) {
    entry->value = row.relation;
    EXPECT_EQ(get_agent_iff(a, b), row.expected) << int(row.relation);
  }
}

TEST_F(agents, flanking_is_135_straight_behind_and_0_from_135_degrees_off) {
  fake_agent* fa = nullptr;
  fake_agent* fb = nullptr;
  agent_record* a = spawn_classified(140, agent_kind_player, &fa);
  agent_record* b = spawn_classified(141, agent_kind_npc, &fb);
  struct {
    float ax, ay, fx, fy;
    uint32_t expected;
  } table[] = {
      {0, -10, 0, 1, 135},    // straight behind
      {0, 10, 0, 1, 0},       // in front
      {10, 0, 0, 1, 45},      // at its side
      {-10, -10, 0, 1, 90},   // 45 degrees off behind
      {10, 10, 0, 1, 0},      // exactly 135 degrees off
      {0, 10, 0, -1, 135},    // facing the other way, behind again
      {-10, 0, 1, 0, 135},    // facing +x, behind on -x
  };
  // The result is 135 minus the degrees by which the first agent is off the line straight behind
  // the second, held at 0. At the side that is 135 - 90 = 45, and at 45 degrees off it is 90. In
  // front it would be 135 - 180 = -45, which an unsigned result could not hold.
  for (auto& row : table) {
    fa->motion->position[0] = row.ax;
    fa->motion->position[1] = row.ay;
    // The second agent stays at the origin, so the first one's position is also the offset between
    // them.
    fb->motion->position[0] = 0;
    fb->motion->position[1] = 0;
    fb->motion->facing[0] = row.fx;
    fb->motion->facing[1] = row.fy;
    EXPECT_EQ(get_flanking_angle(a, b), row.expected) << row.ax << "," << row.ay;
  }
  fb->motion->usable = 0;  // no usable motion object: no angle
  EXPECT_EQ(get_flanking_angle(a, b), 0u);
}

// ---- activation hits ----

TEST_F(agents, an_activation_hit_needs_the_cast_proc_class) {
  agent_record* r = spawn_classified(150, agent_kind_npc);
  take_events();
  // counted here: the buff walks have tests of their own
  g_later_hooks.collect_cast_proc_buffs = [](agent_record*, item_pool*) {
    InterlockedIncrement(&g_later_hook_calls[hook_collect_cast_proc_buffs]);
  };
  g_later_hooks.emit_estimated_buff_damage = [](agent_record*, item_pool*, int) {
    InterlockedIncrement(&g_later_hook_calls[hook_emit_estimated_buff_damage]);
  };
  // Without the class nothing happens at all: no event, and neither buff walk is started.
  emit_activation_hit(r, 23279);
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(g_later_hook_calls[hook_collect_cast_proc_buffs], 0);

  r->buff_class[buff_class_cast_proc] = 1;
  emit_activation_hit(r, 23279);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.skill_id, 23279u);
  // The hit has no known source, so null_agent stands in for it and the agent itself is the
  // destination.
  EXPECT_EQ(got[0].ev.src, as_word(null_agent));
  EXPECT_EQ(got[0].ev.dst, as_word(r));
  EXPECT_EQ(got[0].ev.value, 1);
  EXPECT_EQ(got[0].ev.result, 11);
  EXPECT_EQ(g_later_hook_calls[hook_collect_cast_proc_buffs], 1);
  EXPECT_EQ(g_later_hook_calls[hook_emit_estimated_buff_damage], 1);
}

// A paced hit fires only once more than the interval has passed since the
// last one, names its cast skill and restarts the interval when it fires.
TEST_F(agents, a_paced_activation_hit_fires_once_per_interval) {
  fake_clock clock(50000);
  agent_record* r = spawn_classified(151, agent_kind_npc);
  r->buff_class[buff_class_cast_proc] = 1;
  // Places the last hit at 49699, which is 301 ms ago and so just past the interval of 300.
  r->last_activation_time = 50000 - 301;
  take_events();
  auto hits = [&] {
    size_t n = 0;
    // Taking the events empties the store, so each call counts the hits since the previous call.
    // The comparison adds 1 for a match and 0 otherwise.
    for (const combat_event& e : take_events()) n += e.ev.skill_id == 23277 && e.ev.result == 11;
    return n;
  };
  EXPECT_EQ(emit_paced_activation_hit(r, 300, 23278, 23277), 1);
  // The interval restarts from the current time, not from the old time plus the interval, which
  // would be 49999.
  EXPECT_EQ(r->last_activation_time, 50000u);
  EXPECT_EQ(r->cast.pseudo_skill, 23278u);
  EXPECT_EQ(hits(), 1u);

  // Cleared so that a refused call which still wrote the cast skill would show up.
  r->cast.pseudo_skill = 0;
  fake_clock::now = 50300;  // exactly the interval: not yet
  EXPECT_EQ(emit_paced_activation_hit(r, 300, 23278, 23277), 0);
  EXPECT_EQ(r->last_activation_time, 50000u);
  EXPECT_EQ(r->cast.pseudo_skill, 0u);
  EXPECT_EQ(hits(), 0u);

  fake_clock::now = 50301;
  EXPECT_EQ(emit_paced_activation_hit(r, 300, 23278, 23277), 1);
  EXPECT_EQ(r->last_activation_time, 50301u);
  EXPECT_EQ(hits(), 1u);
}

}  // namespace

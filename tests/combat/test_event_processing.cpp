// Event processing on the event thread: enrichment, squad relevance, the
// down and kill credit walks, target choice and the reset request, the
// message lines, the running logs, the statistics calls, outsiders handed on
// anonymously, the notices and the local road.
#include "processing_fixture.h"

#include "combat/skill_table.h"

namespace {

// The tests read this counter before and after a step and compare the difference, so calls made
// earlier do not matter.
uint32_t calls(later_hook_id id) { return (uint32_t)g_later_hook_calls[id]; }

// The skill table's own routine, with its calls counted.
skill_entry* counted_ensure_skill_entry(uint32_t id, const char* text) {
  // Counts the call and then forwards it. The forwarding matters: tests that install this hook go
  // on to check the entry's initialised flag and name, which a stub that only counted would leave
  // unset.
  InterlockedIncrement(&g_later_hook_calls[hook_ensure_skill_entry]);
  return ensure_skill_entry(id, text);
}

// Rows that set several fields at once prove the order of precedence: state change wins over
// activation, activation over removal, removal over buff. Only when all four are zero does the
// result code choose among defiance, crowd control, activation hit and direct hit. For a buff the
// value decides: 5 is an application, 0 is damage.
TEST_F(processing_test, enrichment_sorts_every_event_into_its_category) {
  agent_record* a = player(101, true);
  agent_record* b = npc(202, 77);
  struct row {
    const char* name;
    uint8_t state_change, activation, buff_remove, buff;
    int32_t value;
    uint8_t result;
    uint8_t want;
  } rows[] = {
      {"state change before anything", 8, 1, 1, 1, 5, 10, category_state_change},
      {"activation", 0, 1, 1, 1, 5, 0, category_activation},
      {"removal before buff", 0, 0, 1, 1, 5, 0, category_buff_remove},
      {"buff application", 0, 0, 0, 1, 5, 0, category_buff_apply},
      {"buff damage", 0, 0, 0, 1, 0, 0, category_buff_damage},
      {"defiance damage", 0, 0, 0, 0, 10, result_defiance_damage, category_defiance},
      {"crowd control", 0, 0, 0, 0, 10, result_crowd_control, category_crowd_control},
      {"activation hit", 0, 0, 0, 0, 1, result_activation_hit, category_activation_hit},
      {"downing blow", 0, 0, 0, 0, 0, result_downing_blow, category_direct_hit},
      {"plain hit", 0, 0, 0, 0, 100, result_hit, category_direct_hit},
  };
  // The hook is swapped after the agents are made, so only the calls made by enrichment in the
  // loop below go through the counter.
  g_later_hooks.ensure_skill_entry = counted_ensure_skill_entry;
  uint32_t skill_id = 100;
  for (const row& r : rows) {
    skill_id++;  // a skill of its own, not yet in the table
    // The builder gives a plain hit; the row then overwrites the fields that decide the category,
    // so they have to be set before enrich_event runs.
    combat_event e = hit(a, b, skill_id, r.value, r.result);
    e.ev.state_change = r.state_change;
    e.ev.activation = r.activation;
    e.ev.buff_remove = r.buff_remove;
    e.ev.buff = r.buff;
    uint32_t before = calls(hook_ensure_skill_entry);
    enrich_event(ctx, &e, a, b);
    EXPECT_EQ(e.category, r.want) << r.name;
    // every event but a state change makes sure its skill has an entry
    bool entry_made = r.want != category_state_change;
    // Together with the initialised check this covers both directions: one call and an entry for
    // the other categories, no call and an untouched entry for a state change.
    EXPECT_EQ(calls(hook_ensure_skill_entry) - before, entry_made ? 1u : 0u) << r.name;
    EXPECT_EQ(skill(skill_id)->initialised, entry_made ? 1 : 0) << r.name;
  }
}

// The two agents are set up differently on purpose, so a value copied from the wrong side shows:
// the source is a moving player at 95 of 100 health without an owner, the destination a standing
// NPC at 50 of 100 with one.
TEST_F(processing_test, enrichment_fills_the_sides_from_both_agents_and_their_owners) {
  fake_agent *fa = nullptr, *fb = nullptr;
  agent_record* a = player(101, true, 4, &fa);
  a->subgroup = 3;
  fa->health->current = 95.0f;
  fa->health->maximum = 100.0f;
  // One component other than zero is enough to count as moving; the destination keeps the
  // fixture's motion, so the expected moving value of 1 stands for the source alone.
  fa->motion->velocity[1] = 2.0f;
  agent_record* boss = npc(303, 500, 1);
  agent_record* b = npc(202, 77, 0, &fb);
  // The boss has species category 1 but takes part only as the owner of b, which is why the
  // encounter bits below must stay 0.
  own(b, boss);
  fb->health->current = 50.0f;
  fb->health->maximum = 100.0f;

  combat_event e = hit(a, b, 100, 10);
  enrich_event(ctx, &e, a, b);
  EXPECT_EQ(e.ev.src, a->id);
  EXPECT_EQ(e.ev.dst, b->id);
  EXPECT_EQ(e.ev.src_instance, 101);
  EXPECT_EQ(e.ev.dst_instance, 202);
  EXPECT_EQ(e.ev.src_master_instance, 0);  // the null agent's
  EXPECT_EQ(e.ev.dst_master_instance, 303);
  EXPECT_EQ(e.src_master_id, 0u);
  EXPECT_EQ(e.dst_master_id, boss->id);
  EXPECT_EQ(e.src_subgroup, 3);
  EXPECT_EQ(e.ev.src_above_90, 1);
  EXPECT_EQ(e.ev.dst_below_50, 1);  // exactly one half counts
  EXPECT_EQ(e.ev.moving, 1);        // the source moves, the destination stands
  EXPECT_EQ(e.src_prof, 4);
  EXPECT_EQ(e.src_kind, agent_kind_player);
  EXPECT_EQ(e.dst_prof, 77);
  EXPECT_EQ(e.dst_kind, agent_kind_npc);
  EXPECT_EQ(e.filter_bits, 0x02 | 0x08);  // an NPC hit, a player acting
  EXPECT_EQ(e.encounter_bits, 0);         // only the owner is an encounter target

  // a removal: the remover (destination) acts
  combat_event r = removal(a, b, 100, buff_remove_all);
  // The agents are passed in the same order as for the hit, yet the roles turn round: the player
  // is now the affected side and the NPC the acting one, so both filter bits change from 0x02 and
  // 0x08 to 0x01 and 0x10.
  enrich_event(ctx, &r, a, b);
  EXPECT_EQ(r.category, category_buff_remove);
  EXPECT_EQ(r.filter_bits, 0x01 | 0x10);

  // an instance id the producer gave is kept
  combat_event k = hit(nullptr, b, 100, 10);
  // The source is the null agent, whose own instance id is 0 as seen above. Keeping 4242 therefore
  // shows that a preset instance id is not overwritten, while the id itself still becomes 0.
  k.ev.src = as_word(null_agent);
  k.ev.src_instance = 4242;
  enrich_event(ctx, &k, null_agent, b);
  EXPECT_EQ(k.ev.src_instance, 4242);
  EXPECT_EQ(k.ev.src, 0u);

  // encounter sides: species category 1 or 2, or an attack target's owner
  boss->species_category = 2;
  // Each side qualifies by a different route: the destination by species category 2, the source by
  // owning an attack target. The expected 3 means that both bits are set.
  a->attack_target_owner = 1;
  combat_event t = hit(a, boss, 100, 10);
  enrich_event(ctx, &t, a, boss);
  EXPECT_EQ(t.encounter_bits, 3);
}

TEST_F(processing_test, enrichment_flags_and_the_modifier_of_the_destination) {
  agent_record* a = player(101, true);
  agent_record* b = npc(202, 77);
  // The modifier is read from the third attribute block. The loop resets that block for each row,
  // so no value carries over from the row before.
  attribute_block* final_block = b->attributes[2];
  struct row {
    const char* name;
    bool buff_damage;
    float a, b;
    uint8_t want;
  } rows[] = {
      {"hit: -20 percent", false, -20.0f, 0.0f, 1},
      {"hit: -10 percent", false, -10.0f, 0.0f, 0},
      {"hit: -10 percent and a factor of 0.9", false, -10.0f, 0.9f, 1},
      {"hit: below -100 counts as -100", false, -300.0f, 2.0f, 1},
      {"buff damage: its own values", true, -20.0f, 1.0f, 1},
  };
  for (const row& r : rows) {
    *final_block = attribute_block{};
    // Slots 15 and 20 hold the percentage and the factor for hits, 16 and 21 those for buff
    // damage. Minus 20 percent leaves 0.8 and is flagged, minus 10 leaves 0.9 and is not, and 0.9
    // times a factor of 0.9 gives 0.81, flagged again. A factor of 0 means none is set; multiplied
    // in, it would flag the second row too.
    final_block->values[r.buff_damage ? 16 : 15] = r.a;
    final_block->values[r.buff_damage ? 21 : 20] = r.b;
    // the other kind's values never count
    final_block->values[r.buff_damage ? 15 : 16] = -90.0f;
    // Buff damage needs a value of 0 with the buff field set; with 10 left in the value the event
    // would be sorted as a buff application.
    combat_event e = hit(a, b, 100, r.buff_damage ? 0 : 10);
    if (r.buff_damage) {
      e.ev.buff = 1;
      e.ev.buff_damage = 10;
    }
    enrich_event(ctx, &e, a, b);
    EXPECT_EQ(e.low_modifier, r.want) << r.name;
  }

  // a destination of level 1 stays out of the agent pools
  g_event_hooks.get_agent_level_alt = [](agent_record*) -> uint32_t { return 1; };
  combat_event low = hit(a, b, 100, 10);
  enrich_event(ctx, &low, a, b);
  // Both flags are compared for equality, so a destination of level 1 must set exactly these two
  // and nothing else on a plain hit.
  EXPECT_EQ(low.event_flags, skip_agent_pool | skip_agent_log_pool);

  // keep_fields leaves what the producer wrote; no_src_agent the source
  combat_event kept = hit(a, b, 100, 10);
  // The two flags cover different parts. The first preserves what the producer filled in, such as
  // iff and the filter bits; the second leaves the source word alone, which allows the null source
  // pointer below. The destination id is still resolved from the record.
  kept.event_flags = keep_fields | no_src_agent;
  kept.ev.src = 777;
  kept.ev.iff = 2;
  kept.filter_bits = 0x33;
  enrich_event(ctx, &kept, nullptr, b);
  EXPECT_EQ(kept.ev.src, 777u);
  EXPECT_EQ(kept.ev.dst, b->id);
  EXPECT_EQ(kept.ev.iff, 2);
  EXPECT_EQ(kept.filter_bits, 0x33);
  // With the fields kept, the kind is not filled in from the record either, so it holds the 0 of
  // the fresh event.
  EXPECT_EQ(kept.dst_kind, 0);
}

// Who is in the squad decides the message, the agent pools, the encounter
// log and the delivery; the statistics see every event.
TEST_F(processing_test, events_outside_the_squad_reach_only_the_statistics) {
  // Without an extension that takes combat events no notice would be armed, and the delivery
  // column could not tell relevant rows from the others.
  g_main_state.has_combat_extension = 1;
  // The combat starts one second in the past, so the hits made below fall inside it and may enter
  // the encounter log.
  run_combat(timeGetTime() - 1000);
  agent_record* mate = player(101, true);
  agent_record* outsider = player(102, false);
  agent_record* n1 = npc(201, 77);
  agent_record* n2 = npc(202, 78);
  struct row {
    const char* name;
    agent_record *src, *dst;
    uint16_t flags;
    uint16_t map_log_map;
    bool relevant, in_encounter_log;
  } rows[] = {
      {"squad member hits an NPC", mate, n1, 0, 0, true, true},
      {"NPC hits the squad member", n1, mate, 0, 0, true, true},
      {"two NPCs", n1, n2, 0, 0, false, false},
      {"two NPCs on a map-log map", n1, n2, 0, 1, false, true},
      {"an outsider on a map-log map", outsider, n2, 0, 1, false, false},
      {"two NPCs, marked squad-relevant", n1, n2, squad_relevant, 0, true, true},
  };
  for (const row& r : rows) {
    // On a map-log map the encounter log also takes events between two NPCs, although they are not
    // squad-relevant. A player outside the squad stays out even there.
    ctx->map_log_map = r.map_log_map;
    // The recorded calls, the armed notices and the log are emptied for each row, so the counts
    // below belong to a single event.
    g_applied.clear();
    g_armed.clear();
    clear_pool(ctx->encounter_log_events);
    // The message log is not cleared between rows, so lines are counted as a difference. The text
    // searched for is the instance id of n1, which is why rows without n1 skip the message check.
    int lines = count_messages(2, ":201");
    combat_event e = hit(r.src, r.dst, 100, 10);
    e.event_flags |= r.flags;
    e = process(e);
    // Two calls in each row, one for either side, because none of these agents has an owner. This
    // holds for the irrelevant rows as well.
    EXPECT_EQ(g_applied.size(), 2u) << r.name;
    EXPECT_EQ((e.event_flags & (skip_agent_pool | skip_agent_log_pool)) == 0, r.relevant) << r.name;
    EXPECT_EQ(count_pool_items(ctx->encounter_log_events), r.in_encounter_log ? 1u : 0u) << r.name;
    EXPECT_EQ(g_armed.size(), r.relevant ? 1u : 0u) << r.name;
    if (r.src == n1 || r.dst == n1) {
      // The line depends on a real squad member being a side. The row that is only marked
      // squad-relevant reaches the pools, the log and the extensions but writes no line.
      bool squad_line = r.src == mate || r.dst == mate;
      EXPECT_EQ(count_messages(2, ":201") - lines, squad_line ? 1 : 0) << r.name;
    }
  }
  // a hit between two squad members marks its skill's damage class
  agent_record* mate2 = player(103, true);
  // Skill 120 is not used by the rows above, so its class flag is still clear and the change after
  // the hit can only come from this event.
  EXPECT_EQ(skill(120)->damage_class_flag, 0);
  process(hit(mate, mate2, 120, 10));
  EXPECT_EQ(skill(120)->damage_class_flag, 1);
}

// Channel 2 carries the squad's lines and channel 1 those of the local player. Lines are
// recognised by the instance id of the NPC, so each step compares against the counts taken at the
// start.
TEST_F(processing_test, message_lines_go_to_the_squad_channel_and_the_local_players_own) {
  agent_record* self = self_player(100);
  agent_record* mate = player(101, true);
  agent_record* n = npc(201, 77);
  agent_record* outsider = npc(202, 78);
  int squad = count_messages(2, ":201"), own_lines = count_messages(1, ":201");
  process(hit(mate, n, 100, 10));
  EXPECT_EQ(count_messages(2, ":201") - squad, 1);
  EXPECT_EQ(count_messages(1, ":201") - own_lines, 0);
  EXPECT_EQ(newest_message_of(2)->kind, category_direct_hit);
  // The local player is part of the squad too, so one event raises both counts: the squad channel
  // to 2, the player's own to 1.
  process(hit(n, self, 100, 10));
  EXPECT_EQ(count_messages(2, ":201") - squad, 2);
  EXPECT_EQ(count_messages(1, ":201") - own_lines, 1);
  // a minion of the local player speaks for it too
  agent_record* pet = npc(203, 79);
  own(pet, self);
  process(hit(pet, n, 100, 10));
  EXPECT_EQ(count_messages(1, ":201") - own_lines, 2);
  // events of others are written only with extended events on
  int others = count_messages(2, ":202");
  process(hit(n, outsider, 100, 10));
  EXPECT_EQ(count_messages(2, ":202") - others, 0);
  g_main_state.extended_events = 1;
  process(hit(n, outsider, 100, 10));
  EXPECT_EQ(count_messages(2, ":202") - others, 1);
}

// Each row sends one hit with its own flags and clocks, then looks at which log took it and with
// which held marks. The two logs are decided independently of each other.
TEST_F(processing_test, the_running_logs_take_the_event_with_its_held_flags) {
  agent_record* mate = player(101, true);
  agent_record* n = npc(201, 77);
  uint64_t start = timeGetTime() - 1000;
  struct row {
    const char* name;
    uint16_t flags;
    bool combat, map_log, before_start;
    bool in_map_log, in_encounter_log;
    uint8_t held_a, held_b;
  } rows[] = {
      {"both logs", 0, true, true, false, true, true, 0, 0},
      {"held until its agent is logged", hold_until_agent_logged, true, true, false, true, true, 0, 1},
      {"out of the encounter log", skip_encounter_log, true, true, false, true, false, 0, 0},
      {"held back in the encounter log", skip_encounter_log | hold_until_agent_logged, true, true, false, true,
       true, 1, 1},
      {"out of the map log", skip_map_log, true, true, false, false, true, 0, 0},
      {"no map log", 0, true, false, false, false, true, 0, 0},
      {"no combat", 0, false, true, false, true, false, 0, 0},
      {"before the combat started", 0, true, true, true, true, false, 0, 0},
  };
  for (const row& r : rows) {
    // Zero means that nothing is running: without a combat start the encounter log takes no event,
    // without a map log start the map log takes none.
    ctx->combat_start = r.combat ? start : 0;
    ctx->map_log_start = r.map_log ? 1000 : 0;
    clear_pool(ctx->encounter_log_events);
    clear_pool(ctx->map_log_events);
    // A hit dated 5 ms before the combat start is refused by the encounter log alone; the map log
    // still takes it.
    combat_event e = hit(mate, n, 100, 10, result_hit, r.before_start ? start - 5 : 0);
    e.event_flags = r.flags;
    combat_event done = process(e);
    std::vector<log_event> map = log_items(ctx->map_log_events);
    std::vector<log_event> enc = log_items(ctx->encounter_log_events);
    ASSERT_EQ(map.size(), r.in_map_log ? 1u : 0u) << r.name;
    ASSERT_EQ(enc.size(), r.in_encounter_log ? 1u : 0u) << r.name;
    if (r.in_map_log) {
      EXPECT_EQ(map[0].ev.src, mate->id) << r.name;
      EXPECT_EQ(map[0].category, category_direct_hit) << r.name;
      // The first held mark belongs to the encounter log. It stays 0 here even in the row that
      // skips that log and holds for the agent, where the encounter log's copy has it set.
      EXPECT_EQ(map[0].held_a, 0) << r.name;
      EXPECT_EQ(map[0].held_b, r.held_b) << r.name;
    }
    if (r.in_encounter_log) {
      // The whole event is compared with the one processing returns. That works because neither
      // side is a player outside the squad, whose ids would be replaced after logging.
      EXPECT_EQ(std::memcmp(&enc[0].ev, &done.ev, sizeof(evtc_event)), 0) << r.name;
      EXPECT_EQ(enc[0].held_a, r.held_a) << r.name;
      EXPECT_EQ(enc[0].held_b, r.held_b) << r.name;
    }
  }

  // agents that exchanged a non-state-change event with the squad are
  // stamped for the running combat
  ctx->combat_start = start;
  agent_record* n2 = npc(202, 78);
  agent_record* n3 = npc(203, 79);
  process(hit(n2, mate, 100, 10));
  EXPECT_EQ(n2->last_encounter_stamp, start);
  EXPECT_EQ(mate->last_encounter_stamp, 0u);  // its side is not an outsider's
  // The squad member is a side here as well, so the missing stamp on the NPC can only be due to
  // the event being a state change.
  combat_event state = hit(mate, n3, 0, 0);
  state.ev.state_change = state_attack_target;
  process(state);
  EXPECT_EQ(n3->last_encounter_stamp, 0u);
}

TEST_F(processing_test, statistics_are_applied_to_both_sides_and_the_acting_owner) {
  agent_record* owner = player(101, true);
  agent_record* pet = npc(201, 77);
  own(pet, owner);
  agent_record* foe = npc(202, 78);
  // Lists the agents in the order in which the statistics were applied, so the checks below fix
  // the sequence as well as the set.
  auto agents = [] {
    std::vector<agent_record*> v;
    for (const apply_call& c : g_applied) v.push_back(c.agent);
    return v;
  };

  // a minion's hit: the minion, its owner with the owner's id as source, the victim
  combat_event e = process(hit(pet, foe, 100, 10));
  ASSERT_EQ(agents(), (std::vector<agent_record*>{pet, owner, foe}));
  EXPECT_EQ(g_applied[0].src, pet->id);
  // The source id is swapped to the owner's for the owner's call only: the victim's call after it
  // sees the minion's id again, and so does the returned event.
  EXPECT_EQ(g_applied[1].src, owner->id);
  EXPECT_EQ(g_applied[2].src, pet->id);
  for (const apply_call& c : g_applied) {
    // The acting and affected records stay the same through all three calls; only the agent
    // receiving the statistics and the id in the event change.
    EXPECT_EQ(c.acting, pet);
    EXPECT_EQ(c.affected, foe);
  }
  EXPECT_EQ(e.ev.src, pet->id);

  // a removal: the remover acts, and its owner stands in on the destination side
  g_applied.clear();
  // The minion is the destination of this event because it does the removing, so it is applied
  // first and its owner takes its place in the destination field, while the source keeps the id of
  // the foe.
  process(removal(foe, pet, 100, buff_remove_all));
  ASSERT_EQ(agents(), (std::vector<agent_record*>{pet, owner, foe}));
  EXPECT_EQ(g_applied[1].dst, owner->id);
  EXPECT_EQ(g_applied[1].src, foe->id);
  EXPECT_EQ(g_applied[2].dst, pet->id);
  EXPECT_EQ(g_applied[0].acting, pet);
  EXPECT_EQ(g_applied[0].affected, foe);

  // a minion hitting its own owner: the owner once, as the affected side,
  // with its own id as the source
  g_applied.clear();
  // The owner would qualify twice here, as the owner of the acting minion and as the victim. Two
  // calls in total show that the hit is not counted for it a second time.
  e = process(hit(pet, owner, 100, 10));
  ASSERT_EQ(agents(), (std::vector<agent_record*>{pet, owner}));
  EXPECT_EQ(g_applied[1].src, owner->id);
  EXPECT_EQ(e.ev.src, pet->id);

  // no source: only the victim; an agent hitting itself: once
  g_applied.clear();
  process(hit(nullptr, foe, 100, 10));
  EXPECT_EQ(agents(), (std::vector<agent_record*>{foe}));
  g_applied.clear();
  process(hit(foe, foe, 100, 10));
  EXPECT_EQ(agents(), (std::vector<agent_record*>{foe}));

  // what the statistics leave in the source field is what goes on
  g_event_hooks.apply_event_to_agent = [](agent_record*, combat_event* ev, agent_record*, agent_record*) {
    if (ev->src_master_id) ev->ev.src = ev->src_master_id;
  };
  e = process(hit(pet, foe, 100, 10));
  EXPECT_EQ(e.ev.src, owner->id);
}

// Two state changes with side effects of their own. The value of a stun break is added to a
// counter of the source, and a combat event from an extension gets a skill entry, although
// enrichment makes none for state changes.
TEST_F(processing_test, stun_breaks_add_to_the_source_and_extension_skills_get_an_entry) {
  agent_record* mate = player(101, true);
  combat_event e = hit(mate, nullptr, 0, 1500);
  e.event_flags = preset_agent_self;
  e.ev.state_change = state_stunbreak;
  process(e);
  EXPECT_FLOAT_EQ(mate->stats.fight_counters[counter_stunbreak_ms], 1500.0f);

  g_later_hooks.ensure_skill_entry = counted_ensure_skill_entry;
  uint32_t before = calls(hook_ensure_skill_entry);
  combat_event x = blank_event(preset_extension);
  x.ev.state_change = state_extension_combat;
  x.ev.skill_id = 4321;
  x.ev.time = timeGetTime();
  process(x);
  // Exactly one call means the entry is requested in one place only while the event is processed.
  EXPECT_EQ(calls(hook_ensure_skill_entry) - before, 1u);
  // the table made the entry, named by its id until the game names it
  ASSERT_EQ(skill(4321)->initialised, 1);
  ASSERT_NE(skill(4321)->name, nullptr);
  EXPECT_STREQ(skill(4321)->name, "4321");
}

// ---- down and kill credit ----

class credit_test : public processing_test {
 protected:
  // Each test sets this to its own combat start before calling run_combat; the times of the pooled
  // events are given relative to it or as fixed clock values.
  uint64_t start = 0;
  agent_record* victim = nullptr;  // a squad player
  agent_record* x = nullptr;       // an NPC attacker
  agent_record* pet = nullptr;     // a minion of the outside player o
  agent_record* o = nullptr;
  agent_record* y = nullptr;       // a player that strips

  void SetUp() override {
    // The base set-up has to come first, since the lines after it use the context and create
    // agents and skills.
    processing_test::SetUp();
    // A removal counts as a strip when its skill has this buff class. Skills 740 and 1122 match
    // it, 741 does not, so the tests have both kinds at hand.
    ctx->strip_class = 0xDD;
    skill(740)->buff_class = 0xDD;
    skill(1122)->buff_class = 0xDD;
    skill(741)->buff_class = 0x11;
    victim = player(101, true);
    x = npc(201, 77);
    o = player(102, false);
    pet = npc(202, 78);
    // The minion is an NPC owned by a player outside the squad, so the tests can tell credit given
    // to the owner from credit given to the minion itself.
    own(pet, o);
    y = player(103, false);
  }

  // what the statistics put in the victim's pool for a hit of src on it
  combat_event pooled_hit(agent_record* src, int32_t damage, uint64_t time, uint8_t category = category_direct_hit) {
    combat_event w = blank_event(preset_plain);
    w.ev.time = time;
    w.ev.src = src->id;
    w.ev.src_instance = src->instance_id;
    // An agent without an owner may hold a null pointer; it is mapped to the null agent here so
    // that one comparison is enough below.
    agent_record* owner = src->owner ? src->owner : null_agent;
    // The master fields are filled only for a real owner. They are what lets the credit walk pass
    // a minion's damage on to its owner.
    if (owner != null_agent) {
      w.src_master_id = owner->id;
      w.ev.src_master_instance = owner->instance_id;
    }
    w.ev.dst = victim->id;
    w.ev.dst_instance = victim->instance_id;
    w.ev.value = damage;
    w.category = category;
    // A pooled crowd control event carries both its category and the matching result code, as a
    // processed one would.
    if (category == category_crowd_control) w.ev.result = result_crowd_control;
    return w;
  }
  // For a removal the victim is the source and the remover the destination, the reverse of a hit.
  // The number of stacks goes into the result field, and an iff of 1 stands for a foe, the default
  // here.
  combat_event pooled_strip(agent_record* remover, uint32_t skill_id, uint8_t stacks, uint64_t time,
                            uint8_t iff = 1) {
    combat_event w = blank_event(preset_plain);
    w.ev.time = time;
    w.ev.src = victim->id;
    w.ev.src_instance = victim->instance_id;
    w.ev.dst = remover->id;
    w.ev.dst_instance = remover->instance_id;
    w.ev.buff_remove = buff_remove_all;
    w.ev.skill_id = skill_id;
    w.ev.result = stacks;
    w.ev.iff = iff;
    w.category = category_buff_remove;
    return w;
  }
  float counter(agent_record* a, uint32_t index) { return a->stats.fight_counters[index]; }
};

TEST_F(credit_test, a_downing_blow_credits_the_look_back_window_to_whoever_dealt_it) {
  // Starting the combat a minute ago leaves room for a window that opens 20 seconds into it, so
  // the combat start does not limit this look-back.
  start = timeGetTime() - 60000;
  run_combat(start);
  uint64_t w = start + 20000;  // last seen at full health
  victim->down_window_start = w;
  // Events are appended in the order of their time, and the walk goes back from the newest and may
  // stop at the first one that is too old.
  pool_event(victim, pooled_hit(x, 999, w - 2500));  // before the window: the walk stops here
  pool_event(victim, pooled_hit(x, 50, w - 2000));   // the window's first millisecond
  pool_event(victim, pooled_hit(pet, 30, w + 100));  // the minion's owner is credited
  pool_event(victim, pooled_hit(x, 0, w + 200, category_crowd_control));
  pool_event(victim, pooled_strip(y, 740, 1, w + 300));
  pool_event(victim, pooled_strip(y, 1122, 1, w + 310));  // one stack of it is no strip
  pool_event(victim, pooled_strip(y, 1122, 2, w + 320));
  pool_event(victim, pooled_strip(y, 741, 1, w + 330));     // another buff class
  pool_event(victim, pooled_strip(y, 740, 1, w + 340, 0));  // by a friend
  // The instance id still matches the attacker but the agent id does not. Its 70 damage must not
  // be credited, so the expected sum for x stays at 50.
  combat_event stale = pooled_hit(x, 70, w + 400);
  stale.ev.src = 99999;  // the instance id now holds another agent
  pool_event(victim, stale);

  uint64_t t = w + 1000;
  process(hit(x, victim, 5555, 0, result_downing_blow, t));
  // The window reaches 2000 ms back from the recorded start, so the 50 dealt at exactly that
  // distance counts and the 999 dealt 500 ms earlier does not.
  EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), 50.0f);
  EXPECT_FLOAT_EQ(counter(x, counter_down_cc_credit), 1.0f);
  EXPECT_FLOAT_EQ(counter(o, counter_down_damage_credit), 30.0f);
  EXPECT_FLOAT_EQ(counter(pet, counter_down_damage_credit), 0.0f);
  // Of the five removals two count: skill 740 and skill 1122 with two stacks. The single stack,
  // the other buff class and the one by a friend are left out.
  EXPECT_FLOAT_EQ(counter(y, counter_down_strip_credit), 2.0f);
  EXPECT_EQ(victim->down_skill, 5555u);
  // The next look-back subtracts 2000 ms from this start, so storing 2100 ms after the blow makes
  // the next window open 100 ms after it.
  EXPECT_EQ(victim->down_window_start, t + 2100);
}

TEST_F(credit_test, the_look_back_never_starts_before_the_combat_nor_wraps_before_the_first_down) {
  start = timeGetTime() - 60000;
  run_combat(start);
  // never seen at full health: the window starts with the combat
  victim->down_window_start = 0;
  pool_event(victim, pooled_hit(x, 500, start - 10));
  pool_event(victim, pooled_hit(x, 40, start + 10));
  pool_event(victim, pooled_hit(x, 2, start + 5000));
  uint64_t first = start + 6000;
  process(hit(x, victim, 5555, 0, result_downing_blow, first));
  // The hits of 40 and 2 lie inside the combat, while the 500 dealt 10 ms before its start is not
  // credited.
  EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), 42.0f);

  // the second down of the combat looks back to 100 ms after the first
  clear_pool(victim->event_pool);
  x->stats = agent_stats{};
  pool_event(victim, pooled_hit(x, 300, first + 99));
  pool_event(victim, pooled_hit(x, 7, first + 100));
  pool_event(victim, pooled_hit(x, 8, first + 3000));
  // The first down stored first + 2100, so this look-back begins at first + 100. The hit at that
  // very millisecond counts with the one after it, 7 + 8 = 15, and the 300 dealt one millisecond
  // earlier does not.
  process(hit(x, victim, 5555, 0, result_downing_blow, first + 4000));
  EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), 15.0f);

  // a window opened before the combat started is raised to its start
  clear_pool(victim->event_pool);
  x->stats = agent_stats{};
  victim->down_window_start = start - 500;
  pool_event(victim, pooled_hit(x, 300, start - 1));
  pool_event(victim, pooled_hit(x, 9, start));
  // Reaching back from start - 500 would give start - 2500. Limited to the combat, the window
  // begins at the start itself, which includes the 9 dealt at that millisecond and leaves out the
  // 300 just before it.
  process(hit(x, victim, 5555, 0, result_downing_blow, start + 9000));
  EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), 9.0f);

  // on a system up for 28 days the unopened window still starts with the
  // combat (0 - 2000 would lie after it)
  start = 0x90000000u;
  run_combat(start);
  clear_pool(victim->event_pool);
  x->stats = agent_stats{};
  victim->down_window_start = 0;
  pool_event(victim, pooled_hit(x, 300, start - 1));
  pool_event(victim, pooled_hit(x, 11, start + 10));
  pool_event(victim, pooled_hit(x, 12, start + 20));
  process(hit(x, victim, 5555, 0, result_downing_blow, start + 30));
  EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), 23.0f);
}

TEST_F(credit_test, credit_and_combat_tests_hold_across_the_wrap_of_the_millisecond_clock) {
  // The clock wraps 4096 ms after this start. Times after the wrap are numerically smaller than
  // the start although they are later, so a plain comparison would sort them before the combat.
  start = 0xFFFFF000u;  // 4 s before the clock wraps
  run_combat(start);
  agent_record* boss = npc(301, 500, 1);
  agent_record* mate = player(104, true);
  pool_event(victim, pooled_hit(x, 900, 0xFFFFE000u));  // before the combat
  pool_event(victim, pooled_hit(x, 20, 0xFFFFF800u));
  pool_event(victim, pooled_hit(x, 3, 0x00000100u));   // after the wrap
  // In wrapped time this blow comes 4608 ms after the start. The hits 2048 and 4352 ms after the
  // start count, 20 + 3 = 23, and the 900 dealt 4096 ms before it does not.
  process(hit(x, victim, 5555, 0, result_downing_blow, 0x00000200u));
  EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), 23.0f);
  EXPECT_EQ(victim->down_window_start, 0x00000200u + 2100);

  // after the wrap the squad still chooses its target and logs its hits
  clear_pool(ctx->encounter_log_events);
  // The boss has not been hit so far, so this hit both chooses the target and enters the emptied
  // log, at a time whose number is far below that of the start.
  process(hit(mate, boss, 100, 10, result_hit, 0x00000300u));
  EXPECT_EQ(ctx->target_agent_id, boss->id);
  EXPECT_EQ(count_pool_items(ctx->encounter_log_events), 1u);
  // a hit from before the combat (just before the wrap) stays out
  process(hit(mate, boss, 100, 10, result_hit, 0xFFFFE000u));
  EXPECT_EQ(count_pool_items(ctx->encounter_log_events), 1u);
}

TEST_F(credit_test, hits_after_a_down_credit_the_kill_and_the_next_hit_of_the_down_skill) {
  start = timeGetTime() - 60000;
  run_combat(start);
  uint64_t down = start + 1000;
  // Damage dealt before the down belongs to the down and not to the kill. If the walk went past
  // the downing blow, this 400 would show up in the kill credit.
  pool_event(victim, pooled_hit(x, 400, down - 10));
  combat_event down_event = pooled_hit(x, 0, down);
  // The downing blow itself sits in the pool and marks where the look-back for the kill ends.
  down_event.ev.result = result_downing_blow;
  pool_event(victim, down_event);
  pool_event(victim, pooled_hit(x, 40, down + 100));
  pool_event(victim, pooled_hit(pet, 10, down + 200));
  uint64_t kill = down + 2000;
  process(hit(x, victim, 6666, 0, result_killing_blow, kill));
  EXPECT_FLOAT_EQ(counter(x, counter_kill_damage_credit), 40.0f);
  // As with down credit, the damage of a minion goes to its owner: the 10 dealt by the pet is
  // found on the outside player.
  EXPECT_FLOAT_EQ(counter(o, counter_kill_damage_credit), 10.0f);
  EXPECT_EQ(victim->kill_skill, 6666u);
  // The window for the next kill opens at the blow itself, without the 100 ms that follow a down.
  EXPECT_EQ(victim->kill_window_start, kill);

  // the hit that carries the damage of the downing or killing skill
  struct row {
    const char* name;
    uint32_t down_skill, kill_skill, skill_id;
    float down_credit, kill_credit;
  } rows[] = {
      {"down skill", 5555, 6666, 5555, 25.0f, 0.0f},
      {"kill skill", 5555, 6666, 6666, 0.0f, 25.0f},
      {"another skill", 5555, 6666, 100, 0.0f, 0.0f},
  };
  for (const row& r : rows) {
    x->stats = agent_stats{};
    victim->down_skill = r.down_skill;
    victim->kill_skill = r.kill_skill;
    combat_event h = hit(x, victim, r.skill_id, 25);
    // The mark is set beforehand to show that only the hit of the down skill clears it; the hit of
    // the kill skill and an unrelated hit leave it at 1.
    h.ev.off_cycle = 1;
    combat_event done = process(h);
    EXPECT_FLOAT_EQ(counter(x, counter_down_damage_credit), r.down_credit) << r.name;
    EXPECT_FLOAT_EQ(counter(x, counter_kill_damage_credit), r.kill_credit) << r.name;
    EXPECT_EQ(done.ev.off_cycle, r.skill_id == r.down_skill ? 0 : 1) << r.name;
    // Both remembered skills are cleared by the next hit whichever skill it uses, so late damage
    // can be credited once at most.
    EXPECT_EQ(victim->down_skill, 0u) << r.name;
    EXPECT_EQ(victim->kill_skill, 0u) << r.name;
  }
}

// The hook below is a lambda without captures and can only leave its findings in variables at
// namespace scope. The test empties the list before each part that uses it.
std::vector<combat_event> g_estimated;
agent_record* g_estimated_for = nullptr;

TEST_F(credit_test, a_killing_blow_estimates_the_running_damage_over_time_at_once) {
  g_estimated.clear();
  // Copies the events of the pool it is given during the call, so the test does not depend on what
  // happens to that pool afterwards.
  g_later_hooks.emit_estimated_buff_damage = [](agent_record* a, item_pool* pool, int mode) {
    g_estimated_for = a;
    EXPECT_EQ(mode, 0);
    pool_iterator it;
    for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it))
      g_estimated.push_back(*static_cast<combat_event*>(p));
  };
  // With 400 ms left until the next sample, 600 ms of the current second have passed. The expected
  // values below rest on this number.
  g_later_hooks.ms_until_sample = [](agent_record*) -> uint32_t { return 400; };
  // These two flags mark the killing skill as one with damage over time. Skill 6667 further down
  // lacks them and triggers no estimate.
  skill(6666)->definition_flag = 1;
  skill(6666)->fact_flags[1] = 1;
  combat_event plain = blank_event(preset_plain);
  plain.ev.value = 700;
  plain.ev.skill_id = 900;
  combat_event finished = blank_event(preset_plain);
  finished.ev.value = 50;
  finished.ev.skill_id = 902;
  // Marks the sample as finished, which changes where its data is read from: the duration comes
  // from the buff damage field and the skill from overstack, instead of the value and the skill
  // id.
  finished.ev.pad[sample_final_flag_byte] = 1;
  finished.ev.buff_damage = 800;  // its final duration
  finished.ev.overstack = 901;    // its final skill
  combat_event short_final = finished;
  short_final.ev.buff_damage = 250;
  append_pool_item(x->tick_sample_pool, &plain);
  append_pool_item(x->tick_sample_pool, &finished);
  append_pool_item(x->tick_sample_pool, &short_final);

  // The roles are reversed here: the squad player kills the NPC, because the samples lie in the
  // pool of x and the agent that dies is the one being estimated.
  process(hit(victim, x, 6666, 0, result_killing_blow));
  ASSERT_EQ(g_estimated.size(), 3u);
  EXPECT_EQ(g_estimated_for, x);
  // newest first; a finished sample runs for what is left of its second
  EXPECT_EQ(g_estimated[0].ev.value, 250);
  // The final duration of 800 is limited to the 600 ms that have passed of the second, 1000 - 400,
  // while the 250 of the shorter sample fits and is kept. The earlier value of 50 plays no part.
  EXPECT_EQ(g_estimated[1].ev.value, 600);
  EXPECT_EQ(g_estimated[1].ev.skill_id, 901u);
  EXPECT_EQ(g_estimated[2].ev.value, 700);
  EXPECT_EQ(g_estimated[2].ev.skill_id, 900u);
  pool_iterator it;
  // Samples still in the pool must have their amount and skill zeroed, so that the damage
  // estimated now is not there to be counted again.
  for (void* p = begin_pool_forward(x->tick_sample_pool, &it); p; p = step_pool_forward(&it)) {
    EXPECT_EQ(static_cast<combat_event*>(p)->ev.value, 0);
    EXPECT_EQ(static_cast<combat_event*>(p)->ev.skill_id, 0u);
  }

  // a skill without damage over time estimates nothing; nor does a pool
  // another thread holds
  g_estimated.clear();
  process(hit(victim, x, 6667, 0, result_killing_blow));
  EXPECT_TRUE(g_estimated.empty());
  HANDLE holder = CreateThread(
      nullptr, 0,
      [](void* pool) -> DWORD {
        // The lock has to be held by another thread to show the contended case; the processing
        // thread then finds the pool taken.
        lock_pool(static_cast<item_pool*>(pool));
        Sleep(300);
        unlock_pool(static_cast<item_pool*>(pool));
        return 0;
      },
      x->tick_sample_pool, 0, nullptr);
  // Gives the new thread time to take the lock. The blow that follows then falls within the 300 ms
  // for which it is held.
  Sleep(50);
  process(hit(victim, x, 6666, 0, result_killing_blow));
  // Waits for the thread to release the pool and end before the test goes on, since the fixture's
  // agents must outlive its use of them.
  WaitForSingleObject(holder, 5000);
  CloseHandle(holder);
  EXPECT_TRUE(g_estimated.empty());
}

// ---- target choice and the reset request ----

TEST_F(processing_test, the_first_squad_hit_on_an_encounter_npc_chooses_the_target_once) {
  run_combat(timeGetTime() - 1000);
  agent_record* mate = player(101, true);
  agent_record* boss = npc(201, 500, 1);
  name_entry boss_name{};
  // The name contains a colour tag. In the expected line its opening bracket has become a round
  // one, so a name cannot start a tag of its own inside the message.
  std::strcpy(boss_name.name, "Stone <c=#FF0000>Warden");
  // The context keeps this pointer, not a copy, as the check on fight_name_entry shows, so the
  // entry has to stay alive while it is the chosen target.
  boss->species_entry = &boss_name;
  agent_record* second = npc(202, 600, 1);
  agent_record* third = npc(203, 700, 1);
  const char* line = "squad: <c=#FFFF60>combat set to 500:0 (Stone (c=#FF0000>Warden)</c>";
  int lines = count_messages(3, line);

  // The hit has a value of 0. Choosing the target does not require damage, unlike the mark for
  // having fought the squad.
  process(hit(mate, boss, 100, 0));
  EXPECT_EQ(ctx->squad_state, 1u);
  EXPECT_EQ(ctx->target_agent_id, boss->id);
  EXPECT_EQ(ctx->log_id, 500u);
  EXPECT_EQ(ctx->fight_name_entry, &boss_name);
  EXPECT_EQ(ctx->target_interaction, 1);
  EXPECT_EQ(count_messages(3, line) - lines, 1);
  // The choice is also announced by a queued event. It carries the species as its source, the
  // address of the agent record as its destination and the wall clock in seconds as its buff
  // damage.
  std::vector<combat_event> queued = take_events();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].ev.state_change, state_target_set);
  EXPECT_EQ(queued[0].event_flags, 0x0303);
  EXPECT_EQ(queued[0].ev.src, 500u);
  EXPECT_EQ(queued[0].ev.dst, as_word(boss));
  EXPECT_EQ(queued[0].ev.buff_damage, (int32_t)time(nullptr));
  EXPECT_EQ(queued[0].ev.flanking, 0);

  // the boss hitting back changes nothing; a second encounter species is a
  // run-on species, once
  process(hit(boss, mate, 100, 10));
  // The squad now hits a second encounter species while a target is already set. The run-on
  // species recorded is 500, that of the first target, and not the 600 of the agent just hit.
  process(hit(mate, second, 100, 10));
  EXPECT_EQ(ctx->run_on_species, 500u);
  ctx->log_id = 600;  // whatever the log id, the first run-on species stays
  process(hit(mate, third, 100, 10));
  EXPECT_EQ(ctx->run_on_species, 500u);
  EXPECT_EQ(ctx->target_agent_id, boss->id);
  EXPECT_EQ(count_messages(3, "combat set to") - lines, 1);
  // Neither the later hits nor the run-on species queue another event, and the target line still
  // stands only once.
  EXPECT_TRUE(take_events().empty());
}

// Each row changes one condition of a case that would otherwise choose a target. The combat is
// restarted and the target cleared for each of them, so the rows do not depend on their order.
TEST_F(processing_test, the_target_needs_a_live_encounter_npc_a_squad_hit_and_a_running_combat) {
  agent_record* mate = player(101, true);
  agent_record* outsider = player(102, false);
  fake_agent* fd = nullptr;
  agent_record* boss = npc(201, 500, 1, &fd);
  agent_record* plain = npc(202, 501, 0);
  fake_agent* fg = nullptr;
  agent_record* gadget = make_agent(203, agent_kind_gadget, &fg);
  // The general builder is given no species here, so the number and the encounter category are set
  // by hand to make the gadget eligible.
  gadget->species_id = 9000;
  gadget->species_category = 1;
  fg->health->current = 10.0f;
  fg->health->maximum = 10.0f;
  uint64_t start = timeGetTime() - 1000;
  struct row {
    const char* name;
    agent_record *src, *dst;
    uint16_t vital;
    uint16_t wvw;
    bool before_start;
    bool chosen;
  } rows[] = {
      {"chosen", mate, boss, 0, 0, false, true},
      {"a gadget", mate, gadget, 0, 0, false, true},
      {"the boss hits first", boss, mate, 0, 0, false, true},
      {"downed", mate, boss, 2, 0, false, false},
      {"on a WvW map", mate, boss, 0, 1, false, false},
      {"before the combat", mate, boss, 0, 0, true, false},
      {"not an encounter NPC", mate, plain, 0, 0, false, false},
      {"not by the squad", outsider, boss, 0, 0, false, false},
  };
  for (const row& r : rows) {
    run_combat(start);
    ctx->target_agent_id = 0;
    ctx->wvw_map = r.wvw;
    // A vital state of 2 means downed. It is written for each row because the same boss is used
    // throughout and must be up again after the downed one.
    fd->character->vital_state = r.vital;
    process(hit(r.src, r.dst, 100, 10, result_hit, r.before_start ? start - 1 : 0));
    // A choice moves the squad state to 1. A row that chooses nothing leaves it at 3 and queues no
    // event.
    EXPECT_EQ(ctx->squad_state, r.chosen ? 1u : 3u) << r.name;
    std::vector<combat_event> queued = take_events();
    EXPECT_EQ(queued.size(), r.chosen ? 1u : 0u) << r.name;
    if (r.chosen && r.dst == gadget) {
      // A gadget is told apart from an NPC by the flanking field of the queued event and by the 1
      // after the species number in the message, where an NPC has 0 in both places.
      EXPECT_EQ(queued[0].ev.flanking, 1) << r.name;
      EXPECT_EQ(count_messages(3, "combat set to 9000:1"), 1) << r.name;
    }
  }
  // without a combat no target is ever chosen
  ctx->combat_start = 0;
  // The boss is up and hit by the squad as in the first row, so the absent combat is the only
  // reason for the state to remain 0.
  ctx->squad_state = 0;
  fd->character->vital_state = 0;
  process(hit(mate, boss, 100, 10));
  EXPECT_EQ(ctx->squad_state, 0u);
}

TEST_F(processing_test, the_statistics_reset_is_requested_once_per_combat_by_a_hit_on_the_fought_target) {
  run_combat(timeGetTime() - 1000);
  agent_record* mate = player(101, true);
  agent_record* boss = npc(201, 500, 1);
  // a hit for nothing does not make the boss one that fought the squad
  process(hit(mate, boss, 100, 0));
  EXPECT_EQ(boss->fought_squad, 0);
  EXPECT_EQ(ctx->reset_done, 0);
  // the boss hitting the squad marks it, but the request needs it as destination
  process(hit(boss, mate, 100, 10));
  EXPECT_EQ(boss->fought_squad, 1);
  EXPECT_EQ(ctx->reset_done, 0);
  // Both conditions now hold: the boss is marked from its own hit on the squad, and it is the
  // destination of this one.
  process(hit(mate, boss, 100, 10));
  EXPECT_EQ(ctx->reset_done, 1);
  EXPECT_EQ(ctx->reset_pending, 1);
  ctx->reset_pending = 0;  // carried out by the combat-end check
  // The done flag is still set from the first request, so the same hit no longer raises the
  // pending flag. Once done is cleared below, it does.
  process(hit(mate, boss, 100, 10));
  EXPECT_EQ(ctx->reset_pending, 0);
  // a new combat may raise it again
  ctx->reset_done = 0;
  process(hit(mate, boss, 100, 10));
  EXPECT_EQ(ctx->reset_pending, 1);
}

// ---- delivery to the extensions ----

TEST_F(processing_test, relevant_events_go_to_the_extensions_unless_blocked_or_deferred) {
  agent_record* mate = player(101, true);
  agent_record* n = npc(201, 77);
  struct row {
    const char* name;
    uint32_t extension;
    uint16_t flags;
    uint16_t special, unknown;
    uint32_t area, local, deferred;
  } rows[] = {
      {"no extension with a combat callback", 0, 0, 0, 0, 0, 0, 0},
      {"delivered", 1, 0, 0, 0, 1, 0, 0},
      {"delivered locally too", 1, local_delivery, 0, 0, 1, 1, 0},
      {"deferred to the combat end", 1, defer_extension_delivery | local_delivery, 0, 0, 0, 0, 1},
      {"never delivered", 1, no_extension_delivery, 0, 0, 0, 0, 0},
      {"special-mode map", 1, 0, 1, 0, 0, 0, 0},
      {"unknown map", 1, 0, 0, 1, 0, 0, 0},
  };
  for (const row& r : rows) {
    // Armed notices and deferred events are emptied for each row, so what is counted below comes
    // from one event alone.
    g_armed.clear();
    clear_pool(ctx->deferred_events);
    g_main_state.has_combat_extension = r.extension;
    ctx->special_mode_map = r.special;
    ctx->map_unknown = r.unknown;
    combat_event e = hit(mate, n, 100, 10);
    e.event_flags = r.flags;
    combat_event done = process(e);
    uint32_t area = 0, local = 0;
    // The conditional yields one of the two counters itself, so each armed notice adds to either
    // the local or the area count.
    for (const asked_notice& a : g_armed) (a.local ? local : area)++;
    EXPECT_EQ(area, r.area) << r.name;
    EXPECT_EQ(local, r.local) << r.name;
    EXPECT_EQ(count_pool_items(ctx->deferred_events), r.deferred) << r.name;
    if (r.deferred) {
      pool_iterator it;
      auto* kept = static_cast<combat_event*>(begin_pool_forward(ctx->deferred_events, &it));
      // The deferred copy is the complete event as processing leaves it, with the fields outside
      // the logged part included.
      EXPECT_EQ(std::memcmp(kept, &done, sizeof(combat_event)), 0) << r.name;
    }
    for (const asked_notice& a : g_armed) {
      EXPECT_EQ(a.src, mate) << r.name;
      EXPECT_EQ(a.dst, n) << r.name;
      EXPECT_EQ(std::memcmp(&a.event, &done.ev, sizeof(evtc_event)), 0) << r.name;
    }
  }
  ctx->special_mode_map = ctx->map_unknown = 0;

  // an event without records: its sides go by their raw ids
  g_armed.clear();
  combat_event raw = blank_event(preset_extension);
  raw.ev.src = 4242;
  raw.ev.dst = 4343;
  raw.ev.time = timeGetTime();
  // This event has no agent records behind it, so the notices carry null records while the raw ids
  // in the event pass through unchanged.
  process(raw);
  ASSERT_EQ(g_armed.size(), 2u);
  EXPECT_EQ(g_armed[0].src, nullptr);
  EXPECT_EQ(g_armed[0].dst, nullptr);
  EXPECT_EQ(g_armed[0].event.src, 4242u);
  EXPECT_EQ(g_armed[1].event.dst, 4343u);
  // nor a source that had no record
  g_armed.clear();
  // The destination has a record and the source has none. The null agent that stands in during
  // processing must not show up in the notice as a source.
  process(hit(nullptr, mate, 100, 10));
  ASSERT_EQ(g_armed.size(), 1u);
  EXPECT_EQ(g_armed[0].src, nullptr);
  EXPECT_EQ(g_armed[0].dst, mate);
}

TEST_F(processing_test, players_outside_the_squad_reach_the_extensions_as_their_profession) {
  g_main_state.has_combat_extension = 1;
  run_combat(timeGetTime() - 1000);
  agent_record* mate = player(101, true);
  agent_record* stranger = player(102, false, 7);
  agent_record* pet = npc(201, 77);
  own(pet, stranger);

  // The outsider's id is replaced by its profession, 7, and its instance by 0xFFFF. This happens
  // to the returned event as well, since that is the one handed to the extensions.
  combat_event done = process(hit(stranger, mate, 100, 10));
  EXPECT_EQ(done.ev.src, 7u);
  EXPECT_EQ(done.ev.src_instance, 0xFFFF);
  ASSERT_EQ(g_armed.size(), 1u);
  EXPECT_EQ(g_armed[0].event.src, 7u);
  // the logs and the statistics saw the real id
  std::vector<log_event> enc = log_items(ctx->encounter_log_events);
  // Logging and statistics have to come before the replacement, or the log would hold 7 in place
  // of the agent's id.
  ASSERT_EQ(enc.size(), 1u);
  EXPECT_EQ(enc[0].ev.src, stranger->id);
  EXPECT_EQ(enc[0].ev.src_instance, 102);
  EXPECT_EQ(g_applied[0].src, stranger->id);

  // a minion of such a player gives away only its owner's profession
  done = process(hit(mate, pet, 100, 10));
  // The minion keeps its own id, as it is an NPC. Only the field that would lead to its owner is
  // changed, from the owner's instance id to the profession.
  EXPECT_EQ(done.ev.dst, pet->id);
  EXPECT_EQ(done.ev.dst_master_instance, 7);
}

// The descriptor is requested directly from the hook, without an event, so each kind of agent can
// be checked on its own.
TEST_F(processing_test, the_descriptor_of_each_kind_of_agent) {
  fake_agent* fs = nullptr;
  agent_record* self = self_player(100);
  agent_record* mate = player(101, true, 5, &fs);
  mate->elite = 55;
  fs->character->team_id = 9;
  agent_record* stranger = player(102, false, 7);
  stranger->elite = 66;
  agent_record* n = npc(201, 77);
  agent_record* gadget = make_agent(202, agent_kind_gadget);
  gadget->species_id = 9000;
  std::strcpy(mate->name, "Mate");
  struct row {
    const char* name;
    agent_record* agent;
    const char* text;
    uint64_t id;
    uint32_t prof, elite, self;
    uint16_t team;
  } rows[] = {
      {"the local player", self, self->name, self->id, 4, 0, 1, 0},
      {"a squad player", mate, mate->name, mate->id, 5, 55, 0, 9},
      {"a player outside the squad", stranger, nullptr, 7, 7, 66, 0, 0},
      {"an NPC", n, n->name, n->id, 77, 0xFFFFFFFF, 0, 0},
      {"a gadget", gadget, gadget->name, gadget->id, 0xFFFF0000u + 9000, 0xFFFFFFFF, 0, 0},
  };
  for (const row& r : rows) {
    extension_agent out{};
    g_later_hooks.fill_extension_agent(r.agent, &out);
    // This compares pointers and not text: the descriptor refers to the name stored in the record,
    // and a player outside the squad gets a null name.
    EXPECT_EQ(out.name, r.text) << r.name;
    EXPECT_EQ(out.id, r.id) << r.name;
    // Players report their profession and NPCs their species. A gadget's species is added to
    // 0xFFFF0000, which keeps it apart from an NPC with the same number; both have an elite value
    // with all bits set.
    EXPECT_EQ(out.prof, r.prof) << r.name;
    EXPECT_EQ(out.elite, r.elite) << r.name;
    EXPECT_EQ(out.self, r.self) << r.name;
    EXPECT_EQ(out.team, r.team) << r.name;
  }
}

TEST_F(processing_test, a_notice_whose_timer_cannot_be_made_is_freed) {
  // Puts the real hooks back so that notices are really built and armed; only the statistics stay
  // replaced by the recorder.
  reset_event_hooks();
  g_event_hooks.apply_event_to_agent = record_apply;
  g_main_state.has_combat_extension = 1;
  agent_record* mate = player(101, true);
  agent_record* n = npc(201, 77);
  // Stands in for the system call and fails each time, so the code that arms a notice has to
  // release what it has already allocated.
  create_notice_timer = [](PHANDLE, HANDLE, WAITORTIMERCALLBACK, PVOID, DWORD, DWORD, ULONG) -> BOOL {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  };
  combat_event e = hit(mate, n, 100, 10);
  e.event_flags = local_delivery;
  process(e);  // settles lazily made blocks (the message log's rings)
  int64_t blocks = g_alloc_stats.blocks, bytes = g_alloc_stats.bytes;
  for (int i = 0; i < 20; i++) process(e);
  // The real timer function is restored before the checks, so tests that run later are not left
  // with the failing one.
  create_notice_timer = CreateTimerQueueTimer;
  EXPECT_EQ(g_alloc_stats.blocks, blocks);
  EXPECT_EQ(g_alloc_stats.bytes, bytes);
  EXPECT_EQ(get_pending_notices(), 0u);
  // The sequence starts at 1 and rises once for each event: one to settle and twenty in the loop
  // make 22.
  EXPECT_EQ(ctx->area_notice_sequence, 22u);  // each was built before its timer failed
}

TEST_F(processing_test, notices_reach_the_extensions_on_their_timers_and_go_with_them) {
  reset_event_hooks();
  g_event_hooks.apply_event_to_agent = record_apply;
  // Plants an extension that records what it is given; the notices of this test run on real timers
  // and reach it through its callbacks.
  plant_recording_extension();
  g_main_state.has_combat_extension = 1;
  agent_record* mate = player(101, true);
  agent_record* n = npc(201, 77);
  ensure_skill_entry(100, "Cleave");  // the table names the skill
  combat_event e = hit(mate, n, 100, 10);
  e.event_flags = local_delivery;
  process(e);  // settles lazily made blocks
  // Both notices of the first event have to arrive and be freed before the block count is taken,
  // otherwise their release would distort the comparison at the end.
  ASSERT_TRUE(wait_for([] { return get_pending_notices() == 0; }, 6000));
  ASSERT_EQ(delivered().size(), 2u);
  int64_t blocks = g_alloc_stats.blocks;

  DWORD sent = timeGetTime();
  combat_event done = process(e);
  EXPECT_EQ(get_pending_notices(), 2u);
  // The local notice has the shorter delay, so it is the third to arrive and the area notice the
  // fourth. The indices used below rely on that order.
  ASSERT_TRUE(wait_for([] { return delivered().size() == 3; }, 3000));
  ASSERT_TRUE(wait_for([] { return delivered().size() == 4; }, 6000));
  std::vector<delivered_notice> got = delivered();
  const delivered_notice& local = got[2];
  const delivered_notice& area = got[3];
  EXPECT_TRUE(local.local);
  EXPECT_FALSE(area.local);
  // The 20 ms allow for the coarse steps of the millisecond clock, in which a timer may seem to
  // fire slightly early.
  EXPECT_GE(local.at - sent + 20, min_timer_delay);
  EXPECT_LT(local.at - sent, 2000u);
  EXPECT_GE(area.at - sent + 20, 2790u);  // the timer may round down by a tick
  for (const delivered_notice& d : {local, area}) {
    EXPECT_EQ(d.id, 3u);  // each counter starts at 1: the first notice carried 2
    EXPECT_EQ(d.revision, 1u);
    EXPECT_EQ(d.skill, "Cleave");
    ASSERT_TRUE(d.has_event && d.has_source && d.has_destination);
    EXPECT_EQ(std::memcmp(&d.event, &done.ev, sizeof(evtc_event)), 0);
    EXPECT_EQ(d.source.id, mate->id);
    EXPECT_EQ(d.source.prof, 4u);
    EXPECT_EQ(d.destination.id, n->id);
    EXPECT_EQ(d.destination.prof, 77u);
  }
  EXPECT_EQ(got[0].id, 2u);
  EXPECT_EQ(got[1].id, 2u);
  // A notice can still count as pending just after its callback has recorded it, so the test waits
  // for zero before it compares the blocks.
  ASSERT_TRUE(wait_for([] { return get_pending_notices() == 0; }, 1000));
  EXPECT_EQ(g_alloc_stats.blocks, blocks);
}

// ---- local events ----

struct local_call {
  // Holds copies of the fields as they are during the statistics call. Processing changes the
  // amounts and the source back afterwards, so the event itself no longer shows them.
  agent_record *agent, *acting, *affected;
  uint64_t src, dst;
  int32_t value, buff_damage;
  uint32_t overstack;
  uint8_t category;
  uint16_t flags;
};
std::vector<local_call> g_local_calls;

TEST_F(processing_test, local_events_feed_the_self_stats_channel_0_and_the_local_callback) {
  g_event_hooks.apply_event_to_agent = [](agent_record* a, combat_event* e, agent_record* acting,
                                          agent_record* affected) {
    g_local_calls.push_back({a, acting, affected, e->ev.src, e->ev.dst, e->ev.value, e->ev.buff_damage,
                             e->ev.overstack, e->category, e->event_flags});
  };
  g_main_state.has_combat_extension = 1;
  agent_record* self = self_player(100);
  fake_agent* fp = nullptr;
  agent_record* pet = npc(201, 77, 0, &fp);
  // Attitude 0 makes the minion no enemy, and the foe below is given 1. The expected iff values
  // come from these settings.
  fp->character->attitude = 0;
  own(pet, self);
  fake_agent* ff = nullptr;
  agent_record* foe = npc(202, 78, 0, &ff);
  ff->character->attitude = 1;  // hostile
  agent_record* other = player(101, true);
  struct row {
    const char* name;
    agent_record *src, *dst;
    uint8_t buff, result;
    int32_t amount;  // value, or buff damage for a buff
    uint32_t overstack;
    uint8_t iff;
    uint8_t category;
    bool skip_pool;
    int32_t counted;  // the amount the statistics see
  } rows[] = {
      {"own hit", self, foe, 0, result_hit, -500, 0, 1, category_direct_hit, false, 500},
      {"own heal on a foe", self, foe, 0, result_hit, 300, 0, 1, category_local_direct_positive, true, 300},
      {"own heal on a friend", self, other, 0, result_hit, 300, 0, 0, category_local_direct_positive, false, 300},
      {"buff damage taken", foe, self, 1, result_hit, -50, (uint32_t)-20, 1, category_buff_damage, false, 50},
      {"buff heal", foe, self, 1, result_hit, 40, 0, 1, category_local_buff_damage_positive, true, 40},
      {"blocked", foe, self, 0, result_block, -900, 0, 1, category_direct_hit, false, 0},
      {"minion's hit", pet, foe, 0, result_hit, -70, 0, 1, category_direct_hit, false, 70},
  };
  // Reports each agent as up, so none of the rows is marked off-cycle. The downed case follows
  // after the loop.
  g_later_hooks.get_agent_vital_state = [](agent_record*) -> uint16_t { return 0; };
  for (const row& r : rows) {
    g_local_calls.clear();
    g_armed.clear();
    int lines = count_messages(0, " hit <c=#");
    combat_event e = blank_event(0);
    e.ev.src = as_word(r.src);
    e.ev.dst = as_word(r.dst);
    e.ev.buff = r.buff;
    e.ev.result = r.result;
    (r.buff ? e.ev.buff_damage : e.ev.value) = r.amount;
    e.ev.overstack = r.overstack;
    e.ev.skill_id = 100;
    combat_event done = e;
    process_local_event(ctx, &done);
    ASSERT_EQ(g_local_calls.size(), 1u) << r.name;
    const local_call& c = g_local_calls[0];
    // The statistics go to the separate self-stats record and not to the local player's own, and
    // only once for each event.
    EXPECT_EQ(c.agent, ctx->self_stats_agent) << r.name;
    EXPECT_EQ(c.acting, r.src) << r.name;
    EXPECT_EQ(c.affected, r.dst) << r.name;
    EXPECT_EQ(c.category, r.category) << r.name;
    EXPECT_EQ(done.ev.iff, r.iff) << r.name;
    // Healing where a foe is the other side, given or received, is kept out of the agent pool.
    // Healing a friend is not, nor is damage.
    EXPECT_EQ((c.flags & skip_agent_pool) != 0, r.skip_pool) << r.name;
    // Local amounts are signed: damage is negative and healing positive. The statistics see -500
    // as 500, and a blocked hit of -900 as 0.
    EXPECT_EQ(r.buff ? c.buff_damage : c.value, r.counted) << r.name;
    if (r.overstack && r.result < 3) {
      // The overstack arrives as -20 stored in an unsigned field and is turned into 20 for the
      // statistics, like the amount beside it.
      EXPECT_EQ(c.overstack, 20u) << r.name;
    }
    // a minion of the local player counts as the local player
    EXPECT_EQ(c.src, r.src == pet ? self->id : r.src->id) << r.name;
    // signed amounts and the agents' own ids afterwards
    EXPECT_EQ(r.buff ? done.ev.buff_damage : done.ev.value, r.amount) << r.name;
    EXPECT_EQ(done.ev.src, r.src->id) << r.name;
    EXPECT_EQ(done.ev.dst, r.dst->id) << r.name;
    EXPECT_EQ(count_messages(0, " hit <c=#") - lines, 1) << r.name;
    ASSERT_EQ(g_armed.size(), 1u) << r.name;
    EXPECT_TRUE(g_armed[0].local) << r.name;
    EXPECT_EQ(g_armed[0].src, r.src) << r.name;
    EXPECT_EQ(g_armed[0].event.src, r.src->id) << r.name;
  }

  // a downed destination marks the event off-cycle
  g_later_hooks.get_agent_vital_state = [](agent_record* a) -> uint16_t { return a == g_processing_self ? 2 : 0; };
  combat_event e = blank_event(0);
  e.ev.src = as_word(foe);
  e.ev.dst = as_word(self);
  e.ev.value = -10;
  process_local_event(ctx, &e);
  EXPECT_EQ(e.ev.off_cycle, 1);

  // no local notice on a special-mode map; nothing at all when the local
  // player is neither side nor owner
  g_armed.clear();
  ctx->special_mode_map = 1;
  e = blank_event(0);
  e.ev.src = as_word(self);
  e.ev.dst = as_word(foe);
  // Only the notice is withheld on such a map; the local player is the source here, so the event
  // would otherwise arm one.
  process_local_event(ctx, &e);
  EXPECT_TRUE(g_armed.empty());
  ctx->special_mode_map = 0;
  g_local_calls.clear();
  int lines = count_messages(0, " hit <c=#");
  e = blank_event(0);
  e.ev.src = as_word(other);
  e.ev.dst = as_word(foe);
  e.ev.value = -10;
  combat_event before = e;
  process_local_event(ctx, &e);
  EXPECT_TRUE(g_local_calls.empty());
  EXPECT_TRUE(g_armed.empty());
  EXPECT_EQ(count_messages(0, " hit <c=#") - lines, 0);
  // Compares from the source field onwards and leaves 8 bytes out of the size, so the part ahead
  // of the source may change without failing the check.
  EXPECT_EQ(std::memcmp(&e.ev.src, &before.ev.src, sizeof(evtc_event) - 8), 0);
  // without a local player nothing happens either
  g_processing_self = nullptr;
  e = blank_event(0);
  e.ev.src = as_word(null_agent);
  e.ev.dst = as_word(foe);
  process_local_event(ctx, &e);
  EXPECT_TRUE(g_local_calls.empty());
}

}  // namespace

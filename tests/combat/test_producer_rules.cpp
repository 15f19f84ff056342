// The rules inside the producers: instance ids in place of records, duration
// clamps, skipped events, stacks, removals, casts, effects, local results,
// the control-effect hit, and what happens to an event nobody can take.
#include "combat_fixture.h"
#include "combat/skill_table.h"
#include "foundation/guarded_pages.h"

namespace {

// a and b are the agents that the events run between, fa and fb their fake game sides, with
// instance ids 101 and 202. Producers are called directly, and take_events then collects what
// reached the queue.
class rules : public agent_pair_test {
 protected:
  void SetUp() override {
    agent_pair_test::SetUp();
    // With base data present, buff events of skill 700 are not marked for deferred delivery, so
    // tests that compare other properties need not allow for it.
    skill(700)->has_base_data = 1;
  }
};

// Producers accept a bare instance id in the place of a record pointer and tell the two apart by
// the value. Such a pointer must never be followed.
agent_record* id_arg(uintptr_t id) { return reinterpret_cast<agent_record*>(id); }

// the entries of a fake agent's buff list, in list order
std::vector<layout_buff_entry*> buffs_of(const fake_agent* f) {
  std::vector<layout_buff_entry*> out;
  // These are the fake game's own entries and not copies, so a later change to a value is seen by
  // whoever walks the list.
  for (int i = 0; i < f->buffs->count; i++) out.push_back(static_cast<layout_buff_entry*>(f->buffs->entries[i].entry));
  return out;
}

TEST_F(rules, instance_id_or_null_in_place_of_a_record) {
  // Without a record the event points to the shared null agent and carries the id beside it. A
  // side with a record keeps instance 0 in the event at this stage, as b does here.
  emit_direct_hit(id_arg(0x1234), b, 800, 10, 0, 0);
  emit_direct_hit(a, id_arg(0xFFFE), 800, 10, 0, 0);
  emit_direct_hit(nullptr, nullptr, 800, 10, 0, 0);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].ev.src, as_word(null_agent));
  EXPECT_EQ(got[0].ev.src_instance, 0x1234);
  EXPECT_EQ(got[0].ev.dst, as_word(b));
  EXPECT_EQ(got[0].ev.dst_instance, 0);
  EXPECT_EQ(got[1].ev.dst, as_word(null_agent));
  EXPECT_EQ(got[1].ev.dst_instance, 0xFFFE);
  // The attacker remembers the bare id of its target even though there is no record for it.
  EXPECT_EQ(a->last_target_instance, 0xFFFE);
  EXPECT_EQ(got[2].ev.src, as_word(null_agent));
  EXPECT_EQ(got[2].ev.dst, as_word(null_agent));
  EXPECT_EQ(got[2].ev.src_instance, 0);
}

// Durations are logged in a signed field, so they are held between 1 and 0x7FFFFFFF. Unclamped,
// 0x80000000 would be logged as a negative time and 0 would look like no duration.
TEST_F(rules, buff_durations_are_clamped) {
  struct {
    uint32_t given, logged;
  } table[] = {{0, 1}, {1, 1}, {0x7FFFFFFF, 0x7FFFFFFF}, {0x80000000u, 0x7FFFFFFF}, {0xFFFFFFFFu, 0x7FFFFFFF}};
  for (auto& row : table) emit_buff_apply(a, b, 700, 1, 1, row.given, 0);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; i++) EXPECT_EQ(uint32_t(got[i].ev.value), table[i].logged) << table[i].given;
  // An application also marks the holder's attributes as out of date.
  EXPECT_EQ(b->attributes_dirty, 1);
}

// Each call has its own reason to be dropped: skill 0, damage of -1, a removal from an agent
// without a record in two spellings, and the end of a cast that never began.
TEST_F(rules, nothing_is_queued_for_skill_0_hits_or_buff_damage_of_minus_1) {
  emit_direct_hit(a, b, 0, 500, 0, 0);
  emit_buff_damage(a, b, 700, 0, -1);
  emit_buff_remove(null_agent, a, 700, 1, 2, nullptr);
  emit_buff_remove(nullptr, a, 700, 1, 2, nullptr);
  emit_activation_end(a, 0, 1);  // no cast running
  EXPECT_TRUE(take_events().empty());
}

// A marked target wins over the category: with both set the result is 1, not 3, and either way the
// damage is logged as 0. A barrier leaves the damage at 400 and repeats it in overstack, while a
// downed target changes only the pad byte.
TEST_F(rules, buff_damage_on_marked_category_barrier_and_downed_targets) {
  static float barrier;
  static uint16_t vital;
  g_later_hooks.get_agent_barrier = [](agent_record*, int forced) { return forced ? barrier : 0.0f; };
  g_later_hooks.get_agent_vital_state = [](agent_record*) { return vital; };
  struct {
    uint8_t marked, category;
    float barrier;
    uint16_t vital;
    uint8_t result;
    int32_t logged;
    uint32_t overstack;
    uint8_t shields, downed;
  } table[] = {
      {0, 0, 0.0f, 0, 0, 400, 0, 0, 0},  {1, 0, 0.0f, 0, 1, 0, 0, 0, 0}, {0, 1, 0.0f, 0, 3, 0, 0, 0, 0},
      {1, 1, 0.0f, 0, 1, 0, 0, 0, 0},    {0, 0, 0.3f, 0, 0, 400, 400, 1, 0},
      {0, 0, 0.0f, 2, 0, 400, 0, 0, 1},
  };
  for (auto& row : table) {
    // Both class bytes are written in every row, as b is shared and would otherwise keep the flags
    // of the row before.
    b->buff_class[buff_class_marked] = row.marked;
    b->buff_class[buff_class_category_1] = row.category;
    barrier = row.barrier;
    vital = row.vital;
    emit_buff_damage(a, b, 700, 0, 400);
    std::vector<combat_event> got = take_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ev.result, row.result);
    EXPECT_EQ(got[0].ev.buff_damage, row.logged);
    EXPECT_EQ(got[0].ev.overstack, row.overstack);
    EXPECT_EQ(got[0].ev.shields, row.shields);
    EXPECT_EQ(got[0].ev.pad[0], row.downed);
  }
}

TEST_F(rules, an_application_at_the_stack_limit_carries_the_shortest_remaining_stack) {
  static fake_agent* holder;  // its buff list is what the stack visitor stand-in walks
  holder = fb;
  skill(700)->maximum_stacks = 3;
  for (uint32_t stack = 1; stack <= 3; stack++) {
    layout_buff_entry* e = add_fake_buff(fb, 700, 1000, 0, 1, stack);
    e->stack_id = stack;
    // The values fall as the stack id rises, so the shortest is the last one visited. Taking the
    // first entry found would give 3000 instead of 1000.
    e->value = 4000 - stack * 1000;  // 3000, 2000, 1000 still to run
  }
  // The stack being applied is left out of the count, so a refresh does not count itself. smallest
  // is only ever lowered, so the caller has to start it high.
  g_later_hooks.count_buff_stacks = [](agent_record*, uint32_t skill_id, uint32_t excluded,
                                       uint32_t* smallest) -> uint32_t {
    uint32_t count = 0;
    for (layout_buff_entry* e : buffs_of(holder)) {
      if (e->skill_id != skill_id || e->stack_id == excluded) continue;
      count++;
      if (e->value < *smallest) *smallest = e->value;
    }
    return count;
  };
  // No entry has stack id 4, so all three count and reach the maximum of 3; the smallest rest,
  // 1000, goes into overstack. For stack 3 two others remain, below the limit, and overstack stays
  // 0.
  emit_buff_apply(a, b, 700, 1, 4, 5000, 0);  // a fourth stack: over the limit
  emit_buff_apply(a, b, 700, 1, 3, 5000, 0);  // stack 3 again: two others, below it
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ev.overstack, 1000u);
  EXPECT_EQ(got[1].ev.overstack, 0u);
}

// The single events run from the holder to whoever applied each stack, while the closing sum names
// the remover. With three different appliers a mix-up of the two shows.
TEST_F(rules, remove_all_reports_each_stack_then_the_sum) {
  fake_agent* fc = nullptr;
  fake_agent* fd = nullptr;
  agent_record* c = make_agent(303, agent_kind_player, &fc);
  agent_record* d = make_agent(404, agent_kind_npc, &fd);
  agent_record* appliers[3] = {a, c, d};
  fake_agent* applier_games[3] = {fa, fc, fd};
  for (uint32_t stack = 1; stack <= 3; stack++) {
    layout_buff_entry* e = add_fake_buff(fb, 700, 1000 * stack, 1, 0, stack);
    e->stack_id = stack;
    // Each stack gets its own applier, which the producer has to read from the entry, since the
    // call names only the remover.
    e->source = applier_games[stack - 1]->agent;
  }
  // another buff: the class bytes are rebuilt from it alone
  skill(701)->buff_class = 0xDD;  // the strip class
  add_fake_buff(fb, 701, 5000, 1, 1, 9)->stack_id = 9;
  // Set by hand with no buff behind it, as if left from skill 700. Rebuilding the class bytes from
  // the buffs that stay must clear it again.
  b->buff_class[buff_class_tick_damage] = 1;
  static uint32_t cleared_bit;
  // Records only bits that are switched off, so bits set again for the remaining buff do not hide
  // the one for 700.
  g_later_hooks.set_buff_bit = [](agent_record*, uint32_t skill_id, int on) {
    if (!on) cleared_bit = skill_id;
  };
  emit_buff_remove(b, a, 700, 0, 1, nullptr);
  std::vector<combat_event> got = take_events();
  // Three stacks and one sum. The sum comes last, so a reader has seen the parts when the total
  // arrives.
  ASSERT_EQ(got.size(), 4u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(got[i].ev.buff_remove, 3);
    EXPECT_EQ(got[i].ev.src, as_word(b));
    EXPECT_EQ(got[i].ev.dst, as_word(appliers[i]));
    EXPECT_EQ(got[i].ev.value, 1000 * (i + 1));
    EXPECT_EQ(got[i].ev.pad[0], i + 1);
  }
  EXPECT_EQ(got[3].ev.buff_remove, 1);
  EXPECT_EQ(got[3].ev.result, 3);
  // The value is the total of 1000, 2000 and 3000; buff_damage beside it holds the longest of
  // them, 3000.
  EXPECT_EQ(got[3].ev.value, 6000);
  EXPECT_EQ(got[3].ev.buff_damage, 3000);
  EXPECT_EQ(got[3].ev.dst, as_word(a));
  EXPECT_EQ(b->buff_class[buff_class_tick_damage], 0);  // rebuilt from the other buffs
  EXPECT_EQ(b->buff_class[buff_class_strip], 1);
  EXPECT_EQ(cleared_bit, 700u);
}

// A remover decides what becomes of open samples. With one, the sample is zeroed; without one, its
// 700 ms move from value to buff_damage and the final flag is set. In both cases the skill id is
// cleared.
TEST_F(rules, remove_all_clears_or_finalises_tick_samples) {
  skill(700)->fact_flags[fact_flag_tick_damage] = 1;
  skill(701)->fact_flags[fact_flag_tick_damage] = 1;
  // two stacks went: samples are touched even without a remover
  g_later_hooks.collect_removed_stacks = [](agent_record*, uint32_t, buff_removal_tally* t) { t->count = 2; };
  struct {
    bool by_remover;
    int32_t final_duration;
    uint8_t final_flag;
  } table[] = {{true, 0, 0}, {false, 700, 1}};
  for (auto& row : table) {
    // Starts each row with fresh samples, since those of the row before have been blanked.
    clear_pool(b->tick_sample_pool);
    add_buff_sample(a, b, 700, 700, b->tick_sample_pool);
    add_buff_sample(a, b, 701, 300, b->tick_sample_pool);  // another skill: untouched
    emit_buff_remove(b, row.by_remover ? a : nullptr, 700, 0, 1, nullptr);
    take_events();
    // Both samples are still in the pool: the removal changes them in place and takes nothing out.
    ASSERT_EQ(count_pool_items(b->tick_sample_pool), 2u);
    pool_iterator it;
    int seen = 0;
    for (void* p = begin_pool_forward(b->tick_sample_pool, &it); p; p = step_pool_forward(&it)) {
      combat_event* s = static_cast<combat_event*>(p);
      // Picks out the sample of the other skill, which must keep its 300.
      if (s->ev.overstack == 701 || s->ev.skill_id == 701) {
        EXPECT_EQ(s->ev.value, 300);
        continue;
      }
      seen++;
      EXPECT_EQ(s->ev.skill_id, 0u);
      EXPECT_EQ(s->ev.value, 0);
      EXPECT_EQ(s->ev.buff_damage, row.final_duration);
      EXPECT_EQ(s->ev.pad[sample_final_flag_byte], row.final_flag);
    }
    // Guards the checks above, which would pass unnoticed if no sample of skill 700 were met.
    EXPECT_EQ(seen, 1);
  }
}

// A removed buff can leave a value behind that pays out on the next hit. The removal notes the
// skill and its owner on a, the hit that follows adds a buff damage event credited to that owner,
// and the note is then cleared.
TEST_F(rules, removal_arms_the_on_hit_value_that_the_next_hit_consumes) {
  agent_record* owner = make_agent(505, agent_kind_player);
  g_later_hooks.has_on_hit_value = [](skill_entry* e) { return e->id == 700 ? 1 : 0; };
  // 505 is the owner's instance id. The producer keeps the id, not the record, and looks the agent
  // up when the hit arrives.
  g_later_hooks.get_buff_source_instance = [](void*) -> uint16_t { return 505; };
  static agent_record* seen_owner;
  g_later_hooks.eval_on_hit_value = [](skill_entry* e, agent_record* o, agent_record*, agent_record*,
                                       uint32_t) {
    seen_owner = o;
    return e->id == 700 ? 812.7f : 0.0f;
  };
  layout_buff_entry* entry = add_fake_buff(fa, 700, 1000, 0, 0, 1);
  emit_buff_remove(a, b, 700, 1, 2, entry);
  EXPECT_EQ(a->pending_proc_skill, 700u);
  EXPECT_EQ(a->pending_proc_instance, 505);
  // This hit gives two events, the buff damage first and then the hit itself. With the removal in
  // front and the plain second hit behind, that makes four.
  emit_direct_hit(a, b, 800, 100, 0, 0);
  emit_direct_hit(a, b, 800, 100, 0, 0);  // consumed: no second buff damage
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].ev.buff, 1);
  EXPECT_EQ(got[1].ev.skill_id, 700u);
  EXPECT_EQ(got[1].ev.src, as_word(owner));
  EXPECT_EQ(got[1].ev.dst, as_word(b));
  // The 812.7 from the hook is cut to a whole number, not rounded.
  EXPECT_EQ(got[1].ev.buff_damage, 812);
  EXPECT_EQ(got[1].ev.off_cycle, 5);
  EXPECT_EQ(got[2].ev.skill_id, 800u);
  EXPECT_EQ(got[3].ev.skill_id, 800u);
  EXPECT_EQ(seen_owner, owner);
  EXPECT_EQ(a->pending_proc_skill, 0u);
}

TEST_F(rules, cast_without_threshold_ends_at_once_for_kinds_1_4_5) {
  // Marked as set up so that the start does not turn to the game's skill definition.
  skill(100)->initialised = 1;
  static long activation_hits;
  activation_hits = 0;
  g_later_hooks.emit_activation_hit = [](agent_record*, uint32_t) { activation_hits++; };
  struct {
    uint8_t kind;
    float threshold;
    size_t events;
    uint8_t active_after;
  } table[] = {{1, 0.0f, 2, 0}, {4, 0.0f, 2, 0}, {5, 0.0f, 2, 0}, {2, 0.0f, 1, 1}, {0, 0.0f, 1, 1},
               {1, 0.5f, 1, 1}};
  for (auto& row : table) {
    SCOPED_TRACE(int(row.kind));
    skill(100)->threshold = row.threshold;
    // The counter runs through all rows, so each row looks at the difference from here.
    long hits = activation_hits;
    emit_activation_start(a, 100, row.kind, nullptr);
    std::vector<combat_event> got = take_events();
    // With no threshold there is nothing to wait for: kinds 1, 4 and 5 send start and end in one
    // call and leave no cast running. Kinds 0 and 2 stay active, and so does kind 1 once the
    // threshold is 0.5.
    ASSERT_EQ(got.size(), row.events);
    EXPECT_EQ(got[0].ev.activation, 1);
    EXPECT_EQ(got[0].ev.result, row.kind);
    EXPECT_EQ(a->cast.active, row.active_after);
    // The activation hit belongs to the immediate end; a cast that stays open does not report one
    // here.
    EXPECT_EQ(activation_hits - hits, row.events == 2 ? 1 : 0);
    if (row.events == 2) {
      EXPECT_EQ(got[1].ev.activation, 5);
      EXPECT_EQ(got[1].ev.result, 1);
      EXPECT_EQ(got[1].ev.skill_id, 100u);
      EXPECT_EQ(a->cast.pseudo_skill, 23280u);
    }
    // Some rows leave the cast open, and the next start must not find it running.
    a->cast.active = 0;
  }
  EXPECT_EQ(skill(100)->first_user_kind, agent_kind_player);
}

// A cast that was not stopped gives 5 however little progress it shows. A stopped one gives 3 when
// it came close enough to its limit and 4 otherwise: 0.97 passes against 1.0, 0.9 does not.
TEST_F(rules, cast_end_against_threshold_and_longest_cast) {
  struct {
    int stopped;
    float threshold, longest, progress;
    uint8_t activation;
  } table[] = {
      {0, 1.0f, 0.0f, 0.2f, 5},  {1, 1.0f, 0.0f, 0.5f, 4},  {1, 1.0f, 0.0f, 0.97f, 3},
      {1, 1.0f, 0.5f, 0.3f, 4},  {1, 1.0f, 0.5f, 0.47f, 3}, {1, 1.0f, 2.0f, 0.9f, 4},
      {1, 0.0f, 0.0f, 0.0f, 3},
  };
  for (auto& row : table) {
    skill(100)->threshold = row.threshold;
    // A shorter longest cast takes the place of the threshold: with 0.5 against 1.0, a progress of
    // 0.47 already counts as reached, while 0.3 does not.
    skill(100)->longest_cast = row.longest;
    // The cast is filled in by hand, which gives exact progress values and no start event in the
    // queue.
    a->cast.active = 1;
    a->cast.entry = skill(100);
    a->cast.progress = row.progress;
    a->cast.start = timeGetTime();
    emit_activation_end(a, 0, row.stopped);
    std::vector<combat_event> got = take_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ev.activation, row.activation) << row.threshold << " " << row.longest << " " << row.progress;
  }
}

TEST_F(rules, activation_start_reads_an_uninitialised_skill_from_the_game) {
  layout_content* skill_record = add_fake_content(63, 150);
  layout_content* buff_record = add_fake_content(63, 151);
  // This flag makes the content a buff, for which the timing is not read.
  buff_record->flags88 = 1;
  // the timing is read from the game's skill definition, not the entry
  static std::vector<void*> timed;
  // A static keeps its contents when a test is repeated in the same process, so it is emptied
  // first.
  timed.clear();
  g_later_hooks.read_skill_timing = [](void* definition) -> int {
    timed.push_back(definition);
    return 1;
  };
  // Counts the call and passes it on to the real routine, since the producer needs the entry it
  // fills.
  g_later_hooks.ensure_skill_entry = [](uint32_t id, const char* text) {
    InterlockedIncrement(&g_later_hook_calls[hook_ensure_skill_entry]);
    return ensure_skill_entry(id, text);
  };
  emit_activation_start(a, 150, 2, nullptr);
  // The timing hook is handed the game's definition record itself, once, for skill 150. For the
  // buff 151 the entry is still set up but the list of timed definitions does not grow.
  EXPECT_EQ(g_later_hook_calls[hook_ensure_skill_entry], 1);
  EXPECT_EQ(timed, std::vector<void*>{skill_record});
  emit_activation_start(a, 151, 2, nullptr);  // a buff: no timing
  EXPECT_EQ(g_later_hook_calls[hook_ensure_skill_entry], 2);
  EXPECT_EQ(timed.size(), 1u);
  take_events();
  // the real routine reads nothing without a definition
  reset_later_hooks();
  // The hooks are back to their defaults here. With no content record for 152 the entry's timing
  // stays marked as unread.
  emit_activation_start(a, 152, 2, nullptr);  // no definition in the game
  EXPECT_EQ(skill(152)->timing_read, 0);
  take_events();
}

// Angles are stored as thousandths in 16 bits. 1.5 becomes 1500, and 0.0625 gives 62.5, which
// rounds away from zero to 63 or -63. The limit is 32767 on both sides, so -50.0 ends at -32767
// and not at -32768.
TEST_F(rules, effect_orientation_is_clamped_and_scaled) {
  static const float place[3] = {1, 2, 3};
  struct {
    float turn[3];
    bool z_only;
    int16_t stored[3];
  } table[] = {
      {{40.0f, -50.0f, 1.5f}, false, {32767, -32767, 1500}},
      {{0.0625f, -0.0625f, 32.767f}, false, {63, -63, 32767}},
      {{7.0f, 8.0f, -2.25f}, true, {0, 0, -2250}},
  };
  for (auto& row : table) {
    // The separate z pointer replaces the full orientation: the first two parts are then stored as
    // 0, whatever the vector holds, and only -2.25 comes through as -2250.
    emit_effect(a, b, 900, 0, 0, place, row.turn, row.z_only ? &row.turn[2] : nullptr, 0);
    std::vector<combat_event> got = take_events();
    ASSERT_EQ(got.size(), 1u);
    int16_t o[3];
    // The three values lie packed across six bytes from shields on, over fields with other names,
    // so they are copied out as bytes.
    std::memcpy(o, &got[0].ev.shields, sizeof(o));
    for (int i = 0; i < 3; i++) EXPECT_EQ(o[i], row.stored[i]) << i;
  }
  // unreadable position and orientation leave zeros; the event still goes
  void* bad = get_unreadable_address();
  emit_effect(a, b, 900, 0, 0, bad, bad, bad, 0);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  const uint8_t zeros[12] = {};
  // Twelve bytes from value on are the position, three floats of four bytes.
  EXPECT_EQ(std::memcmp(&got[0].ev.value, zeros, 12), 0);
  EXPECT_EQ(std::memcmp(&got[0].ev.shields, zeros, 6), 0);
}

// Some kinds fix the result alone: kind 3 gives 8 for type 0 and type 2 alike. For kinds 0 and 1
// the type decides, as with kind 1, where types 0, 2 and 8 give 255, 1 and 2. A result of 255 goes
// with the kind copied into activation.
TEST_F(rules, local_result_kinds) {
  layout_content* def = add_fake_content(63, 4321);
  struct {
    uint16_t type;
    uint8_t kind;
    uint8_t result, activation;
  } table[] = {
      {0, 3, 8, 0},   {2, 3, 8, 0},  {0, 4, 9, 0},  {0, 1, 255, 1}, {2, 1, 1, 0},  {8, 1, 2, 0},
      {0, 8, 0, 0},   {0, 6, 4, 0},  {0, 9, 5, 0},  {0, 10, 6, 0},  {0, 13, 7, 0}, {0, 0, 3, 0},
      {0, 11, 255, 11}, {8, 0, 2, 0},
  };
  for (auto& row : table) {
    local_combat_record r = {};
    r.type = row.type;
    r.kind = row.kind;
    r.src_agent = fa->agent;
    r.dst_agent = fb->agent;
    r.skill_definition = def;
    r.damage = 10.0f;
    // The record ends with this pass of the loop, long before the events are read, so the producer
    // has to take what it needs during the call.
    queue_local_event(&r);
  }
  std::vector<combat_event> got = take_local_events();
  ASSERT_EQ(got.size(), sizeof(table) / sizeof(table[0]));
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].ev.result, table[i].result) << i;
    EXPECT_EQ(got[i].ev.activation, table[i].activation) << i;
  }
}

// The one record is sent three times with a single field changed in between. Content of type 142
// is dropped, the buff is dropped while flag is 0, and the same buff with flag 1 goes through.
TEST_F(rules, local_events_of_other_content_or_unflagged_buffs_are_dropped) {
  layout_content* other = add_fake_content(142, 1);
  layout_content* buff = add_fake_content(63, 2);
  buff->flags88 = 1;
  local_combat_record r = {};
  r.src_agent = fa->agent;
  r.dst_agent = reinterpret_cast<void*>(0x1000);  // no game agent: the null agent
  r.damage = 50.0f;
  r.skill_definition = other;
  queue_local_event(&r);
  r.skill_definition = buff;
  queue_local_event(&r);
  r.flag = 1;
  queue_local_event(&r);
  std::vector<combat_event> got = take_local_events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].ev.buff, 1);
  // For a buff the damage goes into buff_damage and value stays 0.
  EXPECT_EQ(got[0].ev.buff_damage, 50);
  EXPECT_EQ(got[0].ev.value, 0);
  EXPECT_EQ(got[0].ev.dst, as_word(null_agent));
}

// The combat-callback hook hands over whatever the game passed: a record that
// is null or cannot be read is dropped on the game thread, without a fault.
TEST_F(rules, local_event_records_that_cannot_be_read_are_dropped) {
  // Supplies an address that faults on access, so a read without protection would end the test
  // run.
  guarded_pages pages;
  queue_local_event(nullptr);
  queue_local_event(reinterpret_cast<const local_combat_record*>(pages.noaccess()));
  // the record's last bytes lie on the unreadable page
  queue_local_event(reinterpret_cast<const local_combat_record*>(pages.noaccess() - 16));
  EXPECT_TRUE(take_local_events().empty());
  EXPECT_TRUE(take_events().empty());
}

// A control buff on b gives two events, the buff and a hit with result 12. The gadget, the agent
// with a defiance bar and the snapshot give one each, five in all.
TEST_F(rules, control_buff_adds_a_control_hit_unless_gadget_or_defiance_bar) {
  agent_record* gadget = make_agent(606, agent_kind_gadget);
  agent_record* boss = make_agent(707, agent_kind_npc);
  skill(750)->proc_flag = 1;
  skill(750)->has_base_data = 1;
  static agent_record* with_bar;
  with_bar = boss;
  g_later_hooks.get_defiance_bar = [](agent_record* r) -> void* { return r == with_bar ? r : nullptr; };
  // The producer reads the real clock, so the start of the stun can only be bracketed by readings
  // before and after the call.
  uint32_t t0 = timeGetTime();
  emit_buff_apply(a, b, 750, 1, 1, 3000, 0);
  uint32_t t1 = timeGetTime();
  emit_buff_apply(a, gadget, 750, 1, 1, 3000, 0);
  emit_buff_apply(a, boss, 750, 1, 1, 3000, 0);
  emit_buff_apply(a, b, 750, 1, 1, 3000, 1);  // a snapshot: no hit
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].ev.buff, 1);
  EXPECT_EQ(got[1].ev.skill_id, 23299u);
  EXPECT_EQ(got[1].ev.result, 12);
  EXPECT_EQ(got[1].ev.value, 3000);
  EXPECT_EQ(got[1].ev.buff, 0);
  EXPECT_EQ(got[1].ev.src, as_word(a));
  EXPECT_EQ(got[1].ev.dst, as_word(b));
  EXPECT_GE(b->stun_window[0], t0);
  EXPECT_LE(b->stun_window[0], t1);
  // The window closes 40 ms before the buff's 3000 ms are over.
  EXPECT_EQ(b->stun_window[1], b->stun_window[0] + 3000 - 40);
  EXPECT_EQ(got[2].ev.skill_id, 750u);
  EXPECT_EQ(got[3].ev.skill_id, 750u);
  EXPECT_EQ(got[4].ev.state_change, 18);
}

TEST_F(rules, snapshot_types_mark_state_change_18_and_their_flags) {
  layout_buff_entry* e = add_fake_buff(fb, 700, 9000, 0, 1, 7);
  e->stack_id = 7;
  static layout_buff_entry* found;
  found = e;
  // Answers only for stack 7, so the entry's 9000 can reach the events only if the producer looks
  // up the right stack.
  g_later_hooks.find_agent_buff_by_stack = [](agent_record*, uint32_t stack) -> void* {
    return stack == 7 ? found : nullptr;
  };
  emit_buff_apply(a, b, 700, 1, 7, 4000, 1);
  emit_buff_apply(a, b, 700, 1, 7, 4000, 2);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 2u);
  for (auto& ev : got) {
    EXPECT_EQ(ev.ev.state_change, 18);
    EXPECT_EQ(ev.ev.buff, 18);
    // Two times travel together: buff_damage holds the full duration from the game's entry, value
    // the 4000 the caller passed in.
    EXPECT_EQ(ev.ev.buff_damage, 9000);
    EXPECT_EQ(ev.ev.value, 4000);
  }
  // The two snapshot types differ in where they may go. Type 1 is kept from the encounter log, the
  // extensions and the agent's log pool, type 2 from the agent pool, and both from the map log.
  EXPECT_EQ(got[0].event_flags, skip_map_log | skip_encounter_log | no_extension_delivery | skip_agent_log_pool);
  EXPECT_EQ(got[1].event_flags, skip_map_log | skip_agent_pool);
  EXPECT_EQ(e->value, 0u);  // snapshots never touch the tracking word
}

// The buff lands between two samples. The 640 ms up to the next sample go into the pool as a first
// sample, and the remaining 4360 are written into the entry's tracking word, so together they make
// up the 5000 applied.
TEST_F(rules, application_starts_sampling_and_writes_the_unsampled_rest) {
  skill(710)->fact_flags[fact_flag_tick_damage] = 1;
  skill(710)->has_base_data = 1;
  layout_buff_entry* e = add_fake_buff(fb, 710, 5000, 0, 1, 3);
  static layout_buff_entry* found;
  found = e;
  g_later_hooks.find_agent_buff_by_stack = [](agent_record*, uint32_t) -> void* { return found; };
  g_later_hooks.get_server_tick = []() -> uint32_t { return 1000; };
  g_later_hooks.ms_until_sample = [](agent_record*) -> uint32_t { return 640; };
  emit_buff_apply(a, b, 710, 1, 3, 5000, 0);
  take_events();
  EXPECT_EQ(b->sampling, 1);
  // 25 ticks after the current tick of 1000.
  EXPECT_EQ(b->next_sample_tick, 1025u);
  EXPECT_EQ(e->value, 5000u - 640u);
  ASSERT_EQ(count_pool_items(b->tick_sample_pool), 1u);
  pool_iterator it;
  combat_event* s = static_cast<combat_event*>(begin_pool_forward(b->tick_sample_pool, &it));
  EXPECT_EQ(s->ev.value, 640);
  EXPECT_EQ(s->ev.src, as_word(a));
  EXPECT_EQ(s->ev.dst, as_word(b));
  // Unlike the queued events, samples carry the instance ids of both agents.
  EXPECT_EQ(s->ev.src_instance, 101);
  EXPECT_EQ(s->ev.dst_instance, 202);
  EXPECT_EQ(s->ev.buff, 1);
  EXPECT_EQ(b->buff_class[buff_class_tick_damage], 1);
}

// A source the caller knew only by its instance id keeps that id in the
// sample; a destination without a record gets no sample at all (nothing
// would ever trim the null agent's pool).
TEST_F(rules, tick_samples_keep_an_id_source_and_skip_untracked_destinations) {
  skill(711)->fact_flags[fact_flag_tick_damage] = 1;
  skill(711)->has_base_data = 1;
  g_later_hooks.ms_until_sample = [](agent_record*) -> uint32_t { return 400; };
  emit_buff_apply(reinterpret_cast<agent_record*>(0x1234), b, 711, 1, 3, 5000, 0);
  ASSERT_EQ(count_pool_items(b->tick_sample_pool), 1u);
  pool_iterator it;
  combat_event* s = static_cast<combat_event*>(begin_pool_forward(b->tick_sample_pool, &it));
  EXPECT_EQ(s->ev.src, as_word(null_agent));
  EXPECT_EQ(s->ev.src_instance, 0x1234);
  EXPECT_EQ(s->ev.dst_instance, 202);
  EXPECT_EQ(s->ev.value, 400);
  item_pool* null_pool = null_agent->tick_sample_pool;
  // The null agent does have a pool, so the count of 0 below means that nothing was added and not
  // that there was nowhere to add it.
  ASSERT_NE(null_pool, nullptr);
  emit_buff_apply(a, reinterpret_cast<agent_record*>(0x2345), 711, 1, 4, 5000, 0);
  emit_buff_apply(a, nullptr, 711, 1, 5, 5000, 0);
  // Called directly as well: the refusal sits in add_buff_sample and not only in the producer that
  // calls it.
  add_buff_sample(a, null_agent, 711, 300, null_pool);
  EXPECT_EQ(take_events().size(), 3u);  // the applications themselves are queued
  EXPECT_EQ(count_pool_items(null_pool), 0u);
  EXPECT_EQ(count_pool_items(b->tick_sample_pool), 1u);
}

// Deferral needs three things at once: no base data, no damage class and a buff class other than
// 0xEE. Each later row changes one of them and must go out undeferred, for application and removal
// alike.
TEST_F(rules, deferral_of_buff_events_without_base_data_or_damage_class) {
  struct {
    uint8_t has_base, damage_class, buff_class;
    bool deferred;
  } table[] = {{0, 0, 5, true}, {1, 0, 5, false}, {0, 1, 5, false}, {0, 0, 0xEE, false}};
  for (auto& row : table) {
    skill(720)->has_base_data = row.has_base;
    skill(720)->damage_class_flag = row.damage_class;
    skill(720)->buff_class = row.buff_class;
    emit_buff_apply(a, b, 720, 1, 1, 100, 0);
    emit_buff_remove(b, a, 720, 1, 2, nullptr);
    std::vector<combat_event> got = take_events();
    ASSERT_EQ(got.size(), 2u);
    for (auto& ev : got) EXPECT_EQ((ev.event_flags & defer_extension_delivery) != 0, row.deferred);
  }
}

TEST_F(rules, hit_results_drive_credit_stun_and_proc_estimates) {
  // defiance damage onto itself goes to the credited agent
  b->breakbar_credit_instance = 101;
  // The agent hits itself, but 101 is noted as the one to credit, so the event names a as its
  // source.
  emit_direct_hit(b, b, 800, 50, 0, 10);
  // otherwise the credit is dropped
  b->breakbar_credit_instance = 101;
  // Here the attacker is already known, so the noted credit is not used. It is cleared all the
  // same, or a later hit on itself would be given to the wrong agent.
  emit_direct_hit(a, b, 800, 50, 0, 10);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].ev.src, as_word(a));
  EXPECT_EQ(got[1].ev.src, as_word(a));
  EXPECT_EQ(b->breakbar_credit_instance, 0);

  // a landed hit by a player estimates procs on both sides; a block does not
  g_later_hooks.collect_hit_proc_buffs = [](agent_record*, agent_record*, int, item_pool*) {
    InterlockedIncrement(&g_later_hook_calls[hook_collect_hit_proc_buffs]);
  };
  // The hits above may have raised the counter already, so only the difference from here counts.
  long procs = g_later_hook_calls[hook_collect_hit_proc_buffs];
  emit_direct_hit(a, b, 800, 50, 0, 1);
  // Two calls for one hit: one for the attacker's buffs, one for the target's.
  EXPECT_EQ(g_later_hook_calls[hook_collect_hit_proc_buffs] - procs, 2);
  EXPECT_EQ(a->last_hit_kind_1, 1);
  emit_direct_hit(a, b, 800, 50, 0, 3);
  EXPECT_EQ(g_later_hook_calls[hook_collect_hit_proc_buffs] - procs, 2);
  EXPECT_EQ(a->last_hit_kind_1, 0);
  // a marked target skips the source side
  b->buff_class[buff_class_marked] = 1;
  emit_direct_hit(a, b, 800, 50, 0, 0);
  // One call more and not two, as only the target's side is left.
  EXPECT_EQ(g_later_hook_calls[hook_collect_hit_proc_buffs] - procs, 3);
  take_events();
}

TEST_F(rules, restart_on_hit_starts_combat_when_a_squad_member_is_involved) {
  g_later_hooks.start_combat = [](combat_context*) { InterlockedIncrement(&g_later_hook_calls[hook_start_combat]); };
  ctx->restart_on_hit = 1;
  emit_direct_hit(a, b, 800, 50, 0, 0);
  // Neither agent is in the squad, so the hit is logged without starting a fight. The flag alone
  // is not enough.
  EXPECT_EQ(g_later_hook_calls[hook_start_combat], 0);
  // The target's membership is sufficient; the attacker is still outside.
  b->in_squad = 1;
  emit_direct_hit(a, b, 800, 50, 0, 0);
  EXPECT_EQ(g_later_hook_calls[hook_start_combat], 1);
  take_events();
}

// The events of the self agent carry 0x0200 on top of the 0x0005 that b's event has. That extra
// bit marks the local delivery.
TEST_F(rules, combat_enter_and_exit_of_the_self_agent_are_delivered_locally) {
  ctx->self_agent = a;
  g_later_hooks.get_character_flags = [](agent_record*) -> uint8_t { return 0x08; };
  emit_combat_enter(a);
  emit_combat_exit(a);
  emit_combat_enter(b);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].event_flags, 0x0205);
  EXPECT_EQ(got[1].event_flags, 0x0205);
  EXPECT_EQ(got[2].event_flags, 0x0005);
}

TEST_F(rules, buff_reset_writes_its_value_into_the_tracking_word) {
  struct {
    // Read as unsigned, -5 lies above the limit and is cut to 0x7FFFFFFF; 0 is raised to 1. The
    // tracking word gets the clamped number, so log and later calculations agree.
    int32_t given, logged;
  } table[] = {{-5, 0x7FFFFFFF}, {0, 1}, {2500, 2500}};
  for (auto& row : table) {
    layout_buff_entry* e = add_fake_buff(fa, 700, 0x7FFFFFFF, 0, 1, 2);
    e->stack_id = 2;
    emit_buff_reset(a, e, row.given);
    std::vector<combat_event> got = take_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ev.value, row.logged);
    EXPECT_EQ(got[0].ev.overstack, 0x7FFFFFFFu);  // endless
    EXPECT_EQ(got[0].ev.shields, 1);
    EXPECT_EQ(e->value, uint32_t(row.logged));
  }
  // an unreadable entry gives zeros and writes nothing, without a fault
  emit_buff_reset(a, get_unreadable_address(), 10);
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  // The event goes out all the same; only the fields that come from the entry are 0.
  EXPECT_EQ(got[0].ev.skill_id, 0u);
  EXPECT_EQ(got[0].ev.overstack, 0u);
}

// Busy bytes of the process heap.
uint64_t heap_busy_bytes() {
  HANDLE heap = GetProcessHeap();
  // Keeps other threads from allocating or freeing while the blocks are walked. Nothing in between
  // may return early, or the heap would stay locked.
  HeapLock(heap);
  // A zeroed entry tells HeapWalk to begin at the first block; each call then moves it on by one.
  PROCESS_HEAP_ENTRY walk = {};
  uint64_t busy = 0;
  while (HeapWalk(heap, &walk))
    if (walk.wFlags & PROCESS_HEAP_ENTRY_BUSY) busy += walk.cbData;
  HeapUnlock(heap);
  return busy;
}

DWORD WINAPI exit_at_once(void*) { return 0; }

TEST_F(rules, an_event_the_queue_refuses_is_freed) {
  // The thread object stays valid while the handle is open, so this is a real handle to a thread
  // that can no longer take a call.
  HANDLE gone = CreateThread(nullptr, 0, exit_at_once, nullptr, 0, nullptr);
  WaitForSingleObject(gone, INFINITE);
  set_event_thread(gone);
  // Checks the premise: Windows refuses to queue a call to a thread that has ended.
  ASSERT_FALSE(QueueUserAPC(consumer_thread::mark, gone, 0));
  emit_combat_pulse(a);  // warm the heap's free lists
  uint64_t before = heap_busy_bytes();
  for (int i = 0; i < 20000; i++) emit_direct_hit(a, b, 800, 1, 0, 3);
  for (int i = 0; i < 20000; i++) emit_combat_pulse(a);
  uint64_t after = heap_busy_bytes();
  // 40000 events of 104 bytes left behind would add 4160000 bytes. The limit is a tenth of that,
  // which leaves room for other allocations in the process.
  EXPECT_LT(after, before + 40000 * 104 / 10);  // far below one block per event
  // Two more ways to have no usable thread. Each must take the same path that frees the event.
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    set_event_thread(h);
    for (int i = 0; i < 20000; i++) emit_combat_pulse(a);
  }
  EXPECT_LT(heap_busy_bytes(), before + 40000 * 104 / 10);
  // The real consumer goes back in before the dead handle is closed, so the producers never hold a
  // closed handle.
  set_event_thread(consumer.thread);
  CloseHandle(gone);
  EXPECT_TRUE(take_events().empty());
}

}  // namespace

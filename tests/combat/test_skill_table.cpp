// The skill table and the content set-up on the fake game: the id-range
// probes, the table and its special functions, the pseudo names, the cached
// values, the lazy completion of entries and the timing read.
#include <cmath>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "agent_fixture.h"
#include "game_data_fixture.h"
#include "foundation/string_table.h"

namespace {

class skill_table : public game_data_test {
 protected:
  void SetUp() override {
    game_data_test::SetUp();
    empty_name_queue();
  }
  void TearDown() override {
    empty_name_queue();
    g_fake_game.timing_hook = nullptr;
    game_data_test::TearDown();
  }
  uint32_t queued_requests() {
    uint32_t n = 0;
    for (name_request* r = g_name_request_queue.head; r; r = r->next) n++;
    return n;
  }
};

TEST_F(skill_table, id_ranges_end_eleven_misses_after_the_last_record) {
  struct {
    uint32_t type;
    int alt;
    uint32_t start, step, last_present;  // records at start, start + step, ... up to last_present (0: none)
    uint32_t bound;
  } table[] = {
      {63, 0, 68000, 100, 70000, 71200},  // the last hit at 70000, misses up to 71100, one more step
      {64, 0, 68000, 100, 0, 69100},      // no record from the start on
      {380, 0, 70, 5, 85, 145},
      {289, 1, 3400, 100, 3400, 4600},    // the first lookup
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.type);
    for (uint32_t id = row.start; row.last_present && id <= row.last_present; id += row.step)
      add_fake_content(row.type, id);
    EXPECT_EQ(probe_content_range(row.type, row.alt, row.start, row.step), row.bound);
  }
  // a gap shorter than eleven misses does not end the range
  add_fake_content(76, 2250);
  add_fake_content(76, 3250);  // nine misses in between
  EXPECT_EQ(probe_content_range(76, 0, 2250, 100), 4450u);
}

TEST_F(skill_table, the_table_names_pseudo_skills_installs_specials_and_caches_the_content) {
  // the layout test: skill 738 has its fact array; fact types and cached values
  skill_with_fact(738, 1, 0, 0.0f);
  skill_with_fact(2492, 500, 5, 0.0f);                      // element 1: type 5
  layout_skill_definition* d35149 = skill_with_fact(35149, 501, 6, 0.0f);
  uint32_t second[18];
  fact_words(second, 502, 200, 0.0f);                         // element 19: a type beyond the table
  add_fake_game_fact(d35149, second);
  add_fake_skill(762, 1)->category = 0x1234;                  // low byte cached
  add_fake_skill(736, 1)->buff_class = 0x33;                  // the cleanse class
  skill_with_fact(15773, 777, 0, 0.0f);                       // effect kind A
  layout_skill_definition* d28027 = add_fake_skill(28027, 1);  // the triples of 26646
  fake_fact_block(d28027);
  for (int i = 0; i < 4; i++) {
    layout_fact_value* v = add_fake_stride_fact(d28027, 0, 0);
    v->first = 10 * (i + 1);
    v->second = 0.5f * (float)i;
    v->third = 0.25f * (float)i;
  }

  uint32_t count = build_skill_table(ctx);
  ASSERT_EQ(count, 69100u);
  EXPECT_EQ(ctx->skill_count, 69100u);
  EXPECT_EQ(skill(68123)->id, 68123u);
  EXPECT_EQ(skill(68123)->second_id, 68123u);
  EXPECT_EQ(skill_entry_by_id(ctx, count), &ctx->skill_table[0]);

  // pseudo skills: their UI text, else the id
  struct {
    uint32_t id, text;
  } names[] = {{23275, 1099}, {23277, 967}, {23281, 967}, {23280, 968}, {23300, 1154}};
  for (auto& n : names) {
    SCOPED_TRACE(n.id);
    const char* text = get_ui_text(n.text);
    std::string expected = text && text[0] ? text : std::to_string(n.id);
    ASSERT_NE(skill(n.id)->name, nullptr);
    EXPECT_EQ(std::string(skill(n.id)->name), expected);
    EXPECT_EQ(skill(n.id)->initialised, 1);
  }
  EXPECT_EQ(skill(23283)->name, nullptr);

  // special functions and constants
  EXPECT_EQ(skill(26646)->on_hit_value, &shared_skill_value);
  EXPECT_EQ(skill(26646)->rate_interval, 40u);
  EXPECT_EQ(skill(26646)->per_target_rate, 1);
  EXPECT_EQ(skill(26646)->fact_triple_a[0], 20.0f);  // fact 1 of 28027
  EXPECT_EQ(skill(26646)->fact_triple_b[0], 40.0f);  // fact 3
  EXPECT_EQ(skill(26646)->fact_triple_b[1], 1.5f);
  EXPECT_EQ(skill(26646)->fact_triple_b[2], 0.75f);
  EXPECT_EQ(skill(51692)->damage_estimate, &shared_skill_value);
  EXPECT_EQ(skill(51692)->fact_triple_b[1], 0.0075f);
  // ids beyond a shorter skill range land in entry 0
  EXPECT_EQ(skill_entry_by_id(ctx, 72975), &ctx->skill_table[0]);
  EXPECT_EQ(ctx->skill_table[0].extra_function, &double_below_half_health);
  EXPECT_EQ(skill(30105)->on_hit_hook, &credit_breakbar_hit);
  EXPECT_NE(skill(29502)->fact_veto, nullptr);
  EXPECT_EQ(skill(3138)->proc_flag, 1);
  EXPECT_EQ(skill(3139)->proc_flag, 0);

  // cached values, fact-type evaluators, combine table, state-change filter
  EXPECT_EQ(g_content_values.layout_known, 1u);
  EXPECT_EQ(ctx->category_762, 0x34u);
  EXPECT_EQ(ctx->category_52329, 0xFFFFu);  // no definition: matches nothing
  EXPECT_EQ(ctx->cleanse_class, 0x33u);
  EXPECT_EQ(effect_kind_a(), 777u);
  EXPECT_EQ(reinterpret_cast<fact_evaluator>(ctx->fact_evaluators[5]), &eval_level_linear);
  EXPECT_EQ(reinterpret_cast<fact_evaluator>(ctx->fact_evaluators[6]), &eval_level2_attr6);
  EXPECT_EQ(g_content_values.type_35149_b, 200u);  // kept, but it indexes nothing
  EXPECT_EQ(reinterpret_cast<fact_evaluator>(ctx->fact_evaluators[40]), &eval_conversion);
  EXPECT_EQ(reinterpret_cast<fact_evaluator>(ctx->fact_evaluators[41]), &eval_health_threshold);
  EXPECT_EQ(reinterpret_cast<fact_evaluator>(ctx->fact_evaluators[7]), &eval_zero);
  EXPECT_EQ(reinterpret_cast<fact_combiner>(ctx->combine_slots[0]), &combine_none);
  EXPECT_EQ(reinterpret_cast<fact_combiner>(ctx->combine_slots[20]), &combine_add);
  EXPECT_EQ(reinterpret_cast<fact_combiner>(ctx->combine_slots[22]), &combine_multiply);
  for (int code = 0; code < 256; code++) {
    bool on = code <= 5 || code == 11 || code == 18 || code == 27 || code == 28 || code == 48 || code == 56;
    EXPECT_EQ(ctx->state_change_filter[code], on ? 1 : 0) << code;
  }
}

TEST_F(skill_table, without_the_expected_layout_no_evaluator_is_installed_but_the_combiners_are) {
  skill_with_fact(2492, 500, 5, 0.0f);
  build_skill_table(ctx);
  EXPECT_EQ(g_content_values.layout_known, 0u);
  EXPECT_EQ(reinterpret_cast<fact_evaluator>(ctx->fact_evaluators[5]), &eval_zero);
  EXPECT_EQ(reinterpret_cast<fact_combiner>(ctx->combine_slots[21]), &combine_multiply);
}

TEST_F(skill_table, entries_complete_once_and_ask_for_their_name_when_due) {
  // no definition: the id as its name, and no request
  skill_entry* missing = ensure_skill_entry(400, nullptr);
  EXPECT_STREQ(missing->name, "400");
  EXPECT_EQ(missing->initialised, 1);
  EXPECT_EQ(queued_requests(), 0u);
  // a definition: the given text, one request with the text id
  add_fake_skill(401, 1);
  fake_skill_record(401)->text_id = 7401;
  skill_entry* e = ensure_skill_entry(401, "Given");
  EXPECT_STREQ(e->name, "Given");
  EXPECT_EQ(e->facts_parsed, 1);
  ASSERT_EQ(queued_requests(), 1u);
  EXPECT_EQ(g_name_request_queue.head->text_key, 7401u);
  EXPECT_EQ(e->name_state, 1);
  EXPECT_EQ(e->tries, 1);
  ensure_skill_entry(401, nullptr);  // pending: nothing more
  EXPECT_EQ(queued_requests(), 1u);
  empty_name_queue();

  // a failed request is retried no sooner than 2000 ms later, ten times in all
  struct {
    uint32_t ago;
    bool asked;
  } steps[] = {{1000, false}, {1999, false}, {2100, true}};
  for (auto& step : steps) {
    e->name_state = 0;
    e->last_name_request = timeGetTime() - step.ago;
    ensure_skill_entry(401, nullptr);
    EXPECT_EQ(queued_requests(), step.asked ? 1u : 0u) << step.ago;
    empty_name_queue();
  }
  for (int i = 0; i < 20; i++) {
    e->name_state = 0;
    e->last_name_request = timeGetTime() - 5000;
    ensure_skill_entry(401, nullptr);
  }
  EXPECT_EQ(e->tries, 10);
  empty_name_queue();

  // an id at the count lands in entry 0, and naming it writes entry 0's name
  skill_entry* beyond = ensure_skill_entry(test_skill_count, "Beyond");
  EXPECT_EQ(beyond, &ctx->skill_table[0]);
  EXPECT_STREQ(ctx->skill_table[0].name, "Beyond");
}

TEST_F(skill_table, two_threads_meeting_one_skill_complete_it_once) {
  layout_skill_definition* d = skill_with_fact(402, 14, type_constant, 30.0f);
  uint32_t w[18];
  for (int i = 0; i < 20; i++) {
    fact_words(w, 16, type_constant, (float)i);
    add_fake_game_fact(d, w);
  }
  for (int round = 0; round < 20; round++) {
    uint32_t id = 402;
    skill_entry* e = skill(id);
    free_bytes(e->name);
    free_bytes(e->facts);
    std::memset(static_cast<void*>(e), 0, sizeof(*e));
    e->id = id;
    long lookups = g_fake_game.calls[gfs_content_lookup];
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    struct arg_t {
      HANDLE go;
      skill_entry* seen;
      uint32_t count_seen;
    } args[8];
    HANDLE threads[8];
    for (int i = 0; i < 8; i++) {
      args[i] = {go, nullptr, 0};
      threads[i] = CreateThread(
          nullptr, 0,
          [](void* p) -> DWORD {
            arg_t* a = static_cast<arg_t*>(p);
            WaitForSingleObject(a->go, INFINITE);
            a->seen = ensure_skill_entry(402, nullptr);
            a->count_seen = a->seen->fact_count;  // the array is there once the count is
            if (a->count_seen && !a->seen->facts) a->count_seen = 0xFFFFFFFF;
            return 0;
          },
          &args[i], 0, nullptr);
    }
    SetEvent(go);
    WaitForMultipleObjects(8, threads, TRUE, 10000);
    for (HANDLE t : threads) CloseHandle(t);
    CloseHandle(go);
    // one completion: one lookup for the definition, one for the facts
    EXPECT_EQ(g_fake_game.calls[gfs_content_lookup] - lookups, 2);
    for (auto& a : args) {
      EXPECT_EQ(a.seen, e);
      EXPECT_EQ(a.count_seen, 21u);
    }
  }
}

TEST_F(skill_table, the_timing_of_a_first_cast_is_read_from_the_game) {
  add_fake_skill(403, 0);
  layout_content* record = fake_skill_record(403);
  record->definition = nullptr;
  layout_skill_definition* data = add_fake_skill(9403, 0);  // definition data with timing flags
  data->timing_flags = 1;
  record->definition = data;
  const uint8_t entries[] = {0, 0xF4, 0x01, 0, 0, 0, 0, 0, 0,   // kind 0: 500 ms
                             1, 0xE8, 0x03, 0, 0, 0, 0, 0, 0};  // kind 1: 1000 ms
  set_fake_skill_timing(record, entries, 2, 0.5f, 1.25f, 0.25f);
  g_fake_game.timing_hook = [](void* r) { g_main_state.skill_timing_record = r; };

  EXPECT_EQ(read_skill_timing(nullptr), 0);
  ASSERT_EQ(read_skill_timing(record), 1);
  skill_entry* e = skill(403);
  EXPECT_EQ(e->timing_read, 1);
  EXPECT_EQ(e->timing_flags, 1);
  EXPECT_EQ(e->first_cast_time, 0.5f);
  EXPECT_EQ(e->second_cast_time, 1.0f);
  EXPECT_EQ(e->threshold, 0.5f);
  EXPECT_EQ(e->longest_cast, 1.25f);
  EXPECT_EQ(e->timing_value, 0.25f);
  EXPECT_NE(e->timing_record, nullptr);
  EXPECT_EQ(e->timing_record_after, e->timing_record);
  EXPECT_EQ(g_fake_game.calls[gfs_skill_timing], 2);  // the request and its close

  // no timing request in the game
  g_main_state.game_functions.slots[gfs_skill_timing] = 0;
  EXPECT_EQ(read_skill_timing(record), 0);
}

TEST_F(skill_table, a_fact_read_leaves_its_outputs_when_a_link_is_missing) {
  layout_skill_definition* d = add_fake_skill(404, 1);
  layout_fact_value* v = add_fake_stride_fact(d, 0, 0);
  v->first = -7;
  v->second = 2.5f;
  v->third = 0.125f;
  float a = 1.0f;
  uint32_t b = 2, c = 3;
  read_skill_fact(404, 0, &a, &b, &c);
  EXPECT_EQ(a, -7.0f);
  float bf, cf;
  std::memcpy(&bf, &b, 4);
  std::memcpy(&cf, &c, 4);
  EXPECT_EQ(bf, 2.5f);
  EXPECT_EQ(cf, 0.125f);
  a = 1.0f;
  read_skill_fact(404, 5, &a, nullptr, nullptr);  // no such fact
  EXPECT_EQ(a, 1.0f);
  read_skill_fact(405, 0, &a, &b, nullptr);  // no such skill
  EXPECT_EQ(a, 1.0f);
}

TEST_F(skill_table, the_whole_set_up_marks_species_patches_records_and_asks_for_professions) {
  layout_content* boss = add_fake_content(66, 15438);
  layout_content* minor = add_fake_content(66, 15434);
  layout_content* other = add_fake_content(66, 15000);
  layout_content* patched[3];
  for (uint32_t id = 1; id <= 3; id++) {
    patched[id - 1] = add_fake_content(142, id);
  }
  // the object a type-142 record names at its +40
  for (auto* r : patched) {
    layout_content* target = add_fake_content(998, r->own_id);
    std::memcpy(reinterpret_cast<uint8_t*>(r) + 40, &target, 8);
  }
  add_fake_content(142, 5);  // after the gap: not reached
  for (uint32_t p = 0; p < 10; p++) add_fake_text(fake_profession_text_base + p, L"Profession");
  add_fake_content(76, 2250);
  add_fake_content(180, 39000);

  // the user's list comes last: it takes the mark off a fixed species and
  // puts one on another
  init_settings_store();
  clear_pool(g_settings_store.encounter_pool);
  const encounter_entry users[] = {{15434, 0, 0, 0, 0}, {15000, 0, 0, 1, 0}};
  for (const encounter_entry& e : users) append_pool_item(g_settings_store.encounter_pool, &e);

  run_content_setup(ctx);
  clear_pool(g_settings_store.encounter_pool);
  EXPECT_EQ(boss->encounter_mode, 1);
  EXPECT_EQ(minor->encounter_mode, 0);
  EXPECT_EQ(other->encounter_mode, 1);
  std::vector<uint32_t> gadgets;
  pool_iterator it;
  for (void* p = begin_pool_forward(ctx->encounter_list, &it); p; p = step_pool_forward(&it)) {
    const uint8_t* raw = static_cast<const uint8_t*>(p);
    uint32_t id;
    std::memcpy(&id, raw, 4);
    gadgets.push_back(id);
    EXPECT_EQ(raw[8], 1);
    EXPECT_EQ(raw[9], 1);
  }
  EXPECT_EQ(gadgets, (std::vector<uint32_t>{47188, 43974, 43488}));
  for (auto* r : patched) {
    layout_content* target;
    std::memcpy(&target, reinterpret_cast<uint8_t*>(r) + 40, 8);
    EXPECT_EQ(target->marker_flag, 1);
  }
  EXPECT_EQ(ctx->trait_bound, 3450u);
  EXPECT_EQ(ctx->effect_bound, 40200u);
  EXPECT_NE(ctx->per_effect_values, nullptr);
  EXPECT_EQ(ctx->marker_bound, 4500u);
  EXPECT_EQ(ctx->profession_bound, 125u);
  // profession 0 has no key; the others come with the game's text
  EXPECT_EQ(complete_fake_text_requests(), 9u);
  EXPECT_STREQ(ctx->profession_names[3], "Profession");
}

}  // namespace

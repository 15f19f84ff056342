// The statistic kinds: the table's texts, every kind's value, the two orders
// of the comparators and the sorting context they raise, the damage
// comparators and the window's choice, the re-sorts by profession and
// subgroup, the list comparators and the squad series bindings.
#include <cstdlib>
#include <string>

#include "combat/area_params.h"
#include "combat/stat_kinds.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "view_fixture.h"

namespace {

// Gives each test its own string table, a kind table freshly built from it and a cleared sorting
// context. The tests build rows, run them through sorted() and compare the order. They then read
// ctx->sort_count_all, ctx->sort_active_seen and each row's sort_keys, which the comparators write
// while they compare. This side effect is part of what is tested, so each check of a key or flag
// has to come before the next sort overwrites it.
class stat_kind_test : public view_test {
 protected:
  // The table that was in g_main_state before the test, kept so that TearDown can put it back.
  const char** saved_strings = nullptr;

  void SetUp() override {
    view_test::SetUp();
    saved_strings = g_main_state.string_table;
    // The order matters: the array has to exist before set_default_strings fills it, and the texts
    // have to be in place before build_stat_kind_table, because the kinds' tooltips are the very
    // pointers that get_ui_text returns.
    g_main_state.string_table = static_cast<const char**>(alloc_bytes(string_table_size * sizeof(char*)));
    set_default_strings();
    build_stat_kind_table(ctx);
    ctx->sort_squad_mode = ctx->sort_count_all = ctx->sort_active_seen = 0;
  }
  void TearDown() override {
    // The test's table is freed while g_main_state still points to it, since no other pointer to
    // it is kept. The base class is torn down last, with the saved table back in place.
    free_bytes(g_main_state.string_table);
    g_main_state.string_table = saved_strings;
    view_test::TearDown();
  }

  // Sorts the rows as the area stats window does, after setting the context.
  std::vector<agent_record*> sorted(std::vector<agent_record*> rows, sort_comparator c, uint16_t squad_mode = 0) {
    // The rows come in by value, so the caller's list keeps its order. squad_mode also seeds
    // sort_count_all, and sort_active_seen starts at 0, so a 1 found there after the sort was
    // raised by the comparator.
    ctx->sort_squad_mode = squad_mode;
    ctx->sort_count_all = squad_mode;
    ctx->sort_active_seen = 0;
    // qsort passes the addresses of the array elements, so a comparator receives pointers to
    // agent_record pointers. It has no argument for user data, which is why the mode travels
    // through ctx. It is not stable either, so the expected orders rely on the comparators
    // breaking ties by id.
    std::qsort(rows.data(), rows.size(), sizeof(agent_record*), c);
    return rows;
  }
};

// counters of the fixture statistics: fight set 1 + i, squad set 100 + i, totals 1000 + i
void fill_counters(agent_stats* s) {
  // Consecutive values make each counter recognizable in a result: 1008 can only be
  // total_counters[8], and 109 only squad_counters[9]. The three sets stay apart as long as there
  // are fewer than 100 counters.
  for (int i = 0; i < stat_counter_count; i++) {
    s->fight_counters[i] = 1.0f + i;
    s->squad_counters[i] = 100.0f + i;
    s->total_counters[i] = 1000.0f + i;
  }
}

}  // namespace

TEST_F(stat_kind_test, the_table_holds_every_kind_with_its_texts) {
  struct row {
    uint32_t kind;
    const char* name;
    const char* unit;  // null: none
    uint16_t tooltip;  // 0: none
    bool normalized;
  };
  // The normalized column is independent of the unit: kind 17 is normalized without a unit, while
  // kind 30 has the unit "s" and is not normalized.
  const row rows[] = {
      {1, "Times downed", nullptr, 0, false},
      {2, "Time between downing", "s", 0, true},
      {3, "Times died", nullptr, 0, false},
      {4, "Time between dying", "s", 0, true},
      {5, "Resurrect activations", "/s", 0, true},
      {6, "Resurrect time", "s/s", 0, true},
      {7, "Cleanses", nullptr, 0, false},
      {8, "Strips", nullptr, 0, false},
      {9, "Damage", "/s", 1183, true},
      {10, "Damage taken", "/s", 1183, true},
      {11, "Defiance damage", "/s", 1144, true},
      {12, "Damage", nullptr, 1183, false},
      {13, "Damage taken", nullptr, 1183, false},
      {14, "Defiance damage", nullptr, 1144, false},
      {15, "Cleanses", "/s", 0, true},
      {16, "Strips", "/s", 0, true},
      {17, "Distance to tag", nullptr, 1123, true},
      {18, "Distance to tag", nullptr, 1123, false},
      {19, "Kills count", "/s", 1141, true},
      {20, "Kills count", nullptr, 1140, false},
      {21, "Downs count", "/s", 1140, true},
      {22, "Downs count", nullptr, 1140, false},
      {23, "Downs damage contribution", "/s", 1117, true},
      {24, "Downs damage contribution", nullptr, 1117, false},
      {25, "Minions average", nullptr, 0, true},
      {26, "Minions average", nullptr, 0, false},
      {27, "Kills damage contribution", "/s", 1118, true},
      {28, "Kills damage contribution", nullptr, 1118, false},
      {29, "Resurrect activations", nullptr, 0, false},
      {30, "Resurrect time", "s", 0, false},
      {31, "Contribution damage ratio", "%", 1122, false},
      {32, "Contribution damage ratio", "%", 1122, true},
      {33, "Crowd control count", nullptr, 1139, false},
      {34, "Crowd control count", "/s", 1139, true},
      {35, "Duration disabled", nullptr, 1147, false},
      {36, "Duration disabled", "/s", 1147, true},
      {37, "Recovered ratio", "%", 1153, false},
      {38, "Recovered ratio", "%", 1153, true},
      {39, "Downs strips contribution", nullptr, 1192, false},
      {40, "Downs strips contribution", "/s", 1192, true},
      {41, "Downs crowd control contribution", nullptr, 1196, false},
      {42, "Downs crowd control contribution", "/s", 1196, true},
      {43, "Negated attacks", nullptr, 1206, false},
      {44, "Negated attacks", "/s", 1206, true},
  };
  stat_kind* table = get_stat_kind_table(ctx);
  // Kind 0 has no comparator in the table. A window with that kind gets one of the damage summary
  // comparators, as the window options test below shows.
  EXPECT_EQ(table[0].comparator, nullptr) << "entry 0 is the built-in damage columns";
  EXPECT_EQ(table[0].name, nullptr);
  // Entry 0 has no row here, hence the minus one. A kind added to the table without a row above
  // stops the test at this point.
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), stat_kind_count - 1);
  for (const row& r : rows) {
    const stat_kind& k = table[r.kind];
    SCOPED_TRACE(r.kind);
    EXPECT_EQ(k.comparator, stat_kind_comparator(r.kind));
    EXPECT_NE(k.comparator, nullptr);
    EXPECT_STREQ(k.name, r.name);
    // A missing unit has to be a null pointer, so an empty string would fail here.
    if (r.unit)
      EXPECT_STREQ(k.unit, r.unit);
    else
      EXPECT_EQ(k.unit, nullptr);
    // This compares pointers, not texts: the tooltip has to be the string table's own entry, and
    // null when the row gives 0.
    EXPECT_EQ(k.tooltip, r.tooltip ? get_ui_text(r.tooltip) : nullptr);
    // The whole flags value is compared, so a further bit set on a kind would fail too.
    EXPECT_EQ(k.flags, r.normalized ? stat_kind_normalized : 0u);
  }
  // The pointer check above would also pass if both sides held a wrong text, so one tooltip is
  // compared by its characters.
  EXPECT_STREQ(table[17].tooltip, "Uses averaged location of all squadmembers when no tag present");
}

TEST_F(stat_kind_test, every_kind_computes_its_value) {
  agent_stats s;
  // Clears the fields that fill_counters does not write.
  std::memset(&s, 0, sizeof(s));
  fill_counters(&s);
  // the fight set is 1 + i (active seconds 46), the totals 1000 + i (active seconds 1045)
  const float want[stat_kind_count] = {
      0,
      40,                            // times downed
      1045.0f / 1040.0f,             // active / (times downed + 1)
      41,                            // times died
      1045.0f / 1041.0f,             //
      1043.0f / 1045.0f,             // resurrects per active second
      1044.0f * 0.001f / 1045.0f,    // resurrect seconds per active second
      1,                             // cleanses
      5,                             // strips
      1008.0f / 1045.0f,             // damage per active second
      1012.0f / 1045.0f,             // taken
      1016.0f / 1045.0f,             // defiance
      9,                             // damage
      13,                            // taken
      17,                            // defiance
      1000.0f / 1045.0f,             // cleanses per active second
      1004.0f / 1045.0f,             // strips per active second
      1041.0f * 0.1f / 1045.0f,      // tag distance, normalized
      42.0f * 0.1f / 46.0f,          // tag distance over the fight's own active seconds
      1037.0f / 1045.0f,             // kills per active second
      38,                            // kills
      1029.0f / 1045.0f,             // downs per active second
      30,                            // downs
      1030.0f / 1045.0f,             // down damage credit per active second
      31,                            // down damage credit
      1042.0f * 0.1f / 1045.0f,      // minions, normalized
      43.0f * 0.1f / 46.0f,          // minions over the fight's own active seconds
      1038.0f / 1045.0f,             // kill damage credit per active second
      39,                            // kill damage credit
      44,                            // resurrects
      45.0f * 0.001f,                // resurrect seconds
      (31.0f + 39.0f) * 100 / 10,    // credits over player damage
      (1030.0f + 1038.0f) * 100 / 1009.0f,
      21,                            // crowd control
      1020.0f / 1045.0f,             //
      25,                            // disabled
      1024.0f / 1045.0f,             //
      29.0f * 100 / 25,              // stunbreak over disabled
      1028.0f * 100 / 1024.0f,       //
      32,                            // down strip credit
      1031.0f / 1045.0f,             //
      33,                            // down cc credit
      1032.0f / 1045.0f,             //
      34,                            // negated
      1033.0f / 1045.0f,             //
  };
  // The index into want is the kind, so its first entry is only a filler and the loop starts at 1.
  // The tolerance is relative because the values range from about 0.001 (kind 6) to 700 (kind 31).
  // As an example, kind 2 takes total_counters[45] = 1045 over total_counters[39] + 1 = 1040, and
  // kind 31 takes (31 + 39) * 100 / 10 = 700 from the fight set.
  for (uint32_t k = 1; k < stat_kind_count; k++)
    EXPECT_NEAR(compute_stat_kind_value(k, &s, 0), want[k], want[k] * 1e-5f) << "kind " << k;

  // squad mode reads the squad's set for the current-fight kinds only
  EXPECT_FLOAT_EQ(compute_stat_kind_value(1, &s, 1), 139.0f);
  // Numerator and divisor both move to the squad's set: squad_counters[41] = 141 and
  // squad_counters[45] = 145.
  EXPECT_NEAR(compute_stat_kind_value(18, &s, 1), 141.0f * 0.1f / 145.0f, 1e-6f);
  EXPECT_NEAR(compute_stat_kind_value(31, &s, 1), (130.0f + 138.0f) * 100 / 109.0f, 1e-3f);
  // Kind 9 is normalized and reads the totals, so the mode makes no difference to it.
  EXPECT_FLOAT_EQ(compute_stat_kind_value(9, &s, 1), compute_stat_kind_value(9, &s, 0));
}

TEST_F(stat_kind_test, divisors_are_raised_to_one) {
  agent_stats s;
  std::memset(&s, 0, sizeof(s));
  s.total_counters[8] = 120;    // damage, no active seconds
  s.fight_counters[28] = 40;    // stunbreak ms
  // 40 * 100 / 1 gives 4000, where dividing by the raw 0.5 would give 8000.
  s.fight_counters[24] = 0.5f;  // disabled: a counter of 0.5 divides by 1
  EXPECT_FLOAT_EQ(compute_stat_kind_value(9, &s, 0), 120.0f);
  EXPECT_FLOAT_EQ(compute_stat_kind_value(37, &s, 0), 4000.0f);
  // Set only after kind 9 has been checked, because that check needs zero active seconds. The
  // divisor here is total_counters[40] + 1 = 1, which gives 75.
  s.total_counters[45] = 75;  // never died: the time between dying is the active time
  EXPECT_FLOAT_EQ(compute_stat_kind_value(4, &s, 0), 75.0f);
  // No credits and no player damage: the raised divisor makes this 0 / 1, not 0 / 0, which would
  // be NaN.
  EXPECT_FLOAT_EQ(compute_stat_kind_value(31, &s, 0), 0.0f);
}

TEST_F(stat_kind_test, normalized_kinds_order_by_value_then_combat_then_id) {
  agent_record* a = make_agent();
  agent_record* b = make_agent();
  agent_record* c = make_agent();
  agent_record* d = make_agent();
  a->id = 10, b->id = 11, c->id = 12, d->id = 9;
  // Two active seconds for each row, so a total of 100 becomes 50 and a total of 300 becomes 150.
  for (agent_record* r : {a, b, c, d}) r->stats.total_counters[45] = 2;
  a->stats.total_counters[8] = b->stats.total_counters[8] = d->stats.total_counters[8] = 100;
  c->stats.total_counters[8] = 300;
  b->row_in_combat = 1;
  // c leads with 150. The others tie at 50: b is in combat and goes first, then d with id 9 comes
  // before a with id 10.
  std::vector<agent_record*> want = {c, b, d, a};
  EXPECT_EQ(sorted({a, b, c, d}, stat_kind_comparator(9)), want);
  // sorted() set this to 0, so the comparator of a normalized kind raises it by itself, even
  // outside squad mode.
  EXPECT_EQ(ctx->sort_count_all, 1);
  EXPECT_EQ(ctx->sort_active_seen, 1);
  EXPECT_FLOAT_EQ(c->sort_keys[0], 150.0f) << "each row caches its value";
  EXPECT_FLOAT_EQ(a->sort_keys[0], 50.0f);

  // a current-fight kind in squad mode orders the same way, on the squad's set
  for (agent_record* r : {a, b, c, d}) r->stats.squad_counters[8] = r->stats.total_counters[8];
  // Kind 12 is not normalized. In squad mode, where sort_count_all is already 1, the largest value
  // leads even though c is out of combat.
  EXPECT_EQ(sorted({d, c, b, a}, stat_kind_comparator(12), 1), want);
  EXPECT_EQ(ctx->sort_active_seen, 1);
}

TEST_F(stat_kind_test, current_fight_kinds_put_fighting_rows_with_a_value_first) {
  agent_record* a = make_agent();
  agent_record* b = make_agent();
  agent_record* c = make_agent();
  agent_record* d = make_agent();
  a->id = 20, b->id = 21, c->id = 23, d->id = 22;
  a->stats.fight_counters[8] = 50;   // in combat
  b->stats.fight_counters[8] = 300;  // out of combat
  c->stats.fight_counters[8] = 0;    // in combat, nothing yet
  d->stats.fight_counters[8] = 0;    // out of combat
  a->row_in_combat = c->row_in_combat = 1;
  // a leads with 50 because it is fighting, although b has 300. c is fighting as well but has no
  // value, so combat does not lift it above d, and ids 22 and 23 decide.
  std::vector<agent_record*> want = {a, b, d, c};  // two zero rows: the lower id first
  EXPECT_EQ(sorted({c, d, b, a}, stat_kind_comparator(12)), want);
  EXPECT_EQ(ctx->sort_count_all, 0);
  EXPECT_EQ(ctx->sort_active_seen, 1) << "a fighting row has a value";

  // b still has 300 but is out of combat, so it does not raise the flag. The sorted rows are
  // ignored here, as only the context matters.
  a->stats.fight_counters[8] = 0;
  sorted({a, b, c, d}, stat_kind_comparator(12));
  EXPECT_EQ(ctx->sort_active_seen, 0) << "no fighting row has a value";

  // never 0 for two agents, and the same answer both ways round
  sort_comparator cmp = stat_kind_comparator(12);
  // Covers each ordered pair of different rows. qsort needs a consistent comparator, and the
  // results have to be exact negatives of each other, not merely of opposite sign. Rows with equal
  // values, such as c and d, still differ by id.
  for (agent_record* x : {a, b, c, d})
    for (agent_record* y : {a, b, c, d}) {
      if (x == y) continue;
      int xy = cmp(&x, &y), yx = cmp(&y, &x);
      EXPECT_NE(xy, 0);
      EXPECT_EQ(xy, -yx);
    }

  // a single row is sorted as a pair of itself, which still caches its value
  b->sort_keys[0] = -1;
  // With a single element qsort has nothing to compare and the key would stay at -1. Listing the
  // row twice forces a comparison, which stores 300 from fight_counters[8].
  sorted({b, b}, stat_kind_comparator(12));
  EXPECT_FLOAT_EQ(b->sort_keys[0], 300.0f);
}

TEST_F(stat_kind_test, damage_comparators_order_by_their_slot_total_or_per_second) {
  agent_record* a = make_agent();
  agent_record* b = make_agent();
  agent_record* c = make_agent();
  damage_summary sa = {}, sb = {}, sc = {};
  // Walks the summary's totals as an array starting at foe_in_all. This relies on eight int32_t
  // fields lying side by side in the order of the comparator slots.
  int32_t* pa = &sa.foe_in_all;
  int32_t* pb = &sb.foe_in_all;
  int32_t* pc = &sc.foe_in_all;
  for (int i = 0; i < 8; i++) {
    pa[i] = 100 * (i + 1);
    pb[i] = 50 * (i + 1);
    pc[i] = 80 * (i + 1);
  }
  // In slot 0 the totals are 100, 50 and 80 for a, b and c, and the rates are 10, 50 and 40. The
  // order by rate is thus the reverse of the order by total, so a comparator that mixes them up
  // cannot pass.
  sa.seconds = 10;
  sb.seconds = 0.5f;  // raised to 1
  sc.seconds = 2;
  a->summary_ptr = &sa, b->summary_ptr = &sb, c->summary_ptr = &sc;
  // All three rows are in combat, so only the values decide the order.
  for (agent_record* r : {a, b, c}) r->row_in_combat = 1;
  for (uint32_t slot = 0; slot < 8; slot++) {
    SCOPED_TRACE(slot);
    std::vector<agent_record*> by_total = {a, c, b};
    EXPECT_EQ(sorted({b, c, a}, damage_summary_comparator(slot, 0)), by_total);
    EXPECT_FLOAT_EQ(c->sort_keys[0], 80.0f * (slot + 1));
    std::vector<agent_record*> by_rate = {b, c, a};
    EXPECT_EQ(sorted({a, b, c}, damage_summary_comparator(slot, 1)), by_rate);
    EXPECT_FLOAT_EQ(a->sort_keys[0], 10.0f * (slot + 1));
    // This key shows the raised divisor: slot 0 gives 50 / 1 = 50, while dividing by 0.5 seconds
    // would give 100. The order alone would be the same either way.
    EXPECT_FLOAT_EQ(b->sort_keys[0], 50.0f * (slot + 1));
  }
}

TEST_F(stat_kind_test, the_window_options_pick_the_comparator) {
  struct row {
    uint8_t taken, friendly, sort_target, per_second;
    uint32_t last_ms;
    uint16_t kind;
    uint32_t slot;
    int rate;
  };
  // The expected slots follow 4 for friendly, plus 2 when taken is off, plus 1 for sort_target:
  // all off gives 2, and all three on gives 4 + 0 + 1 = 5. In the last row per_second is set but
  // the window covers the last 5000 ms, so the comparator by total is expected.
  const row rows[] = {
      {0, 0, 0, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 6, 0}, {1, 1, 1, 0, 0, 0, 5, 0},
      {0, 0, 1, 1, 0, 0, 3, 1}, {0, 0, 0, 1, 5000, 0, 2, 0},  // every row covers the same span
  };
  for (const row& r : rows) {
    // Starts from zeroed params, so the stat kind is 0 and the choice falls to the damage
    // comparators.
    uint8_t p[area_params_bytes] = {};
    p[area_param_taken] = r.taken;
    p[area_param_friendly] = r.friendly;
    p[area_param_sort_target] = r.sort_target;
    p[area_param_sort_per_second] = r.per_second;
    // Copied bytewise because p is a plain byte array with no alignment guarantee for a uint32_t.
    std::memcpy(p + area_param_last_ms, &r.last_ms, 4);
    EXPECT_EQ(get_area_stats_comparator(p), damage_summary_comparator(r.slot, r.rate)) << r.slot;
  }
  uint8_t p[area_params_bytes] = {};
  // A non-zero kind takes its comparator from the kind table instead of the damage slots.
  p[area_param_stat_kind] = 33;
  EXPECT_EQ(get_area_stats_comparator(p), get_stat_kind_table(ctx)[33].comparator);
}

TEST_F(stat_kind_test, re_sorts_by_profession_and_subgroup) {
  agent_record* a = make_agent();
  agent_record* b = make_agent();
  agent_record* c = make_agent();
  agent_record* d = make_agent();
  a->id = 30, b->id = 31, c->id = 32, d->id = 33;
  a->stats.profession = 3, a->stats.elite = 5;
  b->stats.profession = 3, b->stats.elite = 10;
  c->stats.profession = 1;
  d->stats.profession = 3, d->stats.elite = 10, d->row_in_combat = 1;
  // The lower profession goes first, so c leads. Within profession 3, b precedes a despite its
  // higher id because elite 10 goes before elite 5. d and b tie on both, and d wins by being in
  // combat.
  std::vector<agent_record*> want = {c, d, b, a};
  EXPECT_EQ(sorted({a, b, c, d}, compare_rows_by_profession), want);
  EXPECT_EQ(ctx->sort_count_all, 1);
  EXPECT_EQ(ctx->sort_active_seen, 1);
  EXPECT_FLOAT_EQ(a->sort_keys[0], 3.0f) << "the re-sort writes its own keys";

  // d keeps the combat flag set above, so once c gets its own, the two tie within subgroup 2 and
  // their ids decide.
  a->subgroup = 2, b->subgroup = 1, c->subgroup = 2, d->subgroup = 2;
  c->row_in_combat = 1;
  want = {b, c, d, a};  // subgroup 2: in combat first (c, d by id), then a
  EXPECT_EQ(sorted({a, b, c, d}, compare_rows_by_subgroup), want);
}

TEST_F(stat_kind_test, list_comparators_order_their_records) {
  uint32_t pairs[3][2] = {{5, 3}, {2, 3}, {9, 1}};
  // The comparators take pointers to record pointers, so an array of pointers is sorted. The
  // records stay where they are, and the checks can compare addresses.
  uint32_t* p[3] = {pairs[0], pairs[1], pairs[2]};
  std::qsort(p, 3, sizeof(p[0]), compare_key_pairs);
  // The second number decides first, so {9, 1} leads. The two pairs with a 3 are then ordered by
  // their first number, 2 before 5.
  EXPECT_EQ(p[0], pairs[2]);
  EXPECT_EQ(p[1], pairs[1]);
  EXPECT_EQ(p[2], pairs[0]);

  // Mirrors the layout that compare_scaled_values reads: the id at the start and the float 8 bytes
  // in, which the middle field keeps in place.
  struct scaled {
    uint32_t id, other;
    float value;
  } values[3] = {{1, 0, 2.5f}, {2, 0, 2.504f}, {3, 0, 1.0f}};
  // The input starts with id 2 ahead of id 1. Their values, 2.504 and 2.5, differ by only 0.004
  // and count as equal, so the id has to swap them.
  scaled* q[3] = {&values[1], &values[0], &values[2]};
  std::qsort(q, 3, sizeof(q[0]), compare_scaled_values);
  EXPECT_EQ(q[0]->id, 3u);
  EXPECT_EQ(q[1]->id, 1u) << "less than a hundredth apart: by id";
  EXPECT_EQ(q[2]->id, 2u);
  EXPECT_EQ(compare_scaled_values(&q[1], &q[1]), 0);
}

namespace {
// File-level storage, because the hook is a plain function that cannot reach a test's locals.
uint8_t g_area_states[3][72];
uint32_t g_buff_states[3];
// Maps ids 7 to 9 to the area states and 17 to 19 to the buff states. Any other id has no state
// and gives null.
void* fixture_panel_state(int32_t id) {
  if (id >= 7 && id <= 9) return g_area_states[id - 7];
  if (id >= 17 && id <= 19) return &g_buff_states[id - 17];
  return nullptr;
}
}  // namespace

TEST_F(stat_kind_test, window_lists_sort_by_window_number) {
  // Has to be set before sorting: the pools hold only ids, and the window numbers are found in the
  // states this hook returns.
  g_view_hooks.panel_state_by_id = fixture_panel_state;
  // Ids 7, 8 and 9 get the numbers 3, 1 and 2, so sorting by number gives 8, 9, 7, which differs
  // from the order of the ids. The buff windows follow the same pattern.
  uint32_t numbers[3] = {3, 1, 2};
  for (int i = 0; i < 3; i++) {
    std::memcpy(g_area_states[i] + area_state_number_offset, &numbers[i], 4);
    // A buff state is just its number here, while an area state holds it at
    // area_state_number_offset.
    g_buff_states[i] = numbers[i];
  }
  item_pool* area_ids = new_item_pool(32, sizeof(int32_t));
  item_pool* buff_ids = new_item_pool(32, sizeof(int32_t));
  for (int32_t id = 7; id <= 9; id++) {
    int32_t buff_id = id + 10;
    append_pool_item(area_ids, &id);
    append_pool_item(buff_ids, &buff_id);
  }
  sort_pool(area_ids, compare_area_windows);
  sort_pool(buff_ids, compare_buff_windows);
  std::vector<int32_t> area_order, buff_order;
  pool_iterator it;
  // The walk ends at the null pointer. The second walk can reuse the iterator because
  // begin_pool_forward starts it again.
  for (int32_t* id = (int32_t*)begin_pool_forward(area_ids, &it); id; id = (int32_t*)step_pool_forward(&it))
    area_order.push_back(*id);
  for (int32_t* id = (int32_t*)begin_pool_forward(buff_ids, &it); id; id = (int32_t*)step_pool_forward(&it))
    buff_order.push_back(*id);
  EXPECT_EQ(area_order, (std::vector<int32_t>{8, 9, 7}));
  EXPECT_EQ(buff_order, (std::vector<int32_t>{18, 19, 17}));
  delete_item_pool(area_ids);
  delete_item_pool(buff_ids);
}

namespace {
uint8_t g_squad_params[232];
uint8_t* fixture_squad_params() { return g_squad_params; }
}  // namespace

TEST_F(stat_kind_test, squad_series_bind_to_the_squad_params) {
  g_view_hooks.squad_params = fixture_squad_params;
  // SetUp built the table before this hook was set, so it is built again to bind the series to
  // g_squad_params.
  build_stat_kind_table(ctx);
  struct row {
    const char* label;
    uint32_t enable, no_max, height;
    uint8_t inverted, buff;
  };
  // The numbers are byte offsets into the squad params: a series' enable and no_max fields and its
  // height, a four-byte float.
  const row rows[squad_series_count] = {
      {"dps out", 0, 197, 28, 1, 0},          {"dps in", 1, 199, 32, 0, 0},
      {"dps out target", 185, 201, 188, 0, 0}, {"dps in target", 186, 203, 192, 0, 0},
      {"cleanse out", 2, 205, 36, 0, 0},      {"cleanse in", 3, 207, 40, 0, 0},
      {"strip out", 4, 209, 44, 0, 0},        {"strip in", 5, 211, 48, 0, 0},
      {"buff out", 64, 213, 168, 0, 1},       {"buff in", 65, 215, 172, 0, 1},
  };
  squad_series_binding* b = get_squad_series_bindings(ctx);
  for (uint32_t i = 0; i < squad_series_count; i++) {
    SCOPED_TRACE(i);
    EXPECT_STREQ(b[i].label, rows[i].label);
    // Addresses are compared, not contents, so a binding to a wrong field fails even while the
    // params are all zero.
    EXPECT_EQ(b[i].enable, g_squad_params + rows[i].enable);
    EXPECT_EQ(b[i].no_max, g_squad_params + rows[i].no_max);
    EXPECT_EQ((uint8_t*)b[i].height, g_squad_params + rows[i].height);
    EXPECT_EQ(b[i].inverted, rows[i].inverted);
    EXPECT_EQ(b[i].buff_series, rows[i].buff);
  }
  // the height shares are read through the binding
  float share = 40.0f;
  // Offset 188 is the height of series 2. Writing it after the build shows that the binding points
  // into the params and does not hold an earlier value.
  std::memcpy(g_squad_params + 188, &share, 4);
  EXPECT_FLOAT_EQ(*b[2].height, 40.0f);

  // without the squad window's params the bindings point nowhere yet
  reset_view_hooks();
  // Set again after the reset so that the rebuild runs with a fight view but without squad params.
  g_view_hooks.get_fight_view = fixture_fight_view;
  build_stat_kind_table(ctx);
  // b still points at the context's bindings, which the rebuild updated in place. The label does
  // not depend on the params, so it is there even while the pointers are null.
  EXPECT_EQ(b[0].enable, nullptr);
  EXPECT_STREQ(b[0].label, "dps out");
}

// The attribute model on the fake game: worn items with their stats,
// upgrades and shared tier bonuses, the weapon rules, species bases, the
// build with traits and conversions, buffs into the buffed and final blocks,
// and the change checksums.
#include "game_data_fixture.h"

namespace {

class attributes : public game_data_test {
 protected:
  layout_gear* gear() { return reinterpret_cast<layout_gear*>(fa->gear); }
  layout_item_stats* stats_of(std::initializer_list<std::pair<uint32_t, float>> stats) {
    auto* s = static_cast<layout_item_stats*>(alloc_fake_object(sizeof(layout_item_stats)));
    auto* list = static_cast<uint8_t*>(alloc_fake_object(8 * stats.size() + 8));
    int i = 0;
    for (auto& st : stats) {
      std::memcpy(list + 8 * i, &st.first, 4);
      std::memcpy(list + 8 * i + 4, &st.second, 4);
      i++;
    }
    s->stats = list;
    s->count = i;
    return s;
  }
  // an item whose multiplier is (u16 +96 + u32 +76) / 1000 in the fake game
  layout_equipped_item* item(uint32_t offset, uint32_t id, float multiplier, uint16_t weapon_type = 24) {
    auto* it = static_cast<layout_equipped_item*>(alloc_fake_object(sizeof(layout_equipped_item)));
    layout_content* def = add_fake_content(34, id);
    def->value76 = (uint32_t)(multiplier * 1000.0f);
    def->type44 = 77;  // the cached item type whose details carry the weapon type at +12
    auto* details = static_cast<uint8_t*>(alloc_fake_object(16));
    std::memcpy(details + 12, &weapon_type, 2);
    def->list = details;
    it->definition = def;
    gear_slot(gear(), offset) = it;
    return it;
  }
  void SetUp() override {
    game_data_test::SetUp();
    g_reader_type_cache.item_type_46762 = 77;
  }
};

TEST_F(attributes, worn_items_add_their_stats_and_shared_tiers_count_once) {
  layout_equipped_item* chest = item(360, 1, 2.0f);
  chest->armour_stats = stats_of({{1, 100.0f}, {23, 999.0f}, {22, 10.0f}, {0, 5.0f}});
  // three pieces sharing one upgrade component: its tiers 3, 2 and 1 once
  auto* tiers = static_cast<layout_upgrade_tiers*>(alloc_fake_object(sizeof(layout_upgrade_tiers)));
  tiers->count = 6;
  float bonus[3] = {1.0f, 10.0f, 100.0f};
  for (int t = 0; t < 3; t++) {
    skill_with_fact(801 + t, 16, type_constant, bonus[t]);  // attribute 2
    tiers->tiers[t][0] = fake_skill_record(801 + t);
  }
  auto* rune = static_cast<layout_upgrade*>(alloc_fake_object(sizeof(layout_upgrade)));
  rune->tiers = tiers;
  rune->id = 4444;
  for (uint32_t offset : {368u, 376u, 384u}) item(offset, offset, 1.0f)->armour_component = rune;
  // weapons of one type in both hands of set 4
  a->weapon_set_state = 4;
  item(584, 50, 1.0f, 5)->weapon_stats = stats_of({{3, 40.0f}});
  item(592, 51, 1.0f, 5);

  read_gear_multipliers(gear(), a);
  EXPECT_EQ(a->gear_multipliers[0], 0.0f);  // an empty slot
  EXPECT_EQ(a->gear_multipliers[1], 2.0f);
  std::memset(a->attributes[0], 0, sizeof(attribute_block));
  sum_gear_attributes(gear(), a);
  const float* g = a->attributes[0]->values;
  EXPECT_EQ(g[0], 200.0f);   // 2 x 100
  EXPECT_EQ(g[21], 20.0f);   // attribute 22
  EXPECT_EQ(g[1], 111.0f);   // tiers 3, 2, 1 of the shared component, once
  EXPECT_EQ(g[2], 40.0f);    // the weapon in use
  for (int i = 3; i < 21; i++) EXPECT_EQ(g[i], 0.0f) << i;  // attribute 23 and 0 change nothing
  EXPECT_EQ(a->weapon_types[5], 1);
  EXPECT_EQ(count_weapon_types(a), 1u);  // two weapons of one type count once

  // the gear checksum sums the worn ids and the components; a change moves it
  uint64_t sum = gear_checksum(gear());
  EXPECT_EQ(sum, 1u + 368 + 376 + 384 + 50 + 51 + 3 * 4444);
  item(600, 70, 1.0f);
  EXPECT_EQ(gear_checksum(gear()), sum + 70);
  EXPECT_EQ(gear_checksum(nullptr), 0u);
}

TEST_F(attributes, weapon_set_rules_and_off_hand_types) {
  for (uint32_t t = 0; t < 30; t++) {
    bool off = t == 1 || t == 2 || t == 3 || t == 6 || t == 9 || t == 10 || t == 12 || t == 19 || t == 20 || t == 21;
    EXPECT_EQ(reads_off_hand(t), off ? 1 : 0) << t;
  }
  struct {
    uint8_t set;
    uint16_t main_type;     // in +584 (set 4) or +600 (set 5)
    bool other_main_hand;   // an item in the other set's main hand
    float expected;         // attribute 1
  } table[] = {
      {4, 5, true, 1.0f + 8.0f},   // empty +592: +608 joins, +584 does not read the off-hand
      {4, 1, true, 1.0f},          // +584 reads the off-hand: +608 stays out
      {5, 5, false, 4.0f + 2.0f},  // empty +608: +592 joins
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.set);
    std::memset(gear()->slots, 0, sizeof(gear()->slots));
    a->weapon_set_state = row.set;
    if (row.set == 4) {
      item(584, 1, 1.0f, row.main_type)->weapon_stats = stats_of({{1, 1.0f}});
      item(608, 2, 1.0f, 7)->weapon_stats = stats_of({{1, 8.0f}});
      if (row.other_main_hand) item(600, 3, 1.0f, 7);
    } else {
      item(600, 4, 1.0f, row.main_type)->weapon_stats = stats_of({{1, 4.0f}});
      item(592, 5, 1.0f, 7)->weapon_stats = stats_of({{1, 2.0f}});
    }
    read_gear_multipliers(gear(), a);
    std::memset(a->attributes[0], 0, sizeof(attribute_block));
    sum_gear_attributes(gear(), a);
    EXPECT_EQ(a->attributes[0]->values[0], row.expected);
  }
}

TEST_F(attributes, an_npc_takes_its_species_base_scaled_by_level) {
  b->species_id = 321;
  layout_content* species = add_fake_content(66, 321);
  float base[6] = {10.0f, 20.0f, 30.0f, 40.0f, 2.0f, 3.0f};
  float* at = static_cast<float*>(alloc_fake_object(sizeof(base)));
  std::memcpy(at, base, sizeof(base));
  species->base_data = at;
  set_level(fb, 5);  // curve 0 of the fake game: 25 + 50 + 100 = 175
  compute_gear_attributes(b);
  const float* g = b->attributes[0]->values;
  EXPECT_EQ(g[0], 1750.0f);
  EXPECT_EQ(g[3], 7000.0f);
  EXPECT_EQ(g[6], 10.0f);
  EXPECT_EQ(g[5], 15.0f);
  // the species multipliers, for an agent without owner
  float mult[6] = {2.0f, 1.0f, 1.0f, 1.0f, 4.0f, 6.0f};
  auto* holder = static_cast<uint8_t*>(alloc_fake_object(48));
  float* m = static_cast<float*>(alloc_fake_object(sizeof(mult)));
  std::memcpy(m, mult, sizeof(mult));
  std::memcpy(holder + 40, &m, 8);
  species->multiplier = holder;
  compute_gear_attributes(b);
  EXPECT_EQ(g[0], 3500.0f);
  EXPECT_EQ(g[6], 30.0f);
  EXPECT_EQ(g[5], 45.0f);
  b->owner = a;  // a minion keeps the plain base
  compute_gear_attributes(b);
  EXPECT_EQ(g[0], 1750.0f);
}

TEST_F(attributes, the_build_sets_its_bits_conversions_facts_and_elite) {
  auto* build = static_cast<layout_build*>(alloc_fake_object(sizeof(layout_build)));
  auto trait = [&](uint32_t id, uint32_t skill_id) {
    auto* t = static_cast<layout_trait*>(alloc_fake_object(sizeof(layout_trait)));
    t->id = id;
    void** array = static_cast<void**>(alloc_fake_object(8));
    array[0] = fake_skill_record(skill_id);
    t->skill = array;
    return t;
  };
  skill_with_fact(810, 14, type_constant, 7.0f);  // +7 to attribute 1
  layout_skill_definition* conv = add_fake_skill(811, 1);
  layout_fact_value* v = add_fake_stride_fact(conv, 17, 0);  // attribute 2 += 10 % of attribute 1
  v->first = 1;
  v->target = 2;
  v->third = 10.0f;
  add_fake_skill(812, 1);
  build->fixed[0] = trait(100, 810);
  build->fixed[1] = trait(101, 811);
  build->fixed[2] = trait(5000, 812);  // beyond the trait bound
  auto* spec = static_cast<layout_trait_list*>(alloc_fake_object(sizeof(layout_trait_list)));
  spec->id = 70;
  spec->elite = 1;
  build->lists[2] = spec;
  a->attributes[0]->values[0] = 1000.0f;
  EXPECT_EQ(build_checksum(build, a), 0u);  // no build set yet
  scan_build(build, a);
  EXPECT_EQ(has_build_id(a, 100), 1);
  EXPECT_EQ(has_build_id(a, 101), 1);
  EXPECT_EQ(has_build_id(a, 5000), 0);
  EXPECT_EQ(skill(810)->trait_skill, 1);
  EXPECT_EQ(skill(812)->trait_skill, 0);
  EXPECT_EQ(a->attributes[0]->values[1], 100.0f);   // the conversion, before the facts
  EXPECT_EQ(a->attributes[0]->values[0], 1007.0f);
  EXPECT_EQ(a->elite, 70);
  EXPECT_EQ(a->stats.elite, 70u);
  uint64_t sum = build_checksum(build, a);
  EXPECT_EQ(sum, 70u + 100 + 101 + 5000);
  build->flag32 = build;
  EXPECT_EQ(build_checksum(build, a), sum + 1);
}

TEST_F(attributes, buffs_build_the_buffed_and_final_blocks) {
  g_content_values.elem0_20612 = 20612;  // the raw effect of attribute 12
  layout_skill_definition* d = skill_with_fact(820, 14, type_constant, 50.0f);
  uint32_t w[18];
  fact_words(w, 20612, type_constant, 10.0f);  // buffs raise attributes 1 to 9 by 10 %
  add_fake_game_fact(d, w);
  layout_content* record = fake_skill_record(820);
  record->base_data = record;
  layout_buff_entry* e = add_fake_buff(fa, 820, 5000, 1, 1, 1);
  e->object = record;
  a->attributes[0]->values[0] = 1000.0f;
  compute_buffed_attributes(a);
  EXPECT_EQ(a->attributes[1]->values[0], 1150.0f);
  EXPECT_EQ(a->attributes[2]->values[0], 1150.0f);
  EXPECT_EQ(a->attributes[0]->values[0], 1000.0f);
  // a player's buff without base data, and a trait skill, are skipped
  skill(820)->has_base_data = 0;
  compute_buffed_attributes(a);
  EXPECT_EQ(a->attributes[2]->values[0], 1000.0f);
  skill(820)->has_base_data = 1;
  skill(820)->trait_skill = 1;
  compute_buffed_attributes(a);
  EXPECT_EQ(a->attributes[2]->values[0], 1000.0f);
}

}  // namespace

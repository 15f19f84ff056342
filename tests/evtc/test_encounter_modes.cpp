// The user's encounter list written into the game's species records: which
// entries are written, with which value, and records that are missing or
// cannot be written.
#include "combat/combat_fixture.h"
#include "evtc/encounter_modes.h"
#include "foundation/guarded_pages.h"
#include "foundation/guard.h"
#include "foundation/settings.h"

namespace {

class encounter_modes : public combat_test {
 protected:
  void SetUp() override {
    combat_test::SetUp();
    init_settings_store();
    clear_pool(g_settings_store.encounter_pool);
  }
  void TearDown() override {
    clear_pool(g_settings_store.encounter_pool);
    combat_test::TearDown();
  }
  void add_entry(uint32_t id, uint8_t is_gadget, uint8_t enabled) {
    encounter_entry e{id, 0, is_gadget, enabled, 0};
    append_pool_item(g_settings_store.encounter_pool, &e);
  }
};

TEST_F(encounter_modes, each_species_entry_writes_its_flag_into_its_species_record) {
  struct {
    const char* what;
    uint32_t id;
    uint8_t gadget, enabled;
    uint16_t mode_before, mode_after;
  } table[] = {
      {"an enabled species", 16235, 0, 1, 0, 1},
      {"a disabled species loses a fixed mark", 15438, 0, 0, 1, 0},
      {"a species of the second kind set back to 1", 15434, 0, 1, 2, 1},
      {"the highest species id", 0xFFFFFE, 0, 1, 0, 1},
      {"beyond the species ids", 0xFFFFFF, 0, 1, 5, 5},
      {"a gadget entry changes no record", 47188, 1, 0, 1, 1},
  };
  std::vector<layout_content*> records;
  for (auto& row : table) {
    layout_content* r = add_fake_content(66, row.id);
    r->encounter_mode = row.mode_before;
    records.push_back(r);
    add_entry(row.id, row.gadget, row.enabled);
  }
  add_entry(0, 0, 1);      // a row not filled in yet
  add_entry(17021, 0, 1);  // no record in the game
  layout_content* zero = add_fake_content(66, 0);
  zero->encounter_mode = 9;
  apply_encounter_modes();
  for (size_t i = 0; i < records.size(); i++) EXPECT_EQ(records[i]->encounter_mode, table[i].mode_after) << table[i].what;
  EXPECT_EQ(zero->encounter_mode, 9);
}

TEST_F(encounter_modes, later_entries_for_one_species_win_and_an_unwritable_record_is_left_alone) {
  layout_content* boss = add_fake_content(66, 16235);
  add_entry(16235, 0, 1);
  add_entry(16235, 0, 0);  // the newer entry is written last
  // a species record on a read-only page
  guarded_pages pages;
  layout_content* locked = reinterpret_cast<layout_content*>(pages.readonly());
  g_fake_game.contents[g_fake_game.content_count++] = {66, 19767, locked};
  add_entry(19767, 0, 1);
  uint64_t faults = get_guard_fault_count();
  apply_encounter_modes();
  EXPECT_EQ(boss->encounter_mode, 0);
  EXPECT_EQ(locked->encounter_mode, 0);
  EXPECT_EQ(get_guard_fault_count(), faults + 1);  // the write was tried, under a guard
}

}  // namespace

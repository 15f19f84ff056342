// The game values the registration and classification read, on the shared
// game layout: each accessor on a live agent of its kind, on an agent of
// another kind, on one that is no longer live and on unreadable game memory;
// and the species and gadget categories.
#include <functional>
#include <vector>

#include "agent_fixture.h"

namespace {

// The encounter pool hangs off the global settings store, so entries appended by one test would
// still be there for the next. TearDown therefore empties it before the base class takes its own
// state down.
class game_values : public agent_test {
 protected:
  void TearDown() override {
    // Most tests here never set the store up themselves, so it is set up first to give clear_pool
    // a pool to empty.
    init_settings_store();
    clear_pool(g_settings_store.encounter_pool);
    agent_test::TearDown();
  }
};

// One row is one accessor with its expected result on three kinds of agent and on the NPC once it
// has gone. Results are widened to double so that pointers, integers and fractions share one
// comparison; a user-mode address fits a double's 53-bit mantissa exactly.
struct value_case {
  const char* name;
  std::function<double(agent_record*)> read;
  double npc;        // a live NPC with every field set
  double player;     // a live player
  double gadget;     // a live gadget
  double gone;       // the NPC once it is no longer live
};

TEST_F(game_values, each_accessor_reads_its_kind_and_gives_its_default_otherwise) {
  fake_agent* fn = nullptr;
  fake_agent* fp = nullptr;
  fake_agent* fg = nullptr;
  agent_record* npc = spawn_classified(10, agent_kind_npc, &fn);
  agent_record* player = spawn_classified(11, agent_kind_player, &fp);
  agent_record* gadget = spawn_classified(12, agent_kind_gadget, &fg);
  layout_character* c = fn->character;
  // 0x28 is 0x20 and 0x08 together. The player below gets 0x08 alone and is expected out of
  // combat, so 0x20 is the bit that is_in_combat_flag reports.
  c->character_flags = 0x28;
  c->attitude = 2;
  c->vital_state = 2;
  c->team_id = 17;
  c->species_id = 321;
  fn->health->current = 50.0f;
  fn->health->maximum = 200.0f;
  // The NPC has a profession in its profile too, yet its row expects 0: get_profession answers for
  // players and not for whatever has a profile.
  fn->profile->profession = 6;
  fp->profile->profession = 6;
  fp->character->character_flags = 0x08;
  fp->character->team_id = 3;
  fp->health->maximum = 0.0f;  // no maximum: no fraction
  fg->gadget->attitude = 1;
  // The second id part is the one filled in here, and both the gadget id and the species accessor
  // are expected to give 42 from it.
  fg->gadget->id_parts[1] = 42;
  fg->gadget->gadget_value = 1.25f;
  fg->health->current = 30.0f;
  fg->health->maximum = 60.0f;

  auto ptr = [](void* p) { return (double)reinterpret_cast<uintptr_t>(p); };
  // The defaults differ by accessor: a lost agent reads as flags 255, attitude 4 and vital state
  // 3, and as 0 elsewhere. Callers that compare with 0 would misread the first three.
  std::vector<value_case> table = {
      {"character", [&](agent_record* a) { return ptr(get_game_character(a)); }, ptr(fn->character),
       ptr(fp->character), 0, 0},
      {"gadget object", [&](agent_record* a) { return ptr(get_game_gadget(a)); }, 0, 0, ptr(fg->gadget), 0},
      {"agent flags", [](agent_record* a) { return (double)get_game_agent_flags(a); }, 0x08, 0x08, 0x08, 255},
      {"character flags", [](agent_record* a) { return (double)get_character_flags(a); }, 0x28, 0x08, 0, 0},
      {"in combat", [](agent_record* a) { return (double)is_in_combat_flag(a); }, 1, 0, 0, 0},
      {"attitude", [](agent_record* a) { return (double)get_agent_attitude(a); }, 2, 4, 1, 4},
      {"vital state", [](agent_record* a) { return (double)get_agent_vital_state(a); }, 2, 0, 3, 3},
      {"team", [](agent_record* a) { return (double)get_team_id(a); }, 17, 3, 0, 0},
      {"profession", [](agent_record* a) { return (double)get_profession(a); }, 0, 6, 0, 0},
      {"species", [](agent_record* a) { return (double)get_species_id(a); }, 321, 0, 42, 0},
      {"gadget id", [](agent_record* a) { return (double)get_gadget_id(a); }, 0, 0, 42, 0},
      {"gadget size", [](agent_record* a) { return (double)get_gadget_size(a); }, 0, 0, 1.25, 0},
      {"health fraction", [](agent_record* a) { return (double)get_health_fraction(a); }, 0.25, 0, 0.5, 0},
      {"gear", [&](agent_record* a) { return ptr(get_gear_object(a)); }, ptr(fn->gear), ptr(fp->gear), 0, 0},
  };
  for (const value_case& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.read(npc), row.npc);
    EXPECT_EQ(row.read(player), row.player);
    EXPECT_EQ(row.read(gadget), row.gadget);
  }
  // the NPC's game agent is no longer live: every read gives its default
  fn->agent->flags = 0x08 | 0x04;
  // The character, health and gear objects are still filled and linked, so the defaults can come
  // only from the added flag 0x04.
  for (const value_case& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.read(npc), row.gone);
  }
  // live, but its character cannot be read
  fn->agent->flags = 0x08;
  fn->agent->character_link = static_cast<uint8_t*>(get_unreadable_address()) + 72;
  // The flags are back to 0x08, so the reads pass the liveness test and go on to the character,
  // where the failed read must end in the same defaults as a lost agent.
  EXPECT_EQ(get_agent_vital_state(npc), 3);
  EXPECT_EQ(get_agent_attitude(npc), 4u);
  EXPECT_EQ(get_character_flags(npc), 0);
  // The health object still says 50 of 200; the answer is 0 because the fraction depends on a
  // readable character.
  EXPECT_EQ(get_health_fraction(npc), 0.0f);
  EXPECT_EQ(get_agent_attitude(nullptr), 4u);
}

TEST_F(game_values, the_kind_word_and_the_motion_reads) {
  fake_agent* f = nullptr;
  agent_record* r = spawn_classified(20, agent_kind_npc, &f);
  EXPECT_EQ(read_game_agent_kind(f->agent), agent_kind_npc);
  // With the kind word at 0 the reader falls back on the type word, which is set to another kind
  // here so that the two sources can be told apart.
  f->agent->kind = 0;
  f->agent->type = agent_kind_gadget;
  EXPECT_EQ(read_game_agent_kind(f->agent), agent_kind_gadget);
  EXPECT_EQ(read_game_agent_kind(nullptr), agent_kind_unknown);
  EXPECT_EQ(read_game_agent_kind(get_unreadable_address()), agent_kind_unknown);
  f->agent->kind = agent_kind_npc;

  f->motion->position[0] = 1.0f;
  f->motion->position[2] = -3.0f;
  f->motion->facing[1] = 1.0f;
  // The nines are values no motion field holds, so a read that returned 1 without writing would
  // show.
  float out[3] = {9, 9, 9};
  ASSERT_EQ(read_agent_position(r, out), 1);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[2], -3.0f);
  ASSERT_EQ(read_agent_facing(r, out), 1);
  EXPECT_EQ(out[1], 1.0f);
  f->motion->usable = 0;
  EXPECT_EQ(read_agent_position(r, out), 0);
  // Made usable again so that the missing motion object is the one reason left for the next read
  // to fail.
  f->motion->usable = 1;
  f->agent->motion = nullptr;
  EXPECT_EQ(read_agent_facing(r, out), 0);
}

// Modes 1 and 2 become the category as they are, while 0x0100 gives 0. The marked flag needs mode
// 1 and the buff together: mode 2 with the buff leaves it 0.
TEST_F(game_values, an_npc_takes_its_species_encounter_mode_as_its_category) {
  // Static because the hook is a plain function pointer, so its lambda cannot capture.
  static int marked;
  g_later_hooks.has_marked_buff = [](agent_record*) { return marked; };
  struct {
    uint16_t mode;
    int marked;
    uint8_t category;
    uint8_t marked_flag;
  } table[] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {2, 1, 2, 0}, {0x0100, 1, 0, 0}, {0, 0, 0, 0}};
  // Instance and species both move on with each row, so no row can meet the record or content of
  // the one before.
  uint16_t instance = 30;
  uint16_t species = 700;
  for (auto& row : table) {
    SCOPED_TRACE(row.mode);
    add_fake_content(66, species)->encounter_mode = row.mode;
    marked = row.marked;
    fake_agent* f = nullptr;
    agent_record* r = spawn(instance++, agent_kind_npc, &f);
    f->character->species_id = species++;
    update_agent_kind(r);  // the first classification sets the category
    EXPECT_EQ(r->species_category, row.category);
    EXPECT_EQ(r->buff_class[buff_class_marked], row.marked_flag);
  }
}

TEST_F(game_values, a_gadget_takes_its_category_from_the_encounter_lists_the_players_own_last) {
  init_settings_store();
  // The enabled byte is more than a switch: its value becomes the category, so 2 gives category 2
  // and 0 takes the entry out of the search.
  auto entry = [](uint32_t id, uint8_t is_gadget, uint8_t enabled) {
    encounter_entry e{id, 0, is_gadget, enabled, 0};
    return e;
  };
  struct {
    const char* name;
    std::vector<encounter_entry> content, configured;
    uint8_t category;
  } table[] = {
      {"on no list", {}, {}, 0},
      {"the content's list", {entry(305, 1, 1)}, {}, 1},
      {"the last content entry", {entry(305, 1, 1), entry(305, 1, 2)}, {}, 2},
      {"the player's list wins", {entry(305, 1, 2)}, {entry(305, 1, 1)}, 1},
      {"a disabled entry of the player's is passed over", {entry(305, 1, 2)}, {entry(305, 1, 0)}, 2},
      {"species entries do not name gadgets", {entry(305, 0, 1)}, {entry(305, 0, 1)}, 0},
  };
  uint16_t instance = 40;
  for (auto& row : table) {
    SCOPED_TRACE(row.name);
    // Both lists are searched for every gadget, so entries left from the row before would change
    // the result.
    clear_pool(ctx->encounter_list);
    clear_pool(g_settings_store.encounter_pool);
    for (auto& e : row.content) append_pool_item(ctx->encounter_list, &e);
    for (auto& e : row.configured) append_pool_item(g_settings_store.encounter_pool, &e);
    fake_agent* f = nullptr;
    agent_record* g = spawn(instance++, agent_kind_gadget, &f);
    // Entries are matched against the first id part. It has to be set before update_agent_kind,
    // which does the lookup.
    f->gadget->id_parts[0] = 305;
    update_agent_kind(g);
    EXPECT_EQ(g->gadget_category, row.category);
  }
}

}  // namespace

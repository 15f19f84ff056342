/*
 * Runs the wrappers around the game's functions against a fake world and checks what they give
 * back on success, on an empty slot, on a fault and on bad input. A table of rows pairs a wrapper
 * call with its expected answer, and three tests walk that table under different conditions; the
 * remaining tests cover what one table entry cannot express. The fixture builds a new world and
 * refills the shared scene before each test, and the rows read the scene when they are called.
 * Call counters in the fake and the guard's fault count tell a refused call from one that was made
 * and failed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "foundation/float_bits.h"
#include "foundation/guard.h"
#include "game/fake_world.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/main_state.h"

namespace {

// Marks a row whose wrapper depends on no entry of the slot table. The empty-slot test must skip
// such a row, since this value as an index would run far outside the table.
constexpr uint32_t no_slot = 0xFFFFFFFF;

// Kept at namespace scope because the row lambdas capture nothing, so they can be plain function
// pointers and still reach these objects. The pointers belong to the current fake world and go
// stale at TearDown.
struct scene_objects {
  fake_agent* player;
  fake_agent* pet;
  layout_guild* guild;
  void* build;
  layout_content* skill;
  layout_content* item;
  fake_text* text;
  fake_text* profession_text;
  uint64_t ping, second;
  float out[3];
} scene;

uint64_t completed_context = 0;
const wchar_t* completed_text = nullptr;
int completions = 0;
// Text callback that records what it was given. It keeps the pointer and not a copy, so a test has
// to look at the text while the fake world still exists.
uint64_t on_text(void* context, const wchar_t* text) {
  completions++;
  completed_context = (uint64_t)context;
  completed_text = text;
  return 0;
}

// One wrapper under test. Both results are widened to 64 bits so that pointers, integers and float
// bits compare through one type, and a failure is 0 for all of them. The two slot fields differ
// where a wrapper depends on one slot but its call is counted under another: the content root row
// clears the root offset and watches the lookup counter.
struct wrapper_row {
  const char* name;
  uint32_t slot;       // the table slot the wrapper needs (no_slot: none)
  uint32_t fake_slot;  // the fake's call counter and fault bit
  uint64_t (*call)();
  uint64_t (*expected)();
};

// Wraps both expressions in lambdas, which delays their evaluation until a test runs. Evaluated
// directly in the table, they would read the scene before SetUp had filled it.
#define ROW(name, slot, fake_slot, call, expected) \
  { name, slot, fake_slot, [] { return (uint64_t)(call); }, [] { return (uint64_t)(expected); } }

// The float row compares bit patterns, so 1.25 must match exactly, and its failure value 0.0f has
// the bits 0 like the other rows. The level row expects 3 * (6400 + 800 + 100) = 21900 for curve 2
// at level 80: the curve number plus one, times the level squared plus ten times the level plus
// 100.
const wrapper_row rows[] = {
    ROW("get_game_context", gfs_game_context, gfs_game_context, get_game_context(), g_fake_game.context),
    ROW("register_game_thread", gfs_register_thread, gfs_register_thread,
        register_game_thread(g_fake_game.context), 1),
    ROW("find_game_content", gfs_content_lookup, gfs_content_lookup, find_game_content(5, 63), scene.skill),
    ROW("find_game_content_alt", gfs_content_lookup_alt, gfs_content_lookup_alt, find_game_content_alt(5, 63),
        scene.skill),
    ROW("find_game_content root", gfs_content_root_offset, gfs_content_lookup, find_game_content(5, 63),
        scene.skill),
    ROW("find_game_agent", gfs_find_agent, gfs_find_agent, find_game_agent(7), scene.player->agent),
    ROW("get_game_player", gfs_player_slot, gfs_player_slot, get_game_player(scene.player->character),
        scene.player->player),
    ROW("get_game_owner", gfs_owner_slot, gfs_owner_slot, get_game_owner(scene.pet->character),
        scene.player->character),
    ROW("get_game_object_agent", no_slot, fake_fault_object_agent, get_game_object_agent(scene.player->character),
        scene.player->agent),
    ROW("get_game_member_list", gfs_member_list, gfs_member_list, get_game_member_list(scene.player->player),
        scene.player->member_list),
    ROW("get_game_member", gfs_member_slot, gfs_member_slot, get_game_member(scene.player->player),
        scene.player->member),
    ROW("is_game_member_in_party", gfs_party_test, gfs_party_test, is_game_member_in_party(scene.player->member),
        1),
    ROW("get_game_squad", gfs_squad, gfs_squad, get_game_squad(), g_fake_game.squad),
    ROW("get_game_guild", gfs_guild_slot, gfs_guild_slot, get_game_guild(scene.player->player), scene.guild),
    ROW("get_game_player_build", gfs_build_slot, gfs_build_slot, get_game_player_build(scene.player->player),
        scene.build),
    ROW("get_game_wide_name", gfs_wide_name, gfs_wide_name, get_game_wide_name(scene.guild), scene.guild->wide_name),
    ROW("get_item_stat_multiplier", gfs_item_multiplier, gfs_item_multiplier,
        bits_of(get_item_stat_multiplier(scene.item)), bits_of(1.25f)),
    ROW("get_level_scale", gfs_level_curve_2, gfs_level_curve_2, get_level_scale(2, 80), 3 * (6400 + 800 + 100)),
    ROW("get_content_text_key", gfs_content_text_key, gfs_content_text_key, get_content_text_key(321),
        scene.text->key),
    ROW("get_profession_text_key", gfs_profession_text_key, gfs_profession_text_key,
        get_profession_text_key(4, nullptr), scene.profession_text->key),
    ROW("request_game_text", gfs_text_request, gfs_text_request,
        request_game_text(scene.text->key, on_text, (void*)0x55), scene.text->key),
    ROW("get_game_build", gfs_build_number, gfs_build_number, get_game_build(), 161000),
    ROW("get_frame_rate", gfs_frame_rate, gfs_frame_rate, get_frame_rate(4, 3), 60),
    ROW("get_ping", gfs_ping, gfs_ping, get_ping(&scene.ping, &scene.second), 1),
    ROW("get_agent_position", gfs_motion_slot_offset, gfs_motion_slot_offset,
        get_agent_position(scene.player->motion, scene.out), 1),
    ROW("get_agent_facing", gfs_motion_slot_offset, gfs_motion_slot_offset,
        get_agent_facing(scene.player->motion, scene.out), 1),
    ROW("get_agent_velocity", gfs_motion_slot_offset, gfs_motion_slot_offset,
        get_agent_velocity(scene.player->motion, scene.out), 1),
};

class game_wrappers : public ::testing::Test {
 protected:
  // Order matters: the world must exist before objects are added, and the player before the pet
  // that names it as owner. Tests that compare a call counter with 0 rely on starting from a fresh
  // world.
  void SetUp() override {
    install_fake_world();
    scene = {};
    scene.player = add_fake_agent(7, layout_kind_player);
    scene.pet = add_fake_agent(8, layout_kind_npc);
    scene.pet->character->owner = scene.player->character;
    scene.guild = (layout_guild*)alloc_fake_object(sizeof(layout_guild));
    scene.guild->wide_name = L"Order of the Kite";
    scene.build = alloc_fake_object(256);
    scene.player->player->guild = scene.guild;
    scene.player->player->build = scene.build;
    scene.player->member->in_party = 1;
    // The fake takes the type first and the id second, the reverse of find_game_content(5, 63).
    scene.skill = add_fake_content(63, 5);
    scene.item = add_fake_content(34, 9);
    scene.item->value96 = 250;
    scene.item->value76 = 1000;
    scene.text = add_fake_text(321, L"Kite Feather");
    scene.profession_text = add_fake_text(fake_profession_text_base + 4, L"Warden");
    set_fake_squad(1);
    completions = 0;
    completed_text = nullptr;
  }
  void TearDown() override { remove_fake_world(); }
};

}  // namespace

// The counter must rise by exactly one, which rules out both a cached answer and a repeated call.
// The unchanged fault count shows that the answer did not come by way of a caught exception.
TEST_F(game_wrappers, every_wrapper_returns_the_games_answer) {
  for (const wrapper_row& r : rows) {
    SCOPED_TRACE(r.name);
    LONG calls = g_fake_game.calls[r.fake_slot];
    uint64_t faults = get_guard_fault_count();
    EXPECT_EQ(r.call(), r.expected());
    EXPECT_EQ(g_fake_game.calls[r.fake_slot], calls + 1);
    EXPECT_EQ(get_guard_fault_count(), faults);
  }
  // Left behind by the frame rate and ping rows above: the arguments arrived in their order, and
  // both outputs were written.
  EXPECT_EQ(g_fake_game.frame_rate_args[0], 4u);
  EXPECT_EQ(g_fake_game.frame_rate_args[1], 3u);
  EXPECT_EQ(scene.ping, 35u);
  EXPECT_EQ(scene.second, 7u);
}

// A slot the scan left zero: the failure value on every call, no call into
// the game, no fault.
TEST_F(game_wrappers, an_empty_slot_gives_the_failure_value_without_a_call) {
  for (const wrapper_row& r : rows) {
    if (r.slot == no_slot) continue;
    SCOPED_TRACE(r.name);
    uint64_t saved = g_main_state.game_functions.slots[r.slot];
    g_main_state.game_functions.slots[r.slot] = 0;
    LONG calls = g_fake_game.calls[r.fake_slot];
    uint64_t faults = get_guard_fault_count();
    EXPECT_EQ(r.call(), 0u);
    // The second call shows that the failure is repeatable; the call after the slot is restored
    // shows that it is not remembered either.
    EXPECT_EQ(r.call(), 0u);
    EXPECT_EQ(g_fake_game.calls[r.fake_slot], calls);
    EXPECT_EQ(get_guard_fault_count(), faults);
    g_main_state.game_functions.slots[r.slot] = saved;
    EXPECT_EQ(r.call(), r.expected());
  }
}

// A game function that faults (a real access violation inside the fake):
// the failure value, one report of the exception filter, and the next call
// works again.
TEST_F(game_wrappers, a_faulting_game_function_gives_the_failure_value) {
  for (const wrapper_row& r : rows) {
    SCOPED_TRACE(r.name);
    uint64_t faults = get_guard_fault_count();
    // fault_slots is a bit mask indexed like the call counters, so one bit makes just this row's
    // function fault. It is cleared before the retry, which must succeed.
    g_fake_game.fault_slots = 1ull << r.fake_slot;
    EXPECT_EQ(r.call(), 0u);
    EXPECT_EQ(get_guard_fault_count(), faults + 1);
    g_fake_game.fault_slots = 0;
    EXPECT_EQ(r.call(), r.expected());
  }
}

TEST_F(game_wrappers, virtual_calls_fail_on_a_missing_object_table_or_function) {
  layout_character* c = scene.player->character;
  EXPECT_EQ(get_game_player(nullptr), nullptr);
  EXPECT_EQ(get_game_object_agent(nullptr), nullptr);
  EXPECT_EQ(get_agent_position(nullptr, scene.out), 0);

  uint64_t faults = get_guard_fault_count();
  layout_function_table* table = c->table;
  c->table = nullptr;  // no function table
  EXPECT_EQ(get_game_player(c), nullptr);
  EXPECT_EQ(get_game_object_agent(c), nullptr);
  c->table = table;
  // layout_player_slot is a byte offset, and dividing by the 8 bytes of a pointer gives the index
  // into the table.
  void* saved = g_fake_game.object_table.slots[layout_player_slot / 8];
  g_fake_game.object_table.slots[layout_player_slot / 8] = nullptr;  // no function in the slot
  EXPECT_EQ(get_game_player(c), nullptr);
  g_fake_game.object_table.slots[layout_player_slot / 8] = saved;
  // An unchanged fault count means the null cases were caught by checks before the call, not by
  // the exception guard.
  EXPECT_EQ(get_guard_fault_count(), faults);
  EXPECT_EQ(g_fake_game.calls[gfs_player_slot], 0);

  // a stale object whose memory is gone
  EXPECT_EQ(get_game_player(get_unreadable_address()), nullptr);
  EXPECT_EQ(get_agent_velocity(get_unreadable_address(), scene.out), 0);
  // Unlike null, an unreadable address passes the checks and is stopped by the guard, at one fault
  // for each of the two calls.
  EXPECT_EQ(get_guard_fault_count(), faults + 2);
}

TEST_F(game_wrappers, inputs_failing_their_check_make_no_call) {
  EXPECT_EQ(find_game_content(0, 63), nullptr);
  EXPECT_EQ(find_game_content_alt(0, 63), nullptr);
  EXPECT_EQ(find_game_agent(0), nullptr);
  // Curves run from 0 to 3 and levels from 0 to 100, so these are the first values past each upper
  // end.
  EXPECT_EQ(get_level_scale(4, 10), 0u);
  EXPECT_EQ(get_level_scale(0, 101), 0u);
  uint64_t one;
  EXPECT_EQ(get_ping(nullptr, &one), 0u);
  EXPECT_EQ(get_ping(&one, nullptr), 0u);
  // One past the 32-bit range: cut to 32 bits it would turn into profession 0 and be looked up.
  EXPECT_EQ(get_profession_text_key(0x100000000ull, nullptr), nullptr);
  EXPECT_EQ(get_content_text_key(0), nullptr);
  EXPECT_EQ(request_game_text(nullptr, on_text, nullptr), nullptr);
  static const wchar_t empty_key[] = L"";
  EXPECT_EQ(request_game_text((void*)empty_key, on_text, nullptr), nullptr);
  EXPECT_EQ(get_item_stat_multiplier(nullptr), 0.0f);
  EXPECT_EQ(is_game_member_in_party(nullptr), 0u);
  EXPECT_EQ(get_game_member(nullptr), nullptr);
  EXPECT_EQ(get_game_wide_name(nullptr), nullptr);
  // Has to come before the accepted calls below, which raise the counters of curves 0 and 3.
  for (uint32_t slot : {gfs_content_lookup, gfs_content_lookup_alt, gfs_find_agent, gfs_level_curve_0,
                        gfs_level_curve_3, gfs_ping, gfs_profession_text_key, gfs_content_text_key,
                        gfs_text_request, gfs_item_multiplier, gfs_party_test, gfs_member_list, gfs_wide_name})
    EXPECT_EQ(g_fake_game.calls[slot], 0) << slot;
  // The accepted ends of both ranges: curve 0 at level 100 gives 11100, and curve 3 at level 0
  // gives 4 * 100 = 400.
  EXPECT_EQ(get_level_scale(0, 100), 1u * (10000 + 1000 + 100));
  EXPECT_EQ(get_level_scale(3, 0), 4u * 100);

  // no game context yet: no content root, no lookup
  g_fake_game.context_ready = 0;
  EXPECT_EQ(get_content_root(), nullptr);
  EXPECT_EQ(find_game_content(5, 63), nullptr);
  EXPECT_EQ(g_fake_game.calls[gfs_content_lookup], 0);
  g_fake_game.context_ready = 1;
  // The root is found again once the context is back, so the earlier null was not kept.
  EXPECT_EQ(get_content_root(), g_fake_game.content_root);
  EXPECT_EQ(find_game_content(6, 63), nullptr);  // an id without a record
}

TEST_F(game_wrappers, wide_name_of_an_empty_text_is_null) {
  scene.guild->wide_name = L"";
  EXPECT_EQ(get_game_wide_name(scene.guild), nullptr);
  scene.guild->wide_name = nullptr;  // the fake answers "" for no name
  EXPECT_EQ(get_game_wide_name(scene.guild), nullptr);
  scene.player->player->wide_name = L"Ayla";
  EXPECT_STREQ(get_game_wide_name(scene.player->player), L"Ayla");
  // Three lookups, three calls: the two null results were decided after the game had answered.
  EXPECT_EQ(g_fake_game.calls[gfs_wide_name], 3);
}

TEST_F(game_wrappers, text_request_completes_once_later) {
  fake_text* blank = add_fake_text(400, L"");
  EXPECT_NE(request_game_text(get_content_text_key(321), on_text, (void*)0x77), nullptr);
  EXPECT_EQ(completions, 0);  // not at once
  EXPECT_EQ(complete_fake_text_requests(), 1u);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(completed_context, 0x77u);
  EXPECT_STREQ(completed_text, L"Kite Feather");
  // The earlier request has left the queue, so a second round delivers nothing and the callback is
  // not run twice.
  EXPECT_EQ(complete_fake_text_requests(), 0u);
  EXPECT_EQ(completions, 1);

  EXPECT_NE(request_game_text(blank->key, on_text, (void*)0x78), nullptr);
  complete_fake_text_requests();
  EXPECT_EQ(completions, 2);
  // The callback still runs for this request but receives null, so a callback has to accept a null
  // text.
  EXPECT_EQ(completed_text, nullptr);
  EXPECT_EQ(get_content_text_key(999), nullptr);  // a text id the game does not know
}

// The three wrappers share one call counter and return just 1, so the table cannot tell them
// apart. Three different vectors reveal a wrapper that reads the wrong one.
TEST_F(game_wrappers, motion_functions_use_their_own_slots) {
  layout_motion* m = scene.player->motion;
  const float position[3] = {1, 2, 3}, facing[3] = {0, 1, 0}, velocity[3] = {4, 5, 6};
  memcpy(m->position, position, 12);
  memcpy(m->facing, facing, 12);
  memcpy(m->velocity, velocity, 12);
  float out[3];
  // ASSERT rather than EXPECT, because after a failed call the comparison would read an unset or
  // left-over buffer.
  ASSERT_EQ(get_agent_position(m, out), 1);
  EXPECT_EQ(memcmp(out, position, 12), 0);
  ASSERT_EQ(get_agent_facing(m, out), 1);
  EXPECT_EQ(memcmp(out, facing, 12), 0);
  ASSERT_EQ(get_agent_velocity(m, out), 1);
  EXPECT_EQ(memcmp(out, velocity, 12), 0);
}

TEST_F(game_wrappers, thread_registration_hands_the_context_on) {
  EXPECT_EQ(register_game_thread(g_fake_game.context), 1u);
  EXPECT_EQ(register_game_thread(nullptr), 0u);
  // Both calls reached the fake, including the one with null: the wrapper passes a null context
  // on, and the 0 is the fake's own answer.
  EXPECT_EQ(g_fake_game.registered_threads, 2);
}

// The hook handlers of the game's combat and world code, called with the
// registers and payloads the game's code holds at their sites, against the
// fake game.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <vector>

#include "combat/agent_polling.h"
#include "combat/combat_notice.h"
#include "combat/squad_combat.h"
#include "extensions/extension_delivery.h"
#include "foundation/guard.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "handler_fixture.h"
#include "host/startup.h"

namespace {

// the notices armed while a test runs, copied as they were armed; their
// timers are refused, so each is freed at once
struct armed_notice {
  combat_notice notice;
  DWORD due;
  bool local;
};
std::vector<armed_notice> armed;
BOOL WINAPI record_notice(PHANDLE, HANDLE, WAITORTIMERCALLBACK callback, PVOID context, DWORD due, DWORD, ULONG) {
  armed.push_back({*static_cast<combat_notice*>(context), due, callback == notify_extensions_local});
  return FALSE;
}

class hook_handlers : public handler_test {
 protected:
  decltype(create_notice_timer) saved_timer_maker = create_notice_timer;
  void SetUp() override {
    handler_test::SetUp();
    armed.clear();
    create_notice_timer = record_notice;
  }
  void TearDown() override {
    create_notice_timer = saved_timer_maker;
    handler_test::TearDown();
  }
  // the game's character of a fake agent, as the hooked code holds it
  static uint64_t character_of(fake_agent* f) { return reinterpret_cast<uint64_t>(f->character); }
  static uint64_t game_agent_of(fake_agent* f) { return reinterpret_cast<uint64_t>(f->agent); }
};

// A new agent is registered with the instance id of the game agent in rbx;
// its removal (the game agent at rdx + 32) removes that record, and a second
// removal of the same game agent, whose back-link is gone, does nothing.
TEST_F(hook_handlers, an_agent_is_added_from_rbx_and_removed_from_the_pointer_at_rdx_plus_32) {
  fake_agent* f = add_fake_agent(301, agent_kind_npc);
  hook_context c = registers();
  c.rbx = game_agent_of(f);
  handle_agent_added(&c);
  agent_record* r = agent_by_instance_id(ctx, 301);
  ASSERT_NE(r, null_agent);
  EXPECT_EQ(r->instance_id, 301);
  EXPECT_EQ(r->game_agent, f->agent);
  EXPECT_EQ(ctx->in_use[301], 1);
  EXPECT_STREQ(r->name, "ag301");

  struct {
    uint8_t pad[32];
    void* agent;
  } removal = {{0}, f->agent};
  c = registers();
  c.rdx = reinterpret_cast<uint64_t>(&removal);
  handle_agent_removed(&c);
  EXPECT_EQ(ctx->in_use[301], 0);
  EXPECT_EQ(agent_by_instance_id(ctx, 301), null_agent);
  EXPECT_NE(r->free_timer, INVALID_HANDLE_VALUE);  // its free is armed
  handle_agent_removed(&c);                        // the same game agent again: nothing
  EXPECT_EQ(with_state(take_events(), state_despawn).size(), 1u);

  // unreadable game objects register and remove nothing
  uint16_t slots = ctx->slot_count;
  c = registers();
  c.rbx = reinterpret_cast<uint64_t>(get_unreadable_address());
  handle_agent_added(&c);
  c.rdx = reinterpret_cast<uint64_t>(get_unreadable_address());
  handle_agent_removed(&c);
  EXPECT_EQ(ctx->slot_count, slots);
}

// A foe targeted twice in a row gives one pair of notices (the area one after
// 2790 ms, the local one after min_timer_delay), each naming the target with
// elite 1; a friend changes only the current target; without a combat
// extension no notice is built.
TEST_F(hook_handlers, target_changes_set_the_targets_and_notify_a_new_foe_once) {
  fake_agent* fs = nullptr;
  agent_record* self = spawn_self(10, &fs);
  update_agent_kind(self);
  ASSERT_EQ(get_self_agent(ctx), self);
  fs->character->attitude = 0;  // friendly
  fake_agent* ff = nullptr;
  agent_record* foe = spawn_classified(20, agent_kind_npc, &ff);
  ff->character->attitude = 1;
  fake_agent* fr = nullptr;
  agent_record* friend_npc = spawn_classified(21, agent_kind_npc, &fr);
  fr->character->attitude = 0;
  g_main_state.has_combat_extension = 1;

  hook_context c = registers();
  c.rax = game_agent_of(ff);
  handle_target_change(&c);
  handle_target_change(&c);
  EXPECT_EQ(ctx->current_target_agent, foe);
  EXPECT_EQ(ctx->foe_target_agent, foe);
  EXPECT_EQ(ctx->foe_target_id, foe->id);
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_FALSE(armed[0].local);
  EXPECT_EQ(armed[0].due, area_notice_delay_ms);
  EXPECT_TRUE(armed[1].local);
  EXPECT_EQ(armed[1].due, min_timer_delay);
  for (const armed_notice& a : armed) {
    EXPECT_EQ(a.notice.source_present, 1);
    EXPECT_EQ(a.notice.source.id, foe->id);
    EXPECT_EQ(a.notice.source.elite, 1u);
    EXPECT_EQ(a.notice.event_present, 0);
    EXPECT_EQ(a.notice.destination_present, 0);
  }

  c.rax = game_agent_of(fr);
  handle_target_change(&c);
  EXPECT_EQ(ctx->current_target_agent, friend_npc);
  EXPECT_EQ(ctx->foe_target_agent, foe);
  EXPECT_EQ(armed.size(), 2u);

  // a new foe without a combat extension: the foe target moves, no notice
  g_main_state.has_combat_extension = 0;
  fake_agent* f2 = nullptr;
  agent_record* foe2 = spawn_classified(23, agent_kind_npc, &f2);
  f2->character->attitude = 1;
  c.rax = game_agent_of(f2);
  handle_target_change(&c);
  EXPECT_EQ(ctx->foe_target_agent, foe2);
  EXPECT_EQ(armed.size(), 2u);

  // a target the game no longer has: the current target becomes the null agent
  c.rax = 0;
  handle_target_change(&c);
  EXPECT_EQ(ctx->current_target_agent, null_agent);
  EXPECT_EQ(ctx->foe_target_agent, foe2);
}

// The combat-state hook enters and leaves an agent's combat under the agent's
// own lock, the self agent's mirror with it, and starts the squad combat
// there and then. It takes the combat lock before the agent's lock, as the
// combat stop does: a thread that holds the combat lock and then takes the
// agent's lock never waits for the hook, and the hook never holds the
// agent's lock while it waits.
TEST_F(hook_handlers, combat_entry_and_exit_keep_the_lock_order_and_start_the_squad_combat) {
  fake_agent* fs = nullptr;
  agent_record* self = spawn_self(10, &fs);
  update_agent_kind(self);
  ASSERT_EQ(self->in_squad, 1);
  fake_agent* fo = nullptr;
  agent_record* other = spawn_classified(11, agent_kind_npc, &fo);
  take_events();

  // the combat lock is held here while the game's thread reports the entry
  enter_combat_lock(ctx);
  struct entry_call {
    uint64_t character;
    volatile LONG done;
    static DWORD WINAPI run(void* p) {
      auto* call = static_cast<entry_call*>(p);
      hook_context c = registers();
      c.rcx = call->character;
      c.rdx = 1;
      handle_agent_combat_state(&c);
      call->done = 1;
      return 0;
    }
  } call = {character_of(fs), 0};
  HANDLE game_thread = CreateThread(nullptr, 0, entry_call::run, &call, 0, nullptr);
  Sleep(50);  // the hook is waiting by now
  bool got_agent_lock = wait_for([&] { return TryEnterCriticalSection(&self->lock) != 0; }, 3000);
  EXPECT_TRUE(got_agent_lock) << "the hook holds the agent's lock while it waits for the combat lock";
  if (got_agent_lock) unlock_agent(self);
  EXPECT_EQ(call.done, 0);
  leave_combat_lock(ctx);
  EXPECT_EQ(WaitForSingleObject(game_thread, 5000), WAIT_OBJECT_0);
  CloseHandle(game_thread);
  EXPECT_EQ(call.done, 1);
  EXPECT_EQ(self->in_combat, 1);
  EXPECT_EQ(ctx->self_stats_agent->in_combat, 1);
  EXPECT_NE(ctx->combat_start, 0u);  // started in the hook, before it returned
  EXPECT_EQ(ctx->squad_state, 3u);
  EXPECT_EQ(self->lock.RecursionCount, 0);
  EXPECT_EQ(ctx->combat_lock.RecursionCount, 0);

  // the game marks its characters in combat after the hooked code ran
  fs->character->character_flags |= 0x20;
  // an agent that is not the self agent: its own state only; rdx 0 leaves
  hook_context c = registers();
  c.rcx = character_of(fo);
  c.rdx = 7;
  handle_agent_combat_state(&c);
  EXPECT_EQ(other->in_combat, 1);
  c.rcx = character_of(fs);
  c.rdx = 0;
  handle_agent_combat_state(&c);
  EXPECT_EQ(self->in_combat, 0);
  EXPECT_EQ(ctx->self_stats_agent->in_combat, 0);
  EXPECT_EQ(other->in_combat, 1);
  std::vector<combat_event> events = take_events();
  EXPECT_EQ(with_state(events, state_enter_combat).size(), 2u);
  EXPECT_EQ(with_state(events, state_exit_combat).size(), 1u);
  EXPECT_EQ(with_state(events, state_log_start).size(), 1u);
  stop_combat(ctx);
}

// The weapon-set value becomes the agent's weapon-set byte except for 2 and
// 3, and every value is reported.
TEST_F(hook_handlers, weapon_swaps_report_every_value_and_keep_all_but_two_and_three) {
  fake_agent* f = nullptr;
  agent_record* a = spawn_classified(30, agent_kind_player, &f);
  struct {
    uint8_t pad[112];
    void* character;
  } object = {{0}, f->character};
  struct swap_case {
    uint16_t value;
    uint8_t byte_after;
  };
  const swap_case cases[] = {{4, 4}, {2, 4}, {5, 5}, {3, 5}, {0, 0}, {1, 1}, {2, 1}};
  for (const swap_case& s : cases) {
    hook_context c = registers();
    c.rcx = reinterpret_cast<uint64_t>(&object);
    c.rdx = 0xFFFF0000u | s.value;  // only the low 16 bits count
    handle_weapon_swap(&c);
    EXPECT_EQ(a->weapon_set_state, s.byte_after) << "value " << s.value;
  }
  std::vector<combat_event> swaps = with_state(take_events(), state_weapon_swap);
  ASSERT_EQ(swaps.size(), sizeof(cases) / sizeof(cases[0]));
  for (size_t i = 0; i < swaps.size(); i++) {
    EXPECT_EQ(swaps[i].ev.dst, cases[i].value);
    EXPECT_EQ(src_of(swaps[i]), a);
  }
}

// The first cast time reported for a skill index wins; 0 and negative times,
// and indexes at or beyond the skill count, are never stored.
TEST_F(hook_handlers, the_first_cast_time_of_a_skill_wins) {
  struct skill_object {
    uint8_t pad[20];
    uint32_t index;
  } skill_obj = {};
  struct cast_object {
    uint8_t pad[24];
    skill_object* skill;
  } cast_obj = {{0}, &skill_obj};
  auto report = [&](uint32_t index, float seconds) {
    skill_obj.index = index;
    hook_context c = registers();
    c.rbx = reinterpret_cast<uint64_t>(&cast_obj);
    std::memcpy(c.xmm[6], &seconds, sizeof(seconds));
    record_skill_cast_time(&c);
  };
  report(500, 0.0f);
  EXPECT_EQ(skill(500)->longest_cast, 0.0f);
  report(500, -1.0f);
  EXPECT_EQ(skill(500)->longest_cast, 0.0f);
  report(500, 0.75f);
  EXPECT_EQ(skill(500)->longest_cast, 750.0f);
  report(500, 2.0f);
  EXPECT_EQ(skill(500)->longest_cast, 750.0f);
  report(test_skill_count, 1.0f);
  report(test_skill_count - 1, 1.5f);
  EXPECT_EQ(skill(test_skill_count - 1)->longest_cast, 1500.0f);
  EXPECT_EQ(skill(0)->longest_cast, 0.0f);
  // an object without a readable skill changes nothing
  cast_obj.skill = static_cast<skill_object*>(get_unreadable_address());
  report(501, 1.0f);
  EXPECT_EQ(skill(501)->longest_cast, 0.0f);
}

// The marker pass: a change of an agent's markers shows on its first marker
// after the frame in which their sum changed, as one cleared-marker event and
// then one event per marker of that frame (naming the marker's definition);
// a squad member carrying a marker whose definition has the tag flag becomes
// the tag agent.
TEST_F(hook_handlers, the_marker_pass_reports_a_change_once_per_agent) {
  agent_record* a = spawn_classified(40, agent_kind_player);
  struct definition {
    uint8_t pad0[20];
    uint32_t id;
    uint8_t pad24[38];
    uint16_t tag;
  };
  struct marker {
    uint8_t pad0[16];
    uint16_t carrier;
    uint8_t pad18[30];
    definition* def;
  };
  definition d1 = {{0}, 1001, {0}, 0}, d2 = {{0}, 1002, {0}, 1};
  marker m1 = {{0}, 40, {0}, &d1}, m2 = {{0}, 40, {0}, &d2};
  uint32_t& frame = g_main_state.game_frame_counter;
  auto pass = [&](std::initializer_list<marker*> markers) {
    frame++;
    for (marker* m : markers) {
      hook_context c = registers();
      c.rcx = reinterpret_cast<uint64_t>(m);
      handle_agent_marker(&c);
    }
  };
  auto marker_events = [&] {
    std::vector<int32_t> out;  // the marker ids reported, 0 for a cleared one
    for (const combat_event& e : with_state(take_events(), state_marker)) out.push_back(e.ev.value);
    return out;
  };
  frame = 100;
  take_events();
  pass({&m1, &m2});  // the sum changes in this frame
  EXPECT_EQ(marker_events(), std::vector<int32_t>{});
  pass({&m1, &m2});  // first pass after it: cleared, then both markers
  EXPECT_EQ(marker_events(), (std::vector<int32_t>{0, 1001, 1002}));
  pass({&m1, &m2});
  pass({&m1, &m2});
  EXPECT_EQ(marker_events(), std::vector<int32_t>{});
  pass({&m2});  // m1 gone
  pass({&m2});
  EXPECT_EQ(marker_events(), (std::vector<int32_t>{0, 1002}));
  EXPECT_EQ(a->marker_value, frame);
  // the tag: only for a squad member
  EXPECT_EQ(ctx->tag_agent, null_agent);
  a->in_squad = 1;
  pass({&m2});
  EXPECT_EQ(ctx->tag_agent, a);
  // a marker on an agent without a record does nothing
  marker stray = {{0}, 41, {0}, &d1};
  pass({&stray});
  EXPECT_EQ(marker_events(), std::vector<int32_t>{});
}

// Floating texts: hidden (0xFFFF at +44) when every text is off, or when
// combat texts are off and the text's record is a skill; never on a
// special-mode map.
TEST_F(hook_handlers, floating_texts_are_hidden_as_the_settings_say) {
  layout_content* skill_record = add_fake_content(63, 5491);
  layout_content* other_record = add_fake_content(44, 1062);
  struct text_object {
    uint8_t pad0[44];
    uint16_t hidden;
    uint8_t pad46[26];
    void* content;
  };
  struct text_case {
    const char* name;
    uint32_t all, combat;
    uint16_t special_map;
    bool skill;
    bool hidden;
  };
  const text_case cases[] = {
      {"nothing off", 0, 0, 0, true, false},
      {"all off", 1, 0, 0, false, true},
      {"combat off, a skill's text", 0, 1, 0, true, true},
      {"combat off, another text", 0, 1, 0, false, false},
      {"all off on the special-mode map", 1, 1, 1, true, false},
  };
  for (const text_case& t : cases) {
    SCOPED_TRACE(t.name);
    g_settings.no_obl_alltext = t.all;
    g_settings.no_obl_combattext = t.combat;
    ctx->special_mode_map = t.special_map;
    text_object text = {{0}, 7, {0}, t.skill ? (void*)skill_record : (void*)other_record};
    hook_context c = registers();
    c.rdx = reinterpret_cast<uint64_t>(&text);
    suppress_floating_text(&c);
    EXPECT_EQ(text.hidden, t.hidden ? 0xFFFF : 7);
  }
  ctx->special_mode_map = 0;
}

// The values the capturing hooks keep in main_state, from their registers or
// their message's payload.
TEST_F(hook_handlers, captures_keep_their_values) {
  hook_context c = registers();
  c.r14 = 3;
  capture_language_id(&c);
  EXPECT_EQ(g_main_state.language_id, 3u);
  c.rax = 0x1234560;
  capture_skill_timing(&c);
  EXPECT_EQ(g_main_state.skill_timing_record, reinterpret_cast<void*>(0x1234560));
  c.rdx = 11;
  capture_ui_state(&c);
  EXPECT_EQ(g_main_state.ui_state, 11u);
  c.r9 = 0x100000777;  // the tick is the low 32 bits
  handle_server_tick(&c);
  EXPECT_EQ(g_main_state.last_tick, 0x777u);

  game_message level(0x74, 1);
  level.put<uint32_t>(2, 80);
  level.dispatch();
  capture_map_level(&c);
  EXPECT_EQ(g_main_state.map_level, 80u);

  game_message time_message(0x75, 1);
  time_message.put<int32_t>(2, 820000000);
  time_message.dispatch();
  int64_t before = time(nullptr);
  uint32_t tick_before = timeGetTime();
  handle_server_time(&c);
  EXPECT_EQ(g_main_state.server_time, 820000000u);
  EXPECT_GE(g_main_state.local_time - tick_before, 0u);
  EXPECT_LE(g_main_state.local_time - tick_before, 1000u);
  int64_t offset = (int64_t)g_main_state.time_offset;
  EXPECT_GE(offset, before - 820000000 - 978307200);
  EXPECT_LE(offset, before + 2 - 820000000 - 978307200);
}

// The buff hooks report what the message and the game's buff entry say.
TEST_F(hook_handlers, buff_hooks_report_their_message_and_entry) {
  fake_agent* fd = nullptr;
  agent_record* dst = spawn_classified(50, agent_kind_player, &fd);
  agent_record* src = spawn_classified(51, agent_kind_player);
  layout_buff_entry* entry = add_fake_buff(fd, 740, 5000, timeGetTime(), 1, 77);
  entry->stack_id = 77;
  game_message m(0x70, 1);
  m.put<uint16_t>(2, 50);
  m.put<uint16_t>(6, 51);
  m.put<uint32_t>(10, 740);
  m.put<uint32_t>(14, 1);
  m.put<uint32_t>(18, 77);
  m.put<uint16_t>(23, 4000);
  m.dispatch();
  take_events();

  hook_context c = registers();
  handle_buff_apply(&c);
  std::vector<combat_event> e = take_events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(src_of(e[0]), src);
  EXPECT_EQ(dst_of(e[0]), dst);
  EXPECT_EQ(e[0].ev.skill_id, 740u);
  EXPECT_EQ(e[0].ev.value, 4000);

  c.rdx = reinterpret_cast<uint64_t>(entry);  // the single removal's entry
  handle_buff_remove_single(&c);
  m.put<int32_t>(10, 740);
  handle_buff_remove_all(&c);
  e = take_events();
  // the single removal; then the whole skill: each stack it held, then the removal itself
  std::vector<int> kinds;
  for (const combat_event& r : e) {
    kinds.push_back(r.ev.buff_remove);
    EXPECT_EQ(r.ev.skill_id, 740u);
    EXPECT_EQ(src_of(r), dst);  // the agent that loses the buff
  }
  EXPECT_EQ(kinds, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(dst_of(e.front()), src);  // the remover
  EXPECT_EQ(dst_of(e.back()), src);
  c.rdx = 0;
  handle_buff_remove_single(&c);  // no entry: nothing
  EXPECT_TRUE(take_events().empty());

  // the duration hooks: the entry in rsi, rdx, rbx
  m.put<int32_t>(10, 2500);
  c = registers();
  c.rsi = c.rdx = c.rbx = reinterpret_cast<uint64_t>(entry);
  handle_buff_activated(&c);
  handle_buff_reset(&c);
  handle_buff_change(&c);
  e = take_events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].ev.state_change, state_stack_active);
  EXPECT_EQ(e[0].ev.value, 2500);
  EXPECT_EQ(e[1].ev.state_change, state_stack_reset);
  EXPECT_EQ(e[1].ev.value, 2500);
  EXPECT_EQ(e[2].ev.overstack, 2500u);
  EXPECT_EQ(e[2].ev.skill_id, 740u);
}

// Effects, rewards and team changes from their messages.
TEST_F(hook_handlers, effects_rewards_and_team_changes_come_from_their_messages) {
  fake_agent* fs = nullptr;
  agent_record* a = spawn_classified(60, agent_kind_npc, &fs);
  fs->character->team_id = 9;
  game_message m(0x71, 1);
  m.put<int32_t>(2, 4321);
  m.put<uint16_t>(7, 60);
  m.put<int32_t>(9, 11);
  m.put<int32_t>(13, 22);
  float position[3] = {1.0f, 2.0f, 3.0f};
  std::memcpy(m.payload + 41, position, sizeof(position));
  m.payload[53] = 5;
  m.dispatch();
  take_events();
  hook_context c = registers();
  handle_effect_start(&c);
  m.put<uint32_t>(2, 999);
  handle_effect_end(&c);
  std::vector<combat_event> e = take_events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].ev.state_change, state_effect);
  EXPECT_EQ(src_of(e[0]), a);
  EXPECT_EQ(e[0].ev.skill_id, 4321u);
  float logged[3];
  std::memcpy(logged, &e[0].ev.value, sizeof(logged));
  EXPECT_EQ(logged[0], 1.0f);
  EXPECT_EQ(logged[2], 3.0f);
  EXPECT_EQ(e[0].ev.flanking, 5);
  EXPECT_EQ(e[1].ev.skill_id, 0u);
  uint32_t word_2;
  std::memcpy(&word_2, &e[1].ev.buff_remove, sizeof(word_2));
  EXPECT_EQ(word_2, 999u);

  static uint32_t reward = 77;
  game_message r(0x76, 1);
  r.set_pointer(30, &reward);
  r.put<uint16_t>(6, 3);
  r.dispatch();
  handle_reward(&c);
  game_message t(0x73, 1);
  t.put<uint16_t>(2, 60);
  t.put<uint16_t>(10, 4);
  t.dispatch();
  handle_team_change(&c);
  e = take_events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].ev.state_change, state_reward);
  EXPECT_EQ(e[0].ev.dst, 77u);
  EXPECT_EQ(e[0].ev.value, 3);
  EXPECT_EQ(e[1].ev.state_change, state_team_change);
  EXPECT_EQ(e[1].ev.dst, 4u);
  EXPECT_EQ(e[1].ev.value, 9);
}

// The special NPC of species 19767 gives at most one activation hit per
// 150 ms, only while it casts nothing and only for its own tick message.
TEST_F(hook_handlers, the_special_npc_activates_at_most_every_150_ms) {
  fake_agent* f = nullptr;
  agent_record* a = spawn_classified(70, agent_kind_npc, &f);
  a->species_id = 19767;
  a->buff_class[buff_class_cast_proc] = 1;  // so the activation hit is queued
  game_message m(0x72, 1);
  m.put<uint16_t>(2, 70);
  m.put<uint16_t>(10, 1);
  m.dispatch();
  take_events();
  hook_context c = registers();
  auto activation_hits = [&] {
    size_t n = 0;
    for (const combat_event& e : take_events()) n += e.ev.skill_id == 23281 && e.ev.result == result_activation_hit;
    return n;
  };
  handle_special_npc_tick(&c);
  EXPECT_EQ(a->cast.pseudo_skill, 23282u);
  handle_special_npc_tick(&c);
  handle_special_npc_tick(&c);
  EXPECT_EQ(activation_hits(), 1u);
  Sleep(170);
  handle_special_npc_tick(&c);
  EXPECT_EQ(activation_hits(), 1u);
  Sleep(170);
  m.put<uint16_t>(6, 1);  // not its own tick
  handle_special_npc_tick(&c);
  m.put<uint16_t>(6, 0);
  a->cast.active = 1;  // casting
  handle_special_npc_tick(&c);
  a->cast.active = 0;
  a->species_id = 17172;  // another species
  handle_special_npc_tick(&c);
  EXPECT_EQ(activation_hits(), 0u);
}

// The shutdown hook stops the worker threads and hides the windows.
TEST_F(hook_handlers, the_game_shutdown_stops_the_threads) {
  g_main_state.ui_hidden = 0;
  hook_context c = registers();
  handle_game_shutdown(&c);
  EXPECT_EQ(g_main_state.ui_hidden, 1);
  EXPECT_EQ(g_main_state.event_thread, INVALID_HANDLE_VALUE);
  EXPECT_EQ(g_main_state.agent_thread, INVALID_HANDLE_VALUE);
}

// The payload of a dispatch stays with the thread that dispatched it, for the
// hooks later in the game's processing of that message; another thread has
// its own (none until it dispatches); a payload that is gone (its memory
// unreadable) makes its hook do nothing, without a fault reaching the game.
TEST_F(hook_handlers, payloads_stay_with_their_thread_and_a_stale_one_does_nothing) {
  agent_record* dst = spawn_classified(80, agent_kind_player);
  game_message mine(0x74, 1);
  mine.put<uint32_t>(2, 41);
  mine.dispatch();
  struct other_thread {
    static DWORD WINAPI run(void*) {
      hook_context c = registers();
      capture_map_level(&c);  // no dispatch on this thread: nothing
      game_message theirs(0x74, 1);
      theirs.put<uint32_t>(2, 42);
      theirs.dispatch();
      capture_map_level(&c);
      return 0;
    }
  };
  g_main_state.map_level = 0;
  HANDLE t = CreateThread(nullptr, 0, other_thread::run, nullptr, 0, nullptr);
  WaitForSingleObject(t, 5000);
  CloseHandle(t);
  EXPECT_EQ(g_main_state.map_level, 42u);
  hook_context c = registers();
  capture_map_level(&c);  // this thread's message, after the other thread's dispatch
  EXPECT_EQ(g_main_state.map_level, 41u);
  EXPECT_EQ(get_dispatched_message()->payload, mine.payload);

  // the message is gone: its payload pointer names memory that is no more
  mine.frame_slot = get_unreadable_address();
  mine.dispatch();
  uint64_t faults = get_guard_fault_count();
  take_events();
  handle_buff_apply(&c);
  handle_effect_start(&c);
  handle_team_change(&c);
  capture_map_level(&c);
  EXPECT_GT(get_guard_fault_count(), faults);  // read under a guard
  EXPECT_TRUE(take_events().empty());
  EXPECT_EQ(g_main_state.map_level, 41u);
  (void)dst;
}

}  // namespace

// The game message dispatch, the layout check and the message handlers, fed
// the game's message objects and payloads against the fake game.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "combat/agent_statistics.h"
#include "combat/attributes.h"
#include "combat/game_clock.h"
#include "foundation/guard.h"
#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "handler_fixture.h"

namespace {

// An event as the tests compare it: activation, state change, result, skill,
// value.
using event_summary = std::tuple<int, int, int, uint32_t, int32_t>;
std::vector<event_summary> summarise(const std::vector<combat_event>& events) {
  std::vector<event_summary> out;
  for (const combat_event& e : events)
    out.emplace_back(e.ev.activation, e.ev.state_change, e.ev.result, e.ev.skill_id, e.ev.value);
  return out;
}
event_summary hit(uint8_t result, uint32_t skill, int32_t value) { return {0, 0, result, skill, value}; }
// an activation the game ended (stopped: it ran its course) or cut short
event_summary cast_end(uint8_t result, uint32_t skill, bool stopped) {
  return {stopped ? activation_finished : activation_reset, 0, result, skill, 0};
}
event_summary cast_start(uint8_t kind, uint32_t skill) { return {activation_start, 0, kind, skill, 0}; }
event_summary state(uint8_t code) { return {0, code, 0, 0, 0}; }
// a cast of kind 1, 4 or 5 of a skill without a threshold ends as it starts
event_summary instant_end(uint32_t skill) { return {activation_reset, 0, 1, skill, 0}; }

// The value of an activation's elapsed time is left out of the comparison.
std::vector<event_summary> without_cast_times(std::vector<event_summary> v) {
  for (event_summary& e : v)
    if (std::get<0>(e) != 0) std::get<4>(e) = 0;
  return v;
}

uint32_t received_type;
void* received_payload;
int received_calls;
void record_message(void* payload, void*, uint32_t type) {
  received_payload = payload;
  received_type = type;
  received_calls++;
}

class game_messages : public handler_test {
 protected:
  agent_record* target = nullptr;  // the agent the messages are about (instance 90)
  agent_record* source = nullptr;  // the agent the sub-records name (instance 91)
  fake_agent* target_fake = nullptr;

  void SetUp() override {
    handler_test::SetUp();
    install_message_handlers(ctx);
    target = spawn_classified(90, agent_kind_player, &target_fake);
    source = spawn_classified(91, agent_kind_npc);
    received_calls = 0;
    take_events();
  }
  // the target casts something (a cast of kind 2 runs until it is ended), so
  // an activation end has a cast to end
  void start_cast(uint32_t skill_id = 4000) {
    emit_activation_start(target, skill_id, 2, nullptr);
    take_events();
  }
  size_t error_messages() { return get_error_window_requests(); }
};

TEST_F(game_messages, the_dispatch_keeps_the_message_counts_it_and_calls_the_handler_of_its_type) {
  ctx->message_handler_table[500] = reinterpret_cast<void*>(record_message);
  ctx->message_counter = 0x1FE;
  game_message m(500, 1);
  m.dispatch();
  EXPECT_EQ(received_calls, 1);
  EXPECT_EQ(received_type, 500u);
  EXPECT_EQ(received_payload, m.payload);
  EXPECT_EQ(g_main_state.current_message, &m.object);
  EXPECT_EQ(g_main_state.current_payload, m.payload);
  EXPECT_EQ(ctx->message_counter, 0x1FFu);
  m.dispatch();
  EXPECT_EQ(ctx->message_counter, 0x100u);  // the low byte wraps alone

  // a type beyond the table, an unreadable message: no handler, no fault
  game_message beyond(70000, 1);
  beyond.dispatch();
  hook_context c = registers();
  c.rbx = reinterpret_cast<uint64_t>(get_unreadable_address());
  c.rbp = reinterpret_cast<uint64_t>(&m.frame_slot) + 0x18;
  dispatch_game_message(&c);
  EXPECT_EQ(received_calls, 2);
  EXPECT_EQ(ctx->message_counter, 0x102u);

  // the handlers installed: exactly the combat messages' types
  std::vector<uint32_t> installed;
  ctx->message_handler_table[500] = nullptr;
  for (uint32_t t = 0; t < 65536; t++)
    if (ctx->message_handler_table[t]) installed.push_back(t);
  EXPECT_EQ(installed, (std::vector<uint32_t>{32, 33, 35, 57, 62, 67, 71, 76, 84}));
}

TEST_F(game_messages, a_coded_message_is_kept_and_handed_to_the_handler_of_its_code) {
  ctx->coded_handler_table[0x1234] = reinterpret_cast<void*>(record_message);
  uint8_t payload[8] = {0x34, 0x12, 9, 9};
  hook_context c = registers();
  c.rsi = reinterpret_cast<uint64_t>(payload);
  c.rdx = 0x55;
  c.rsp = 0x66;
  dispatch_coded_message(&c);
  EXPECT_EQ(g_main_state.coded_message_values[0], c.rsi);
  EXPECT_EQ(g_main_state.coded_message_values[1], 0x55u);
  EXPECT_EQ(g_main_state.coded_message_values[2], 0x66u);
  EXPECT_EQ(received_calls, 1);
  EXPECT_EQ(received_type, 0x1234u);
  c.rsi = reinterpret_cast<uint64_t>(get_unreadable_address());
  dispatch_coded_message(&c);
  EXPECT_EQ(received_calls, 1);
  ctx->coded_handler_table[0x1234] = nullptr;
}

// A handler whose message reports another layout value than the one it was
// built for reports it once (text log and channel 9), disables processing and
// never does its work; every handler has its own mark.
TEST_F(game_messages, a_layout_mismatch_is_reported_once_per_handler_and_disables_processing) {
  struct layout_case {
    uint32_t type, expected, mark;
  };
  const layout_case cases[] = {{33, 17, mark_message_33}, {35, 38, mark_message_35}, {57, 62, mark_message_57},
                               {62, 30, mark_message_62}, {67, 69, mark_message_67}, {84, 22, mark_message_84},
                               {71, 14, mark_message_71}, {76, 9, mark_message_76}};
  log_file log(L"game_messages_log", L"kestrix.log");
  for (const layout_case& l : cases) {
    SCOPED_TRACE(l.type);
    g_main_state.processing_disabled = 0;
    size_t errors = error_messages();
    game_message m(l.type, l.expected + 1);
    m.put<uint16_t>(2, 90);
    m.payload[13] = 13;  // a sub-kind with work where there is one
    m.sub[0] = '2';
    m.dispatch();
    EXPECT_EQ(error_messages(), errors + 1);
    char want[160];
    snprintf(want, sizeof want, "<c=#FF6060>error</c>: data mismatch (0x%x), expected 0x%x but got 0x%x", l.type,
             l.expected, l.expected + 1);
    EXPECT_STREQ(newest_message(9)->text, want);
    EXPECT_EQ(g_main_state.mismatch_warned[l.mark], 1u);
    EXPECT_EQ(g_main_state.processing_disabled, 1u);
    g_main_state.processing_disabled = 0;
    m.dispatch();  // silently ignored from now on
    EXPECT_EQ(error_messages(), errors + 1);
    EXPECT_EQ(g_main_state.processing_disabled, 0u);
  }
  EXPECT_EQ(g_main_state.layout_mismatch, 1u);
  EXPECT_TRUE(take_events().empty());
  std::string text = log.read();
  EXPECT_NE(text.find("error: data mismatch (0x54)"), std::string::npos) << text;
  EXPECT_NE(text.find("error: data mismatch (0x21)"), std::string::npos) << text;

  // the map message's own forms
  game_message map(77, 21);
  map.dispatch();
  hook_context c = registers();
  handle_map_message(&c);
  EXPECT_STREQ(newest_message(9)->text, "<c=#FF6060>error</c>: map data mismatch, expected 0x14 but got 0x15");
  EXPECT_NE(log.read().find("error: map data mismatch"), std::string::npos);
  EXPECT_EQ(g_main_state.mismatch_warned[mark_map_message], 1u);
}

// The combat message (84): each sub-kind of its sub-record as one row; the
// rows give the sub-record and the events expected.
TEST_F(game_messages, combat_results_become_their_events) {
  struct result_case {
    const char* name;
    std::function<void(game_message&)> fill;
    bool casting;  // the target casts skill 4000 first
    std::vector<event_summary> want;
  };
  auto sub = [](uint8_t kind) {
    return [kind](game_message& m) { m.sub[0] = kind; };
  };
  auto with = [](uint8_t kind, std::function<void(game_message&)> more) {
    return [kind, more](game_message& m) {
      m.sub[0] = kind;
      more(m);
    };
  };
  const result_case cases[] = {
      {"block, the skill's fallback", with('-', [](game_message& m) { m.put_sub<uint16_t>(1, 91); }), false,
       {hit(3, 23286, 0)}},
      {"evade of a skill", with('8', [](game_message& m) { m.put_sub<uint32_t>(5, 777); }), false, {hit(4, 777, 0)}},
      {"interrupt", sub('<'), true, {hit(5, 23291, 0), cast_end(8, 4000, true)}},
      {"absorb", sub('='), false, {hit(6, 23292, 0)}},
      {"miss", sub('B'), false, {hit(7, 23293, 0)}},
      {"defiance damage", with('0', [](game_message& m) { m.put_sub<float>(5, 1.5f); }), false,
       {hit(10, 23276, 1500)}},
      {"defiance damage of none", sub('0'), false, {}},
      {"defiance damage, second form", with(0x87, [](game_message& m) { m.put_sub<float>(5, 2.25f); }), false,
       {hit(10, 23276, 2250)}},
      {"a strike, critical",
       with('2',
            [](game_message& m) {
              m.put_sub<uint32_t>(5, 5491);
              m.put_sub<int32_t>(11, 1234);
              m.put_sub<int32_t>(15, 100);
              m.sub[19] = 0x01;
            }),
       false, {hit(1, 5491, 1334)}},
      {"a strike, glancing over critical",
       with('2', [](game_message& m) { m.put_sub<int32_t>(11, 50); m.sub[19] = 0x11; }), false, {hit(2, 23287, 50)}},
      {"a strike of the second form",
       with(0x8E, [](game_message& m) { m.put_sub<float>(1, 321.9f); m.put_sub<uint32_t>(9, 888); }), false,
       {hit(0, 888, 321)}},
      {"an activation ended (E)", sub('E'), true, {cast_end(5, 4000, false)}},
      {"an activation ended (F)", sub('F'), true, {cast_end(6, 4000, true)}},
      {"an activation ended (G)", sub('G'), true, {cast_end(4, 4000, true)}},
      {"weapons drawn", with('1', [](game_message& m) { m.sub[1] = 3; }), true,
       {cast_end(7, 4000, false), cast_start(3, 23284), cast_end(5, 23284, false)}},
      {"weapons stowed", with('1', [](game_message& m) { m.sub[1] = 2; }), false,
       {cast_start(3, 23285), cast_end(5, 23285, false)}},
      {"another weapon change: only the cast ends", with('1', [](game_message& m) { m.sub[1] = 5; }), true,
       {cast_end(7, 4000, false)}},
      {"an effect ends", with('5', [](game_message& m) { m.put_sub<uint32_t>(1, 31); }), false,
       {{0, state_effect, 0, 0, 0}}},
      {"a vector, moving", with('L', [](game_message& m) { m.put_sub<float>(10, 0.5f); }), false,
       {{0, state_vector_flag, 0, 0, 1}}},
      {"a vector, still", sub('L'), false, {{0, state_vector_flag, 0, 0, 0}}},
      {"an unknown sub-kind", sub('Z'), true, {}},
  };
  for (const result_case& r : cases) {
    SCOPED_TRACE(r.name);
    target->cast.active = 0;
    if (r.casting) start_cast();
    game_message m(84, 22);
    m.put<uint16_t>(2, 90);
    m.put<uint32_t>(4, 1000);
    r.fill(m);
    m.dispatch();
    std::vector<combat_event> events = take_events();
    EXPECT_EQ(without_cast_times(summarise(events)), without_cast_times(r.want));
    for (const combat_event& e : events)
      if (e.ev.result <= result_miss && !e.ev.activation && !e.ev.state_change && e.ev.skill_id != 888) {
        EXPECT_EQ(dst_of(e), target);
      }
  }
  // the strike's source and shield
  game_message m(84, 22);
  m.put<uint16_t>(2, 90);
  m.sub[0] = '2';
  m.put_sub<uint16_t>(1, 91);
  m.put_sub<int32_t>(11, 700);
  m.put_sub<int32_t>(15, 300);
  m.dispatch();
  std::vector<combat_event> e = take_events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(src_of(e[0]), source);
  EXPECT_EQ(e[0].ev.overstack, 300u);
  // no sub-record: nothing
  m.set_pointer(14, nullptr);
  m.dispatch();
  EXPECT_TRUE(take_events().empty());
}

// Downs and deaths: the counters, the squad's counts, the state changes and
// the blows; a profession-6 player under buff 5620 does not count its down.
TEST_F(game_messages, downs_and_deaths_count_and_a_rallying_down_does_not) {
  target->in_squad = 1;
  auto fall = [&](uint8_t kind) {
    game_message m(84, 22);
    m.put<uint16_t>(2, 90);
    m.sub[0] = kind;
    m.put_sub<uint16_t>(8, 91);
    m.dispatch();
    return take_events();
  };
  long downs = g_squad_fall_counts.downs, deaths = g_squad_fall_counts.deaths;
  uint32_t before = get_tick_ms();
  std::vector<combat_event> e = fall('4');
  EXPECT_EQ(summarise(e), (std::vector<event_summary>{state(state_change_down), hit(9, 23289, 0)}));
  EXPECT_EQ(src_of(e[1]), source);
  EXPECT_EQ(target->stats.fight_counters[stat_counter::times_downed], 1.0f);
  EXPECT_EQ(g_squad_fall_counts.downs, downs + 1);
  EXPECT_GE(target->last_downed_time - before, 0u);
  EXPECT_LE(target->last_downed_time - before, 1000u);

  e = fall('3');
  EXPECT_EQ(summarise(e), (std::vector<event_summary>{state(state_change_dead), hit(8, 23288, 0)}));
  EXPECT_EQ(target->stats.total_counters[stat_counter::times_died], 1.0f);
  EXPECT_EQ(g_squad_fall_counts.deaths, deaths + 1);

  // up again only while not alive: the byte says whether it rallied at once
  target_fake->character->vital_state = 2;
  e = fall('I');
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ev.state_change, state_change_up);
  EXPECT_EQ(e[0].ev.off_cycle, 0);
  target_fake->character->vital_state = 0;
  EXPECT_TRUE(fall('I').empty());

  target->profession = 6;
  set_buff_bit(target, 5620, 1);
  target->down_window_start = 0;
  before = get_tick_ms();
  e = fall('4');
  EXPECT_EQ(summarise(e), (std::vector<event_summary>{state(state_change_down), hit(9, 23289, 0)}));
  EXPECT_EQ(target->stats.fight_counters[stat_counter::times_downed], 1.0f);
  EXPECT_EQ(g_squad_fall_counts.downs, downs + 1);
  uint32_t window = (uint32_t)target->down_window_start - before;
  EXPECT_GE(window, 2000u);
  EXPECT_LE(window, 3000u);
  target_fake->character->vital_state = 2;
  e = fall('I');
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].ev.off_cycle, 1);  // up at once
}

// The crowd-control message (35) and the movement-control message (57).
TEST_F(game_messages, control_messages_become_pseudo_skill_hits_and_casts) {
  struct control_case {
    uint32_t type, layout;
    uint8_t kind;
    std::function<void(game_message&)> fill;
    bool casting;
    std::vector<event_summary> want;
  };
  const control_case cases[] = {
      {35, 38, 13, [](game_message& m) { m.put_sub<int32_t>(2, 4100); }, true,
       {cast_end(3, 4000, true), cast_start(1, 4100), instant_end(4100)}},
      {35, 38, 12, [](game_message& m) { m.put_sub<int16_t>(10, 900); }, false, {hit(12, 23300, 900)}},
      {35, 38, 9, [](game_message& m) { m.put_sub<int16_t>(7, 20); }, false, {hit(12, 23294, 200 + 20 + 1000)}},
      {35, 38, 8, [](game_message& m) { m.put_sub<int16_t>(6, 44); }, false, {hit(12, 23296, 44)}},
      {35, 38, 0, [](game_message&) {}, false, {}},
      {57, 62, 14, [](game_message& m) { m.put_sub<int16_t>(12, 1000); }, false, {hit(12, 23297, 1000)}},
      {57, 62, 14, [](game_message&) {}, false, {}},
      {57, 62, 13, [](game_message& m) { m.put_sub<int32_t>(2, 4200); }, true,
       {cast_end(16, 4000, true), cast_start(4, 4200), instant_end(4200)}},
      {57, 62, 12, [](game_message& m) { m.put_sub<int16_t>(10, 500); }, false, {hit(12, 23295, 500)}},
      {57, 62, 8, [](game_message& m) { m.put_sub<int16_t>(6, 33); }, false, {hit(12, 23298, 33)}},
  };
  for (const control_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.type) + "/" + std::to_string(k.kind));
    target->cast.active = 0;
    if (k.casting) start_cast();
    game_message m(k.type, k.layout);
    m.put<uint16_t>(2, 90);
    m.put<uint32_t>(4, 2000);
    m.payload[13] = k.kind;
    m.put<uint16_t>(34, 200);  // value c of message 35
    k.fill(m);
    m.dispatch();
    std::vector<event_summary> got = without_cast_times(summarise(take_events()));
    std::vector<event_summary> want = without_cast_times(k.want);
    // a crowd-control hit of 35 ends the target's cast too (none runs here)
    EXPECT_EQ(got, want);
  }
}

TEST_F(game_messages, dodges_kind_five_casts_and_stunbreaks) {
  // 71: the exact floats start the dodge; 391.0 does not; another float ends it
  auto movement = [&](float f, uint8_t byte = 0) {
    game_message m(71, 14);
    m.put<uint16_t>(2, 90);
    m.payload[9] = byte;
    m.put<float>(10, f);
    m.dispatch();
    return without_cast_times(summarise(take_events()));
  };
  EXPECT_TRUE(movement(391.0f).empty());
  EXPECT_EQ(movement(391.02f), (std::vector<event_summary>{cast_start(2, 23275)}));
  EXPECT_EQ(target->pseudo_cast, 1);
  EXPECT_TRUE(movement(367.0f, 1).empty());  // byte +9 set: not a dodge message
  EXPECT_EQ(movement(12.0f), (std::vector<event_summary>{cast_end(5, 23275, false)}));
  EXPECT_EQ(target->pseudo_cast, 0);
  EXPECT_TRUE(movement(12.0f).empty());

  // 67: a kind-5 cast, which message 76 ends
  game_message cast(67, 69);
  cast.put<uint16_t>(2, 90);
  cast.payload[13] = 13;
  cast.put_sub<int32_t>(2, 4300);
  cast.dispatch();
  EXPECT_EQ(without_cast_times(summarise(take_events())),
            (std::vector<event_summary>{cast_start(5, 4300), instant_end(4300)}));
  EXPECT_EQ(target->message_bytes[1], 1);
  start_cast(4301);

  // 76: the cast ends; a stun window around now on a living agent that was not
  // downed in the last second gives a stunbreak with the time left, once
  uint32_t now = get_tick_ms();
  target->stun_window[0] = now - 100;
  target->stun_window[1] = now + 5000;
  target->last_downed_time = now - 5000;
  game_message control(76, 9);
  control.put<uint16_t>(2, 90);
  control.dispatch();
  std::vector<combat_event> e = take_events();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].ev.activation, activation_finished);
  EXPECT_EQ(e[0].ev.result, 15);
  EXPECT_EQ(e[1].ev.state_change, state_stunbreak);
  EXPECT_GT(e[1].ev.value, 4000);
  EXPECT_LE(e[1].ev.value, 5000);
  EXPECT_EQ(target->stun_window[1], 0u);
  struct window_case {
    const char* name;
    int32_t start, end, downed_ago;
  };
  const window_case no_break[] = {{"before the window", 100, 5000, 5000},
                                  {"after the window", -5000, -100, 5000},
                                  {"downed half a second ago", -100, 5000, 500}};
  for (const window_case& w : no_break) {
    SCOPED_TRACE(w.name);
    now = get_tick_ms();
    target->stun_window[0] = now + w.start;
    target->stun_window[1] = now + w.end;
    target->last_downed_time = now - w.downed_ago;
    control.dispatch();
    EXPECT_TRUE(with_state(take_events(), state_stunbreak).empty());
  }
}

TEST_F(game_messages, messages_33_and_62_end_casts_and_count_in_combat) {
  start_cast();
  game_message m(33, 17);
  m.set_pointer(14, nullptr);  // this message has no sub-record
  m.put<uint16_t>(2, 90);
  m.payload[8] = 0x72;
  m.dispatch();
  EXPECT_TRUE(take_events().empty());  // u64 +9 is 0
  m.put<uint64_t>(9, 1);
  m.dispatch();
  EXPECT_EQ(without_cast_times(summarise(take_events())), (std::vector<event_summary>{cast_end(12, 4000, true)}));

  game_message count(62, 30);
  count.put<uint16_t>(2, 90);
  count.dispatch();
  EXPECT_EQ(target->stats.type62_count, 0u);
  target->in_combat = 1;
  count.dispatch();
  count.dispatch();
  EXPECT_EQ(target->stats.type62_count, 2u);
}

// The map message: the map fields when the message's map matches what the
// game code has in rax, the map clock through the message's chain, the
// server clock cleared; the totals reset with reset_on_mapchange either way.
TEST_F(game_messages, the_map_message_takes_the_map_and_clears_the_clock) {
  struct block {
    uint8_t pad[0x70];
    uint32_t clock;
  } clock_block = {{0}, 7200};
  struct link {
    uint8_t pad[0x28];
    block* b;
  } map_link = {{0}, &clock_block};
  record_server_tick(5000);
  ASSERT_NE(g_main_state.last_tick_time, 0u);
  target->stats.total_counters[0] = 5.0f;
  g_settings.reset_on_mapchange = 0;
  game_message m(77, 20);
  m.object.map_link = &map_link;
  m.put<uint32_t>(6, 0x40000000u | 1062);
  m.put<uint16_t>(10, 3);
  m.put<uint16_t>(12, 0x2A);
  m.dispatch();
  hook_context c = registers();
  c.rax = 1062;
  handle_map_message(&c);
  EXPECT_EQ(g_main_state.map_message_id, 1062);
  EXPECT_EQ(g_main_state.shard_id, 3);
  EXPECT_EQ(g_main_state.shard_hex, 0x2A);
  EXPECT_EQ(g_main_state.map_clock_value, 7200u);
  EXPECT_EQ(g_main_state.last_tick_time, 0u);
  EXPECT_EQ(target->stats.total_counters[0], 5.0f);

  g_settings.reset_on_mapchange = 1;
  m.put<uint32_t>(6, 1063);
  clock_block.clock = 9;
  map_link.b = nullptr;  // no clock block: the clock stays
  handle_map_message(&c);
  EXPECT_EQ(g_main_state.map_message_id, 1062);
  EXPECT_EQ(g_main_state.map_clock_value, 7200u);
  EXPECT_EQ(target->stats.total_counters[0], 0.0f);

  // without a payload on this thread: nothing at all
  *get_dispatched_message() = dispatched_message{};
  record_server_tick(6000);
  handle_map_message(&c);
  EXPECT_NE(g_main_state.last_tick_time, 0u);
}

// A payload or sub-record whose readable bytes end right behind what its
// reader takes is read whole; one byte fewer (the rest on a page that cannot
// be read) makes the reader do nothing, under the guard, without a fault.
TEST_F(game_messages, a_payload_or_sub_record_cut_short_by_unreadable_memory_is_not_used) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const uint32_t page = info.dwPageSize;
  uint8_t* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(region, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(region + page, page, PAGE_NOACCESS, &old));
  // the first n bytes of a block, placed so that they end where the page does
  auto at_page_end = [&](const uint8_t* bytes, uint32_t n) {
    uint8_t* at = region + page - n;
    std::memcpy(at, bytes, n);
    return at;
  };

  struct cut_case {
    const char* name;
    uint32_t type;     // the message type (0x70: no handler, a hook reads the payload)
    bool cut_sub;      // the sub-record is cut, else the payload
    uint32_t extent;   // the bytes its reader takes
    std::function<void(game_message&)> fill;
    std::function<void()> hook;  // the hook that reads the payload after the dispatch, if any
  };
  auto fill_strike = [](game_message& m) {
    m.put<uint16_t>(2, 90);
    m.sub[0] = '2';
    m.put_sub<uint16_t>(1, 91);
    m.put_sub<int32_t>(11, 900);
  };
  const cut_case cases[] = {
      {"a strike's payload (84)", 84, false, 22, fill_strike, nullptr},
      {"a strike's sub-record (84)", 84, true, 20, fill_strike, nullptr},
      {"a death's sub-record (84)", 84, true, 10,
       [](game_message& m) {
         m.put<uint16_t>(2, 90);
         m.sub[0] = '3';
         m.put_sub<uint16_t>(8, 91);
       },
       nullptr},
      {"a pseudo-skill hit's payload (35)", 35, false, 36,
       [](game_message& m) {
         m.put<uint16_t>(2, 90);
         m.payload[13] = 8;
         m.put_sub<uint16_t>(2, 91);
         m.put_sub<int16_t>(6, 300);
       },
       nullptr},
      {"a buff application's payload", 0x70, false, 25,
       [](game_message& m) {
         m.put<uint16_t>(2, 90);
         m.put<uint16_t>(6, 91);
         m.put<uint32_t>(10, 740);
         m.put<uint32_t>(14, 1);
         m.put<uint16_t>(23, 4000);
       },
       [] {
         hook_context c = registers();
         handle_buff_apply(&c);
       }},
      {"an effect's payload", 0x70, false, 54,
       [](game_message& m) {
         m.put<int32_t>(2, 3100);
         m.put<uint16_t>(7, 91);
       },
       [] {
         hook_context c = registers();
         handle_effect_start(&c);
       }},
  };
  for (const cut_case& k : cases) {
    for (uint32_t readable : {k.extent, k.extent - 1}) {
      SCOPED_TRACE(std::string(k.name) + ", readable bytes " + std::to_string(readable));
      game_message m(k.type, k.type == 84 ? 22 : k.type == 35 ? 38 : 1);
      k.fill(m);
      if (k.cut_sub) m.set_pointer(14, at_page_end(m.sub, readable));
      if (!k.cut_sub) m.frame_slot = at_page_end(m.payload, readable);
      take_events();
      uint64_t faults = get_guard_fault_count();
      m.dispatch();
      if (k.hook) k.hook();
      std::vector<combat_event> events = take_events();
      if (readable == k.extent) {
        EXPECT_FALSE(events.empty());
        EXPECT_EQ(get_guard_fault_count(), faults);
      } else {
        EXPECT_TRUE(events.empty());
        EXPECT_GT(get_guard_fault_count(), faults);
      }
    }
  }
  *get_dispatched_message() = dispatched_message{};
  VirtualFree(region, 0, MEM_RELEASE);
}

}  // namespace

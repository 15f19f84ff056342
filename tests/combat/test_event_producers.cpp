// Every producer against the exact 104-byte event it must queue.
#include <functional>

#include "combat_fixture.h"

namespace {

// a: the player, in the squad; b: the NPC
class producers : public agent_pair_test {
 public:
  agent_record* c = nullptr;  // attack target owned by b

  // The base SetUp runs first because the lines below write through a and b. The numbers set here
  // come back in the expected events, so changing one means changing the case that reads it.
  void SetUp() override {
    agent_pair_test::SetUp();
    // Subgroup 2, elite 55 and profession 4 differ from one another, so the combat enter case
    // would show two swapped fields. It expects them in dst, buff_damage and value.
    a->subgroup = 2;
    a->elite = 55;
    a->profession = 4;
    a->in_squad = 1;
    c = make_agent(303, agent_kind_attack_target);
    // The attack target case expects this owner in dst, next to c itself in src.
    c->owner = b;
    skill_entry* s = skill(700);
    s->buff_class = 5;
    s->has_base_data = 1;
    skill(100)->initialised = 1;
    // Cast times are in seconds and the events carry milliseconds. In the activation start case
    // the second time, 0.75, becomes value 750 and the first, 1.25, becomes buff_damage 1250, so
    // the order is crossed.
    skill(100)->first_cast_time = 1.25f;
    skill(100)->second_cast_time = 0.75f;
    skill(100)->threshold = 0.5f;
  }
};

// One row of the table. The name labels failures, produce makes the call under test, and expected
// builds the event to compare with. Both functions take the fixture as an argument, so the rows
// can be built once and still read the agents as they are when the row runs.
struct producer_case {
  const char* name;
  std::function<void(producers&)> produce;
  std::function<combat_event(producers&)> expected;
};

// Runs the rows in order on one fixture, and each row must queue one event. Agent fields written
// by a row stay set for the rows after it, so a new row must not rely on untouched agents.
TEST_F(producers, each_producer_queues_its_exact_event) {
  // Static, so the lambdas below can use it without a capture. The three values have exact float
  // forms, which lets the events be compared bit for bit, and they differ in size and sign so that
  // swapped axes show.
  static const float place[3] = {1.0f, -2.0f, 3.5f};
  // place's x and y in one word, x in the low half, as the events carry them
  static const uint64_t place_xy = bits_of(place[0]) | (uint64_t(bits_of(place[1])) << 32);
  // The buff rows share this entry and its duration of 5000. The change row passes 6500, yet the
  // remove and reset rows after it still expect 5000, so a producer must read the entry and leave
  // its duration alone.
  layout_buff_entry* entry = add_fake_buff(fa, 700, 5000, 0, 0, 9);
  entry->stack_id = 9;
  layout_content* marker = add_fake_content(289, 5);
  marker->value20 = 77;
  // Wider than a byte on purpose: the marker set row expects just the low byte, 0x34, in buff.
  marker->marker_flag = 0x1234;
  g_later_hooks.get_log_prof = [](agent_record* r) -> int32_t { return r->profession; };
  // The fraction shows that the maximum is cut and not rounded: the NPC spawn row expects 5000,
  // where rounding would give 5001.
  g_later_hooks.get_max_health = [](agent_record*, int) { return 5000.9f; };

  // The entry and marker pointers are captured by value, so those lambdas don't depend on the
  // local variables themselves, just on the objects they point to.
  std::vector<producer_case> cases = {
      {"extension event",
       [](producers&) {
         evtc_event given;
         // A non-zero fill tells a field that was copied from one that was left cleared.
         std::memset(&given, 0x5A, sizeof(given));
         queue_extension_event(&given);
       },
       [](producers&) {
         combat_event e = blank_event(0x0307);
         std::memset(&e.ev, 0x5A, sizeof(e.ev));
         return e;
       }},
      {"activation start",
       [](producers& t) { emit_activation_start(t.a, 100, 2, place); },
       [](producers& t) {
         combat_event e = blank_event(0x0004);
         e.ev.src = as_word(t.a);
         e.ev.skill_id = 100;
         e.ev.value = 750;
         e.ev.buff_damage = 1250;
         e.ev.result = 2;
         e.ev.activation = 1;
         e.ev.dst = place_xy;
         // The third coordinate goes to overstack here, since value already holds a cast time. The
         // facing, position and velocity rows put it in value.
         e.ev.overstack = bits_of(3.5f);
         return e;
       }},
      {"attack target",
       [](producers& t) { emit_attack_target(t.c); },
       [](producers& t) {
         combat_event e = blank_event(0x00E1);
         e.ev.src = as_word(t.c);
         e.ev.dst = as_word(t.b);
         e.ev.state_change = 23;
         return e;
       }},
      {"barrier",
       [](producers& t) {
         // The fraction is sent in ten-thousandths: 0.25 * 10000 gives the 2500 expected in dst.
         t.b->barrier_fraction = 0.25f;
         emit_barrier_update(t.b);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         e.ev.dst = 2500;
         e.ev.state_change = 38;
         return e;
       }},
      {"buff activated",
       [entry](producers& t) { emit_buff_activated(t.a, entry, 3000); },
       [](producers& t) {
         combat_event e = blank_event(0x0004);
         e.ev.src = as_word(t.a);
         e.ev.dst = 9;
         e.ev.value = 3000;
         // The entry's duration less the one passed in: 5000 - 3000 = 2000.
         e.ev.buff_damage = 2000;
         e.ev.skill_id = 700;
         e.ev.state_change = 27;
         return e;
       }},
      {"buff apply",
       [](producers& t) { emit_buff_apply(t.a, t.b, 700, 1, 9, 4000, 0); },
       [](producers& t) {
         combat_event e = blank_event(0x0000);
         e.ev.src = as_word(t.a);
         e.ev.dst = as_word(t.b);
         e.ev.skill_id = 700;
         e.ev.shields = 1;
         // The stack id travels in pad. The 9 used here fits in the first byte, so the bytes after
         // it keep their blank value.
         e.ev.pad[0] = 9;
         e.ev.value = 4000;
         e.ev.buff = 1;
         return e;
       }},
      {"buff change",
       [entry](producers& t) { emit_buff_change(t.a, entry, 6500); },
       [](producers& t) {
         combat_event e = blank_event(0x0002);
         // The agent holding the buff goes in dst and src stays blank, unlike the activated and
         // reset rows, which put it in src.
         e.ev.dst = as_word(t.a);
         e.ev.skill_id = 700;
         // The difference between the new duration and the entry's own, 6500 - 5000 = 1500. The
         // new total is sent whole in overstack.
         e.ev.value = 1500;
         e.ev.overstack = 6500;
         e.ev.pad[0] = 9;
         e.ev.buff = 1;
         e.ev.off_cycle = 1;
         return e;
       }},
      {"buff damage",
       [](producers& t) { emit_buff_damage(t.a, t.b, 700, 2, 321); },
       [](producers& t) {
         combat_event e = blank_event(0x0000);
         e.ev.src = as_word(t.a);
         e.ev.dst = as_word(t.b);
         e.ev.skill_id = 700;
         // A buff tick carries its amount in buff_damage and leaves value blank, while a direct
         // hit uses value. The 2 passed before the amount comes out in off_cycle.
         e.ev.buff_damage = 321;
         e.ev.buff = 1;
         e.ev.off_cycle = 2;
         return e;
       }},
      {"buff remove single",
       [entry](producers& t) { emit_buff_remove(t.b, t.a, 700, 9, 2, entry); },
       [](producers& t) {
         combat_event e = blank_event(0x0000);
         e.ev.src = as_word(t.b);
         e.ev.dst = as_word(t.a);
         e.ev.pad[0] = 9;
         e.ev.skill_id = 700;
         e.ev.buff = 1;
         e.ev.buff_remove = 2;
         // Both value and buff_damage are expected to hold the entry's 5000.
         e.ev.value = 5000;
         e.ev.buff_damage = 5000;
         return e;
       }},
      {"buff reset",
       [entry](producers& t) { emit_buff_reset(t.a, entry, 0); },
       [](producers& t) {
         combat_event e = blank_event(0x0004);
         e.ev.src = as_word(t.a);
         e.ev.skill_id = 700;
         // The call passes 0 as its last argument, yet value is expected to be 1. The entry's
         // duration goes to overstack.
         e.ev.value = 1;
         e.ev.overstack = 5000;
         e.ev.pad[0] = 9;
         e.ev.state_change = 28;
         return e;
       }},
      {"generic state change",
       [](producers& t) { emit_state_change(t.a, 3, 7); },
       [](producers& t) {
         combat_event e = blank_event(0x0805);
         e.ev.src = as_word(t.a);
         e.ev.state_change = 3;
         e.ev.off_cycle = 7;
         return e;
       }},
      {"defiance percent",
       [](producers& t) { emit_defiance_percent(t.b, 0.5f); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         // The raw float bits are sent, not a scaled integer as for health and barrier, so a
         // reader has to turn value back into a float.
         e.ev.value = int32_t(bits_of(0.5f));
         e.ev.state_change = 35;
         return e;
       }},
      {"defiance state",
       [](producers& t) { emit_defiance_state(t.b, 2); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         e.ev.value = 2;
         e.ev.state_change = 34;
         return e;
       }},
      {"despawn",
       [](producers& t) { emit_agent_despawn(t.b); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         e.ev.state_change = 7;
         return e;
       }},
      {"direct hit",
       [](producers& t) { emit_direct_hit(t.a, t.b, 800, 1000, 200, 0); },
       [](producers& t) {
         combat_event e = blank_event(0x0000);
         e.ev.src = as_word(t.a);
         e.ev.dst = as_word(t.b);
         e.ev.skill_id = 800;
         // The total includes the shielded part, 1000 + 200 = 1200. The 200 is also sent alone in
         // overstack, and shields becomes 1 as a flag and not an amount.
         e.ev.value = 1200;
         e.ev.overstack = 200;
         e.ev.shields = 1;
         return e;
       }},
      {"effect",
       [](producers& t) {
         static const float turn[3] = {0.5f, -0.25f, 0.125f};
         emit_effect(t.a, t.b, 900, 0x11223344, 0x55667788, place, turn, nullptr, 9);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E1);
         e.ev.src = as_word(t.a);
         e.ev.dst = as_word(t.b);
         e.ev.value = int32_t(bits_of(1.0f));
         e.ev.buff_damage = int32_t(bits_of(-2.0f));
         e.ev.overstack = bits_of(3.5f);
         e.ev.skill_id = 900;
         uint32_t w1 = 0x11223344, w2 = 0x55667788;
         // The two ids are wider than the byte fields they are stored in. Each copy starts at the
         // named field and runs over the three bytes after it, so those fields lose their usual
         // meaning in this event.
         std::memcpy(&e.ev.iff, &w1, 4);
         std::memcpy(&e.ev.buff_remove, &w2, 4);
         e.ev.state_change = 51;
         e.ev.flanking = 9;
         // The turn is sent as thousandths in 16-bit integers: 0.5, -0.25 and 0.125 become 500,
         // -250 and 125. The six bytes start at shields and run on into the bytes behind it.
         int16_t o[3] = {500, -250, 125};
         std::memcpy(&e.ev.shields, o, 6);
         return e;
       }},
      {"combat enter",
       [](producers& t) { emit_combat_enter(t.a); },
       [](producers& t) {
         combat_event e = blank_event(0x0005);
         e.ev.src = as_word(t.a);
         e.ev.dst = 2;
         // Comes from the get_log_prof hook set above, which returns the agent's profession, 4.
         e.ev.value = 4;
         e.ev.buff_damage = 55;
         e.ev.state_change = 1;
         return e;
       }},
      {"combat exit",
       [](producers& t) { emit_combat_exit(t.a); },
       [](producers& t) {
         combat_event e = blank_event(0x0005);
         e.ev.src = as_word(t.a);
         e.ev.state_change = 2;
         return e;
       }},
      {"facing",
       [](producers& t) {
         std::memcpy(t.a->facing, place, sizeof(place));
         emit_facing_update(t.a);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         e.ev.dst = place_xy;
         e.ev.value = int32_t(bits_of(3.5f));
         e.ev.state_change = 21;
         return e;
       }},
      {"vector flag",
       [](producers& t) { emit_vector_flag(t.a, 1); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         e.ev.value = 1;
         e.ev.state_change = 55;
         return e;
       }},
      {"maximum health",
       [](producers& t) {
         t.b->max_health = 12345.7f;
         emit_max_health_update(t.b);
       },
       [](producers& t) {
         combat_event e = blank_event(0x00E5);
         e.ev.src = as_word(t.b);
         // Cut, not rounded: 12345.7 gives 12345.
         e.ev.dst = 12345;
         e.ev.state_change = 12;
         return e;
       }},
      {"health",
       [](producers& t) {
         t.b->health_fraction = 0.5f;
         emit_health_update(t.b);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         // This is the fraction in ten-thousandths, 0.5 * 10000, and not the hook's maximum
         // health, which happens to give the same number.
         e.ev.dst = 5000;
         e.ev.state_change = 8;
         return e;
       }},
      {"combat pulse",
       [](producers& t) { emit_combat_pulse(t.a); },
       [](producers& t) {
         combat_event e = blank_event(0x002D);
         e.ev.src = as_word(t.a);
         e.ev.state_change = 48;
         return e;
       }},
      {"marker set",
       [marker](producers& t) { emit_marker_change(t.a, marker); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         e.ev.value = 77;
         e.ev.buff = 0x34;
         e.ev.state_change = 37;
         return e;
       }},
      {"marker cleared",
       [](producers& t) { emit_marker_change(t.a, nullptr); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         // A null marker still queues an event with the same state change. With value and buff
         // left blank, a reader can tell it from a marker being set.
         e.ev.state_change = 37;
         return e;
       }},
      {"position",
       [](producers& t) {
         std::memcpy(t.a->position, place, sizeof(place));
         emit_position_update(t.a);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         e.ev.dst = place_xy;
         e.ev.value = int32_t(bits_of(3.5f));
         e.ev.state_change = 19;
         return e;
       }},
      {"reward",
       [](producers&) { emit_reward(5, 6); },
       [](producers&) {
         combat_event e = blank_event(0x03C7);
         e.ev.dst = 5;
         e.ev.value = 6;
         e.ev.state_change = 17;
         return e;
       }},
      {"spawn of an NPC",
       [](producers& t) { emit_agent_spawn(t.b); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         // Taken from the hook's 5000.9. The maximum health row has already set b's own max_health
         // to 12345.7, so reading that field instead would fail here.
         e.ev.value = 5000;
         e.ev.state_change = 6;
         return e;
       }},
      {"spawn of a player",
       [](producers& t) { emit_agent_spawn(t.a); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         // For a player value stays blank, although the hook would give a maximum for this agent
         // too.
         e.ev.state_change = 6;
         return e;
       }},
      {"stun break",
       [](producers& t) { emit_stunbreak(t.a, 1500); },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         e.ev.value = 1500;
         e.ev.state_change = 56;
         return e;
       }},
      {"targetable",
       [](producers& t) {
         t.b->targetable = 1;
         emit_targetable_change(t.b);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.b);
         e.ev.dst = 1;
         e.ev.state_change = 24;
         return e;
       }},
      {"team",
       [](producers& t) { emit_team_change(t.a, 3, 4); },
       [](producers& t) {
         combat_event e = blank_event(0x08C5);
         e.ev.src = as_word(t.a);
         e.ev.dst = 3;
         e.ev.value = 4;
         e.ev.state_change = 22;
         return e;
       }},
      {"velocity",
       [](producers& t) {
         std::memcpy(t.a->velocity, place, sizeof(place));
         emit_velocity_update(t.a);
       },
       [](producers& t) {
         combat_event e = blank_event(0x08E5);
         e.ev.src = as_word(t.a);
         e.ev.dst = place_xy;
         e.ev.value = int32_t(bits_of(3.5f));
         e.ev.state_change = 20;
         return e;
       }},
      {"weapon swap",
       [](producers& t) { emit_weapon_swap(t.a, 5); },
       [](producers& t) {
         combat_event e = blank_event(0x0005);
         e.ev.src = as_word(t.a);
         e.ev.dst = 5;
         e.ev.value = 3;  // the game's current set as read
         e.ev.state_change = 11;
         return e;
       }},
  };

  for (const producer_case& pc : cases) {
    SCOPED_TRACE(pc.name);
    // The clock is read on both sides of the call, so the event's time can be checked against a
    // range and not a fixed value.
    uint32_t t0 = timeGetTime();
    pc.produce(*this);
    uint32_t t1 = timeGetTime();
    std::vector<combat_event> got = take_events();
    // An assert and not an expect, because the next line reads the first element. A wrong count
    // therefore ends the test and the later rows don't run.
    ASSERT_EQ(got.size(), 1u);
    // The expected event is built after the call, with the queue already emptied by take_events
    // for the next row.
    expect_same_event(got[0], pc.expected(*this), t0, t1);
  }
}

// Kept out of the table because the elapsed time in value depends on the clock, so it needs a
// range check before the event can be compared as a whole.
TEST_F(producers, activation_end_queues_ms_and_progress_of_the_cast) {
  a->cast.active = 1;
  a->cast.entry = skill(100);
  a->cast.progress = 0.25f;
  a->cast.start = timeGetTime() - 300;
  uint32_t t0 = timeGetTime();
  emit_activation_end(a, 7, 0);
  uint32_t t1 = timeGetTime();
  std::vector<combat_event> got = take_events();
  ASSERT_EQ(got.size(), 1u);
  combat_event want = blank_event(0x0004);
  want.ev.src = as_word(a);
  want.ev.skill_id = 100;
  want.ev.activation = 5;
  // The progress in milliseconds, 0.25 * 1000. It is separate from the elapsed time, which is
  // about 300.
  want.ev.buff_damage = 250;
  want.ev.result = 7;
  EXPECT_GE(got[0].ev.value, 300);
  // The start was set before t0 was read, so t1 - t0 misses a little of the elapsed time. The
  // extra 20 ms covers that gap and the clock's step: with t1 - t0 at 5, up to 325 passes.
  EXPECT_LE(got[0].ev.value, 300 + int32_t(t1 - t0) + 20);
  // Once the range holds, the measured value is copied into the wanted event so that the
  // comparison below covers the other fields.
  want.ev.value = got[0].ev.value;
  expect_same_event(got[0], want, t0, t1);
  // Ending the cast must also clear the active flag on the agent.
  EXPECT_EQ(a->cast.active, 0);
}

TEST_F(producers, local_event_carries_records_amount_and_no_time) {
  layout_content* def = add_fake_content(63, 4321);
  local_combat_record r = {};
  r.type = 0;
  r.kind = 8;
  // The record names the fake agents, while the expected event holds a and b, so queuing has to
  // find the agent records that belong to them.
  r.src_agent = fa->agent;
  r.skill_definition = def;
  r.dst_agent = fb->agent;
  r.damage = 100.9f;
  r.shield = 20.5f;
  queue_local_event(&r);
  // Local events have a queue of their own, and nothing may reach the one that take_events drains.
  EXPECT_TRUE(take_events().empty());
  std::vector<combat_event> got = take_local_events();
  ASSERT_EQ(got.size(), 1u);
  combat_event want = blank_event(0);
  want.ev.src = as_word(a);
  want.ev.dst = as_word(b);
  // Damage and shield are each cut before they are added: 100 + 20 = 120. Adding first would give
  // 121.4 and so 121.
  want.ev.value = 120;
  want.ev.overstack = 20;
  want.ev.shields = 1;
  want.ev.skill_id = 4321;
  want.ev.result = 0;
  expect_same_event(got[0], want, 0, 0, false);
}

}  // namespace

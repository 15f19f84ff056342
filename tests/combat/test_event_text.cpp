// Event text: every line format, in one table of events and the markup they
// must give, and the local-event line.
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "combat/event_text.h"

namespace {

// the event fields the lines read, in one record for the table
struct fields {
  // The table rows name these fields with designated initialisers, which must follow the order of
  // declaration. Moving a field can stop the rows from compiling.
  uint8_t category = 0;
  uint8_t state_change = 0;
  uint8_t activation = 0;
  // Types 1 and 2 give a removal line. Type 3, one stack of a remove-all, gives none.
  uint8_t buff_remove = 0;
  // Colours the amount of a direct hit: 1 red, 2 purple, and orange for values without a colour of
  // their own. A shielded hit turns yellow whatever the result.
  uint8_t result = 0;
  // In names mode this is just printed, and the name colours come from the agents: Boar stays red
  // in rows where iff is 0. In the side modes it colours the side that is shown, so iff 1 makes
  // that side red.
  uint8_t iff = 0;
  // The long apply and change lines print this byte under the word result. The rows with buff 1
  // leave result at 0 and still expect a 1 there.
  uint8_t buff = 0;
  // Read in two ways: buff lines print it as active, and damage lines use it to turn the amount
  // yellow.
  uint8_t shields = 0;
  // In category 4 this chooses the line: 1 gives a buff change, 0 a buff apply.
  uint8_t off_cycle = 0;
  int32_t value = 0;
  // Its meaning depends on the category. A cast start shows value as the expected time and this as
  // the return time. A cast end shows this as the scaled time and value as the elapsed time, and
  // the short form then prints this one, such as 880 rather than 900.
  int32_t buff_damage = 0;
  // A buff change prints this as the duration and value as the time added, 5200 and 200. A buff
  // apply prints value as the duration and this as the overstack.
  uint32_t overstack = 0;
  // The default is the skill that SetUp names Fireball, so a row needn't mention it.
  uint32_t skill_id = 100;
  uint8_t filter_bits = 0;
  // Looked up in the side modes to name the source. With no filter bit set it is a profession
  // number: 4 gives Guardian, while 0 and 10 both print as 0.
  uint16_t src_prof = 0;
  uint16_t dst_prof = 0;
  // The loop passes 13500 as the reference, so the default prints as -3s: 3500 ms cut to whole
  // seconds. An event later than the reference, such as 20000, prints as -0s.
  uint64_t time = 10000;
};

combat_event make_event(const fields& f) {
  combat_event e;
  // Clears the fields that have no counterpart in the record. The src and dst words stay zero,
  // since the formatters are handed the two agents separately.
  std::memset(&e, 0, sizeof(e));
  e.category = f.category;
  e.ev.state_change = f.state_change;
  e.ev.activation = f.activation;
  e.ev.buff_remove = f.buff_remove;
  e.ev.result = f.result;
  e.ev.iff = f.iff;
  e.ev.buff = f.buff;
  e.ev.shields = f.shields;
  e.ev.off_cycle = f.off_cycle;
  e.ev.value = f.value;
  e.ev.buff_damage = f.buff_damage;
  e.ev.overstack = f.overstack;
  e.ev.skill_id = f.skill_id;
  e.filter_bits = f.filter_bits;
  e.src_prof = f.src_prof;
  e.dst_prof = f.dst_prof;
  e.ev.time = f.time;
  return e;
}

class event_text : public agent_test {
 protected:
  agent_record* alice = nullptr;  // a friendly player
  agent_record* boar = nullptr;   // a hostile NPC
  agent_record* pet = nullptr;    // alice's minion
  // These texts are members so that they live as long as the fixture, whose skill entry and
  // context refer to them during a test.
  char skill_name[64] = "Fireball";
  char profession[128] = "Guardian";

  // Can be called again to rename an agent in the middle of a test. The copy is bounded by
  // agent_text_bytes.
  void name(agent_record* r, const char* text) { copy_utf8_text(r->name, agent_text_bytes, text); }

  void SetUp() override {
    // Must come first, since the agents, skill entry and context used below belong to the base
    // fixture.
    agent_test::SetUp();
    fake_agent* fa = nullptr;
    fake_agent* fb = nullptr;
    fake_agent* fp = nullptr;
    alice = make_agent(5, agent_kind_player, &fa);
    boar = make_agent(9, agent_kind_npc, &fb);
    pet = make_agent(12, agent_kind_npc, &fp);
    name(alice, "Alice");
    name(boar, "Boar");
    name(pet, "Wolf");
    // Having an owner is what makes this NPC print as a minion, under Alice's name and not as
    // Wolf.
    pet->owner = alice;
    // The attitude gives the colour of the name in names mode: 0 prints green for Alice, 1 prints
    // red for Boar.
    fa->character->attitude = 0;
    fb->character->attitude = 1;
    fp->character->attitude = 0;
    skill(100)->name = skill_name;
    // Guardian has exactly eight characters, the most a side mode shows, so it prints whole.
    ctx->profession_names[4] = profession;
    // Longer than eight characters on purpose: the target side row expects it cut to "Grawl Sh".
    // The id 321 is what that row puts in dst_prof.
    copy_utf8_text(add_placeholder_name(ctx, 321, ctx->name_tables[name_table_species])->name, 128,
                   "Grawl Shaman Elder");
    // Kept in a different table from the species name, so the gadget row also checks that its
    // filter bit leads to the right table.
    copy_utf8_text(add_placeholder_name(ctx, 305, ctx->name_tables[name_table_gadget])->name, 128, "Golem");
  }
};

struct line_case {
  const char* name;
  fields f;
  // 0 prints both names with their ids. 1 shows the target's name and 2 the source's, leaving the
  // other one empty and putting the time in front. A state change is the exception, as its line
  // has no target: in mode 2 it prints an empty source, just as in mode 1.
  int mode;
  // 1 asks for the full sentence. 0 asks for the short line, where a sign after the source stands
  // for the verb, such as + for an apply, - for a removal and * for a change.
  int long_form;
  const char* expected;  // "" for no line
};

TEST_F(event_text, every_line_format_in_names_mode_and_the_side_modes) {
  // Most formats appear in pairs, long and then short, because the two print different fields. The
  // short cast lines, for instance, drop the result and show one time instead of two. The rows
  // without a line cover codes that the formatter must skip quietly.
  std::vector<line_case> table = {
      // state changes
      {"up", {.category = 1, .state_change = 3}, 0, 1, "<c=#60FF60>Alice:5</c> is up"},
      {"up short", {.category = 1, .state_change = 3}, 0, 0, " <c=#60FF60>Alice:5=</c> up"},
      {"dead", {.category = 1, .state_change = 4}, 0, 1, "<c=#60FF60>Alice:5</c> is dead"},
      {"dead short", {.category = 1, .state_change = 4}, 0, 0, " <c=#60FF60>Alice:5=</c> dead"},
      {"down", {.category = 1, .state_change = 5}, 0, 1, "<c=#60FF60>Alice:5</c> is down"},
      {"down short", {.category = 1, .state_change = 5}, 0, 0, " <c=#60FF60>Alice:5=</c> down"},
      {"buff activated", {.category = 1, .state_change = 27, .value = 3000}, 0, 1,
       "<c=#60FF60>Alice:5</c> activated buff <c=#60FFFF>Fireball:100</c> with duration <c=#F38400>3000</c>"},
      {"buff activated short", {.category = 1, .state_change = 27, .value = 3000}, 0, 0,
       " <c=#60FF60>Alice:5!</c> <c=#60FFFF>Fireball:100</c> > <c=#F38400>3000</c>"},
      {"buff reset", {.category = 1, .state_change = 28, .value = -1}, 0, 1,
       "<c=#60FF60>Alice:5</c> reset buff <c=#60FFFF>Fireball:100</c> with duration <c=#F38400>-1</c>"},
      {"buff reset short", {.category = 1, .state_change = 28, .value = 40}, 0, 0,
       " <c=#60FF60>Alice:5?</c> <c=#60FFFF>Fireball:100</c> > <c=#F38400>40</c>"},
      {"stunbreak", {.category = 1, .state_change = 56, .value = 1500}, 0, 1,
       "<c=#60FF60>Alice:5</c> stunbreak with <c=#FFFF60>1500</c>"},
      {"stunbreak short", {.category = 1, .state_change = 56, .value = 1500}, 0, 0,
       " <c=#60FF60>Alice:5=</c> break <c=#FFFF60>1500</c>"},
      {"registered: no line", {.category = 1, .state_change = 6}, 0, 1, ""},
      // activations
      {"cast start", {.category = 2, .activation = 1, .result = 2, .value = 1250, .buff_damage = 750}, 0, 1,
       "<c=#60FF60>Alice:5</c> started activating <c=#60FFFF>Fireball:100</c> expected <c=#F38400>1250</c> "
       "return <c=#A0A0A0>750</c> result <c=#A08080>2</c>"},
      {"cast start short", {.category = 2, .activation = 1, .value = 1250, .buff_damage = 750}, 0, 0,
       " <c=#60FF60>Alice:5+ </c><c=#60FFFF>Fireball:100</c> <c=#F38400>(1250)</c>"},
      {"cast finished", {.category = 2, .activation = 3, .result = 1, .value = 900, .buff_damage = 880}, 0, 1,
       "<c=#60FF60>Alice:5</c> finished activating <c=#60FFFF>Fireball:100</c> scaled <c=#F38400>880</c> "
       "elapsed <c=#A0A0A0>900</c> result <c=#A08080>1</c>"},
      {"cast finished short", {.category = 2, .activation = 3, .value = 900, .buff_damage = 880}, 0, 0,
       " <c=#60FF60>Alice:5- </c><c=#60FFFF>Fireball:100</c> <c=#F38400>(880)</c>"},
      {"cast interrupted", {.category = 2, .activation = 4, .value = 300, .buff_damage = 290}, 0, 1,
       "<c=#60FF60>Alice:5</c> interrupted activating <c=#60FFFF>Fireball:100</c> scaled <c=#F38400>290</c> "
       "elapsed <c=#A0A0A0>300</c> result <c=#A08080>0</c>"},
      {"cast interrupted short", {.category = 2, .activation = 4, .value = 300, .buff_damage = 290}, 0, 0,
       " <c=#60FF60>Alice:5- </c><c=#60FFFF>Fireball:100</c> <c=#F38400>(290)</c>"},
      {"sequence reset", {.category = 2, .activation = 5, .value = 10, .buff_damage = 20}, 0, 1,
       "<c=#60FF60>Alice:5</c> sequence reset after <c=#60FFFF>Fireball:100</c> scaled <c=#F38400>20</c> "
       "elapsed <c=#A0A0A0>10</c> result <c=#A08080>0</c>"},
      {"sequence reset short", {.category = 2, .activation = 5}, 0, 0,
       " <c=#60FF60>Alice:5- </c><c=#60FFFF>Fireball:100</c>"},
      {"activation 2: no line", {.category = 2, .activation = 2}, 0, 1, ""},
      // buff removals
      {"removal", {.category = 3, .buff_remove = 1, .iff = 1, .shields = 1, .value = 4000}, 0, 1,
       "<c=#60FF60>Alice:5</c> removed buff <c=#60FFFF>Fireball:100</c> from <c=#FF6060>Boar:9</c> duration "
       "remaining <c=#F38400>4000</c> type <c=#A08080>1</c> iff <c=#A0A0A0>1</c> active <c=#A0A0A0>1</c>"},
      {"removal short", {.category = 3, .buff_remove = 2, .value = 4000}, 0, 0,
       " <c=#60FF60>Alice:5-</c><c=#60FFFF>Fireball:100</c> > <c=#FF6060>Boar:9</c> <c=#F38400>(4000)</c>"},
      {"stack of a remove-all: no line", {.category = 3, .buff_remove = 3}, 0, 1, ""},
      // buff applications
      {"buff change", {.category = 4, .buff = 1, .shields = 1, .off_cycle = 1, .value = 200, .overstack = 5200},
       0, 1,
       "<c=#60FF60>Alice:5</c> changed buff <c=#60FFFF>Fireball:100</c> on <c=#FF6060>Boar:9</c> added "
       "<c=#F38400>200</c> duration <c=#F38400>5200</c> result <c=#A08080>1</c> iff <c=#A0A0A0>0</c> active "
       "<c=#A0A0A0>1</c>"},
      {"buff change short", {.category = 4, .off_cycle = 1, .value = 200}, 0, 0,
       " <c=#60FF60>Alice:5*</c><c=#60FFFF>Fireball:100</c> > <c=#FF6060>Boar:9</c> <c=#F38400>(200)</c>"},
      {"buff apply", {.category = 4, .iff = 1, .buff = 1, .value = 5000, .overstack = 800}, 0, 1,
       "<c=#60FF60>Alice:5</c> applied buff <c=#60FFFF>Fireball:100</c> on <c=#FF6060>Boar:9</c> duration "
       "<c=#F38400>5000</c> overstack <c=#F38400>800</c> result <c=#A08080>1</c> iff <c=#A0A0A0>1</c> active "
       "<c=#A0A0A0>0</c>"},
      {"buff apply short", {.category = 4, .value = 5000}, 0, 0,
       " <c=#60FF60>Alice:5+</c><c=#60FFFF>Fireball:100</c> > <c=#FF6060>Boar:9</c> <c=#F38400>(5000)</c>"},
      // damage
      {"buff damage", {.category = 5, .iff = 1, .buff_damage = 321}, 0, 1,
       "<c=#60FF60>Alice:5</c> hit <c=#FF6060>Boar:9</c> for <c=#F38400>321</c> with <c=#FF60FF>Fireball:100</c> "
       "result <c=#A08080>0</c> iff <c=#A0A0A0>1</c>"},
      {"buff damage short, shielded", {.category = 5, .result = 1, .shields = 1, .buff_damage = 321}, 0, 0,
       " <c=#60FF60>Alice:5></c> <c=#FF6060>Boar:9</c>: <c=#FFFF60>321</c> <c=#FF60FF>Fireball:100</c> "
       "<c=#A08080>(1)</c>"},
      {"direct hit, kind 1", {.category = 7, .result = 1, .iff = 1, .value = 1000}, 0, 1,
       "<c=#60FF60>Alice:5</c> hit <c=#FF6060>Boar:9</c> for <c=#FF6060>1000</c> with <c=#60FFFF>Fireball:100</c> "
       "result <c=#A08080>1</c> iff <c=#A0A0A0>1</c>"},
      {"direct hit short, kind 2", {.category = 7, .result = 2, .value = 1000}, 0, 0,
       " <c=#60FF60>Alice:5></c> <c=#FF6060>Boar:9</c>: <c=#8040FF>1000</c> <c=#60FFFF>Fireball:100</c> "
       "<c=#A08080>(2)</c>"},
      {"defiance", {.category = 9, .result = 10, .value = 50}, 0, 1,
       "<c=#60FF60>Alice:5</c> hit <c=#FF6060>Boar:9</c> defiance <c=#F38400>50</c> with "
       "<c=#6060FF>Fireball:100</c> result <c=#A08080>10</c> iff <c=#A0A0A0>0</c>"},
      {"defiance short", {.category = 9, .result = 10, .value = 50}, 0, 0,
       " <c=#60FF60>Alice:5></c> <c=#FF6060>Boar:9</c>: <c=#F38400>50</c> <c=#6060FF>Fireball:100</c> "
       "<c=#A08080>(10)</c>"},
      {"crowd control", {.category = 11, .result = 12, .value = 2000}, 0, 1,
       "<c=#60FF60>Alice:5</c> hit <c=#FF6060>Boar:9</c> crowdcontrol <c=#F38400>2000</c> with "
       "<c=#6060FF>Fireball:100</c> result <c=#A08080>12</c> iff <c=#A0A0A0>0</c>"},
      {"crowd control short", {.category = 11, .result = 12, .value = 2000}, 0, 0,
       " <c=#60FF60>Alice:5></c> <c=#FF6060>Boar:9</c>: <c=#F38400>2000</c> <c=#6060FF>Fireball:100</c> "
       "<c=#A08080>(12)</c>"},
      {"local category: no line", {.category = 8, .value = 5}, 0, 1, ""},
      // side modes: the other side's name, cut to 8 characters, and the time before the reference
      {"target side, NPC", {.category = 7, .iff = 1, .value = 1000, .filter_bits = 0x02, .dst_prof = 321}, 1, 1,
       "-3s<c=#60FF60></c> hit <c=#FF6060>Grawl Sh</c> for <c=#F38400>1000</c> with <c=#60FFFF>Fireball:100</c> "
       "result <c=#A08080>0</c> iff <c=#A0A0A0>1</c>"},
      {"source side, gadget", {.category = 7, .iff = 1, .value = 1000, .filter_bits = 0x20, .src_prof = 305}, 2, 0,
       "-3s <c=#FF6060>Golem></c> <c=#60FF60></c>: <c=#F38400>1000</c> <c=#60FFFF>Fireball:100</c> "
       "<c=#A08080>(0)</c>"},
      {"source side, profession", {.category = 7, .value = 7, .src_prof = 4}, 2, 0,
       "-3s <c=#60FF60>Guardian></c> <c=#60FF60></c>: <c=#F38400>7</c> <c=#60FFFF>Fireball:100</c> "
       "<c=#A08080>(0)</c>"},
      {"source side, profession 0", {.category = 7, .value = 7, .src_prof = 0}, 2, 0,
       "-3s <c=#60FF60>0></c> <c=#60FF60></c>: <c=#F38400>7</c> <c=#60FFFF>Fireball:100</c> <c=#A08080>(0)</c>"},
      {"source side, profession 10", {.category = 7, .value = 7, .src_prof = 10}, 2, 0,
       "-3s <c=#60FF60>0></c> <c=#60FF60></c>: <c=#F38400>7</c> <c=#60FFFF>Fireball:100</c> <c=#A08080>(0)</c>"},
      {"state change in source mode shows the target side", {.category = 1, .state_change = 5, .dst_prof = 4}, 2,
       1, "-3s<c=#60FF60></c> is down"},
      {"an event after the reference", {.category = 1, .state_change = 3, .time = 20000}, 1, 0,
       "-0s <c=#60FF60>=</c> up"},
  };
  for (const line_case& row : table) {
    SCOPED_TRACE(row.name);
    combat_event e = make_event(row.f);
    char out[event_text_bytes];
    // Filled with a visible letter, so a row that expects no line passes only if the formatter
    // writes the empty string itself.
    std::memset(out, 'Z', sizeof(out));
    uint32_t n = format_event_text(&e, alice, boar, out, sizeof(out), row.mode, 13500, row.long_form);
    EXPECT_STREQ(out, row.expected);
    // The returned length leaves out the terminator, and is 0 when there is no line.
    EXPECT_EQ(n, strlen(row.expected));
  }
}

TEST_F(event_text, a_minion_shows_its_owner_and_a_name_never_opens_a_colour) {
  combat_event e = make_event({.category = 1, .state_change = 3});
  char out[event_text_bytes];
  format_event_text(&e, pet, boar, out, sizeof(out), side_mode_names, 0, 1);
  // The owner's name and id come first, then the minion's own id 12 in a nested grey tag. Both
  // tags have to be closed, in that order, before the text goes on.
  EXPECT_STREQ(out, "<c=#60FF60>Alice:5 <c=#808080>(minion:12)</c></c> is up");

  // Holds two hazards at once: percent signs, which would be acted on if the name were used as a
  // format string, and markup, which would recolour the rest of the line.
  name(alice, "%s%n<c=#FF0000>x</c>");
  format_event_text(&e, alice, boar, out, sizeof(out), side_mode_names, 0, 1);
  // Each < in the name becomes ( while the other characters, percent signs included, pass through.
  // The formatter's own tags keep their <.
  EXPECT_STREQ(out, "<c=#60FF60>%s%n(c=#FF0000>x(/c>:5</c> is up");
}

TEST_F(event_text, a_short_buffer_is_filled_without_splitting_a_character) {
  name(alice, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");  // six 2-byte letters
  combat_event e = make_event({.category = 1, .state_change = 3});
  // Room for 16 bytes and the terminator. The colour tag takes 11 and two letters take 4, which
  // makes 15. A third letter needs 2 bytes where 1 is left, so it is dropped whole and n is 15.
  char out[17];
  uint32_t n = format_event_text(&e, alice, boar, out, sizeof(out), side_mode_names, 0, 1);
  EXPECT_EQ(n, strlen(out));
  EXPECT_LE(n, 16u);
  // The closing tag is lost as well: a line that is cut short can end with its colour still open.
  EXPECT_STREQ(out, "<c=#60FF60>\xc3\xa9\xc3\xa9");
}

TEST_F(event_text, the_local_event_line) {
  char out[event_text_bytes];
  // No category is set, as the local line doesn't depend on one. The result is printed in
  // hexadecimal, so 0x0B comes out as b.
  combat_event hit = make_event({.result = 0x0B, .iff = 1, .value = 500});
  uint32_t n = format_local_event_text(&hit, alice, boar, out, sizeof(out));
  EXPECT_EQ(n, strlen(out));
  EXPECT_STREQ(out,
               "<c=#60FF60>Alice:5</c> hit <c=#FF6060>Boar:9</c> for <c=#F38400>500</c> with "
               "<c=#60FFFF>Fireball:100</c> result <c=#A08080>b</c> <c=#C0C0C0>iff 1</c>");
  // no value: the buff damage; no skill: the activation byte after the colon
  combat_event tick = make_event({.result = 255, .buff = 1, .shields = 1, .buff_damage = 77, .skill_id = 0});
  // With skill id 0 there is no name to print, so this byte follows the colon. It appears in
  // decimal, as 11, unlike the result beside it, where 255 becomes ff.
  tick.ev.activation = 11;
  // The agents are swapped here, which shows that the names and their colours follow the arguments
  // and not a fixed friendly source.
  format_local_event_text(&tick, boar, alice, out, sizeof(out));
  EXPECT_STREQ(out,
               "<c=#FF6060>Boar:9</c> hit <c=#60FF60>Alice:5</c> for <c=#FFFF60>77</c> with <c=#FF60FF>:11</c> "
               "result <c=#A08080>ff</c> <c=#C0C0C0>iff 0</c>");
}

TEST_F(event_text, the_colour_pickers) {
  struct {
    uint32_t code;
    // Codes share colours: 0 and 3 are green, 2 and 4 yellow, 1 red. The 5 stands for a code with
    // no colour of its own, which falls back to white.
    const char* colour;
  } iff[] = {{0, "60FF60"}, {3, "60FF60"}, {2, "FFFF60"}, {4, "FFFF60"}, {1, "FF6060"}, {5, "FFFFFF"}};
  for (auto& row : iff) EXPECT_STREQ(pick_iff_colour(row.code), row.colour) << row.code;
  struct {
    uint32_t result, shields;
    // The first row has both result 1 and a shield and expects yellow, so the shield is tested
    // before the result. Result 9 checks that an unlisted value gets the same orange as 0.
    const char* colour;
  } results[] = {{1, 1, "FFFF60"}, {0, 1, "FFFF60"}, {1, 0, "FF6060"}, {2, 0, "8040FF"}, {0, 0, "F38400"},
                 {9, 0, "F38400"}};
  for (auto& row : results) EXPECT_STREQ(pick_result_colour(row.result, row.shields), row.colour);
  // The buff flag alone decides the colour of the skill name: pink for a buff, cyan otherwise.
  EXPECT_STREQ(pick_buff_colour(1), "FF60FF");
  EXPECT_STREQ(pick_buff_colour(0), "60FFFF");
}

}  // namespace

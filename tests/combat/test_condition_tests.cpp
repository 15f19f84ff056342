// The condition and mode tests of skill facts, as one table of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/condition_tests.h"
#include "combat/skill_fact.h"
#include "combat/worker_hooks.h"
#include "host/main_state.h"

namespace {

// An agent as a case describes it.
struct agent_spec {
  uint16_t kind;
  uint8_t mode_bytes;  // bit 0: byte 6 (category of 72113), bit 1: byte 7 (72110), bit 2: byte 8 (72118)
  uint8_t strip;
  uint8_t cleanse;
  // One id stands for a whole set. That is enough, because a case asks an agent for at most one
  // build id and one buff id.
  uint32_t build_id;  // in its build set (0: none)
  uint32_t buff_id;   // in its active-buff set (0: none)
};

// The loop turns this into the three map flags of the context, exactly one of which is set in a
// case.
enum map_kind { ordinary, wvw, special };
// Chooses the function under test, and with it the columns that count. The unused columns are
// still filled in, with zeros or a plain agent.
enum test_kind { event_filter, mode_filter, map_flags };

struct condition_case {
  const char* name;
  test_kind test;
  map_kind map;
  // Goes to g_main_state, not to the context. Mode 5 passes when it is nonzero: 80 on a WvW map
  // and 1 on an ordinary map both do.
  uint32_t map_level;
  // event_filter: the fact's mode and flags; mode_filter: the mode;
  // map_flags: the flags
  uint32_t mode;
  // Conditions on the target that must all hold: 0x2 a strip-class buff, 0x4 a cleanse-class buff,
  // 0x8 not a player, 0x10 a player. 0x1 is no condition, so it passes by itself.
  uint32_t flags;
  // 0 asks for nothing. A build id must be carried by a player: 7 on an NPC fails although its
  // spec holds 7. A buff id also counts on an NPC or a gadget.
  uint32_t source_build, target_build, source_buff, target_buff;
  agent_spec src;
  agent_spec dst;  // mode_filter: kind 0xFFFF means no agent
  bool passes;
};

constexpr uint16_t P = agent_kind_player, N = agent_kind_npc, G = agent_kind_gadget;
// Written as {none} in the table, which sets only the kind and leaves the other members 0.
constexpr uint16_t none = 0xFFFF;
// These two carry no buff and no build id, so with them as target the mode depends on the map or
// its level alone.
const agent_spec player = {P, 0, 0, 0, 0, 0};
const agent_spec npc = {N, 0, 0, 0, 0, 0};

// Modes 1, 2 and 3 ask for the ordinary, special and WvW map, and mode 4 fails on the special one.
// A set byte on the target replaces the map: byte 6 counts as ordinary, 7 as WvW, 8 as special,
// and the first one set decides. So mode 3 passes on an ordinary map against mode_bytes 2, but
// fails on a WvW map against mode_bytes 3, because byte 6 comes before byte 7.
const condition_case cases[] = {
    // the mode rule, with the target's mode flags
    {"mode 0 passes anywhere", event_filter, wvw, 0, 0, 0, 0, 0, 0, 0, player, npc, true},
    {"mode 1 on an ordinary map", event_filter, ordinary, 0, 1, 0, 0, 0, 0, 0, player, npc, true},
    {"mode 1 on a WvW map", event_filter, wvw, 0, 1, 0, 0, 0, 0, 0, player, npc, false},
    {"mode 4 on an ordinary map", event_filter, ordinary, 0, 4, 0, 0, 0, 0, 0, player, npc, true},
    {"mode 4 on a special-mode map", event_filter, special, 0, 4, 0, 0, 0, 0, 0, player, npc, false},
    {"mode 3 on a WvW map", event_filter, wvw, 0, 3, 0, 0, 0, 0, 0, player, npc, true},
    {"mode 3, target with a byte-7 buff, ordinary map", event_filter, ordinary, 0, 3, 0, 0, 0, 0, 0, player,
     {N, 2, 0, 0, 0, 0}, true},
    {"mode 3, target with a byte-7 buff, special map", event_filter, special, 0, 3, 0, 0, 0, 0, 0, player,
     {N, 2, 0, 0, 0, 0}, true},
    {"mode 1, target with a byte-7 buff, ordinary map", event_filter, ordinary, 0, 1, 0, 0, 0, 0, 0, player,
     {N, 2, 0, 0, 0, 0}, false},
    {"mode 2 on a special-mode map", event_filter, special, 0, 2, 0, 0, 0, 0, 0, player, npc, true},
    {"mode 2, target with a byte-8 buff, ordinary map", event_filter, ordinary, 0, 2, 0, 0, 0, 0, 0, player,
     {N, 4, 0, 0, 0, 0}, true},
    {"the first set byte decides: bytes 6 and 7 give P", event_filter, wvw, 0, 3, 0, 0, 0, 0, 0, player,
     {N, 3, 0, 0, 0, 0}, false},
    {"the source's bytes do not count", event_filter, ordinary, 0, 3, 0, 0, 0, 0, 0, {P, 2, 0, 0, 0, 0}, npc,
     false},
    {"mode 5 without a map level", event_filter, ordinary, 0, 5, 0, 0, 0, 0, 0, player, npc, false},
    {"mode 5 with a map level", event_filter, wvw, 80, 5, 0, 0, 0, 0, 0, player, npc, true},
    {"an unknown mode fails", event_filter, ordinary, 80, 6, 0, 0, 0, 0, 0, player, npc, false},
    // the kind of the target
    {"0x10 against an NPC fails though all else passes", event_filter, ordinary, 0, 0, 0x10, 0, 0, 0, 0,
     player, npc, false},
    {"0x10 against a gadget fails", event_filter, ordinary, 0, 0, 0x10, 0, 0, 0, 0, player,
     {G, 0, 0, 0, 0, 0}, false},
    {"0x10 against a player passes", event_filter, ordinary, 0, 0, 0x10, 0, 0, 0, 0, npc, player, true},
    {"0x8 against a player fails", event_filter, ordinary, 0, 0, 0x8, 0, 0, 0, 0, npc, player, false},
    {"0x8 against an NPC passes", event_filter, ordinary, 0, 0, 0x8, 0, 0, 0, 0, player, npc, true},
    {"the stop flag is no condition", event_filter, ordinary, 0, 0, 0x1, 0, 0, 0, 0, player, npc, true},
    // the target's strip and cleanse classes
    {"0x2 without a strip-class buff", event_filter, ordinary, 0, 0, 0x2, 0, 0, 0, 0, player, npc, false},
    {"0x2 with a strip-class buff", event_filter, ordinary, 0, 0, 0x2, 0, 0, 0, 0, player, {N, 0, 1, 0, 0, 0},
     true},
    {"0x4 without a cleanse-class buff", event_filter, ordinary, 0, 0, 0x4, 0, 0, 0, 0, player,
     {N, 0, 1, 0, 0, 0}, false},
    {"0x4 with a cleanse-class buff", event_filter, ordinary, 0, 0, 0x4, 0, 0, 0, 0, player, {N, 0, 0, 1, 0, 0},
     true},
    // build ids: players only
    {"source build id carried by a player", event_filter, ordinary, 0, 0, 0, 7, 0, 0, 0, {P, 0, 0, 0, 7, 0}, npc,
     true},
    {"source build id carried by an NPC", event_filter, ordinary, 0, 0, 0, 7, 0, 0, 0, {N, 0, 0, 0, 7, 0}, npc,
     false},
    {"source build id missing", event_filter, ordinary, 0, 0, 0, 7, 0, 0, 0, {P, 0, 0, 0, 8, 0}, npc, false},
    {"target build id carried by a player", event_filter, ordinary, 0, 0, 0, 0, 9, 0, 0, npc, {P, 0, 0, 0, 9, 0},
     true},
    {"target build id carried by an NPC", event_filter, ordinary, 0, 0, 0, 0, 9, 0, 0, npc, {N, 0, 0, 0, 9, 0},
     false},
    // buffs: any kind
    {"source buff carried", event_filter, ordinary, 0, 0, 0, 0, 0, 740, 0, {N, 0, 0, 0, 0, 740}, npc, true},
    {"source buff missing", event_filter, ordinary, 0, 0, 0, 0, 0, 740, 0, npc, npc, false},
    {"target buff carried", event_filter, ordinary, 0, 0, 0, 0, 0, 0, 736, npc, {G, 0, 0, 0, 0, 736}, true},
    {"target buff missing", event_filter, ordinary, 0, 0, 0, 0, 0, 0, 736, npc, {G, 0, 0, 0, 0, 735}, false},
    {"every test at once", event_filter, wvw, 0, 3, 0x2 | 0x4 | 0x8, 7, 0, 740, 736, {P, 0, 0, 0, 7, 740},
     {N, 0, 1, 1, 0, 736}, true},

    // the mode part alone, for one agent or none
    {"no agent: WvW map, mode 3", mode_filter, wvw, 0, 3, 0, 0, 0, 0, 0, npc, {none}, true},
    {"no agent: ordinary map, mode 3", mode_filter, ordinary, 0, 3, 0, 0, 0, 0, 0, npc, {none}, false},
    {"an agent with a byte-8 buff, mode 2", mode_filter, ordinary, 0, 2, 0, 0, 0, 0, 0, npc, {P, 4, 0, 0, 0, 0},
     true},
    {"an agent with a byte-6 buff, mode 1 on WvW", mode_filter, wvw, 0, 1, 0, 0, 0, 0, 0, npc,
     {P, 1, 0, 0, 0, 0}, true},
    {"mode 5 follows the map level", mode_filter, ordinary, 1, 5, 0, 0, 0, 0, 0, npc, {none}, true},

    // map-kind bits against the current map
    {"flags 0 pass", map_flags, special, 0, 0, 0, 0, 0, 0, 0, npc, npc, true},
    {"0x1 passes on any map", map_flags, special, 0, 0x1, 0, 0, 0, 0, 0, npc, npc, true},
    {"0x2 on an ordinary map", map_flags, ordinary, 0, 0x2, 0, 0, 0, 0, 0, npc, npc, true},
    {"0x2 on a WvW map", map_flags, wvw, 0, 0x2, 0, 0, 0, 0, 0, npc, npc, false},
    {"0x8 on a WvW map", map_flags, wvw, 0, 0x8, 0, 0, 0, 0, 0, npc, npc, true},
    {"0x4 on a special-mode map", map_flags, special, 0, 0x4, 0, 0, 0, 0, 0, npc, npc, true},
    {"0x4 on an ordinary map", map_flags, ordinary, 0, 0x4, 0, 0, 0, 0, 0, npc, npc, false},
    {"0xA on an ordinary map", map_flags, ordinary, 0, 0xA, 0, 0, 0, 0, 0, npc, npc, true},
    {"0xA on a WvW map", map_flags, wvw, 0, 0xA, 0, 0, 0, 0, 0, npc, npc, true},
    {"0xA on a special-mode map", map_flags, special, 0, 0xA, 0, 0, 0, 0, 0, npc, npc, false},
    {"an unknown bit alone fails", map_flags, ordinary, 0, 0x10, 0, 0, 0, 0, 0, npc, npc, false},
};

// The hooks get only a record's address and an id, so this map leads them back to the spec. The
// keys are addresses of locals in the loop and hold for one iteration, which is why the map is
// replaced for each case.
std::map<const agent_record*, agent_spec> g_specs;

// Fills in the kind and the class bytes. The build and buff ids are not stored in the record; they
// are answered from g_specs through the hooks.
agent_record make(const agent_spec& s) {
  agent_record a;
  std::memset(static_cast<void*>(&a), 0, sizeof(a));
  a.kind = s.kind;
  // One bit goes to each byte: mode_bytes 3 sets the first two and leaves the third 0, and 4 sets
  // the third alone.
  a.buff_class[buff_class_category_3] = s.mode_bytes & 1;
  a.buff_class[buff_class_category_4] = (s.mode_bytes >> 1) & 1;
  a.buff_class[buff_class_category_5] = (s.mode_bytes >> 2) & 1;
  a.buff_class[buff_class_strip] = s.strip;
  a.buff_class[buff_class_cleanse] = s.cleanse;
  return a;
}

TEST(conditions, every_case_of_the_table) {
  reset_worker_hooks();
  // The count comes first because operator[] would insert an empty spec for an unknown record.
  // Testing id keeps a request for 0 from matching the 0 that means no build.
  g_worker_hooks.has_build_id = [](agent_record* a, uint32_t id) -> int {
    return g_specs.count(a) && id && g_specs[a].build_id == id;
  };
  g_worker_hooks.has_active_buff = [](agent_record* a, uint32_t id) -> int {
    return g_specs.count(a) && id && g_specs[a].buff_id == id;
  };
  static combat_context ctx;
  static agent_record null_record;
  // Wipes whatever the constructor set, so null_agent has to be assigned after this line.
  std::memset(static_cast<void*>(&ctx), 0, sizeof(ctx));
  ctx.null_agent = &null_record;

  for (const condition_case& c : cases) {
    SCOPED_TRACE(c.name);
    ctx.pve_map = c.map == ordinary;
    ctx.wvw_map = c.map == wvw;
    ctx.special_mode_map = c.map == special;
    g_main_state.map_level = c.map_level;
    agent_record src = make(c.src);
    agent_record dst = make(c.dst);
    g_specs = {{&src, c.src}, {&dst, c.dst}};
    bool got = false;
    switch (c.test) {
      case event_filter: {
        // Fields not copied from the case stay 0, so they add no condition of their own.
        skill_fact fact{};
        fact.mode = c.mode;
        fact.flags = c.flags;
        fact.source_build_id = c.source_build;
        fact.target_build_id = c.target_build;
        fact.source_buff_id = c.source_buff;
        fact.target_buff_id = c.target_buff;
        got = passes_event_filter(&ctx, &src, &dst, &fact);
        break;
      }
      case mode_filter:
        // A null pointer leaves the map to decide. The record built with kind 0xFFFF is not passed
        // on.
        got = passes_mode_filter(&ctx, c.mode, c.dst.kind == none ? nullptr : &dst);
        break;
      case map_flags:
        // The bits come from the mode column here. They are alternatives, unlike the flags of the
        // event filter: 0xA is 0x2 or 0x8, ordinary or WvW, and fails on the special map. 0 and
        // 0x1 pass even there, while 0x10 matches no map kind and fails.
        got = passes_map_flags(&ctx, c.mode);
        break;
    }
    // EXPECT lets the remaining cases run after a failure, and the trace names the one that
    // failed.
    EXPECT_EQ(got, c.passes);
  }
  // The map level and the hooks are global and would carry over into later tests. The hooks also
  // read g_specs, whose keys now point at records that no longer exist.
  g_main_state.map_level = 0;
  reset_worker_hooks();
}

// Here the target is the null record itself, not the null pointer that the mode_filter cases pass.
// It has to act as an ordinary non-player: 0x8 accepts it and 0x10 refuses it.
TEST(conditions, the_null_agent_as_target_is_a_non_player_without_buffs) {
  static combat_context ctx;
  static agent_record null_record;
  std::memset(static_cast<void*>(&ctx), 0, sizeof(ctx));
  ctx.null_agent = &null_record;
  ctx.pve_map = 1;
  agent_record src = make(player);
  skill_fact fact{};
  fact.flags = 0x8;
  EXPECT_TRUE(passes_event_filter(&ctx, &src, ctx.null_agent, &fact));
  fact.flags = 0x10;
  EXPECT_FALSE(passes_event_filter(&ctx, &src, ctx.null_agent, &fact));
  // Cleared because 0x10 would fail again and hide the result of the mode check.
  fact.flags = 0;
  fact.mode = 1;  // the null agent counts as in the map's mode
  // The null record has no class byte set, so the map decides: pve_map is 1, and that is what mode
  // 1 asks for.
  EXPECT_TRUE(passes_event_filter(&ctx, &src, ctx.null_agent, &fact));
}

}  // namespace

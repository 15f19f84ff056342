// Re-announcing the tracked agents into a new log.
#include <map>

#include "combat_fixture.h"

namespace {

// Runs one refresh over seven agents, one of them already removed, and checks both the events it
// emits and the state it leaves in the records. Hooks answer from the maps below, so each agent's
// entries there decide which announcement it gets.
class refresh : public combat_test {};

// At namespace scope because the hook lambdas capture nothing and could not reach locals of the
// test.
std::map<agent_record*, void*> characters;
std::map<agent_record*, uint16_t> vital_states;
std::map<agent_record*, int> snapshots;

TEST_F(refresh, every_consistent_agent_is_announced_by_its_kind) {
  fake_agent* fp = nullptr;
  agent_record* player = make_agent(10, agent_kind_player, &fp);
  agent_record* loner = make_agent(11, agent_kind_player);
  agent_record* npc = make_agent(12, agent_kind_npc);
  agent_record* target = make_agent(13, agent_kind_attack_target);
  agent_record* gadget = make_agent(14, agent_kind_gadget);
  agent_record* gone = make_agent(15, agent_kind_npc);
  agent_record* downed = make_agent(16, agent_kind_npc);
  target->owner = gadget;
  // Nonzero starting values, so the zero checks at the end prove a reset.
  player->in_squad = 1;
  player->seen_near = 1;
  player->last_encounter_stamp = 99;
  player->in_encounter_log = 1;
  layout_guild* guild = static_cast<layout_guild*>(alloc_fake_object(sizeof(layout_guild)));
  for (int i = 0; i < 16; i++) guild->guild_id[i] = uint8_t(0xA0 + i);
  fp->player->guild = guild;
  remove_fake_agent(15);

  // The loner has no entry, so its character lookup gives null and no guild event is expected for
  // it.
  characters = {{player, fp->character}};
  vital_states = {{npc, 1}, {downed, 2}, {player, 0}, {loner, 0}};
  // The map outlives the test body, so counts left from a repeated run would break the exact
  // checks for 1.
  snapshots.clear();
  g_later_hooks.get_game_character = [](agent_record* r) -> void* {
    auto it = characters.find(r);
    return it == characters.end() ? nullptr : it->second;
  };
  g_later_hooks.get_agent_vital_state = [](agent_record* r) -> uint16_t {
    auto it = vital_states.find(r);
    // Agents not listed, here the attack target and the gadget, report 3.
    return it == vital_states.end() ? 3 : it->second;
  };
  g_later_hooks.snapshot_agent_buffs = [](agent_record* r, int mode) {
    if (mode == 2) snapshots[r]++;
  };

  enter_combat_lock(ctx);
  refresh_agent_states();
  leave_combat_lock(ctx);
  std::vector<combat_event> got = take_events();

  // Six agents remain but only four events come: the loner has none, and the gadget appears only
  // as its target's owner. Asserting stops the test before the indexing below could overrun.
  ASSERT_EQ(got.size(), 4u);
  // the squad player's guild
  EXPECT_EQ(got[0].ev.state_change, 29);
  EXPECT_EQ(got[0].event_flags, 0x00E5);
  EXPECT_EQ(got[0].ev.src, as_word(player));
  const uint8_t* identity = reinterpret_cast<const uint8_t*>(&got[0]) + 16;
  for (int i = 0; i < 16; i++) EXPECT_EQ(identity[i], 0xA0 + i);
  // NPC dead
  EXPECT_EQ(got[1].ev.state_change, 4);
  EXPECT_EQ(got[1].event_flags, 0x0805);
  EXPECT_EQ(got[1].ev.src, as_word(npc));
  // attack target and its owner
  EXPECT_EQ(got[2].ev.state_change, 23);
  EXPECT_EQ(got[2].ev.src, as_word(target));
  EXPECT_EQ(got[2].ev.dst, as_word(gadget));
  // downed NPC
  EXPECT_EQ(got[3].ev.state_change, 5);
  EXPECT_EQ(got[3].ev.src, as_word(downed));

  for (agent_record* r : {player, loner, npc, target, gadget, downed}) EXPECT_EQ(snapshots[r], 1);
  // Uses count because indexing with [] would insert an entry.
  EXPECT_EQ(snapshots.count(gone), 0u);
  // every announced agent's polled values are unset again, so the next poll
  // announces them into the new log
  for (agent_record* r : {player, loner, npc, target, gadget, downed}) {
    EXPECT_EQ(r->health_fraction, -1.0f);
    EXPECT_EQ(r->targetable, 0xFFFF);
  }
  EXPECT_EQ(gone->targetable, 0);
  EXPECT_EQ(player->seen_near, 0);
  EXPECT_EQ(player->last_encounter_stamp, 0u);
  EXPECT_EQ(player->in_encounter_log, 0);
}

}  // namespace

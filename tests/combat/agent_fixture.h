// Shared set-up of the agent record, name table and event text tests: the
// combat test world, an empty name-request queue, settings at their test
// values, and agents registered the way the new-agent hook registers them.
#pragma once
#include <ctime>

#include "combat/game_values.h"
#include "combat/name_tables.h"
#include "combat_fixture.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "wait_for.h"

// Frees whatever requests an earlier test left in the queue.
inline void empty_name_queue() {
  name_request_queue* q = &g_name_request_queue;
  init_name_request_queue(q);
  while (name_request* r = q->head) {
    q->head = r->next;
    free_bytes(r);
  }
}

class agent_test : public combat_test {
 protected:
  uint32_t saved_free_delay = agent_free_delay_ms;
  uint32_t saved_release_delay = pool_release_delay_ms;
  settings_values saved_settings = g_settings;

  void SetUp() override {
    combat_test::SetUp();
    empty_name_queue();
    ctx->trait_bound = 64;
    g_settings.disconnected_history_time = 5;
    g_settings.reset_on_partychange = 0;
    g_settings.reset_on_profchange = 0;
    g_settings.reset_on_buildchange = 0;
    g_settings.boss_encounter_savemap = 0;
  }

  void TearDown() override {
    combat_test::TearDown();
    empty_name_queue();
    agent_free_delay_ms = saved_free_delay;
    pool_release_delay_ms = saved_release_delay;
    g_settings = saved_settings;
  }

  // A game agent of the kind, and its record registered as the new-agent
  // hook does it.
  agent_record* spawn(uint16_t instance_id, uint16_t kind, fake_agent** fake_out = nullptr) {
    fake_agent* f = add_fake_agent(instance_id, kind);
    if (fake_out) *fake_out = f;
    agent_record* r = new_agent_record();
    register_agent(r, instance_id);
    return r;
  }
  // the same, classified once (kind, names, owner)
  agent_record* spawn_classified(uint16_t instance_id, uint16_t kind, fake_agent** fake_out = nullptr) {
    agent_record* r = spawn(instance_id, kind, fake_out);
    update_agent_kind(r);
    return r;
  }

  // A player of the local player's party (in_party set) with a name, an
  // identity and an account.
  agent_record* spawn_player(uint16_t instance_id, const wchar_t* name, uint8_t identity_byte,
                             fake_agent** fake_out = nullptr) {
    fake_agent* f = nullptr;
    agent_record* r = spawn(instance_id, agent_kind_player, &f);
    f->player->wide_name = name;
    for (int i = 0; i < 16; i++) f->player->identity[i] = uint8_t(identity_byte + i);
    f->member->in_party = 1;
    wcscpy(f->member->account_name, L"acct.1234");
    f->profile->profession = 4;
    if (fake_out) *fake_out = f;
    return r;
  }

  // the local player: a party member whose character carries the own flag
  agent_record* spawn_self(uint16_t instance_id, fake_agent** fake_out = nullptr) {
    fake_agent* f = nullptr;
    agent_record* r = spawn_player(instance_id, L"Self Player", 0x50, &f);
    f->character->character_flags = 0x08;
    if (fake_out) *fake_out = f;
    return r;
  }
};

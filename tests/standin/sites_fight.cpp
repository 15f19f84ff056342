// The stand-in game's scripted fight: a squad fights a boss, everything
// through the game's own code at the places the add-on hooks (the
// characters appearing and leaving, the combat-state changes, the target
// change, the server's combat and buff messages through the game's message
// dispatch, the local player's own combat record). The whole script is here,
// tick by tick, so that what the add-on shows of the fight can be checked
// against it; it is deterministic: the same plan gives the same messages in
// the same ticks.
//
// The fight players see (standin_default_fight):
//   tick 0        the map message (map 1062, shard 3), the map level, the server time
//   tick 1        the six players and the boss, the Ashen Colossus (species 15438),
//                 come into the world
//   tick 2        the local player (Mira Coldwater) targets the boss
//   tick 3        the squad and the boss enter combat
//   tick 4        Sela Brightwind puts Aegis Ward (skill 717) on every player
//   ticks 5..544  the fight: in each tick the next player in turn strikes the
//                 boss (plan.strikes_per_tick strikes a tick), alternating its
//                 two skills; every fifth strike is critical; the local
//                 player's strikes also come as its own combat record (the
//                 damage negative, as the game gives it)
//                 every 8th tick   the boss strikes a player in turn (Cinder Slam)
//                 every 60 ticks   Aegis Ward again on the first subgroup (tick 35, 95, ...)
//                                  and one player's stack of it removed (tick 55, 115, ...)
//                 tick 205         Brannock Tull (the last player) goes down; he strikes no more
//                 tick 265         he is up again
//                 tick 305         Tobin Ashgrove's Aegis Ward is removed whole
//   tick 545      the boss dies (the last striker's blow)
//   tick 546      everyone leaves combat (after the game's tick)
//   tick 646      the boss leaves the world; 651: the other players; 656: the local player
// A strike of player p (0-based) in tick t, its k-th of the tick, deals
// 800 + 150 p + (31 t + 17 k + 7 p) mod 300.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "standin/sites.h"
#include "standin/sites_world.h"

extern "C" {
void sg_agent_appears(layout_game_agent* agent);
void sg_agent_leaves(void* world, void* removal);
void sg_change_target(void* holder, layout_game_agent* agent);
void sg_set_combat_state(void* character, uint64_t entering);
void sg_local_combat_result(void* record, uint32_t* out);
void sg_dispatch_message(void* message, void* payload);
void sg_dispatch_map_message(void* message, void* payload);
void* sg_content_find(void*, uint32_t type, uint32_t key);
layout_game_agent* sg_agent_by_id(uint32_t id);
}

namespace {

// the game's message types besides the world's (host/game_messages)
constexpr uint32_t msg_map_level = 0x74;
constexpr uint32_t msg_server_time = 0x75;

constexpr uint32_t max_players = 50;
constexpr uint16_t first_player_instance = 20;
constexpr uint16_t boss_instance = 100;
constexpr uint16_t boss_species = 15438;
constexpr uint32_t boss_skill = 5530;
constexpr uint32_t squad_buff = 717;
constexpr uint32_t buff_duration_ms = 6000;

struct named_player {
  const wchar_t* name;
  const wchar_t* account;
  uint16_t profession;
  uint16_t subgroup;  // from 1
};
const named_player named_players[6] = {
    {L"Mira Coldwater", L"mira.4821", 1, 1},   {L"Tobin Ashgrove", L"tobin.1193", 2, 1},
    {L"Sela Brightwind", L"sela.7720", 3, 1},  {L"Corin Halloway", L"corin.3054", 4, 2},
    {L"Ysolde Marr", L"ysolde.6617", 5, 2},    {L"Brannock Tull", L"brannock.2288", 7, 2},
};
constexpr uint32_t player_skills[6] = {5510, 5511, 5512, 5513, 5514, 5515};

// the script's ticks, from the plan
struct timeline {
  uint32_t map = 0, appear = 1, target = 2, enter = 3, first_buff = 4, fight_start = 5;
  uint32_t fight_end, leave_combat, boss_leaves, players_leave, self_leaves, end;
  uint32_t down, rally, remove_all;
};

struct fight_state {
  standin_fight_plan plan;
  timeline at;
  sg_actor actors[max_players + 1];  // the players, then the boss
  wchar_t names[max_players][24];
  wchar_t accounts[max_players][24];
  char names_utf8[max_players][48];
  layout_squad_member members[max_players];
  layout_squad squad;
  uint64_t damage[max_players];
  uint32_t strikes[max_players];
  uint32_t stack_ids[max_players];  // the last stack of the squad's buff each player got
  uint32_t next_stack_id;
  uint32_t last_striker;
  uint32_t last_skill;
  int downed;  // index of the downed player, -1 none
  double boss_health;  // as the script keeps it (the game's float follows it)
  double boss_maximum;
};
fight_state fight;

// the strikes as the script sent them (the first strike_record_capacity)
constexpr uint32_t strike_record_capacity = 20000;
standin_fight_strike sent_strikes[strike_record_capacity];
uint32_t sent_strike_count;
sg_actor& boss() { return fight.actors[fight.plan.players]; }

// the local player's target, as the game keeps it
struct target_holder {
  uint8_t pad0[0x1C8];
  layout_game_agent* target;
} holder;

// the game's own record of a hit the local player sees; the game gives
// damage as a negative amount (a positive one is healing or barrier)
struct local_record {
  uint16_t type;
  uint8_t kind;
  void* source;
  void* skill_definition;
  uint8_t flag;
  void* destination;
  float damage;
  float shield;
};

void build_timeline() {
  timeline& t = fight.at;
  t.fight_end = t.fight_start + fight.plan.fight_ticks;
  t.leave_combat = t.fight_end + 1;
  t.boss_leaves = t.leave_combat + 100;
  t.players_leave = t.boss_leaves + 5;
  t.self_leaves = t.players_leave + 5;
  t.end = t.self_leaves + 1;
  t.down = t.fight_start + 200;
  t.rally = t.fight_start + 260;
  t.remove_all = t.fight_start + 300;
}

uint32_t strike_amount(uint32_t p, uint32_t t, uint32_t k) { return 800 + 150 * p + (31 * t + 17 * k + 7 * p) % 300; }

uint32_t skill_of(uint32_t p, uint32_t strike) { return player_skills[(p + strike % 2) % 6]; }

uint8_t* clean_payload() {
  uint8_t* p = sg_payload_buffer();
  memset(p, 0, 128);
  return p;
}

// a combat message (84) about the agent at payload +2, its sub-record filled by the caller
uint8_t* combat_sub_record(uint8_t kind) {
  uint8_t* sub = sg_sub_record_buffer();
  memset(sub, 0, 64);
  sub[0] = kind;
  return sub;
}
void send_combat(uint16_t about, uint32_t tick) {
  uint8_t* p = sg_payload_buffer();
  memset(p, 0, 128);
  sg_put16(p, 0x84);
  sg_put16(p + 2, about);
  sg_put32(p + 4, server_tick_at(tick));
  void* sub = sg_sub_record_buffer();
  memcpy(p + 14, &sub, 8);
  sg_dispatch_message(sg_prepare_message(1, sg_msg_combat, 22), p);
}

void strike(uint16_t source, uint16_t target, uint32_t skill, uint32_t amount, bool critical, uint32_t tick) {
  if (sent_strike_count < strike_record_capacity)
    sent_strikes[sent_strike_count++] = {tick, source, target, skill, amount, critical ? 1u : 0u};
  uint8_t* sub = combat_sub_record('2');
  sg_put16(sub + 1, source);
  sg_put32(sub + 5, skill);
  sg_put32(sub + 11, amount);
  sg_put32(sub + 15, 0);
  sub[19] = critical ? 0x01 : 0x00;
  send_combat(target, tick);
}

void send_buff(uint8_t kind, uint16_t destination, uint16_t source, uint32_t stack_id) {
  uint8_t* p = clean_payload();
  p[1] = kind;
  sg_put16(p + 2, destination);
  sg_put16(p + 6, source);
  sg_put32(p + 10, squad_buff);
  sg_put32(p + 14, 1);
  sg_put32(p + 18, stack_id);
  sg_put16(p + 23, (uint16_t)buff_duration_ms);
  sg_dispatch_message(sg_prepare_message(0, sg_msg_buff, 1), p);
}

uint16_t player_instance(uint32_t p) { return (uint16_t)(first_player_instance + p); }
uint32_t subgroup_of(uint32_t p) { return p < 6 ? named_players[p].subgroup : 1 + p / 5; }
uint32_t support_player() { return fight.plan.players > 2 ? 2 : 0; }

void apply_squad_buff(uint32_t p) {
  uint32_t stack = fight.next_stack_id++;
  fight.stack_ids[p] = stack;
  send_buff(0, player_instance(p), player_instance(support_player()), stack);
}

void own_combat_record(uint32_t skill, uint32_t amount, bool critical) {
  local_record r = {};
  r.type = critical ? 2 : 0;
  r.kind = 8;  // a hit
  r.source = &fight.actors[0].agent;
  r.skill_definition = sg_content_find(nullptr, 63, skill);
  r.destination = &boss().agent;
  r.damage = -(float)amount;  // damage dealt: negative, as the game has it
  uint32_t out = 0;
  sg_local_combat_result(&r, &out);
}

void leave_world(sg_actor* actor) {
  struct {
    uint8_t pad0[32];
    layout_game_agent* agent;
  } removal = {{0}, &actor->agent};
  sg_agent_leaves(nullptr, &removal);
}

void hurt_boss(uint32_t amount) {
  fight.boss_health = fight.boss_health > amount ? fight.boss_health - amount : 1.0;
  boss().health.current = (float)fight.boss_health;
}

void take_health(sg_actor* actor, uint32_t amount) {
  float& h = actor->health.current;
  h = h > (float)amount ? h - (float)amount : 1.0f;
}

void fight_tick(uint32_t t) {
  const timeline& at = fight.at;
  const uint32_t n = fight.plan.players;
  if (t == at.map) {
    uint8_t* p = clean_payload();
    sg_put32(p + 6, 1062);
    sg_put16(p + 10, 3);
    sg_put16(p + 12, 0x2A);
    sg_dispatch_map_message(sg_prepare_message(3, sg_msg_map, 20), p);
    p = clean_payload();
    sg_put32(p + 2, 80);
    sg_dispatch_message(sg_prepare_message(0, msg_map_level, 1), p);
    p = clean_payload();
    sg_put32(p + 2, 820000000u);
    sg_dispatch_message(sg_prepare_message(2, msg_server_time, 1), p);
  } else if (t == at.appear) {
    for (uint32_t i = 0; i <= n; i++) sg_agent_appears(&fight.actors[i].agent);
  } else if (t == at.target) {
    sg_change_target(&holder, &boss().agent);
  } else if (t == at.enter) {
    for (uint32_t i = 0; i <= n; i++) sg_set_combat_state(&fight.actors[i].character.c, 1);
  } else if (t == at.first_buff) {
    for (uint32_t p = 0; p < n; p++) apply_squad_buff(p);
  } else if (t >= at.fight_start && t < at.fight_end) {
    if (t == at.fight_start && standin_fight_moment) standin_fight_moment(0);
    uint32_t s = fight.plan.strikes_per_tick;
    for (uint32_t k = 0; k < s; k++) {
      uint32_t p = (t * s + k) % n;
      if ((int)p == fight.downed) continue;
      uint32_t amount = strike_amount(p, t, k);
      uint32_t skill = skill_of(p, fight.strikes[p]);
      bool critical = fight.strikes[p] % 5 == 4;
      strike(player_instance(p), boss_instance, skill, amount, critical, t);
      if (p == 0) own_combat_record(skill, amount, critical);
      hurt_boss(amount);
      fight.damage[p] += amount;
      fight.strikes[p] += 1;
      fight.last_striker = p;
      fight.last_skill = skill;
    }
    if (t % 8 == 0) {
      uint32_t q = (t / 8) % n;
      uint32_t amount = 700 + (t % 7) * 40;
      strike(boss_instance, player_instance(q), boss_skill, amount, false, t);
      take_health(&fight.actors[q], amount);
    }
    uint32_t phase = (t - at.fight_start) % 60;
    if (phase == 30) {
      for (uint32_t p = 0; p < n; p++)
        if (subgroup_of(p) == 1) apply_squad_buff(p);
    } else if (phase == 50) {
      uint32_t q = ((t - at.fight_start) / 60) % n;
      send_buff(4, player_instance(q), player_instance(support_player()), fight.stack_ids[q]);
    }
    if (t == at.down && n > 1) {
      fight.downed = (int)(n - 1);
      sg_actor& d = fight.actors[n - 1];
      d.character.c.vital_state = 2;
      d.health.current = 0.0f;
      uint8_t* sub = combat_sub_record('4');
      sg_put32(sub + 4, boss_skill);
      sg_put16(sub + 8, boss_instance);
      send_combat(player_instance(n - 1), t);
    } else if (t == at.rally && fight.downed >= 0) {
      // up again: the game says so while the player still lies down, then stands it up
      combat_sub_record('I');
      send_combat(player_instance((uint32_t)fight.downed), t);
      sg_actor& d = fight.actors[fight.downed];
      d.character.c.vital_state = 0;
      d.health.current = d.health.maximum * 0.5f;
      fight.downed = -1;
    } else if (t == at.remove_all && n > 1) {
      uint8_t* p = clean_payload();
      p[1] = 5;
      sg_put16(p + 2, player_instance(1));
      sg_put16(p + 6, boss_instance);
      sg_put32(p + 10, squad_buff);
      sg_dispatch_message(sg_prepare_message(0, sg_msg_buff, 1), p);
    }
  } else if (t == at.fight_end) {
    if (standin_fight_moment) standin_fight_moment(1);
    boss().character.c.vital_state = 1;
    boss().health.current = 0.0f;
    uint8_t* sub = combat_sub_record('3');
    sg_put32(sub + 4, fight.last_skill);
    sg_put16(sub + 8, player_instance(fight.last_striker));
    send_combat(boss_instance, t);
  } else if (t == at.boss_leaves) {
    leave_world(&boss());
  } else if (t == at.players_leave) {
    for (uint32_t p = 1; p < n; p++) leave_world(&fight.actors[p]);
  } else if (t == at.self_leaves) {
    leave_world(&fight.actors[0]);
  }
}

// after the game tick: everyone leaves combat (the end of the squad's combat
// shows at the next tick)
void fight_after_tick(uint32_t t) {
  if (t != fight.at.leave_combat) return;
  for (uint32_t i = 0; i <= fight.plan.players; i++) sg_set_combat_state(&fight.actors[i].character.c, 0);
}

void play_fight(uint32_t tick, int after) {
  if (after)
    fight_after_tick(tick);
  else
    fight_tick(tick);
}

}  // namespace

void sg_fight_prepare() {
  const uint32_t n = fight.plan.players;
  for (uint32_t p = 0; p < n; p++) {
    sg_actor_spec spec = {};
    spec.instance_id = player_instance(p);
    spec.is_player = 1;
    spec.own = p == 0;
    if (p < 6) {
      spec.name = named_players[p].name;
      spec.account = named_players[p].account;
      spec.profession = named_players[p].profession;
    } else {
      swprintf(fight.names[p], 24, L"Squadmate %02u", p + 1);
      swprintf(fight.accounts[p], 24, L"squad.%04u", 1000 + p);
      spec.name = fight.names[p];
      spec.account = fight.accounts[p];
      spec.profession = (uint16_t)(1 + p % 9);
    }
    spec.team = 1;
    spec.health = 20000.0f + 500.0f * (float)(p % 6);
    spec.position[0] = 50.0f * (float)p;
    spec.position[1] = 200.0f;
    sg_build_actor(&fight.actors[p], spec);
    // the squad's characters are loaded, in sight of the local player
    fight.actors[p].agent.flags |= layout_agent_ui_shown;
    fight.actors[p].player.identity[0] = (uint8_t)(0x60 + p);
    fight.actors[p].player.identity[1] = 0x51;
    memcpy(fight.members[p].identity, fight.actors[p].player.identity, 16);
    fight.members[p].subgroup = subgroup_of(p) - 1;
    WideCharToMultiByte(CP_UTF8, 0, spec.name, -1, fight.names_utf8[p], sizeof(fight.names_utf8[p]), nullptr, nullptr);
  }
  sg_actor_spec b = {};
  b.instance_id = boss_instance;
  b.species = boss_species;
  b.attitude = 1;
  b.team = 9;
  b.health = (float)fight.boss_maximum;
  b.position[1] = 900.0f;
  sg_build_actor(&boss(), b);
  fight.squad.member_count = (int32_t)n;
  fight.squad.members = fight.members;
  fight.squad.present = &fight.squad;
  sg_set_fight_actors(fight.actors, (int)n + 1);
  sg_set_fight_squad(&fight.squad);
}

int sg_fight_check(char* message, uint32_t size) {
  int failed = 0;
  auto check = [&](bool ok, const char* what) {
    if (ok) return;
    if (!failed++) snprintf(message, size, "%s", what);
  };
  uint32_t ticks = standin_get_tick_count();
  const timeline& at = fight.at;
  uint64_t dealt = 0;
  for (uint32_t p = 0; p < fight.plan.players; p++) dealt += fight.damage[p];
  if (ticks > at.fight_start && ticks <= at.fight_end) {
    double expected = fight.boss_maximum - (double)dealt;
    check(boss().health.current == (float)(expected > 1.0 ? expected : 1.0), "the boss's health");
  }
  if (ticks > at.fight_end) check(boss().character.c.vital_state == 1, "the boss's death");
  if (ticks > at.rally && fight.plan.players > 1)
    check(fight.actors[fight.plan.players - 1].character.c.vital_state == 0, "the downed player stood up");
  if (ticks > at.first_buff && ticks <= at.remove_all)
    check(fight.actors[0].buffs.list.count > 0, "the squad's buff on the local player");
  if (ticks > at.self_leaves)
    for (uint32_t i = 0; i <= fight.plan.players; i++)
      check(sg_agent_by_id(fight.actors[i].agent.instance_id) == nullptr, "the fight's characters left the world");
  if (ticks > at.fight_start && ticks <= at.leave_combat)
    check((fight.actors[0].character.c.character_flags & 0x20) != 0, "the local player in combat");
  return failed;
}

extern "C" {

void (*standin_fight_moment)(int which);

void standin_choose_fight(const standin_fight_plan* plan) {
  fight.plan = plan ? *plan : standin_default_fight;
  if (fight.plan.players < 1) fight.plan.players = 1;
  if (fight.plan.players > max_players) fight.plan.players = max_players;
  if (fight.plan.strikes_per_tick < 1) fight.plan.strikes_per_tick = 1;
  fight.downed = -1;
  fight.next_stack_id = 5000;
  build_timeline();
  // the boss has a little more health than the squad's strikes would take
  double planned = 0;
  for (uint32_t t = fight.at.fight_start; t < fight.at.fight_end; t++)
    for (uint32_t k = 0; k < fight.plan.strikes_per_tick; k++)
      planned += strike_amount((t * fight.plan.strikes_per_tick + k) % fight.plan.players, t, k);
  fight.boss_maximum = planned * 1.05;
  fight.boss_health = fight.boss_maximum;
  sg_fight_tick = play_fight;
}

uint32_t standin_fight_script_ticks(void) { return sg_fight_tick ? fight.at.end : 0; }

uint32_t standin_fight_combat_end_tick(void) { return sg_fight_tick ? fight.at.leave_combat : 0; }

uint32_t standin_fight_strikes(const standin_fight_strike** strikes) {
  *strikes = sent_strikes;
  return sent_strike_count;
}

const char* standin_fight_name_of(uint16_t instance_id) {
  if (instance_id == boss_instance) return "Ashen Colossus";
  uint32_t p = (uint32_t)(instance_id - first_player_instance);
  return instance_id >= first_player_instance && p < fight.plan.players ? fight.names_utf8[p] : "";
}

int standin_fight_totals(standin_fight_total* out, int capacity) {
  int n = (int)fight.plan.players;
  for (int p = 0; p < n && p < capacity; p++) {
    out[p].name = fight.names_utf8[p];
    out[p].damage = fight.damage[p];
    out[p].strikes = fight.strikes[p];
  }
  return sg_fight_tick ? n : 0;
}
}

// The stand-in world's building blocks, shared by its ambient script
// (sites_world.cpp) and its scripted fight (sites_fight.cpp): the objects a
// character of the world consists of, the builder of one, the game's message
// builder, the texts the game answers text requests with, and the switch
// that lets the fight play in place of the ambient script.
#pragma once
#include <cstdint>

#include "game/game_layout.h"

// The server's tick at the world's game tick t: the game ticks every 20 ms
// and the server every 40 ms (25 a second), from tick 1000.
inline uint32_t server_tick_at(uint32_t t) { return 1000 + t / 2; }

// A character object: the common layout, with room behind it for the fields
// the game's reset routine clears.
struct sg_character {
  layout_character c;
  uint8_t tail[64];
};

// A buff list with room for 16 entries.
struct sg_buff_list {
  layout_buff_list list;
  layout_buff_slot slots[16];
  layout_buff_entry entries[16];
};

// Every object of one character of the world, players with their player,
// member and member-list objects.
struct sg_actor {
  layout_game_agent agent;
  sg_character character;
  layout_player player;
  layout_member member;
  layout_member_list member_list;
  layout_motion motion;
  layout_health health;
  layout_profile profile;
  layout_gear gear;  // the equipment, its item slots empty
  sg_buff_list buffs;
};

struct sg_actor_spec {
  uint16_t instance_id;
  int is_player;
  int own;               // the local player's own character
  const wchar_t* name;   // players
  const wchar_t* account;
  uint16_t profession;   // players
  uint16_t species;      // NPCs
  uint32_t attitude;     // 0 friendly, 1 hostile
  uint16_t team;
  float health;
  float position[3];
};

// Lays out the actor's objects as the game keeps them, linked to the world's
// function tables. The agent enters the world only through the game's own
// code (sg_agent_appears).
void sg_build_actor(sg_actor* actor, const sg_actor_spec& spec);

// The actors of the fight, for the world's lookups (buff lists by agent).
void sg_set_fight_actors(sg_actor* actors, int count);
// The squad the game reports while the fight runs (null: the ambient one).
void sg_set_fight_squad(layout_squad* squad);

// The game's message builder: one of four message objects with its type and
// layout value, and the payload and sub-record buffers of the messages.
void* sg_prepare_message(int slot, uint32_t type, uint32_t layout);
uint8_t* sg_payload_buffer();     // 128 bytes, zeroed by the caller
uint8_t* sg_sub_record_buffer();  // 64 bytes
void sg_put16(uint8_t* at, uint16_t v);
void sg_put32(uint8_t* at, uint32_t v);

// The game's message types of the world's script.
enum : uint32_t {
  sg_msg_buff = 0x70,  // payload +1: 0 apply, 1 activate, 2 reset, 3 change, 4 remove one, 5 remove all
  sg_msg_combat = 84,
  sg_msg_map = 0x4D,
};

// The text the game answers a request for text id with.
const wchar_t* sg_text_of(uint32_t text_id);

// The fight plays in place of the ambient script while this is set: it is
// called in every logic tick between the server tick and the game tick with
// the tick number, and again after the game tick (after = 1).
extern void (*sg_fight_tick)(uint32_t tick, int after);
// With the fight chosen, the world's set-up builds the fight's characters
// (and brings none of the ambient ones into the world).
void sg_fight_prepare();
// The results the fight's script must have left in its world so far: the
// number of checks that failed, the first named in message.
int sg_fight_check(char* message, uint32_t size);

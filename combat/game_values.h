// An agent's live values as the game keeps them, read through the guarded
// readers and wrappers of the game access layer. Each accessor tests that
// the agent is of a kind that has the value and still live in the game, and
// gives its default otherwise (or when the game memory cannot be read).
// "Character" means the kinds NPC (0x2000) and player (0x3000).
#pragma once
#include <cstdint>

struct agent_record;

// the game agent's own kind word (its type word when the kind word is 0);
// agent_kind_unknown when the game agent is not usable or cannot be read
uint16_t read_game_agent_kind(void* game_agent);

void* get_game_character(agent_record* agent);    // live characters; null
void* get_game_gadget(agent_record* agent);       // live gadgets; null
void* get_game_attack_target(agent_record* agent);  // live attack targets; null
uint8_t get_game_agent_flags(agent_record* agent);  // live agents; 255
uint8_t get_character_flags(agent_record* agent);   // bit 3 own character, bit 5 in combat; 0
int is_in_combat_flag(agent_record* agent);
uint32_t get_agent_attitude(agent_record* agent);   // characters and gadgets; 4
uint16_t get_agent_vital_state(agent_record* agent);  // 0 alive, 1 dead, 2 downed; 3
uint16_t get_team_id(agent_record* agent);            // characters; 0
uint16_t get_character_team(agent_record* agent);
uint16_t get_profession(agent_record* agent);         // players; 0
uint16_t get_species_id(agent_record* agent);         // characters; gadgets: the gadget id
uint16_t get_gadget_id(agent_record* agent);          // live gadgets; 0
float get_gadget_size(agent_record* agent);           // live gadgets; 0.0
void* get_health_block(agent_record* agent);          // characters and gadgets; null
float get_health_fraction(agent_record* agent);       // current / maximum; 0.0
void* get_gear_object(agent_record* agent);           // characters; null
// the agent's position or facing when it is live with a usable motion
// object: 1 and three floats, else 0
int read_agent_position(agent_record* agent, float* out);
int read_agent_facing(agent_record* agent, float* out);
int read_agent_velocity(agent_record* agent, float* out);
// the two size values the classification logs: the game agent's and the
// character's (gadgets: the gadget size)
float read_agent_size_value(agent_record* agent);
float read_character_size_value(agent_record* agent);
// owner instance id a gadget keeps; 0
uint32_t read_gadget_owner_instance(agent_record* agent);
// the text key of a gadget's name; null
void* read_gadget_name_key(agent_record* agent);

// health block barrier: 0.0 for gadgets and attack targets, for players
// unless forced, and while the health-visibility state is 8 unless forced
float get_agent_barrier(agent_record* agent, int forced);
// health block maximum: as the barrier, but gadgets and attack targets too
float get_max_health(agent_record* agent, int forced);
// characters: the vital state; gadgets: 1 when the health fraction is
// exactly 0, else 0; 3 otherwise
uint16_t get_agent_dead_state(agent_record* agent);
uint8_t get_health_visibility(agent_record* agent);  // characters; 32
uint16_t get_weapon_set(agent_record* agent);        // characters; 3
// the two level values: characters from their profile (0 when not
// selected), gadgets their own level, attack targets their owner's; 4 for
// gadgets and attack targets that cannot be read, else 0
uint32_t get_agent_level(agent_record* agent);
uint32_t get_agent_level_alt(agent_record* agent);
uint32_t get_gadget_level(agent_record* agent);      // live gadgets; 4
void* get_defiance_bar(agent_record* agent);         // characters and gadgets; null
uint16_t get_defiance_state(agent_record* agent);    // 3 without a bar
float get_defiance_fraction(agent_record* agent);    // 0.0 without a bar
void* get_buff_list(agent_record* agent);            // characters and gadgets; null
// 1 when the game velocity of a live agent with a usable motion object is
// not zero in any component
int is_moving(agent_record* agent);
// largest float when a position cannot be read
float distance_to_point(agent_record* agent, const float* point);
float distance_between_agents(agent_record* a, agent_record* b);
// players: profession; gadgets and attack targets: gadget id - 0x10000;
// others: species id
int32_t get_log_prof(agent_record* agent);

// The species category of an NPC (its species record's encounter mode) or
// the gadget category of a gadget (the encounter lists), and the marked
// buff-class flag of an encounter target.
void update_agent_category(agent_record* agent);

// Every call into the game goes through one of these wrappers. A wrapper takes
// the address or offset it needs from the game_function_table, checks its
// inputs, calls inside a guard and returns its failure value when a table
// entry is missing, an input fails its check or the call faults. They keep no
// state and take no lock.
#pragma once
#include <cstdint>

// completion of a game text request: runs once, later, with the text or null
typedef uint64_t (*game_text_completion)(void* context, const wchar_t* text);

void* get_game_context();
uint64_t register_game_thread(void* game_context, uint64_t arg2 = 0, uint64_t arg3 = 0,
                              uint64_t arg4 = 0);
void* get_content_root();
// content records by id (nonzero) and content type
void* find_game_content(uint32_t id, uint32_t content_type);
void* find_game_content_alt(uint32_t id, uint32_t content_type);
void* find_game_agent(uint32_t instance_id);
void* get_game_player(void* character);
void* get_game_owner(void* character);
void* get_game_object_agent(void* object);
void* get_game_member_list(void* player);
void* get_game_member(void* player);
uint64_t is_game_member_in_party(void* member);
void* get_game_squad();
void* get_game_guild(void* player);
void* get_game_player_build(void* player);
// null also for an empty text
const wchar_t* get_game_wide_name(void* object);
float get_item_stat_multiplier(void* item_definition);
uint64_t get_level_scale(uint32_t curve, uint32_t level);
// the game's text key of a content text (its text id); null when none
void* get_content_text_key(uint64_t content);
void* get_profession_text_key(uint64_t id, void* second);
void* request_game_text(void* key, game_text_completion completion, void* context);
uint32_t get_game_build();
uint64_t get_frame_rate(uint32_t a, uint32_t b);
uint64_t get_ping(uint64_t* ping, uint64_t* second);
// three floats into out; 1 after the call, 0 when it could not be made
int get_agent_position(void* motion, float* out);
int get_agent_facing(void* motion, float* out);
int get_agent_velocity(void* motion, float* out);

// Readers of the game's own objects. Each copies one field under a guard and
// returns a fixed default when the object is null or cannot be read, so a
// stale or freed game object gives a default instead of a fault. Readers keep
// no state and take no lock; any thread may call them.
#pragma once
#include <cstdint>

// ---- links into the combat model, set by the parts that own them ----
// Until they are set the walks that need them find nothing.
struct game_reader_links {
  // the agent_record of a live game agent, or the null agent
  void* (*agent_from_game)(void* game_agent);
  // 1 while the agent_record is live in the game
  int (*is_agent_valid)(void* agent);
  // buff class of a skill id, from the skill table
  uint32_t (*get_skill_buff_class)(uint32_t skill_id);
  // character object of an agent_record, or null
  void* (*get_game_character)(void* agent);
};
extern game_reader_links g_game_reader_links;

// ---- types cached at content set-up from fixed items and skills ----
struct reader_type_cache {
  uint32_t item_type_46762;  // weapon details: u16 +12
  uint32_t item_type_48075;  // weapon details: u16 +8
  uint32_t item_type_39233;  // weapon details: u16 +32
  uint32_t item_type_37039;  // weapon type 160
  uint32_t stacking_type_38134;  // 1 stack
  uint32_t stacking_type_740;    // 25 stacks
  uint32_t stacking_type_1122;   // 25 stacks
  uint32_t stacking_type_725;    // 9 stacks
  uint32_t stacking_type_718;    // 9 stacks
};
extern reader_type_cache g_reader_type_cache;
// Item types (u16 +44 of items 46762, 48075, 39233, 37039; 0xFFFF when
// missing). The stacking types are filled with the other cached skill values.
void cache_item_types();

// The word the signature scan left in a slot of the game function table
// (a function's address or an offset); 0 when the scan found nothing.
uint64_t game_table_word(uint32_t slot);

// ---- game agent ----
void* read_game_ptr_56(const void* object);       // self link
uint8_t read_game_u8_72_or_ff(const void* object);  // flags, 255 unreadable
uint16_t read_game_u16_12(const void* object);    // instance id
void* read_game_ptr_16(const void* object);       // character link; buff entry object
void* read_game_ptr_80_or_neg1(const void* object);  // motion object, all ones unreadable
int test_game_u32_32(const void* object);         // 1 while the motion object is usable
void* read_object_agent(const void* character);   // game agent of a character

// back-link from a game agent to the program's agent_record
void* get_agent_record_of(const void* game_agent);
void* set_agent_record_of(void* game_agent, void* record);

// ---- buff lists and entries ----
int32_t read_buff_list_count(const void* list);
void* read_game_ptr_40(const void* object);
uint32_t read_game_u32_8(const void* object);
uint32_t read_game_u32_12(const void* object);
int write_game_u32_12(void* object, uint32_t value);
uint32_t read_game_u32_24(const void* object);
uint32_t read_buff_duration(const void* entry);    // clamped to 2147483647
uint32_t read_buff_start_time(const void* entry);
uint16_t read_buff_active(const void* entry);

// remaining ms of a buff entry (2147483647: endless)
uint32_t read_buff_remaining_ms(const void* entry, int count_down);
// stack limit of a skill definition
uint32_t read_buff_max_stacks(const void* definition, int use_stacking_type);
void* find_buff_by_class(const void* list, uint32_t buff_class);
void* find_buff_by_id(const void* list, uint32_t skill_id, int active_only);
void* find_buff_by_key(const void* list, uint32_t key);
uint32_t count_buffs_with_id(const void* list, uint32_t skill_id);

// ---- content records, definitions, items, markers, species ----
uint32_t read_game_u32_20(const void* object);
uint16_t read_game_u16_40(const void* object);
uint32_t read_game_u32_40(const void* object);
uint32_t read_game_u32_76(const void* object);
uint16_t read_game_u16_96(const void* object);
void* read_item_def(const void* object);
uint16_t read_game_u16_44_or_ffff(const void* object);
uint16_t read_game_u16_44(const void* object);
uint16_t read_game_u16_44_or_4(const void* object);
uint32_t read_game_u32_360(const void* object);
uint16_t read_game_u16_62(const void* object);
int write_game_u16_62(void* object, uint16_t value);
uint16_t read_game_u16_68(const void* object);
int write_game_u16_68(void* object, uint16_t value);
void* read_game_ptr_72(const void* object);
void* read_game_ptr_80(const void* object);
void* read_game_ptr_96(const void* object);
uint16_t read_game_u16_88(const void* object);
uint32_t read_game_u32_52(const void* object);
void* read_game_ptr_48(const void* object);
int32_t read_game_i32_44(const void* object);
int32_t read_game_i32_104(const void* object);
void* read_game_ptr_8(const void* object);
uint16_t read_game_u16_16(const void* object);
uint32_t read_game_u32_24_or_ffff(const void* object);
uint32_t read_game_u32_112(const void* object);
uint8_t read_game_u8_114(const void* object);
void* read_game_ptr_112(const void* object);
void* read_game_ptr_32_16(const void* object);
uint16_t read_game_u16_32_24(const void* object);
void* read_game_ptr_32_32(const void* object);
void* read_game_ptr_32_8_16(const void* object);
uint32_t read_game_u32_32_8_24(const void* object);
void* read_game_ptr_168_8(const void* object);
void* read_game_ptr_48_16(const void* object);
void* read_game_ptr_160(const void* object);
void* read_game_ptr_168(const void* object);
void* read_game_ptr_176(const void* object);
void* read_game_ptr_184(const void* object);
void* read_game_ptr_192(const void* object);
void* read_game_ptr_200(const void* object);
void* read_game_ptr_208(const void* object);
uint16_t read_game_u16_184(const void* object);
uint16_t read_game_u16_192(const void* object);
uint16_t read_game_u16_56(const void* object);
uint16_t read_game_u16_112(const void* object);
void* read_game_ptr_104(const void* object);
uint16_t read_game_u16_168(const void* object);
void* read_game_ptr_288(const void* object);
int32_t read_game_i32_144(const void* object);
float read_game_f32_160(const void* object);
float read_game_f32_164(const void* object);
uint32_t read_game_u32_404(const void* object);
int32_t read_game_i32_56(const void* object);
void* read_game_ptr_240(const void* object);
void* read_game_ptr_152(const void* object);
uint16_t read_game_u16_dyn(const void* equipment);  // weapon set value
uint32_t read_game_u32_20_unchecked(const void* object);
uint32_t read_content_type(const void* object);

// first pointer of the array at +64 while the i32 at +56 is 0 or unreadable
void* read_game_ptr_64_0(const void* object);
// the player's character when it is the agent's own character, else null
void* match_player_character(const void* player, void* agent);
// stat list of an item definition (the competitive one on WvW maps)
void* read_stat_list(const void* definition);
int32_t read_stat_list_count(const void* definition);
// first byte of the team record's entry keyed by key, else its default byte
uint16_t find_list_byte(const void* team_record, uint32_t key);
// weapon type of an item definition (24 when unknown)
uint16_t read_weapon_type(const void* item_definition);

// ---- squad, player, member, guild ----
// the 28-byte member entry whose 16-byte identity matches, or null
void* find_squad_member(const void* squad, const void* identity);
// subgroup from 1 of the identity in the game's squad; 0 absent or unreadable
uint32_t find_squad_subgroup(const void* identity);

// probes: the field's address when its 8 bytes are readable, else null
void* probe_player_identity(const void* player);  // +120
void* probe_guild_id(const void* guild);          // +436
void* probe_squad_block(const void* squad);       // +328
void* probe_account_name(const void* member);     // +640

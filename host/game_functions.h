// game_function_table: what the signature scan finds in the game image, one
// 64-bit word per entry, zero while not found and never changed after the
// attach. Function addresses are called only through the game-function
// wrappers (host/game_wrappers.h); offsets are used by the game structure
// readers (host/game_readers.h).
#pragma once
#include <cstddef>
#include <cstdint>

enum game_function_slot : uint32_t {
  gfs_find_agent = 0,             // agent lookup function
  gfs_player_slot = 1,            // function-table slot offset: player of a character
  gfs_owner_slot = 2,             // function-table slot offset: owner of a character
  gfs_game_context = 3,           // game context function
  gfs_register_thread = 4,        // thread registration function
  gfs_member_list = 5,            // member-list function
  gfs_party_test = 6,             // group test function
  gfs_member_slot = 7,            // function-table slot offset: member of a member list
  gfs_profession_text_key = 8,    // profession-text-key function
  gfs_squad = 9,                  // squad function
  gfs_wide_name = 10,             // wide-name function
  gfs_content_root_offset = 11,   // content root's place inside the game context
  gfs_unused_12 = 12,             // a function nothing calls
  gfs_content_lookup_alt = 13,    // first content lookup
  gfs_content_lookup = 14,        // second content lookup
  gfs_unused_15 = 15,             // a function nothing calls
  gfs_item_multiplier = 16,       // item multiplier function
  gfs_skill_timing = 17,          // skill timing request function
  gfs_level_curve_0 = 18,         // level curves 0..3 in slots 18..21
  gfs_level_curve_1 = 19,
  gfs_level_curve_2 = 20,
  gfs_level_curve_3 = 21,
  gfs_content_text_key = 22,      // content-text-key function
  gfs_text_request = 23,          // text request function
  gfs_build_number = 24,          // build number function
  gfs_ping = 25,                  // ping function
  gfs_frame_rate = 26,            // frame-rate function
  gfs_agent_link_offset = 27,     // agent-link block inside a character
  gfs_character_state_offset = 28,
  gfs_character_profile_offset = 29,  // slots 29..35: the backward chain
  gfs_chain_30 = 30,
  gfs_character_health_offset = 31,
  gfs_character_gear_offset = 32,
  gfs_chain_33 = 33,
  gfs_chain_34 = 34,
  gfs_chain_35 = 35,
  gfs_weapon_set_offset = 36,     // current weapon set inside an equipment object
  gfs_motion_slot_offset = 37,    // function-table slot offset of the motion functions
  gfs_build_slot = 38,            // function-table slot offset: build of a player
  gfs_guild_slot = 39,            // function-table slot offset: guild of a player (one byte)
  gfs_fact_stride = 40,           // stride of a skill's fact entries (one byte)
  game_function_slot_count = 41
};

struct game_function_table {
  uint64_t slots[game_function_slot_count];
};
static_assert(sizeof(game_function_table) == 41 * 8);

// The word of one slot, for the code that fills the table.
inline uint64_t* get_game_slot(game_function_table* table, uint32_t slot) {
  return slot < game_function_slot_count ? &table->slots[slot] : nullptr;
}

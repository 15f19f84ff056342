// What the add-on's signature scan must find in the stand-in's image: the
// hook sites and the values of the game function table, taken from the
// sites' own symbols and the offsets their code carries.
#include <windows.h>
#include <cstring>

#include "game/game_layout.h"
#include "standin/sites.h"

extern "C" {
extern const uint8_t standin_site_00[];
extern const uint8_t standin_site_01[];
extern const uint8_t standin_site_02[];
extern const uint8_t standin_site_03[];
extern const uint8_t standin_site_04[];
extern const uint8_t standin_site_05[];
extern const uint8_t standin_site_06[];
extern const uint8_t standin_site_07[];
extern const uint8_t standin_site_08[];
extern const uint8_t standin_site_09[];
extern const uint8_t standin_site_10[];
extern const uint8_t standin_site_11[];
extern const uint8_t standin_site_12[];
extern const uint8_t standin_site_13[];
extern const uint8_t standin_site_14[];
extern const uint8_t standin_site_15[];
extern const uint8_t standin_site_16[];
extern const uint8_t standin_site_17[];
extern const uint8_t standin_site_18[];
extern const uint8_t standin_site_19[];
extern const uint8_t standin_site_20[];
extern const uint8_t standin_site_21[];
extern const uint8_t standin_site_22[];
extern const uint8_t standin_site_23[];
extern const uint8_t standin_site_24[];
extern const uint8_t standin_site_25[];
extern const uint8_t standin_site_26[];
extern const uint8_t standin_site_27[];
extern const uint8_t standin_site_28[];
extern const uint8_t standin_site_29[];
extern const uint8_t standin_site_30[];
extern const uint8_t standin_site_31[];
extern const uint8_t standin_site_32[];
extern const uint8_t standin_site_33[];
extern const uint8_t standin_site_34[];
extern const uint8_t standin_site_35[];
extern const uint8_t standin_site_36[];
extern const uint8_t standin_site_37[];
extern const uint8_t standin_site_70[];

// the game functions whose addresses the scan takes (their types do not
// matter here: only their addresses)
void sg_find_agent(void);
void sg_get_context(void);
void sg_register_thread(void);
void sg_member_list(void);
void sg_member_in_party(void);
void sg_profession_text_key(void);
void sg_get_squad(void);
void sg_wide_name(void);
void sg_count_list(void);
void sg_content_lookup_alt(void);
void sg_content_lookup(void);
void sg_pick_pair(void);
void sg_item_multiplier(void);
void sg_skill_timing_request(void);
void sg_level_table_6(void);
void sg_level_table_7(void);
void sg_level_table_8(void);
void sg_level_table_9(void);
void sg_content_text_key(void);
void sg_request_text(void);
void sg_build_number(void);
void sg_ping(void);
void sg_frame_rate(void);
}

namespace {
const uint8_t* const intended_hooks[standin_hook_entry_count] = {
    standin_site_00,
    standin_site_01,
    standin_site_02,
    standin_site_03,
    standin_site_04,
    standin_site_05,
    standin_site_06,
    standin_site_07,
    standin_site_08,
    standin_site_09,
    standin_site_10,
    standin_site_11,
    standin_site_12,
    standin_site_13,
    standin_site_14,
    standin_site_15,
    standin_site_16,
    standin_site_17,
    standin_site_18,
    standin_site_19,
    standin_site_20,
    standin_site_21,
    standin_site_22,
    standin_site_23,
    standin_site_24,
    standin_site_25,
    standin_site_26,
    standin_site_27,
    standin_site_28,
    standin_site_29,
    standin_site_30,
    standin_site_31,
    standin_site_32,
    standin_site_33,
    standin_site_34,
    standin_site_35,
    standin_site_36,
    standin_site_37
};

// offsets the game's code carries (sites_game.S); the agent-link block sits
// at 200, where the game's attitude test can name it in one byte
constexpr uint64_t agent_link_offset = 200;
}  // namespace

extern "C" {

const uint8_t* standin_intended_hook_site(int entry) {
  if (entry < 0 || entry >= standin_hook_entry_count) return nullptr;
  return intended_hooks[entry];
}

uint64_t standin_intended_slot(int slot) {
  switch (slot) {
    case 0: return (uint64_t)(uintptr_t)sg_find_agent;
    case 1: return layout_player_slot;
    case 2: return layout_owner_slot;
    case 3: return (uint64_t)(uintptr_t)sg_get_context;
    case 4: return (uint64_t)(uintptr_t)sg_register_thread;
    case 5: return (uint64_t)(uintptr_t)sg_member_list;
    case 6: return (uint64_t)(uintptr_t)sg_member_in_party;
    case 7: return layout_member_slot;
    case 8: return (uint64_t)(uintptr_t)sg_profession_text_key;
    case 9: return (uint64_t)(uintptr_t)sg_get_squad;
    case 10: return (uint64_t)(uintptr_t)sg_wide_name;
    case 11: return layout_content_root_offset;
    case 12: return (uint64_t)(uintptr_t)sg_count_list;
    case 13: return (uint64_t)(uintptr_t)sg_content_lookup_alt;
    case 14: return (uint64_t)(uintptr_t)sg_content_lookup;
    case 15: return (uint64_t)(uintptr_t)sg_pick_pair;
    case 16: return (uint64_t)(uintptr_t)sg_item_multiplier;
    case 17: return (uint64_t)(uintptr_t)sg_skill_timing_request;
    case 18: return (uint64_t)(uintptr_t)sg_level_table_6;
    case 19: return (uint64_t)(uintptr_t)sg_level_table_7;
    case 20: return (uint64_t)(uintptr_t)sg_level_table_8;
    case 21: return (uint64_t)(uintptr_t)sg_level_table_9;
    case 22: return (uint64_t)(uintptr_t)sg_content_text_key;
    case 23: return (uint64_t)(uintptr_t)sg_request_text;
    case 24: return (uint64_t)(uintptr_t)sg_build_number;
    case 25: return (uint64_t)(uintptr_t)sg_ping;
    case 26: return (uint64_t)(uintptr_t)sg_frame_rate;
    case 27: return agent_link_offset;
    case 28: return layout_character_state_offset;
    case 29: return layout_character_profile_offset;
    case 30: return 472;  // slots 30 and 33 to 35: other pointers the reset clears
    case 31: return layout_character_health_offset;
    case 32: return layout_character_gear_offset;
    case 33: return 320;
    case 34: return 328;
    case 35: return 336;
    case 36: return layout_weapon_set_offset;
    case 37: return layout_motion_slot_offset;
    case 38: return layout_build_slot;
    case 39: return layout_guild_slot;
    case 40: return layout_fact_stride;
    default: return 0;
  }
}

uint8_t* standin_intended_patch_site(void) { return const_cast<uint8_t*>(standin_site_70); }

int standin_has_every_site(int* missing_entry) {
#ifdef STANDIN_WITHOUT_FRAME_SITE
  if (missing_entry) *missing_entry = 27;
  return 0;
#else
  if (missing_entry) *missing_entry = -1;
  return 1;
#endif
}
}

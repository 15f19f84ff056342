/*
 * Reads an agent's values out of the game's memory: state, health, team, level, movement, defiance
 * and buffs. Most getters take the same path: the agent's kind decides which object its link leads
 * to, a bias turns the link into the object's start, and a guarded read at an offset fetches the
 * value. A null from any step passes down to that read, which then gives the getter's fallback.
 * Positions of blocks inside a character come from the game table at run time, while offsets
 * inside the blocks are constants here. update_agent_category is the one routine that stores its
 * results in the agent record.
 */
#include "combat/game_values.h"

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/game_read.h"
#include "combat/later_hooks.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "host/game_functions.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

// where the game keeps values the access layer has no reader for
constexpr uint64_t agent_kind_word = 8;        // game agent: u16 kind
constexpr uint64_t agent_type_word = 10;       // game agent: u16 type, used when the kind is 0
constexpr uint64_t agent_size_value = 128;     // game agent: f32
constexpr uint64_t link_size_value = 244;      // agent-link block: f32
// Negative because the field lies in front of the block; read_game_at takes a signed offset for
// this.
constexpr int64_t link_species_id = -32;       // agent-link block: u16
constexpr uint64_t state_vital = 16;           // state block: u16
constexpr uint64_t state_team = 296;           // state block: u16
constexpr uint64_t profile_profession = 300;   // profile: u16
constexpr uint64_t gadget_name_key = 8;        // gadget: pointer to its name's text key
constexpr uint64_t gadget_attitude = 100;
constexpr uint64_t gadget_owner_instance = 532;
constexpr uint64_t gadget_health = 536;
constexpr uint64_t gadget_size = 564;
constexpr uint64_t gadget_id_parts = 596;      // five u16, summed
constexpr uint64_t health_current = 12;
constexpr uint64_t health_maximum = 16;
constexpr uint64_t health_barrier = 40;
constexpr uint64_t state_visibility = 2;
constexpr uint64_t link_defiance_bar = 8;
constexpr uint64_t link_buff_list = 16;
constexpr uint64_t link_weapon_set = 24;
constexpr uint64_t gadget_defiance_bar = 360;
constexpr uint64_t gadget_buff_list = 368;
constexpr uint64_t gadget_level = 576;
constexpr uint64_t profile_first_level_select = 172;
constexpr uint64_t profile_second_level_select = 224;
constexpr uint64_t profile_first_level = 512;
constexpr uint64_t profile_second_level = 564;
constexpr uint64_t defiance_state_word = 64;
constexpr uint64_t defiance_fraction_word = 68;
// Compared as a whole value, not tested as a bit.
constexpr uint8_t visibility_hidden = 8;
// The link points this many bytes into the object, and the distance differs by kind, so a bias
// used on the wrong kind would give a wrong address.
constexpr int64_t character_link_bias = 72;
constexpr int64_t gadget_link_bias = 48;
constexpr int64_t attack_target_link_bias = 16;
constexpr uint32_t content_species = 66;
constexpr uint32_t default_attitude = 4;

int is_character(const agent_record* a) { return a->kind == agent_kind_npc || a->kind == agent_kind_player; }

// the object the game agent's character link names, less the kind's bias
void* linked_object(agent_record* agent, int64_t bias) {
  if (!is_agent_valid(agent)) return nullptr;
  uint8_t* link = (uint8_t*)read_game_ptr_16(agent->game_agent);
  // The null test has to come before the subtraction: null less 72 is no longer null and would
  // pass the null tests of every later read.
  return link ? link - bias : nullptr;
}

// Gives an address inside the character itself, without reading memory there. A table offset of 0
// counts as not known and gives null.
uint8_t* character_state(agent_record* agent) {
  uint8_t* character = (uint8_t*)get_game_character(agent);
  uint64_t offset = game_table_word(gfs_character_state_offset);
  return character && offset ? character + offset : nullptr;
}

uint8_t* character_link_block(agent_record* agent) {
  uint8_t* character = (uint8_t*)get_game_character(agent);
  uint64_t offset = game_table_word(gfs_agent_link_offset);
  return character && offset ? character + offset : nullptr;
}

// Unlike the two block helpers above, this reads a pointer stored in the character at the table's
// offset and returns where it leads.
void* character_pointer(agent_record* agent, uint32_t slot) {
  uint8_t* character = (uint8_t*)get_game_character(agent);
  uint64_t offset = game_table_word(slot);
  return character && offset ? read_game_at<void*>(character, (int64_t)offset, nullptr) : nullptr;
}

// Position, facing and velocity all pass through here, so an agent whose motion pointer is null or
// all ones, or fails the test, has none of the three.
void* usable_motion(agent_record* agent) {
  if (!is_agent_valid(agent)) return nullptr;
  void* motion = read_game_ptr_80_or_neg1(agent->game_agent);
  if (!motion || motion == (void*)~(uintptr_t)0 || !test_game_u32_32(motion)) return nullptr;
  return motion;
}

// the category byte of the last entry naming this gadget id in a pool of
// encounter entries; found says whether there was one
uint8_t last_gadget_category(item_pool* pool, uint32_t gadget_id, int enabled_only, int* found) {
  // The walk doesn't stop at a match, so with duplicates the last entry wins. An entry whose byte
  // is 0 still sets found unless enabled_only skips it, so callers must look at found, not at a
  // zero category.
  uint8_t category = 0;
  if (!pool) return 0;
  lock_pool(pool);
  pool_iterator it;
  for (void* p = begin_pool_forward(pool, &it); p; p = step_pool_forward(&it)) {
    const encounter_entry* e = static_cast<const encounter_entry*>(p);
    // species entries share the id space: only gadget entries name gadgets
    if (e->id != gadget_id || !e->is_gadget) continue;
    if (enabled_only && !e->enabled) continue;
    category = e->enabled;  // the byte at +9
    *found = 1;
  }
  unlock_pool(pool);
  return category;
}

}  // namespace

// The object must point to itself at offset 56 and have flag 0x08 set with both bits of 0x06
// clear. Flags 0x08 pass and 0x0A does not; 255 also fails, since it contains 0x06.
uint16_t read_game_agent_kind(void* game_agent) {
  uint8_t flags = read_game_u8_72_or_ff(game_agent);
  if (!game_agent || read_game_ptr_56(game_agent) != game_agent || !(flags & 0x08) || (flags & 0x06))
    return agent_kind_unknown;
  // One guarded copy takes both words. The second is the answer only when the first is 0: {0, 7}
  // gives 7 and {3, 7} gives 3.
  uint16_t words[2];
  if (!copy_guarded((const uint8_t*)game_agent + agent_kind_word, sizeof(words), words)) return agent_kind_unknown;
  static_assert(agent_type_word == agent_kind_word + 2, "kind and type words are read together");
  return words[0] ? words[0] : words[1];
}

// The kind is checked first because the bias is right for characters only; for other kinds the
// result is null, and so is every character block derived from it.
void* get_game_character(agent_record* agent) {
  if (!agent || !is_character(agent)) return nullptr;
  return linked_object(agent, character_link_bias);
}

void* get_game_gadget(agent_record* agent) {
  if (!agent || agent->kind != agent_kind_gadget) return nullptr;
  return linked_object(agent, gadget_link_bias);
}

void* get_game_attack_target(agent_record* agent) {
  if (!agent || agent->kind != agent_kind_attack_target) return nullptr;
  return linked_object(agent, attack_target_link_bias);
}

uint8_t get_game_agent_flags(agent_record* agent) {
  if (!is_agent_valid(agent)) return 255;
  return read_game_u8_72_or_ff(agent->game_agent);
}

// Falls back to 0, so agents without a character state have no flag set and count as out of
// combat. get_game_agent_flags, by contrast, answers 255 for an invalid agent.
uint8_t get_character_flags(agent_record* agent) { return read_game_at<uint8_t>(character_state(agent), 0, 0); }

int is_in_combat_flag(agent_record* agent) { return (get_character_flags(agent) & 0x20) ? 1 : 0; }

// For characters the attitude is the first word of the link block, for gadgets a field of their
// own. Attack targets and failed reads give 4.
uint32_t get_agent_attitude(agent_record* agent) {
  if (!agent) return default_attitude;
  if (is_character(agent)) return read_game_at<uint32_t>(character_link_block(agent), 0, default_attitude);
  if (agent->kind == agent_kind_gadget)
    return read_game_at<uint32_t>(get_game_gadget(agent), gadget_attitude, default_attitude);
  return default_attitude;
}

// The fallback 3 also comes back for gadgets and attack targets, which have no character state;
// get_agent_dead_state handles gadgets by their health instead.
uint16_t get_agent_vital_state(agent_record* agent) {
  return read_game_at<uint16_t>(character_state(agent), state_vital, 3);
}

uint16_t get_team_id(agent_record* agent) { return read_game_at<uint16_t>(character_state(agent), state_team, 0); }
uint16_t get_character_team(agent_record* agent) { return get_team_id(agent); }

uint16_t get_profession(agent_record* agent) {
  if (!agent || agent->kind != agent_kind_player) return 0;
  return read_game_at<uint16_t>(character_pointer(agent, gfs_character_profile_offset), profile_profession, 0);
}

// Gadgets answer with their summed id. An attack target has no link block and gives 0.
uint16_t get_species_id(agent_record* agent) {
  if (!agent) return 0;
  if (agent->kind == agent_kind_gadget) return get_gadget_id(agent);
  return read_game_at<uint16_t>(character_link_block(agent), link_species_id, 0);
}

// The sum is kept to 16 bits: parts 60000, 6000, 0, 0, 0 add up to 66000 and give 464.
uint16_t get_gadget_id(agent_record* agent) {
  uint16_t parts[5];
  void* gadget = get_game_gadget(agent);
  if (!gadget || !copy_guarded((const uint8_t*)gadget + gadget_id_parts, sizeof(parts), parts)) return 0;
  uint16_t sum = 0;
  for (uint16_t p : parts) sum = (uint16_t)(sum + p);
  return sum;
}

float get_gadget_size(agent_record* agent) { return read_game_at<float>(get_game_gadget(agent), gadget_size, 0.0f); }

void* get_health_block(agent_record* agent) {
  if (!agent) return nullptr;
  if (is_character(agent)) return character_pointer(agent, gfs_character_health_offset);
  if (agent->kind == agent_kind_gadget) return read_game_at<void*>(get_game_gadget(agent), gadget_health, nullptr);
  return nullptr;
}

// A result of 0.0 can mean no health left, no health block or a failed read; get_agent_dead_state
// tells these apart for gadgets. The result is not clamped to 1.
float get_health_fraction(agent_record* agent) {
  float values[2];
  void* health = get_health_block(agent);
  if (!health || !copy_guarded((const uint8_t*)health + health_current, sizeof(values), values)) return 0.0f;
  static_assert(health_maximum == health_current + 4, "current and maximum are read together");
  // Written as a negated comparison so that a NaN maximum is turned away along with zero and
  // negative ones.
  if (!(values[1] > 0.0f)) return 0.0f;
  return values[0] / values[1];
}

void* get_gear_object(agent_record* agent) { return character_pointer(agent, gfs_character_gear_offset); }

// The contents of out may be used only when 1 is returned.
int read_agent_position(agent_record* agent, float* out) {
  void* motion = usable_motion(agent);
  return motion && get_agent_position(motion, out) ? 1 : 0;
}

int read_agent_facing(agent_record* agent, float* out) {
  void* motion = usable_motion(agent);
  return motion && get_agent_facing(motion, out) ? 1 : 0;
}

int read_agent_velocity(agent_record* agent, float* out) {
  void* motion = usable_motion(agent);
  return motion && get_agent_velocity(motion, out) ? 1 : 0;
}

float read_agent_size_value(agent_record* agent) {
  if (!agent) return 0.0f;
  return read_game_at<float>(agent->game_agent, agent_size_value, 0.0f);
}

float read_character_size_value(agent_record* agent) {
  if (agent && agent->kind == agent_kind_gadget) return get_gadget_size(agent);
  return read_game_at<float>(character_link_block(agent), link_size_value, 0.0f);
}

uint32_t read_gadget_owner_instance(agent_record* agent) {
  return read_game_at<uint32_t>(get_game_gadget(agent), gadget_owner_instance, 0);
}

void* read_gadget_name_key(agent_record* agent) {
  return read_game_at<void*>(get_game_gadget(agent), gadget_name_key, nullptr);
}

// Sets species_category for NPCs and gadget_category for gadgets. When no source has a value the
// earlier category stays, so repeated calls don't erase one already found.
void update_agent_category(agent_record* agent) {
  if (!agent || agent->species_id == 0) return;
  combat_context* ctx = &g_combat_context;
  if (agent->kind == agent_kind_npc) {
    uint16_t mode = read_game_u16_68(find_game_content(agent->species_id, content_species));
    // Only the low byte is used, and 0 there changes nothing: 0x0102 gives category 2, while
    // 0x0100 keeps the old one.
    if (mode & 0xFF) agent->species_category = (uint8_t)(mode & 0xFF);
  } else if (agent->kind == agent_kind_gadget) {
    int in_list = 0, configured = 0;
    // Disabled entries count in this list, so a match here can set the category to 0; in the
    // settings pool only enabled entries count.
    uint8_t from_list = last_gadget_category(ctx->encounter_list, agent->species_id, 0, &in_list);
    // The settings store has to be set up before its encounter pool is read.
    init_settings_store();
    uint8_t from_settings = last_gadget_category(g_settings_store.encounter_pool, agent->species_id, 1, &configured);
    // the player's own list wins
    if (configured) agent->gadget_category = from_settings;
    else if (in_list) agent->gadget_category = from_list;
  }
  // The marked class is refreshed only while the species category is 1; for other categories it
  // keeps its last value.
  if (agent->species_category == 1)
    agent->buff_class[buff_class_marked] = g_later_hooks.has_marked_buff(agent) ? 1 : 0;
}

// Without forced, players and agents with hidden health report 0, the same as having no barrier.
// Gadgets and attack targets give 0 even when forced.
float get_agent_barrier(agent_record* agent, int forced) {
  if (!agent || agent->kind == agent_kind_gadget || agent->kind == agent_kind_attack_target) return 0.0f;
  if (!forced && (agent->kind == agent_kind_player || get_health_visibility(agent) == visibility_hidden))
    return 0.0f;
  return read_game_at<float>(get_health_block(agent), health_barrier, 0.0f);
}

// Gadgets are answered here even without forced: they have no character state, so their visibility
// falls back to 32, which isn't the hidden value 8.
float get_max_health(agent_record* agent, int forced) {
  if (!agent) return 0.0f;
  if (!forced && (agent->kind == agent_kind_player || get_health_visibility(agent) == visibility_hidden))
    return 0.0f;
  return read_game_at<float>(get_health_block(agent), health_maximum, 0.0f);
}

uint16_t get_agent_dead_state(agent_record* agent) {
  if (!agent) return 3;
  if (is_character(agent)) return get_agent_vital_state(agent);
  if (agent->kind == agent_kind_gadget) {
    float values[2];
    void* health = get_health_block(agent);
    if (!health || !copy_guarded((const uint8_t*)health + health_current, sizeof(values), values)) return 3;
    // A gadget is dead only with a positive maximum and exactly zero current health: {0, 5000}
    // gives 1, {1, 5000} gives 0, and {0, 0} gives 0 because it has no health to lose.
    return values[1] > 0.0f && values[0] == 0.0f ? 1 : 0;
  }
  return 3;
}

uint8_t get_health_visibility(agent_record* agent) {
  return read_game_at<uint8_t>(character_state(agent), state_visibility, 32);
}

uint16_t get_weapon_set(agent_record* agent) {
  return read_game_at<uint16_t>(character_link_block(agent), link_weapon_set, 3);
}

uint32_t get_gadget_level(agent_record* agent) {
  return read_game_at<uint32_t>(get_game_gadget(agent), gadget_level, 4);
}

namespace {
// The level word counts only while its select word is nonzero; otherwise the level is 0, whatever
// the level word holds.
uint32_t profile_level(agent_record* agent, uint64_t select, uint64_t value) {
  void* profile = character_pointer(agent, gfs_character_profile_offset);
  if (!read_game_at<uint16_t>(profile, (int64_t)select, 0)) return 0;
  return read_game_at<uint16_t>(profile, (int64_t)value, 0);
}
uint32_t non_character_level(agent_record* agent) {
  if (agent->kind == agent_kind_gadget) return get_gadget_level(agent);
  // An attack target takes the level of the gadget that owns it. Without such an owner it gets 4,
  // the same value get_gadget_level falls back to.
  if (agent->kind == agent_kind_attack_target) {
    agent_record* owner = agent->owner;
    return owner && owner != agent && owner->kind == agent_kind_gadget ? get_gadget_level(owner) : 4;
  }
  return 0;
}
}  // namespace

// Differs from get_agent_level_alt only for characters, where each reads its own pair of profile
// words.
uint32_t get_agent_level(agent_record* agent) {
  if (!agent) return 0;
  if (is_character(agent)) return profile_level(agent, profile_second_level_select, profile_second_level);
  return non_character_level(agent);
}

uint32_t get_agent_level_alt(agent_record* agent) {
  if (!agent) return 0;
  if (is_character(agent)) return profile_level(agent, profile_first_level_select, profile_first_level);
  return non_character_level(agent);
}

void* get_defiance_bar(agent_record* agent) {
  if (!agent) return nullptr;
  if (is_character(agent)) return read_game_at<void*>(character_link_block(agent), link_defiance_bar, nullptr);
  if (agent->kind == agent_kind_gadget) return read_game_at<void*>(get_game_gadget(agent), gadget_defiance_bar, nullptr);
  return nullptr;
}

// An agent without a defiance bar gives state 3 here and fraction 0.0 below, so the state is what
// tells a missing bar from an empty one.
uint16_t get_defiance_state(agent_record* agent) {
  return read_game_at<uint16_t>(get_defiance_bar(agent), defiance_state_word, 3);
}

float get_defiance_fraction(agent_record* agent) {
  return read_game_at<float>(get_defiance_bar(agent), defiance_fraction_word, 0.0f);
}

void* get_buff_list(agent_record* agent) {
  if (!agent) return nullptr;
  if (is_character(agent)) return read_game_at<void*>(character_link_block(agent), link_buff_list, nullptr);
  if (agent->kind == agent_kind_gadget) return read_game_at<void*>(get_game_gadget(agent), gadget_buff_list, nullptr);
  return nullptr;
}

// Compares exactly with zero, so the slightest velocity counts as moving. A velocity that can't be
// read counts as standing still.
int is_moving(agent_record* agent) {
  float v[3];
  if (!read_agent_velocity(agent, v)) return 0;
  return v[0] != 0.0f || v[1] != 0.0f || v[2] != 0.0f ? 1 : 0;
}

// The largest float stands for an unknown position, so a test such as distance < 600 fails instead
// of taking the agent for near.
float distance_to_point(agent_record* agent, const float* point) {
  float p[3];
  if (!point || !read_agent_position(agent, p)) return 3.4028235e38f;
  return measure_distance(p, point);
}

float distance_between_agents(agent_record* a, agent_record* b) {
  float pa[3], pb[3];
  // Both positions are read before the test for the same agent, so an agent without a readable
  // position is at the largest distance even from itself.
  if (!read_agent_position(a, pa) || !read_agent_position(b, pb)) return 3.4028235e38f;
  if (a == b) return 0.0f;
  return measure_distance(pa, pb);
}

// Gadgets and attack targets are moved into negative numbers so they can't collide with NPC
// species ids: id 5 becomes 5 - 65536 = -65531, or 0xFFFF0005, with the id still in the low 16
// bits. Players give their profession, read afresh from the game.
int32_t get_log_prof(agent_record* agent) {
  if (!agent) return 0;
  if (agent->kind == agent_kind_player) return get_profession(agent);
  if (agent->kind == agent_kind_gadget || agent->kind == agent_kind_attack_target)
    return (int32_t)((uint32_t)agent->species_id - 0x10000u);
  return agent->species_id;
}

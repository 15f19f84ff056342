/*
 * Computes an agent's attributes from raw game memory, in three stages that build on each other.
 * compute_gear_attributes clears attributes[0] and fills it from equipment and the species base,
 * and scan_build then adds trait facts and conversions to that same block without clearing it.
 * compute_buffed_attributes copies the result, adds buffs and writes it to attributes[1] and
 * attributes[2]. The stages must therefore run in that order, since running scan_build twice
 * without the gear stage between would count the traits twice. The bit sets record active buffs
 * and build ids for cheap tests, and the two checksums reduce the gear and the build to one number
 * each.
 */
#include "combat/attributes.h"

#include <windows.h>

#include <cstring>

#include "combat/agent_record.h"
#include "combat/buff_tracking.h"
#include "combat/combat_context.h"
#include "combat/condition_tests.h"
#include "combat/game_read.h"
#include "combat/game_values.h"
#include "combat/name_tables.h"
#include "combat/skill_facts.h"
#include "combat/skill_table.h"
#include "foundation/memory.h"
#include "host/game_functions.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

constexpr uint32_t content_skill = 63;
constexpr uint32_t content_species = 66;
constexpr uint32_t conversion_fact_type = 17;
// These caps bound loops whose counts are read from game memory. Entries past a cap are ignored.
constexpr uint32_t game_facts_max = 1024;
constexpr uint32_t upgrades_max = 64;
constexpr uint32_t build_list_max = 256;

// the 19 attribute slots of the equipment object, in multiplier order
const uint32_t gear_slots[gear_slot_count] = {352, 360, 368, 376, 384, 392, 400, 408, 504, 512,
                                             520, 528, 536, 544, 552, 584, 592, 600, 608};
// The position in gear_slots is also the index into agent->gear_multipliers, so the two must keep
// the same order. An offset outside the table gives -1, which add_armour and add_weapon turn into
// a multiplier of 0.
int slot_index(uint32_t offset) {
  for (int i = 0; i < gear_slot_count; i++)
    if (gear_slots[i] == offset) return i;
  return -1;
}

combat_context* ctx() { return &g_combat_context; }

// Does not test attributes[0] for null, so callers check it first.
float* gear_block(agent_record* a) { return a->attributes[0]->values; }

void* slot_item(void* gear, uint32_t offset) { return read_game_at<void*>(gear, offset, nullptr); }

// the facts of the skill a stats object names (its +80 object's id)
void apply_stats_skill(float* block, void* stats) {
  void* named = read_game_ptr_80(stats);
  uint32_t id = named ? read_game_u32_40(named) : 0;
  if (!id) return;
  combat_context* c = ctx();
  // The facts are applied for null_agent rather than the wearer, unlike the tier bonuses in
  // add_component_tiers, which pass the real agent.
  apply_skill_facts(block, skill_entry_by_id(c, id), c->null_agent, 0);
}

// Adds the attribute list of a stats object, pairs of a 1-based attribute id and a value, each
// scaled by the slot's multiplier and rounded on its own before it is added. A pair that can't be
// read ends the list but keeps what was already added. The skill facts of the object are applied
// even when the list is missing or empty.
void add_item_stats(float* block, float multiplier, void* stats) {
  if (!stats) return;
  const uint8_t* list = static_cast<const uint8_t*>(read_stat_list(stats));
  int32_t count = read_stat_list_count(stats);
  if (list && count > 0) {
    if (count > 64) count = 64;
    for (int32_t i = 0; i < count; i++) {
      struct {
        uint32_t id;
        float value;
      } stat;
      if (!copy_guarded(list + (int64_t)i * 8, sizeof(stat), &stat)) break;
      // attribute ids from game data index the block only when in range
      if (stat.id >= 1 && stat.id <= attribute_count)
        block[stat.id - 1] += round_half_away(multiplier * stat.value);
    }
  }
  apply_stats_skill(block, stats);
}

// Walks an array of 8-byte upgrade pointers and applies just the skill facts of each upgrade's
// stats object, so no slot multiplier is involved.
void add_upgrade_list(float* block, void* item, int64_t list_offset, int64_t count_offset) {
  const uint8_t* list = static_cast<const uint8_t*>(read_game_at<void*>(item, list_offset, nullptr));
  uint16_t count = read_game_at<uint16_t>(item, count_offset, 0);
  if (!list) return;
  if (count > upgrades_max) count = upgrades_max;
  for (uint16_t i = 0; i < count; i++) {
    void* upgrade = read_game_at<void*>(list, (int64_t)i * 8, nullptr);
    apply_stats_skill(block, read_game_ptr_184(upgrade));
  }
}

// tier bonuses of an upgrade component, each shared component counted once
void add_component_tiers(float* block, agent_record* agent, void* component, void** set, int set_count) {
  if (!component) return;
  void* tiers = read_game_ptr_168(component);
  // n counts the set pieces that share this component's tier table and clears them from the set.
  // With four matching pieces the first one handled finds n = 4 and applies tiers 4 to 1, and the
  // other three find n = 0 and add no tiers. A null set also leaves n at 0, so just the
  // component's own skill counts.
  int n = 0;
  if (set && tiers)
    for (int i = 0; i < set_count; i++)
      if (set[i] == tiers) {
        set[i] = nullptr;
        n++;
      }
  int tier_count = read_game_u16_56(tiers);
  int top = n < tier_count ? n : tier_count;
  combat_context* c = ctx();
  for (int tier = top; tier >= 1; tier--) {
    // Tier records are 16 bytes apart starting at 64, so tier 1 is read at 64 and tier 3 at 96.
    void* bonus = read_game_at<void*>(tiers, 64 + (int64_t)(tier - 1) * 16, nullptr);
    uint32_t id = bonus ? read_game_u32_40(bonus) : 0;
    if (id) apply_skill_facts(block, skill_entry_by_id(c, id), agent, 0);
  }
  apply_stats_skill(block, read_game_ptr_184(component));
}

// Handles one non-weapon slot: stats, upgrades, then component. Weapon items keep the same parts
// at other offsets, so add_weapon can't share this code. The set array is modified on the way and
// must be passed on to the next set slot as it is.
void add_armour(float* block, agent_record* agent, void* gear, uint32_t offset, int multiplier_index, void** set,
                int set_count) {
  void* item = slot_item(gear, offset);
  if (!item) return;
  float m = multiplier_index >= 0 ? agent->gear_multipliers[multiplier_index] : 0.0f;
  add_item_stats(block, m, read_game_ptr_160(item));
  add_upgrade_list(block, item, 176, 184);
  add_component_tiers(block, agent, read_game_ptr_192(item), set, set_count);
}

// An empty slot yields 24, a type for which reads_off_hand returns 0.
uint16_t weapon_type_of(void* item) { return item ? read_weapon_type(read_item_def(item)) : 24; }
int item_present(void* gear, uint32_t offset) {
  void* item = slot_item(gear, offset);
  return item && probe_readable(item, 8);
}
int slot_reads_off_hand(void* gear, uint32_t offset) {
  void* item = slot_item(gear, offset);
  return item && reads_off_hand(weapon_type_of(item));
}

void add_weapon(float* block, agent_record* agent, void* gear, uint32_t offset) {
  void* item = slot_item(gear, offset);
  if (!item || !probe_readable(item, 8)) return;
  int index = slot_index(offset);
  float m = index >= 0 ? agent->gear_multipliers[index] : 0.0f;
  add_item_stats(block, m, read_game_ptr_168(item));
  add_upgrade_list(block, item, 184, 192);
  uint16_t type = weapon_type_of(item);
  apply_stats_skill(block, read_game_ptr_184(read_game_ptr_200(item)));
  // The second component counts just for the types accepted by reads_off_hand.
  if (reads_off_hand(type)) apply_stats_skill(block, read_game_ptr_184(read_game_ptr_208(item)));
  // Marks the type as wielded for count_weapon_types. The flags are cleared at the start of
  // sum_gear_attributes.
  if (type < weapon_type_count) agent->weapon_types[type] = 1;
}

// Adds a percentage of one attribute to another for each conversion fact of the skill. It reads
// and writes the same block, so a later conversion sees the gain of an earlier one. A fact of 10
// percent with a source of 1000 adds 100 to the target.
void add_conversions(float* block, uint32_t skill_id) {
  void* data = read_game_ptr_96(find_game_content(skill_id, content_skill));
  const uint8_t* list = static_cast<const uint8_t*>(read_game_ptr_32_8_16(data));
  uint32_t count = read_game_u32_32_8_24(data);
  uint64_t stride = game_table_word(gfs_fact_stride);
  if (!list || !stride) return;
  if (count > game_facts_max) count = game_facts_max;
  combat_context* c = ctx();
  for (uint32_t i = 0; i < count; i++) {
    const uint8_t* fact = list + (uint64_t)i * stride;
    if (read_game_at<uint32_t>(fact, 72, 0) != conversion_fact_type) continue;
    void* record = read_game_at<void*>(fact, 64, nullptr);
    uint32_t source = read_game_at<uint32_t>(record, 8, 0);
    uint32_t target = read_game_at<uint32_t>(record, 56, 0);
    // Both ids are 1-based and come from game data, so they are range-checked before they index
    // the block.
    if (!record || source < 1 || source > attribute_count || target < 1 || target > attribute_count) continue;
    if (!passes_map_flags(c, read_game_at<uint32_t>(fact, 96, 0))) continue;
    float percent = read_game_at<float>(record, 104, 0.0f);
    block[target - 1] += round_half_away(percent / 100.0f * block[source - 1]);
  }
}

// Allocates the build bit set once and keeps it for later scans. A trait_bound of 2300 needs 2300
// / 8 + 1 = 288 bytes, and the size is capped at 65535 because build_set_bytes has 16 bits.
// Nothing is allocated while trait_bound is 0. The memory is not cleared here; scan_build does
// that.
void ensure_build_set(agent_record* agent) {
  combat_context* c = ctx();
  if (agent->build_set || !c->trait_bound) return;
  uint32_t bytes = c->trait_bound / 8 + 1;
  if (bytes > 0xFFFF) bytes = 0xFFFF;
  agent->build_set = static_cast<uint8_t*>(alloc_bytes(bytes));
  agent->build_set_bytes = (uint16_t)bytes;
}

// a zeroed block with the facts of skill applied to agent in mode m
float fact_value(uint32_t skill_id, agent_record* agent, uintptr_t m, int index) {
  // Starting from zero leaves the skill's own contribution in the result, at a 0-based index.
  float tmp[attribute_count];
  std::memset(tmp, 0, sizeof(tmp));
  apply_skill_facts(tmp, skill_entry_by_id(ctx(), skill_id), agent, m);
  return tmp[index];
}

uint32_t buff_skill_by_class(agent_record* agent, uint32_t cls) {
  // Class 0xFFFF and a missing buff both give 0, which callers take as no skill to apply.
  if (cls == 0xFFFF) return 0;
  void* buff = find_buff_by_class(get_buff_list(agent), cls);
  return buff ? read_game_u32_8(buff) : 0;
}

uint32_t sum_ids(void* object, const uint32_t* offsets, int count) {
  uint32_t sum = 0;
  for (int i = 0; i < count; i++) {
    void* p = read_game_at<void*>(object, offsets[i], nullptr);
    if (p) sum += read_game_u32_40(p);
  }
  return sum;
}

}  // namespace

// Reads one bit per skill id: id 740 is bit 4 of byte 92. The id is checked against both the skill
// count and the size of the agent's own set, and a failed check reads as inactive.
int has_active_buff(agent_record* agent, uint32_t skill_id) {
  if (!agent || !agent->active_buff_set || skill_id >= ctx()->skill_count ||
      skill_id / 8 >= agent->active_buff_bytes)
    return 0;
  return (agent->active_buff_set[skill_id / 8] >> (skill_id % 8)) & 1;
}

void set_buff_bit(agent_record* agent, uint32_t skill_id, int on) {
  if (!agent || !agent->active_buff_set || skill_id >= ctx()->skill_count ||
      skill_id / 8 >= agent->active_buff_bytes)
    return;
  // Eight skills share a byte, so the change is an atomic or/and. A plain read and write could
  // drop a neighbouring bit set by another thread in between.
  uint8_t bit = (uint8_t)(1u << (skill_id % 8));
  uint8_t* byte = &agent->active_buff_set[skill_id / 8];
  if (on)
    __atomic_or_fetch(byte, bit, __ATOMIC_SEQ_CST);
  else
    __atomic_and_fetch(byte, (uint8_t)~bit, __ATOMIC_SEQ_CST);
}

int has_build_id(agent_record* agent, uint32_t id) {
  if (!agent || !agent->build_set || id >= ctx()->trait_bound || id / 8 >= agent->build_set_bytes) return 0;
  return (agent->build_set[id / 8] >> (id % 8)) & 1;
}

// A plain read-modify-write, unlike set_buff_bit, so two threads must not change the same agent's
// build set at once.
void set_build_bit(agent_record* agent, uint32_t id, int on) {
  if (!agent || !agent->build_set || id >= ctx()->trait_bound || id / 8 >= agent->build_set_bytes) return;
  if (on)
    agent->build_set[id / 8] |= (uint8_t)(1u << (id % 8));
  else
    agent->build_set[id / 8] &= (uint8_t)~(1u << (id % 8));
}

// Counts distinct types: two weapons of the same type set one flag and count as 1.
uint32_t count_weapon_types(agent_record* agent) {
  uint32_t n = 0;
  if (!agent) return 0;
  for (int i = 0; i < weapon_type_count; i++) n += agent->weapon_types[i] ? 1 : 0;
  return n;
}

int reads_off_hand(uint32_t weapon_type) {
  if (weapon_type == 21) return 1;
  // One bit per type: the mask accepts 1, 2, 3, 6, 9, 10, 12, 19 and 20, with 21 handled above.
  // The bound of 20 is tested first, so the shift stays below the width of the mask.
  return weapon_type <= 20 && ((0x18164Eu >> weapon_type) & 1) ? 1 : 0;
}

// Must run before sum_gear_attributes, which takes its multipliers from the agent and not from the
// items. An empty slot gets 0.
void read_gear_multipliers(void* gear, agent_record* agent) {
  if (!agent) return;
  for (int i = 0; i < gear_slot_count; i++) {
    void* item = slot_item(gear, gear_slots[i]);
    agent->gear_multipliers[i] = item ? get_item_stat_multiplier(read_item_def(item)) : 0.0f;
  }
}

// Adds to the block without clearing it; compute_gear_attributes does that beforehand. The weapon
// flags are reset even when there is no gear object.
void sum_gear_attributes(void* gear, agent_record* agent) {
  if (!agent || !agent->attributes[0]) return;
  float* block = gear_block(agent);
  std::memset(agent->weapon_types, 0, sizeof(agent->weapon_types));
  if (!gear) return;
  uint16_t w = get_weapon_set(agent);
  // Weapon set 1 uses slot 352 in place of 392. The six slots chosen here form the set for tier
  // bonuses, while slot 360 and the trinkets pass no set and so get no tiers.
  uint32_t first = w == 1 ? 352 : 392;
  const uint32_t set_slots[6] = {first, 368, 376, 384, 400, 408};
  void* set[6];
  // The whole set is collected before any slot is added, because the first matching piece needs
  // the full count.
  for (int i = 0; i < 6; i++) set[i] = read_game_ptr_168(read_game_ptr_192(slot_item(gear, set_slots[i])));

  add_armour(block, agent, gear, first, w == 1 ? 0 : 5, set, 6);
  add_armour(block, agent, gear, 360, 1, nullptr, 0);
  const uint32_t with_set[5] = {368, 376, 384, 400, 408};
  for (uint32_t offset : with_set) add_armour(block, agent, gear, offset, slot_index(offset), set, 6);
  const uint32_t trinkets[5] = {504, 512, 520, 528, 536};
  for (uint32_t offset : trinkets) add_armour(block, agent, gear, offset, slot_index(offset), nullptr, 0);

  // Picks the wielded weapons. In set 1, states 0 and 1 select one slot each. Otherwise state 4
  // means the pair 584/592 and state 5 the pair 600/608, and other states add no weapon.
  uint8_t s = agent->weapon_set_state;
  if (w == 1) {
    if (s == 0) add_weapon(block, agent, gear, 544);
    if (s == 1) add_weapon(block, agent, gear, 552);
  } else if (s == 4) {
    add_weapon(block, agent, gear, 584);
    add_weapon(block, agent, gear, 592);
    // A weapon of the other pair fills an empty slot of the active one. In state 4 with 592 empty,
    // 608 is added unless the weapon in 584 or 600 reads the off hand too. The three tests that
    // follow apply the same rule to the other slots.
    if (!item_present(gear, 592) && !slot_reads_off_hand(gear, 600) && !slot_reads_off_hand(gear, 584))
      add_weapon(block, agent, gear, 608);
    if (!item_present(gear, 584) && !slot_reads_off_hand(gear, 600) && !slot_reads_off_hand(gear, 592))
      add_weapon(block, agent, gear, 600);
  } else if (s == 5) {
    add_weapon(block, agent, gear, 600);
    add_weapon(block, agent, gear, 608);
    if (!item_present(gear, 608) && !slot_reads_off_hand(gear, 584) && !slot_reads_off_hand(gear, 600))
      add_weapon(block, agent, gear, 592);
    if (!item_present(gear, 600) && !slot_reads_off_hand(gear, 584) && !slot_reads_off_hand(gear, 608))
      add_weapon(block, agent, gear, 584);
  }
}

void compute_gear_attributes(agent_record* agent) {
  if (!agent || !agent->attributes[0]) return;
  float* block = gear_block(agent);
  std::memset(block, 0, sizeof(attribute_block));
  void* gear = get_gear_object(agent);
  read_gear_multipliers(gear, agent);
  sum_gear_attributes(gear, agent);

  void* species = find_game_content(agent->species_id, content_species);
  const void* base = read_game_ptr_80(species);
  float b[6];
  // Without a readable species base the block keeps the gear sums alone.
  if (!base || !copy_guarded(base, sizeof(b), b)) return;
  uint32_t level = get_agent_level(agent);
  float scale = (float)get_level_scale(0, level);
  float local[attribute_count];
  std::memset(local, 0, sizeof(local));
  // The first four attributes follow the level scale and are rounded, while 5 and 6 grow linearly
  // with level. The source order is crossed: b[4] feeds attribute 6 and b[5] feeds attribute 5.
  for (int i = 0; i < 4; i++) local[i] = round_half_away(scale * b[i]);
  local[6] = (float)level * b[4];
  local[5] = (float)level * b[5];
  combat_context* c = ctx();
  // An agent with a real owner other than itself skips the species multipliers.
  bool owned = agent->owner && agent->owner != c->null_agent && agent->owner != agent;
  const void* multipliers = read_game_chain(species, 72, 40);
  float m[6];
  if (!owned && multipliers && copy_guarded(multipliers, sizeof(m), m)) {
    // The first four attributes are multiplied, but 5 and 6 gain a further amount per level. At
    // level 80, with b[4] = 10 and m[4] = 5, attribute 6 becomes 800 + 400 = 1200.
    for (int i = 0; i < 4; i++) local[i] *= m[i];
    local[6] += (float)level * m[4];
    local[5] += (float)level * m[5];
  }
  for (uint32_t i = 0; i < attribute_count; i++) block[i] += local[i];
}

// Rebuilds the agent's build set and adds the build's effects to the gear block. A null build
// leaves the set empty and the elite values as they were.
void scan_build(void* build, agent_record* agent) {
  if (!agent || !agent->attributes[0]) return;
  combat_context* c = ctx();
  ensure_build_set(agent);
  if (agent->build_set) std::memset(agent->build_set, 0, agent->build_set_bytes);
  if (!build) return;
  float* block = gear_block(agent);
  uint32_t elite = 0;
  void* specialisation = read_game_ptr_96(build);
  if (specialisation && read_game_u16_56(specialisation)) elite = read_game_u32_40(specialisation);

  // the build's entries: nine fixed places, then three lists last to first
  void* entries[9 + 3 * build_list_max];
  // Each list is cut to build_list_max, so the nine fixed places and three lists always fit the
  // array. Null entries are stored and skipped later.
  int count = 0;
  static const uint32_t fixed[9] = {120, 144, 168, 128, 152, 176, 136, 160, 184};
  for (uint32_t offset : fixed) entries[count++] = read_game_at<void*>(build, offset, nullptr);
  static const uint32_t lists[3] = {80, 88, 96};
  for (uint32_t offset : lists) {
    void* object = read_game_at<void*>(build, offset, nullptr);
    const uint8_t* list = static_cast<const uint8_t*>(read_game_ptr_104(object));
    uint32_t n = read_game_u16_112(object);
    if (!list) continue;
    if (n > build_list_max) n = build_list_max;
    for (uint32_t i = n; i-- > 0;) entries[count++] = read_game_at<void*>(list, (int64_t)i * 8, nullptr);
  }
  // Pass 2 sets the build bits and applies conversions; pass 1 applies the ordinary facts.
  // Conversions therefore work on gear and base values without the trait facts, and the build set
  // is complete before the first ordinary fact is applied.
  for (int mode = 2; mode >= 1; mode--) {
    for (int i = 0; i < count; i++) {
      void* entry = entries[i];
      if (!entry) continue;
      uint32_t id = read_game_u32_40(entry);
      // An id outside the set is skipped entirely, so its skill adds no facts either.
      if (id >= c->trait_bound) continue;
      set_build_bit(agent, id, 1);
      void* skill = read_game_ptr_64_0(entry);
      uint32_t skill_id = skill ? read_game_u32_40(skill) : 0;
      if (!skill_id) continue;
      skill_entry* e = skill_entry_by_id(c, skill_id);
      e->trait_skill = 1;
      if (mode == 1)
        apply_skill_facts(block, e, agent, 0);
      else if (read_game_at<int32_t>(entry, 56, 1) == 0)
        add_conversions(block, skill_id);
    }
  }
  if (agent->kind == agent_kind_player && !agent->in_squad)
    request_profession_name(agent, elite ? elite : get_profession(agent));
  agent->elite = (uint16_t)elite;
  // agent->elite follows every scan with a build, but the statistics keep the first nonzero value
  // until it is reset elsewhere.
  if (agent->stats.elite == 0) agent->stats.elite = elite;
}

// Does nothing unless all three blocks exist. attributes[0] is just read here, so repeated calls
// start from the same gear values and buffs don't pile up.
void compute_buffed_attributes(agent_record* agent) {
  if (!agent || !agent->attributes[0] || !agent->attributes[1] || !agent->attributes[2]) return;
  combat_context* c = ctx();
  const content_values& v = g_content_values;
  // built aside, so readers of the agent's blocks never see a half-built one
  float buffed[attribute_count];
  std::memcpy(buffed, agent->attributes[0]->values, sizeof(buffed));
  uint32_t skill = buff_skill_by_class(agent, v.class_46587);
  if (skill) apply_skill_facts(buffed, skill_entry_by_id(c, skill), agent, 1);
  skill = buff_skill_by_class(agent, v.class_46668);
  if (skill) apply_skill_facts(buffed, skill_entry_by_id(c, skill), agent, 2);

  float acc[attribute_count];
  std::memset(acc, 0, sizeof(acc));
  walk_agent_buffs(agent, attribute_fact_visitor, acc);
  // Slot 11 collects a percentage for attributes 0 to 8. It is taken from the values before the
  // buff sums are added, so flat buffs are not scaled: 1000 with a flat 150 and 10 percent gives
  // 1000 + 150 + 100 = 1250.
  float a = acc[11] / 100.0f;
  for (int i = 0; i <= 8; i++) acc[i] += buffed[i] * a;
  // Slot 12 is a further percentage for attribute 6, taken from the same unbuffed value, so the
  // two percentages add up instead of compounding.
  acc[6] += acc[12] / 100.0f * buffed[6];
  for (uint32_t i = 0; i < attribute_count; i++) buffed[i] += acc[i];

  agent_record* owner = agent->owner;
  // For an agent whose owner has elite 70, attributes 6 and 0 are replaced by values derived from
  // the owner, and the sums above are dropped for these two. It reads the owner's stored blocks,
  // so the result is only as recent as the owner's last computation.
  if (owner && owner != c->null_agent && owner != agent && owner->elite == 70 && owner->attributes[2] &&
      owner->attributes[0]) {
    float d = has_build_id(owner, 2270) ? 1.0f : 2.0f;
    float g = fact_value(740, owner, 0, 6);
    float f = (float)count_buffs_with_id(get_buff_list(owner), 740);
    float m = fact_value(740, agent, 0, 6);
    float l = (float)count_buffs_with_id(get_buff_list(agent), 740);
    uint32_t owner_skill = buff_skill_by_class(owner, v.class_46668);
    float u = owner_skill ? fact_value(owner_skill, owner, 2, 6) : 0.0f;
    // Removes the owner's skill 740 stacks and class skill, divides by d, then adds the agent's
    // own stacks undivided. With 20000 on the owner, two owner stacks of 500, one agent stack of
    // 500, d = 2 and u = 0, this gives 19000 / 2 + 500 = 10000.
    buffed[6] = (owner->attributes[2]->values[6] - f * g) / d + l * m - u / d;
    // Uses the owner's gear block, so buffs on the owner don't change this value: 2400 gives 2200.
    buffed[0] = owner->attributes[0]->values[0] * 0.5f + 1000.0f;
  }
  std::memcpy(agent->attributes[1]->values, buffed, sizeof(buffed));
  std::memcpy(agent->attributes[2]->values, buffed, sizeof(buffed));
}

// Sums the ids of items and their components. The sum ignores order, so exchanging two equal-role
// pieces leaves it unchanged, and it wraps at 32 bits before being widened. No gear gives 0.
uint64_t gear_checksum(void* gear) {
  if (!gear) return 0;
  uint32_t sum = 0;
  static const uint32_t slots[22] = {352, 360, 368, 376, 384, 392, 400, 408, 504, 512, 520,
                                     528, 536, 544, 552, 584, 592, 600, 608, 624, 632, 640};
  for (uint32_t offset : slots) {
    void* definition = read_item_def(slot_item(gear, offset));
    if (definition) sum += read_game_u32_40(definition);
  }
  static const uint32_t armour[7] = {352, 368, 376, 384, 392, 400, 408};
  for (uint32_t offset : armour) {
    void* component = read_game_ptr_192(slot_item(gear, offset));
    if (component) sum += read_game_u32_40(component);
  }
  static const uint32_t weapons[6] = {544, 552, 584, 592, 600, 608};
  for (uint32_t offset : weapons) {
    void* item = slot_item(gear, offset);
    void* first = read_game_ptr_200(item);
    void* second = read_game_ptr_208(item);
    if (first) sum += read_game_u32_40(first);
    if (second) sum += read_game_u32_40(second);
  }
  return sum;
}

// Gives 0 until the agent has a build set, which scan_build allocates. The object at 32 counts
// just by its presence, as 1, and not by its id.
uint64_t build_checksum(void* build, agent_record* agent) {
  if (!agent || !agent->build_set || !build) return 0;
  static const uint32_t offsets[12] = {88, 96, 104, 120, 128, 136, 144, 152, 160, 168, 176, 184};
  uint64_t sum = sum_ids(build, offsets, 12);
  if (read_game_at<void*>(build, 32, nullptr)) sum += 1;
  return sum;
}

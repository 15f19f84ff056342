// The attribute model: each agent's 22 attribute totals rebuilt from what the
// game lets the program read — species base values of NPCs, the items a
// player wears with their upgrades, the build (traits and conversions) and
// the buffs on the agent. An agent holds three blocks: gear (species base,
// gear and build), buffed (gear plus buffs) and final (the copy other threads
// read). Also the agent's bit sets: active buffs and the build.
#pragma once
#include <cstdint>

struct agent_record;

// the active-buff set, bounded by its own size; an id beyond it or a missing
// set reads 0 and writes nothing
int has_active_buff(agent_record* agent, uint32_t skill_id);
void set_buff_bit(agent_record* agent, uint32_t skill_id, int on);
// the build set (one bit per trait id below the trait bound), the same way
int has_build_id(agent_record* agent, uint32_t id);
void set_build_bit(agent_record* agent, uint32_t id, int on);

// number of set equipped-weapon-type flags
uint32_t count_weapon_types(agent_record* agent);
// 1 for weapon types 1, 2, 3, 6, 9, 10, 12, 19, 20 and 21
int reads_off_hand(uint32_t weapon_type);

// Rebuilds the gear block: multipliers, gear, species base.
void compute_gear_attributes(agent_record* agent);
// Slot multipliers of the equipment object (0 for an empty slot).
void read_gear_multipliers(void* gear, agent_record* agent);
// Adds the armour, trinkets and weapons in use to the gear block and sets
// the weapon-type flags.
void sum_gear_attributes(void* gear, agent_record* agent);
// Rebuilds the build set, marks trait skills and adds the build's
// conversions and facts to the gear block; sets the elite.
void scan_build(void* build, agent_record* agent);
// Rebuilds the buffed block from the gear block and the agent's buffs, then
// the final block from it.
void compute_buffed_attributes(agent_record* agent);
// Change sums: the ids of what is worn, and of what the build holds.
uint64_t gear_checksum(void* gear);
uint64_t build_checksum(void* build, agent_record* agent);

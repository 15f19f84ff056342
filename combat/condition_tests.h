// Condition and mode tests of skill facts. A fact may apply only in a game
// mode (its condition mode), only against players or non-players, only while
// the target carries a strip- or cleanse-class buff, and only when the source
// or target has a build id or carries a buff. The lock-release wrappers that
// pair with the lock entries are in combat/combat_context.h.
#pragma once
#include <cstdint>

struct agent_record;
struct combat_context;
struct skill_fact;

// condition modes of a fact
enum fact_mode : uint32_t {
  fact_mode_any = 0,
  fact_mode_pve = 1,
  fact_mode_special = 2,
  fact_mode_wvw = 3,
  fact_mode_pve_alt = 4,
  fact_mode_leveled = 5,  // the map has a map level
};

// map-kind bits of passes_map_flags
enum map_flag_bits : uint32_t {
  map_flag_any = 0x1,
  map_flag_pve = 0x2,
  map_flag_special = 0x4,
  map_flag_wvw = 0x8,
};

// The fact's whole condition for a source and a target (the target's mode
// flags decide the mode). The target is a real agent or the null agent.
bool passes_event_filter(combat_context* ctx, agent_record* src, agent_record* dst, const skill_fact* fact);
// Only the mode part, for one agent or none.
bool passes_mode_filter(combat_context* ctx, uint32_t mode, agent_record* agent);
// A set of map-kind bits against the current map: 0 passes; otherwise the
// set passes when any of its bits matches the map.
bool passes_map_flags(combat_context* ctx, uint32_t flags);

// The skill table and the content set-up. At the first game tick the program
// measures how far the game's id ranges reach, builds one skill_entry per
// skill id, caches game values it later compares against, installs the
// per-skill special functions, names its own pseudo skills, marks encounter
// species and asks the game for profession names. Afterwards
// ensure_skill_entry completes entries as ids are met.
#pragma once
#include <cstdint>

#include "combat/skill_entry.h"

struct combat_context;

// Values read from fixed skills' definitions at set-up (0 until then, or
// when a definition cannot be read). The effect kinds name raw effect ids of
// facts (combat/skill_facts.h); elem_N is word N of the skill's fact array.
struct content_values {
  uint32_t layout_known;  // skill 738 has its fact array: the tables below were filled
  // raw effect ids
  uint32_t elem0_20612, elem0_51706, elem0_45744, elem0_32134, elem0_34659, elem0_16120, elem0_15773;
  uint32_t elem0_736, elem0_7858, elem0_786, elem0_26766;
  uint32_t elem18_45744, elem18_32134, elem18_34659, elem18_28450, elem18_20197, elem18_19426;
  uint32_t elem36_45744, elem36_34659;
  uint32_t condition_bound;  // u32 +400 behind skill 1001's definition: condition types below it read +20
  uint32_t class_762;        // buff class of skill 762 (0xFFFF unreadable)
  uint32_t class_46587;
  uint32_t class_46668;
  // the fact types whose evaluators were installed (0xFFFFFFFF: none)
  uint32_t type_2492, type_723, type_35149_a, type_69, type_751, type_9148, type_35149_b;
};
extern content_values g_content_values;

// effect kinds, by where they were read
inline uint32_t effect_kind_a() { return g_content_values.elem0_15773; }
inline uint32_t effect_kind_b() { return g_content_values.elem0_736; }
inline uint32_t effect_kind_c() { return g_content_values.elem18_20197; }
inline uint32_t effect_kind_d() { return g_content_values.elem18_19426; }
inline uint32_t effect_kind_e() { return g_content_values.elem0_7858; }
inline uint32_t effect_kind_f() { return g_content_values.elem0_786; }
inline uint32_t effect_kind_g() { return g_content_values.elem18_28450; }
inline uint32_t effect_kind_h() { return g_content_values.elem0_16120; }

// The bound of an id range: from start in steps, each record found resets a
// miss counter; after 11 misses in a row the bound is the last probed id
// plus one step. alt: the first content lookup instead of the second.
uint32_t probe_content_range(uint32_t content_type, int alt, uint32_t start, uint32_t step);

// The content set-up, in order: build_skill_table, cache_item_types,
// probe_trait_range, request_profession_names, probe_effect_range,
// probe_marker_range, mark_encounter_species, cache_map_types,
// patch_content_entries.
void run_content_setup(combat_context* ctx);

// The skill range, the table and its per-id list, the special functions, the
// pseudo skill names, the cached values and evaluators, the combine table
// and the state-change filter. Returns the skill count.
uint32_t build_skill_table(combat_context* ctx);
void probe_trait_range(combat_context* ctx);
void request_profession_names(combat_context* ctx);
void probe_effect_range(combat_context* ctx);
void probe_marker_range(combat_context* ctx);
void mark_encounter_species(combat_context* ctx);
void patch_content_entries(combat_context* ctx);
// The table of a game whose content layout is not the expected one: one
// zeroed entry, count 1.
void use_empty_skill_table(combat_context* ctx);

// Completes the entry of id once (definition, name, facts) and schedules a
// name request when one is due; text may be null. Beyond the table: entry 0.
skill_entry* ensure_skill_entry(uint32_t id, const char* text);
// Reads the game's timing of a skill definition into its entry: 1 when read,
// 0 for a null definition or a missing timing request.
int read_skill_timing(void* definition);
// Fact index of a skill: the value at +8 as a float into a, the 4-byte
// values at +200 and +104 into b and c. Null outputs are skipped; a missing
// link leaves them unchanged.
void read_skill_fact(uint32_t skill_id, uint32_t fact_index, float* a, uint32_t* b, uint32_t* c);

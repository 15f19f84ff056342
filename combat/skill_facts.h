// Skill facts and the formulas over them. Each skill's or buff's facts are
// read once from the game's definition into skill_fact records; they are
// evaluated to build an agent's attribute totals from its buffs, to estimate
// the damage a buff deals over a sampled time and to value a few skills'
// on-hit effects.
#pragma once
#include <cstdint>

#include "combat/skill_entry.h"
#include "combat/skill_fact.h"

struct agent_record;
struct combat_context;

constexpr uint32_t fact_type_slots = 128;
constexpr uint32_t combine_slot_count = 23;
constexpr uint32_t attribute_count = 22;
constexpr uint32_t fact_kind_conversion = 40;  // built from text facts
constexpr uint32_t fact_kind_health = 41;
constexpr uint32_t fact_kind_proc_chance = 42;

typedef float (*fact_evaluator)(agent_record* agent, agent_record* other, const float* block, const skill_fact* fact);
typedef float (*fact_combiner)(float a, float b);

// ---- evaluators (slots of the combat_context's fact-type table) ----
float eval_zero(agent_record*, agent_record*, const float*, const skill_fact*);
float eval_level_linear(agent_record* agent, agent_record*, const float*, const skill_fact* f);   // level x p2 + p1
float eval_level_attr6(agent_record* agent, agent_record*, const float* b, const skill_fact* f);  // + B[6] x p3
float eval_level2_attr6(agent_record* agent, agent_record*, const float* b, const skill_fact* f);
float eval_constant(agent_record*, agent_record*, const float*, const skill_fact* f);             // p1
float eval_level_attr0(agent_record* agent, agent_record*, const float* b, const skill_fact* f);  // + B[0] x p3
float eval_level2_attr0(agent_record* agent, agent_record*, const float* b, const skill_fact* f);
float eval_conversion(agent_record*, agent_record*, const float* b, const skill_fact* f);  // rnd(B[second-1] x p1)
float eval_health_threshold(agent_record* agent, agent_record*, const float*, const skill_fact* f);

// ---- combiners ----
float combine_none(float a, float b);
float combine_add(float a, float b);
float combine_multiply(float a, float b);  // (a or 1) x (b or 0.000001) / 100

// ---- per-skill special functions ----
float shared_skill_value(agent_record* s, agent_record* h, agent_record* t, uint32_t skill);
float proc_chance_value(agent_record* s, agent_record* h, agent_record* t, uint32_t skill);
float double_below_half_health(agent_record* s, agent_record* h, agent_record* t, float value);
void credit_breakbar_hit(skill_entry* entry, agent_record* src, agent_record* dst, combat_event* event);
// the veto of one of the skills 13732, 14049, 14257, 26589, 63360, 29502,
// 42246, 33983, 35002; null for another id
skill_fact_veto fact_veto_of(uint32_t skill_id);

// ---- facts ----
// Reads the entry's definition fields and facts once; 0 when the skill has
// no definition.
int parse_skill_facts(skill_entry* entry);
// Adds the entry's applying facts to values (22 floats). other: a mode 0, 1
// or 2 (the other party is then the null agent) or the other party's game
// agent.
void apply_skill_facts(float* values, skill_entry* entry, agent_record* agent, uintptr_t other);
// Estimated damage of skill over duration ms from source onto target, -1.0
// when nothing applies. proc_mode: 0 tick samples, 1 cast threshold, 4 hit.
float estimate_skill_damage(uint32_t skill_id, uint32_t duration_ms, agent_record* source, agent_record* target,
                            int proc_mode, int force);

// ---- helpers the formulas share ----
// rnd: the nearest whole number, halves away from zero
float round_half_away(float x);
// level table[min(level, alternative level)] / level table[alternative
// level] of the agent; 0 when an index is beyond the table or the divisor 0
float level_scale_of(agent_record* agent);
// rnd(x x (1 + max(h.final[18], -100) / 100) x (1 + max(t.final[19], -100) / 100))
float round_damage(agent_record* h, agent_record* t, float x);

// Sets up the combine table and, when layout_known, the fact-type table.
void install_fact_tables(combat_context* ctx);

/*
 * Reads a skill's content record once into an array of skill_fact rows, then uses the rows in two
 * ways. Rows mapped to an attribute have applies set, and apply_skill_facts folds them into the
 * caller's attribute array; rows kept under a raw effect id have it clear, and
 * estimate_skill_damage sums them into damage. Both walks find the formula by fact kind in a table
 * of the combat context, and the attribute walk finds the way to combine by target in a second
 * one. Until install_fact_tables has filled them, rows evaluate to zero and attributes stay
 * unchanged. Parsing may be reached from several threads, so the array is published before its
 * count and the count before facts_parsed.
 */
#include "combat/skill_facts.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <cwchar>

#include "combat/agent_record.h"
#include "combat/attributes.h"
#include "combat/combat_context.h"
#include "combat/condition_tests.h"
#include "combat/game_clock.h"
#include "combat/game_data_hooks.h"
#include "combat/game_read.h"
#include "combat/game_values.h"
#include "combat/skill_table.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

constexpr uint32_t content_skill = 63;
// 18 words of 4 bytes; the last pointer read from a game fact starts at word 16 and ends exactly
// at this size.
constexpr uint32_t game_fact_bytes = 72;
constexpr uint32_t text_fact_bytes = 64;
constexpr uint32_t level_table_entries = 84;
constexpr uint32_t facts_max = 1024;  // more facts than this is not a fact list
// Used in place of the maximum health of a player target, multiplied by that player's level scale.
constexpr float player_health_scale = 15922.0f;

combat_context* ctx() { return &g_combat_context; }

float level_f(agent_record* a) { return (float)get_agent_level(a); }
float p(const skill_fact* f, int n) { return n == 1 ? f->value_1 : n == 2 ? f->value_2 : f->value_3; }
// Attribute indexes start at 1 so that 0 can mean none; the arrays start at 0, hence the index - 1
// wherever values are read or written.
bool valid_attribute(uint32_t index) { return index >= 1 && index <= attribute_count; }

// the final block of an agent copied out: 0 when it cannot be read
int read_final_block(agent_record* a, float* out) {
  if (!a) return 0;
  // The block pointer is copied first and then the block behind it, both guarded, because either
  // read can fail. The out array must have room for a whole attribute_block.
  attribute_block* block = nullptr;
  if (!copy_guarded(&a->attributes[2], sizeof(block), &block) || !block) return 0;
  return copy_guarded(block, sizeof(attribute_block), out);
}

// the attribute index a raw effect id maps to, 0 when none
uint32_t attribute_of_effect(uint32_t o) {
  switch (o) {
    case 1: return 11;
    case 14: case 15: return 1;
    case 16: case 17: return 2;
    case 18: case 19: return 3;
    case 20: case 21: return 4;
    case 10: case 11: return 5;
    case 12: case 13: return 6;
    case 6: case 7: return 7;
    case 4: case 5: return 8;
    case 8: case 9: return 9;
    default: break;
  }
  // The remaining effect ids are not constants but values held in g_content_values, so they cannot
  // be case labels.
  const content_values& v = g_content_values;
  const struct {
    uint32_t value;
    uint32_t index;
  } cached[] = {{v.elem0_20612, 12}, {v.elem0_51706, 13}, {v.elem0_34659, 14},  {v.elem18_34659, 15},
                {v.elem0_45744, 16}, {v.elem18_45744, 17}, {v.elem0_26766, 18}, {v.elem36_34659, 19},
                {v.elem36_45744, 20}, {v.elem0_32134, 21}, {v.elem18_32134, 22}};
  // A cached value of 0 is skipped, otherwise effect id 0 would match the first one not filled in.
  for (const auto& c : cached)
    if (c.value && c.value == o) return c.index;
  return 0;
}

uint32_t object_id(const void* object) { return object ? read_game_u32_40(object) : 0; }

// Fills one row from the 18 words of a game fact and raises the matching flags on the entry. An
// effect of 14, for example, gives target 1 with applies 1; an effect without an attribute keeps
// its raw id as target with applies 0, which leaves it to estimate_skill_damage.
void parse_game_fact(const uint32_t* w, skill_fact* f, skill_entry* e) {
  const content_values& v = g_content_values;
  combat_context* c = ctx();
  uint32_t o = w[0];
  uint32_t index = attribute_of_effect(o);
  f->target = index ? index : o;
  f->applies = index ? 1 : 0;
  // The row flag marks this fact, while the entry flag tells that at least one such fact exists,
  // so estimate_skill_damage can give up early without walking the array.
  if (o == effect_kind_a() || o == effect_kind_b()) {
    f->tick_damage = 1;
    e->fact_flags[fact_flag_tick_damage] = 1;
  } else if (o == effect_kind_c()) {
    f->tick_damage = 1;
    e->fact_flags[fact_flag_tick_damage] = 1;
    e->fact_flags[fact_flag_while_moving] = 1;
  } else if (o == effect_kind_d()) {
    f->tick_damage = 1;
    e->fact_flags[fact_flag_tick_damage] = 1;
    e->fact_flags[fact_flag_while_still] = 1;
  } else if (o == effect_kind_e()) {
    f->tick_damage = 1;
    e->fact_flags[fact_flag_tick_damage] = 1;
  } else if (o == effect_kind_f()) {
    f->kind_f = 1;
    e->fact_flags[fact_flag_kind_f] = 1;
  } else if (o == effect_kind_g()) {
    f->kind_g = 1;
    e->fact_flags[fact_flag_kind_g] = 1;
  } else if (o == effect_kind_h()) {
    f->kind_h = 1;
    e->fact_flags[fact_flag_kind_h] = 1;
  }
  f->kind = w[1];
  // The words hold the bit patterns of floats; copying the bytes keeps them, where an assignment
  // would convert the integer.
  std::memcpy(&f->value_1, &w[2], 4);
  std::memcpy(&f->value_2, &w[3], 4);
  std::memcpy(&f->value_3, &w[4], 4);
  f->mode = w[5];
  f->flags = w[10];
  // Four 8-byte pointers lie among the 4-byte words. They are copied out because the word array
  // only promises 4-byte alignment.
  void* pointers[4];
  std::memcpy(&pointers[0], &w[8], 8);
  std::memcpy(&pointers[1], &w[12], 8);
  std::memcpy(&pointers[2], &w[14], 8);
  std::memcpy(&pointers[3], &w[16], 8);
  f->source_build_id = object_id(pointers[0]);
  f->target_build_id = object_id(pointers[1]);
  f->source_buff_id = object_id(pointers[2]);
  f->target_buff_id = object_id(pointers[3]);
  void* condition;
  std::memcpy(&condition, &w[6], 8);
  // With a null condition neither condition_type nor condition_value is written.
  if (condition) {
    f->condition_type = read_game_at<uint32_t>(condition, 0, 0);
    void* object = read_game_at<void*>(condition, 8, nullptr);
    // The type decides what the 8 bytes at +8 are: a pointer to an object with an id for a skill,
    // a pointer to an object with a value at +20 for types below the bound, or else the plain
    // number itself. The skill type is tested first, so it keeps its own reading even when the
    // bound lies above 63.
    if (f->condition_type == content_skill)
      f->condition_value = object_id(object);
    else if (f->condition_type < v.condition_bound)
      f->condition_value = read_game_at<uint32_t>(object, 20, 0);
    else
      f->condition_value = read_game_at<uint32_t>(condition, 8, 0);
  }
  // ids from game data are checked before anything indexes with them
  auto disable = [&](uint32_t* id) {
    *id = 0;
    // Clearing both fields takes the row out of both walks: apply_skill_facts skips applies 0 and
    // estimate_skill_damage skips target 0.
    f->target = 0;
    f->applies = 0;
  };
  // The bounds are exclusive: an id equal to trait_bound or skill_count is already one past the
  // last valid index.
  if (f->source_build_id >= c->trait_bound) disable(&f->source_build_id);
  if (f->target_build_id >= c->trait_bound) disable(&f->target_build_id);
  if (f->source_buff_id >= c->skill_count) disable(&f->source_buff_id);
  if (f->target_buff_id >= c->skill_count) disable(&f->target_buff_id);
  if (f->kind >= fact_type_slots) {
    f->target = 0;
    f->applies = 0;
  }
}

// the labels of text facts, each tested by substring; the longer of two
// labels that contain one another is tested first
enum text_label { label_to, label_from, label_percentage, label_attribute, label_increase, label_health_percent,
                  label_comparison, label_chance, label_none };
struct label_pattern {
  const wchar_t* text;
  text_label label;
};
// "From Attribute" also contains "Attribute", so with the plain label first it would be taken for
// label_attribute and no conversion would ever be completed. Keep new labels in this order.
const label_pattern label_patterns[] = {
    {L"Health Comparison", label_comparison}, {L"From Attribute", label_from},
    {L"Health Percent", label_health_percent}, {L"Stat Increase", label_increase},
    {L"To Attribute", label_to},               {L"Proc Chance", label_chance},
    {L"Percentage", label_percentage},         {L"Attribute", label_attribute},
};

text_label match_label(const wchar_t* label) {
  for (const label_pattern& p : label_patterns)
    if (std::wcsstr(label, p.text)) return p.label;
  return label_none;
}

// Collects values over several text rows until they make up one fact, and is then zeroed for the
// next. The has_ members tell a value of 0 from one not seen; fraction has none, so a fraction of
// 0 counts as not seen.
struct text_gathering {
  uint32_t to, from, attribute, increase, comparison, chance;
  bool has_to, has_from, has_attribute, has_increase, has_comparison, has_chance;
  float fraction;
};

// Builds facts from labelled text rows, several of which may form one fact. "From Attribute" 3,
// "To Attribute" 1 and "Percentage" 10 become one conversion with target 1, second 3 and value_1
// 0.1. The rows may come in any order, as completeness is tested after each. next is the first
// free slot and moves only when a slot is written.
void parse_text_facts(const uint8_t* array, uint32_t count, skill_fact* slots, uint32_t slot_count,
                      uint32_t* next, skill_entry* e) {
  text_gathering g;
  std::memset(&g, 0, sizeof(g));
  for (uint32_t i = 0; i < count; i++) {
    uint8_t raw[text_fact_bytes];
    // An unreadable row ends the walk, and a fact gathered only in part is dropped with it.
    if (!copy_guarded(array + (uint64_t)i * text_fact_bytes, sizeof(raw), raw)) break;
    const wchar_t* label_pointer;
    std::memcpy(&label_pointer, raw, 8);
    wchar_t label[64];
    label[0] = 0;
    // The label is copied character by character because its length is unknown and a block read
    // could run past readable memory. An unreadable character ends it like a terminator, and at
    // most 63 are kept.
    for (int k = 0; k < 63; k++) {
      wchar_t ch = 0;
      if (!copy_guarded(label_pointer + k, sizeof(ch), &ch)) ch = 0;
      label[k] = ch;
      label[k + 1] = 0;
      if (!ch) break;
    }
    // The same bytes at +24 are taken as a 16-bit integer and as a float; the label decides which
    // one counts. Only the health percent uses the float.
    uint16_t value;
    std::memcpy(&value, raw + 24, 2);
    float as_float;
    std::memcpy(&as_float, raw + 24, 4);
    switch (match_label(label)) {
      case label_to: g.to = value; g.has_to = true; break;
      case label_from: g.from = value; g.has_from = true; break;
      case label_percentage: g.fraction = (float)value / 100.0f; break;
      case label_attribute: g.attribute = value; g.has_attribute = true; break;
      case label_increase: g.increase = value; g.has_increase = true; break;
      case label_health_percent: g.fraction = as_float / 100.0f; break;
      case label_comparison: g.comparison = value; g.has_comparison = true; break;
      case label_chance: g.chance = value; g.has_chance = true; break;
      case label_none: break;
    }
    // Null once the array is full. A completed fact is then not stored, but the gathering is still
    // reset so that its values do not leak into the next one.
    skill_fact* slot = *next < slot_count ? &slots[*next] : nullptr;
    if (g.fraction != 0.0f && g.has_from && g.has_to) {
      if (slot) {
        slot->kind = fact_kind_conversion;
        // An index outside the attribute range keeps its slot but is stored disabled, so later
        // code can index with target and second unchecked by this function.
        bool ok = valid_attribute(g.to) && valid_attribute(g.from);
        slot->target = ok ? g.to : 0;
        slot->second = ok ? g.from : 0;
        slot->value_1 = g.fraction;
        slot->applies = ok ? 1 : 0;
        (*next)++;
      }
      std::memset(&g, 0, sizeof(g));
    } else if (g.has_attribute && g.has_increase && g.has_comparison && g.fraction != 0.0f) {
      if (slot) {
        slot->kind = fact_kind_health;
        bool ok = valid_attribute(g.attribute);
        slot->target = ok ? g.attribute : 0;
        slot->second = g.comparison;
        // eval_health_threshold returns value_1 while health is above value_2, so an increase of
        // 100 at a health percent of 90 is stored as 100 and 0.9.
        slot->value_1 = (float)g.increase;
        slot->value_2 = g.fraction;
        slot->applies = ok ? 1 : 0;
        (*next)++;
      }
      std::memset(&g, 0, sizeof(g));
    } else if (g.has_chance) {
      if (slot) {
        slot->kind = fact_kind_proc_chance;
        slot->value_1 = (float)g.chance;
        (*next)++;
      }
      // Kept on the entry as well, because proc_chance_value reads the chance there and not from
      // the fact.
      e->proc_chance = (uint16_t)g.chance;
      // Relies on buff_class, so fill_definition_fields has to run before the text facts are
      // parsed.
      if (g_content_values.class_46587 != 0xFFFF && e->buff_class == g_content_values.class_46587)
        e->damage_estimate = proc_chance_value;
      std::memset(&g, 0, sizeof(g));
    }
  }
}

void fill_definition_fields(skill_entry* e, void* definition, void* data) {
  combat_context* c = ctx();
  const content_values& v = g_content_values;
  e->definition_flag = (uint8_t)(read_game_u16_88(definition) & 0xFF);
  e->has_base_data = read_game_ptr_80(definition) ? 1 : 0;
  e->stacking_type = (uint16_t)read_game_u32_12(data);
  e->maximum_stacks = (uint16_t)read_buff_max_stacks(data, 1);
  // Only one stacking type counts every stack: a maximum of 25 gives 25 with that type and 1 with
  // any other.
  e->counted_stacks = e->stacking_type == g_reader_type_cache.stacking_type_740 ? e->maximum_stacks : 1;
  e->definition_value = read_game_u32_112(data);
  e->category = (uint8_t)(read_game_u32_20(data) & 0xFF);
  e->marked = e->category == c->category_762 || e->category == c->category_52329;
  if (e->category == c->category_872 || e->category == c->category_791 || e->category == c->category_27705)
    e->proc_flag = 1;
  // Only the low byte is kept, so a result of 0xFFFF is stored as 255 and does not compare equal
  // to a class value of 0xFFFF.
  e->buff_class = (uint8_t)(read_game_u32_24_or_ffff(data) & 0xFF);
  uint32_t bc = e->buff_class;
  e->damage_class_flag =
      bc == v.class_46587 || bc == v.class_46668 || bc == c->cleanse_class || bc == c->strip_class;
}

// Mode 1 lets only class_46587 through and mode 2 only class_46668. Any other m, be it 0 or an
// agent pointer, admits the classes that are neither, so these two are left out of the ordinary
// pass.
uint32_t class_gate_passes(uint32_t c, uintptr_t m) {
  const content_values& v = g_content_values;
  if (m == 1) return c == v.class_46587;
  if (m == 2) return c == v.class_46668;
  return c != v.class_46587 && c != v.class_46668;
}

// Never returns null: a kind beyond the table, a table not yet allocated and an empty slot all
// give eval_zero, so callers can call the result directly.
fact_evaluator evaluator_of(uint32_t kind) {
  combat_context* c = ctx();
  if (kind >= fact_type_slots || !c->fact_evaluators) return eval_zero;
  fact_evaluator f = reinterpret_cast<fact_evaluator>(c->fact_evaluators[kind]);
  return f ? f : eval_zero;
}

// Falls back to combine_none, which returns the running value and ignores the new one.
fact_combiner combiner_of(uint32_t target) {
  combat_context* c = ctx();
  if (target >= combine_slot_count || !c->combine_slots) return combine_none;
  fact_combiner f = reinterpret_cast<fact_combiner>(c->combine_slots[target]);
  return f ? f : combine_none;
}

int has_build(agent_record* a, uint32_t id) { return has_build_id(a, id); }

// ---- fact vetoes ----
int veto_29502(agent_record* a, float* v, uint32_t, uintptr_t) {
  // The only veto that returns 0: its bonus comes on top of the skill's facts, while the others
  // replace them. The array starts at 0, so v[4] is attribute 5. A gear[1] of 1000 adds 100 to it.
  if (has_build(a, 2011)) {
    const float* gear = a->attributes[0]->values;
    v[4] += gear[1] * 0.1f;
    v[6] += gear[0] * 0.1f;
  }
  return 0;
}
int veto_33983(agent_record*, float* v, uint32_t, uintptr_t) {
  v[15] -= 75.0f;
  v[16] -= 50.0f;
  return 1;
}
int veto_42246(agent_record* a, float* v, uint32_t, uintptr_t) {
  // Without the build nothing is added, yet the function still returns 1, so the skill's own facts
  // are left out either way.
  if (has_build(a, 1900)) {
    float add = is_wvw_map() ? 75.0f : 150.0f;
    v[0] += add;
    v[6] += add;
  }
  return 1;
}
int veto_35002(agent_record* a, float* v, uint32_t, uintptr_t) {
  if (get_defiance_state(a) == 0 && (a->species_id == 16286 || a->species_id == 16246)) {
    v[15] -= 80.0f;
    v[16] -= 80.0f;
  }
  return 1;
}
int veto_14049(agent_record* a, float* v, uint32_t, uintptr_t) {
  v[6] += 120.0f;
  // Either weapon type brings the total to 240; having both adds no more than one of them.
  if (a->weapon_types[14] || a->weapon_types[5]) v[6] += 120.0f;
  return 1;
}
int veto_14257(agent_record* a, float* v, uint32_t, uintptr_t) {
  v[8] += 120.0f;
  if (a->weapon_types[0]) v[6] += 120.0f;
  return 1;
}
int veto_13732(agent_record* a, float* v, uint32_t, uintptr_t) {
  v[6] += 120.0f;
  if (a->weapon_types[12]) v[6] += 120.0f;
  return 1;
}
int veto_26589(agent_record* a, float* v, uint32_t, uintptr_t) {
  uint32_t n = count_weapon_types(a);
  float b = 0.0f;
  if (n >= 1) b = 5.0f;
  // The second weapon type adds to the first: one type gives 5, two or more give 7.5 on a PvE map
  // and 10 elsewhere, none gives 0.
  if (n >= 2) b += ctx()->pve_map ? 2.5f : 5.0f;
  v[13] += b;
  v[14] += b;
  v[18] += b;
  return 1;
}
int veto_63360(agent_record* a, float* v, uint32_t, uintptr_t) {
  v[6] += 90.0f;
  if (a->weapon_types[11]) v[6] += 90.0f;
  // Takes 7 percent of the value in attribute block 0, so 1000 there adds 70.
  v[5] += a->attributes[0]->values[6] * 0.07f;
  return 1;
}

}  // namespace

// ---- helpers ----
float round_half_away(float x) { return std::round(x); }

// Ratio of the table values at the lower of the two levels and at the alternative level. A level
// at or above the alternative one therefore gives exactly 1. Returns 0 when no ratio can be
// formed, which zeroes whatever the caller multiplies by it.
float level_scale_of(agent_record* agent) {
  const float* table = ctx()->level_table;
  if (!table || !agent) return 0.0f;
  uint32_t level = get_agent_level(agent), alt = get_agent_level_alt(agent);
  uint32_t low = level < alt ? level : alt;
  if (alt >= level_table_entries || low >= level_table_entries) return 0.0f;
  float divisor = table[alt];
  // The comparison catches a zero divisor and isfinite catches NaN and infinity, before the
  // division can spread them.
  if (!(divisor != 0.0f) || !std::isfinite(divisor)) return 0.0f;
  float scale = table[low] / divisor;
  return std::isfinite(scale) ? scale : 0.0f;
}

// Applies the percent modifiers of the dealing and the receiving side, then rounds. With fh[18] at
// 10 and ft[19] at -50, 100 becomes 100 * 1.1 * 0.5 = 55. The floor of -100 stops a factor at 0,
// as a negative one would turn damage into its opposite. A side that cannot be read counts as
// factor 1.
float round_damage(agent_record* h, agent_record* t, float x) {
  float fh[attribute_count], ft[attribute_count];
  float factor_h = read_final_block(h, fh) ? 1.0f + std::fmax(fh[18], -100.0f) / 100.0f : 1.0f;
  float factor_t = read_final_block(t, ft) ? 1.0f + std::fmax(ft[19], -100.0f) / 100.0f : 1.0f;
  return round_half_away(x * factor_h * factor_t);
}

// ---- evaluators ----
float eval_zero(agent_record*, agent_record*, const float*, const skill_fact*) { return 0.0f; }
// At level 80 with value_1 10 and value_2 0.5 this gives 80 * 0.5 + 10 = 50.
float eval_level_linear(agent_record* a, agent_record*, const float*, const skill_fact* f) {
  return level_f(a) * p(f, 2) + p(f, 1);
}
// b is an attribute array starting at 0, so b[6] is attribute 7. A null b drops the attribute term
// and keeps the rest.
float eval_level_attr6(agent_record* a, agent_record*, const float* b, const skill_fact* f) {
  return level_f(a) * p(f, 2) + p(f, 1) + (b ? b[6] : 0.0f) * p(f, 3);
}
float eval_level2_attr6(agent_record* a, agent_record*, const float* b, const skill_fact* f) {
  float l = level_f(a);
  return l * l * p(f, 2) + p(f, 1) + (b ? b[6] : 0.0f) * p(f, 3);
}
float eval_constant(agent_record*, agent_record*, const float*, const skill_fact* f) { return p(f, 1); }
float eval_level_attr0(agent_record* a, agent_record*, const float* b, const skill_fact* f) {
  return level_f(a) * p(f, 2) + p(f, 1) + (b ? b[0] : 0.0f) * p(f, 3);
}
float eval_level2_attr0(agent_record* a, agent_record*, const float* b, const skill_fact* f) {
  float l = level_f(a);
  return l * l * p(f, 2) + p(f, 1) + (b ? b[0] : 0.0f) * p(f, 3);
}
// The source attribute in second starts at 1. With 1000 in that attribute and a value_1 of 0.1 the
// result is 100; it is rounded here, before it is combined.
float eval_conversion(agent_record*, agent_record*, const float* b, const skill_fact* f) {
  if (!b || !valid_attribute(f->second)) return 0.0f;
  return round_half_away(b[f->second - 1] * p(f, 1));
}
// The comparison is strict: with a threshold of 0.9, an agent at exactly 90 percent health gets
// nothing.
float eval_health_threshold(agent_record* a, agent_record*, const float*, const skill_fact* f) {
  return p(f, 2) < get_health_fraction(a) ? p(f, 1) : 0.0f;
}

// ---- combiners ----
float combine_none(float a, float) { return a; }
float combine_add(float a, float b) { return a + b; }
// Keeps a running factor from percentages, where 0 means none applied yet and counts as 1. From 0,
// a b of 110 gives 1.1 and a further 50 gives 0.55. A b of 0 is replaced by a tiny number, because
// a stored 0 would be read as no factor on the next call and undo the reduction.
float combine_multiply(float a, float b) {
  return (a == 0.0f ? 1.0f : a) * (b == 0.0f ? 0.000001f : b) / 100.0f;
}

void install_fact_tables(combat_context* c) {
  // The combiners do not depend on the content layout, so they are installed even when the
  // evaluators below cannot be.
  if (c->combine_slots) {
    c->combine_slots[0] = reinterpret_cast<generic_slot>(combine_none);
    for (int i = 1; i <= 20; i++) c->combine_slots[i] = reinterpret_cast<generic_slot>(combine_add);
    c->combine_slots[21] = c->combine_slots[22] = reinterpret_cast<generic_slot>(combine_multiply);
  }
  content_values& v = g_content_values;
  if (!c->fact_evaluators || !v.layout_known) return;
  // Slots start as eval_zero, so a fact type that is not recognised below contributes 0.
  for (uint32_t i = 0; i < fact_type_slots; i++) c->fact_evaluators[i] = reinterpret_cast<generic_slot>(eval_zero);
  struct {
    uint32_t skill, element;
    uint32_t* kept;
    fact_evaluator evaluator;
  } types[] = {{2492, 1, &v.type_2492, eval_level_linear},   {723, 1, &v.type_723, eval_level_attr6},
               {35149, 1, &v.type_35149_a, eval_level2_attr6}, {69, 1, &v.type_69, eval_constant},
               {751, 1, &v.type_751, eval_level_linear},     {9148, 1, &v.type_9148, eval_level_attr0},
               {35149, 19, &v.type_35149_b, eval_level2_attr0}};
  // The type numbers are not fixed in the code; they are read from the facts of skills whose
  // formula is known. element counts 4-byte words: 1 is the kind word of the first fact, and 19 is
  // that of the second, since a fact is 18 words long.
  for (auto& t : types) {
    void* facts = read_game_ptr_32_16(read_game_ptr_96(find_game_content(t.skill, content_skill)));
    uint32_t type = read_game_at<uint32_t>(facts, (int64_t)t.element * 4, 0xFFFFFFFFu);
    *t.kept = type;
    // a type beyond the table installs nothing
    if (type < fact_type_slots) c->fact_evaluators[type] = reinterpret_cast<generic_slot>(t.evaluator);
  }
  // Written after the loop, so these two kinds keep their evaluators even if a type read above has
  // the same number.
  c->fact_evaluators[fact_kind_conversion] = reinterpret_cast<generic_slot>(eval_conversion);
  c->fact_evaluators[fact_kind_health] = reinterpret_cast<generic_slot>(eval_health_threshold);
}

// ---- special functions ----
float shared_skill_value(agent_record* s, agent_record* h, agent_record* t, uint32_t skill) {
  combat_context* c = ctx();
  skill_entry* e = skill_entry_by_id(c, skill);
  // Checked before any work: a call refused by the rate limit yields 0. The target is part of the
  // key only with per_target_rate, otherwise one limit covers all targets of h.
  if (!g_game_data_hooks.check_rate_limit(h, skill, e->rate_interval, e->per_target_rate ? t : nullptr))
    return 0.0f;
  const float* triple = is_wvw_map() ? e->fact_triple_b : e->fact_triple_a;
  float g = triple[0], f = triple[1], a = triple[2];
  // An owned source, such as a summoned agent, takes the attribute from its owner; an owner that
  // is missing, the null agent or the source itself is ignored. The level below still comes from
  // the source.
  agent_record* o = s && s->owner && s->owner != c->null_agent && s->owner != s ? s->owner : s;
  float final_block[attribute_count];
  float q = read_final_block(o, final_block) ? round_half_away(level_scale_of(o) * final_block[0]) : 0.0f;
  float level = level_f(s);
  // With q 3000, a 0.5, level 80, f 0.1 and g 10 this is 1500 + 640 + 10 = 2150. The extra
  // function changes this raw value before modifiers and rounding.
  float value = q * a + level * level * f + g;
  if (e->extra_function) value = e->extra_function(s, h, t, value);
  return round_damage(h, t, value);
}

float proc_chance_value(agent_record* s, agent_record* h, agent_record* t, uint32_t skill) {
  if (!h || !h->last_hit_kind_1) return 0.0f;
  skill_entry* e = skill_entry_by_id(ctx(), skill);
  float r = generate_random_float(0.0f, 100.0f);
  float value = 0.0f;
  // The roll comes first and the rate limit is asked only when it succeeds, so a failed roll does
  // not reach the limiter. The comparison is strict, so a chance of 0 never succeeds. At level 80
  // a success is worth 325 before modifiers.
  if ((float)e->proc_chance > r && g_game_data_hooks.check_rate_limit(h, skill, 2000, nullptr))
    value = level_f(s) * 4.0625f;
  return round_damage(h, t, value);
}

float double_below_half_health(agent_record*, agent_record*, agent_record* t, float value) {
  // Exactly half health does not double the value.
  return get_health_fraction(t) < 0.5f ? value * 2.0f : value;
}

void credit_breakbar_hit(skill_entry*, agent_record* src, agent_record* dst, combat_event*) {
  if (src && dst) dst->breakbar_credit_instance = src->instance_id;
}

// A null result means the skill has no special handling, and apply_skill_facts goes on to its
// parsed facts.
skill_fact_veto fact_veto_of(uint32_t skill_id) {
  switch (skill_id) {
    case 29502: return veto_29502;
    case 33983: return veto_33983;
    case 42246: return veto_42246;
    case 35002: return veto_35002;
    case 14049: return veto_14049;
    case 14257: return veto_14257;
    case 13732: return veto_13732;
    case 26589: return veto_26589;
    case 63360: return veto_63360;
    default: return nullptr;
  }
}

// ---- facts ----
int parse_skill_facts(skill_entry* e) {
  if (!e) return 0;
  if (e->facts_parsed) return 1;
  // one thread parses; another reaching the same entry waits for it
  volatile char* claim = reinterpret_cast<volatile char*>(&e->reserved[1]);
  // Moves the claim from 0 to 1 for one thread only. The others yield until facts_parsed is set or
  // the claim is given back; in the latter case they return 0 and do not try themselves. After a
  // successful parse the claim stays at 1.
  if (__sync_val_compare_and_swap(claim, (char)0, (char)1) != 0) {
    while (!*reinterpret_cast<volatile uint8_t*>(&e->facts_parsed) && *claim == 1) Sleep(0);
    return e->facts_parsed;
  }
  void* definition = find_game_content(e->id, content_skill);
  if (!definition) {
    *claim = 0;  // a definition that comes later is read then
    return 0;
  }
  void* data = read_game_ptr_96(definition);
  // A record without data or with a zero low byte here is still marked as parsed below, without
  // facts, so it is not looked up again.
  if (data && (read_game_u16_88(definition) & 0xFF)) {
    fill_definition_fields(e, definition, data);
    const uint8_t* game_facts = static_cast<const uint8_t*>(read_game_ptr_32_16(data));
    uint32_t game_count = game_facts ? read_game_u16_32_24(data) : 0;
    void* text_object = read_game_ptr_32_32(data);
    const uint8_t* text_facts = static_cast<const uint8_t*>(read_game_at<void*>(text_object, 8, nullptr));
    uint32_t text_count = text_facts ? read_game_at<uint16_t>(text_object, 16, 0) : 0;
    // Each list is capped separately, so an array has at most 2048 rows, or 128 KB.
    if (game_count > facts_max) game_count = facts_max;
    if (text_count > facts_max) text_count = facts_max;
    uint32_t slots = game_count + text_count;
    if (slots) {
      skill_fact* facts = static_cast<skill_fact*>(alloc_bytes((uint64_t)slots * sizeof(skill_fact)));
      uint32_t next = 0;
      for (uint32_t i = 0; i < game_count; i++) {
        uint32_t words[game_fact_bytes / 4];
        // The list ends at the first fact that cannot be read or whose effect id is 0, even if the
        // stated count is higher.
        if (!copy_guarded(game_facts + (uint64_t)i * game_fact_bytes, sizeof(words), words)) break;
        if (words[0] == 0) break;
        parse_game_fact(words, &facts[next++], e);
      }
      next = game_count;  // text facts take the slots after the game's
      parse_text_facts(text_facts, text_count, facts, slots, &next, e);
      e->facts = facts;
      MemoryBarrier();  // the array before its count
      e->fact_count = slots;
    }
  }
  // Threads that see facts_parsed set use the entry without taking the claim, so all earlier
  // writes must be visible first.
  MemoryBarrier();
  e->facts_parsed = 1;
  return 1;
}

// Adds one skill's attribute facts to values. m is either a mode of 0 to 2 or the address of the
// other party's game agent, which cannot be that small. The class gate comes first because it is
// cheapest and keeps a veto from changing values in the wrong pass.
void apply_skill_facts(float* values, skill_entry* e, agent_record* agent, uintptr_t m) {
  combat_context* c = ctx();
  if (!values || !e || !agent) return;
  uint32_t cls = e->buff_class;
  if (!class_gate_passes(cls, m)) return;
  // A veto may already have written its own bonuses into values; a nonzero result means they stand
  // in for the facts.
  if (e->fact_veto && e->fact_veto(agent, values, 0, m)) return;
  if (!e->facts_parsed) parse_skill_facts(e);
  agent_record* other = m <= 2 ? c->null_agent : agent_from_game(c, reinterpret_cast<void*>(m));
  if (cls == c->cleanse_class && agent->buff_class[buff_class_category_2]) return;
  // Mirrors the order of publication: the count is read before the pointer, so a nonzero count
  // guarantees that the array is seen too.
  uint32_t count = e->fact_count;
  MemoryBarrier();
  const skill_fact* facts = e->facts;
  if (!facts) return;
  const float* buffed = agent->attributes[1] ? agent->attributes[1]->values : nullptr;
  for (uint32_t i = 0; i < count; i++) {
    const skill_fact* f = &facts[i];
    if (!f->applies) continue;
    if (!passes_event_filter(c, other, agent, f)) continue;
    // Attribute 1 is held in values[0]. The combiner decides whether the new amount is added or
    // multiplied in.
    if (valid_attribute(f->target)) {
      float x = evaluator_of(f->kind)(agent, other, buffed, f);
      values[f->target - 1] = combiner_of(f->target)(values[f->target - 1], x);
    }
    // Reached only by facts that passed the filter, so in a row of alternatives the first matching
    // one with this flag wins and those that do not match stop nothing.
    if (f->flags & fact_stop_after) break;
  }
}

float estimate_skill_damage(uint32_t skill_id, uint32_t duration_ms, agent_record* S, agent_record* T,
                            int proc_mode, int force) {
  combat_context* c = ctx();
  // A proc is counted over 1000 ms, which makes ticks below exactly 1, so its value goes into the
  // total once whatever the duration.
  uint32_t span = proc_mode ? 1000 : duration_ms;
  skill_entry* e = skill_entry_by_id(c, skill_id);
  // -1 means that no estimate exists, which callers can tell from an estimate of 0.
  if (!e->fact_flags[fact_flag_tick_damage] && !e->fact_flags[fact_flag_kind_g] && !e->fact_flags[fact_flag_kind_h])
    return -1.0f;
  float sf[attribute_count], tf[attribute_count];
  // An agent whose block cannot be read is replaced by the null agent for the attribute values.
  // Its block is then read in the next check, and if that fails as well there is no estimate.
  agent_record* s = read_final_block(S, sf) ? S : c->null_agent;
  agent_record* t = read_final_block(T, tf) ? T : c->null_agent;
  if ((s != S && !read_final_block(s, sf)) || (t != T && !read_final_block(t, tf))) return -1.0f;
  // Evaluators see only attributes 1 and 7, scaled by level; the other entries are 0.
  float pseudo[attribute_count];
  std::memset(pseudo, 0, sizeof(pseudo));
  float scale = level_scale_of(s);
  pseudo[0] = scale * sf[0];
  pseudo[6] = scale * sf[6];
  bool cleanse = e->buff_class == c->cleanse_class;
  float m = 1.0f;
  // Percent modifiers of target and source around a plain factor in tf[21], where 0 means none and
  // counts as 1. With tf[16] at 25, tf[21] at 0 and sf[14] at 20, m is 1.25 * 1 * 1.2 = 1.5.
  if (cleanse)
    m = (1.0f + std::fmax(tf[16], -100.0f) / 100.0f) * (tf[21] != 0.0f ? tf[21] : 1.0f) *
        (1.0f + std::fmax(sf[14], -100.0f) / 100.0f);
  uint32_t count = e->fact_count;
  MemoryBarrier();
  const skill_fact* facts = e->facts;
  if (!facts) return -1.0f;
  bool found = false;
  float total = 0.0f;
  // Rounds the span up to whole steps of 40 ms and gives seconds: 1010 ms is 26 steps, or 1.04.
  float ticks = std::ceil((float)span / 40.0f) * 40.0f / 1000.0f;
  for (uint32_t i = 0; i < count; i++) {
    const skill_fact* f = &facts[i];
    // The reverse of the choice in apply_skill_facts: attribute facts are skipped here, and so are
    // disabled ones with target 0.
    if (f->applies || f->target == 0) continue;
    if (!passes_event_filter(c, S, T, f)) continue;
    uint32_t o = f->target;
    bool evaluate = false, kind_a = false;
    if (o == effect_kind_g() || o == effect_kind_h()) {
      evaluate = proc_mode != 0;
    } else if (o == effect_kind_a()) {
      evaluate = kind_a = proc_mode == 0;
    } else if (o == effect_kind_b()) {
      evaluate = proc_mode == 0;
    } else if (o == effect_kind_c()) {
      // force counts the facts for moving and for still targets alike. Without it exactly one of
      // the two kinds counts, and a missing target is taken as still.
      evaluate = proc_mode == 0 && (force || (T && T->moving));
    } else if (o == effect_kind_d()) {
      evaluate = proc_mode == 0 && (force || !(T && T->moving));
    } else if (o == effect_kind_e()) {
      evaluate = proc_mode == 0 && T && T->sample_count % 3 == 0;
    }
    if (!evaluate) continue;
    float v = evaluator_of(f->kind)(S, T, pseudo, f);
    // For this kind the evaluated number is a share of the target's health, so it is multiplied by
    // health, and the cleanse-class modifier m is left out.
    if (kind_a) {
      if (T && T->kind == agent_kind_player)
        v *= level_scale_of(T) * player_health_scale;
      else
        v *= get_max_health(T, 1);
    } else if (cleanse) {
      v *= m;
    }
    // Keeps a real total of 0 apart from the case where no fact was evaluated, which returns -1.
    found = true;
    total += ticks * v;
    if (f->flags & fact_stop_after) break;
  }
  return found ? total : -1.0f;
}

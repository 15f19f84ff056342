/*
 * Turns the counters of agent_stats into sortable values and supplies the comparators for rows,
 * windows and small records. A table of definitions drives compute_stat_kind_value, and one
 * comparator is instantiated per kind on top of it. build_stat_kind_table copies comparators and
 * texts into the combat context, where get_area_stats_comparator looks them up, so it has to run
 * before a kind can be chosen there. The row comparators also write to shared state: the sort
 * flags in g_combat_context and each compared row's sort_keys[0].
 */
#include "combat/stat_kinds.h"

#include <array>
#include <cstring>
#include <utility>

#include "combat/agent_record.h"
#include "combat/area_params.h"
#include "combat/combat_context.h"
#include "combat/view_hooks.h"
#include "foundation/string_table.h"

namespace {

// Counter indexes of the three sets of agent_stats.
enum counter : uint32_t {
  // These index the float arrays directly, so they must follow the layout of agent_stats. The gaps
  // in the numbering are counters that no kind here reads.
  c_cleanse_all = 0,
  c_strip_all = 4,
  c_damage_all = 8,
  c_damage_player = 9,
  c_taken_all = 12,
  c_defiance_all = 16,
  c_cc_all = 20,
  c_disabled_all = 24,
  c_stunbreak_ms = 28,
  c_downs = 29,
  c_down_damage_credit = 30,
  c_down_strip_credit = 31,
  c_down_cc_credit = 32,
  c_negated_all = 33,
  c_kills = 37,
  c_kill_damage_credit = 38,
  c_times_downed = 39,
  c_times_died = 40,
  c_tag_distance_sum = 41,
  c_minion_sum = 42,
  c_resurrects = 43,
  c_resurrect_ms = 44,
  c_active_seconds = 45,
};

// How a kind's value is made from its counter set.
enum formula : uint8_t {
  f_counter,           // set[a] x scale
  f_per_active,        // set[a] x scale / max(active, 1)
  f_active_per_event,  // active / (set[a] + 1)
  f_ratio,             // (set[a] + set[b]) x 100 / max(set[c], 1); b may be none
};
// Marks an operand the formula does not use. Only b of f_ratio is tested for it; in any operand
// that is read it would index far outside the set.
constexpr uint32_t none = 0xFFFFFFFF;

struct kind_definition {
  uint16_t name;
  uint16_t unit;     // 0: none
  uint16_t tooltip;  // 0: none
  // Has three effects: it selects total_counters, sets stat_kind_normalized in the built table,
  // and makes the comparator rank rows by value before combat state.
  uint8_t normalized;
  uint8_t how;
  uint32_t a, b, c;
  // Applied by f_counter and f_per_active only. With 0.001 a millisecond counter comes out in
  // seconds: 2500 gives 2.5.
  float scale;
};

// Entries 1 to 44. A normalized kind reads total_counters; the others read
// the current fight's set (the squad's in squad mode).
const kind_definition kinds[stat_kind_count] = {
    {},
    {739, 0, 0, 0, f_counter, c_times_downed, none, none, 1.0f},
    {740, 835, 0, 1, f_active_per_event, c_times_downed, none, none, 1.0f},
    {741, 0, 0, 0, f_counter, c_times_died, none, none, 1.0f},
    {742, 835, 0, 1, f_active_per_event, c_times_died, none, none, 1.0f},
    {1115, 834, 0, 1, f_per_active, c_resurrects, none, none, 1.0f},
    {1116, 1156, 0, 1, f_per_active, c_resurrect_ms, none, none, 0.001f},
    {745, 0, 0, 0, f_counter, c_cleanse_all, none, none, 1.0f},
    {746, 0, 0, 0, f_counter, c_strip_all, none, none, 1.0f},
    {747, 834, 1183, 1, f_per_active, c_damage_all, none, none, 1.0f},
    {748, 834, 1183, 1, f_per_active, c_taken_all, none, none, 1.0f},
    {882, 834, 1144, 1, f_per_active, c_defiance_all, none, none, 1.0f},
    {765, 0, 1183, 0, f_counter, c_damage_all, none, none, 1.0f},
    {766, 0, 1183, 0, f_counter, c_taken_all, none, none, 1.0f},
    {883, 0, 1144, 0, f_counter, c_defiance_all, none, none, 1.0f},
    {833, 834, 0, 1, f_per_active, c_cleanse_all, none, none, 1.0f},
    {832, 834, 0, 1, f_per_active, c_strip_all, none, none, 1.0f},
    {855, 0, 1123, 1, f_per_active, c_tag_distance_sum, none, none, 0.1f},
    {856, 0, 1123, 0, f_per_active, c_tag_distance_sum, none, none, 0.1f},
    {864, 834, 1141, 1, f_per_active, c_kills, none, none, 1.0f},
    {865, 0, 1140, 0, f_counter, c_kills, none, none, 1.0f},
    {866, 834, 1140, 1, f_per_active, c_downs, none, none, 1.0f},
    {867, 0, 1140, 0, f_counter, c_downs, none, none, 1.0f},
    {974, 834, 1117, 1, f_per_active, c_down_damage_credit, none, none, 1.0f},
    {975, 0, 1117, 0, f_counter, c_down_damage_credit, none, none, 1.0f},
    {1012, 0, 0, 1, f_per_active, c_minion_sum, none, none, 0.1f},
    {1013, 0, 0, 0, f_per_active, c_minion_sum, none, none, 0.1f},
    {1114, 834, 1118, 1, f_per_active, c_kill_damage_credit, none, none, 1.0f},
    {1113, 0, 1118, 0, f_counter, c_kill_damage_credit, none, none, 1.0f},
    {743, 0, 0, 0, f_counter, c_resurrects, none, none, 1.0f},
    {744, 835, 0, 0, f_counter, c_resurrect_ms, none, none, 0.001f},
    {1120, 1119, 1122, 0, f_ratio, c_down_damage_credit, c_kill_damage_credit, c_damage_player, 1.0f},
    {1121, 1119, 1122, 1, f_ratio, c_down_damage_credit, c_kill_damage_credit, c_damage_player, 1.0f},
    {1137, 0, 1139, 0, f_counter, c_cc_all, none, none, 1.0f},
    {1138, 834, 1139, 1, f_per_active, c_cc_all, none, none, 1.0f},
    {1145, 0, 1147, 0, f_counter, c_disabled_all, none, none, 1.0f},
    {1146, 834, 1147, 1, f_per_active, c_disabled_all, none, none, 1.0f},
    {1151, 1119, 1153, 0, f_ratio, c_stunbreak_ms, none, c_disabled_all, 1.0f},
    {1152, 1119, 1153, 1, f_ratio, c_stunbreak_ms, none, c_disabled_all, 1.0f},
    {1190, 0, 1192, 0, f_counter, c_down_strip_credit, none, none, 1.0f},
    {1191, 834, 1192, 1, f_per_active, c_down_strip_credit, none, none, 1.0f},
    {1194, 0, 1196, 0, f_counter, c_down_cc_credit, none, none, 1.0f},
    {1195, 834, 1196, 1, f_per_active, c_down_cc_credit, none, none, 1.0f},
    {1204, 0, 1206, 0, f_counter, c_negated_all, none, none, 1.0f},
    {1205, 834, 1206, 1, f_per_active, c_negated_all, none, none, 1.0f},
};

// Floor for divisors: it prevents division by zero and keeps very short times from inflating a
// rate. 500 damage in 0.5 seconds counts as 500 per second, not 1000.
float at_least_one(float v) { return v < 1.0f ? 1.0f : v; }

// Squad graph series: label text, enable, inverted, buff series, no_max, height (params offsets).
struct series_definition {
  // The label is a text id, while enable, no_max and height are byte offsets into the squad
  // parameters. Height is later read as a float, so its offsets stay multiples of 4.
  uint16_t label;
  uint16_t enable;
  uint8_t inverted;
  uint8_t buff_series;
  uint16_t no_max;
  uint16_t height;
};
const series_definition series[squad_series_count] = {
    {907, 0, 1, 0, 197, 28},   {908, 1, 0, 0, 199, 32},   {961, 185, 0, 0, 201, 188}, {962, 186, 0, 0, 203, 192},
    {909, 2, 0, 0, 205, 36},   {910, 3, 0, 0, 207, 40},   {911, 4, 0, 0, 209, 44},    {912, 5, 0, 0, 211, 48},
    {913, 64, 0, 1, 213, 168}, {914, 65, 0, 1, 215, 172},
};

// The sorted arrays hold agent pointers, so a comparator receives a pointer to a pointer.
inline agent_record* row_agent(const void* element) { return *static_cast<agent_record* const*>(element); }

// The two orders of the value comparators. Both cache the values as the
// rows' sort values and end on the agent id, so they never return 0.
int order_by_value(agent_record* a, agent_record* b, float va, float vb, bool count_every_row) {
  combat_context* ctx = &g_combat_context;
  // The keys are written on each comparison, so a row that is never compared, as in a list of one,
  // gets no key from here.
  a->sort_keys[0] = va;
  b->sort_keys[0] = vb;
  bool in_a = a->row_in_combat != 0;
  bool in_b = b->row_in_combat != 0;
  // Here the value decides first and combat state merely breaks ties: a row out of combat with 500
  // precedes one in combat with 10.
  if (count_every_row) {
    ctx->sort_count_all = 1;
    ctx->sort_active_seen = 1;
    if (va != vb) return va > vb ? -1 : 1;
    if (in_a != in_b) return in_a ? -1 : 1;
    return a->id > b->id ? 1 : -1;
  }
  // The flags are only ever set in these comparators, never cleared, so whoever starts a sort must
  // reset them or the result of an earlier sort carries over.
  if (ctx->sort_count_all || (in_a && va != 0.0f) || (in_b && vb != 0.0f)) ctx->sort_active_seen = 1;
  // A fighting row with a nonzero value precedes any row out of combat: 10 in combat beats 500 out
  // of combat. A fighting row with 0 has no such priority and is placed by value, then by id.
  if (in_a != in_b) {
    if (in_a && va != 0.0f) return -1;
    if (in_b && vb != 0.0f) return 1;
  }
  if (va != vb) return va > vb ? -1 : 1;
  return a->id > b->id ? 1 : -1;
}

// A sort callback has no parameter for the kind, so the kind is compiled in and the squad mode
// comes from the global context.
template <uint32_t kind>
int compare_stat_kind(const void* x, const void* y) {
  agent_record* a = row_agent(x);
  agent_record* b = row_agent(y);
  int squad = g_combat_context.sort_squad_mode != 0;
  // A row without stats is given the value 0 by compute_stat_kind_value and still takes part in
  // the sort.
  float va = compute_stat_kind_value(kind, a->stats_ptr, squad);
  float vb = compute_stat_kind_value(kind, b->stats_ptr, squad);
  return order_by_value(a, b, va, vb, kinds[kind].normalized || squad);
}

// Treats foe_in_all and the seven fields after it as one array, so their order and type in
// damage_summary must not change. Unlike the stat kinds, there is no null test: each row needs a
// valid summary_ptr.
float summary_slot(const damage_summary* s, uint32_t slot, bool per_second) {
  const int32_t* slots = &s->foe_in_all;
  float v = (float)slots[slot];
  return per_second ? v / at_least_one(s->seconds) : v;
}

template <uint32_t slot, bool per_second>
int compare_damage_summary(const void* x, const void* y) {
  agent_record* a = row_agent(x);
  agent_record* b = row_agent(y);
  float va = summary_slot(a->summary_ptr, slot, per_second);
  float vb = summary_slot(b->summary_ptr, slot, per_second);
  return order_by_value(a, b, va, vb, g_combat_context.sort_squad_mode != 0);
}

// Builds the array so that the index equals the kind; entry 0 stays null because kind 0 means no
// stat kind.
template <uint32_t... k>
constexpr auto make_kind_comparators(std::integer_sequence<uint32_t, k...>) {
  return std::array<sort_comparator, sizeof...(k)>{(k == 0 ? nullptr : &compare_stat_kind<k>)...};
}
const auto kind_comparators = make_kind_comparators(std::make_integer_sequence<uint32_t, stat_kind_count>{});

template <uint32_t... s>
constexpr auto make_damage_comparators(std::integer_sequence<uint32_t, s...>) {
  // Totals fill entries 0 to 7 and per-second versions 8 to 15; damage_summary_comparator relies
  // on that split.
  return std::array<sort_comparator, 2 * sizeof...(s)>{&compare_damage_summary<s, false>...,
                                                        &compare_damage_summary<s, true>...};
}
const auto damage_comparators = make_damage_comparators(std::make_integer_sequence<uint32_t, 8>{});

// The window number in a window panel's runtime block, or 0 without one.
uint32_t window_number(int32_t panel_id, uint32_t offset) {
  // A panel without a runtime block counts as window 0, so such panels tie with each other.
  const uint8_t* state = static_cast<const uint8_t*>(g_view_hooks.panel_state_by_id(panel_id));
  if (!state) return 0;
  uint32_t n;
  std::memcpy(&n, state + offset, sizeof(n));
  return n;
}

// The unsigned subtraction wraps and is then read as signed, so 3 against 5 gives -2. The order is
// right while the two numbers lie less than 2^31 apart.
inline int32_t difference(uint32_t a, uint32_t b) { return (int32_t)(a - b); }

}  // namespace

// The context field is reinterpreted as rows, so it must have room for stat_kind_count entries.
stat_kind* get_stat_kind_table(combat_context* ctx) { return reinterpret_cast<stat_kind*>(ctx->stat_kind_table); }

squad_series_binding* get_squad_series_bindings(combat_context* ctx) {
  return reinterpret_cast<squad_series_binding*>(ctx->squad_series_binding);
}

float compute_stat_kind_value(uint32_t kind, const agent_stats* stats, int squad_mode) {
  if (kind == 0 || kind >= stat_kind_count || !stats) return 0.0f;
  const kind_definition& d = kinds[kind];
  // Normalized wins over squad mode: such a kind reads total_counters in either mode.
  const float* set = d.normalized ? stats->total_counters
                     : squad_mode ? stats->squad_counters
                                  : stats->fight_counters;
  switch (d.how) {
    case f_counter:
      return set[d.a] * d.scale;
    case f_per_active:
      // For example, 9000 damage over 60 active seconds gives 150.
      return set[d.a] * d.scale / at_least_one(set[c_active_seconds]);
    case f_active_per_event:
      // The added 1 keeps the divisor above zero when nothing happened: 300 active seconds give
      // 300 without an event and 100 with two.
      return set[c_active_seconds] / (set[d.a] + 1.0f);
    case f_ratio: {
      // For example, credits of 3000 and 1000 against 8000 damage give 50. A kind without b uses
      // the first counter alone.
      float sum = set[d.a] + (d.b != none ? set[d.b] : 0.0f);
      return sum * 100.0f / at_least_one(set[d.c]);
    }
  }
  return 0.0f;
}

// Null for kind 0 and for kinds past the table, so the caller has to test the result.
sort_comparator stat_kind_comparator(uint32_t kind) {
  return kind < stat_kind_count ? kind_comparators[kind] : nullptr;
}

sort_comparator damage_summary_comparator(uint32_t slot, int per_second) {
  // The mask keeps the index inside the 16 entries; slot 5 per second picks entry 13.
  return damage_comparators[(slot & 7) + (per_second ? 8 : 0)];
}

void build_stat_kind_table(combat_context* ctx) {
  stat_kind* table = get_stat_kind_table(ctx);
  // The cleared entry 0 has a null comparator and null texts.
  std::memset(&table[0], 0, sizeof(table[0]));
  for (uint32_t k = 1; k < stat_kind_count; k++) {
    const kind_definition& d = kinds[k];
    stat_kind& e = table[k];
    e.comparator = kind_comparators[k];
    // The table keeps the pointers it gets, so the texts must outlive it.
    e.name = get_ui_text(d.name);
    e.unit = d.unit ? get_ui_text(d.unit) : nullptr;
    e.tooltip = d.tooltip ? get_ui_text(d.tooltip) : nullptr;
    e.flags = d.normalized ? stat_kind_normalized : 0;
  }

  // The rows point into the parameter block itself, so later changes of a setting show through
  // without a rebuild, provided the block stays where it is. Without a block these pointers are
  // null and users of the rows must test for that.
  uint8_t* params = g_view_hooks.squad_params();
  squad_series_binding* rows = get_squad_series_bindings(ctx);
  for (uint32_t i = 0; i < squad_series_count; i++) {
    const series_definition& s = series[i];
    squad_series_binding& r = rows[i];
    r.enable = params ? params + s.enable : nullptr;
    r.inverted = s.inverted;
    r.buff_series = s.buff_series;
    r.no_max = params ? params + s.no_max : nullptr;
    r.height = params ? reinterpret_cast<float*>(params + s.height) : nullptr;
    r.label = get_ui_text(s.label);
  }
}

// A kind that is 0, out of range or without a comparator in the built table falls through to the
// damage summary order.
sort_comparator get_area_stats_comparator(const void* area_params) {
  uint16_t kind = read_area_stat_kind(area_params);
  if (kind != 0) {
    sort_comparator c = kind < stat_kind_count ? get_stat_kind_table(&g_combat_context)[kind].comparator : nullptr;
    if (c) return c;
  }
  // The three choices form the slot number in the field order of damage_summary: friendly adds 4,
  // not taken adds 2, target adds 1. Friendly damage dealt to the target is therefore slot 7.
  uint32_t slot = (read_area_byte(area_params, area_param_friendly) ? 4 : 0) +
                  (read_area_byte(area_params, area_param_taken) ? 0 : 2) +
                  (read_area_byte(area_params, area_param_sort_target) ? 1 : 0);
  // A nonzero last_ms value forces sorting by totals even when per second is chosen.
  int per_second = read_area_byte(area_params, area_param_sort_per_second) && read_area_last_ms(area_params) == 0;
  return damage_summary_comparator(slot, per_second);
}

namespace {

// The end of both re-sorts: in-combat rows first, then the lower id.
int order_by_combat_then_id(agent_record* a, agent_record* b) {
  bool in_a = a->row_in_combat != 0;
  bool in_b = b->row_in_combat != 0;
  if (in_a != in_b) return in_a ? -1 : 1;
  return a->id > b->id ? 1 : -1;
}

}  // namespace

int compare_rows_by_profession(const void* x, const void* y) {
  agent_record* a = row_agent(x);
  agent_record* b = row_agent(y);
  combat_context* ctx = &g_combat_context;
  // Both flags are set, as in the value order that counts each row, because this order does not
  // depend on a value in combat.
  ctx->sort_count_all = 1;
  ctx->sort_active_seen = 1;
  a->sort_keys[0] = (float)a->stats.profession;
  b->sort_keys[0] = (float)b->stats.profession;
  if (a->stats.profession != b->stats.profession) return a->stats.profession < b->stats.profession ? -1 : 1;
  // Within a profession the higher elite number comes first, though professions themselves ascend.
  // The cached key holds the profession alone.
  if (a->stats.elite != b->stats.elite) return a->stats.elite > b->stats.elite ? -1 : 1;
  return order_by_combat_then_id(a, b);
}

int compare_rows_by_subgroup(const void* x, const void* y) {
  agent_record* a = row_agent(x);
  agent_record* b = row_agent(y);
  combat_context* ctx = &g_combat_context;
  ctx->sort_count_all = 1;
  ctx->sort_active_seen = 1;
  // The cached key is the subgroup, replacing any value an earlier sort left there; lower
  // subgroups come first.
  a->sort_keys[0] = (float)a->subgroup;
  b->sort_keys[0] = (float)b->subgroup;
  if (a->subgroup != b->subgroup) return a->subgroup < b->subgroup ? -1 : 1;
  return order_by_combat_then_id(a, b);
}

int compare_buff_windows(const void* a, const void* b) {
  // The array holds pointers to records that begin with a panel id, hence the double dereference.
  // Equal window numbers return 0, which leaves their order to the sort routine.
  int32_t ia = **static_cast<const int32_t* const*>(a);
  int32_t ib = **static_cast<const int32_t* const*>(b);
  return difference(window_number(ia, buff_state_number_offset), window_number(ib, buff_state_number_offset));
}

int compare_area_windows(const void* a, const void* b) {
  // Works as compare_buff_windows does, but reads the number at the area window's own offset in
  // the runtime block.
  int32_t ia = **static_cast<const int32_t* const*>(a);
  int32_t ib = **static_cast<const int32_t* const*>(b);
  return difference(window_number(ia, area_state_number_offset), window_number(ib, area_state_number_offset));
}

int compare_key_pairs(const void* a, const void* b) {
  const uint32_t* x = *static_cast<const uint32_t* const*>(a);
  const uint32_t* y = *static_cast<const uint32_t* const*>(b);
  // The second word is the main key and the first breaks ties: the pair (7, 2) precedes (1, 3).
  int32_t d = difference(x[1], y[1]);
  return d ? d : difference(x[0], y[0]);
}

int compare_scaled_values(const void* a, const void* b) {
  const uint8_t* x = *static_cast<const uint8_t* const*>(a);
  const uint8_t* y = *static_cast<const uint8_t* const*>(b);
  uint32_t id_x, id_y;
  float vx, vy;
  // Each record has its id at byte 0 and a float at byte 8; bytes 4 to 7 play no part in the
  // order.
  std::memcpy(&id_x, x, 4);
  std::memcpy(&id_y, y, 4);
  std::memcpy(&vx, x + 8, 4);
  std::memcpy(&vy, y + 8, 4);
  // Ascending by value in hundredths. The cast drops the fraction, so 1.001 and 1.004 compare as
  // equal and the id decides.
  int32_t d = (int32_t)(vx * 100.0f - vy * 100.0f);
  return d ? d : difference(id_x, id_y);
}

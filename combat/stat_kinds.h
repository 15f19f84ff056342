// Statistic kinds and the sort comparators of the metric windows. An area
// stats window ranks players by the built-in damage columns (a
// damage_summary slot, total or per second) or by one of 44 statistic kinds;
// each kind's comparator computes the kind's value for both rows, caches it
// as the row's sort value and orders the rows, so the value a window shows
// for a kind is the one its comparator cached. The comparators share three
// sorting-context words of the combat_context with the window that sorts:
// sort_squad_mode, sort_count_all and sort_active_seen.
#pragma once
#include <cstddef>
#include <cstdint>

struct agent_stats;
struct combat_context;

// A qsort comparator: a and b point to the two element pointers.
typedef int (*sort_comparator)(const void* a, const void* b);

constexpr uint32_t stat_kind_count = 45;  // entry 0 stands for the built-in damage columns
constexpr uint32_t stat_kind_normalized = 4;

struct stat_kind {
  sort_comparator comparator;  // over two agent_record pointers
  const char* name;            // UI texts, taken when the table is built
  const char* unit;            // or null
  const char* tooltip;         // or null
  uint32_t flags;              // stat_kind_normalized marks the per-active-second twin
};
static_assert(sizeof(stat_kind) == 40 && offsetof(stat_kind, flags) == 32, "stat_kind layout");
static_assert(sizeof(stat_kind) * stat_kind_count == 1800, "the stat kind table is 1800 bytes");

// One graph series of the squad window, bound to its bytes in the squad
// window's params blob.
struct squad_series_binding {
  uint8_t* enable;      // the series' show byte (or its hide byte, see inverted)
  uint8_t inverted;     // the enable byte means "hide"
  uint8_t buff_series;  // one of the two buff series
  uint8_t* no_max;      // hide the series' max line
  float* height;        // the series' height share
  const char* label;
};
constexpr uint32_t squad_series_count = 10;
static_assert(sizeof(squad_series_binding) == 40 && offsetof(squad_series_binding, no_max) == 16 &&
              offsetof(squad_series_binding, label) == 32,
              "squad_series_binding layout");
static_assert(sizeof(squad_series_binding) * squad_series_count == 400, "the binding table is 400 bytes");

// The two tables as the combat_context holds them.
stat_kind* get_stat_kind_table(combat_context* ctx);
squad_series_binding* get_squad_series_bindings(combat_context* ctx);

// Fills entries 1 to 44 of the stat kind table and the squad series
// bindings (from the "squad" panel's params blob, when it has one). Run by
// the game's deferred start, before the worker threads.
void build_stat_kind_table(combat_context* ctx);

// The value of stat kind 1..44 for one agent_stats record, as the kind's
// comparator computes it (squad_mode picks the squad's set for the
// current-fight kinds).
float compute_stat_kind_value(uint32_t kind, const agent_stats* stats, int squad_mode);

// The comparator of stat kind 1..44 (null for 0 and beyond 44), and the
// sixteen damage comparators: slot 0..7 of a damage_summary (foe half
// in-all, in-target, out-all, out-target, then the friend half), total or
// divided by the summary's seconds (at least 1). All return 1 when the
// first agent sorts after the second and -1 otherwise, never 0.
sort_comparator stat_kind_comparator(uint32_t kind);
sort_comparator damage_summary_comparator(uint32_t slot, int per_second);

// The comparator for an area stats window (its params blob): its stat
// kind's, or the damage comparator its options pick (taken: incoming slots;
// friendly: friend half; sort_target: target slot; sort_per_second: per
// second, unless last_ms is set).
sort_comparator get_area_stats_comparator(const void* area_params);

// Re-sorts of the area stats, area buffs and squad lists: by the live
// statistics' profession (lower first, then the higher elite) or by the
// agent's subgroup (lower first); then in-combat rows, then the lower id.
int compare_rows_by_profession(const void* a, const void* b);
int compare_rows_by_subgroup(const void* a, const void* b);

// List comparators (elements are pointers to the records; equal records
// compare 0):
// panel ids of the area buffs and area stats windows, by window number
int compare_buff_windows(const void* a, const void* b);
int compare_area_windows(const void* a, const void* b);
// pairs of u32, by the second then the first
int compare_key_pairs(const void* a, const void* b);
// {u32 id, u32, f32 value}, by the integer part of the difference of the
// values x 100, then by id
int compare_scaled_values(const void* a, const void* b);

// Where the window number sits in the area stats window's runtime block
// (after its 45 kind flags and two pointers); the area buffs window keeps
// its number first.
constexpr uint32_t area_state_number_offset = 64;
constexpr uint32_t buff_state_number_offset = 0;

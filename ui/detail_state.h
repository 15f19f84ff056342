// The agent detail window's runtime block (968 bytes, zero at creation,
// never persisted). Beside its own window, the hover detail panel holds one:
// agent tooltips point it at the hovered agent and the area windows' tooltip
// extras read its breakdowns and fight summary. The stats worker swaps
// results in under the shown agent's own lock.
#pragma once
#include <cstddef>
#include <cstdint>

#include "combat/breakdowns.h"
#include "combat/damage_summary.h"
#include "combat/fight_summary.h"
#include "ui/panel_registry.h"

struct agent_record;

struct detail_state {
  agent_record* agent;   // null in the hover window until a tooltip points it at an agent
  uint64_t agent_id;
  char* log_lines;       // 120 lines of 384 bytes, made by the first draw
  char* skill_filter;    // 384-byte search texts
  char* target_filter;
  char* log_filter;
  uint64_t skill_hover;  // the kit tables' hover slots
  uint64_t target_hover;
  uint64_t subgroup_hover;
  void* history_hover;
  int32_t* list_node;    // the slot in detail_ids; the hover window's points at its own -1
  uint32_t number;       // -1 for the hover window
  uint8_t no_damage_on_top;
  uint8_t incoming;
  uint8_t show_buffs;    // with tab 0: buffs instead of skills
  uint8_t friendly;
  uint8_t tab;           // 0 skills or buffs, 1 targets, 2 log, 3 buff distribution
  uint8_t no_scroll_bar;
  uint8_t no_index;
  int32_t max_lines;
  uint8_t activation, buffremove, buffapply;
  uint8_t no_buffdamage, no_strikedamage, no_minion;
  uint8_t detailed;
  uint8_t no_defiance, no_cc;
  uint8_t hidden_buffs;
  uint8_t no_target;
  int32_t stride_ms;
  float buttons_width;
  uint32_t account_names;
  uint32_t squad_mode;   // the view is the squad's combat
  uint8_t exclusions[6];
  uint8_t exclusion_mask;
  uint64_t last_refresh;
  skill_breakdown skill_rows;
  target_breakdown target_rows;      // capacity 32 at creation
  subgroup_breakdown subgroup_rows;  // capacity 50 at creation
  damage_summary summary;            // its seconds are the lists' fight timing
  fight_summary fight;
  // names this window to the refreshes queued for it: a block freed and
  // made again for another window gets a new serial
  uint64_t serial;
  uint8_t reserved_816[16];          // the block keeps its 968 bytes and the graph fields their places
  int32_t graph_width;               // 4 at creation
  float* damage_series;
  float* damage_target_series;
  int32_t damage_points;
  float damage_max;
  uint32_t selected_skill;           // skill id + 1; 0 none
  float* skill_amounts;
  float* skill_zero_hits;
  float* skill_counts;
  int32_t skill_points;
  float skill_amount_max;
  float skill_count_max;
  uint32_t selected_buff;            // buff id + 1; 0 none
  float* buff_stacks;
  float* buff_generation;
  int32_t buff_points;
  float buff_stacks_max;
  float buff_generation_max;
  uint32_t graph_target;             // profession, species or gadget id + 1; 0 none
  float* target_series;
  int32_t target_points;
  float target_max;
  float avg_selected;
  float avg_all_hits;
};
static_assert(sizeof(detail_state) == detail_state_bytes, "detail_state is 968 bytes");
static_assert(offsetof(detail_state, list_node) == offsetof(detail_state_head, list_node) &&
              offsetof(detail_state, number) == offsetof(detail_state_head, number) &&
              offsetof(detail_state, max_lines) == offsetof(detail_state_head, max_lines) &&
              offsetof(detail_state, stride_ms) == offsetof(detail_state_head, stride_ms) &&
              offsetof(detail_state, account_names) == offsetof(detail_state_head, account_names) &&
              offsetof(detail_state, squad_mode) == offsetof(detail_state_head, squad_mode) &&
              offsetof(detail_state, exclusions) == offsetof(detail_state_head, exclusions) &&
              offsetof(detail_state, last_refresh) == offsetof(detail_state_head, last_refresh) &&
              offsetof(detail_state, skill_hover) == offsetof(detail_state_head, skill_hover) &&
              offsetof(detail_state, show_buffs) == offsetof(detail_state_head, show_buffs),
              "detail_state begins with the registry's head");
static_assert(offsetof(detail_state, skill_rows) == 152 && offsetof(detail_state, target_rows) == 208 &&
              offsetof(detail_state, subgroup_rows) == 264 && offsetof(detail_state, summary) == 320 &&
              offsetof(detail_state, fight) == 360 && offsetof(detail_state, graph_width) == 832 &&
              offsetof(detail_state, selected_skill) == 864 && offsetof(detail_state, selected_buff) == 908 &&
              offsetof(detail_state, graph_target) == 940 && offsetof(detail_state, avg_all_hits) == 964,
              "detail_state field offsets");
static_assert(offsetof(detail_state, serial) == 808 && offsetof(detail_state, damage_series) == 840 &&
              offsetof(detail_state, skill_amounts) == 872 && offsetof(detail_state, buff_stacks) == 912 &&
              offsetof(detail_state, target_series) == 944,
              "detail_state serial and series offsets");
static_assert(offsetof(detail_state, target_rows) == detail_target_capacity_offset &&
              offsetof(detail_state, subgroup_rows) == detail_subgroup_capacity_offset &&
              offsetof(detail_state, graph_width) == detail_graph_width_offset,
              "detail_state agrees with the registry's places");

// The window's detail state block, or null when it has none that large.
inline detail_state* detail_state_of(panel* window) {
  if (!window || !window->state || window->state_size < detail_state_bytes) return nullptr;
  return static_cast<detail_state*>(window->state);
}

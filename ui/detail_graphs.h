// The agent detail window's time graph: the agent's damage per second over
// its fight, with overlays for one selected skill (its hits in fine
// buckets), one selected buff (the stacks on the agent and those it gave)
// and one selected target kind. The series are built on the stats worker
// from the fight view's events and stored in the window's detail_state; the
// draw plots them with as many points as the plot is wide (a point per 4
// pixels for damage and buffs, at most one per 2 for skills and targets),
// and a drag on the graph selects a time range that narrows every view of
// the agent (or, in squad mode, of the squad).
#pragma once
#include <cstdint>

#include "imgui.h"

struct panel;
struct agent_record;
struct detail_state;

// What the builders read of a window, taken once per refresh.
struct detail_inputs {
  agent_record* agent;
  uint32_t squad_mode;
  uint8_t incoming;
  uint8_t friendly;
  uint8_t mask;         // make_filter_mask of the window's exclusions
  int32_t stride_ms;    // 0 counts as 3500
  int32_t graph_width;  // below 4 counts as 4
  uint32_t selected_skill;
  uint32_t selected_buff;
  uint32_t graph_target;
};
void read_detail_inputs(const detail_state* state, detail_inputs* out);

// The four series, built off to the side. Each block holds at least one
// value, so a built series is never a null block.
struct damage_series {
  float* all;
  float* target;
  int32_t points;
  float max;  // at least 1
};
struct skill_series {
  float* amounts;
  float* zero_hits;
  float* counts;
  int32_t points;
  float amount_max;  // at least 1
  float count_max;   // counts plus zero hits, at least 1
};
struct buff_series {
  float* stacks;
  float* generation;
  int32_t points;
  float stacks_max;
  float generation_max;
  float avg_selected;
  float avg_all_hits;
};
struct target_series {
  float* values;
  int32_t points;
  float max;  // at least 1
};

void compute_damage_series(const detail_inputs& in, damage_series* out);
void compute_skill_series(const detail_inputs& in, skill_series* out);
void compute_buff_series(const detail_inputs& in, buff_series* out);
void compute_target_series(const detail_inputs& in, target_series* out);

// Swap a built series into the state (the caller holds the agent's lock);
// the series then holds what the state held, for free_*.
void swap_damage_series(detail_state* state, damage_series* series);
void swap_skill_series(detail_state* state, skill_series* series);
void swap_buff_series(detail_state* state, buff_series* series);
void swap_target_series(detail_state* state, target_series* series);
void free_damage_series(damage_series* series);
void free_skill_series(skill_series* series);
void free_buff_series(buff_series* series);
void free_target_series(target_series* series);
// Frees the eight series blocks a state holds.
void free_detail_series(detail_state* state);

// Build one series from the window's state and store it there under the
// agent's lock, freeing the blocks it replaces.
void build_damage_series(panel* window);
void build_skill_series(panel* window);
void build_buff_series(panel* window);
void build_target_series(panel* window);

// The graph area right of the summary column, given the content start P;
// leaves the graph's origin (window coordinates) and height. Called inside
// the agent's lock.
void draw_detail_graph(panel* window, ImVec2 content_start, ImVec2* origin, float* height);
// Mouse selection of a time range on a graph at the screen position, of
// the width given; hovered is whether the last graph drawn is under the
// mouse (disabled overlay plots count).
void handle_graph_range(panel* window, ImVec2 screen_origin, float width, int hovered);

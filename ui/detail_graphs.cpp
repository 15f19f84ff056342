/*
 * Turns a fight's combat events into the damage, skill, buff and target graphs of a detail window,
 * draws them over each other and lets the mouse mark a time range on them. A build copies its
 * inputs out of the window's state, walks the events newest first into arrays of its own, then
 * swaps those into the state under the agent's lock and frees the ones that come back. The draw
 * reads these arrays and writes the graph width, from which the next build picks its number of
 * points. A finished or cleared range queues a refresh.
 */
#include "ui/detail_graphs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "imgui.h"
#include "imgui_internal.h"
#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_history.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/view_hooks.h"
#include "foundation/appearance.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "ui/area_windows.h"
#include "ui/buff_spans.h"
#include "ui/detail_state.h"
#include "ui/detail_window.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

namespace {

combat_context* ctx() { return &g_combat_context; }

constexpr int64_t default_stride_ms = 3500;

// The fight the builders walk: its events and span, and whose they are.
struct series_walk {
  fight_view view;
  uint64_t window[2];
  uint64_t agent_id;
  uint8_t side;  // 0 outgoing to foes, 1 incoming from foes, 2 and 3 the same with friends
  uint8_t mask;
  int64_t span_ms;  // end - start; a span whose end lies before its start is empty

  // The view is fetched once, so one walk keeps the same window from its first event to its last.
  // in.agent must not be null, since its id is read here.
  explicit series_walk(const detail_inputs& in) {
    g_view_hooks.get_fight_view(in.agent, &view, in.squad_mode != 0);
    window[0] = view.start_ms;
    window[1] = view.end_ms;
    agent_id = in.agent->id;
    side = (uint8_t)((in.incoming ? 1 : 0) + (in.friendly ? 2 : 0));
    mask = in.mask;
    // Compared before subtracting because the times are unsigned: an end before the start would
    // wrap to a huge span.
    span_ms = view.end_ms > view.start_ms ? (int64_t)(view.end_ms - view.start_ms) : 0;
  }
  // whole seconds of the span, at least 2
  int64_t seconds() const {
    int64_t s = (int64_t)floor((double)span_ms / 1000.0);
    return s < 2 ? 2 : s;
  }
  // Sets the cursor that older() steps, so a walk has to begin here; calling it again starts a
  // second pass from the newest event.
  const combat_event* newest() {
    return view.events ? static_cast<const combat_event*>(begin_pool_backward(view.events, &view.cursor)) : nullptr;
  }
  const combat_event* older() { return static_cast<const combat_event*>(step_pool_backward(&view.cursor)); }
  bool in_window(const combat_event* e) const { return event_in_window(e, window, mask); }
  // The agent takes part either as the owner of the event's source or as its direct target; the
  // owner of a target is not looked up.
  bool belongs(const combat_event* e) const {
    return in_window(e) && (get_event_source_owner(e) == agent_id || e->ev.dst == agent_id);
  }
  bool on_side(const combat_event* e) const {
    return e->side[0] == side || (e->second_side && e->side[1] == side);
  }
};

// At least 4, so that the builders' width / 4 and width / 2 are not 0 when they divide by them or
// take them as a number of points, even if no usable width has been stored.
int32_t plot_width(int32_t graph_width) { return graph_width < 4 ? 4 : graph_width; }

// Gives a block of at least one float, so a series of 0 points still has an array. The builders
// add to the elements without clearing them first, so they depend on alloc_bytes returning zeroed
// memory.
float* new_series(int32_t points) {
  return static_cast<float*>(alloc_bytes((uint64_t)(points > 0 ? points : 1) * sizeof(float)));
}

// Clearing the pointer makes a second call harmless and lets the draw's null tests see that the
// series is gone.
void free_block(float*& block) {
  if (block) free_bytes(block);
  block = nullptr;
}

// The bucket of the damage and buff series: k whole seconds, so that the
// plot gets about one point per 4 pixels.
struct second_buckets {
  int64_t k, bucket_ms, points;
  // For 300 seconds and a width of 400, k is 300 / 100 + 1 = 4, which gives 75 points of 4000 ms.
  // The + 1 keeps k above 0 and the points below width / 4. A short fight in a tiny graph can end
  // with 0 points (2 seconds at width 4: k = 3), so the walks that index the points test n > 0.
  second_buckets(int64_t seconds, int32_t graph_width) {
    k = seconds / (plot_width(graph_width) / 4) + 1;
    bucket_ms = k * 1000;
    points = seconds / k;
  }
};

// The points of the skill and target series: n buckets of b ms ending at T,
// an event falling into point n - 1 - floor((T - time) / b).
struct fine_buckets {
  int64_t points;
  uint64_t bucket_ms;
  uint64_t end;
  // Returns -1 for an event outside the buckets. The test against end comes first because the
  // unsigned subtraction would wrap. With 10 points of 250 ms, an event at the end falls into
  // point 9, one 250 ms earlier into point 8, and one 2500 ms earlier is outside.
  int64_t point_of(uint64_t time) const {
    if (time > end || !bucket_ms) return -1;
    uint64_t j = (end - time) / bucket_ms;
    return j < (uint64_t)points ? points - 1 - (int64_t)j : -1;
  }
};

}  // namespace

// The copy fixes the selections and the width for a whole build, while the draw may store a new
// graph_width or clear the selections in the same state.
void read_detail_inputs(const detail_state* s, detail_inputs* out) {
  out->agent = s->agent;
  out->squad_mode = s->squad_mode;
  out->incoming = s->incoming;
  out->friendly = s->friendly;
  out->mask = make_filter_mask(s->exclusions);
  out->stride_ms = s->stride_ms;
  out->graph_width = s->graph_width;
  out->selected_skill = s->selected_skill;
  out->selected_buff = s->selected_buff;
  out->graph_target = s->graph_target;
}

// ---- the damage series ----

void compute_damage_series(const detail_inputs& in, damage_series* out) {
  combat_context* c = ctx();
  series_walk walk(in);
  // which events count for the target line: an explicit target kind, the
  // encounter's, the foe target's species, or (1) any encounter part
  uint32_t key;
  // graph_target holds the kind + 1, so that 0 can mean that none is chosen; the selected skill
  // and buff are kept the same way.
  if (in.graph_target) key = in.graph_target - 1;
  else if (c->target_agent_id) key = c->log_id;
  else {
    agent_record* foe = get_target_agent(c, 1);
    key = foe == c->null_agent ? 1 : get_species_id(foe);
  }
  second_buckets b(walk.seconds(), in.graph_width);
  int64_t n = b.points;
  int64_t stride = in.stride_ms > 0 ? in.stride_ms : default_stride_ms;
  // The averaging window is never shorter than a bucket; otherwise events between two windows
  // would reach no point.
  int64_t window_ms = b.bucket_ms > stride ? b.bucket_ms : stride;

  // point i sums the events in (T_i - E, T_i], T_i = start + (i + 1) B: an
  // event at r ms after the start reaches the points from ceil(r / B) - 1 to
  // the last one with (i + 1) B < r + E; the sums are kept as differences
  double* all = static_cast<double*>(alloc_bytes((uint64_t)(n + 1) * sizeof(double)));
  double* target = static_cast<double*>(alloc_bytes((uint64_t)(n + 1) * sizeof(double)));
  for (const combat_event* e = walk.newest(); e && n > 0; e = walk.older()) {
    if (!walk.belongs(e) || e->side[0] != walk.side) continue;
    int32_t d = get_event_damage(e);
    if (d == 0) continue;
    int64_t r = (int64_t)(e->ev.time - walk.view.start_ms);
    // With 1000 ms buckets and a 3500 ms window, an event at r = 2200 gives lo = 2 and hi = 4: the
    // points ending at 3000, 4000 and 5000 ms. An event at r = 0 gives lo = -1 and is moved to
    // point 0. Events after the last whole bucket end up with lo > hi and are skipped.
    int64_t lo = (r + b.bucket_ms - 1) / b.bucket_ms - 1;
    int64_t hi = (r + window_ms - 1) / b.bucket_ms - 1;
    if (lo < 0) lo = 0;
    if (hi > n - 1) hi = n - 1;
    if (lo > hi) continue;
    all[lo] += d;
    // hi + 1 can be n, which is why both difference arrays have one element more than there are
    // points.
    all[hi + 1] -= d;
    bool on_target = key == 1 ? e->encounter_bits != 0 : (e->src_prof == key || e->dst_prof == key);
    if (on_target) {
      target[lo] += d;
      target[hi + 1] -= d;
    }
  }
  out->points = (int32_t)n;
  out->all = new_series(out->points);
  out->target = new_series(out->points);
  // Starting at 1 keeps the plot's scale above 0. The draw takes a maximum of exactly 1 to mean
  // that there is nothing to measure.
  out->max = 1;
  double seconds = (double)window_ms / 1000.0;
  double run_all = 0, run_target = 0;
  for (int64_t i = 0; i < n; i++) {
    // The running sum turns the differences back into the damage inside each point's window, and
    // dividing by the window's seconds makes it a rate: 350 damage in 3.5 seconds adds 100 to each
    // point it reaches. Only the total sets the maximum, and the target line is drawn to the same
    // scale.
    run_all += all[i];
    run_target += target[i];
    float v = (float)(run_all / seconds), t = (float)(run_target / seconds);
    out->all[i] = v > 0 ? v : 0;
    out->target[i] = t > 0 ? t : 0;
    if (out->all[i] > out->max) out->max = out->all[i];
  }
  free_bytes(all);
  free_bytes(target);
}

// ---- the skill series ----

void compute_skill_series(const detail_inputs& in, skill_series* out) {
  series_walk walk(in);
  int64_t quarters = walk.span_ms / 250;
  if (quarters < 2) quarters = 2;
  int64_t half_width = plot_width(in.graph_width) / 2;
  fine_buckets f;
  // Quarter seconds are merged once they outnumber half the width, which leaves about 2 pixels for
  // a bar. A 60 second span has 240 quarters; at width 160 they become 80 points of 750 ms.
  f.points = quarters < half_width ? quarters : half_width;
  f.bucket_ms = (uint64_t)((double)quarters / (double)f.points * 250.0);
  f.end = walk.view.start_ms + (uint64_t)f.points * f.bucket_ms;
  out->points = (int32_t)f.points;
  out->amounts = new_series(out->points);
  out->zero_hits = new_series(out->points);
  out->counts = new_series(out->points);
  out->amount_max = out->count_max = 1;
  uint32_t skill = in.selected_skill - 1;
  for (const combat_event* e = walk.newest(); e; e = walk.older()) {
    if (!walk.belongs(e)) continue;
    int64_t i = f.point_of(e->ev.time);
    if (i < 0 || !walk.on_side(e) || e->ev.skill_id != skill || e->category == category_state_change) continue;
    uint8_t category = e->category;
    // These categories only count starts and skip the amount handling below, so their values do
    // not enter the amounts.
    if (category == category_activation || category == category_buff_remove) {
      if (e->ev.activation == activation_start) out->counts[i] += 1;
      continue;
    }
    if (category == category_direct_hit || category == category_local_direct_positive) {
      out->amounts[i] += (float)e->ev.value;
      // A hit of value 0 that downs or kills is not counted as a zero hit.
      if (e->ev.value == 0 && e->ev.result != result_killing_blow && e->ev.result != result_downing_blow)
        out->zero_hits[i] += 1;
    } else if (category == category_buff_damage) {
      if (e->ev.buff_damage == 0) out->zero_hits[i] += 1;
      else out->counts[i] += 1;
    } else if (category == category_buff_apply) {
      out->amounts[i] += (float)e->ev.value;
      if (e->ev.overstack && !e->ev.off_cycle) out->counts[i] += 1;
    }
    if (out->amounts[i] > out->amount_max) out->amount_max = out->amounts[i];
    // The maximum is taken over the sum because the draw shows counts and zero hits as one stacked
    // bar.
    float both = out->counts[i] + out->zero_hits[i];
    if (both > out->count_max) out->count_max = both;
  }
}

// ---- the buff series ----

void compute_buff_series(const detail_inputs& in, buff_series* out) {
  combat_context* c = ctx();
  series_walk walk(in);
  second_buckets b(walk.seconds(), in.graph_width);
  int64_t n = b.points;
  double point_seconds = (double)b.bucket_ms / 1000.0;
  out->points = (int32_t)n;
  out->stacks = new_series(out->points);
  out->generation = new_series(out->points);
  out->stacks_max = out->generation_max = out->avg_selected = out->avg_all_hits = 0;

  uint32_t buff = in.selected_buff - 1;
  // For a buff without this flag the first walk is skipped, which leaves both series at 0.
  int tracked = skill_entry_by_id(c, buff)->damage_class_flag != 0;
  uint64_t agent = walk.agent_id;
  double start = (double)walk.view.start_ms;
  bool snapshot_seen = false;
  for (const combat_event* e = tracked ? walk.newest() : nullptr; e; e = walk.older()) {
    if (e->ev.skill_id != buff) continue;
    uint64_t giver, receiver;
    // This runs before the window test on purpose: seen_initial has to follow the buff's events in
    // order, and a snapshot outside the window still decides whether older applications count.
    double d = (double)buff_step(e, &snapshot_seen, &giver, &receiver);
    if (d == 0 || !walk.in_window(e)) continue;
    // |d| ms of one stack, spread over the points from the event's time on
    double p = ((double)e->ev.time - start) / 1000.0 / point_seconds;
    double rest = fabs(d) / 1000.0 / point_seconds;
    // An application adds its full duration and an end takes back what was left. With one-second
    // points, 10 seconds applied at 2 add 1 to points 2 to 11; a removal at 6 with 6 seconds left
    // takes 1 from points 6 to 11, so points 2 to 5 keep one stack. Ends do not lower the
    // generation series.
    spread_buff_span(out->generation, out->stacks, (uint32_t)n, p, rest, d < 0, giver == agent, receiver == agent);
  }

  // the stacks on the agent at its hits, and at the selected skill's hits
  double all_sum = 0, selected_sum = 0;
  uint32_t all_count = 0, selected_count = 0;
  uint32_t skill = in.selected_skill - 1;
  // A second pass is needed: going backward, an older event can still change the stacks at a later
  // time, so they are final only once the first walk is done.
  for (const combat_event* e = walk.newest(); e && n > 0; e = walk.older()) {
    if (e->category != category_buff_damage && e->category != category_direct_hit) continue;
    double p = floor(((double)e->ev.time - start) / 1000.0 / point_seconds);
    if (p < 0 || p >= (double)n) continue;
    float stacks = out->stacks[(int64_t)p];
    all_sum += stacks;
    all_count++;
    if (e->ev.skill_id == skill) {
      selected_sum += stacks;
      selected_count++;
    }
  }
  for (int64_t i = 0; i < n; i++) {
    if (out->stacks[i] > out->stacks_max) out->stacks_max = out->stacks[i];
    if (out->generation[i] > out->generation_max) out->generation_max = out->generation[i];
  }
  // A divisor of 1 stands in when no hit was counted, so the average becomes 0 instead of a
  // division by zero.
  out->avg_selected = (float)(selected_sum / (selected_count ? selected_count : 1));
  out->avg_all_hits = (float)(all_sum / (all_count ? all_count : 1));
}

// ---- the target series ----

void compute_target_series(const detail_inputs& in, target_series* out) {
  series_walk walk(in);
  int64_t s = walk.seconds();
  int64_t half_width = plot_width(in.graph_width) / 2;
  fine_buckets f;
  f.points = s < half_width ? s : half_width;
  // For 300 seconds at width 200 there are 100 points of 3000 ms. Fights with fewer seconds than
  // half the width keep one point per second.
  f.bucket_ms = (uint64_t)((double)s / (double)f.points * 1000.0);
  f.end = walk.view.start_ms + (uint64_t)f.points * f.bucket_ms;
  out->points = (int32_t)f.points;
  out->values = new_series(out->points);
  out->max = 1;
  for (const combat_event* e = walk.newest(); e; e = walk.older()) {
    if (!walk.belongs(e)) continue;
    int64_t i = f.point_of(e->ev.time);
    if (i < 0 || !walk.on_side(e)) continue;
    // An event counts when either its source or its target is of the chosen kind.
    if ((uint32_t)e->src_prof + 1 != in.graph_target && (uint32_t)e->dst_prof + 1 != in.graph_target) continue;
    if (e->category == category_state_change || e->category == category_activation) continue;
    // The subtraction is done in 64 bits so that it cannot overflow: a value of 1000 with an
    // overstack of 200 adds 800.
    if (e->category == category_direct_hit) out->values[i] += (float)(e->ev.value - (int64_t)e->ev.overstack);
    else if (e->category == category_buff_damage && !e->ev.shields) out->values[i] += (float)e->ev.buff_damage;
    if (out->values[i] > out->max) out->max = out->values[i];
  }
}

// ---- storing ----

void swap_damage_series(detail_state* s, damage_series* series) {
  // The swap functions exchange the arrays together with their point count and maximum, because a
  // plot reads as many elements as the count says. Afterwards the caller's struct owns the old
  // arrays and has to free them.
  std::swap(s->damage_series, series->all);
  std::swap(s->damage_target_series, series->target);
  std::swap(s->damage_points, series->points);
  std::swap(s->damage_max, series->max);
}
void swap_skill_series(detail_state* s, skill_series* series) {
  std::swap(s->skill_amounts, series->amounts);
  std::swap(s->skill_zero_hits, series->zero_hits);
  std::swap(s->skill_counts, series->counts);
  std::swap(s->skill_points, series->points);
  std::swap(s->skill_amount_max, series->amount_max);
  std::swap(s->skill_count_max, series->count_max);
}
void swap_buff_series(detail_state* s, buff_series* series) {
  std::swap(s->buff_stacks, series->stacks);
  std::swap(s->buff_generation, series->generation);
  std::swap(s->buff_points, series->points);
  std::swap(s->buff_stacks_max, series->stacks_max);
  std::swap(s->buff_generation_max, series->generation_max);
  std::swap(s->avg_selected, series->avg_selected);
  std::swap(s->avg_all_hits, series->avg_all_hits);
}
void swap_target_series(detail_state* s, target_series* series) {
  std::swap(s->target_series, series->values);
  std::swap(s->target_points, series->points);
  std::swap(s->target_max, series->max);
}

void free_damage_series(damage_series* series) {
  free_block(series->all);
  free_block(series->target);
}
void free_skill_series(skill_series* series) {
  free_block(series->amounts);
  free_block(series->zero_hits);
  free_block(series->counts);
}
void free_buff_series(buff_series* series) {
  free_block(series->stacks);
  free_block(series->generation);
}
void free_target_series(target_series* series) { free_block(series->values); }

// Takes no lock itself, so no build or draw may be using the arrays. The point counts keep their
// values; the null pointers are what stops the draw from using them.
void free_detail_series(detail_state* s) {
  free_block(s->damage_series);
  free_block(s->damage_target_series);
  free_block(s->skill_amounts);
  free_block(s->skill_zero_hits);
  free_block(s->skill_counts);
  free_block(s->buff_stacks);
  free_block(s->buff_generation);
  free_block(s->target_series);
}

namespace {

// The one build sequence for all four series; compute, swap and release have to belong to the same
// series type.
template <class series, void (*compute)(const detail_inputs&, series*), void (*swap)(detail_state*, series*),
          void (*release)(series*)>
void build_into_state(panel* window) {
  detail_state* s = detail_state_of(window);
  // Without an agent there is no fight to walk and no lock to take for the swap.
  if (!s || !s->agent) return;
  detail_inputs in;
  read_detail_inputs(s, &in);
  series built = {};
  compute(in, &built);
  // The long walk is over by now, so the lock is held only while pointers and numbers change
  // places. The old arrays are freed after it is released; on a first build they are null, which
  // free_block accepts.
  lock_agent(in.agent);
  swap(s, &built);
  unlock_agent(in.agent);
  release(&built);
}

}  // namespace

void build_damage_series(panel* window) {
  build_into_state<damage_series, compute_damage_series, swap_damage_series, free_damage_series>(window);
}
void build_skill_series(panel* window) {
  build_into_state<skill_series, compute_skill_series, swap_skill_series, free_skill_series>(window);
}
void build_buff_series(panel* window) {
  build_into_state<buff_series, compute_buff_series, swap_buff_series, free_buff_series>(window);
}
void build_target_series(panel* window) {
  build_into_state<target_series, compute_target_series, swap_target_series, free_target_series>(window);
}

// ---- the draw ----

namespace {

ImVec4 lists_ink(uint32_t row, float alpha_scale = 1.0f) {
  const colour_row& c = g_colour_tables.lists[row];
  return colour_of(c, c[3] * alpha_scale);
}

// What the plots of one frame share: where they go and whether the last one
// drawn is under the mouse.
struct graph_frame {
  ImVec2 origin;
  float width, height;
  int last_hovered;
};

// One plot at a place, in its colours, disabled or not. Disabled plots take
// no mouse, but their hover still counts for the range selection.
template <class draw>
void plot_at(graph_frame& g, float y, ImGuiCol colour_slot, const ImVec4& colour, const ImVec4& hovered,
             int disabled, draw plot) {
  ImGui::SetCursorPos(ImVec2(g.origin.x, y));
  ImGui::PushStyleColor(colour_slot, colour);
  // ImGui lists the hovered colour of plot lines and histograms directly after the normal one, so
  // the next slot is the matching one.
  ImGui::PushStyleColor(colour_slot + 1, hovered);
  if (disabled) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
  plot();
  // This asks about the last item, so it has to follow the plot directly. Each further plot
  // overwrites the answer, and the topmost one decides for the range.
  g.last_hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) ? 1 : 0;
  if (disabled) ImGui::PopItemFlag();
  ImGui::PopStyleColor(2);
}

// Feeds the taller bar that is drawn behind the counts, so that the part left visible above them
// is the zero hits.
float sum_of_two(void* data, int index) {
  const detail_state* s = static_cast<const detail_state*>(data);
  return s->skill_zero_hits[index] + s->skill_counts[index];
}

// A right-aligned label ending at the graph's right edge.
void right_label(graph_frame& g, float y, const ImVec4& colour, const char* text) {
  text_at(g.origin.x + g.width - ImGui::CalcTextSize(text).x, y, colour, text);
}

void draw_buff_layer(graph_frame& g, detail_state* s, int disabled) {
  float h = g.height;
  // The buff takes the lowest third, split into two strips: at a height of 300 the generation lies
  // from 200 to 250 and the stacks from 250 to 300.
  float band_top = g.origin.y + 2 * h / 3;
  plot_at(g, band_top, ImGuiCol_PlotLines, lists_ink(CCOL_LISTS_GRAPH_2), lists_ink(CCOL_LISTS_GRAPH_2HOVER),
          disabled, [&] {
            // The scale does not go below 1, so a fraction of a stack is not stretched to the
            // strip's full height.
            float top = s->buff_generation_max > 1 ? s->buff_generation_max : 1;
            ImGui::PlotLines("###aggrptsalt", s->buff_generation, s->buff_points, 0, "", 0, top,
                             ImVec2(g.width, h / 6), sizeof(float));
          });
  plot_at(g, g.origin.y + 5 * h / 6, ImGuiCol_PlotLines, lists_ink(CCOL_LISTS_GRAPH_3),
          lists_ink(CCOL_LISTS_GRAPH_3HOVER), disabled, [&] {
            float top = s->buff_stacks_max > 1 ? s->buff_stacks_max : 1;
            ImGui::PlotLines("###aggrpts", s->buff_stacks, s->buff_points, 0, "", 0, top, ImVec2(g.width, h / 6),
                             sizeof(float));
          });
  int plot_hovered = g.last_hovered;
  float line = ImGui::GetTextLineHeight();
  char text[32];
  snprintf(text, sizeof text, "%.0f", s->buff_stacks_max);
  right_label(g, band_top - line, lists_ink(CCOL_LISTS_GRAPH_3), text);
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(get_ui_text(1016));
    ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_LGREY));
    ImGui::Text("%s %.1f", get_ui_text(1020), s->avg_all_hits);
    ImGui::Text("%s %.1f", get_ui_text(1021), s->avg_selected);
    ImGui::PopStyleColor(1);
    ImGui::EndTooltip();
  }
  snprintf(text, sizeof text, "%.0f", s->buff_generation_max);
  right_label(g, band_top - 2 * line, lists_ink(CCOL_LISTS_GRAPH_2), text);
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(get_ui_text(1017));
    ImGui::EndTooltip();
  }
  // the labels are no graph: the range still follows the plot under them
  g.last_hovered = plot_hovered;
}

void draw_skill_layer(graph_frame& g, detail_state* s, int dim) {
  float alpha = dim ? 1.0f / 3.0f : 1.0f;
  // The three histograms fill the same rectangle, and their order matters: amounts first, then
  // counts with zero hits, then the counts alone over them. The 11-fold scale of the last two
  // keeps bars up to the count maximum within the lowest eleventh of the graph, clear of most of
  // the amounts.
  ImVec2 size(g.width, g.height);
  plot_at(g, g.origin.y, ImGuiCol_PlotHistogram, lists_ink(CCOL_LISTS_GRAPH_0, alpha),
          lists_ink(CCOL_LISTS_GRAPH_0HOVER, alpha), dim, [&] {
            ImGui::PlotHistogram("###skillpts", s->skill_amounts, s->skill_points, 0, "", 0, s->skill_amount_max, size,
                                 sizeof(float));
          });
  plot_at(g, g.origin.y, ImGuiCol_PlotHistogram, lists_ink(CCOL_LISTS_GRAPH_1, alpha),
          lists_ink(CCOL_LISTS_GRAPH_1HOVER, alpha), dim, [&] {
            ImGui::PlotHistogram("###skillptsalt", sum_of_two, s, s->skill_points, 0, " ", 0, 11 * s->skill_count_max,
                                 size);
          });
  plot_at(g, g.origin.y, ImGuiCol_PlotHistogram, lists_ink(CCOL_LISTS_GRAPH_2, alpha),
          lists_ink(CCOL_LISTS_GRAPH_2HOVER, alpha), dim, [&] {
            ImGui::PlotHistogram("###skillptsact", s->skill_counts, s->skill_points, 0, " ", 0,
                                 11 * s->skill_count_max, size, sizeof(float));
          });
}

// The grid lines and value labels at the thirds of the scale m; the top
// one always, the others when their value is not 0.
bool third_shown(float m, int i) { return i == 1 || m - (float)(i - 1) * m / 3 != 0; }
float third_y(const graph_frame& g, int i) { return g.origin.y + g.height - (float)(4 - i) * g.height / 3; }

}  // namespace

void draw_detail_graph(panel* window, ImVec2 p, ImVec2* origin_out, float* height_out) {
  detail_state* s = detail_state_of(window);
  graph_frame g = {};
  g.origin = ImVec2(p.x + scale_by_font_size(13.5f), p.y);
  ImGui::SetCursorPos(g.origin);
  ImVec2 available = ImGui::GetContentRegionAvail();
  // Width and height are kept at 1 or more because ImGui reads a negative size as a distance from
  // the far edge.
  g.width = available.x < 1 ? 1 : available.x;
  g.height = available.y - scale_by_font_size(12.8f);
  if (g.height < 1) g.height = 1;
  // Both results are stored before the test for a missing state, so the caller can lay out what
  // surrounds the graph either way.
  if (origin_out) *origin_out = g.origin;
  if (height_out) *height_out = g.height;
  if (!s) return;
  const ImGuiStyle& style = ImGui::GetStyle();
  int on_top = !s->no_damage_on_top;

  // The grid follows one scale only: the damage while it is drawn on top, otherwise the selected
  // skill, then the target, and the damage again if neither is chosen.
  float m = s->damage_max;
  if (!on_top) {
    if (s->selected_skill) m = s->skill_amount_max;
    else if (s->graph_target) m = s->target_max;
  }
  // The builders start their maximum at 1, so this value means an empty series. With m at 0 only
  // the top line remains, labelled 0.
  if (m == 1) m = 0;

  ImGui::SetCursorPos(ImVec2(g.origin.x, g.origin.y + g.height));
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, core_row_colour(CCOL_MGREY));
  // A full progress bar one pixel high serves as a horizontal line; its colour comes from the
  // histogram slot.
  ImGui::ProgressBar(1, ImVec2(g.width, 1), " ");
  ImGui::PopStyleColor(1);
  ImGui::PushStyleColor(ImGuiCol_PlotHistogram, lists_ink(CCOL_LISTS_GRAPH_SPLITTER));
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_MGREY));
  for (int i = 3; i >= 1; i--) {
    if (!third_shown(m, i)) continue;
    ImGui::SetCursorPos(ImVec2(g.origin.x, third_y(g, i)));
    ImGui::ProgressBar(1, ImVec2(g.width, 1), " ");
  }
  ImGui::PopStyleColor(2);
  // Stores the plot's inner width in pixels for the next build; the series drawn in this frame
  // were made for an earlier width.
  s->graph_width = (int32_t)(g.width - 2 * style.FramePadding.x);

  // The plots lie over each other, so their frames have to be transparent or each would hide the
  // ones before it.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, core_row_colour(CCOL_TRANSPARENT));
  int drawn = 0;
  if (s->selected_buff && s->buff_generation) {
    draw_buff_layer(g, s, on_top);
    drawn = 1;
  }
  if (s->selected_skill && s->skill_counts) {
    // The skill layer has full colour and takes the mouse only when the damage is not on top and
    // no buff is selected.
    draw_skill_layer(g, s, !( !on_top && !s->selected_buff));
    drawn = 1;
  }
  if (s->graph_target && s->target_series) {
    // A skill or buff layer already drawn keeps the mouse from the target bars, but only a
    // selected buff or damage on top makes them paler.
    int disabled = !(!on_top && !drawn);
    float alpha = (!on_top && !s->selected_buff) ? 1.0f : 1.0f / 2.5f;
    plot_at(g, g.origin.y, ImGuiCol_PlotHistogram, lists_ink(CCOL_LISTS_GRAPH_4, alpha),
            lists_ink(CCOL_LISTS_GRAPH_4HOVER, alpha), disabled, [&] {
              ImGui::PlotHistogram("###targetpts", s->target_series, s->target_points, 0, "", 0, s->target_max,
                                   ImVec2(g.width, g.height), sizeof(float));
            });
    drawn = 1;
  }
  if (!s->damage_series) {
    if (!drawn) {
      // With no series at all a flat line is plotted, so that there is still an item whose hover
      // lets a range be chosen.
      static const float zeros[4] = {0, 0, 0, 0};
      plot_at(g, g.origin.y, ImGuiCol_PlotLines, lists_ink(CCOL_LISTS_GRAPH_0),
              lists_ink(CCOL_LISTS_GRAPH_0HOVER), 0, [&] {
                ImGui::PlotLines("###nopts", zeros, 4, 0, " ", 0, 1, ImVec2(g.width, g.height), sizeof(float));
              });
    }
  } else if (!drawn || on_top) {
    fight_view view;
    g_view_hooks.get_fight_view(s->agent, &view, s->squad_mode != 0);
    // A profession outside the colour table falls back to row 0 instead of reading past its end.
    uint32_t row = view.profession < profession_colour_rows ? view.profession : 0;
    float a = drawn ? 0.5f : 1.0f;
    const colour_row& base = g_colour_tables.profession_b[row];
    ImVec4 hovered = lists_ink(CCOL_LISTS_GRAPH_0HOVER);
    // The target line is drawn first and always disabled, so the total lies over it and is the one
    // that can show values. Over other layers a is 0.5, which gives the target line an alpha of
    // 0.5 x 0.475 = 0.2375 times that of its colour row.
    if (!s->no_target)
      plot_at(g, g.origin.y, ImGuiCol_PlotLines, colour_of(base, 0.475f * a), hovered, 1, [&] {
        ImGui::PlotLines("###aggrpts", s->damage_target_series, s->damage_points, 0, "", 0, s->damage_max,
                         ImVec2(g.width, g.height), sizeof(float));
      });
    plot_at(g, g.origin.y, ImGuiCol_PlotLines, colour_of(base, a), hovered, drawn, [&] {
      ImGui::PlotLines("###aggrpts", s->damage_series, s->damage_points, 0, "", 0, s->damage_max,
                       ImVec2(g.width, g.height), sizeof(float));
    });
  }
  ImGui::PopStyleColor(1);

  ImGui::SetCursorPos(g.origin);
  ImVec2 screen = ImGui::GetCursorScreenPos();
  // Called after the last plot, whose hover it needs. It may clear the selections, but m was read
  // before, so the labels below still match what was just drawn.
  handle_graph_range(window, screen, g.width, g.last_hovered);

  ImGui::PushStyleColor(ImGuiCol_Text, lists_ink(CCOL_LISTS_GRAPH_RANGE));
  for (int i = 3; i >= 1; i--) {
    if (!third_shown(m, i)) continue;
    float v = m - (float)(i - 1) * m / 3;
    ImGui::SetCursorPos(ImVec2(g.origin.x, third_y(g, i) + style.ItemSpacing.y / 2));
    ImGui::Text("%.0f", v);
  }
  ImGui::PopStyleColor(1);
}

void handle_graph_range(panel* window, ImVec2 screen_origin, float width, int hovered) {
  detail_state* s = detail_state_of(window);
  if (!s || !s->agent || !hovered) return;
  int32_t x = 0, y = 0;
  if (!read_cursor_position(&x, &y)) return;
  combat_context* c = ctx();
  int squad = s->squad_mode != 0;
  // In squad mode the range belongs to the combat context and so is shared; otherwise it is the
  // agent's own. Two zeros mean that no range is set.
  uint64_t* range = squad ? c->view_window : s->agent->view_window;
  float f = width > 0 ? ((float)x - screen_origin.x) / width : 0.0f;
  // Written as a negated test so that a value that is not a number also becomes 0.
  if (!(f >= 0)) f = 0;
  if (f > 100) f = 100;
  fight_view view;
  g_view_hooks.get_fight_view(s->agent, &view, squad);
  uint64_t span = view.end_ms > view.start_ms ? view.end_ms - view.start_ms : 0;
  // The position is measured within the span now shown, so a new range can lie inside an older
  // view. For a view from 10000 to 70000 ms and a width of 400, a mouse 100 pixels from the left
  // gives 10000 + 60000 x 0.25 = 25000.
  uint64_t t = view.start_ms + (uint64_t)((double)span * f);
  int refresh = 0;
  if (ImGui::IsMouseClicked(0)) {
    // The first press only stores one end and waits for the release. A press while a range exists
    // clears it; the release that follows then finds range[0] at 0 and does nothing, so the graph
    // selections stay.
    if (!range[0] && !range[1]) {
      range[0] = t;
    } else {
      range[0] = range[1] = 0;
      refresh = 1;
    }
  }
  if (ImGui::IsMouseReleased(0) && range[0]) {
    range[1] = t;
    if (range[1] == range[0]) {
      // a plain click on the graph also drops the graph selections
      range[0] = range[1] = 0;
      s->selected_skill = s->selected_buff = s->graph_target = 0;
    } else if (range[1] < range[0]) {
      // A drag from right to left arrives with its ends reversed; they are exchanged so that
      // range[0] is the earlier time.
      uint64_t first = range[1];
      range[1] = range[0];
      range[0] = first;
    }
    refresh = 1;
  }
  // A press that only opens a range returns here; a completed or cleared one has the figures
  // computed again, through the history refresh for the squad and for this window's state alone
  // otherwise.
  if (!refresh) return;
  if (squad) queue_history_refresh(c, 0);
  else g_ui_hooks.queue_detail_refresh(s);
}

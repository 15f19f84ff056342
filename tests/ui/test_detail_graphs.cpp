// The detail window's graph series on fixture event pools, as tables of
// expected points (the (T - E, T] windows of the damage series, the quarter
// seconds of the skill series, the stack fractions and snapshot rules of the
// buff series, the per-point sums of the target series), and the graph
// drawn in the frame harness with its range selection through the
// replaceable cursor read, with and without an overlay in front.
#include "ui/detail_fixture.h"

#include <cmath>

namespace {

combat_event hit(uint64_t src, uint64_t dst, int32_t value, uint64_t at, uint32_t skill_id = 5) {
  combat_event e = strike(src, dst, skill_id, value, fight_start + at);
  return out_foe(e);
}

class detail_graphs : public detail_test {
 protected:
  agent_record* a = nullptr;
  panel* w = nullptr;
  detail_state* s = nullptr;

  void SetUp() override {
    detail_test::SetUp();
    a = member("Alpha");
    w = open(a);
    s = state(w);
    worker.drain();  // the refresh the opening asked for
  }
  static std::vector<float> points(const float* values, int32_t n) {
    return values ? std::vector<float>(values, values + n) : std::vector<float>();
  }
  static std::vector<float> zeros(size_t n) { return std::vector<float>(n, 0.0f); }
  static void expect_points(const std::vector<float>& got, const std::vector<float>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); i++) EXPECT_NEAR(got[i], want[i], 1e-3) << what << " point " << i;
  }
};

// ---- the damage series ----

struct damage_case {
  const char* name;
  uint64_t fight_ms;
  int32_t width;
  int32_t stride;
  uint8_t incoming;
  std::vector<combat_event> (*events)(uint64_t self);
  std::vector<float> all;
};

const damage_case damage_cases[] = {
    // 10 one-second points, window 3500 ms: 7000 / 3.5 at the points ending 1, 2 and 3 s in
    {"one_hit_reaches_the_windows_ending_after_it", 10000, 44, 0, 0,
     [](uint64_t self) { return std::vector<combat_event>{hit(self, 1, 7000, 500)}; },
     {2000, 2000, 2000, 0, 0, 0, 0, 0, 0, 0}},
    // a hit exactly at T_0 belongs to it; it leaves the window ending 3.5 s later
    {"windows_are_open_below_and_closed_above", 10000, 44, 0, 0,
     [](uint64_t self) { return std::vector<combat_event>{hit(self, 1, 3500, 1000)}; },
     {1000, 1000, 1000, 1000, 0, 0, 0, 0, 0, 0}},
    {"a_stride_longer_than_the_bucket_is_the_window", 10000, 44, 2000, 0,
     [](uint64_t self) { return std::vector<combat_event>{hit(self, 1, 2000, 500)}; },
     {1000, 1000, 0, 0, 0, 0, 0, 0, 0, 0}},
    // 8 pixels: k = 10 / 2 + 1 = 6 s buckets, one point, window 6 s
    {"a_narrow_plot_widens_the_buckets", 10000, 8, 0, 0,
     [](uint64_t self) { return std::vector<combat_event>{hit(self, 1, 6000, 500)}; }, {1000}},
    {"a_plot_below_four_pixels_counts_as_four", 10000, 0, 0, 0,
     [](uint64_t self) { return std::vector<combat_event>{hit(self, 1, 6000, 500)}; }, {}},
    {"a_fight_of_1500_ms_counts_as_two_seconds", 1500, 44, 0, 0,
     [](uint64_t self) { return std::vector<combat_event>{hit(self, 1, 3500, 200)}; }, {1000, 1000}},
    // strike value 100 with 600 of it on a shield: -500, and a sum below 0 is 0
    {"negative_sums_are_raised_to_zero", 10000, 44, 0, 0,
     [](uint64_t self) {
       combat_event shielded = hit(self, 1, 100, 500);
       shielded.ev.overstack = 600;
       combat_event later = hit(self, 1, 7000, 1500);
       return std::vector<combat_event>{shielded, later};
     },
     {0, 1857.1428f, 1857.1428f, 2000, 0, 0, 0, 0, 0, 0}},
    {"incoming_hits_are_not_outgoing", 10000, 44, 0, 0,
     [](uint64_t self) {
       combat_event taken = strike(2, self, 5, 7000, fight_start + 500);
       return std::vector<combat_event>{in_foe(taken)};
     },
     {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {"the_incoming_view_sums_what_was_taken", 10000, 44, 0, 1,
     [](uint64_t self) {
       combat_event taken = strike(2, self, 5, 7000, fight_start + 500);
       return std::vector<combat_event>{in_foe(taken), hit(self, 1, 7000, 500)};
     },
     {2000, 2000, 2000, 0, 0, 0, 0, 0, 0, 0}},
    // a minion's hit is its master's; others' hits and excluded events are not
    {"minions_count_others_and_excluded_events_do_not", 10000, 44, 0, 0,
     [](uint64_t self) {
       combat_event minion = hit(9999, 1, 3500, 500);
       minion.src_master_id = self;
       combat_event others = hit(8888, 1, 7000, 500);
       combat_event excluded = hit(self, 1, 7000, 500);
       excluded.filter_bits = 0x02;  // vs npcs, excluded below
       return std::vector<combat_event>{minion, others, excluded};
     },
     {1000, 1000, 1000, 0, 0, 0, 0, 0, 0, 0}},
};

class damage_series_cases : public detail_graphs, public testing::WithParamInterface<damage_case> {};

TEST_P(damage_series_cases, points) {
  const damage_case& c = GetParam();
  a->last_hit_time = fight_start + c.fight_ms;
  for (const combat_event& e : c.events(a->id)) add(a, e);
  s->graph_width = c.width;
  s->stride_ms = c.stride;
  s->incoming = c.incoming;
  s->exclusions[1] = 1;  // vs npcs
  build_damage_series(w);
  expect_points(points(s->damage_series, s->damage_points), c.all, c.name);
  float top = 1;
  for (float v : c.all) top = v > top ? v : top;
  EXPECT_NEAR(s->damage_max, top, 1e-3);
  EXPECT_NE(s->damage_series, nullptr) << "a built series is a block, even of no points";
}

INSTANTIATE_TEST_SUITE_P(cases, damage_series_cases, testing::ValuesIn(damage_cases),
                         [](const testing::TestParamInfo<damage_case>& info) { return std::string(info.param.name); });

TEST_F(detail_graphs, the_target_line_follows_the_graph_target_the_encounter_or_its_parts) {
  s->graph_width = 44;
  combat_event on_boss = hit(a->id, 1, 7000, 500);
  on_boss.dst_prof = 4242;
  combat_event on_part = hit(a->id, 2, 3500, 500);
  on_part.encounter_bits = 1;
  add(a, on_boss);
  add(a, on_part);
  const std::vector<float> boss = {2000, 2000, 2000, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<float> part = {1000, 1000, 1000, 0, 0, 0, 0, 0, 0, 0};
  // no target of any kind: the encounter's parts
  build_damage_series(w);
  expect_points(points(s->damage_target_series, s->damage_points), part, "encounter parts");
  expect_points(points(s->damage_series, s->damage_points), {3000, 3000, 3000, 0, 0, 0, 0, 0, 0, 0}, "all");
  // a chosen encounter target: its species
  ctx->target_agent_id = 77;
  ctx->log_id = 4242;
  build_damage_series(w);
  expect_points(points(s->damage_target_series, s->damage_points), boss, "encounter target");
  ctx->target_agent_id = 0;
  // the target kind picked in the target table comes first
  s->graph_target = 4243;
  ctx->target_agent_id = 77;
  ctx->log_id = 1;
  build_damage_series(w);
  expect_points(points(s->damage_target_series, s->damage_points), boss, "graph target");
}

// ---- the skill series ----

TEST_F(detail_graphs, skill_points_are_fine_buckets_of_the_selected_skill) {
  // 10 s on a 40-pixel plot: 20 points of 500 ms ending at the fight's end
  s->graph_width = 40;
  s->selected_skill = 43;  // skill 42
  auto at = [&](uint8_t category, int32_t value, uint64_t t) {
    combat_event e = pooled(category, a->id, 1, 42, fight_start + t);
    e.ev.value = value;
    return out_foe(e);
  };
  add(a, at(category_direct_hit, 300, 250));  // point 0
  add(a, at(category_direct_hit, 0, 9999));   // point 19: a zero hit
  combat_event killing = at(category_direct_hit, 0, 9999);
  killing.ev.result = result_killing_blow;  // no zero hit
  add(a, killing);
  combat_event tick_zero = at(category_buff_damage, 0, 5000);  // point 9
  add(a, tick_zero);
  combat_event tick_hit = at(category_buff_damage, 0, 5000);
  tick_hit.ev.buff_damage = 50;
  add(a, tick_hit);
  combat_event applied = at(category_buff_apply, 2000, 6000);  // point 11
  applied.ev.overstack = 5;
  add(a, applied);
  combat_event off_cycle = at(category_buff_apply, 1000, 6000);
  off_cycle.ev.overstack = 5;
  off_cycle.ev.off_cycle = 1;  // its duration, no count
  add(a, off_cycle);
  combat_event cast = at(category_activation, 0, 7000);  // point 13
  cast.ev.activation = activation_start;
  add(a, cast);
  combat_event finished = at(category_activation, 0, 7000);
  finished.ev.activation = activation_finished;
  add(a, finished);
  add(a, at(category_state_change, 9, 7000));       // not a hit
  add(a, at(category_direct_hit, 111, 0));           // at the very start: beyond the first bucket
  combat_event other = at(category_direct_hit, 500, 3000);
  other.ev.skill_id = 41;
  add(a, other);
  combat_event second_side = at(category_direct_hit, 70, 3000);  // point 5, on its second side
  second_side.side[0] = 1;
  second_side.second_side = 1;
  second_side.side[1] = 0;
  add(a, second_side);
  build_skill_series(w);

  ASSERT_EQ(s->skill_points, 20);
  std::vector<float> amounts = zeros(20), zero = zeros(20), counts = zeros(20);
  amounts[0] = 300;
  amounts[5] = 70;
  zero[19] = 1;
  zero[9] = 1;
  counts[9] = 1;
  amounts[11] = 3000;
  counts[11] = 1;
  counts[13] = 1;
  expect_points(points(s->skill_amounts, 20), amounts, "amounts");
  expect_points(points(s->skill_zero_hits, 20), zero, "zero hits");
  expect_points(points(s->skill_counts, 20), counts, "counts");
  EXPECT_FLOAT_EQ(s->skill_amount_max, 3000);
  EXPECT_FLOAT_EQ(s->skill_count_max, 2) << "counts and zero hits of point 9";

  // a 1.5 s fight: its 6 quarter seconds on a wide plot
  a->last_hit_time = fight_start + 1500;
  s->graph_width = 400;
  build_skill_series(w);
  EXPECT_EQ(s->skill_points, 6);
  EXPECT_FLOAT_EQ(s->skill_amount_max, 300) << "point 0 ends 250 ms in: only the first hit is inside";
}

// ---- the buff series ----

TEST_F(detail_graphs, buff_stacks_spread_over_the_points_and_snapshots_hide_older_applications) {
  s->graph_width = 44;  // one-second points
  skill(77)->damage_class_flag = 1;
  s->selected_buff = 78;
  uint64_t self = a->id;
  auto buff_event = [&](uint8_t category, uint8_t change, int32_t value, uint64_t t, uint64_t src, uint64_t dst) {
    combat_event e = pooled(category, src, dst, 77, fight_start + t);
    e.ev.value = value;
    e.ev.state_change = change;
    e.ev.shields = 1;  // the stack is active
    return e;
  };
  // oldest first: an application the snapshot covers, a stack activation
  // before it, the snapshot, then newer activity
  add(a, buff_event(category_buff_apply, 0, 4000, 100, self, self));       // older than the snapshot
  add(a, buff_event(category_state_change, state_stack_active, 4000, 200, self, 0));  // the same
  add(a, buff_event(category_state_change, state_buff_initial, 2000, 3000, 9, self));
  add(a, buff_event(category_buff_apply, 0, 2500, 5500, self, self));        // 0.5, 1, 1 from point 5
  add(a, buff_event(category_state_change, state_stack_active, 1000, 9000, self, 0));  // after every snapshot
  combat_event removed = buff_event(category_buff_remove, 0, 500, 6000, self, 0);
  removed.ev.buff_remove = buff_remove_single;
  add(a, removed);
  combat_event reset = buff_event(category_state_change, state_stack_reset, 0, 7000, self, 0);
  reset.ev.overstack = 250;
  add(a, reset);
  // given to another: generation only
  add(a, buff_event(category_buff_apply, 0, 1000, 9000, self, 4444));
  // the stacks at the hits
  combat_event hit_a = hit(self, 1, 100, 3500, 10);   // point 3: 1
  combat_event hit_b = hit(self, 1, 100, 5200, 10);   // point 5: 0.5
  combat_event tick_c = pooled(category_buff_damage, self, 1, 11, fight_start + 8000);  // point 8: 0
  add(a, hit_a);
  add(a, hit_b);
  add(a, tick_c);
  s->selected_skill = 11;  // skill 10
  build_buff_series(w);

  ASSERT_EQ(s->buff_points, 10);
  std::vector<float> stacks = zeros(10), given = zeros(10);
  stacks[3] = 1;  // the snapshot: 2000 ms from 3 s
  stacks[4] = 1;
  stacks[5] = 0.5f;
  stacks[6] = 1 - 0.5f;   // the application, less the removal of 500 ms at 6 s
  stacks[7] = 1 - 0.25f;  // less the reset's 250 ms at 7 s
  stacks[9] = 1;          // the late activation
  given[5] = 0.5f;
  given[6] = 1;
  given[7] = 1;
  given[9] = 1;           // the application on another agent
  expect_points(points(s->buff_stacks, 10), stacks, "stacks");
  expect_points(points(s->buff_generation, 10), given, "generation");
  EXPECT_FLOAT_EQ(s->buff_stacks_max, 1);
  EXPECT_FLOAT_EQ(s->buff_generation_max, 1);
  EXPECT_NEAR(s->avg_all_hits, (1 + 0.5f + 0) / 3, 1e-4);
  EXPECT_NEAR(s->avg_selected, 1.5f / 2, 1e-4) << "skill 10's two hits";

  // a buff whose entry lacks the damage class flag: flat zeros
  skill(77)->damage_class_flag = 0;
  build_buff_series(w);
  expect_points(points(s->buff_stacks, 10), zeros(10), "untracked stacks");
  expect_points(points(s->buff_generation, 10), zeros(10), "untracked generation");
  EXPECT_FLOAT_EQ(s->buff_stacks_max, 0);
}

TEST_F(detail_graphs, a_stack_starting_inside_a_bucket_adds_its_fraction_first) {
  s->graph_width = 44;
  skill(77)->damage_class_flag = 1;
  s->selected_buff = 78;
  combat_event e = pooled(category_buff_apply, a->id, a->id, 77, fight_start + 500);
  e.ev.value = 2500;
  e.ev.shields = 1;
  add(a, e);
  build_buff_series(w);
  expect_points(points(s->buff_stacks, s->buff_points), {0.5f, 1, 1, 0, 0, 0, 0, 0, 0, 0}, "stacks");
}

// ---- the target series ----

TEST_F(detail_graphs, target_points_sum_what_reached_the_selected_kind) {
  // 10 s on 40 pixels: min(10, 20) one-second points
  s->graph_width = 40;
  s->graph_target = 8;  // profession, species or gadget 7
  combat_event shielded_part = hit(a->id, 1, 500, 2500);
  shielded_part.ev.overstack = 100;
  shielded_part.dst_prof = 7;
  add(a, shielded_part);
  combat_event tick_on = pooled(category_buff_damage, a->id, 1, 5, fight_start + 2600);
  out_foe(tick_on);
  tick_on.ev.buff_damage = 300;
  tick_on.dst_prof = 7;
  add(a, tick_on);
  combat_event tick_shielded = tick_on;
  tick_shielded.ev.shields = 1;
  add(a, tick_shielded);
  combat_event cast = pooled(category_activation, a->id, 1, 5, fight_start + 2600);
  out_foe(cast);
  cast.dst_prof = 7;
  add(a, cast);
  combat_event other_kind = hit(a->id, 1, 900, 2500);
  other_kind.dst_prof = 3;
  add(a, other_kind);
  combat_event from_kind = hit(a->id, 1, 50, 8100);
  from_kind.src_prof = 7;
  add(a, from_kind);
  build_target_series(w);
  std::vector<float> want = zeros(10);
  want[2] = 400 + 300;
  want[8] = 50;
  expect_points(points(s->target_series, s->target_points), want, "target");
  EXPECT_FLOAT_EQ(s->target_max, 700);
}

// ---- the graph and its range ----

class detail_graph_draw : public detail_graphs {
 protected:
  void SetUp() override {
    detail_graphs::SetUp();
    record_refreshes();
    for (int i = 0; i < 20; i++) add(a, hit(a->id, 1, 1000 * (i % 4 + 1), 500 * i + 100, 42));
    skill(42, "Slash");
    draws(w, 2);  // the plot width
    build_damage_series(w);
    queued_refreshes().clear();
  }
  // Where the last frame drew the graph: right of the summary column at the
  // content start, as wide as the plot, as high as the space above the list.
  ImRect graph() {
    ImGuiWindow* gw = gui_window(w);
    if (!gw) return ImRect();
    ImVec2 o = gw->DC.CursorStartPos;
    o.x += scale_by_font_size(13.5f);
    float width = (float)s->graph_width + 2 * ImGui::GetStyle().FramePadding.x;
    float height = gw->ContentRegionRect.Max.y - o.y - scale_by_font_size(12.8f);
    return ImRect(o, ImVec2(o.x + width, o.y + height));
  }
  void put_mouse(float x, float y) {
    harness.mouse = ImVec2(x, y);
    harness.cursor_x = (int32_t)x;
    harness.cursor_y = (int32_t)y;
  }
  // A press at x, a release at to_x, one frame each, and one frame after.
  void drag(float x, float to_x) {
    ImRect g = graph();
    float y = g.GetCenter().y;
    put_mouse(x, y);
    draw(w);
    harness.mouse_down = true;
    draw(w);
    put_mouse(to_x, y);
    draw(w);
    harness.mouse_down = false;
    draw(w);
  }
  int64_t time_at(float x) {
    ImRect g = graph();
    double f = (x - g.Min.x) / g.GetWidth();
    return (int64_t)(fight_start + (uint64_t)(10000.0 * f));
  }
  // the plot's width is known to the pixel: the time to the ms
  static void expect_time(uint64_t got, int64_t want) { EXPECT_NEAR((double)(int64_t)got, (double)want, 1.0); }
};

TEST_F(detail_graph_draw, the_graph_takes_its_width_and_labels_its_thirds) {
  ImGuiWindow* gw = gui_window(w);
  ASSERT_NE(gw, nullptr);
  // the plot spans the content right of the summary column
  float plot = gw->ContentRegionRect.Max.x - gw->DC.CursorStartPos.x - scale_by_font_size(13.5f);
  EXPECT_EQ(s->graph_width, (int32_t)(plot - 2 * ImGui::GetStyle().FramePadding.x));
  EXPECT_GT(s->graph_width, 200);
  draw(w);
  char top[32], middle[32], low[32];
  float m = s->damage_max;
  snprintf(top, sizeof top, "%.0f", m);
  snprintf(middle, sizeof middle, "%.0f", m - m / 3);
  snprintf(low, sizeof low, "%.0f", m - 2 * m / 3);
  for (const char* label : {top, middle, low}) EXPECT_TRUE(harness.find_text(label)) << label << harness.all_text();

  // no data: the scale of 1 is one label "0" at the top, and only the top line
  agent_record* idle = member("Idle");
  panel* empty = open(idle);
  worker.drain();
  build_damage_series(empty);
  draws(empty, 2);
  std::string graph_window = gui_window(empty)->Name;
  int zeros_drawn = 0;
  for (const drawn_text& t : harness.texts())
    if (t.text == "0" && t.window == graph_window) zeros_drawn++;
  EXPECT_EQ(zeros_drawn, 1) << harness.all_text();
}

TEST_F(detail_graph_draw, clicks_and_drags_set_and_clear_the_range) {
  ImRect g = graph();
  ASSERT_GT(g.GetWidth(), 100);
  float x1 = floorf(g.Min.x + g.GetWidth() * 0.25f), x2 = floorf(g.Min.x + g.GetWidth() * 0.75f);  // the cursor reads whole pixels
  // a drag sets the range
  drag(x1, x2);
  expect_time(a->view_window[0], time_at(x1));
  expect_time(a->view_window[1], time_at(x2));
  EXPECT_EQ(queued_refreshes().size(), 1u);
  EXPECT_EQ(queued_refreshes()[0], w->state);
  // a click while a range is set clears only the range
  s->selected_skill = 43;
  s->selected_buff = 9;
  s->graph_target = 2;
  drag(x1, x1);
  EXPECT_EQ(a->view_window[0], 0u);
  EXPECT_EQ(a->view_window[1], 0u);
  EXPECT_EQ(s->selected_skill, 43u);
  EXPECT_EQ(s->selected_buff, 9u);
  EXPECT_EQ(s->graph_target, 2u);
  EXPECT_EQ(queued_refreshes().size(), 2u);
  // a click without a range clears the range and the three selections
  drag(x1, x1);
  EXPECT_EQ(a->view_window[0], 0u);
  EXPECT_EQ(a->view_window[1], 0u);
  EXPECT_EQ(s->selected_skill, 0u);
  EXPECT_EQ(s->selected_buff, 0u);
  EXPECT_EQ(s->graph_target, 0u);
  EXPECT_EQ(queued_refreshes().size(), 3u);
  // a drag from right to left is stored in order
  drag(x2, x1);
  expect_time(a->view_window[0], time_at(x1));
  expect_time(a->view_window[1], time_at(x2));
  // the mouse elsewhere does nothing
  a->view_window[0] = a->view_window[1] = 0;
  size_t asked = queued_refreshes().size();
  put_mouse(g.Min.x + 5, g.Min.y - 200);
  draw(w);
  harness.mouse_down = true;
  draw(w);
  harness.mouse_down = false;
  draw(w);
  EXPECT_EQ(a->view_window[0], 0u);
  EXPECT_EQ(queued_refreshes().size(), asked);
}

// With a skill selected its bars are drawn first and the damage line over
// them is a disabled plot: the range still follows the mouse.
TEST_F(detail_graph_draw, the_range_works_with_an_overlay_in_front) {
  s->selected_skill = 43;
  build_skill_series(w);
  ASSERT_NE(s->skill_counts, nullptr);
  draws(w, 2);
  ImRect g = graph();
  float x1 = floorf(g.Min.x + g.GetWidth() * 0.1f), x2 = floorf(g.Min.x + g.GetWidth() * 0.6f);  // the cursor reads whole pixels
  drag(x1, x2);
  expect_time(a->view_window[0], time_at(x1));
  expect_time(a->view_window[1], time_at(x2));
  // and with the damage graph under the others, the last one drawn is the skill's
  a->view_window[0] = a->view_window[1] = 0;
  s->no_damage_on_top = 1;
  draws(w, 2);
  drag(x2, x1);
  expect_time(a->view_window[0], time_at(x1));
  expect_time(a->view_window[1], time_at(x2));
}

TEST_F(detail_graph_draw, in_squad_mode_the_range_is_the_squad_s) {
  s->squad_mode = 1;
  draws(w, 2);
  ImRect g = graph();
  float x1 = floorf(g.Min.x + g.GetWidth() * 0.2f), x2 = floorf(g.Min.x + g.GetWidth() * 0.4f);  // the cursor reads whole pixels
  drag(x1, x2);
  EXPECT_EQ(a->view_window[0], 0u) << "the agent's own range stays";
  expect_time(ctx->view_window[0], time_at(x1));
  expect_time(ctx->view_window[1], time_at(x2));
  EXPECT_TRUE(queued_refreshes().empty()) << "the history refresh refreshes every window instead";
  ctx->view_window[0] = ctx->view_window[1] = 0;
}

}  // namespace

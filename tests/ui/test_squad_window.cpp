// The squad window drawn headless in the frame harness over a fixture squad
// of three players whose fights are their own event pools: the list, the
// graphs, selection and hiding, the menus, the map reset and the time range
// dragged on a graph (through the harness's cursor read).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/squad_hooks.h"
#include "combat/view_fixture.h"
#include "combat/view_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/memory.h"
#include "host/main_state.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/squad_graphs_internal.h"
#include "ui/squad_window.h"
#include "ui/ui_fixture.h"

namespace {

uint8_t self_flags(agent_record*) { return 0x08; }

class squad_window_test : public testing::Test {
 protected:
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    reset_squad_hooks();
    reset_squad_window_hooks();
    reset_squad_player_marks();
    ctx = &g_combat_context;
    if (!ctx->skill_table) {
      ctx->skill_count = 2000;
      ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * 2000));
      for (uint32_t i = 0; i < 2000; i++) ctx->skill_table[i].id = ctx->skill_table[i].second_id = i;
    }
    ctx->view_window[0] = ctx->view_window[1] = 0;
    ctx->special_mode_map = 0;
    ctx->wvw_map = 0;
    g_view_hooks.get_fight_view = fixture_fight_view;
    g_later_hooks.get_character_flags = self_flags;
    g_main_state.map_id = 15;
    const char* names[3] = {"Aela", "Brynn", "Corr"};
    const uint16_t professions[3] = {1, 4, 7};
    const uint16_t subgroups[3] = {1, 2, 2};
    for (int i = 0; i < 3; i++) {
      agent_record* a = new_agent_record();
      a->id = 5000 + i;
      a->kind = agent_kind_player;
      a->profession = professions[i];
      a->subgroup = subgroups[i];
      strcpy(a->name, names[i]);
      strcpy(a->account, names[i]);
      a->combat_enter_time = fight_start;
      a->last_hit_time = fight_start + 60000;
      // a strike every 500 ms: seven in every window of 3500 ms, and each
      // player at another rate (700, 1400, 2100 a second), so a tooltip
      // tells whose line it is
      for (int t = 0; t < 120; t++) {
        combat_event e = strike(a->id, 9000, 1, 350 * (i + 1), fight_start + t * 500 + 250);
        append_pool_item(a->event_pool, &out_foe(e));
      }
      players[i] = a;
    }
    ctx->self_agent = players[0];
    window = find_panel(&g_panel_registry, "squad");
    window->visible = 1;
    window->x = 0;
    window->y = 0;
    params = get_squad_params(window);
    state = get_squad_state(window);
    g_main_state.present_count = 1;
  }
  void TearDown() override {
    ctx->self_agent = nullptr;
    reset_later_hooks();
    reset_view_hooks();
    g_main_state.map_id = 0;
  }

  void draw_frames(int n = 2) {
    for (int i = 0; i < n; i++) {
      g_main_state.present_count++;
      harness.frame([&] { window->draw(window, 1, 0); });
    }
  }
  // The window drawn once to learn its width, then the graphs refreshed as
  // the stats worker does.
  void show_squad() {
    ImGui::SetNextWindowSize(ImVec2(900, 600));
    draw_frames();
    ASSERT_GT(state->capacity, 0);
    refresh_squad_graphs(window, 3, players);
    draw_frames();
  }
  const drawn_item* list_entry(const char* name) {
    for (const drawn_text& t : harness.texts()) {
      size_t at = t.text.find(name);
      if (at == std::string::npos) continue;
      last_point = ImVec2(t.xs[at] + 4, t.pos.y + 4);
      return &found;
    }
    return nullptr;
  }
  ImVec2 entry_point(const char* name) {
    EXPECT_NE(list_entry(name), nullptr) << name << "\n" << harness.all_text();
    return last_point;
  }
  void click(ImVec2 at) { harness.click(at, [&] { window->draw(window, 1, 0); }); }
  // The first graph's box: from its label at its origin, as wide as the
  // window's content.
  ImRect first_graph() {
    ImGuiWindow* w = harness.window("squad");
    drawn_text label;
    EXPECT_TRUE(w && harness.find_text("dps out", &label)) << harness.all_text();
    if (!w) return ImRect();
    float left = w->ContentRegionRect.Min.x;
    return ImRect(left, label.pos.y, left + w->ContentRegionRect.GetWidth(), label.pos.y + 100);
  }
  const drawn_item* labelled(const std::string& label) {
    for (const drawn_item& i : harness.items)
      if (i.label == label) return &i;
    return nullptr;
  }

  frame_harness harness;
  combat_context* ctx = nullptr;
  agent_record* players[3] = {};
  panel* window = nullptr;
  squad_params* params = nullptr;
  squad_state* state = nullptr;
  drawn_item found;
  ImVec2 last_point;
};

TEST(squad_params_corrections, a_zero_blob_and_values_out_of_range) {
  squad_params p = {};
  correct_squad_params(&p);
  EXPECT_TRUE(squad_series_shown(&p, 0));
  for (uint32_t s = 1; s < squad_series_total; s++) EXPECT_FALSE(squad_series_shown(&p, s)) << s;
  EXPECT_EQ(p.rows, 5);
  EXPECT_EQ(p.stride_ms, 3500);
  EXPECT_FLOAT_EQ(p.pixels_per_sample, 7.0f);
  for (uint32_t s = 0; s < squad_series_total; s++) EXPECT_FLOAT_EQ(squad_series_share(&p, s), 100) << s;
  EXPECT_FLOAT_EQ(p.selected_opacity, 100);
  EXPECT_FLOAT_EQ(p.hovered_opacity, 100);
  EXPECT_EQ(p.buff_id, 740);

  struct pixel_case {
    float stored, drawn;
  };
  // below one pixel per sample a refresh would sample without limit
  const pixel_case pixels[] = {{-3, 7}, {0, 7}, {0.001f, 1}, {0.5f, 1}, {1, 1}, {2.5f, 2.5f}, {40, 40}};
  for (const pixel_case& c : pixels) {
    p.pixels_per_sample = c.stored;
    correct_squad_params(&p);
    EXPECT_FLOAT_EQ(p.pixels_per_sample, c.drawn) << c.stored;
  }
  p.share[0] = 19.5f;
  p.share_target[1] = 20;
  p.stride_ms = 2000000000;
  p.rows = -2;
  correct_squad_params(&p);
  EXPECT_FLOAT_EQ(p.share[0], 100);
  EXPECT_FLOAT_EQ(p.share_target[1], 20);
  EXPECT_EQ(p.stride_ms, 2000000000);  // clamped only where it is used
  EXPECT_EQ(p.rows, 5);
}

TEST_F(squad_window_test, lists_the_players_and_draws_the_shown_graphs) {
  draw_frames();
  // before any refresh the window says so
  EXPECT_TRUE(harness.find_text("No players in range")) << harness.all_text();
  show_squad();
  for (const char* name : {"Aela", "Brynn", "Corr"}) EXPECT_NE(list_entry(name), nullptr) << harness.all_text();
  EXPECT_TRUE(harness.find_text("dps out")) << harness.all_text();
  EXPECT_TRUE(harness.find_text("max: 2100.0")) << harness.all_text();
  EXPECT_FALSE(harness.find_text("dps in")) << harness.all_text();
  EXPECT_TRUE(harness.find_text("Area Graphs (time: 1m00s)")) << harness.all_text();

  // a second graph, with the max line hidden
  params->show_dps_in = 1;
  params->no_max[2] = 1;
  draw_frames();
  EXPECT_TRUE(harness.find_text("dps in")) << harness.all_text();
  EXPECT_FALSE(harness.find_text("dps in max")) << harness.all_text();
  // the buff graph names its buff, or "-"
  params->show_buff_out = 1;
  draw_frames();
  EXPECT_TRUE(harness.find_text("buff out (-)")) << harness.all_text();
}

TEST_F(squad_window_test, professions_and_subgroups_beyond_the_tables_are_drawn_and_never_hidden) {
  players[1]->profession = 200;
  players[1]->subgroup = 300;
  state->hidden_professions[9] = 1;
  state->hidden_subgroups[49] = 1;
  show_squad();
  EXPECT_NE(list_entry("Brynn"), nullptr) << harness.all_text();
  // the selection of such a player stays
  click(entry_point("Brynn"));
  EXPECT_EQ(state->selected, players[1]);
}

TEST_F(squad_window_test, clicks_select_and_deselect_and_hiding_deselects) {
  show_squad();
  click(entry_point("Brynn"));
  EXPECT_EQ(state->selected, players[1]);
  click(entry_point("Brynn"));
  EXPECT_EQ(state->selected, nullptr);
  click(entry_point("Corr"));
  ASSERT_EQ(state->selected, players[2]);

  // unticking the player's box hides it, and the selection goes at the end of the frame
  const drawn_item* box = labelled("###cb5002");
  ASSERT_NE(box, nullptr);
  click(box->box.GetCenter());
  EXPECT_TRUE(is_squad_player_hidden(5002));
  EXPECT_EQ(state->selected, nullptr);

  // a hidden subgroup deselects too; "unhide all" brings everything back
  click(entry_point("Brynn"));
  ASSERT_EQ(state->selected, players[1]);
  state->hidden_subgroups[2] = 1;
  draw_frames(1);
  EXPECT_EQ(state->selected, nullptr);
  state->hidden_professions[1] = 1;

  // "unhide all" in the filter submenu of the context menu
  ImVec2 list = entry_point("Aela");
  harness.mouse = list;
  draw_frames(1);
  harness.begin_frame();
  ImGui::GetIO().MouseDown[1] = true;
  window->draw(window, 1, 0);
  harness.end_frame();
  harness.begin_frame();
  ImGui::GetIO().MouseDown[1] = false;
  window->draw(window, 1, 0);
  harness.end_frame();
  draw_frames(1);
  const drawn_item* filter = labelled("filter");
  ASSERT_NE(filter, nullptr) << harness.all_text();
  harness.mouse = filter->box.GetCenter();
  draw_frames(3);
  const drawn_item* unhide = labelled("unhide all");
  ASSERT_NE(unhide, nullptr) << harness.all_text();
  click(unhide->box.GetCenter());
  EXPECT_FALSE(is_squad_player_hidden(5002));
  EXPECT_EQ(state->hidden_subgroups[2], 0);
  EXPECT_EQ(state->hidden_professions[1], 0);
}

TEST_F(squad_window_test, a_new_map_clears_the_selection_and_auto_select_takes_the_self_player) {
  show_squad();
  click(entry_point("Corr"));
  ASSERT_EQ(state->selected, players[2]);
  g_main_state.map_id = 16;
  draw_frames(1);
  EXPECT_EQ(state->selected, nullptr);
  params->auto_select_self = 1;
  g_main_state.map_id = 17;
  draw_frames(1);
  EXPECT_EQ(state->selected, players[0]);
  EXPECT_EQ(state->auto_selected, players[0]);
  // the same self player is not taken again on the next map
  click(entry_point("Aela"));
  ASSERT_EQ(state->selected, nullptr);
  g_main_state.map_id = 18;
  draw_frames(1);
  EXPECT_EQ(state->selected, nullptr);
}

TEST_F(squad_window_test, the_highlighted_line_keeps_its_hover_over_the_disabled_lines_drawn_before_it) {
  show_squad();
  // Corr is the highlighted player (hovered in the list), drawn after the
  // disabled lines of the others and the disabled background
  ImRect graph = first_graph();
  state->selected = players[2];
  harness.mouse = ImVec2(graph.Min.x + graph.GetWidth() * 0.5f, graph.Min.y + 40);
  draw_frames(2);
  // the value tooltip of the hovered plot shows the selected player's rate
  bool tooltip = false;
  for (const drawn_text& t : harness.texts())
    if (t.window.find("Tooltip") != std::string::npos && t.text.find("2100") != std::string::npos) tooltip = true;
  EXPECT_TRUE(tooltip) << harness.all_text();
  // and the hover is the selected line's, not the background's
  ImGuiWindow* w = harness.window("squad");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(harness.context->HoveredId, w->GetID("###sqsel0"));

  // the same with the highlight taken by the self player (nothing selected)
  state->selected = nullptr;
  draw_frames(2);
  bool own = false;
  for (const drawn_text& t : harness.texts())
    if (t.window.find("Tooltip") != std::string::npos && t.text.find("700") != std::string::npos) own = true;
  EXPECT_TRUE(own) << harness.all_text();
}

TEST_F(squad_window_test, a_drag_on_a_graph_sets_the_time_range_and_queues_the_refreshes) {
  show_squad();
  ImRect graph = first_graph();
  HANDLE self = nullptr;
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  HANDLE saved = g_worker_state.stats_worker;
  g_worker_state.stats_worker = self;
  auto at = [&](float f) {
    harness.mouse = ImVec2(graph.Min.x + graph.GetWidth() * f, graph.Min.y + 20);
    harness.cursor_x = (int32_t)harness.mouse.x;
    harness.cursor_y = (int32_t)harness.mouse.y;
  };
  auto frame = [&] { draw_frames(1); };
  uint64_t start = state->view_start, span = state->view_end - state->view_start;
  auto time_at = [&](float f) { return start + (uint64_t)((double)f * (double)span); };
  // the cursor lands on whole pixels
  const double slack = 2.0 * (double)span / graph.GetWidth();

  struct drag_case {
    const char* name;
    float from, to;
  };
  const drag_case drags[] = {{"left to right", 0.25f, 0.75f}, {"right to left is swapped", 0.8f, 0.1f}};
  for (const drag_case& d : drags) {
    at(d.from);
    frame();
    harness.mouse_down = true;
    frame();
    EXPECT_NEAR((double)ctx->view_window[0], (double)time_at(d.from), slack) << d.name;
    EXPECT_EQ(ctx->view_window[1], 0u) << d.name;
    at(d.to);
    frame();
    long queued = g_squad_hook_calls[shook_queue_squad_graphs_refresh];
    harness.mouse_down = false;
    frame();
    uint64_t a = time_at(d.from), b = time_at(d.to);
    EXPECT_NEAR((double)ctx->view_window[0], (double)(a < b ? a : b), slack) << d.name;
    EXPECT_NEAR((double)ctx->view_window[1], (double)(a < b ? b : a), slack) << d.name;
    EXPECT_EQ(g_squad_hook_calls[shook_queue_squad_graphs_refresh], queued + 1) << d.name;
    SleepEx(0, TRUE);
    frame();
    EXPECT_TRUE(harness.find_text("Area Graphs (range: ")) << harness.all_text();

    // a click while a range exists clears it
    harness.mouse_down = true;
    frame();
    EXPECT_EQ(ctx->view_window[0], 0u) << d.name;
    EXPECT_EQ(ctx->view_window[1], 0u) << d.name;
    harness.mouse_down = false;
    frame();
    EXPECT_EQ(ctx->view_window[0], 0u) << d.name;
    SleepEx(0, TRUE);
  }
  // a drag that ends where it started leaves no range
  at(0.5f);
  frame();
  harness.mouse_down = true;
  frame();
  EXPECT_NE(ctx->view_window[0], 0u);
  harness.mouse_down = false;
  frame();
  EXPECT_EQ(ctx->view_window[0], 0u);
  EXPECT_EQ(ctx->view_window[1], 0u);
  SleepEx(0, TRUE);
  g_worker_state.stats_worker = saved;
  CloseHandle(self);
}

TEST_F(squad_window_test, the_title_buttons_switch_colours_and_modes) {
  show_squad();
  struct button_case {
    const char* label;
    uint8_t subgroup, unique, cumulative;
  };
  const button_case buttons[] = {
      {"s###sqbtn1", 1, 0, 0}, {"u###sqbtn2", 0, 1, 0}, {"p###sqbtn0", 0, 0, 0}, {"f###sqbtn3", 0, 0, 1},
      {"r###sqbtn4", 0, 0, 0},
  };
  for (const button_case& b : buttons) {
    draw_frames(1);
    const drawn_item* button = nullptr;
    for (const drawn_item& i : harness.items)
      if (i.label == b.label) button = &i;
    ASSERT_NE(button, nullptr) << b.label;
    click(button->box.GetCenter());
    EXPECT_EQ(params->subgroup_colours, b.subgroup) << b.label;
    EXPECT_EQ(params->unique_colours, b.unique) << b.label;
    EXPECT_EQ(params->cumulative, b.cumulative) << b.label;
  }
  // unique colours differ from player to player and stay with the player
  float a[4], b[4], again[4];
  get_unique_player_colour(5000, a);
  get_unique_player_colour(5001, b);
  get_unique_player_colour(5000, again);
  EXPECT_EQ(memcmp(a, again, sizeof a), 0);
  EXPECT_NE(memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(a[3], 1.0f);
}

TEST_F(squad_window_test, the_area_buffs_header_sets_the_graph_buff_and_opens_the_window) {
  window->visible = 0;
  state->last_refresh = 1234;
  set_squad_graph_buff(1187, 1);
  EXPECT_EQ(params->buff_id, 1187);
  EXPECT_EQ(params->show_buff_in, 1);
  EXPECT_EQ(params->show_buff_out, 0);
  EXPECT_EQ(window->visible & 0xFF, 1u);
  EXPECT_EQ(state->last_refresh, 0u);
  set_squad_graph_buff(725, 0);
  EXPECT_EQ(params->show_buff_out, 1);
}

TEST_F(squad_window_test, a_special_mode_map_draws_no_list) {
  show_squad();
  ctx->special_mode_map = 1;
  draw_frames();
  EXPECT_TRUE(harness.find_text("Simulation disabled")) << harness.all_text();
  EXPECT_EQ(list_entry("Aela"), nullptr);
  ctx->special_mode_map = 0;
}

}  // namespace

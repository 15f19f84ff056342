// The self stats, skills, metrics, log and errors windows, drawn headless in
// the frame harness over a fixture self agent with a fight, fixture game
// functions for the readouts and a message log of the test's own; the
// refresh periods run on a clock the test sets.
#include <gtest/gtest.h>
#include <windows.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/fight_segment.h"
#include "combat/skill_entry.h"
#include "combat/view_fixture.h"
#include "foundation/fake_clock.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/frame_harness.h"
#include "ui/message_windows.h"
#include "ui/metrics_window.h"
#include "ui/panel_registry.h"
#include "ui/self_stats_window.h"
#include "ui/skills_window.h"
#include "ui/ui_fixture.h"

namespace {

// Unpacks a 0xRRGGBB value into an opaque packed colour. Dividing by 256, not 255, shifts some
// channels: 0xFF becomes 255/256, which packs to 254, and 0xA0 packs to 159, while 0x60 stays 96.
// The tests compare colours for equality, so a divisor of 255 here would give other values.
ImU32 markup_colour(uint32_t rgb) {
  return ImGui::ColorConvertFloat4ToU32(
      ImVec4(((rgb >> 16) & 0xFF) / 256.0f, ((rgb >> 8) & 0xFF) / 256.0f, (rgb & 0xFF) / 256.0f, 1.0f));
}

constexpr uint64_t self_id = 1500;
constexpr uint64_t target_id = 9001;
constexpr uint64_t other_id = 9002;
constexpr uint64_t friend_id = 1600;
constexpr uint16_t self_instance = 77;
// Bounds the skill table, which is indexed by skill id, so an id used in a test must lie below it.
// The helpers and tests here use ids from 1000 to 1200.
constexpr uint32_t skill_count = 2000;

// A game agent the validity test accepts: its self link and a live flags byte.
struct fake_game_agent {
  uint8_t bytes[128] = {};
  fake_game_agent() {
    // The link holds the address of this very object, so a copy would still point at the one it
    // was copied from. The fixture keeps it as a member and hands out its bytes by pointer.
    void* self = bytes;
    memcpy(bytes + 56, &self, sizeof self);
    bytes[72] = 0x08;
  }
};

// Fixture over process-wide records: the combat context, the panel registry and the main state all
// outlive a test. SetUp therefore overwrites what an earlier test may have left, and the tests
// undo by hand what SetUp and TearDown do not cover. The harness is a member, so each test gets
// its own.
class windows_test : public testing::Test {
 protected:
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    ctx = &g_combat_context;
    // The agent is not created here. It is the record the context already points to, looked up
    // after the records are prepared, and its fields are overwritten for the test.
    agent = ctx->self_stats_agent;
    agent->id = self_id;
    agent->instance_id = self_instance;
    agent->game_agent = game_agent.bytes;
    agent->viewed_segment = nullptr;
    agent->last_segment = nullptr;
    agent->in_combat = 1;
    agent->view_window[0] = agent->view_window[1] = 0;
    // The fight lasts 10000 ms, which sets the figures expected throughout: 3000 damage reads as
    // 300/s, 700 healing as 70/s.
    agent->combat_enter_time = fight_start;
    agent->last_hit_time = fight_start + 10000;
    // The agent's event pool survives from test to test, so strikes of an earlier test would
    // otherwise add to the sums of this one.
    clear_pool(agent->event_pool);
    // The slot of the agent's instance id has to be set for the agent to count as valid. A test
    // below clears it to get the invalid case.
    ctx->in_use[self_instance] = 1;
    ctx->foe_target_id = target_id;
    ctx->foe_target_agent = nullptr;
    ctx->selected_history = nullptr;
    ctx->target_agent_id = 0;
    // The table is built when it is missing or has another size, and later tests reuse it. The
    // names are filled in with it, so they have to live as long as the table does.
    if (!ctx->skill_table || ctx->skill_count != skill_count) {
      ctx->skill_table = static_cast<skill_entry*>(alloc_bytes(sizeof(skill_entry) * skill_count));
      ctx->skill_count = skill_count;
      for (uint32_t i = 0; i < skill_count; i++) ctx->skill_table[i].id = ctx->skill_table[i].second_id = i;
      // Names ids 1000 to 1063 only. The ids 1100 and 1200, used for healing and damage taken, get
      // no name here.
      for (uint32_t i = 0; i < 64; i++) {
        snprintf(names[i], sizeof names[0], "skill %u", 1000 + i);
        ctx->skill_table[1000 + i].name = names[i];
      }
    }
    dps = find_panel(&g_panel_registry, "dps");
    skills = find_panel(&g_panel_registry, "skills");
    metrics = find_panel(&g_panel_registry, "metrics");
    log = find_panel(&g_panel_registry, "log");
    g_main_state.present_count = 1;
  }
  void TearDown() override {
    ctx->in_use[self_instance] = 0;
    // The pointer leads into a member of the fixture, which is destroyed after the test, while the
    // agent record lives on.
    agent->game_agent = nullptr;
    // Empties the slots that the metrics tests fill with their own functions, so that later tests
    // start without them.
    for (uint64_t& slot : g_main_state.game_functions.slots) slot = 0;
  }

  // Empties a pool in two passes: the items are collected first and removed afterwards, so the
  // iterator never has to step on from an item that is already gone.
  static void clear_pool(item_pool* pool) {
    pool_iterator it;
    std::vector<void*> items;
    for (void* item = begin_pool_forward(pool, &it); item; item = step_pool_forward(&it)) items.push_back(item);
    for (void* item : items) remove_pool_item(pool, item);
  }
  void add(const combat_event& e) { append_pool_item(agent->event_pool, &e); }
  // A strike of the self agent on a foe, at ms into the fight.
  void hit(uint64_t dst, uint32_t skill, int32_t value, uint64_t at = 1000) {
    combat_event e = strike(self_id, dst, skill, value, fight_start + at);
    add(out_foe(e));
  }
  // Healing given to a friend. With shields set, the amount counts as barrier instead: heal(250,
  // 1) shows as 25/s on the barrier line and is left out of the healing figure.
  void heal(int32_t amount, int shields = 0, uint64_t at = 2000) {
    combat_event e = pooled(category_local_direct_positive, self_id, friend_id, 1100, fight_start + at);
    e.ev.value = amount;
    e.ev.shields = (uint8_t)shields;
    add(out_friend(e));
  }
  // The mirror image of hit: the foe is the source and the self agent the destination, so the
  // amount shows up in the incoming mode only.
  void taken(int32_t value, uint64_t at = 3000) {
    combat_event e = strike(target_id, self_id, 1200, value, fight_start + at);
    add(in_foe(e));
  }

  // Draws the window (the registry's draw, as the frame pass does) over two
  // frames: a window the GUI has not sized yet shows from its second frame.
  void draw(panel* window) {
    for (int i = 0; i < 2; i++) {
      g_main_state.present_count++;
      harness.frame([&] { window->draw(window, 1, 0); });
    }
  }
  dps_params* dps_p() { return static_cast<dps_params*>(get_panel_params(dps, dps_params_bytes)); }
  skills_params* skills_p() { return static_cast<skills_params*>(get_panel_params(skills, skills_params_bytes)); }
  metrics_params* metrics_p() {
    return static_cast<metrics_params*>(get_panel_params(metrics, metrics_params_bytes));
  }
  log_params* log_p() { return static_cast<log_params*>(get_panel_params(log, log_params_bytes)); }
  // Forces the next draw to refresh the figures.
  void stale() { static_cast<dps_state*>(get_panel_state(dps, dps_state_bytes))->last_refresh = 0; }

  // A text as a whole word (or words) of a drawn line: where its first
  // glyph is and its colour. Texts drawn side by side on one line form one
  // run of the harness, so a value is found inside its line.
  struct located {
    bool found = false;
    float x = 0, y = 0;
    ImU32 colour = 0;
  };
  // Finds the match number nth, counted from 0 over all runs in draw order, and returns an unfound
  // result when there are fewer. Only whole words match, so "3000" is not found in "3000/s", nor
  // "300/s" in "1300/s". The tests for absent texts rely on that.
  located locate(const std::string& text, const char* window = nullptr, int nth = 0) {
    located at;
    for (const drawn_text& t : harness.texts()) {
      if (window && t.window.find(window) == std::string::npos) continue;
      for (size_t i = t.text.find(text); i != std::string::npos; i = t.text.find(text, i + 1)) {
        bool starts = i == 0 || t.text[i - 1] == ' ';
        bool ends = i + text.size() == t.text.size() || t.text[i + text.size()] == ' ';
        // The order of the conditions matters: nth is counted down only for a match that is a
        // whole word, since the earlier conditions short-circuit. Partial matches do not use up
        // the count.
        if (!starts || !ends || nth-- > 0) continue;
        at.found = true;
        // Positions and colours are kept per byte of the text, so the offset of the match indexes
        // both.
        at.x = t.xs[i];
        at.y = t.pos.y;
        at.colour = t.colours[i];
        return at;
      }
    }
    return at;
  }
  bool has_text(const std::string& text, const char* window = nullptr) { return locate(text, window).found; }
  int count_text(const std::string& text, const char* window = nullptr) {
    // Asks for match 0, 1, 2 and so on until one is missing, so the number of the first missing
    // match is the count.
    int n = 0;
    while (locate(text, window, n).found) n++;
    return n;
  }
  // The lines of one window, top to bottom.
  std::vector<drawn_text> texts_of(const char* name) {
    // Returns copies, so the result stays usable after further frames, and pointers into it hold
    // as long as the vector does.
    std::vector<drawn_text> found;
    for (const drawn_text& t : harness.texts())
      if (t.window.find(name) != std::string::npos) found.push_back(t);
    return found;
  }
  // A right click on a point (opens a window's context menu).
  template <typename F>
  void right_click(ImVec2 at, F draw) {
    // The mouse first rests on the point for a frame, so the window under it is hovered before the
    // button goes down. Press and release then get a frame each, because ImGui derives clicks and
    // releases from the held state in NewFrame. The caller draws one more frame before looking for
    // the menu.
    harness.mouse = at;
    harness.frame(draw);
    harness.begin_frame();
    ImGui::GetIO().MouseDown[1] = true;
    draw();
    harness.end_frame();
    harness.begin_frame();
    ImGui::GetIO().MouseDown[1] = false;
    draw();
    harness.end_frame();
  }

  frame_harness harness;
  fake_game_agent game_agent;
  combat_context* ctx = nullptr;
  agent_record* agent = nullptr;
  panel *dps = nullptr, *skills = nullptr, *metrics = nullptr, *log = nullptr;
  // Static because the skill table keeps pointers to these strings and outlives the fixture object
  // of a single test.
  static inline char names[64][32];
};

// ---- self stats ----

TEST_F(windows_test, self_stats_show_per_second_figures_of_the_target_and_of_all_targets) {
  // Over ten seconds the target takes 3000, or 300/s, and both foes together 5000, or 500/s. The
  // two columns thus show different values, and a swap would be noticed.
  hit(target_id, 1000, 3000);
  hit(other_id, 1001, 2000);
  dps->visible = 1;
  draw(dps);
  located damage = locate("damage", "dps"), target = locate("300/s", "dps"), all = locate("500/s", "dps");
  ASSERT_TRUE(damage.found && target.found && all.found) << harness.all_text();
  // label, then the current target, then all targets, on one line (glyph
  // tops differ by a few pixels within a line)
  float half_line = ImGui::GetTextLineHeightWithSpacing() / 2;
  EXPECT_NEAR(target.y, damage.y, half_line);
  EXPECT_NEAR(all.y, damage.y, half_line);
  EXPECT_LT(damage.x, target.x);
  EXPECT_LT(target.x, all.x);
  // no healing: a dash per second in both columns, one line lower
  EXPECT_EQ(count_text("-/s", "dps"), 2) << harness.all_text();
  located healing = locate("healing", "dps"), dash = locate("-/s", "dps");
  EXPECT_GT(healing.y, damage.y + half_line);
  EXPECT_NEAR(dash.y, healing.y, half_line);
  // The first dash found starts where the target's figure starts, so it belongs to the target
  // column and the columns line up from line to line.
  EXPECT_NEAR(dash.x, target.x, 0.5f);
  // the title, and no barrier line unless asked for
  EXPECT_STREQ(dps->title, "Self Stats###dps");
  EXPECT_FALSE(has_text("barrier", "dps"));
}

TEST_F(windows_test, self_stats_in_totals_incoming_and_barrier_modes) {
  hit(target_id, 1000, 3000);
  heal(700);
  heal(250, 1);
  taken(1200);
  dps_params* p = dps_p();
  dps->visible = 1;
  struct mode_case {
    uint8_t totals, incoming, barrier;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
  };
  // One fight read in four ways. Totals print the bare sums, 3000 and 700, and the healing stays
  // at 700 although barrier of 250 was also given. Incoming swaps the labels and shows 1200 over
  // ten seconds as 120/s. The absent texts check that the other mode's figures are gone.
  const mode_case cases[] = {
      {1, 0, 0, {"3000", "700", "damage", "healing"}, {"3000/s", "barrier", "-/s"}},
      {0, 0, 1, {"300/s", "70/s", "25/s", "barrier"}, {"taken"}},
      {0, 1, 0, {"damage taken", "healing taken", "120/s"}, {"300/s"}},
      {1, 1, 0, {"1200", "damage taken"}, {"120/s"}},
  };
  for (const mode_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "totals " << int(c.totals) << " incoming " << int(c.incoming) << " barrier "
                                    << int(c.barrier));
    p->totals = c.totals;
    p->incoming = c.incoming;
    p->barrier = c.barrier;
    draw(dps);
    for (const std::string& t : c.shown) EXPECT_TRUE(has_text(t)) << t << "\n" << harness.all_text();
    for (const std::string& t : c.absent) EXPECT_FALSE(has_text(t)) << t << "\n" << harness.all_text();
  }
}

TEST_F(windows_test, self_stats_show_only_question_marks_without_a_line_and_hide_columns) {
  hit(target_id, 1000, 3000);
  hit(other_id, 1001, 2000);
  dps_params* p = dps_p();
  dps->visible = 1;
  p->no_damage = p->no_healing = 1;
  draw(dps);
  EXPECT_TRUE(has_text("???", "dps")) << harness.all_text();
  // With both lines off nothing is left to show, so the labels, the figures and even the dashes
  // must be missing.
  for (const char* gone : {"damage", "healing", "-/s", "300/s", "500/s"}) EXPECT_FALSE(has_text(gone, "dps")) << gone;
  // a barrier line is a line
  p->barrier = 1;
  draw(dps);
  EXPECT_FALSE(has_text("???"));
  EXPECT_TRUE(has_text("barrier"));
  // the columns and the labels go one by one
  p->no_damage = p->no_healing = p->barrier = 0;
  p->no_target = 1;
  draw(dps);
  EXPECT_FALSE(has_text("300/s"));
  EXPECT_TRUE(has_text("500/s"));
  p->no_target = 0;
  p->no_cleave = 1;
  // Hiding the labels leaves the figures, so the target's 300/s is still expected below while the
  // word "damage" is not.
  p->no_labels = 1;
  draw(dps);
  EXPECT_TRUE(has_text("300/s"));
  EXPECT_FALSE(has_text("500/s"));
  EXPECT_FALSE(has_text("damage"));
}

TEST_F(windows_test, self_stats_hover_gives_the_total_and_duration_and_short_fights_divide_by_one) {
  hit(target_id, 1000, 3000);
  dps->visible = 1;
  draw(dps);
  located value = locate("300/s", "dps");
  ASSERT_TRUE(value.found) << harness.all_text();
  // A few pixels in from the glyph's corner, so the point lies on the figure and not on its edge.
  harness.mouse = ImVec2(value.x + 3, value.y + 3);
  draw(dps);
  draw(dps);
  EXPECT_TRUE(has_text("3000, 10s")) << harness.all_text();
  // no tooltip in totals mode
  dps_p()->totals = 1;
  draw(dps);
  value = locate("3000", "dps");
  ASSERT_TRUE(value.found) << harness.all_text();
  harness.mouse = ImVec2(value.x + 3, value.y + 3);
  draw(dps);
  draw(dps);
  EXPECT_FALSE(harness.find_text(", 10s")) << harness.all_text();
  // a fight of 0.4 s counts as one second
  dps_p()->totals = 0;
  // The strike at 1000 ms lies right at the start of the shortened fight and still counts.
  // Dividing by the real 0.4 s would give 7500/s, while the minimum of one second gives 3000/s.
  agent->last_hit_time = fight_start + 1400;
  agent->combat_enter_time = fight_start + 1000;
  // Without this the draw could come within the refresh period and still show figures for the ten
  // second fight.
  stale();
  draw(dps);
  EXPECT_TRUE(has_text("3000/s")) << harness.all_text();
}

TEST_F(windows_test, self_stats_refresh_at_most_every_100_ms) {
  // With the clock set by hand, both frames of a draw see the same time, and the refresh depends
  // on nothing but the steps below.
  fake_clock clock(50000);
  hit(target_id, 1000, 3000);
  dps->visible = 1;
  draw(dps);
  EXPECT_TRUE(has_text("300/s")) << harness.all_text();
  hit(target_id, 1001, 1000, 4000);
  // At 99 ms the new strike is not in the figure yet. One more millisecond reaches the period, and
  // 4000 over ten seconds reads as 400/s.
  fake_clock::now += 99;
  draw(dps);
  EXPECT_TRUE(has_text("300/s")) << harness.all_text();
  fake_clock::now += 1;
  draw(dps);
  EXPECT_TRUE(has_text("400/s")) << harness.all_text();
  // the agent's damage summary copy gives the fight's length
  EXPECT_EQ(agent->summary.seconds, 10.0f);
}

TEST_F(windows_test, self_stats_mark_a_viewed_segment) {
  // The segment has its own pool and its own five seconds: 1000 damage gives 200/s. The agent's
  // pool is empty here and its fight is ten seconds long, so 200/s can only come from the segment.
  // The asterisk marks the figure as that of a viewed segment.
  agent_fight_segment segment = {};
  segment.start_ms = fight_start;
  segment.end_ms = fight_start + 5000;
  segment.pool = new_item_pool(16, sizeof(combat_event));
  combat_event e = strike(self_id, target_id, 1000, 1000, fight_start + 100);
  append_pool_item(segment.pool, &out_foe(e));
  agent->viewed_segment = &segment;
  dps->visible = 1;
  draw(dps);
  EXPECT_TRUE(has_text("200/s*")) << harness.all_text();
  // The segment is on the stack, so the agent must let go of it before the test returns.
  agent->viewed_segment = nullptr;
}

TEST_F(windows_test, without_a_valid_self_agent_no_window_is_drawn_and_every_push_is_popped) {
  hit(target_id, 1000, 3000);
  dps_params* p = dps_p();
  // The fractions are picked to round in different directions, 4.4 down to 4 and 2.6 up to 3, so
  // that neither truncating nor rounding up would pass.
  p->padding[0] = 4.4f;
  p->padding[1] = 2.6f;
  p->no_background = 1;
  skills_params* q = skills_p();
  q->padding[0] = 3;
  q->no_background = 1;
  dps->visible = skills->visible = 1;
  ctx->in_use[self_instance] = 0;
  g_main_state.present_count++;
  // The windows are drawn directly in one frame, both in the same one, so a style push left over
  // by the first would not go unseen behind the second.
  harness.frame([&] {
    dps->draw(dps, 1, 0);
    skills->draw(skills, 1, 0);
  });
  EXPECT_EQ(harness.window("dps"), nullptr);
  EXPECT_EQ(harness.window("skills"), nullptr);
  // valid again: both draw, padded by the rounded values (the frame checks the stacks)
  ctx->in_use[self_instance] = 1;
  g_main_state.present_count++;
  harness.frame([&] {
    dps->draw(dps, 1, 0);
    skills->draw(skills, 1, 0);
  });
  ImGuiWindow* w = harness.window("dps");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->WindowPadding.x, 4.0f);
  EXPECT_EQ(w->WindowPadding.y, 3.0f);
  // The rounded padding is also written back to the params and not just used for drawing.
  EXPECT_EQ(p->padding[1], 3.0f);
  EXPECT_NE(harness.window("skills"), nullptr);
  // a closed window draws nothing at all
  dps->visible = 0;
  draw(dps);
  EXPECT_EQ(harness.window("dps"), nullptr);
}

TEST_F(windows_test, the_self_stats_menu_boxes_show_the_inverted_bytes_and_set_them) {
  hit(target_id, 1000, 3000);
  dps->visible = 1;
  auto drawing = [&] {
    g_main_state.present_count++;
    dps->draw(dps, 1, 0);
  };
  harness.frame(drawing);
  ImGuiWindow* w = harness.window("dps");
  ASSERT_NE(w, nullptr);
  // A point just inside the lower left corner, taken from the window's actual position and size
  // because the size follows from its content.
  right_click(ImVec2(w->Pos.x + 5, w->Pos.y + w->Size.y - 5), drawing);
  harness.frame(drawing);
  const drawn_item* damage = harness.item("damage");
  const drawn_item* total = harness.item("total");
  ASSERT_TRUE(damage && total) << harness.all_text();
  // Most settings are stored as "no_" bytes, so a zero byte shows as a ticked box. The total box
  // stands for its byte directly and starts unticked.
  EXPECT_TRUE(damage->flags & ImGuiItemStatusFlags_Checked);
  EXPECT_FALSE(total->flags & ImGuiItemStatusFlags_Checked);
  harness.click(total->box.GetCenter(), drawing);
  EXPECT_EQ(dps_p()->totals, 1);
  // Looked up only now, because the click has drawn further frames and the menu's items were
  // recorded anew.
  const drawn_item* cleave = harness.item("cleave");
  ASSERT_NE(cleave, nullptr);
  harness.click(cleave->box.GetCenter(), drawing);
  EXPECT_EQ(dps_p()->no_cleave, 1);
}

// ---- skills ----

TEST_F(windows_test, a_zero_params_blob_lists_ten_rows_in_a_300_pixel_window) {
  // Twelve skills from 6000 down to 500, in steps of 500, add up to 39000. The biggest one's share
  // is 6000 / 39000, or 15.4%, and two rows more than the default ten are there to be cut off by
  // the list's height.
  for (uint32_t i = 0; i < 12; i++) hit(target_id, 1000 + i, 500 * (12 - i));
  skills->visible = 1;
  draw(skills);
  ImGuiWindow* w = harness.window("skills");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->Size.x, 300.0f);
  EXPECT_EQ(skills_p()->max_rows, 10);
  EXPECT_EQ(skills_p()->width, 300);
  ImGuiWindow* list = nullptr;
  // ImGui builds a child window's name from the parent's name and an id, so the list is found by a
  // part of its name.
  for (ImGuiWindow* c : harness.context->Windows)
    if (strstr(c->Name, "skillslist")) list = c;
  ASSERT_NE(list, nullptr);
  float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_EQ(list->Size.y, ceilf(10 * line));
  // the biggest first, with the share of the damage
  located first = locate("skill 1000"), second = locate("skill 1001");
  ASSERT_TRUE(first.found && second.found) << harness.all_text();
  EXPECT_LT(first.y, second.y);
  EXPECT_TRUE(has_text("6000 (15.4%)")) << harness.all_text();
  // one line high when one row is shown at most; the list scrolls
  skills_p()->max_rows = 1;
  draw(skills);
  draw(skills);
  for (ImGuiWindow* c : harness.context->Windows)
    if (strstr(c->Name, "skillslist")) list = c;
  EXPECT_EQ(list->Size.y, ceilf(line));
  // The limit cuts the height of the list, not its content: all rows are still laid out and can be
  // scrolled to.
  EXPECT_GT(list->ContentSize.y, list->Size.y);
}

TEST_F(windows_test, the_skills_list_with_no_rows_or_one_row) {
  skills->visible = 1;
  draw(skills);
  EXPECT_TRUE(has_text("No skills logged")) << harness.all_text();
  hit(target_id, 1005, 800);
  // The refresh time that counts for the list is the one in the self stats window's state. Zeroing
  // it makes the next draw pick up the strike just added.
  static_cast<dps_state*>(get_panel_state(dps, dps_state_bytes))->last_refresh = 0;
  draw(skills);
  EXPECT_EQ(count_text("skill 1005"), 1) << harness.all_text();
  EXPECT_TRUE(has_text("800 (100.0%)")) << harness.all_text();
  // the incoming side has nothing yet
  skills_p()->incoming = 1;
  draw(skills);
  EXPECT_TRUE(has_text("No skills logged"));
}

// ---- metrics ----

uint64_t fixture_frame_rate = 60;
// Kept at namespace scope because the readouts are called through plain function addresses, which
// cannot carry any state of the fixture.
uint64_t fixture_ping = 45, fixture_baseline = 40;
// Answers for one pair of arguments and gives 0 for others, so a call with the wrong arguments
// shows up as a frame rate of 0.
uint64_t read_frame_rate(uint32_t a, uint32_t b) { return a == 4 && b == 3 ? fixture_frame_rate : 0; }
uint64_t read_ping(uint64_t* ping, uint64_t* baseline) {
  *ping = fixture_ping;
  *baseline = fixture_baseline;
  return 1;
}

// Adds the game readouts and a clock that stands still to the base fixture. The clock is a member
// and therefore exists before SetUp runs, which set_tick_rate needs for its time stamps.
class metrics_test : public windows_test {
 protected:
  void SetUp() override {
    windows_test::SetUp();
    g_main_state.game_functions.slots[gfs_frame_rate] = reinterpret_cast<uint64_t>(read_frame_rate);
    g_main_state.game_functions.slots[gfs_ping] = reinterpret_cast<uint64_t>(read_ping);
    fixture_frame_rate = 60;
    fixture_ping = 45;
    fixture_baseline = 40;
    set_tick_rate(25);
    g_main_state.thread_stats[2].passes_per_second = 100;
    metrics->visible = 1;
    // Zeroed params mean an empty format and all colours on, the state each test starts from.
    memset(metrics_p(), 0, sizeof(metrics_params));
  }
  // A measured rate: a window of 1000 ms over that many ticks, reported now.
  void set_tick_rate(uint32_t rate) {
    main_state& m = g_main_state;
    // The rate comes out of two tick and time pairs: 1025 - 1000 ticks over 1000 ms make 25 per
    // second. The last tick is stamped with the current time, so the rate has age 0 until the
    // clock is moved.
    m.window_start_time = clock.now - 1000;
    m.window_time = clock.now;
    m.window_start_tick = 1000;
    m.window_tick = 1000 + rate;
    m.last_tick_time = clock.now;
  }
  void format(const char* text) { snprintf(metrics_p()->format, metrics_format_bytes, "%s", text); }
  // The run holding the text, and the colour of its first glyph of it.
  ImU32 colour_of(const std::string& text) {
    // Takes the first place where the text occurs, even inside a longer word. A missing text fails
    // the test but does not stop it, and the colour returned is then 0.
    for (const drawn_text& t : harness.texts()) {
      size_t at = t.text.find(text);
      if (at != std::string::npos) return t.colours[at];
    }
    ADD_FAILURE() << text << " not drawn:\n" << harness.all_text();
    return 0;
  }
  fake_clock clock{100000};
};

TEST_F(metrics_test, an_empty_format_shows_frame_rate_ping_and_tick_rate_lines) {
  draw(metrics);
  std::vector<drawn_text> runs = texts_of("metrics");
  ASSERT_EQ(runs.size(), 3u) << harness.all_text();
  EXPECT_EQ(runs[0].text, "F:60");
  EXPECT_EQ(runs[1].text, "P:45");
  EXPECT_EQ(runs[2].text, "R:25");
  EXPECT_LT(runs[0].pos.y, runs[1].pos.y);
  EXPECT_LT(runs[1].pos.y, runs[2].pos.y);
  EXPECT_STREQ(metrics_p()->format, metrics_default_format);
  EXPECT_EQ(harness.window("metrics")->Flags & ImGuiWindowFlags_NoTitleBar, ImGuiWindowFlags_NoTitleBar);
}

TEST_F(metrics_test, formats_expand_their_codes_and_copy_everything_else) {
  struct format_case {
    const char* format;
    std::vector<std::string> lines;
  };
  fixture_frame_rate = 5000000000ull;  // more than 32 bits
  // The doubled backslash puts a backslash and an n into the format, as a user would type it, and
  // the window turns the pair into a line break. An unknown code such as @5, an unknown escape and
  // a lone @ are copied as they are. An empty line gives no run, so the last case has two runs for
  // three lines.
  const format_case cases[] = {
      {"@1 fps", {"5000000000 fps"}},
      {"@4/s\\n@5 \\x @", {"100/s", "@5 \\x @"}},
      {"a\\n\\nb", {"a", "b"}},
  };
  for (const format_case& c : cases) {
    format(c.format);
    draw(metrics);
    std::vector<drawn_text> runs = texts_of("metrics");
    ASSERT_EQ(runs.size(), c.lines.size()) << c.format << "\n" << harness.all_text();
    for (size_t i = 0; i < runs.size(); i++) EXPECT_EQ(runs[i].text, c.lines[i]) << c.format;
  }
  // an empty middle line still takes its line
  format("a\\n\\nb");
  draw(metrics);
  std::vector<drawn_text> runs = texts_of("metrics");
  float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_NEAR(runs[1].pos.y - runs[0].pos.y, 2 * line, line / 2);
}

TEST_F(metrics_test, a_format_from_the_ini_ends_at_its_block) {
  // Fills the block to its last byte without a terminator. Drawing has to put one in the last byte
  // before the text is used as a string, which leaves one character less than the block holds.
  memset(metrics_p()->format, 'x', metrics_format_bytes);
  draw(metrics);
  EXPECT_EQ(metrics_p()->format[metrics_format_bytes - 1], 0);
  EXPECT_TRUE(has_text(std::string(metrics_format_bytes - 1, 'x'))) << harness.all_text();
}

TEST_F(metrics_test, ping_spikes_are_red) {
  struct ping_case {
    uint64_t ping, baseline;
    uint8_t off;
    bool red;
  };
  // Each of the last three cases changes one thing that keeps a ping plain: a baseline of 0, a
  // ping of 100 against a baseline of 50, and the colouring switched off.
  const ping_case cases[] = {{120, 50, 0, true}, {120, 0, 0, false}, {100, 50, 0, false}, {120, 50, 1, false}};
  ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
  for (const ping_case& c : cases) {
    fixture_ping = c.ping;
    fixture_baseline = c.baseline;
    metrics_p()->no_ping_colour = c.off;
    format("@2ms");
    draw(metrics);
    std::string shown = std::to_string(c.ping);
    EXPECT_EQ(colour_of(shown), c.red ? markup_colour(0xFF6060) : plain) << c.ping << "/" << c.baseline;
    // The colour ends with the number, so the text after the code is plain even in a spike.
    EXPECT_EQ(colour_of("ms"), plain);
  }
}

TEST_F(metrics_test, the_tick_rate_is_coloured_by_how_far_it_falls) {
  struct rate_case {
    uint32_t rate;
    uint32_t age_ms;
    uint8_t off;
    int32_t colour;  // -1 plain
  };
  // The rows sit on the edges: 22 is still plain and 21 yellow, 19 is red, and a rate turns grey
  // at an age of 8000 ms but not at 7999. The last row has a red rate with the colouring switched
  // off.
  const rate_case cases[] = {{21, 0, 0, 0xFFFF60}, {19, 0, 0, 0xFF6060}, {25, 0, 0, -1}, {22, 0, 0, -1},
                             {25, 8000, 0, 0xA0A0A0}, {25, 7999, 0, -1}, {19, 0, 1, -1}};
  ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
  format("@3");
  for (const rate_case& c : cases) {
    set_tick_rate(c.rate);
    // Moving the clock after the rate is set ages it. The clock is not set back, which does no
    // harm, as the next case stamps its rate with the new time.
    fake_clock::now += c.age_ms;
    metrics_p()->no_tick_colour = c.off;
    draw(metrics);
    EXPECT_EQ(colour_of(std::to_string(c.rate)), c.colour < 0 ? plain : markup_colour((uint32_t)c.colour))
        << c.rate << " after " << c.age_ms << " ms";
  }
  // without a measured rate: 0, uncoloured; a stopped agent thread is red
  g_main_state.window_tick = g_main_state.window_start_tick = 0;
  g_main_state.thread_stats[2].passes_per_second = 0;
  format("@3 @4");
  draw(metrics);
  EXPECT_TRUE(has_text("0 0")) << harness.all_text();
  std::vector<drawn_text> runs = texts_of("metrics");
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].colours[0], plain);
  // The text is "0 0", so index 0 is the tick rate and index 2, after the space, the agent
  // thread's figure.
  EXPECT_EQ(runs[0].colours[2], markup_colour(0xFF6060));
}

TEST_F(metrics_test, hovering_shows_the_server_map_movement_and_memory_lines) {
  main_state& m = g_main_state;
  m.map_id = 1234;
  m.shard_id = 5;
  m.shard_hex = 0xAB;
  m.map_level = 80;
  // The offset is stored unsigned, so -3 wraps to a huge number. The tooltip has to read it as
  // signed again to show "(-3s)".
  m.time_offset = (uint64_t)(int64_t)-3;
  draw(metrics);
  located line = locate("F:60");
  ASSERT_TRUE(line.found) << harness.all_text();
  harness.mouse = ImVec2(line.x + 2, line.y + 2);
  draw(metrics);
  draw(metrics);
  std::string all = harness.all_text();
  for (const char* wanted : {"Map ID: 1234 (5:abh)", "Map Level: 80", "(-3s)", "Dist cbt: 0u (0u)", "Mem krx: "})
    EXPECT_NE(all.find(wanted), std::string::npos) << wanted << "\n" << all;
  m.map_level = 0;
  draw(metrics);
  EXPECT_EQ(harness.all_text().find("Map Level"), std::string::npos);
  // The main state outlives the test, so the map values go back to zero for the tests that follow.
  m.map_id = 0;
  m.shard_id = m.shard_hex = 0;
  m.time_offset = 0;
}

// ---- the log and errors windows ----

class log_test : public windows_test {
 protected:
  void SetUp() override {
    windows_test::SetUp();
    message_log* messages = get_message_log();
    init_message_log(messages);
    // every channel starts empty
    for (record_ring* ring : messages->rings) {
      for (uint32_t i = 0; i < ring->slot_count; i++) memset(ring->slots[i], 0, sizeof(message_entry));
      ring->next_index = 0;
    }
    prepare_log_window();
    memset(log_p(), 0, sizeof(log_params));
    log->visible = 1;
    suppress_messages = 0;
  }
  // The default kind lies outside the kinds 0 to 12 that the tests hide or treat specially, so a
  // plain message is listed whatever the boxes say. A failed ASSERT leaves only this helper, not
  // the calling test.
  void message(uint32_t channel, const char* text, uint32_t kind = 0xFFFF) {
    message_entry* entry = add_message(get_message_log(), channel, "%s", text);
    ASSERT_NE(entry, nullptr);
    entry->kind = kind;
  }
  std::vector<std::string> listed() {
    std::vector<std::string> found;
    // Reads only the child window with the messages, so channel names and box labels of the same
    // window are not taken for log lines.
    for (const drawn_text& t : harness.texts())
      if (t.window.find("logmessages") != std::string::npos) found.push_back(t.text);
    return found;
  }
  bool listed_has(const std::string& text) {
    for (const std::string& t : listed())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST_F(log_test, the_filter_keeps_what_contains_it_and_lines_shows_the_newest) {
  message(0, "a hit");
  message(0, "a miss");
  message(0, "Hit it");
  // The match is case sensitive: "hit" keeps "a hit" and drops "Hit it".
  strcpy(static_cast<log_state_head*>(log->state)->filter, "hit");
  draw(log);
  EXPECT_TRUE(listed_has("a hit"));
  EXPECT_FALSE(listed_has("a miss"));
  EXPECT_FALSE(listed_has("Hit it"));
  static_cast<log_state_head*>(log->state)->filter[0] = 0;
  for (int i = 0; i < 5; i++) message(0, ("line " + std::to_string(i)).c_str());
  log_p()->lines = 2;
  draw(log);
  std::vector<std::string> shown = listed();
  ASSERT_EQ(shown.size(), 2u) << harness.all_text();
  // oldest first, each after its time text
  EXPECT_NE(shown[0].find("line 3"), std::string::npos);
  EXPECT_NE(shown[1].find("line 4"), std::string::npos);
  // 0 is 100 lines, above 2048 is 2040
  struct lines_case {
    int32_t given, kept;
  };
  // The limit may be exceeded by one case only: 2048 itself is kept, while anything tried above it
  // drops to 2040, not to 2048.
  for (lines_case c : {lines_case{0, 100}, lines_case{5000, 2040}, lines_case{2048, 2048}}) {
    log_p()->lines = c.given;
    draw(log);
    EXPECT_EQ(log_p()->lines, c.kept) << c.given;
  }
}

TEST_F(log_test, kinds_are_hidden_by_their_bytes_and_kind_0_never) {
  // The word after the number ends it, so a search for "kind 1 text" does not also find the lines
  // of kinds 10, 11 and 12.
  for (uint32_t kind = 0; kind <= 12; kind++) message(1, ("kind " + std::to_string(kind) + " text").c_str(), kind);
  log_params* p = log_p();
  p->channel = 1;
  struct hide_case {
    // A pointer to member lets each row of the table name the byte it sets, so one loop can test
    // them all.
    uint8_t log_params::*byte;
    std::vector<uint32_t> hidden;
  };
  const hide_case cases[] = {
      {&log_params::hide_statechange, {1}},   {&log_params::hide_activation, {2, 10}},
      {&log_params::hide_buffremove, {3}},    {&log_params::hide_buffapply, {4}},
      {&log_params::hide_buffdamage, {5}},    {&log_params::hide_kind_6, {6}},
      {&log_params::hide_strikedamage, {7}},  {&log_params::hide_kind_8, {8}},
      {&log_params::hide_defiance, {9}},      {&log_params::hide_crowdcontrol, {11}},
  };
  for (const hide_case& c : cases) {
    p->*c.byte = 1;
    draw(log);
    for (uint32_t kind = 0; kind <= 12; kind++) {
      // All thirteen kinds are checked for each byte, so a byte that hides too much fails as well.
      // Kinds 0 and 12 are in no row and must stay listed throughout.
      bool hidden = std::find(c.hidden.begin(), c.hidden.end(), kind) != c.hidden.end();
      EXPECT_EQ(listed_has("kind " + std::to_string(kind) + " text"), !hidden) << "kind " << kind;
    }
    // Cleared again so that the next row tests its own byte alone.
    p->*c.byte = 0;
  }
}

TEST_F(log_test, channels_are_listed_by_name_selected_by_a_click_and_checked_before_use) {
  message(3, "an engine line");
  draw(log);
  for (const char* name : {"combat local", "combat area (self)", "combat area (squad)", "engine", "extension"})
    EXPECT_TRUE(has_text(name)) << name << "\n" << harness.all_text();
  // the errors channel is listed once the errors window named it
  EXPECT_FALSE(has_text("errors"));
  // the combat channels show the kind boxes
  EXPECT_TRUE(has_text("events"));
  EXPECT_NE(harness.item("statechange"), nullptr);
  located engine = locate("engine");
  ASSERT_TRUE(engine.found);
  harness.click(ImVec2(engine.x + 3, engine.y + 3), [&] {
    g_main_state.present_count++;
    log->draw(log, 1, 0);
  });
  EXPECT_EQ(log_p()->channel, 3);
  draw(log);
  EXPECT_TRUE(listed_has("an engine line"));
  EXPECT_FALSE(has_text("events"));
  EXPECT_EQ(harness.item("statechange"), nullptr);
  // a byte naming no listed channel, in range or not, falls back to channel 0
  for (uint8_t channel : {uint8_t(5), uint8_t(10), uint8_t(11), uint8_t(200), uint8_t(255)}) {
    // Written straight into the params, past the list of names, as a stored value would be. The
    // draw has to correct it before it is used to pick a channel.
    log_p()->channel = channel;
    draw(log);
    EXPECT_EQ(log_p()->channel, 0) << int(channel);
  }
}

TEST_F(log_test, channel_names_follow_the_language_file) {
  // The table is shared by the whole process, so the old text is kept and put back at the end.
  const char* before = get_ui_text(805);
  g_main_state.string_table[805] = "Motor";
  draw(log);
  EXPECT_TRUE(has_text("Motor")) << harness.all_text();
  EXPECT_FALSE(has_text("engine"));
  g_main_state.string_table[805] = before;
}

TEST_F(log_test, the_log_follows_new_messages_only_while_scrolled_to_the_end) {
  // Eighty messages are more than the window can show but fewer than the default limit of 100
  // lines, so the limit drops none of them.
  for (int i = 0; i < 80; i++) message(0, ("message " + std::to_string(i)).c_str());
  auto child = [&]() -> ImGuiWindow* {
    for (ImGuiWindow* w : harness.context->Windows)
      if (strstr(w->Name, "logmessages")) return w;
    return nullptr;
  };
  // a window of 200 pixels shows some of the 80 lines
  auto draw = [&](panel* window) {
    g_main_state.present_count++;
    harness.frame([&] {
      // The size applies to the next window begun, so it has to be set again in every frame, just
      // before the draw. That is why this lambda stands in for the fixture's draw.
      ImGui::SetNextWindowSize(ImVec2(600, 200), ImGuiCond_Always);
      window->draw(window, 1, 0);
    });
  };
  // ImGui knows the height of the content only from the frame before, so the list needs a few
  // frames to reach its end.
  for (int i = 0; i < 3; i++) draw(log);
  ImGuiWindow* list = child();
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->ScrollMax.y, 0);
  EXPECT_EQ(list->Scroll.y, list->ScrollMax.y);
  // scrolled up, it stays where it is
  ImGui::SetScrollY(list, 10);
  // A frame is drawn before the new message arrives, so the scroll position is in effect by then
  // and the list is no longer at its end.
  draw(log);
  message(0, "one more");
  draw(log);
  draw(log);
  EXPECT_EQ(list->Scroll.y, 10.0f);
  // without auto scroll even the end does not follow
  log_p()->no_auto_scroll = 1;
  ImGui::SetScrollY(list, list->ScrollMax.y);
  draw(log);
  // The list is at its end here. The five messages that follow make the content longer, so an
  // unchanged position is then short of the new end.
  float end = list->Scroll.y;
  for (int i = 0; i < 5; i++) message(0, "later");
  draw(log);
  draw(log);
  EXPECT_EQ(list->Scroll.y, end);
  EXPECT_LT(list->Scroll.y, list->ScrollMax.y);
}

TEST_F(log_test, the_errors_window_lists_channel_9_newest_first) {
  message(9, "first error");
  // Kind 0 marks a message as old, and it sits between the other two so that its absence is not a
  // matter of position.
  message(9, "an old one", 0);
  message(9, "second error");
  g_main_state.present_count++;
  // The whole registry is drawn once, as in a normal frame, before the errors window is looked up
  // and drawn alone.
  harness.frame([&] { draw_panels(&g_panel_registry); });
  panel* errors = find_panel(&g_panel_registry, "hookerr");
  ASSERT_NE(errors, nullptr);
  draw(errors);
  EXPECT_STREQ(errors->title, "kestrix###hookerr");
  std::vector<drawn_text> runs = texts_of("hookerr");
  const drawn_text* second = nullptr;
  const drawn_text* first = nullptr;
  for (const drawn_text& t : runs) {
    if (t.text.find("second error") != std::string::npos) second = &t;
    if (t.text.find("first error") != std::string::npos) first = &t;
    EXPECT_EQ(t.text.find("an old one"), std::string::npos);
  }
  ASSERT_TRUE(first && second) << harness.all_text();
  // The newer message has the smaller y, so it stands above the older one, the opposite of the log
  // window's order.
  EXPECT_LT(second->pos.y, first->pos.y);
  // messages of kind 0 show with "show old messages"
  *static_cast<uint8_t*>(errors->state) = 1;
  draw(errors);
  EXPECT_TRUE(harness.find_text("an old one"));
  // the log window lists the errors channel by now
  draw(log);
  EXPECT_TRUE(has_text("errors")) << harness.all_text();
}

}  // namespace

// The agent detail window in the frame harness: opening from an area stats
// window with its defaults, the refresh on the stats worker (and requests
// for windows released since), the title and its range text, the title-bar
// buttons, "Agent was removed" and the other early ways out (which leave the
// style stacks and the agent's lock as they were), the summary column from
// a real fight summary, the lists, the log with its limit and filters, the
// context menu, the hover window feeding the area windows' tooltip extras,
// and the release after the close.
#include "ui/detail_fixture.h"

#include <cmath>

#include "combat/fight_summary.h"
#include "foundation/format.h"
#include "foundation/timing.h"
#include "imgui_internal.h"
#include "ui/area_stats.h"
#include "ui/placement.h"

namespace {

combat_event hit(uint64_t src, uint64_t dst, int32_t value, uint64_t at, uint32_t skill_id = 42) {
  combat_event e = strike(src, dst, skill_id, value, fight_start + at);
  return out_foe(e);
}
combat_event taken(uint64_t src, uint64_t dst, int32_t value, uint64_t at, uint32_t skill_id = 43) {
  combat_event e = strike(src, dst, skill_id, value, fight_start + at);
  return in_foe(e);
}

// A thread's hold on an agent's lock, seen from outside.
bool lock_is_free(agent_record* a) { return a->lock.OwningThread == nullptr && a->lock.RecursionCount == 0; }

class detail_window : public detail_test {
 protected:
  agent_record* a = nullptr;
  panel* w = nullptr;
  detail_state* s = nullptr;
  uint32_t (*kept_tick)() = nullptr;
  static inline uint32_t now_ms = 0;

  void SetUp() override {
    detail_test::SetUp();
    kept_tick = tick_source;
    skill(42, "Slash");
    skill(43, "Bite");
    skill(44, "Bolt");
    a = member("Alpha");
    for (int i = 0; i < 4; i++) add(a, hit(a->id, 1, 1000, 1000 + 2000 * i));
    add(a, hit(a->id, 1, 3000, 1500, 44));
    add(a, taken(1, a->id, 500, 2500));
    record_refreshes();
    w = open(a);
    s = state(w);
    worker.drain();
  }
  void TearDown() override {
    tick_source = kept_tick;
    detail_test::TearDown();
  }

  void put_mouse(ImVec2 at) { harness.mouse = at; }
  // A left click at a point over three frames, then one more.
  void click(panel* p, ImVec2 at) {
    put_mouse(at);
    draw(p);
    harness.mouse_down = true;
    draw(p);
    harness.mouse_down = false;
    draw(p);
    draw(p);
  }
  void click_item(panel* p, const std::string& label) {
    const drawn_item* item = harness.item(label);
    ASSERT_NE(item, nullptr) << "no item " << label;
    click(p, item->box.GetCenter());
  }
  // The right button on a point of the window.
  void open_menu(panel* p, ImVec2 at) {
    put_mouse(at);
    draw(p);
    ImGui::GetIO().MouseDown[1] = true;
    draw(p);
    ImGui::GetIO().MouseDown[1] = false;
    draws(p, 2);
  }
  void open_menu(panel* p) {
    ImGuiWindow* gw = gui_window(p);
    ASSERT_NE(gw, nullptr);
    open_menu(p, ImVec2(gw->Pos.x + gw->Size.x - 30, gw->Pos.y + gw->Size.y - 12));
  }
  // The colours of the glyphs drawn inside a box.
  std::vector<ImU32> glyph_colours_in(const ImRect& box) {
    std::vector<ImU32> found;
    for (const drawn_text& t : harness.texts())
      for (size_t i = 0; i < t.xs.size(); i++)
        if (box.Contains(ImVec2(t.xs[i] + 1, t.pos.y + 1))) found.push_back(t.colours[i]);
    return found;
  }
  static ImU32 core_colour(uint32_t row) {
    const colour_row& c = g_colour_tables.core[row];
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
  }
  // The runs that are exactly this text.
  int count_runs(const std::string& text) {
    int n = 0;
    for (const drawn_text& t : harness.texts()) n += t.text == text;
    return n;
  }
  // The log lines the log tab takes now.
  uint32_t log_lines(panel* p, const char* filter = nullptr) {
    uint32_t n = 0;
    harness.frame([&] {
      ImGui::Begin("log");
      n = draw_detail_log(p, filter ? filter : state(p)->log_filter);
      ImGui::End();
    });
    return n;
  }
};

// ---- opening ----

TEST_F(detail_window, an_area_stats_window_hands_its_detail_defaults_to_a_new_window) {
  panel* area = get_or_create_chcli(&g_panel_registry, 0);
  panel* other = get_or_create_chcli(&g_panel_registry, 1);
  chcli_params* p = static_cast<chcli_params*>(area->params);
  p->no_scroll_bar = 1;
  p->no_index = 1;
  p->detail_friendly = 1;
  p->detail_incoming = 1;
  p->detail_activation = 1;
  p->detail_buffremove = 1;
  p->detail_buffapply = 1;
  p->detail_no_buffdamage = 1;
  p->detail_no_strikedamage = 1;
  p->detail_no_minion = 1;
  p->detail_detailed = 1;
  p->detail_no_defiance = 1;
  p->detail_no_cc = 1;
  p->detail_hidden_buffs = 1;
  p->detail_no_target = 1;
  p->detail_stride_ms = 2500;
  p->account_names = 1;
  p->squad_duration = 1;
  memcpy(p->exclusions, "\1\0\1\0\0\1", 6);
  static_cast<chcli_params*>(other->params)->detail_stride_ms = 9000;

  auto expect_defaults = [&](const detail_state* d, const char* how) {
    EXPECT_EQ(d->no_scroll_bar, 1) << how;
    EXPECT_EQ(d->no_index, 1) << how;
    EXPECT_EQ(d->friendly, 1) << how;
    EXPECT_EQ(d->incoming, 1) << how;
    EXPECT_EQ(d->activation + d->buffremove + d->buffapply, 3) << how;
    EXPECT_EQ(d->no_buffdamage + d->no_strikedamage + d->no_minion + d->detailed, 4) << how;
    EXPECT_EQ(d->no_defiance + d->no_cc + d->hidden_buffs + d->no_target, 4) << how;
    EXPECT_EQ(d->stride_ms, 2500) << how;
    EXPECT_EQ(d->account_names, 1u) << how;
    EXPECT_EQ(d->squad_mode, 1u) << how;
    EXPECT_EQ(memcmp(d->exclusions, "\1\0\1\0\0\1", 6), 0) << how;
  };
  // from the window named as the source
  agent_record* b = member("Bravo");
  panel* named = open_detail_window(&g_panel_registry, b, area, area, 0);
  expect_defaults(state(named), "named source");
  // without a source: the first area stats window of the list
  agent_record* c = member("Charlie");
  panel* first = open_detail_window(&g_panel_registry, c, nullptr, nullptr, 0);
  expect_defaults(state(first), "first area window");

  // each window has its slot number, its link and a refresh of its own
  detail_state* ds = state(named);
  EXPECT_EQ(b->detail_window, named);
  EXPECT_EQ(ds->agent, b);
  EXPECT_EQ(ds->agent_id, b->id);
  EXPECT_EQ(*ds->list_node, (int32_t)named->id) << "the slot holds the window's id while it is open";
  EXPECT_NE(ds->number, state(first)->number);
  EXPECT_NE(std::find(queued_refreshes().begin(), queued_refreshes().end(), named->state), queued_refreshes().end());
  worker.drain();
  EXPECT_GT(state(first)->summary.seconds, 0) << "the opening's refresh ran on the worker";

  // the window's own search texts are emptied when an area window opens it again
  draw(named);
  strcpy(ds->skill_filter, "sla");
  strcpy(ds->target_filter, "boss");
  strcpy(ds->log_filter, "Bite");
  EXPECT_EQ(open_detail_window(&g_panel_registry, b, area, area, 0), named);
  EXPECT_STREQ(ds->skill_filter, "");
  EXPECT_STREQ(ds->target_filter, "");
  EXPECT_STREQ(ds->log_filter, "Bite");
}

// ---- the refresh ----

TEST_F(detail_window, the_refresh_rebuilds_lists_summaries_and_series_with_the_window_s_choices) {
  // the opening's refresh: the whole fight of the agent's events
  ASSERT_NE(s->skill_rows.rows[side_out_foe], nullptr);
  EXPECT_EQ(s->skill_rows.row_count[side_out_foe], 2u) << "Slash and Bolt";
  EXPECT_FLOAT_EQ(s->summary.seconds, 10);
  EXPECT_FLOAT_EQ(s->fight.own.strike, 7000);
  EXPECT_FLOAT_EQ(s->fight.incoming.strike, 500);
  EXPECT_NE(s->damage_series, nullptr);
  EXPECT_EQ(s->skill_counts, nullptr) << "no skill selected: no skill series";
  // the exclusions give the mask, and selections their series
  s->exclusions[0] = 1;
  s->selected_skill = 43;
  s->graph_target = 2;
  queue_detail_refresh(s);
  worker.drain();
  EXPECT_NE(s->exclusion_mask, 0);
  EXPECT_NE(s->skill_counts, nullptr);
  EXPECT_NE(s->target_series, nullptr);
  EXPECT_EQ(s->buff_stacks, nullptr);
}

TEST_F(detail_window, the_worker_pass_refreshes_open_windows_every_950_ms) {
  tick_source = [] { return now_ms; };
  now_ms = 100000;
  auto refreshed = [&](panel* p) {
    state(p)->summary.seconds = -1;
    refresh_detail_windows(ctx);
    return state(p)->summary.seconds != -1;
  };
  EXPECT_TRUE(refreshed(w)) << "never refreshed by the pass";
  now_ms += 950;
  EXPECT_FALSE(refreshed(w)) << "950 ms: not yet";
  now_ms += 1;
  EXPECT_TRUE(refreshed(w));
  now_ms += 5000;
  w->visible = 0;
  EXPECT_FALSE(refreshed(w)) << "a hidden window";
  w->visible = 1;
  unlink_detail_window(w);
  EXPECT_EQ(s->agent, ctx->null_agent);
  EXPECT_FALSE(refreshed(w)) << "its agent is gone";
}

// A request names its window by the state block and the serial it had: a
// window closed since, or a block made again for another window, is left alone.
TEST_F(detail_window, a_refresh_asked_for_a_window_released_since_touches_nothing) {
  // the worker is held until the close and the new window are done
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  auto hold_worker = [&] {
    QueueUserAPC([](ULONG_PTR e) { WaitForSingleObject(reinterpret_cast<HANDLE>(e), 10000); }, worker.thread,
                 reinterpret_cast<ULONG_PTR>(go));
  };
  hold_worker();
  queue_detail_refresh(s);
  s->summary.seconds = -1;
  uint32_t slot = w->id;
  w->visible = 0;  // the close box
  draw(w);
  EXPECT_EQ(w->in_use, 0u);
  agent_record* b = member("Bravo");
  panel* next = open(b);
  EXPECT_EQ(next->id, slot) << "the slot is handed out again";
  SetEvent(go);
  worker.drain();
  EXPECT_EQ(s->summary.seconds, -1) << "the closed window's block was written";
  EXPECT_EQ(s->skill_rows.row_count[side_out_foe], 2u);
  EXPECT_GT(state(next)->summary.seconds, 0) << "the new window's own refresh";

  // the same block handed to another window: the old serial names nothing
  ResetEvent(go);
  detail_state* ns = state(next);
  ns->summary.seconds = -1;
  uint64_t serial = ns->serial;
  hold_worker();
  ns->serial = serial - 1000;
  queue_detail_refresh(ns);
  ns->serial = serial;
  SetEvent(go);
  worker.drain();
  EXPECT_EQ(ns->summary.seconds, -1);
  CloseHandle(go);
}

// ---- the title ----

struct title_case {
  const char* name;
  uint16_t kind;
  uint8_t in_squad;
  uint32_t squad_mode;
  uint8_t mask;
  int range;   // a range of 2 to 5 s into the fight
  int linked;  // the agent still links the window
  const char* want;  // %T: format_duration of the whole fight; %R: "range: 1s - 4s"
};

const title_case title_cases[] = {
    {"player", agent_kind_player, 1, 0, 0, 0, 1, "Alpha (%T)"},
    {"npc_with_species", agent_kind_npc, 1, 0, 0, 0, 1, "Alpha (0) (%T)"},
    {"gadget", agent_kind_gadget, 1, 0, 0, 0, 1, "Alpha (0 gadget) (%T)"},
    {"out_of_party_has_no_range_text", agent_kind_player, 0, 0, 0, 0, 1, "Alpha"},
    {"excluded_events", agent_kind_player, 1, 0, 3, 0, 1, "Alpha (excl) (%T)"},
    {"squad_mode", agent_kind_player, 1, 1, 0, 0, 1, "Alpha (group) (%T)"},
    {"squad_mode_with_exclusions", agent_kind_player, 1, 1, 3, 0, 1, "Alpha (group excl) (%T)"},
    {"a_range_from_the_oldest_event", agent_kind_player, 1, 0, 0, 1, 1, "Alpha (%R)"},
    {"no_longer_linked", agent_kind_player, 1, 0, 0, 0, 0, "0 (%T)"},
};

class detail_titles : public detail_window, public testing::WithParamInterface<title_case> {};

TEST_P(detail_titles, read) {
  const title_case& c = GetParam();
  a->kind = c.kind;
  a->in_squad = c.in_squad;
  s->squad_mode = c.squad_mode;
  s->exclusion_mask = c.mask;
  if (c.range) {
    a->view_window[0] = fight_start + 2000;
    a->view_window[1] = fight_start + 5000;
  }
  if (!c.linked) a->detail_window = nullptr;
  draw(w);
  std::string want = c.want;
  char duration[64];
  if (size_t at = want.find("%T"); at != std::string::npos) {
    format_duration(10, duration, sizeof duration, 0, 0, 1);
    want.replace(at, 2, std::string(get_ui_text(613)) + ": " + duration);
  }
  if (size_t at = want.find("%R"); at != std::string::npos) {
    // the oldest event is 1 s into the fight
    char from[64], to[64];
    format_duration(1, from, sizeof from, 0, 0, 1);
    format_duration(4, to, sizeof to, 0, 0, 1);
    want.replace(at, 2, std::string(get_ui_text(955)) + ": " + from + " - " + to);
  }
  for (const char* word : {"group", "excl"}) {
    size_t at = want.find(word);
    if (at != std::string::npos) want.replace(at, strlen(word), get_ui_text(word[0] == 'g' ? 1160 : 751));
  }
  EXPECT_EQ(title_of(w), want);
  EXPECT_NE(strstr(w->title, "###detail"), nullptr);
  if (!c.linked) a->detail_window = w;
  a->view_window[0] = a->view_window[1] = 0;
}

INSTANTIATE_TEST_SUITE_P(cases, detail_titles, testing::ValuesIn(title_cases),
                         [](const testing::TestParamInfo<title_case>& info) { return std::string(info.param.name); });

// ---- the title-bar buttons ----

struct button_case {
  int index;
  uint8_t tab, show_buffs, incoming, friendly;
  bool refresh;
};

TEST_F(detail_window, the_title_bar_buttons_switch_the_list_or_the_view) {
  draws(w, 2);  // the row's width is known from the second frame on
  EXPECT_GT(s->buttons_width, 0);
  ImGuiWindow* gw = gui_window(w);
  ASSERT_NE(gw, nullptr);
  const ImRect title_bar = gw->TitleBarRect();
  const char* texts[9] = {"s", "b", "d", "t", "l", "o", "i", "h", "f"};
  // in the title bar, in order, right-aligned
  float last_x = 0;
  for (int i = 0; i < 9; i++) {
    std::string label = std::string(texts[i]) + "###dtb" + std::to_string(i);
    const drawn_item* item = harness.item(label);
    ASSERT_NE(item, nullptr) << label;
    EXPECT_TRUE(title_bar.Contains(item->box.GetCenter())) << label;
    EXPECT_GT(item->box.Min.x, last_x) << label;
    last_x = item->box.Min.x;
  }
  EXPECT_GT(last_x, gw->Pos.x + gw->Size.x / 2);

  const button_case cases[] = {
      {1, 0, 1, 0, 0, false}, {2, 3, 0, 0, 0, false}, {3, 1, 0, 0, 0, false}, {4, 2, 0, 0, 0, false},
      {0, 0, 0, 0, 0, false}, {6, 0, 0, 1, 0, true},  {5, 0, 0, 0, 0, true},  {8, 0, 0, 0, 1, true},
      {7, 0, 0, 0, 0, true},
  };
  for (const button_case& c : cases) {
    size_t asked = queued_refreshes().size();
    std::string label = std::string(texts[c.index]) + "###dtb" + std::to_string(c.index);
    click_item(w, label);
    EXPECT_EQ(s->tab, c.tab) << label;
    EXPECT_EQ(s->show_buffs, c.show_buffs) << label;
    EXPECT_EQ(s->incoming, c.incoming) << label;
    EXPECT_EQ(s->friendly, c.friendly) << label;
    EXPECT_EQ(queued_refreshes().size() - asked, c.refresh ? 1u : 0u) << label;
    // the selected buttons in white, the others in grey
    for (int i = 0; i < 9; i++) {
      const drawn_item* item = harness.item(std::string(texts[i]) + "###dtb" + std::to_string(i));
      ASSERT_NE(item, nullptr);
      std::vector<ImU32> glyphs = glyph_colours_in(item->box);
      ASSERT_FALSE(glyphs.empty()) << texts[i];
      const bool selected_by_state[9] = {c.tab == 0 && !c.show_buffs, c.tab == 0 && c.show_buffs, c.tab == 3,
                                         c.tab == 1, c.tab == 2, !c.incoming, c.incoming != 0,
                                         !c.friendly, c.friendly != 0};
      bool selected = selected_by_state[i];
      EXPECT_EQ(glyphs[0], core_colour(selected ? CCOL_WHITE : CCOL_LGREY))
          << "after " << label << ", button " << texts[i];
    }
  }
  // each names itself in a tooltip
  put_mouse(harness.item("t###dtb3")->box.GetCenter());
  draws(w, 3);
  EXPECT_TRUE(harness.find_text(get_ui_text(679))) << harness.all_text();
}

// ---- removed agents and the ways out of the draw ----

enum way_out { agent_removed, linked_to_no_window, out_of_party, hidden_for_a_frame, menu_open_on_a_removed_agent,
               whole_window, with_every_graph };

struct way_out_case {
  const char* name;
  way_out way;
  uint32_t text_id;  // 0: the whole window, or none of it
  uint32_t colour_row;
};

const way_out_case ways_out[] = {
    {"agent_removed", agent_removed, 614, CCOL_LGREY},
    {"linked_to_no_window", linked_to_no_window, 614, CCOL_LGREY},
    {"out_of_party", out_of_party, 313, CCOL_LRED},
    // the GUI skips the window's items for a frame: Begin says so
    {"hidden_for_a_frame", hidden_for_a_frame, 0, 0},
    {"menu_open_on_a_removed_agent", menu_open_on_a_removed_agent, 614, CCOL_LGREY},
    {"the_whole_window", whole_window, 0, 0},
    {"with_every_graph_and_the_log", with_every_graph, 0, 0},
};

class detail_ways_out : public detail_window, public testing::WithParamInterface<way_out_case> {};

TEST_P(detail_ways_out, leave_the_style_and_the_lock_as_they_were) {
  const way_out_case& c = GetParam();
  switch (c.way) {
    case agent_removed: unlink_detail_window(w); break;
    case linked_to_no_window: a->detail_window = nullptr; break;
    case out_of_party: a->in_squad = 0; break;
    case hidden_for_a_frame:
      draw(w);
      gui_window(w)->HiddenFramesCanSkipItems = 2;  // the next Begin counts it down to 1
      break;
    case menu_open_on_a_removed_agent:
      draws(w, 2);
      open_menu(w);
      unlink_detail_window(w);
      break;
    case whole_window: break;
    case with_every_graph:
      s->selected_skill = 43;
      s->selected_buff = 45;
      s->graph_target = 2;
      s->tab = 2;
      ctx->skill_table[44].damage_class_flag = 1;
      queue_detail_refresh(s);
      worker.drain();
      ctx->skill_table[44].damage_class_flag = 0;
      break;
  }
  draws(w, c.way == hidden_for_a_frame ? 1 : 2);
  ImGuiContext& g = *ImGui::GetCurrentContext();
  EXPECT_EQ(g.ColorStack.Size, 0);
  EXPECT_EQ(g.StyleVarStack.Size, 0);
  EXPECT_EQ(g.CurrentWindowStack.Size, 0);
  EXPECT_TRUE(lock_is_free(a));
  if (c.text_id) {
    drawn_text t;
    ASSERT_TRUE(harness.find_text(get_ui_text(c.text_id), &t)) << harness.all_text();
    EXPECT_EQ(t.colour, core_colour(c.colour_row));
    EXPECT_EQ(harness.item("s###dtb0"), nullptr) << "nothing else is drawn";
    EXPECT_FALSE(harness.find_text(get_ui_text(342)));
  }
  if (c.way == whole_window || c.way == with_every_graph) {
    EXPECT_TRUE(harness.find_text(get_ui_text(342)));
  }
  if (c.way == hidden_for_a_frame) {
    EXPECT_FALSE(harness.find_text(get_ui_text(342)));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, detail_ways_out, testing::ValuesIn(ways_out),
                         [](const testing::TestParamInfo<way_out_case>& info) { return std::string(info.param.name); });

TEST_F(detail_window, a_removed_agent_keeps_the_menu_and_its_return_shows_the_window_again) {
  unlink_detail_window(w);
  draws(w, 2);
  EXPECT_TRUE(harness.find_text(get_ui_text(614)));
  open_menu(w);
  EXPECT_TRUE(harness.find_text(get_ui_text(696))) << "the menu is still offered";
  // an agent of another id does not take the window
  agent_record* stranger = member("Stranger");
  EXPECT_EQ(relink_detail_window(w, stranger), 0);
  EXPECT_EQ(s->agent, ctx->null_agent);
  // the same id comes back
  EXPECT_EQ(relink_detail_window(w, a), 1);
  EXPECT_EQ(s->agent, a);
  draws(w, 2);
  EXPECT_FALSE(harness.find_text(get_ui_text(614)));
  EXPECT_TRUE(harness.find_text(get_ui_text(342)));
  // a released window is never taken again by its agent
  w->visible = 0;
  draw(w);
  EXPECT_EQ(relink_detail_window(w, a), 0);
}

// ---- the summary column ----

TEST_F(detail_window, the_summary_column_shows_the_fight_summary) {
  // a 60 s fight: 30 s of interrupted casting, a crit among two hits
  agent_record* b = member("Bravo", 1, 60000);
  combat_event crit = hit(b->id, 1, 6000, 1000);
  crit.ev.result = result_hit_kind_1;
  add(b, crit);
  add(b, hit(b->id, 1, 6000, 2000));
  combat_event cast = pooled(category_activation, b->id, 0, 42, fight_start + 3000);
  cast.ev.activation = activation_interrupted;
  cast.ev.value = 30000;
  add(b, cast);
  add(b, taken(1, b->id, 3000, 4000));
  panel* p = open(b);
  worker.drain();
  detail_state* d = state(p);
  ASSERT_FLOAT_EQ(d->fight.seconds, 60);
  draw(p);
  ImGui::SetWindowSize(gui_window(p)->Name, ImVec2(900, 1000));  // the whole column in view
  draws(p, 2);
  auto value_of = [&](uint32_t label) {
    // the value is the rest of the label's line
    drawn_text found;
    std::string name = get_ui_text(label);
    if (!harness.find_text(name, &found)) return std::string("no label");
    if (found.text.size() > name.size() + 1) return found.text.substr(found.text.find(name) + name.size() + 1);
    std::string value;
    for (const drawn_text& t : harness.texts())
      if (std::fabs(t.pos.y - found.pos.y) < 2 && t.pos.x > found.pos.x && t.window == found.window) value = t.text;
    return value;
  };
  char dps[64];
  format_number(12000.0f / 60, dps, sizeof dps, 1, 0);
  EXPECT_EQ(value_of(342), dps) << harness.all_text();
  format_number(3000.0f / 60, dps, sizeof dps, 1, 0);
  EXPECT_EQ(value_of(344), dps);
  EXPECT_EQ(value_of(351), "50.00%") << "cancel time";
  EXPECT_EQ(value_of(368), "1");
  EXPECT_EQ(value_of(346), "50.00%") << "crit";

  // killed and downed: outgoing, and not on PvE maps
  struct kills_case {
    uint32_t pve;
    uint8_t incoming;
    bool shown;
  };
  for (const kills_case& k : {kills_case{1, 0, false}, kills_case{0, 1, false}, kills_case{0, 0, true}}) {
    ctx->pve_map = k.pve;
    d->incoming = k.incoming;
    draws(p, 2);
    EXPECT_EQ(harness.find_text(get_ui_text(380)), k.shown) << "pve " << k.pve << " incoming " << (int)k.incoming;
    EXPECT_EQ(harness.find_text(get_ui_text(381)), k.shown);
    // the outgoing-only rows follow the view
    EXPECT_EQ(harness.find_text(get_ui_text(351)), !k.incoming);
  }
  // a count row's tooltip while hovered
  d->incoming = 0;
  draws(p, 2);
  drawn_text row;
  ASSERT_TRUE(harness.find_text(get_ui_text(346), &row));
  put_mouse(ImVec2(row.pos.x + 2, row.pos.y + 4));
  draws(p, 3);
  EXPECT_TRUE(harness.find_text("Bravo 1 / 2 (50%)")) << "the ratio tooltip: the agent, crits of hits\n"
                                                    << harness.all_text();
}

// ---- the lists ----

TEST_F(detail_window, each_tab_draws_its_own_list) {
  draws(w, 2);
  // skills, the most damage first by kind
  drawn_text slash, bolt;
  ASSERT_TRUE(harness.find_text("Slash", &slash)) << harness.all_text();
  ASSERT_TRUE(harness.find_text("Bolt", &bolt));
  EXPECT_FALSE(harness.find_text("Bite")) << "an incoming skill in the outgoing list";
  // incoming
  s->incoming = 1;
  queue_detail_refresh(s);
  worker.drain();
  draws(w, 2);
  EXPECT_TRUE(harness.find_text("Bite"));
  EXPECT_FALSE(harness.find_text("Slash"));
  s->incoming = 0;
  queue_detail_refresh(s);
  worker.drain();
  // the skill filter is not case-sensitive
  draw(w);
  strcpy(s->skill_filter, "SLA");
  draws(w, 2);
  EXPECT_TRUE(harness.find_text("Slash"));
  EXPECT_FALSE(harness.find_text("Bolt"));
  s->skill_filter[0] = 0;
  // the log: lines, not skills in a table
  s->tab = 2;
  draws(w, 2);
  EXPECT_TRUE(harness.find_text("Slash:42")) << harness.all_text();
  // targets and the buff distribution draw without the skill table
  for (uint8_t tab : {1, 3}) {
    s->tab = tab;
    draws(w, 2);
    EXPECT_FALSE(harness.find_text("Slash:42")) << (int)tab;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    EXPECT_EQ(g.ColorStack.Size, 0);
  }
}

// ---- the log ----

struct log_case {
  const char* name;
  void (*set)(detail_state* d);
  uint32_t lines;
};

// The log fixture: a death, two own strikes, a minion strike, a cast, a buff
// removal and application, a tick, a defiance hit and a crowd-control hit,
// and an incoming strike.
const log_case log_cases[] = {
    // activations, removals and applications are off by default
    {"defaults", [](detail_state*) {}, 7},
    {"activations", [](detail_state* d) { d->activation = 1; }, 8},
    {"removals_and_applications", [](detail_state* d) { d->buffremove = d->buffapply = 1; }, 9},
    {"no_strikes", [](detail_state* d) { d->no_strikedamage = 1; }, 4},
    {"no_minions", [](detail_state* d) { d->no_minion = 1; }, 6},
    {"no_ticks_defiance_or_cc",
     [](detail_state* d) { d->no_buffdamage = d->no_defiance = d->no_cc = 1; }, 4},
    // the state change stays whatever the boxes say
    {"everything_off",
     [](detail_state* d) { d->no_strikedamage = d->no_buffdamage = d->no_defiance = d->no_cc = 1; }, 1},
    {"incoming", [](detail_state* d) { d->incoming = 1; }, 2},
    {"limit_of_three", [](detail_state* d) { d->max_lines = 3; }, 3},
    {"negative_limit_shows_none", [](detail_state* d) { d->max_lines = -1; }, 0},
    // the strikes, the minion's, the defiance and crowd-control hits are Slash's
    {"case_sensitive_filter", [](detail_state* d) { strcpy(d->log_filter, "Slash"); }, 5},
    {"filter_in_another_case", [](detail_state* d) { strcpy(d->log_filter, "slash"); }, 0},
};

class detail_log : public detail_window, public testing::WithParamInterface<log_case> {
 protected:
  panel* p = nullptr;
  void SetUp() override {
    detail_window::SetUp();
    agent_record* b = member("Bravo");
    uint64_t me = b->id;
    combat_event dead = pooled(category_state_change, me, 0, 0, fight_start + 100);
    dead.ev.state_change = 4;
    add(b, dead);
    add(b, hit(me, 1, 100, 200));
    add(b, hit(me, 1, 200, 300));
    combat_event minion = hit(9999, 1, 300, 400);
    minion.src_master_id = me;
    add(b, minion);
    combat_event cast = pooled(category_activation, me, 0, 44, fight_start + 500);
    cast.ev.activation = activation_start;
    add(b, cast);
    combat_event removed = pooled(category_buff_remove, me, 1, 45, fight_start + 600);
    removed.ev.buff_remove = buff_remove_all;
    add(b, out_foe(removed));
    combat_event applied = apply(me, 1, 45, 3000, fight_start + 700);
    add(b, out_foe(applied));
    combat_event ticked = tick(me, 1, 46, 50, fight_start + 800);
    add(b, out_foe(ticked));
    combat_event defiance = hit(me, 1, 70, 900);
    defiance.category = category_defiance;
    defiance.ev.result = result_defiance_damage;
    add(b, defiance);
    combat_event cc = hit(me, 1, 80, 950);
    cc.category = category_crowd_control;
    cc.ev.result = result_crowd_control;
    add(b, cc);
    add(b, taken(1, me, 400, 990));
    p = open(b);
    worker.drain();
    draw(p);  // the log block and filters
  }
};

TEST_P(detail_log, lines) {
  const log_case& c = GetParam();
  c.set(state(p));
  EXPECT_EQ(log_lines(p), c.lines);
}

INSTANTIATE_TEST_SUITE_P(cases, detail_log, testing::ValuesIn(log_cases),
                         [](const testing::TestParamInfo<log_case>& info) { return std::string(info.param.name); });

TEST_F(detail_window, the_log_shows_at_most_120_lines_newest_first) {
  agent_record* b = member("Bravo");
  for (int i = 0; i < 130; i++) add(b, hit(b->id, 1, 1000 + i, 10 + i * 50));
  panel* p = open(b);
  worker.drain();
  draw(p);
  detail_state* d = state(p);
  for (int32_t limit : {500, 0, 120, 121}) {
    d->max_lines = limit;
    EXPECT_EQ(log_lines(p), 120u) << limit;
  }
  d->max_lines = 0;
  d->tab = 2;
  draws(p, 2);
  // the newest line first, each with its age before the newest event
  drawn_text newest, older;
  ASSERT_TRUE(harness.find_text("1129", &newest)) << harness.all_text();
  ASSERT_TRUE(harness.find_text("1128", &older));
  EXPECT_LT(newest.pos.y, older.pos.y);
}

TEST_F(detail_window, an_area_window_without_crowd_control_in_its_detail_defaults_hides_those_lines) {
  panel* area = get_or_create_chcli(&g_panel_registry, 0);
  static_cast<chcli_params*>(area->params)->detail_no_cc = 1;
  agent_record* b = member("Bravo");
  combat_event cc = hit(b->id, 1, 80, 950);
  cc.category = category_crowd_control;
  cc.ev.result = result_crowd_control;
  add(b, cc);
  add(b, hit(b->id, 1, 100, 960));
  panel* p = open_detail_window(&g_panel_registry, b, area, area, 0);
  worker.drain();
  draw(p);
  EXPECT_EQ(log_lines(p), 1u);
  state(p)->no_cc = 0;
  EXPECT_EQ(log_lines(p), 2u);
}

// ---- the menu ----

TEST_F(detail_window, the_menu_sets_the_window_s_options) {
  draws(w, 2);
  open_menu(w);
  ASSERT_TRUE(harness.find_text(get_ui_text(696))) << harness.all_text();
  EXPECT_TRUE(harness.find_text(get_ui_text(736))) << "outside squad mode: the agent's history";
  char number[16];
  snprintf(number, sizeof number, "%u", s->number + 1);
  EXPECT_GE(count_runs(number), 1) << "the window's number";
  EXPECT_EQ(harness.item(get_ui_text(426)), nullptr) << "the events menu only on the log tab";

  size_t asked = queued_refreshes().size();
  click_item(w, get_ui_text(1157));
  EXPECT_EQ(s->squad_mode, 1u);
  EXPECT_EQ(queued_refreshes().size(), asked + 1);
  EXPECT_TRUE(harness.find_text(get_ui_text(1164))) << "squad mode: the group history";
  click_item(w, get_ui_text(880));
  EXPECT_EQ(s->no_damage_on_top, 1);
  click_item(w, get_ui_text(960));
  EXPECT_EQ(s->no_target, 1);
  click_item(w, get_ui_text(958));
  EXPECT_EQ(s->hidden_buffs, 1);
  EXPECT_EQ(queued_refreshes().size(), asked + 1) << "only the squad box asks for a refresh";

  // the filter box edits the current tab's filter, and nothing on the distribution tab
  auto type_into_filter = [&](uint8_t tab, char c) {
    s->tab = tab;
    draws(w, 2);
    const drawn_item* box = harness.item(get_ui_text(1034));
    ASSERT_NE(box, nullptr) << "tab " << (int)tab;
    click(w, box->box.GetCenter());
    ImGui::GetIO().AddInputCharacter(c);
    draws(w, 2);
  };
  type_into_filter(1, 't');
  EXPECT_STREQ(s->target_filter, "t");
  type_into_filter(2, 'l');
  EXPECT_STREQ(s->log_filter, "l");
  type_into_filter(3, 'x');
  EXPECT_STREQ(s->skill_filter, "");
  EXPECT_STREQ(s->target_filter, "t");
  EXPECT_STREQ(s->log_filter, "l");
  type_into_filter(0, 's');
  EXPECT_STREQ(s->skill_filter, "s");
}

TEST_F(detail_window, the_events_menu_of_the_log_tab_sets_the_log_filters) {
  s->tab = 2;
  draws(w, 2);
  open_menu(w);
  const drawn_item* events = harness.item(get_ui_text(426));
  ASSERT_NE(events, nullptr) << harness.all_text();
  put_mouse(events->box.GetCenter());
  draws(w, 4);
  ASSERT_NE(harness.item(get_ui_text(428)), nullptr) << "the submenu";
  struct box_case {
    uint32_t text;
    uint8_t detail_state::*field;
    uint8_t after;
  };
  const box_case boxes[] = {{428, &detail_state::activation, 1},  {429, &detail_state::buffremove, 1},
                            {430, &detail_state::buffapply, 1},   {431, &detail_state::no_buffdamage, 1},
                            {433, &detail_state::no_strikedamage, 1}, {437, &detail_state::no_defiance, 1},
                            {439, &detail_state::no_cc, 1},       {436, &detail_state::no_minion, 1},
                            {729, &detail_state::detailed, 1}};
  for (const box_case& b : boxes) {
    const drawn_item* item = harness.item(get_ui_text(b.text));
    ASSERT_NE(item, nullptr) << get_ui_text(b.text);
    click(w, item->box.GetCenter());
    EXPECT_EQ(s->*b.field, b.after) << get_ui_text(b.text);
  }
  EXPECT_NE(harness.item(get_ui_text(674)), nullptr) << "max displayed";
}

// ---- the hover window and the tooltip extras ----

TEST_F(detail_window, the_hover_window_feeds_the_area_windows_tooltip_extras) {
  hover_detail_panel = open_detail_window(&g_panel_registry, ctx->null_agent, nullptr, nullptr, 1);
  panel* hover = hover_detail_panel;
  detail_state* hs = state(hover);
  EXPECT_EQ(hover->visible, 0u);
  EXPECT_EQ(hs->number, detail_hover_number);
  worker.drain();
  EXPECT_EQ(hs->summary.seconds, 0) << "a hover window without an agent is not refreshed";
  // the hover window is never drawn nor refreshed by the pass
  hs->summary.seconds = -1;
  refresh_detail_windows(ctx);
  EXPECT_EQ(hs->summary.seconds, -1);
  hs->summary.seconds = 0;

  // Bravo: skills out, misses and zero hits taken, a cleanse made
  agent_record* b = member("Bravo");
  skill(50, "Smash");
  skill(51, "Pierce");
  add(b, hit(b->id, 1, 100, 1000, 50));
  add(b, hit(b->id, 1, 900, 1500, 51));
  combat_event miss = taken(1, b->id, 0, 2000);
  miss.ev.result = result_miss;
  add(b, miss);
  skill(150, "Poison")->buff_class = 0xEE;
  uint32_t kept_cleanse = ctx->cleanse_class;
  ctx->cleanse_class = 0xEE;
  combat_event cleanse = pooled(category_buff_remove, 555, b->id, 150, fight_start + 2500);
  cleanse.ev.buff_remove = buff_remove_all;
  cleanse.ev.iff = 0;
  cleanse.ev.value = 4000;
  cleanse.ev.result = 2;
  add(b, cleanse);

  panel* area = get_or_create_chcli(&g_panel_registry, 0);
  chcli_params* p = static_cast<chcli_params*>(area->params);
  auto tooltip = [&](agent_record* who, uint16_t kind) {
    p->stat_kind = kind;
    harness.frame([&] {
      ImGui::SetNextWindowSize(ImVec2(500, 600), ImGuiCond_Always);
      ImGui::Begin("tip");
      draw_agent_tooltip(who, 1, 0, 0, 0, s->exclusions, 10, draw_area_tooltip_extra, area);
      ImGui::End();
    });
    return harness.all_text();
  };
  size_t asked = queued_refreshes().size();
  tooltip(b, 0);
  EXPECT_EQ(hs->agent, b);
  EXPECT_EQ(queued_refreshes().size(), asked + 1);
  worker.drain();
  std::string text = tooltip(b, 0);
  EXPECT_EQ(queued_refreshes().size(), asked + 1) << "within the second: no second request";
  ASSERT_NE(text.find("Pierce"), std::string::npos) << text;
  ASSERT_NE(text.find("Smash"), std::string::npos);
  EXPECT_LT(text.find("Pierce"), text.find("Smash")) << "the most damage first";
  text = tooltip(b, 43);
  EXPECT_NE(text.find(get_ui_text(360)), std::string::npos) << "the misses taken\n" << text;
  EXPECT_EQ(text.find(get_ui_text(371)), std::string::npos) << "no blocks";
  text = tooltip(b, 7);
  EXPECT_NE(text.find("Poison"), std::string::npos) << "the cleanse made\n" << text;

  // another agent: the extras follow it once its refresh ran
  tooltip(a, 0);
  worker.drain();
  text = tooltip(a, 0);
  EXPECT_NE(text.find("Slash"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pierce"), std::string::npos);
  EXPECT_TRUE(lock_is_free(a));
  EXPECT_TRUE(lock_is_free(b));
  hover_detail_panel = nullptr;
  ctx->cleanse_class = kept_cleanse;
  ctx->skill_table[150].buff_class = 0;
}

// ---- the close and the release ----

TEST_F(detail_window, a_closed_window_ends_its_range_and_is_destroyed_after_the_delay) {
  static volatile long destroyed;
  destroyed = 0;
  g_ui_hooks.destroy_detail = [](panel* copy) {
    destroy_detail(copy);
    InterlockedIncrement(&destroyed);
  };
  panel_release_delay_ms = 400;
  int64_t blocks_before = g_alloc_stats.blocks;
  agent_record* b = member("Bravo");
  for (int i = 0; i < 6; i++) add(b, hit(b->id, 1, 500, 1000 * i + 100));
  int64_t blocks_with_agent = g_alloc_stats.blocks;
  panel* p = open(b);
  detail_state* d = state(p);
  d->selected_skill = 43;
  d->selected_buff = 45;
  d->graph_target = 2;
  ctx->skill_table[44].damage_class_flag = 1;
  worker.drain();  // the opening's refresh may have run before the selections
  queue_detail_refresh(d);
  worker.drain();
  ctx->skill_table[44].damage_class_flag = 0;
  draws(p, 2);
  ASSERT_NE(d->log_lines, nullptr);
  ASSERT_NE(d->skill_counts, nullptr);
  ASSERT_NE(d->buff_stacks, nullptr);
  ASSERT_NE(d->target_series, nullptr);
  b->view_window[0] = fight_start + 1000;
  b->view_window[1] = fight_start + 3000;
  size_t open_windows = count_pool_items(g_panel_registry.detail_ids);

  p->visible = 0;  // the close box
  draw(p);
  EXPECT_EQ(b->detail_window, nullptr);
  EXPECT_EQ(b->view_window[0], 0u) << "the range ends with the window";
  EXPECT_EQ(b->view_window[1], 0u);
  EXPECT_EQ(count_pool_items(g_panel_registry.detail_ids), open_windows - 1);
  EXPECT_EQ(destroyed, 0) << "the state lives on until the delay is over";
  EXPECT_EQ(d->agent, b) << "still readable";
  for (int i = 0; i < 300 && destroyed == 0; i++) Sleep(10);
  EXPECT_EQ(destroyed, 1);
  Sleep(50);
  // everything the state owned went with it
  EXPECT_EQ(g_alloc_stats.blocks, blocks_with_agent) << "before the agent: " << blocks_before;
}

}  // namespace

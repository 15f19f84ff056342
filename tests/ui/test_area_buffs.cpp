// The area buffs windows, drawn headless over hand-filled result tables and
// read back from the draw lists: the defaults of a zero blob, the cell texts
// and bars, titles, the title-bar buttons, the header's tooltip and click,
// the rows' clicks and tooltips, subgroup averages, the list's height, the
// close box, the tooltip extra over a hand-filled detail state, and both
// menus (with a buff dragged onto another) driven by the mouse.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "combat/stat_kinds.h"
#include "host/main_state.h"
#include "ui/area_fixture.h"
#include "ui/area_stats.h"
#include "ui/buffs_fixture.h"
#include "ui/detail_state.h"
#include "ui/frame_harness.h"
#include "ui/squad_graphs_internal.h"

namespace {

// One row for store() to write. The given durations go into the first slots of list 1 and slots
// not listed stay 0. With the default duration of 5000, a given 5000 reads as 100, 2500 as 50 and
// 10000 as 200.
struct stored_row {
  agent_record* agent;
  std::vector<float> given;  // list 1's given durations, by slot
  float duration = 5000;
};

// The hook the header test installs is a lambda without captures, so it reports the buff and the
// direction through these two globals. SetUp resets both before each test.
uint32_t g_graph_buff;
// Starts at -1, which is neither direction, so a 0 read back shows that the hook ran and was told
// outgoing.
int g_graph_incoming;

class area_buffs : public buffs_test {
 protected:
  // The base set-up comes first, then colours and settings, since the tests compare drawn vertex
  // colours with the tables filled here.
  void SetUp() override {
    buffs_test::SetUp();
    prepare_colours();
    g_settings = settings_values{};
    // The measuring runs inside a harness frame because text can only be measured with the current
    // font that NewFrame selects.
    harness.frame(measure_frame_widths);
    hover_detail_panel = nullptr;
    // distinct colours where the tests tell entries apart
    const float rows[5][4] = {
        {0.9f, 0.1f, 0.1f, 1}, {0.1f, 0.9f, 0.1f, 1}, {0.1f, 0.1f, 0.9f, 1}, {0.9f, 0.9f, 0.1f, 1},
        {0.1f, 0.9f, 0.9f, 1}};
    // The tests expect entry 9 on the current choice of a title-bar button and on a hovered cell,
    // and entry 12 on the header of a flagged slot. Each must differ from the out-of-combat
    // colour, or a check could pass on the wrong one.
    memcpy(g_colour_tables.buffs[9], rows[0], sizeof rows[0]);
    memcpy(g_colour_tables.buffs[12], rows[1], sizeof rows[1]);
    memcpy(g_colour_tables.buffs[CCOL_BUFFS_TABLE_OOC], rows[2], sizeof rows[2]);
    memcpy(g_colour_tables.buffs[CCOL_BUFFS_ABBREV], rows[3], sizeof rows[3]);
    memcpy(g_colour_tables.buffs[CCOL_BUFFS_NAME_HIGHLIGHT], rows[4], sizeof rows[4]);
    g_graph_buff = 0;
    g_graph_incoming = -1;
  }

  // Stores the rows as a refresh would (list 1's given durations).
  static void store(panel* w, const std::vector<stored_row>& rows) {
    // Writes straight into the window's result table in place of a worker's refresh. The caller
    // must pass no more than bufftable_max_rows rows, and no more given values per row than
    // given_1 has slots, as neither is checked here.
    bufftable_state* s = state(w);
    // The table is allocated at the first store and used again by later ones, so a test may store
    // several times for one window.
    if (!s->results) s->results = static_cast<bufftable_row*>(alloc_bytes(bufftable_max_rows * sizeof(bufftable_row)));
    // The whole table is cleared, not just the rows about to be written, so values of an earlier
    // store cannot show up as extra columns or rows.
    memset(s->results, 0, bufftable_max_rows * sizeof(bufftable_row));
    for (size_t i = 0; i < rows.size(); i++) {
      bufftable_row& r = s->results[i];
      r.agent = rows[i].agent;
      r.duration = rows[i].duration;
      for (size_t k = 0; k < rows[i].given.size(); k++) r.given_1[k] = rows[i].given[k];
    }
    s->result_count = (int32_t)rows.size();
  }

  // One frame drawing every area buffs window in list order.
  static void draw_windows() {
    // The count goes up once per drawn frame, as the frame pass would do it, so that code keyed on
    // the frame number sees a new frame each time.
    g_main_state.present_count++;
    draw_listed_windows(g_panel_registry.bufftable_ids);
  }
  void pass() { harness.frame(draw_windows); }
  void passes(int n) {
    for (int i = 0; i < n; i++) pass();
  }
  // A left click, then one more frame for what the click changed.
  void click(ImVec2 at) {
    // The harness click takes three frames: mouse in place, button down, button up. The pass after
    // it redraws, so the items and texts read next already show the new state. The mouse stays at
    // the point afterwards.
    harness.click(at, draw_windows);
    pass();
  }
  // Matches the end of a label, so a "###" id finds its item whatever visible text stands before
  // it. The pointer leads into the harness's item list, which the next frame clears.
  const drawn_item* item_with(const std::string& id, bool last = false) { return harness.item_ending(id, last); }
  void click_item(const std::string& id, bool last = false) {
    const drawn_item* item = item_with(id, last);
    ASSERT_NE(item, nullptr) << "no item " << id;
    // The centre is taken by value before click() starts a frame, since that frame empties the
    // list that holds the item.
    click(item->box.GetCenter());
  }
  void hover_item(const std::string& id) {
    const drawn_item* item = item_with(id);
    ASSERT_NE(item, nullptr) << "no item " << id;
    harness.mouse = item->box.GetCenter();
    // One frame is not enough: the library finds the hovered window from the windows of the frame
    // before, and a tooltip or submenu that then opens spends its first frame hidden while it is
    // measured.
    passes(3);
  }
  // Returns the first run in draw order that holds the text. When nothing matches, the result is a
  // default run with empty text, colour 0 and no glyph entries, so callers check the text before
  // they index into it.
  drawn_text text_with(const std::string& wanted) {
    drawn_text t;
    harness.find_text(wanted, &t);
    return t;
  }
  // Every run of the window line holding the word, left to right, as one
  // run (the cells' bars cut a row into several runs).
  drawn_text line_with(const std::string& word) {
    // The runs are kept in a local vector because first and the entries of same point into it
    // until the line has been put together.
    std::vector<drawn_text> runs = harness.texts();
    drawn_text line;
    const drawn_text* first = nullptr;
    for (const drawn_text& t : runs)
      if (t.text.find(word) != std::string::npos) {
        first = &t;
        break;
      }
    if (!first) return line;
    std::vector<const drawn_text*> same;
    // A run's height is the top of its first glyph's quad, which differs between tall and low
    // letters on the same line. Six pixels allow for that and stay well below the distance between
    // two rows.
    for (const drawn_text& t : runs)
      if (t.window == first->window && std::fabs(t.pos.y - first->pos.y) < 6) same.push_back(&t);
    std::sort(same.begin(), same.end(), [](const drawn_text* a, const drawn_text* b) { return a->pos.x < b->pos.x; });
    line.pos = same.front()->pos;
    line.window = first->window;
    for (const drawn_text* t : same) {
      // The joining space gets its own colour and position entry, so that an offset into the text
      // is also an index into colours and xs. This holds for ASCII text, where each glyph is one
      // byte.
      if (!line.text.empty()) {
        line.text += ' ';
        line.colours.push_back(t->colour);
        line.xs.push_back(t->pos.x);
      }
      line.text += t->text;
      line.colours.insert(line.colours.end(), t->colours.begin(), t->colours.end());
      line.xs.insert(line.xs.end(), t->xs.begin(), t->xs.end());
    }
    // The position and the colour are those of the leftmost run on the line, which need not be the
    // run that held the word.
    line.colour = line.colours.empty() ? 0 : line.colours[0];
    return line;
  }
  // Width of what the window drew in the colour between two heights.
  static float drawn_width(ImGuiWindow* w, const colour_row& rgba, float top, float bottom) {
    // Measures the span from the leftmost to the rightmost vertex of exactly this colour within
    // the band. Several bars of one colour on a line therefore count as one stretch, gaps
    // included, and no matching vertex gives 0.
    ImU32 colour = ink(rgba);
    float lo = 1e9f, hi = -1e9f;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == colour && v.pos.y >= top && v.pos.y <= bottom) {
        lo = std::fmin(lo, v.pos.x);
        hi = std::fmax(hi, v.pos.x);
      }
    return hi > lo ? hi - lo : 0.0f;
  }
  // A point just inside the word's first letter, for hovering or clicking. If the word is not
  // drawn, the point lies far off the display, so the mouse hits nothing.
  ImVec2 spot_of(const std::string& word) {
    drawn_text t = text_with(word);
    size_t at = t.text.find(word);
    if (at == std::string::npos) return ImVec2(-1000, -1000);
    return ImVec2(t.xs[at] + 3, t.pos.y + 4);
  }
  // Cuts the title at "###", leaving what the user sees. A title without that mark comes back
  // whole, since substr takes npos as "to the end".
  static std::string title_of(panel* w) {
    std::string t = w->title;
    return t.substr(0, t.find("###"));
  }
  ImGuiWindow* gui_window(panel* w) { return harness.window(w->name); }
  ImGuiWindow* list_of(panel* w) {
    // The list is a child window, so it is found through its parent and a part of its name. The
    // walk covers the windows the context knows, drawn this frame or not, which is why the tests
    // judge rows by their text.
    ImGuiWindow* parent = gui_window(w);
    for (ImGuiWindow* c : harness.context->Windows)
      if (c->ParentWindow == parent && (c->Flags & ImGuiWindowFlags_ChildWindow) && strstr(c->Name, "buffsplist"))
        return c;
    return nullptr;
  }
  // Uses the library's own conversion to packed colour, so the result can be compared for equality
  // with the vertex colours in the draw lists.
  static ImU32 ink(const colour_row& row) { return ImGui::ColorConvertFloat4ToU32(ImVec4(row[0], row[1], row[2], row[3])); }
  // A bar sized by 0/0 would put a NaN into the vertex positions; this scan finds it even though
  // nothing visible would be drawn.
  static bool all_finite(ImGuiWindow* w) {
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (!std::isfinite(v.pos.x) || !std::isfinite(v.pos.y)) return false;
    return true;
  }
  // Opens the context menu with a right click on the window's list, or on
  // its title bar (the list's menu closes when the list goes).
  void open_menu(panel* w, bool on_title = false) {
    // The window must have been drawn with its list before this is called. The assertion leaves
    // only this helper, not the test that called it.
    ImGuiWindow* list = list_of(w);
    ASSERT_NE(list, nullptr);
    ImGuiWindow* gw = gui_window(w);
    // Both points are a few pixels inside the corner of their area: the title bar at its left end,
    // or the first row of the list.
    harness.mouse = on_title ? ImVec2(gw->Pos.x + 8, gw->Pos.y + 4) : ImVec2(list->Pos.x + 5, list->Pos.y + 3);
    pass();
    // The harness writes only the left button at the start of a frame, so the right button is set
    // in the library's input directly and stays down until it is cleared below.
    ImGui::GetIO().MouseDown[1] = true;
    pass();
    ImGui::GetIO().MouseDown[1] = false;
    // The menu's first frame is hidden while its size is measured; only after the second can its
    // items be used.
    passes(2);
  }

  frame_harness harness;
};

// ---- the window ----

TEST_F(area_buffs, a_zero_blob_draws_the_default_window) {
  panel* w = window(0);
  agent_record* a = player("Alpha", 1, 3);
  // The players are stored in the order Alpha, Bravo, Charlie but belong to subgroups 3, 1 and 2,
  // so the order expected below can only come from the sorting.
  agent_record* b = player("Bravo", 2, 1);
  agent_record* c = player("Charlie", 1, 2);
  store(w, {{a, {5000, 2500}}, {b, {10000}}, {c, {2500}}});
  passes(2);
  bufftable_params* p = params(w);
  // Both expected lists include the 0 after the last id, so the comparison also proves that the
  // defaults end there.
  const uint32_t list_1[5] = {740, 725, 1187, 30328, 0};
  const uint32_t list_2[9] = {717, 718, 1122, 719, 26980, 726, 873, 743, 0};
  EXPECT_EQ(memcmp(p->buff_list_1, list_1, sizeof list_1), 0);
  EXPECT_EQ(memcmp(p->buff_list_2, list_2, sizeof list_2), 0);
  EXPECT_STREQ(p->list_name_1, "1");
  EXPECT_STREQ(p->list_name_2, "2");
  EXPECT_EQ(p->max_displayed, 10);
  EXPECT_EQ(p->max_name_length, 19);
  EXPECT_EQ(p->incoming, 0);
  EXPECT_EQ(title_of(w), get_ui_text(590));
  // the outgoing values of list 1; quickness and alacrity nobody gave: no columns
  std::string all = harness.all_text();
  EXPECT_TRUE(harness.find_text("migh")) << all;
  EXPECT_TRUE(harness.find_text("fury")) << all;
  EXPECT_FALSE(harness.find_text("quic")) << all;
  EXPECT_FALSE(harness.find_text("alac")) << all;
  EXPECT_EQ(state(w)->visible_columns, 2u);
  // rows by subgroup: Bravo (1), Charlie (2), Alpha (3)
  drawn_text first = line_with("Bravo"), second = line_with("Charlie"), third = line_with("Alpha");
  EXPECT_LT(first.pos.y, second.pos.y);
  EXPECT_LT(second.pos.y, third.pos.y);
  // Values are the given duration as a percentage of the row's duration: Bravo's 10000 of 5000
  // reads 200, Alpha's 5000 and 2500 read 100 and 50.
  EXPECT_NE(first.text.find("1: Bravo 200"), std::string::npos) << first.text;
  EXPECT_NE(third.text.find("3: Alpha 100 50"), std::string::npos) << third.text;
  // as high as its three rows
  ImGuiWindow* list = list_of(w);
  ASSERT_NE(list, nullptr);
  float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_FLOAT_EQ(list->Size.y, 3 * line);
  // each bar measures the value against the column's largest: Bravo's might
  // is the whole cell, Charlie's a quarter of it
  float full = drawn_width(list, g_colour_tables.profession_b[2], first.pos.y - 4, first.pos.y + line - 4);
  // The band is one line high and starts 4 pixels above the glyphs, so it takes in the bar behind
  // the text. Charlie's 50 against Bravo's 200 gives the quarter, and the profession colours keep
  // the two rows apart.
  float quarter = drawn_width(list, g_colour_tables.profession_b[1], second.pos.y - 4, second.pos.y + line - 4);
  EXPECT_GT(full, 20);
  EXPECT_NEAR(quarter / full, 0.25f, 0.02f);
}

TEST_F(area_buffs, cells_read_200_for_two_seconds_a_second_and_a_bang_from_a_thousand) {
  panel* w = window(0);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 1);
  // Without this switch the columns in which nobody has a value would be left out, and there would
  // be no zeros to look at.
  params(w)->show_zero_columns = 1;
  // 10000 ms in 5000 ms; 1000 s of buff per second; quickness: nobody
  store(w, {{a, {10000, 0, 0, 0}}, {b, {5000000, 0, 0, 0}}});
  passes(2);
  drawn_text ra = line_with("Alpha"), rb = line_with("Bravo");
  EXPECT_NE(ra.text.find("200"), std::string::npos) << ra.text;
  // 5000000 in 5000 is a thousand seconds of buff per second, the point from which the cell shows
  // a bang instead of a number.
  EXPECT_NE(rb.text.find("!"), std::string::npos) << rb.text;
  // every listed buff is a column: zero columns read 0 and draw no bar (never 0/0)
  EXPECT_EQ(state(w)->visible_columns, 4u);
  EXPECT_NE(ra.text.find("0 0 0"), std::string::npos) << ra.text;
  EXPECT_TRUE(harness.find_text("quic"));
  ImGuiWindow* list = list_of(w);
  EXPECT_TRUE(all_finite(list));
  float line = ImGui::GetTextLineHeightWithSpacing();
  // Alpha's might bar is 200 against Bravo's 100000, which is 0.2% of the cell. A span of 5 pixels
  // or more would therefore have to come from bars in the three zero columns.
  EXPECT_LT(drawn_width(list, g_colour_tables.profession_b[1], ra.pos.y - 4, ra.pos.y + line - 4), 5)
      << "a column of zeros draws no bars";
  // the cell texts are in the out-of-combat row colour
  size_t at = ra.text.find("200");
  EXPECT_EQ(ra.colours[at], ink(g_colour_tables.buffs[CCOL_BUFFS_TABLE_OOC]));
}

TEST_F(area_buffs, the_title_names_the_list_and_its_limits) {
  struct title_case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each changes the
    // parameters and the state before the first draw.
    void (*set)(bufftable_params&, bufftable_state&);
    std::string title;
  };
  const std::string buffs = get_ui_text(590), group = get_ui_text(1160), excl = get_ui_text(751);
  const title_case cases[] = {
      {"plain", [](bufftable_params&, bufftable_state&) {}, buffs},
      {"squad", [](bufftable_params& p, bufftable_state&) { p.squad_duration = 1; }, buffs + " (" + group + ")"},
      {"excluded", [](bufftable_params&, bufftable_state& s) { s.exclusion_mask = 4; }, buffs + " (" + excl + ")"},
      {"last_ms", [](bufftable_params& p, bufftable_state&) { p.last_ms = 15500; }, buffs + " (16s)"},
      {"short_last_ms_becomes_10s", [](bufftable_params& p, bufftable_state&) { p.last_ms = 5; }, buffs + " (10s)"},
      {"all_three",
       [](bufftable_params& p, bufftable_state& s) {
         p.squad_duration = 1;
         s.exclusion_mask = 1;
         p.last_ms = 20000;
       },
       buffs + " (" + group + " " + excl + " 20s)"},
      {"the_list_s_name",
       [](bufftable_params& p, bufftable_state&) {
         p.title_from_list = 1;
         // The name is set for list 2, so list 2 must be the chosen one for the title to show it.
         p.second_list = 1;
         strcpy(p.list_name_2, "Boons");
       },
       "Boons"},
      {"the_title_format_without_its_@1",
       [](bufftable_params& p, bufftable_state&) { strcpy(p.title_format_1, " [@1raid@1]"); }, buffs + " [raid]"},
      {"the_format_only",
       [](bufftable_params& p, bufftable_state&) {
         p.custom_title_only = 1;
         strcpy(p.title_format_1, "Mine");
       },
       "Mine"},
  };
  for (const title_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh registry for each case, so that window 0 starts without the settings the case before
    // left in it.
    init_panel_registry(&g_panel_registry);
    panel* w = window(0);
    c.set(*params(w), *state(w));
    passes(1);
    EXPECT_EQ(title_of(w), c.title);
  }
}

TEST_F(area_buffs, title_bar_buttons_switch_mode_list_and_method) {
  panel* w = window(0);
  store(w, {{player("Alpha", 1), {5000}}});
  strcpy(params(w)->list_name_2, "\xc3\x84rger");  // a name that starts with a two-byte character
  passes(3);
  bufftable_params* p = params(w);
  bufftable_state* s = state(w);
  EXPECT_GT(s->buttons_width, 0);
  ImGuiWindow* gw = gui_window(w);
  const drawn_item* in = item_with("###buffbdirin");
  ASSERT_NE(in, nullptr);
  EXPECT_LT(in->box.Max.y, gw->Pos.y + gw->TitleBarHeight() + 1) << "in the title bar";
  EXPECT_LE(in->box.Max.x, gw->Pos.x + gw->Size.x);
  ASSERT_NE(item_with("\xc3\x84###buffbtabr"), nullptr) << "the list's first character, whole";
  // the current choice is drawn in the selected colour, the others in the out-of-combat one
  auto label_colour = [&](const char* id) {
    // The item hooks give a button's box but no colour. The colour is therefore that of the first
    // text run starting inside the box, tested one pixel in from its corner; 0 means no button or
    // no text was found.
    const drawn_item* button = item_with(id);
    for (const drawn_text& t : harness.texts())
      if (button && button->box.Contains(ImVec2(t.pos.x + 1, t.pos.y + 1))) return t.colour;
    return (ImU32)0;
  };
  EXPECT_EQ(label_colour("###buffbdirout"), ink(g_colour_tables.buffs[9]));
  EXPECT_EQ(label_colour("###buffbdirin"), ink(g_colour_tables.buffs[CCOL_BUFFS_TABLE_OOC]));

  click_item("###buffbdirin");
  // From here on each click is checked in the parameter blob. The method buttons exclude each
  // other: choosing polls clears hits, and the last of the three clears polls. The volume buttons
  // behave in the same way.
  EXPECT_EQ(p->incoming, 1);
  click_item("###buffbinh");
  EXPECT_EQ(p->by_hits, 1);
  click_item("###buffbinu");
  EXPECT_EQ(p->by_hits, 0);
  EXPECT_EQ(p->by_polls, 1);
  click_item("###buffbinv");
  EXPECT_EQ(p->by_polls, 0);
  click_item("###buffbdirout");
  EXPECT_EQ(p->incoming, 0);
  click_item("###buffbvols");
  EXPECT_EQ(p->volume_squad, 1);
  click_item("###buffbvolg");
  EXPECT_EQ(p->volume_squad, 0);
  EXPECT_EQ(p->volume_subgroup, 1);
  click_item("###buffbvola");
  EXPECT_EQ(p->volume_subgroup, 0);
  EXPECT_TRUE(queued_buff_refreshes().empty()) << "mode and method need no refresh";
  click_item("###buffbtabr");
  EXPECT_EQ(p->second_list, 1);
  // Unlike mode and method, a change of list asks for a refresh, one per click: the count is 1
  // after going to list 2 and 2 after coming back.
  ASSERT_EQ(queued_buff_refreshes().size(), 1u);
  EXPECT_EQ(queued_buff_refreshes().back(), w->state);
  click_item("###buffbtabl");
  EXPECT_EQ(p->second_list, 0);
  EXPECT_EQ(queued_buff_refreshes().size(), 2u);
  // the groups go with their switches
  p->no_mode_buttons = p->no_list_buttons = 1;
  passes(2);
  EXPECT_EQ(item_with("###buffbdirin"), nullptr);
  // The method group has a switch of its own, so it is still there after the mode and list groups
  // have gone.
  EXPECT_NE(item_with("###buffbvola"), nullptr);
  p->no_method_buttons = 1;
  passes(2);
  EXPECT_EQ(item_with("###buffbvola"), nullptr);
}

TEST_F(area_buffs, the_header_explains_a_buff_and_a_click_shows_its_squad_graph) {
  panel* w = window(0);
  params(w)->uptime_1[1] = 1;  // fury: an uptime slot
  store(w, {{player("Alpha", 1), {5000, 5000}}});
  // The test later turns the window to incoming, where columns without a received value would be
  // hidden. Both slots get one so that the headers stay in place.
  state(w)->results[0].received_1[0] = state(w)->results[0].received_1[1] = 5000;
  passes(2);
  EXPECT_EQ(text_with("migh").colour, ink(g_colour_tables.buffs[CCOL_BUFFS_ABBREV]));
  drawn_text header = text_with("fury");
  // Neighbouring headers may come back as one run, so the colour is looked up at the word's own
  // offset and not taken from the start of the run.
  EXPECT_EQ(header.colours[header.text.find("fury")], ink(g_colour_tables.buffs[12])) << "a slot with a flag";
  harness.mouse = spot_of("migh");
  passes(3);
  std::string tip = harness.all_text();
  EXPECT_NE(tip.find("Might"), std::string::npos) << tip;
  EXPECT_NE(tip.find("id 740"), std::string::npos) << tip;
  for (const char* v : {"25", "2500", "12500", "25000"}) EXPECT_NE(tip.find(v), std::string::npos) << v;
  EXPECT_NE(tip.find(get_ui_text(897)), std::string::npos);
  // The mouse is left where it was, so the same tooltip is drawn again, now for the other
  // direction.
  params(w)->incoming = 1;
  passes(3);
  tip = harness.all_text();
  EXPECT_EQ(tip.find(get_ui_text(896)), std::string::npos) << "the 5 and 10 target rows are outgoing only";
  EXPECT_NE(tip.find(get_ui_text(895)), std::string::npos);
  // a click gives the squad window's buff graphs this buff, switches on the
  // graph of the mode and shows the window
  panel* squad = find_panel(&g_panel_registry, "squad");
  ASSERT_NE(squad, nullptr);
  // The squad window is hidden first, so that its visible bit further down proves that the click
  // showed it.
  squad->visible = 0;
  click(spot_of("migh"));
  const uint8_t* sp = static_cast<const uint8_t*>(squad->params);
  ASSERT_NE(sp, nullptr);
  // The size is checked before the blob is read by offset: byte 64 switches the outgoing graph,
  // byte 65 the incoming one, and the buff id takes the four bytes from 68.
  ASSERT_GE(squad->params_size, squad_params_bytes);
  int32_t graph_buff = 0;
  memcpy(&graph_buff, sp + 68, 4);
  EXPECT_EQ(graph_buff, 740);
  EXPECT_EQ(sp[65], 1) << "the incoming graph";
  EXPECT_EQ(sp[64], 0) << "not the outgoing one";
  EXPECT_EQ(squad->visible & 1, 1u);
  params(w)->incoming = 0;
  passes(2);
  click(spot_of("fury"));
  memcpy(&graph_buff, sp + 68, 4);
  EXPECT_EQ(graph_buff, 725);
  EXPECT_EQ(sp[64], 1) << "the outgoing graph";
  // another window may take the click instead
  g_area_buffs_hooks.show_squad_buff_graph = [](uint32_t id, int incoming) {
    g_graph_buff = id;
    g_graph_incoming = incoming;
  };
  click(spot_of("migh"));
  EXPECT_EQ(g_graph_buff, 740u);
  EXPECT_EQ(g_graph_incoming, 0);
}

// The squad window's buff select menu lists the first area buffs window's
// two lists: a name that fills its whole field comes back terminated.
TEST_F(area_buffs, the_squad_window_gets_the_first_windows_buff_lists) {
  panel* w = window(0);
  set_list(w, {740, 725});
  set_list(w, {1187}, 1);
  // The field is filled to its last byte with no terminator, so reading it as a plain string would
  // run on into the fields behind it.
  memset(params(w)->list_name_1, 'n', sizeof params(w)->list_name_1);
  memset(params(w)->list_name_2, 0, sizeof params(w)->list_name_2);
  const char* name = nullptr;
  const int32_t* ids = nullptr;
  uint32_t count = 0;
  ASSERT_EQ(g_squad_window_hooks.area_buff_list(0, &name, &ids, &count), 1);
  EXPECT_EQ(std::string(name), std::string(sizeof params(w)->list_name_1, 'n'));
  // The count is the number of slots in a list, not of ids in it. A reader has to stop at the
  // first 0, which here is slot 2.
  ASSERT_EQ(count, buff_list_slots);
  EXPECT_EQ(ids[0], 740);
  EXPECT_EQ(ids[1], 725);
  EXPECT_EQ(ids[2], 0);
  ASSERT_EQ(g_squad_window_hooks.area_buff_list(1, &name, &ids, &count), 1);
  EXPECT_STREQ(name, "");
  EXPECT_EQ(ids[0], 1187);
  // The first argument picks the list, 0 or 1; any other index is refused with a return of 0.
  EXPECT_EQ(g_squad_window_hooks.area_buff_list(2, &name, &ids, &count), 0) << "there are two lists";
}

// Once the first window has left the list, the menu reads the lists of the
// window that is first now.
TEST_F(area_buffs, the_squad_window_gets_the_next_windows_lists_once_the_first_has_gone) {
  panel* first = window(0);
  panel* second = window(1);
  set_list(first, {740});
  set_list(second, {717, 718});
  set_list(second, {1187}, 1);
  strcpy(params(second)->list_name_1, "boons");
  first->no_save = 1;  // its close writes no ini
  close_bufftable(first);
  const char* name = nullptr;
  const int32_t* ids = nullptr;
  uint32_t count = 0;
  // The 0 here is the first list, not the first window. The window is looked up at each call,
  // which is why the same call now answers with the second window's list.
  ASSERT_EQ(g_squad_window_hooks.area_buff_list(0, &name, &ids, &count), 1);
  EXPECT_STREQ(name, "boons");
  ASSERT_EQ(count, buff_list_slots);
  EXPECT_EQ(ids[0], 717);
  EXPECT_EQ(ids[1], 718);
  EXPECT_EQ(ids[2], 0);
  ASSERT_EQ(g_squad_window_hooks.area_buff_list(1, &name, &ids, &count), 1);
  EXPECT_EQ(ids[0], 1187);
}

TEST_F(area_buffs, names_and_cells_open_the_detail_window_on_buffs) {
  panel* w = window(0);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 1);
  make_self(a);
  bufftable_params* p = params(w);
  p->incoming = 1;
  p->account_names = 1;
  p->squad_duration = 1;
  p->no_scroll_bar = 1;
  store(w, {{a, {}}, {b, {}}});
  // Only Alpha gets a received value, 10000 in 5000, so "200" can be found in one cell alone when
  // the row is searched below.
  state(w)->results[0].received_1[0] = 10000;
  passes(2);
  click(spot_of("Alpha.1234"));
  panel* detail = static_cast<panel*>(a->detail_window);
  ASSERT_NE(detail, nullptr) << harness.all_text();
  // The detail window opens with the settings of the window it came from: buffs shown, direction,
  // scroll bar, account names and the squad duration.
  detail_state* ds = static_cast<detail_state*>(detail->state);
  EXPECT_EQ(ds->show_buffs, 1);
  EXPECT_EQ(ds->incoming, 1);
  EXPECT_EQ(ds->no_scroll_bar, 1);
  EXPECT_EQ(ds->account_names, 1u);
  EXPECT_EQ(ds->squad_mode, 1u);
  // A click on the name picks no buff; 0 stands for none here.
  EXPECT_EQ(ds->selected_buff, 0u);
  click(spot_of("Alpha.1234"));
  EXPECT_EQ(detail->visible, 0u) << "the window it came from closes it again";
  // a cell also picks its buff for the detail window's graph
  a->detail_window = nullptr;
  passes(2);
  drawn_text row = line_with("Alpha.1234");
  size_t at = row.text.find("200");
  ASSERT_NE(at, std::string::npos) << row.text;
  harness.mouse = ImVec2(row.xs[at] + 3, row.pos.y + 4);
  passes(2);
  // The code of the first cell must not be 0, because 0 means that no cell is hovered. Otherwise
  // the first cell would be lit whenever the mouse is elsewhere.
  EXPECT_EQ(state(w)->hovered_cell, bufftable_cell_code(0, 0));
  EXPECT_EQ(line_with("Alpha.1234").colours[at], ink(g_colour_tables.buffs[9])) << "the hovered cell is lit";
  click(ImVec2(row.xs[at] + 3, row.pos.y + 4));
  detail = static_cast<panel*>(a->detail_window);
  ASSERT_NE(detail, nullptr);
  // The selected buff is stored as its id plus one, 740 + 1 = 741, which leaves 0 free for "none".
  EXPECT_EQ(static_cast<detail_state*>(detail->state)->selected_buff, 741u);
  harness.mouse = ImVec2(-100, -100);
  passes(2);
  EXPECT_EQ(state(w)->hovered_cell, 0u);
  EXPECT_EQ(line_with("Alpha.1234").colours[at], ink(g_colour_tables.buffs[CCOL_BUFFS_TABLE_OOC]))
      << "the first cell is not lit when no cell is hovered";
  // anonymous: another player's name and cells do nothing
  p->anonymous = 1;
  passes(2);
  drawn_text anonymous = text_with("Bravo");
  EXPECT_TRUE(anonymous.text.empty()) << "anonymous rows show no name";
}

TEST_F(area_buffs, hovering_a_name_shows_its_tooltip_with_the_hover_detail_window_s_subgroups) {
  panel* w = window(0);
  agent_record* a = player("Alpha", 1);
  store(w, {{a, {5000}, 8000}});
  // The hover detail window is made by hand and its rows are filled in directly, so the tooltip
  // has subgroup figures without any refresh having run.
  panel* hover = create_panel(&g_panel_registry, "detail");
  detail_state* ds = static_cast<detail_state*>(get_panel_state(hover, detail_state_bytes));
  hover_detail_panel = hover;
  ds->agent = a;
  // The rows stand in subgroup order and their values add up to 13000: 9000 is 69%, 3000 is 23%
  // and 1000 is 8%. The tooltip has to sort them by value itself.
  subgroup_row out_rows[3] = {{2, 1, 3000}, {4, 1, 9000}, {7, 1, 1000}};
  subgroup_row in_rows[1] = {{5, 1, 4000}};
  ds->subgroup_rows.rows[side_out_foe] = out_rows;
  ds->subgroup_rows.row_count[side_out_foe] = 3;
  // A single incoming row makes up the whole of its side, so it reads 100%, a figure the outgoing
  // side does not show.
  ds->subgroup_rows.rows[side_in_foe] = in_rows;
  ds->subgroup_rows.row_count[side_in_foe] = 1;
  passes(2);
  harness.mouse = spot_of("Alpha");
  passes(3);
  EXPECT_EQ(state(w)->hovered, a);
  drawn_text name = text_with("Alpha");
  EXPECT_EQ(name.colours[name.text.find("Alpha")], ink(g_colour_tables.buffs[CCOL_BUFFS_NAME_HIGHLIGHT]));
  std::string tip = harness.all_text();
  EXPECT_NE(tip.find("Alpha.1234"), std::string::npos) << tip;
  EXPECT_NE(tip.find(get_ui_text(686)), std::string::npos) << "the combat time line";
  // the given side, most first: 4 (69%), 2 (23%), 7 (8%)
  drawn_text four = text_with("69%"), two = text_with("23%");
  ASSERT_FALSE(four.text.empty()) << tip;
  ASSERT_FALSE(two.text.empty()) << tip;
  EXPECT_LT(four.pos.y, two.pos.y);
  // incoming: the received side
  params(w)->incoming = 1;
  passes(3);
  EXPECT_TRUE(harness.find_text("100%")) << harness.all_text();
  EXPECT_FALSE(harness.find_text("69%"));
  harness.mouse = ImVec2(-100, -100);
  passes(2);
  EXPECT_EQ(state(w)->hovered, nullptr);
  // The state still points at the two arrays on this function's stack, so the global is cleared
  // before they go out of scope.
  hover_detail_panel = nullptr;
}

TEST_F(area_buffs, subgroup_rows_average_their_players) {
  panel* w = window(0);
  bufftable_params* p = params(w);
  p->subgroup_average = 1;
  p->no_index = 1;  // the only "2:" and "4:" are the subgroups'
  agent_record* a = player("Alpha", 1, 2);
  agent_record* b = player("Bravo", 1, 2);
  agent_record* c = player("Charlie", 1, 2);
  agent_record* d = player("Delta", 1, 4);
  d->row_in_combat = 1;
  // subgroup 2: 1000 + 1000 + 500 over 3 players; subgroup 4: 2000
  store(w, {{a, {5000}}, {b, {5000}}, {c, {2500}}, {d, {10000}}});
  passes(2);
  drawn_text two = line_with("2:"), four = line_with("4:");
  ASSERT_FALSE(two.text.empty()) << harness.all_text();
  // Per player the values are 100, 100 and 50; their sum of 250 over 3 players is 83.3, shown as
  // 83.
  EXPECT_NE(two.text.find("83"), std::string::npos) << two.text;
  EXPECT_NE(four.text.find("200"), std::string::npos) << four.text;
  size_t at = four.text.find("200");
  EXPECT_EQ(four.colours[at], ink(g_colour_tables.buffs[CCOL_BUFFS_TABLE_COMBAT])) << "a player in combat";
  at = two.text.find("83");
  EXPECT_EQ(two.colours[at], ink(g_colour_tables.buffs[CCOL_BUFFS_TABLE_OOC]));
  // hover: the group's total over its players, the words in grey
  harness.mouse = ImVec2(two.xs[at] + 3, two.pos.y + 4);
  passes(3);
  // A subgroup's cell has its own kind of code, built from the column and the subgroup, so
  // hovering it can be told from hovering a player's cell.
  EXPECT_EQ(state(w)->hovered_cell, bufftable_subgroup_cell_code(0, 2));
  drawn_text tip = text_with(get_ui_text(1197));
  // The tooltip shows the parts of the average, the total of 250 and the 3 players, and not just
  // the 83 of the cell.
  EXPECT_NE(tip.text.find("250"), std::string::npos) << harness.all_text();
  EXPECT_NE(tip.text.find("/ 3"), std::string::npos) << tip.text;
  // the subgroups alone
  p->subgroup_average_only = 1;
  harness.mouse = ImVec2(-100, -100);
  passes(2);
  EXPECT_FALSE(harness.find_text("Alpha"));
  EXPECT_TRUE(harness.find_text("83"));
}

TEST_F(area_buffs, the_list_shows_the_subgroup_self_rows_and_its_height_counts_them) {
  panel* w = window(0);
  bufftable_params* p = params(w);
  agent_record* self = player("Self", 1, 2);
  agent_record* mate = player("Mate", 1, 2);
  agent_record* other = player("Other", 1, 1);
  agent_record* distant = player("Far", 1, 3);
  // Self is in subgroup 2 together with Mate; the other two are in 1 and 3, so a limit to the own
  // subgroup leaves two rows.
  make_self(self);
  store(w, {{self, {5000}}, {mate, {5000}}, {other, {5000}}, {distant, {5000}}});
  float line = 0;
  // The line height is read inside a frame of its own, which draws none of the windows; the passes
  // after it draw the list that is measured.
  harness.frame([&] { line = ImGui::GetTextLineHeightWithSpacing(); });
  passes(2);
  EXPECT_FLOAT_EQ(list_of(w)->Size.y, 4 * line);
  // only the self agent's subgroup, and the height counts only those rows
  p->subgroup_only = 1;
  passes(2);
  EXPECT_TRUE(harness.find_text("Mate"));
  EXPECT_FALSE(harness.find_text("Other"));
  EXPECT_FALSE(harness.find_text("Far"));
  EXPECT_FLOAT_EQ(list_of(w)->Size.y, 2 * line);
  // self on top, left out of the list below
  p->subgroup_only = 0;
  p->self_on_top = p->hide_self_in_list = 1;
  passes(2);
  ImGuiWindow* list = list_of(w);
  drawn_text top = text_with("Self");
  ASSERT_FALSE(top.text.empty());
  EXPECT_LT(top.pos.y, list->Pos.y) << "above the list";
  EXPECT_EQ(top.text.find("1:"), std::string::npos) << "no index on the self row";
  // Three of the four rows remain, because the self row has moved above the list and is not
  // counted in its height.
  EXPECT_FLOAT_EQ(list->Size.y, 3 * line);
  // self only
  p->self_on_top = p->hide_self_in_list = 0;
  p->self_only = 1;
  passes(2);
  EXPECT_TRUE(harness.find_text("Self"));
  EXPECT_FALSE(harness.find_text("Mate"));
  // no table at all
  p->self_only = 0;
  // Frees the result table, so the window has to draw a message in place of the rows.
  release_bufftable_data(state(w));
  passes(2);
  EXPECT_TRUE(harness.find_text(get_ui_text(322)));
}

TEST_F(area_buffs, rows_take_the_order_of_a_matched_area_stats_window_or_sort_by_profession) {
  panel* w = window(0);
  agent_record* a = player("Alpha", 2, 1);
  agent_record* b = player("Bravo", 1, 2);
  agent_record* c = player("Charlie", 3, 3);
  store(w, {{a, {5000}}, {b, {5000}}, {c, {5000}}});
  panel* stats = get_or_create_chcli(&g_panel_registry, 0);
  // Sets the second byte of visible, the one that counts on the current kind of map; the close box
  // test below clears the same byte. A stats window that is not shown would not do for this test.
  reinterpret_cast<uint8_t*>(&stats->visible)[1] = 1;
  chcli_state* cs = static_cast<chcli_state*>(stats->state);
  cs->row_count = 3;
  // Charlie, Alpha, Bravo is neither the stored order nor the order by subgroup or profession, so
  // it can only have been taken from this window.
  cs->rows[0] = c, cs->rows[1] = a, cs->rows[2] = b;
  bufftable_params* p = params(w);
  p->sort_match = 1;
  passes(2);
  EXPECT_LT(text_with("Charlie").pos.y, text_with("Alpha").pos.y);
  EXPECT_LT(text_with("Alpha").pos.y, text_with("Bravo").pos.y);
  // a window with other rows is not matched: the results' order stays
  cs->rows[2] = player("Stranger", 1);
  passes(2);
  EXPECT_LT(text_with("Alpha").pos.y, text_with("Bravo").pos.y);
  EXPECT_LT(text_with("Bravo").pos.y, text_with("Charlie").pos.y);
  // by profession
  p->sort_match = 0;
  p->sort_profession = 1;
  // The professions are 2, 1 and 3 for Alpha, Bravo and Charlie, which puts Bravo first.
  passes(2);
  EXPECT_LT(text_with("Bravo").pos.y, text_with("Alpha").pos.y);
  EXPECT_LT(text_with("Alpha").pos.y, text_with("Charlie").pos.y);
}

TEST_F(area_buffs, the_close_box_clears_only_this_map_kind_s_byte_and_a_special_map_shows_no_table) {
  panel* w = window(0);
  // Two of the bytes are set, one for each of two map kinds, so that the click can be seen to
  // clear one and leave the other.
  w->visible = 0x00010100;
  store(w, {{player("Alpha", 1), {5000}}});
  passes(2);
  ImGuiWindow* gw = gui_window(w);
  // The library derives the close button's id from the window and this name, so it can be found
  // without a label.
  const drawn_item* close = harness.item(gw->GetID("#CLOSE"));
  ASSERT_NE(close, nullptr);
  click(close->box.GetCenter());
  EXPECT_EQ(w->visible, 0x00010000u);
  // the window-style title has no close box
  params(w)->window_style_title = 1;
  ctx->pve_map = 0, ctx->wvw_map = 1;
  // The close box has just hidden the window on the first kind of map. It is drawn again here
  // because the map kind was changed to the one whose byte is still set.
  passes(2);
  gw = gui_window(w);
  EXPECT_EQ(harness.item(gw->GetID("#CLOSE")), nullptr);
  // a special-mode map
  ctx->special_mode_map = 1;
  passes(2);
  EXPECT_TRUE(harness.find_text(get_ui_text(732)));
  EXPECT_FALSE(harness.find_text("Alpha"));
  ctx->special_mode_map = 0, ctx->wvw_map = 0, ctx->pve_map = 1;
}

// ---- the menus ----

class area_buffs_menu : public area_buffs {
 protected:
  panel* w = nullptr;
  // The rows are drawn before the menu is opened, because open_menu() clicks on the list and needs
  // its position. Each test of this class therefore starts with the menu open.
  void SetUp() override {
    area_buffs::SetUp();
    w = window(0);
    store(w, {{player("Alpha", 1), {5000}}, {player("Bravo", 2), {2500}}});
    passes(2);
    open_menu(w);
  }
  void open_list(uint32_t which) {
    // The submenu's id is the address of its list inside the parameter blob, in hex without a
    // prefix. It has to be worked out from the live blob and changes if the blob moves.
    hover_item("###bufflist" + hex(reinterpret_cast<uintptr_t>(which ? params(w)->buff_list_2 : params(w)->buff_list_1)));
  }
  static std::string hex(uintptr_t v) {
    char text[32];
    snprintf(text, sizeof text, "%llx", (unsigned long long)v);
    return text;
  }
};

TEST_F(area_buffs_menu, the_data_section_sets_mode_method_and_order) {
  bufftable_params* p = params(w);
  // Doubles as the check that the menu is open, since an item is recorded only in a frame that
  // draws it.
  ASSERT_NE(item_with(get_ui_text(670)), nullptr) << "no menu";
  click_item(get_ui_text(1023));
  EXPECT_EQ(p->volume_squad, 1);
  click_item(get_ui_text(1024));
  EXPECT_EQ(p->volume_subgroup, 1);
  EXPECT_EQ(p->volume_squad, 0) << "one volume at a time";
  click_item(get_ui_text(670));
  EXPECT_EQ(p->incoming, 1);
  click_item(get_ui_text(988));
  EXPECT_EQ(p->by_hits, 1);
  click_item(get_ui_text(989));
  EXPECT_EQ(p->by_polls, 1);
  EXPECT_EQ(p->by_hits, 0);
  click_item(get_ui_text(991));
  EXPECT_EQ(p->hits_taken_1, 1);
  // Set by hand so that the click on the other order has something to clear; the two orders
  // exclude each other.
  p->sort_match = 1;
  click_item(get_ui_text(1065));
  EXPECT_EQ(p->sort_profession, 1);
  EXPECT_EQ(p->sort_match, 0);
  EXPECT_TRUE(queued_buff_refreshes().empty());
  // The entries of a submenu do not exist until it is open, so its parent is hovered before the
  // entry is clicked.
  hover_item(get_ui_text(788));
  click_item(get_ui_text(1157));
  EXPECT_EQ(p->squad_duration, 1);
  // What is shown from the existing results asked for no refresh; the squad duration and the
  // exclusions each ask for one.
  ASSERT_EQ(queued_buff_refreshes().size(), 1u);
  hover_item(get_ui_text(749));
  click_item(get_ui_text(752));
  EXPECT_EQ(p->exclusions[0], 1);
  ASSERT_EQ(queued_buff_refreshes().size(), 2u);
  EXPECT_EQ(queued_buff_refreshes().back(), w->state);
}

TEST_F(area_buffs_menu, the_display_menu_sets_its_switches) {
  bufftable_params* p = params(w);
  // A click on an empty part of the display closes the menu that SetUp opened on the list, so that
  // it can be opened from the title bar instead.
  click(ImVec2(1500, 1000));
  open_menu(w, true);
  hover_item(get_ui_text(691));
  EXPECT_EQ(item_with(get_ui_text(963)), nullptr) << "subgroup average only needs subgroup averages";
  click_item(get_ui_text(893));
  EXPECT_EQ(p->subgroup_average, 1);
  // This entry exists only now that the click before has switched subgroup averages on.
  click_item(get_ui_text(963));
  EXPECT_EQ(p->subgroup_average_only, 1);
  click_item(get_ui_text(893));
  EXPECT_EQ(p->subgroup_average_only, 0) << "cleared with subgroup averages";
  click_item(get_ui_text(1047));
  EXPECT_EQ(p->show_zero_columns, 1) << "hide zero buff columns is stored inverted";
  click_item(get_ui_text(791));
  EXPECT_EQ(p->no_bars, 1);
  click_item(get_ui_text(592));
  EXPECT_EQ(p->title_from_list, 1);
}

TEST_F(area_buffs_menu, a_buff_dragged_onto_another_swaps_them_with_their_flags) {
  bufftable_params* p = params(w);
  // One flag is set at each end, of different kinds, so the checks show that the flags travel with
  // their buffs in both directions.
  p->ignore_active_1[3] = 1;
  p->uptime_1[0] = 1;
  open_list(0);
  // the four ids and one empty slot for a new one
  ASSERT_NE(item_with("###bufflistdd3"), nullptr) << "no buff list";
  EXPECT_NE(item_with("###bufflistdd4"), nullptr);
  EXPECT_EQ(item_with("###bufflistdd5"), nullptr);
  EXPECT_NE(item_with("Alacrity###bufflist3"), nullptr);
  EXPECT_NE(item_with("###bufflist4"), nullptr);
  // Both centres are copied now, because the frames of the drag clear the item list.
  ImVec2 from = item_with("###bufflistdd3")->box.GetCenter();
  ImVec2 to = item_with("###bufflistdd0")->box.GetCenter();
  // The refreshes are counted from here, so the check at the end sees only what the drop itself
  // asked for.
  size_t queued = queued_buff_refreshes().size();
  harness.mouse = from;
  pass();
  harness.mouse_down = true;
  passes(2);
  for (int i = 1; i <= 6; i++) {
    // The mouse moves in six even steps and reaches the target exactly at i = 6. The movement
    // makes the library treat it as a drag, and the path leads over the slots in between, which
    // must stay as they are.
    harness.mouse = ImVec2(from.x + (to.x - from.x) * i / 6, from.y + (to.y - from.y) * i / 6);
    pass();
  }
  harness.mouse_down = false;
  passes(2);
  EXPECT_EQ(p->buff_list_1[0], 30328u);
  EXPECT_EQ(p->buff_list_1[3], 740u);
  EXPECT_EQ(p->ignore_active_1[0], 1);
  EXPECT_EQ(p->ignore_active_1[3], 0);
  EXPECT_EQ(p->uptime_1[3], 1);
  EXPECT_EQ(p->uptime_1[0], 0);
  // One refresh for the whole drag: the swap happens once, not at each slot passed on the way.
  ASSERT_EQ(queued_buff_refreshes().size(), queued + 1);
  EXPECT_EQ(queued_buff_refreshes().back(), w->state);
}

TEST_F(area_buffs_menu, a_list_shows_its_ids_and_one_empty_slot_and_slot_23_stays_empty) {
  struct list_case {
    const char* name;
    std::vector<uint32_t> ids;  // slots from 0
    int rows;                   // slot lines the list submenu shows
    uint32_t columns;           // ids before the first empty slot
  };
  std::vector<uint32_t> full(24), almost(23);
  for (uint32_t k = 0; k < 24; k++) full[k] = 1000 + k;
  for (uint32_t k = 0; k < 23; k++) almost[k] = 1000 + k;
  const list_case cases[] = {
      {"two_ids", {740, 725}, 3, 2},
      {"the_walk_stops_at_the_second_empty_slot", {740, 0, 725}, 3, 1},
      {"23_ids_fill_the_editable_slots", almost, 23, 23},
      {"a_24th_id_read_from_a_blob_is_dropped", full, 23, 23},
  };
  bufftable_params* p = params(w);
  for (const list_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The list is emptied first, so that a short case does not keep ids from the case before it.
    memset(p->buff_list_1, 0, sizeof p->buff_list_1);
    for (size_t k = 0; k < c.ids.size(); k++) p->buff_list_1[k] = c.ids[k];
    // These ids have no values in the results, so their columns would be hidden; with the switch
    // on, the number of columns depends on the list alone.
    p->show_zero_columns = 1;
    passes(1);
    // Drawing the window clears the last slot, so even a full list of 24 keeps a 0 at its end.
    EXPECT_EQ(p->buff_list_1[23], 0u);
    // Columns stop at the first empty slot, while the menu goes on to the second. For 740, 0, 725
    // that makes one column but three slot lines: the id, the gap and the id behind it.
    EXPECT_EQ(state(w)->visible_columns, c.columns);
    open_list(0);
    int rows = 0;
    // Counts the drag handles of the last frame, one for each slot line; the match is at the start
    // of the label, so the other boxes of a line are not counted.
    for (const drawn_item& i : harness.items)
      if (i.label.find(" == ###bufflistdd") == 0) rows++;
    EXPECT_EQ(rows, c.rows);
  }
}

TEST_F(area_buffs_menu, a_list_is_chosen_edited_and_reset_to_its_defaults) {
  bufftable_params* p = params(w);
  open_list(1);
  ASSERT_NE(item_with(get_ui_text(1098)), nullptr);
  click_item(get_ui_text(1098));
  EXPECT_EQ(p->second_list, 1);
  EXPECT_EQ(queued_buff_refreshes().size(), 1u);
  // a slot's boxes
  click_item("###bufflistss2");
  // The number at the end of the box's id is the slot, counted from 0, and the flags of list 2 are
  // kept apart from those of list 1.
  EXPECT_EQ(p->uptime_2[2], 1);
  click_item("###bufflistaa2");
  EXPECT_EQ(p->ignore_active_2[2], 1);
  // reset defaults: the eight ids come back at the next draw, the flags stay off
  p->buff_list_2[0] = 5;
  click_item(get_ui_text(1068));
  EXPECT_EQ(p->uptime_2[2], 0);
  EXPECT_EQ(p->ignore_active_2[2], 0);
  passes(1);
  const uint32_t list_2[9] = {717, 718, 1122, 719, 26980, 726, 873, 743, 0};
  EXPECT_EQ(memcmp(p->buff_list_2, list_2, sizeof list_2), 0);
}

}  // namespace

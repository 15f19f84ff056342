// The area stats windows, drawn headless over fixture squads and read back
// from the draw lists: the params' repairs and defaults, titles, rows and
// their templates, bars, the sorts and the window matching, the list's
// height, the name's click and tooltip, the close box and deletion, the
// refresh on the stats worker (and into released windows), the tooltip extra
// over a hand-filled detail state, and the context menu driven by clicks.
#include <gtest/gtest.h>
#include <windows.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/later_hooks.h"
#include "combat/stat_kinds.h"
#include "combat/view_fixture.h"
#include "combat/worker_threads.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "ui/area_fixture.h"
#include "ui/area_stats.h"
#include "ui/detail_state.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "ui/ui_hooks.h"

namespace {

// The tests work on the program's one global context, so a change made here outlives the test that
// made it. SetUp resets the map flags, the sort counters and the self agent; a test that swaps in
// another pointer, such as the fight name, the target or the skill table, keeps the old one and
// puts it back before it ends.
combat_context* ctx = &g_combat_context;

// One row as a test writes it, in brace order: the agent, the damage to foes, the part of that
// damage done to the target, the combat time and the statistic. Windows of the built-in damage
// read the first numbers and statistic windows the last, so a test can leave the other kind at 0.
struct fixture_row {
  agent_record* agent;
  int32_t out_all, out_target;
  float seconds;
  float value;  // counter 7's value (cleanses) in every set, for the stat-kind windows
};

// The self agent is the one whose character flags say so.
agent_record* g_self;
// The test for null comes first because g_self is null in most tests: without it a null agent
// would equal g_self and be taken for the player's own character.
uint8_t self_flags(agent_record* a) { return a && a == g_self ? 0x08 : 0; }

// State blocks for which a refresh was asked, in order. A menu test compares the size before and
// after a click to see that one refresh was queued, and the last entry to see that it was for the
// right window.
std::vector<void*> g_queued;
void record_refresh(void* state) { g_queued.push_back(state); }

// The fixture fills a window's state directly, draws it in the harness and reads back what was
// drawn. This skips the refresh, so the draw tests need no combat events; the tests of the refresh
// itself use the derived fixture further down.
class area_stats : public testing::Test {
 protected:
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    build_stat_kind_table(ctx);
    ctx->pve_map = 1;
    ctx->wvw_map = ctx->special_mode_map = 0;
    ctx->selected_history = nullptr;
    ctx->sort_count_all = ctx->sort_active_seen = ctx->sort_squad_mode = 0;
    reset_later_hooks();
    // Installed after the reset, which would otherwise take the hook out again. The function reads
    // g_self at each call, so make_self can change the self agent in the middle of a test.
    g_later_hooks.get_character_flags = self_flags;
    g_self = nullptr;
    ctx->self_agent = nullptr;
    g_settings = settings_values{};
    harness.frame(measure_frame_widths);
    g_queued.clear();
    // Menu clicks would otherwise queue their refresh on a worker thread. Recording the request
    // keeps the stored rows as the test wrote them; the test that needs the real queue calls
    // reset_ui_hooks first.
    g_ui_hooks.queue_chcli_refresh = record_refresh;
    hover_detail_panel = nullptr;
    // distinct bar colours for professions 1 and 2
    const float rows[4][4] = {{0.9f, 0.1f, 0.1f, 1}, {0.1f, 0.9f, 0.1f, 1}, {0.1f, 0.1f, 0.9f, 1}, {0.9f, 0.9f, 0.1f, 1}};
    // drawn_width knows a bar by nothing but its colour, so the base (b) and target (t) bars of
    // the two professions get four different colours. Two rows of the same profession can't be
    // told apart this way, which is why tests that measure bars give each row its own profession.
    memcpy(g_colour_tables.profession_b[1], rows[0], sizeof rows[0]);
    memcpy(g_colour_tables.profession_t[1], rows[1], sizeof rows[1]);
    memcpy(g_colour_tables.profession_b[2], rows[2], sizeof rows[2]);
    memcpy(g_colour_tables.profession_t[2], rows[3], sizeof rows[3]);
  }
  // The clock goes back as well, because the worker pass test points tick_source at its own
  // counter and later tests would go on reading that frozen time.
  void TearDown() override {
    reset_later_hooks();
    reset_view_hooks();
    tick_source = saved_tick;
  }

  // Makes a squad member with ids from 1000 upwards in the order of the calls. The profession is
  // written to the record and to its stats, and the combat flag to both combat fields, so that
  // code reading either place agrees. With the default of 0 nobody is fighting, and then all rows
  // count towards the totals.
  agent_record* player(const char* name, uint16_t profession, uint8_t in_combat = 0, uint16_t subgroup = 1) {
    agent_record* a = new_agent_record();
    a->id = 1000 + next_id++;
    strcpy(a->name, name);
    strcpy(a->account, (std::string(":") + name + ".1234").c_str());
    a->profession = profession;
    a->stats.profession = profession;
    a->subgroup = subgroup;
    a->row_in_combat = in_combat;
    a->in_combat = in_combat;
    a->in_squad = 1;
    return a;
  }
  // The self agent is known in two ways, by the character flags hook and by the context's pointer,
  // and both must name the same agent. Passing null leaves the test without a self agent.
  void make_self(agent_record* a) {
    g_self = a;
    ctx->self_agent = a;
  }

  // The area stats window n, shown on PvE maps.
  panel* area(uint32_t n) {
    // The number n counts from 0, but match_window and the number in the menu's footer count from
    // 1: area(0) is the window that match_window = 1 refers to.
    panel* w = get_or_create_chcli(&g_panel_registry, n);
    // The visible field holds one byte for each kind of map, and byte 1 is the one for PvE.
    // Writing just this byte leaves the window's other map kinds as they are.
    reinterpret_cast<uint8_t*>(&w->visible)[1] = 1;
    return w;
  }
  static chcli_params* params(panel* w) { return static_cast<chcli_params*>(w->params); }
  static chcli_state* state(panel* w) { return static_cast<chcli_state*>(w->state); }

  // Stores the rows as a refresh would.
  static void store(panel* w, const std::vector<fixture_row>& rows) {
    chcli_state* s = state(w);
    // The count isn't checked against the room in the state block, so the fixture rows must fit
    // its arrays. Entries past the new count keep what an earlier store left there.
    s->row_count = (int32_t)rows.size();
    for (size_t i = 0; i < rows.size(); i++) {
      s->players[i] = rows[i].agent;
      damage_summary& sum = s->summaries[i];
      // Cleared first, so that a field the fixture doesn't set reads as 0 and not as the leftover
      // of an earlier store in the same test.
      memset(&sum, 0, sizeof sum);
      sum.foe_out_all = rows[i].out_all;
      sum.foe_out_target = rows[i].out_target;
      sum.seconds = rows[i].seconds;
      agent_stats& snap = s->snapshots[i];
      memset(&snap, 0, sizeof snap);
      snap.profession = rows[i].agent->profession;
      // The value goes into the fight, squad and total sets alike, so a test can switch
      // squad_duration or pick a normalized kind and still know which number the window reads.
      snap.fight_counters[stat_counter::cleanse_all] = snap.squad_counters[stat_counter::cleanse_all] =
          snap.total_counters[stat_counter::cleanse_all] = rows[i].value;
    }
  }

  // One frame drawing every area stats window in list order.
  static void draw_windows() {
    // The frame counter is moved on by hand before drawing, so no two passes see the same count.
    // The tests that call draw_panel themselves do the same.
    g_main_state.present_count++;
    draw_listed_windows(g_panel_registry.chcli_ids);
  }
  void pass() { harness.frame(draw_windows); }
  // Tests that read sizes or scroll ranges need at least two frames after a change, because Dear
  // ImGui works out a window's scroll range from the content it measured in the frame before.
  void passes(int n) {
    for (int i = 0; i < n; i++) pass();
  }
  // A left click, then one more frame for what the click changed.
  void click(ImVec2 at) {
    harness.click(at, draw_windows);
    pass();
  }
  // Looks the item up among those of the last frame, so it must have been drawn already. The
  // assertion leaves just this helper when it fails, and the calling test goes on.
  void hover(const char* label) {
    const drawn_item* item = harness.item(label);
    ASSERT_NE(item, nullptr) << "no item " << label;
    harness.mouse = item->box.GetCenter();
    // Dear ImGui finds the window under the mouse from the windows of the previous frame, so a
    // hover shows late, and a submenu or tooltip it opens is drawn later still. Three frames cover
    // both.
    passes(3);
  }
  // A label can occur more than once in a frame. The loop keeps the first match, or with last set
  // goes on replacing it, which picks the box inside a submenu that bears the same text as the
  // submenu's own entry.
  void click_item(const char* label, bool last = false) {
    const drawn_item* item = nullptr;
    for (const drawn_item& i : harness.items)
      if (i.label == label && (!item || last)) item = &i;
    ASSERT_NE(item, nullptr) << "no item " << label;
    click(item->box.GetCenter());
  }

  // The title carries a fixed id behind "###", which Dear ImGui hashes in place of the visible
  // text, so the title can change without making a new window. Without that mark find gives npos
  // and the whole string is returned.
  static std::string title_of(panel* w) {
    std::string t = w->title;
    return t.substr(0, t.find("###"));
  }
  ImGuiWindow* gui_window(panel* w) { return harness.window(w->name); }
  // The list is a child window and is found by its parent, its child flag and a part of its name.
  // Dear ImGui keeps windows in its context after they stop being drawn, so the result can date
  // from an earlier frame; null means that no such list was found.
  ImGuiWindow* list_of(panel* w) {
    ImGuiWindow* parent = gui_window(w);
    for (ImGuiWindow* c : harness.context->Windows)
      if (c->ParentWindow == parent && (c->Flags & ImGuiWindowFlags_ChildWindow) && strstr(c->Name, "areaplist"))
        return c;
    return nullptr;
  }
  // Width of what the window drew in the colour (the bars' fills).
  static float drawn_width(ImGuiWindow* w, const float* rgba, float* top = nullptr) {
    // The colour is packed the way the draw list stores it and compared exactly. The width is the
    // span from the leftmost to the rightmost matching vertex, so several bars of one colour
    // measure as one. With no match hi stays below lo and the width is 0.
    ImU32 colour = ImGui::ColorConvertFloat4ToU32(ImVec4(rgba[0], rgba[1], rgba[2], rgba[3]));
    float lo = 1e9f, hi = -1e9f, y = 1e9f;
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (v.col == colour) {
        lo = std::fmin(lo, v.pos.x);
        hi = std::fmax(hi, v.pos.x);
        y = std::fmin(y, v.pos.y);
      }
    if (top) *top = y;
    return hi > lo ? hi - lo : 0.0f;
  }
  // A fraction of 0 over 0 is NaN and would end up in the vertex positions, where a comparison of
  // widths could miss it; hence the look at every vertex.
  static bool all_finite(ImGuiWindow* w) {
    for (const ImDrawVert& v : w->DrawList->VtxBuffer)
      if (!std::isfinite(v.pos.x) || !std::isfinite(v.pos.y)) return false;
    return true;
  }
  // The run of text holding wanted, or an empty run.
  drawn_text text_with(const std::string& wanted) {
    drawn_text t;
    harness.find_text(wanted, &t);
    return t;
  }
  // The middle of the first glyphs of the word in its run.
  ImVec2 spot_of(const std::string& word) {
    // Gives a point 4 pixels into the word's first glyph, where a click or hover lands on the name
    // and not on the index before it. A word that wasn't drawn gives a point far outside the
    // screen, which a test can tell by its negative x.
    drawn_text t = text_with(word);
    size_t at = t.text.find(word);
    if (at == std::string::npos) return ImVec2(-1000, -1000);
    return ImVec2(t.xs[at] + 4, t.pos.y + 4);
  }

  frame_harness harness;
  uint32_t next_id = 0;
  // Taken when the fixture object is made, before SetUp and the test body run, so it is the clock
  // as it was before any change by this test.
  uint32_t (*saved_tick)() = tick_source;
};

// ---- the params ----

TEST_F(area_stats, a_zero_blob_draws_the_default_window) {
  // The params are left as zero bytes. The draw writes the defaults into them, which is why they
  // are read after the passes and not before.
  panel* w = area(0);
  agent_record* alpha = player("Alpha", 1);
  agent_record* bravo = player("Bravo", 2);
  // 12345 of 27433 is 45 %; 12345 in 10.004 s is 1234/s
  store(w, {{alpha, 12345, 0, 10.004f, 0}, {bravo, 15088, 0, 10.004f, 0}});
  passes(2);
  chcli_params* p = params(w);
  EXPECT_EQ(p->window_width, 400);
  EXPECT_EQ(p->max_displayed, 10);
  EXPECT_STREQ(p->row_format_pve, "@1 (@2, @3)");
  EXPECT_EQ(p->title_align[1], 0.5f);
  EXPECT_EQ(title_of(w), "Damage");
  ImGuiWindow* gw = gui_window(w);
  ASSERT_NE(gw, nullptr);
  EXPECT_EQ(gw->Size.x, 400);
  EXPECT_EQ(gw->Flags & ImGuiWindowFlags_NoTitleBar, 0);
  drawn_text first = text_with("Bravo"), second = text_with("Alpha");
  EXPECT_NE(first.text.find("1:"), std::string::npos) << harness.all_text();
  // 15088 of 27433 is 54.9995 percent and shows as 55, so percents are rounded. 15088 in 10.004
  // seconds is 1508.2, shown as 1508.
  EXPECT_NE(first.text.find("15.1k (1508/s, 55%)"), std::string::npos) << first.text;
  EXPECT_NE(second.text.find("2:"), std::string::npos) << second.text;
  EXPECT_NE(second.text.find("12.3k (1234/s, 45%)"), std::string::npos) << second.text;
  EXPECT_LT(first.pos.y, second.pos.y);
  // as high as its rows, and the bars measure the amount against the largest
  ImGuiWindow* list = list_of(w);
  ASSERT_NE(list, nullptr);
  float line = ImGui::GetTextLineHeightWithSpacing();
  EXPECT_FLOAT_EQ(list->Size.y, 2 * line);
  // Bravo's 15088 is the largest amount and fills the list's width. Alpha's bar is 12345 / 15088,
  // about 0.82 of that, and not the 0.45 its percent shows, which is its share of the total.
  float full = drawn_width(list, g_colour_tables.profession_b[2]);
  float part = drawn_width(list, g_colour_tables.profession_b[1]);
  EXPECT_FLOAT_EQ(full, list->Size.x);
  EXPECT_NEAR(part / full, 12345.0f / 15088.0f, 0.01f);
  EXPECT_EQ(drawn_width(list, g_colour_tables.profession_t[1]), 0) << "no target damage: no target bar";
  // at most ten rows show; the rest scroll
  std::vector<fixture_row> twelve;
  for (int i = 0; i < 12; i++) twelve.push_back({player(("P" + std::to_string(i)).c_str(), 1), 100 + i, 0, 10, 0});
  store(w, twelve);
  passes(2);
  EXPECT_FLOAT_EQ(list_of(w)->Size.y, 10 * line);
  EXPECT_GT(list_of(w)->ScrollMax.y, 0);
}

TEST_F(area_stats, the_params_are_repaired_and_defaulted_where_they_are_read) {
  // One repair: a function that spoils or sets fields in zeroed params, and a check of what
  // normalising made of them. The lambdas capture nothing, so they convert to plain function
  // pointers.
  struct repair_case {
    const char* name;
    void (*set)(chcli_params*);
    bool (*check)(const chcli_params*);
  };
  // A time limit from 1 to 4999 is raised to 5000, while 0 means no limit. Kinds 12 and 13 lie
  // below the highest kind, 44, but are still turned into 0: their menu boxes stand for damage and
  // damage taken, which are stored as kind 0 with the taken switch.
  const repair_case cases[] = {
      {"last_ms_3000_becomes_5000", [](chcli_params* p) { p->last_ms = 3000; },
       [](const chcli_params* p) { return p->last_ms == 5000; }},
      {"last_ms_1_becomes_5000", [](chcli_params* p) { p->last_ms = 1; },
       [](const chcli_params* p) { return p->last_ms == 5000; }},
      {"last_ms_5001_stays", [](chcli_params* p) { p->last_ms = 5001; },
       [](const chcli_params* p) { return p->last_ms == 5001; }},
      {"stat_kind_12_is_damage", [](chcli_params* p) { p->stat_kind = 12; },
       [](const chcli_params* p) { return p->stat_kind == 0; }},
      {"stat_kind_13_is_damage", [](chcli_params* p) { p->stat_kind = 13; },
       [](const chcli_params* p) { return p->stat_kind == 0; }},
      {"stat_kind_45_is_damage", [](chcli_params* p) { p->stat_kind = 45; },
       [](const chcli_params* p) { return p->stat_kind == 0; }},
      {"stat_kind_65535_is_damage", [](chcli_params* p) { p->stat_kind = 65535; },
       [](const chcli_params* p) { return p->stat_kind == 0; }},
      {"stat_kind_44_stays", [](chcli_params* p) { p->stat_kind = 44; },
       [](const chcli_params* p) { return p->stat_kind == 44; }},
      {"max_displayed_0_with_self_on_top_stays_0", [](chcli_params* p) { p->self_on_top = 1; },
       [](const chcli_params* p) { return p->max_displayed == 0; }},
      {"paddings_round_half_away_from_zero",
       [](chcli_params* p) {
         // 2.5 tells the rounding rules apart: half away from zero gives 3, half to even would
         // give 2. -1.5 must become -2 and not -1.
         p->window_padding[0] = 2.5f, p->window_padding[1] = -1.5f;
         p->bar_padding[0] = 0.4f, p->bar_padding[1] = 3.6f;
       },
       [](const chcli_params* p) {
         return p->window_padding[0] == 3 && p->window_padding[1] == -2 && p->bar_padding[0] == 0 &&
                p->bar_padding[1] == 4;
       }},
      {"nan_paddings_and_alignments_become_0",
       [](chcli_params* p) { p->window_padding[0] = p->bar_padding[1] = p->title_align[0] = p->title_align[1] = NAN; },
       [](const chcli_params* p) {
         // A NaN first becomes 0. For the second alignment 0 is also the value that takes the
         // default, so that one ends at 0.5.
         return p->window_padding[0] == 0 && p->bar_padding[1] == 0 && p->title_align[0] == 0 &&
                p->title_align[1] == 0.5f;
       }},
      {"text_fields_end_in_their_buffers",
       [](chcli_params* p) {
         // Each fill covers the whole buffer and leaves no terminator, so the repair has to set
         // the last byte: 32 bytes become a text of 31, 24 become 23 and 16 become 15.
         memset(p->row_format_pve, 'x', 32), memset(p->title_format_pve, 'y', 32);
         memset(p->custom_name, 'z', 24), memset(p->old_title_format_other, 'w', 16);
       },
       [](const chcli_params* p) {
         // title_format_other was left empty, so it takes over the old format. Its length of 15
         // shows that the old text was cut to its buffer before it was copied.
         return strlen(p->row_format_pve) == 31 && strlen(p->title_format_pve) == 31 && strlen(p->custom_name) == 23 &&
                strlen(p->old_title_format_other) == 15 && strlen(p->title_format_other) == 15;
       }},
      {"an_older_title_format_is_taken_over",
       [](chcli_params* p) { strcpy(p->old_title_format_pve, " @1"); },
       [](const chcli_params* p) { return strcmp(p->title_format_pve, " @1") == 0; }},
  };
  for (const repair_case& c : cases) {
    chcli_params p = {};
    // the reserved bytes are written back as they were
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&p);
    // A mark other than 0 is needed, since clearing these bytes would go unnoticed if they were 0
    // to begin with. The checking loop below must list the same offsets.
    for (uint32_t offset : {113u, 121u, 127u, 129u, 131u, 135u, 141u, 150u, 152u, 155u, 165u, 175u, 275u, 278u, 294u,
                            303u, 319u, 321u, 323u})
      bytes[offset] = 0xA5;
    c.set(&p);
    chcli_state* s = static_cast<chcli_state*>(alloc_bytes(sizeof(chcli_state)));
    normalise_chcli_params(&p, s);
    EXPECT_TRUE(c.check(&p)) << c.name;
    // The index is the repaired kind, so the flag must have been set after the repair; the
    // unrepaired 65535 is no usable index. Each case has its own state block, so a flag from an
    // earlier case can't make this pass.
    EXPECT_EQ(s->kind_selected[p.stat_kind], 1) << c.name;
    for (uint32_t offset : {113u, 121u, 127u, 129u, 131u, 135u, 141u, 150u, 152u, 155u, 165u, 175u, 275u, 278u, 294u,
                            303u, 319u, 321u, 323u})
      EXPECT_EQ(bytes[offset], 0xA5) << c.name << " reserved byte " << offset;
    free_bytes(s);
  }
}

// ---- titles ----

TEST_F(area_stats, titles_name_the_statistic_and_its_limits) {
  struct title_case {
    const char* expected;
    uint16_t kind;
    uint8_t taken, squad, excluded, custom_only;
    uint32_t last_ms;
    const char* format;
  };
  // The names come from the table the window itself uses, so the cases check how a title is put
  // together and not the wording of a statistic.
  std::string cleanses = get_stat_kind_table(ctx)[7].name, normalized_cleanses = get_stat_kind_table(ctx)[15].name;
  // The limits are shown in whole seconds after the repair: 3000 ms becomes 5000 and shows as 5s,
  // and 7500 shows as 8s. A custom format follows the statistic's name unless custom_title_only is
  // set, and its @2 is the total, here the single row's 120.
  const title_case cases[] = {
      {"Damage", 0, 0, 0, 0, 0, 0, ""},
      {"Damage taken", 0, 1, 0, 0, 0, 0, ""},
      {"Damage taken (group excl 5s)", 0, 1, 1, 1, 0, 5000, ""},
      {"Damage (5s)", 0, 0, 0, 0, 0, 3000, ""},
      {"Damage (excl 8s)", 0, 0, 0, 1, 0, 7500, ""},
      {"Damage total 120", 0, 0, 0, 0, 0, 0, " total @2"},
      {"total 120", 0, 0, 0, 0, 1, 0, "total @2"},
  };
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  for (const title_case& c : cases) {
    chcli_params* p = params(w);
    // Clears the previous case's settings together with the defaults that the draw wrote into
    // them, so each case starts from a zero blob.
    memset(p, 0, sizeof *p);
    p->stat_kind = c.kind, p->taken = c.taken, p->squad_duration = c.squad, p->custom_title_only = c.custom_only;
    p->last_ms = c.last_ms;
    strcpy(p->title_format_pve, c.format);
    store(w, {{a, 120, 0, 10, 0}});
    // as the refresh writes it
    state(w)->exclusion_mask = c.excluded ? 0x04 : 0;
    pass();
    EXPECT_EQ(title_of(w), c.expected);
  }
  // a statistic kind: its name, then what it is computed over
  struct kind_case {
    uint16_t kind;
    uint8_t squad, excluded;
    std::string expected;
  };
  // A normalized kind leaves out the word for the squad's duration: with both switches set, kind 7
  // shows "group excl" but kind 15 shows "normalized excl".
  const kind_case kinds[] = {
      {7, 0, 0, cleanses},
      {7, 1, 0, cleanses + " (group)"},
      {7, 0, 1, cleanses + " (excl)"},
      {7, 1, 1, cleanses + " (group excl)"},
      {15, 0, 0, normalized_cleanses + " (normalized)"},
      {15, 1, 1, normalized_cleanses + " (normalized excl)"},
  };
  for (const kind_case& c : kinds) {
    chcli_params* p = params(w);
    memset(p, 0, sizeof *p);
    p->stat_kind = c.kind, p->squad_duration = c.squad;
    store(w, {{a, 0, 0, 10, 3}});
    state(w)->exclusion_mask = c.excluded ? 1 : 0;
    pass();
    EXPECT_EQ(title_of(w), c.expected);
  }
}

// ---- the templates ----

TEST_F(area_stats, row_templates_expand_placeholders_byte_by_byte) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  chcli_state* s = state(w);
  // One call of format_area_row: the template, two switches, the row's numbers, the extremes over
  // all rows and the expected text. The extremes matter just for the padding.
  struct row_case {
    const char* format;
    uint8_t pad, no_units;
    cell_rates cell;
    float amount_max, per_second_max, amount_min;
    const char* expected;
  };
  // The six numbers are what @1 to @6 show, in that order: the amount, the amount per second and
  // the percent, then the same three for the target.
  const cell_rates big = {12345, 1234, 45.0f, 2000, 200, 16.2f};
  const cell_rates small = {5, 1, 5.0f, 0, 0, 0.0f};
  // Padding brings a number to the width of the largest one: with a maximum of 1234 the 5 becomes
  // "   5". Percents are padded to two digits, or to three, the width of 100, when the largest and
  // smallest amounts are equal. An @ without a known digit is copied as it is, so "@@1" gives
  // "@12.3k", and percent signs pass through as plain text.
  const row_case cases[] = {
      {"", 0, 0, big, 0, 0, 0, "12.3k (1234/s, 45%)"},
      {"@1 (@2, @3)", 0, 1, big, 0, 0, 0, "12.3k (1234, 45%)"},
      {"@4|@5|@6", 0, 0, big, 0, 0, 0, "2000|200/s|16%"},
      {"@1", 1, 0, small, 1234, 0, 5, "   5"},
      {"@1", 1, 0, big, 12345, 0, 5, "12.3k"},
      {"@2", 1, 0, small, 0, 1234, 5, "   1/s"},
      {"@3", 1, 0, small, 1234, 0, 5, " 5%"},
      {"@3", 1, 0, small, 5, 0, 5, "  5%"},  // every row the same amount
      {"@0 @7 @@1 @", 0, 0, big, 0, 0, 0, "@0 @7 @12.3k @"},
      {"%s %n %d @1", 0, 0, small, 0, 0, 0, "%s %n %d 5"},
  };
  for (const row_case& c : cases) {
    chcli_params* p = params(w);
    memset(p, 0, sizeof *p);
    strcpy(p->row_format_pve, c.format);
    p->pad_values = c.pad, p->no_units = c.no_units;
    // The draw normally works these out from the rows before it formats them. The formatter is
    // called on its own here, so they are set by hand.
    s->amount_max = c.amount_max, s->amount_per_second_max = c.per_second_max, s->amount_min = c.amount_min;
    char out[panel_text_bytes];
    uint32_t n = format_area_row(w, a, &c.cell, 0, out);
    EXPECT_STREQ(out, c.expected) << c.format;
    EXPECT_EQ(n, strlen(out));
  }
  // on other maps the other template
  chcli_params* p = params(w);
  strcpy(p->row_format_pve, "pve @1");
  strcpy(p->row_format_other, "other @1");
  ctx->pve_map = 0;
  char out[panel_text_bytes];
  format_area_row(w, a, &small, 0, out);
  EXPECT_STREQ(out, "other 5");
  ctx->pve_map = 1;
  // a statistic kind: the value and the kind's unit
  memset(p, 0, sizeof *p);
  p->stat_kind = 16;  // normalized strips: per second
  // 1234.5 shows as 1234. The 0.57 below shows as 0.5, where rounding would give 0.6, so a
  // statistic's value is cut and not rounded.
  format_area_row(w, a, &small, 1234.5f, out);
  std::string unit = get_stat_kind_table(ctx)[16].unit;
  EXPECT_EQ(std::string(out), std::string("1234") + unit);
  p->no_units = 1;
  format_area_row(w, a, &small, 0.57f, out);
  EXPECT_STREQ(out, "0.5");
}

TEST_F(area_stats, title_templates_show_totals_the_target_and_the_shown_sum) {
  panel* w = area(0);
  chcli_state* s = state(w);
  area_group g = {};
  // Four different numbers, so that a placeholder reading the wrong field shows up: @1 is the
  // total per second, @2 the total, @3 and @4 the same for the target.
  g.total = 98765, g.total_per_second = 1500, g.target_total = 4000, g.target_total_per_second = 100;
  struct title_case {
    const char* format;
    uint16_t kind;
    uint8_t no_units;
    float total;
    const char* expected;
  };
  // A statistic window has no damage totals, so @1 and @2 show 0 there even though the group holds
  // values. @6 is the sum of the shown values, with more decimals for smaller numbers: 0.05 keeps
  // two, 0.5 one and 12 none.
  const title_case cases[] = {
      {"@1 @2 @3 @4", 0, 0, 0, "1500/s 98.8k 100/s 4000"},
      {"@1 @3", 0, 1, 0, "1500 100"},
      {"@1 @2", 7, 0, 0, "0/s 0"},
      {"@6", 0, 0, 0.05f, "0.05"},
      {"@6", 0, 0, 12, "12"},
      {"@6", 0, 0, 0.5f, "0.5"},
      {"@6", 0, 0, -3, "-3.0"},
      {"@6", 7, 0, 12, "12"},  // cleanses have no unit
  };
  for (const title_case& c : cases) {
    chcli_params* p = params(w);
    memset(p, 0, sizeof *p);
    strcpy(p->title_format_pve, c.format);
    p->stat_kind = c.kind, p->no_units = c.no_units;
    s->value_total = c.total;
    char out[panel_text_bytes];
    format_area_title(w, &g, out);
    EXPECT_STREQ(out, c.expected) << c.format;
  }
  chcli_params* p = params(w);
  memset(p, 0, sizeof *p);
  // Kind 16 has a unit, unlike kind 7 above, so it shows that @6 appends the unit and that
  // no_units drops it.
  p->stat_kind = 16;
  strcpy(p->title_format_pve, "@6");
  s->value_total = 12;
  char out[panel_text_bytes];
  format_area_title(w, &g, out);
  EXPECT_EQ(std::string(out), std::string("12") + get_stat_kind_table(ctx)[16].unit);
  p->no_units = 1;
  format_area_title(w, &g, out);
  EXPECT_STREQ(out, "12");

  // "@5": a resolved fight name, else the foe target's name, else "-"
  memset(p, 0, sizeof *p);
  strcpy(p->title_format_pve, "vs @5");
  // This entry lives on the stack while the global context points at it, so the kept pointer has
  // to be put back before the test returns. The three calls take the choices in order: a resolved
  // name, then the target's name while the fight's name is pending, then the dash.
  name_entry fight = {};
  strcpy(fight.name, "Warden");
  fight.state = name_named;
  name_entry* kept = ctx->fight_name_entry;
  agent_record* kept_target = ctx->foe_target_agent;
  ctx->fight_name_entry = &fight;
  format_area_title(w, &g, out);
  EXPECT_STREQ(out, "vs Warden");
  fight.state = name_pending;
  agent_record* target = player("Golem", 0);
  ctx->foe_target_agent = target;
  format_area_title(w, &g, out);
  EXPECT_STREQ(out, "vs Golem");
  ctx->foe_target_agent = nullptr;
  format_area_title(w, &g, out);
  EXPECT_STREQ(out, "vs -");
  ctx->fight_name_entry = kept;
  ctx->foe_target_agent = kept_target;
}

TEST_F(area_stats, long_pieces_are_cut_to_their_buffers) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  const char** texts = g_main_state.string_table;
  // Text 1057 is the unit behind per second amounts. It is replaced in the table all windows
  // share, so it is put back straight after the call, ahead of the checks.
  const char* kept_unit = texts[1057];
  std::string long_unit(100, 'u');
  texts[1057] = long_unit.c_str();
  chcli_params* p = params(w);
  // Sixteen pieces of 63 bytes would make 1008, far more than the output holds. The text must stop
  // at 383 bytes and leave room for the terminator, in this case within the seventh piece, since
  // six of them take 378.
  strcpy(p->row_format_pve, "@2@2@2@2@2@2@2@2@2@2@2@2@2@2@2@2");
  cell_rates cell = {1, 1, 0, 0, 0, 0};
  char out[panel_text_bytes];
  uint32_t n = format_area_row(w, a, &cell, 0, out);
  texts[1057] = kept_unit;
  EXPECT_EQ(n, 383u);
  EXPECT_EQ(strlen(out), 383u);
  // each piece is "1" and 62 of the unit's bytes
  EXPECT_EQ(std::string(out, 63), "1" + std::string(62, 'u'));
  EXPECT_EQ(out[63], '1');

  // a title piece holds 39 bytes
  name_entry fight = {};
  // The entry was zeroed, so the 100 letters are followed by a terminator. Each @5 is cut to 39
  // letters on its own, and the bar between the two shows that the rest of the template is still
  // copied after a cut.
  memset(fight.name, 'n', 100);
  fight.state = name_named;
  name_entry* kept = ctx->fight_name_entry;
  ctx->fight_name_entry = &fight;
  strcpy(p->title_format_pve, "@5|@5");
  area_group g = {};
  format_area_title(w, &g, out);
  ctx->fight_name_entry = kept;
  EXPECT_EQ(std::string(out), std::string(39, 'n') + "|" + std::string(39, 'n'));
}

// ---- bars ----

TEST_F(area_stats, bars_follow_the_cleave_and_target_switches) {
  // base and top are the expected widths of the two colours as fractions of the list's width. With
  // one of the two bars switched off both colours span the remaining value, so the two numbers are
  // equal.
  struct bar_case {
    const char* name;
    uint8_t no_cleave, no_target, per_second;
    float base, top;  // the row's two fractions
  };
  // the row: 1000 of the largest 2000, 500 of it on the target; per second
  // 100 of the largest 400, 25 on the target
  const bar_case cases[] = {
      {"both", 0, 0, 0, 0.5f, 0.25f},
      {"no_target_bar", 0, 1, 0, 0.5f, 0.5f},
      {"no_cleave_bar", 1, 0, 0, 0.25f, 0.25f},
      {"neither", 1, 1, 0, 0, 0},
      {"per_second", 0, 0, 1, 0.25f, 0.125f},
  };
  panel* w = area(0);
  agent_record* row = player("Alpha", 1);
  agent_record* best = player("Bravo", 2);
  for (const bar_case& c : cases) {
    chcli_params* p = params(w);
    memset(p, 0, sizeof *p);
    p->no_cleave_bar = c.no_cleave, p->no_target_bar = c.no_target, p->sort_per_second = c.per_second;
    // The times differ so that the two scales give different bars. By amount the row has 1000 /
    // 2000 = 0.5 and 500 / 2000 = 0.25. Per second it has 100 against 2000 / 5 = 400, which is
    // 0.25, and its target part is 50 / 400 = 0.125.
    store(w, {{row, 1000, 500, 10, 0}, {best, 2000, 0, 5, 0}});
    passes(2);
    ImGuiWindow* list = list_of(w);
    ASSERT_NE(list, nullptr);
    float full = list->Size.x;
    EXPECT_NEAR(drawn_width(list, g_colour_tables.profession_b[1]) / full, c.base, 0.01f) << c.name;
    EXPECT_NEAR(drawn_width(list, g_colour_tables.profession_t[1]) / full, c.top, 0.01f) << c.name;
  }
}

TEST_F(area_stats, statistic_bars_scale_by_the_largest_counted_value_and_never_divide_by_nothing) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 2);
  params(w)->stat_kind = 7;
  // 3 of the largest 6 makes half a bar. A statistic has no part for the target, so the base and
  // the target colour are both drawn at that same width.
  store(w, {{a, 0, 0, 10, 3}, {b, 0, 0, 10, 6}});
  passes(2);
  ImGuiWindow* list = list_of(w);
  float full = drawn_width(list, g_colour_tables.profession_b[2]);
  EXPECT_GT(full, 300);
  EXPECT_NEAR(drawn_width(list, g_colour_tables.profession_b[1]) / full, 0.5f, 0.01f);
  EXPECT_NEAR(drawn_width(list, g_colour_tables.profession_t[1]) / full, 0.5f, 0.01f);
  // nobody has a value: no bar at all (0 over 0 would draw full ones)
  store(w, {{a, 0, 0, 10, 0}, {b, 0, 0, 10, 0}});
  passes(2);
  list = list_of(w);
  EXPECT_TRUE(all_finite(list));
  EXPECT_EQ(drawn_width(list, g_colour_tables.profession_b[1]), 0);
  EXPECT_EQ(drawn_width(list, g_colour_tables.profession_b[2]), 0);
}

TEST_F(area_stats, rows_outside_the_counted_set_get_no_bars_and_no_percents) {
  panel* w = area(0);
  // As soon as somebody who is fighting has a value, the totals and the largest amount come from
  // the fighting rows. Bravo's 3000 is then left out though it is larger: Alpha's 1000 of 1000 is
  // 100 percent, and Bravo shows 0.
  agent_record* fighting = player("Alpha", 1, 1);
  agent_record* idle = player("Bravo", 2, 0);
  store(w, {{fighting, 1000, 0, 10, 0}, {idle, 3000, 0, 10, 0}});
  passes(2);
  ImGuiWindow* list = list_of(w);
  EXPECT_GT(drawn_width(list, g_colour_tables.profession_b[1]), 300) << "the fighting row is the largest counted";
  EXPECT_EQ(drawn_width(list, g_colour_tables.profession_b[2]), 0);
  EXPECT_NE(text_with("Alpha").text.find("(100/s, 100%)"), std::string::npos) << harness.all_text();
  EXPECT_NE(text_with("Bravo").text.find("(300/s, 0%)"), std::string::npos) << harness.all_text();

  // one player alone, out of combat, with damage: counted (nobody fighting has a value)
  store(w, {{idle, 3000, 0, 10, 0}});
  // The amount shown comes from the sort key that the comparator writes, and sorting a single
  // element needs no comparison. -99 is a value the sort wouldn't write, so the 3000 found below
  // proves that the comparator ran.
  idle->sort_keys[0] = idle->sort_keys[1] = -99;
  passes(2);
  EXPECT_NE(text_with("Bravo").text.find("3000 (300/s, 100%)"), std::string::npos) << harness.all_text();
  EXPECT_EQ(idle->sort_keys[1], 3000) << "the comparator ran for the single row";
  EXPECT_GT(drawn_width(list_of(w), g_colour_tables.profession_b[2]), 300);
}

TEST_F(area_stats, combined_bars_run_across_the_matched_windows) {
  panel* first = area(0);
  panel* second = area(1);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 2);
  for (panel* w : {first, second}) {
    params(w)->combine_bars = 1;
    // 1500 of 2000 reaches into the second window; 250 stays in the first
    store(w, {{a, 250, 0, 10, 0}, {b, 2000, 0, 10, 0}});
  }
  // Links the second window to the first, since window numbers count from 1 here. Together with
  // combine_bars on both this makes one long bar that starts in the first window and goes on in
  // the second.
  params(second)->match_window = 1;
  passes(2);
  ImGuiWindow* one = list_of(first);
  ImGuiWindow* two = list_of(second);
  ASSERT_TRUE(one && two);
  float width = one->Size.x;
  float pad = 2 * ImGui::GetStyle().WindowPadding.x;
  // The combined length is the inner width of both windows. Alpha's 250 of 2000 is 0.125 of it;
  // with a padding of 8 a side that would be 96 of 768 pixels, which ends well inside the first
  // window.
  float total = 2 * (400 - pad);
  // the largest row fills both; the small one's bar ends in the first window
  EXPECT_NEAR(drawn_width(one, g_colour_tables.profession_b[2]), width, 1.0f);
  EXPECT_NEAR(drawn_width(two, g_colour_tables.profession_b[2]), std::fmin(total - (400 - pad), width), 1.0f);
  EXPECT_NEAR(drawn_width(one, g_colour_tables.profession_b[1]), total * 0.125f, 1.0f);
  EXPECT_EQ(drawn_width(two, g_colour_tables.profession_b[1]), 0) << "its share is used up in the first window";
  // a window with another squad-duration choice does not take part
  params(second)->squad_duration = 1;
  passes(2);
  EXPECT_NEAR(drawn_width(list_of(first), g_colour_tables.profession_b[1]), width * 0.125f, 1.0f);
}

// ---- sorting, matching and the list ----

TEST_F(area_stats, a_window_takes_the_order_and_scroll_of_a_lower_matched_window) {
  panel* first = area(0);
  panel* second = area(1);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 2);
  agent_record* c = player("Charlie", 1);
  std::vector<agent_record*> rows_a = {a, b, c};
  // The two windows hold the same agents in opposite order, so the agent in the first row tells
  // whether a window used its own order or took the other's.
  store(first, {{a, 300, 0, 10, 0}, {b, 200, 0, 10, 0}, {c, 100, 0, 10, 0}});
  store(second, {{a, 100, 0, 10, 0}, {b, 200, 0, 10, 0}, {c, 300, 0, 10, 0}});
  passes(2);
  EXPECT_EQ(state(second)->rows[0], c) << "its own order";
  // matching the first window (number 1 < 2) copies its order
  params(second)->sort_match = 1;
  params(second)->match_window = 1;
  state(first)->scroll_y = 0;
  passes(2);
  for (int i = 0; i < 3; i++) EXPECT_EQ(state(second)->rows[i], rows_a[i]);
  // the first window matching the second (a higher number) never matches
  params(second)->sort_match = 0;
  // Windows are drawn in list order, so the first is sorted before the second has its order for
  // this frame. Only a lower number can be followed, and both windows must show their own order
  // here.
  params(first)->sort_match = 1;
  params(first)->match_window = 2;
  passes(2);
  EXPECT_EQ(state(first)->rows[0], a);
  EXPECT_EQ(state(second)->rows[0], c);
  // another row count: no matching either
  params(first)->sort_match = 0;
  params(second)->sort_match = 1;
  // Two rows against the second window's three: an order copied from a list of another length
  // would leave rows out or name rows that aren't there.
  store(first, {{a, 300, 0, 10, 0}, {b, 200, 0, 10, 0}});
  passes(2);
  EXPECT_EQ(state(second)->rows[0], c);

  // the scroll follows the matched window's with match_scroll
  std::vector<fixture_row> many;
  // The amounts fall from 2000 to 100, so the order is the same in both windows. With five of the
  // twenty rows shown, the list is long enough to scroll by 60 pixels.
  for (int i = 0; i < 20; i++) many.push_back({player(("P" + std::to_string(i)).c_str(), 1), 100 * (20 - i), 0, 10, 0});
  store(first, many);
  store(second, many);
  params(first)->max_displayed = params(second)->max_displayed = 5;
  params(second)->match_scroll = 1;
  passes(2);
  // Dear ImGui applies a scroll set from outside in the window's next frame. The first window then
  // has to store it in its state before the second can take it over, hence the three passes.
  ImGui::SetScrollY(list_of(first), 60);
  passes(3);
  EXPECT_EQ(state(first)->scroll_y, 60);
  EXPECT_EQ(list_of(second)->Scroll.y, 60);
  // A following window mustn't react to the wheel itself, or it would move away from the window it
  // follows.
  EXPECT_TRUE(list_of(second)->Flags & ImGuiWindowFlags_NoScrollWithMouse);
}

TEST_F(area_stats, re_sorts_by_subgroup_or_profession_after_the_statistic) {
  panel* w = area(0);
  // Subgroups 3, 2, 1 are the reverse of the damage order, and professions 2, 1, 3 differ from
  // both. Each of the three orders puts another agent first: Alpha by damage, Charlie by subgroup
  // and Bravo by profession.
  agent_record* a = player("Alpha", 2, 0, 3);
  agent_record* b = player("Bravo", 1, 0, 2);
  agent_record* c = player("Charlie", 3, 0, 1);
  store(w, {{a, 300, 0, 10, 0}, {b, 200, 0, 10, 0}, {c, 100, 0, 10, 0}});
  params(w)->sort_subgroup = 1;
  passes(2);
  EXPECT_EQ(state(w)->rows[0], c);
  EXPECT_EQ(state(w)->rows[2], a);
  // the value shown stays the statistic's
  EXPECT_NE(text_with("Alpha").text.find("300 ("), std::string::npos) << harness.all_text();
  params(w)->sort_subgroup = 0;
  params(w)->sort_profession = 1;
  pass();
  EXPECT_EQ(state(w)->rows[0], b);
  EXPECT_EQ(state(w)->rows[2], c);
}

TEST_F(area_stats, the_comparators_see_the_window_s_data_only_while_it_sorts) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 2);
  // While it sorts, the window lets the agents' pointers lead to its own stored data. Afterwards
  // each pointer must be as it was found: Bravo's goes back to this copy, and resetting it to the
  // agent's own stats would be wrong.
  agent_stats shown_copy = {};
  b->stats_ptr = &shown_copy;  // a copy being shown stays shown
  store(w, {{a, 100, 0, 10, 0}, {b, 200, 0, 10, 0}});
  pass();
  EXPECT_EQ(state(w)->rows[0], b) << "sorted by the window's summaries";
  EXPECT_EQ(a->stats_ptr, &a->stats);
  EXPECT_EQ(a->summary_ptr, &a->summary);
  EXPECT_EQ(b->stats_ptr, &shown_copy);
  EXPECT_EQ(b->summary_ptr, &b->summary);
}

TEST_F(area_stats, list_height_self_row_and_self_only) {
  panel* w = area(0);
  agent_record* me = player("Me", 1);
  agent_record* b = player("Bravo", 2);
  agent_record* c = player("Charlie", 1);
  make_self(me);
  store(w, {{me, 400, 0, 10, 0}, {b, 300, 0, 10, 0}, {c, 200, 0, 10, 0}});
  float line = ImGui::GetTextLineHeightWithSpacing();
  // max_displayed 0 with self on top: the list is one row high, the self row above it
  params(w)->self_on_top = 1;
  passes(2);
  EXPECT_EQ(params(w)->max_displayed, 0);
  EXPECT_FLOAT_EQ(list_of(w)->Size.y, line);
  std::vector<drawn_text> mine;
  for (const drawn_text& t : harness.texts())
    if (t.text.find("Me") != std::string::npos) mine.push_back(t);
  ASSERT_EQ(mine.size(), 2u) << harness.all_text();
  EXPECT_LT(mine[0].pos.y, mine[1].pos.y);
  EXPECT_EQ(mine[0].text.find(":"), std::string::npos) << "the self row has no index: " << mine[0].text;
  EXPECT_NE(mine[1].text.find("1:"), std::string::npos) << mine[1].text;
  // hidden from the list, with bar padding in the row height
  params(w)->max_displayed = 5;
  params(w)->hide_self_in_list = 1;
  // The padding counts above and below, so a row is 4 pixels higher. Three stored rows less the
  // hidden self row make the list two rows high.
  params(w)->bar_padding[1] = 2;
  passes(2);
  EXPECT_FLOAT_EQ(list_of(w)->Size.y, 2 * (line + 4));
  int seen = 0;
  for (const drawn_text& t : harness.texts()) seen += t.text.find("Me") != std::string::npos;
  EXPECT_EQ(seen, 1);
  EXPECT_NE(text_with("Charlie").text.find("3:"), std::string::npos) << "the self row keeps its place number";
  // self only: one row; without a self agent every player is listed
  memset(params(w), 0, sizeof(chcli_params));
  params(w)->self_only = 1;
  agent_record* players[3] = {me, b, c};
  // The choice of self only is made when rows are stored and not when they are drawn, so the test
  // has to go through the refresh; a store by hand would bypass it.
  refresh_chcli(w, 3, players);
  EXPECT_EQ(state(w)->row_count, 1);
  EXPECT_EQ(state(w)->players[0], me);
  passes(2);
  EXPECT_FLOAT_EQ(list_of(w)->Size.y, line);
  make_self(nullptr);
  refresh_chcli(w, 3, players);
  EXPECT_EQ(state(w)->row_count, 3);
}

TEST_F(area_stats, every_way_out_of_the_draw_leaves_the_lock_and_the_style_as_they_were) {
  panel* w = area(0);
  chcli_params* p = params(w);
  // These settings make the draw change styles and colours before it reaches its early exits, so
  // an exit that leaves something pushed shows in the stack sizes below.
  p->window_padding[0] = 4, p->window_padding[1] = 4;
  p->title_align[0] = 0.5f;
  p->no_background = 1;
  p->window_style_title = 1;
  // A critical section lets its owner in again, so trying it on this thread would succeed even if
  // the draw still held it. A second thread has to try. If that thread can't be read or doesn't
  // end in time, the exit code isn't 1 and the lock counts as held.
  auto lock_is_free = [] {
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void*) -> DWORD {
          if (!TryEnterCriticalSection(&g_combat_context.agent_lock)) return 0;
          LeaveCriticalSection(&g_combat_context.agent_lock);
          return 1;
        },
        nullptr, 0, nullptr);
    WaitForSingleObject(t, 5000);
    DWORD entered = 0;
    GetExitCodeThread(t, &entered);
    CloseHandle(t);
    return entered == 1;
  };
  // no players
  store(w, {});
  pass();
  harness.frame([&] {
    // The draw function is called directly, so the style stacks and the lock can be looked at
    // within the frame, straight after it returns.
    w->draw(w, 1, 0);
    EXPECT_EQ(harness.context->StyleVarStack.Size, 0);
    EXPECT_EQ(harness.context->ColorStack.Size, 0);
    EXPECT_TRUE(lock_is_free());
  });
  EXPECT_TRUE(harness.find_text(get_ui_text(322)));
  // a special-mode map
  ctx->special_mode_map = 1;
  store(w, {{player("Alpha", 1), 10, 0, 1, 0}});
  harness.frame([&] {
    w->draw(w, 1, 0);
    EXPECT_EQ(harness.context->StyleVarStack.Size, 0);
    EXPECT_EQ(harness.context->ColorStack.Size, 0);
    EXPECT_TRUE(lock_is_free());
  });
  EXPECT_TRUE(harness.find_text(get_ui_text(732)));
  // on the special-mode map itself the window is not shown
  ctx->pve_map = 0;
  passes(2);
  // Dear ImGui keeps a window it has once drawn, so finding it proves nothing; the Active flag
  // tells whether it was drawn in this frame.
  EXPECT_TRUE(!gui_window(w) || !gui_window(w)->Active);
}

// ---- the name, the close box and deletion ----

TEST_F(area_stats, a_click_on_a_name_opens_its_detail_window_and_a_second_closes_it) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  // These two settings must be handed on to the detail window, so they are set to values other
  // than the zero the detail state could hold anyway.
  params(w)->account_names = 1;
  params(w)->squad_duration = 1;
  store(w, {{a, 100, 0, 10, 0}});
  passes(2);
  ImVec2 at = spot_of("Alpha.1234");  // the account name is shown
  ASSERT_GT(at.x, 0) << harness.all_text();
  click(at);
  panel* detail = static_cast<panel*>(a->detail_window);
  ASSERT_NE(detail, nullptr);
  detail_state* ds = static_cast<detail_state*>(detail->state);
  EXPECT_EQ(ds->agent, a);
  EXPECT_EQ(ds->show_buffs, 0);
  EXPECT_EQ(ds->account_names, 1u);
  EXPECT_EQ(ds->squad_mode, 1u);
  EXPECT_EQ(detail->visible, 1u);
  click(at);
  EXPECT_EQ(detail->visible, 0u) << "the window it came from closes it again";
  // anonymous mode: other players' names do nothing
  a->detail_window = nullptr;
  params(w)->anonymous = 1;
  passes(2);
  click(at);
  EXPECT_EQ(a->detail_window, nullptr);
}

TEST_F(area_stats, hovering_a_name_shows_its_tooltip_and_highlights_it) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  agent_record* b = player("Bravo", 2);
  store(w, {{a, 100, 0, 10, 0}, {b, 50, 0, 10, 0}});
  passes(2);
  harness.mouse = spot_of("Alpha");
  passes(3);
  EXPECT_EQ(state(w)->hovered, a);
  // the tooltip names the other name (the account) and the combat time
  EXPECT_TRUE(harness.find_text("Alpha.1234")) << harness.all_text();
  EXPECT_TRUE(harness.find_text(get_ui_text(686)));
  const colour_row& highlight = g_colour_tables.chcli[CCOL_CHCLI_NAME_HIGHLIGHT];
  drawn_text lit = text_with("Alpha");
  size_t at = lit.text.find("Alpha");
  // Colours are kept for each glyph, so the check reads the name's first glyph and not the index
  // in front of it, which isn't highlighted.
  EXPECT_EQ(lit.colours[at],
            ImGui::ColorConvertFloat4ToU32(ImVec4(highlight[0], highlight[1], highlight[2], highlight[3])));
  harness.mouse = ImVec2(-100, -100);
  passes(2);
  EXPECT_EQ(state(w)->hovered, nullptr);
}

TEST_F(area_stats, the_close_box_clears_only_this_map_kind_s_byte) {
  panel* w = area(0);
  // Byte 1 is PvE and byte 2 is WvW. Closing on a PvE map leaves 0x00010000, so the window comes
  // back on a WvW map, and closing it there leaves 0.
  w->visible = 0x00010100;  // PvE and WvW
  store(w, {{player("Alpha", 1), 100, 0, 10, 0}});
  passes(2);
  ImGuiWindow* gw = gui_window(w);
  const drawn_item* close = harness.item(gw->GetID("#CLOSE"));
  ASSERT_NE(close, nullptr);
  click(close->box.GetCenter());
  EXPECT_EQ(w->visible, 0x00010000u);
  // on a WvW map the WvW byte
  ctx->pve_map = 0, ctx->wvw_map = 1;
  passes(2);
  gw = gui_window(w);
  close = harness.item(gw->GetID("#CLOSE"));
  ASSERT_NE(close, nullptr);
  click(close->box.GetCenter());
  EXPECT_EQ(w->visible, 0u);
  ctx->wvw_map = 0, ctx->pve_map = 1;
}

TEST_F(area_stats, a_deleted_window_loses_its_ini_section_and_leaves_the_list) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  // The process id in the name keeps test processes that run at the same time from writing to one
  // file.
  std::wstring ini = std::wstring(cwd) + L"\\ui_area_" + std::to_wstring(GetCurrentProcessId()) + L".ini";
  set_ini_path(ini.c_str());
  panel* kept = area(3);
  panel* gone = area(4);
  write_panel(kept, ini.c_str());
  write_panel(gone, ini.c_str());
  wchar_t keys[256];
  ASSERT_GT(read_ini_keys(L"panel_chcli4", keys, 256, ini.c_str()), 0u);
  uint32_t before = count_pool_items(g_panel_registry.chcli_ids);
  // the options window's deletion
  state(gone)->removed = 1;
  gone->temporary = gone->no_save = 1;
  gone->visible = 0;
  // Draws just the one panel, outside the list's own loop, so what happens to the section and the
  // list comes from this window alone.
  harness.frame([&] {
    g_main_state.present_count++;
    draw_panel(gone, 1, 0);
  });
  EXPECT_EQ(read_ini_keys(L"panel_chcli4", keys, 256, ini.c_str()), 0u);
  EXPECT_GT(read_ini_keys(L"panel_chcli3", keys, 256, ini.c_str()), 0u);
  EXPECT_EQ(count_pool_items(g_panel_registry.chcli_ids), before - 1);
  // a window closed without deletion keeps its section (and is written)
  kept->temporary = 1;
  kept->visible = 0;
  // A value the section didn't hold before. Finding 77 in the file shows that the closed window
  // was written again, and not merely that its old section survived.
  kept->x = 77;
  harness.frame([&] {
    g_main_state.present_count++;
    draw_panel(kept, 1, 0);
  });
  EXPECT_EQ(read_ini_int(L"panel_chcli3", L"x", 0, ini.c_str()), 77);
  DeleteFileW(ini.c_str());
  set_ini_path(L"");
}

// ---- the refresh ----

class area_refresh : public area_stats {
 protected:
  void SetUp() override {
    area_stats::SetUp();
    g_view_hooks.get_fight_view = fixture_fight_view;
  }
  // An agent whose fight holds its hits on foes.
  agent_record* hitter(const char* name, std::vector<int32_t> hits) {
    // The fight runs 10000 ms, which gives the 10 seconds the tests expect. The counters of 10 and
    // 5 are chosen far from the hits, so a summary, built from the events, can't be confused with
    // a snapshot, built from the counters.
    agent_record* a = player(name, 1);
    a->combat_enter_time = fight_start;
    a->last_hit_time = fight_start + 10000;
    uint64_t t = fight_start;
    for (int32_t v : hits) {
      combat_event e = strike(a->id, 1, 5, v, t += 100);
      out_foe(e);
      // Bit 1 belongs to the second exclusion, so setting exclusions[1], which gives the mask
      // 0x02, drops these hits.
      e.filter_bits = 0x02;  // on an NPC
      append_pool_item(a->event_pool, &e);
    }
    a->stats.fight_counters[stat_counter::damage_npc] = 10;
    a->stats.fight_counters[stat_counter::damage_player] = 5;
    return a;
  }
};

TEST_F(area_refresh, stores_summaries_and_snapshots_with_the_exclusions) {
  panel* w = area(0);
  agent_record* a = hitter("Alpha", {100, 200});
  agent_record* b = hitter("Bravo", {50});
  // The null stands in the middle so that the rows have to close up: Bravo must land in row 1, not
  // 2.
  agent_record* players[3] = {a, nullptr, b};
  refresh_chcli(w, 3, players);
  chcli_state* s = state(w);
  ASSERT_EQ(s->row_count, 2) << "a null player is no row";
  EXPECT_EQ(s->players[0], a);
  EXPECT_EQ(s->players[1], b);
  EXPECT_EQ(s->summaries[0].foe_out_all, 300);
  EXPECT_EQ(s->summaries[1].foe_out_all, 50);
  EXPECT_FLOAT_EQ(s->summaries[0].seconds, 10);
  // The fixture sets only the NPC and the player part. The refresh adds them, 10 + 5 = 15, and
  // with NPCs excluded takes the 10 off again, leaving 5.
  EXPECT_EQ(s->snapshots[0].fight_counters[stat_counter::damage_all], 15);
  EXPECT_EQ(s->exclusion_mask, 0);
  // "vs npcs" excluded: the hits and the NPC part of the totals go
  params(w)->exclusions[1] = 1;
  refresh_chcli(w, 3, players);
  EXPECT_EQ(s->exclusion_mask, 0x02);
  EXPECT_EQ(s->summaries[0].foe_out_all, 0);
  EXPECT_EQ(s->snapshots[0].fight_counters[stat_counter::damage_all], 5);
  EXPECT_EQ(s->snapshots[0].fight_counters[stat_counter::damage_npc], 10) << "the parts are kept";
  // a hidden window keeps zero summaries, and still its snapshots
  params(w)->exclusions[1] = 0;
  // For a hidden window the summing of the events is skipped, so its amounts read 0. The snapshots
  // are still taken.
  w->visible = 0;
  refresh_chcli(w, 3, players);
  EXPECT_EQ(s->summaries[0].foe_out_all, 0);
  EXPECT_EQ(s->snapshots[0].fight_counters[stat_counter::damage_all], 15);
  // a statistic window gets no amounts, only the seconds
  reinterpret_cast<uint8_t*>(&w->visible)[1] = 1;
  params(w)->stat_kind = 7;
  refresh_chcli(w, 3, players);
  EXPECT_EQ(s->summaries[0].foe_out_all, 0);
  EXPECT_FLOAT_EQ(s->summaries[0].seconds, 10);
}

// The clock hook is a plain function without arguments, so the time it returns has to be kept in a
// global that the test sets.
uint32_t g_fake_now;
uint32_t fake_now() { return g_fake_now; }

TEST_F(area_refresh, the_worker_pass_refreshes_each_window_when_its_time_has_come) {
  panel* quick = area(0);
  panel* slow = area(1);
  params(slow)->squad_duration = 1;
  agent_record* a = hitter("Alpha", {100});
  agent_record* players[1] = {a};
  tick_source = fake_now;
  g_fake_now = 100000;
  // A last refresh at 0 is long past at time 100000, so both windows are due in the first pass and
  // start counting from the same moment.
  state(quick)->last_refresh = state(slow)->last_refresh = 0;
  refresh_area_stats_windows(ctx, 1, players);
  EXPECT_EQ(state(quick)->row_count, 1);
  EXPECT_EQ(state(slow)->row_count, 1);
  EXPECT_EQ(state(quick)->last_refresh, 100000u);
  struct step {
    uint32_t at;
    bool quick, slow;
  };
  // The quick window is due again after 100 ms: not at 100040, but at 100100. The one over the
  // squad's duration waits 1000 ms from 100000, so it isn't due at 100900 and is at 101000.
  for (step s : {step{100040, false, false}, step{100100, true, false}, step{100900, true, false},
                 step{101000, true, true}}) {
    // Zero serves as the mark for "not refreshed": a refresh stores the one player and sets the
    // count to 1.
    state(quick)->row_count = state(slow)->row_count = 0;
    g_fake_now = s.at;
    refresh_area_stats_windows(ctx, 1, players);
    EXPECT_EQ(state(quick)->row_count == 1, s.quick) << s.at;
    EXPECT_EQ(state(slow)->row_count == 1, s.slow) << s.at;
  }
}

TEST_F(area_refresh, queued_refreshes_carry_their_state_block_and_skip_released_windows) {
  apc_worker worker;
  HANDLE kept_worker = g_worker_state.stats_worker;
  g_worker_state.stats_worker = worker.thread;
  // Takes the fixture's recorder out again, so that the request really reaches the worker thread
  // installed just above.
  reset_ui_hooks();
  panel* w = area(0);
  agent_record* a = hitter("Alpha", {100});
  agent_record* players[1] = {a};
  refresh_chcli(w, 1, players);
  // Spoils the stored amount so that the 100 can come back only through a refresh. The refresh
  // gets no player list and has to use the agents stored in the window.
  state(w)->summaries[0].foe_out_all = 0;
  // the window's own stored players are refreshed
  queue_chcli_refresh(w->state);
  worker.drain();
  EXPECT_EQ(state(w)->summaries[0].foe_out_all, 100);
  // every window of the list, as the history and combat start ask
  state(w)->summaries[0].foe_out_all = 0;
  queue_area_stats_refreshes(worker.thread);
  worker.drain();
  EXPECT_EQ(state(w)->summaries[0].foe_out_all, 100);

  // a window released before its refresh runs: its block stays untouched,
  // and the window that took its slot is not written either
  void* old_block = w->state;
  chcli_state* old_state = state(w);
  // -1 is an amount no refresh would store here, so any write to the old block shows.
  old_state->summaries[0].foe_out_all = -1;
  uint32_t slot = w->id;
  old_state->removed = 1;
  w->temporary = w->no_save = 1;
  w->visible = 0;
  uint32_t kept_delay = panel_release_delay_ms;
  // A released panel's memory is kept for this long. A minute makes sure the old block can still
  // be read after the release, both by the queued refresh and by the check at the end.
  panel_release_delay_ms = 60000;
  harness.frame([&] {
    g_main_state.present_count++;
    draw_panel(w, 1, 0);
  });
  panel* reused = area(7);
  EXPECT_EQ(reused->id, slot) << "the slot is taken again";
  state(reused)->row_count = 0;
  // Queues the refresh by hand with the old block. The slot is in use again by now, so going by
  // the slot alone would write into the new window; the state block has to match as well.
  QueueUserAPC(refresh_chcli_apc, worker.thread, reinterpret_cast<ULONG_PTR>(old_block));
  worker.drain();
  EXPECT_EQ(old_state->summaries[0].foe_out_all, -1);
  EXPECT_EQ(state(reused)->row_count, 0);
  panel_release_delay_ms = kept_delay;
  g_worker_state.stats_worker = kept_worker;
}

// ---- the tooltip extra ----

TEST_F(area_stats, the_tooltip_extra_reads_the_hover_detail_window) {
  panel* w = area(0);
  agent_record* a = player("Alpha", 1);
  panel* hover = create_panel(&g_panel_registry, "detail");
  // The tooltip takes its data from the hover detail window's state, so the test fills that state
  // by hand with arrays of its own. They live on the stack, and the pointer to the window is
  // therefore dropped at the end.
  detail_state* ds = static_cast<detail_state*>(get_panel_state(hover, detail_state_bytes));
  hover_detail_panel = hover;
  ds->agent = a;
  ds->summary.seconds = 10;
  // skills: four outgoing on foes, two incoming
  skill_entry entries[6] = {};
  const char* names[6] = {"Slash", "Bolt", "Smash", "Pierce", "Burn", "Parry"};
  // Both arrays are one row longer than the counts set below, so an empty row follows the last one
  // in use.
  skill_row out_rows[5] = {}, in_rows[3] = {};
  for (int i = 0; i < 6; i++) {
    entries[i].name = const_cast<char*>(names[i]);
    entries[i].id = entries[i].second_id = 100 + i;
  }
  for (int i = 0; i < 4; i++) {
    out_rows[i].skill = &entries[i];
    out_rows[i].present = 1;
    // The numbers decide what each kind may list: damage rises from Slash at 1000 to Pierce at
    // 4000, only Smash has defiance damage, only Bolt has outgoing crowd control, and of the
    // incoming rows only Parry has any.
    out_rows[i].damage = 1000.0f * (i + 1);
    out_rows[i].hits_dmg = 2;
    out_rows[i].defiance = i == 2 ? 500.0f : 0.0f;
    out_rows[i].cc_count = i == 1 ? 3.0f : 0.0f;
  }
  for (int i = 0; i < 2; i++) {
    in_rows[i].skill = &entries[4 + i];
    in_rows[i].present = 1;
    in_rows[i].damage = 700;
    in_rows[i].hits_dmg = 1;
    in_rows[i].cc_ms = i == 1 ? 2000.0f : 0.0f;
    in_rows[i].cc_count = i == 1 ? 1.0f : 0.0f;
  }
  ds->skill_rows.rows[side_out_foe] = out_rows;
  ds->skill_rows.row_count[side_out_foe] = 4;
  ds->skill_rows.rows[side_in_foe] = in_rows;
  ds->skill_rows.row_count[side_in_foe] = 2;
  ds->fight.incoming.result_7 = 4;  // misses
  ds->fight.incoming.zero_hits = 2;

  // Draws the extra part alone in a window of its own, without a mouse over a name, and returns
  // the text of that one frame. Just the kind and the taken switch change between calls.
  auto extra = [&](uint16_t kind, uint8_t taken) {
    params(w)->stat_kind = kind;
    params(w)->taken = taken;
    harness.frame([&] {
      ImGui::SetNextWindowSize(ImVec2(400, 600), ImGuiCond_Always);
      ImGui::Begin("tip");
      draw_area_tooltip_extra(w);
      ImGui::End();
    });
    return harness.all_text();
  };
  std::string text = extra(0, 0);
  for (const char* n : {"Slash", "Bolt", "Smash", "Pierce"}) EXPECT_NE(text.find(n), std::string::npos) << text;
  // Texts are collected in drawing order, so the position in the joined string stands for the
  // order of the rows.
  EXPECT_LT(text.find("Pierce"), text.find("Slash")) << "the most damage first";
  EXPECT_EQ(text.find("Burn"), std::string::npos);
  text = extra(0, 1);
  EXPECT_NE(text.find("Burn"), std::string::npos) << "taken: the incoming rows";
  text = extra(14, 0);
  EXPECT_NE(text.find("Smash"), std::string::npos) << text;
  EXPECT_EQ(text.find("Slash"), std::string::npos) << "no defiance damage: not listed";
  text = extra(33, 0);
  EXPECT_NE(text.find("Bolt"), std::string::npos) << text;
  EXPECT_EQ(text.find("Smash"), std::string::npos);
  text = extra(35, 0);
  EXPECT_NE(text.find("Parry"), std::string::npos) << text;
  text = extra(43, 0);
  EXPECT_NE(text.find(get_ui_text(360)), std::string::npos) << text;
  EXPECT_NE(text.find(get_ui_text(383)), std::string::npos);
  EXPECT_EQ(text.find(get_ui_text(371)), std::string::npos) << "no blocks: no line";
  // cleanses and strips made: the removed buffs, the most removed first
  skill_entry* kept_table = ctx->skill_table;
  uint32_t kept_count = ctx->skill_count, kept_cleanse = ctx->cleanse_class, kept_strip = ctx->strip_class;
  // Buffs are looked up by using their id as the index, so the table needs room up to 152, the
  // highest id in the removals below. The two classes are set in the context to match the marks
  // given here.
  std::vector<skill_entry> table(200);
  const char* buffs[3] = {"Poison", "Blind", "Might"};
  for (int i = 0; i < 3; i++) {
    table[150 + i].name = const_cast<char*>(buffs[i]);
    table[150 + i].buff_class = i < 2 ? 0xEE : 0xDD;
  }
  ctx->skill_table = table.data();
  ctx->skill_count = 200;
  ctx->cleanse_class = 0xEE;
  ctx->strip_class = 0xDD;
  // Blind was removed 5 times and Poison twice, so Blind comes first though it is second in the
  // pool. Its 9000 ms show as "9.00s (5)". Might has the other class and kind, so it appears for
  // strips alone.
  ds->fight.own.removals = new_item_pool(16, sizeof(removal_row));
  removal_row removed[3] = {{150, 2, 2, removal_kind_cleanse, 0, 4000},
                            {151, 5, 5, removal_kind_cleanse, 0, 9000},
                            {152, 3, 3, removal_kind_strip, 0, 6000}};
  for (const removal_row& r : removed) append_pool_item(ds->fight.own.removals, &r);
  text = extra(7, 0);
  EXPECT_NE(text.find("Blind"), std::string::npos) << text;
  EXPECT_LT(text.find("Blind"), text.find("Poison"));
  EXPECT_NE(text.find("9.00s (5)"), std::string::npos) << text;
  EXPECT_EQ(text.find("Might"), std::string::npos);
  text = extra(8, 0);
  EXPECT_NE(text.find("Might"), std::string::npos) << text;
  EXPECT_NE(text.find("(3)"), std::string::npos);
  EXPECT_EQ(text.find("Blind"), std::string::npos);
  delete_item_pool(ds->fight.own.removals);
  ds->fight.own.removals = nullptr;
  // Must happen before the test ends, since the context still points into the local vector.
  ctx->skill_table = kept_table;
  ctx->skill_count = kept_count;
  ctx->cleanse_class = kept_cleanse;
  ctx->strip_class = kept_strip;

  text = extra(3, 0);
  EXPECT_EQ(text.find("Slash"), std::string::npos);
  EXPECT_EQ(text.find(get_ui_text(360)), std::string::npos);
  // a single row is sorted as two and drawn once
  ds->skill_rows.row_count[side_out_foe] = 1;
  text = extra(0, 0);
  EXPECT_EQ(text.find("Slash"), text.rfind("Slash"));
  EXPECT_NE(text.find("Slash"), std::string::npos);
  hover_detail_panel = nullptr;
}

// ---- the menu ----

class area_menu : public area_stats {
 protected:
  panel* w = nullptr;
  void SetUp() override {
    area_stats::SetUp();
    w = area(0);
    store(w, {{player("Alpha", 1), 100, 0, 10, 0}, {player("Bravo", 2), 50, 0, 10, 0}});
    passes(2);
  }
  // Right button on a point of the window.
  void open_menu_at(ImVec2 at) {
    // The mouse arrives one frame before the button goes down, so that the window under it is
    // known by then. Press and release each need a frame of their own to be seen, and the second
    // frame after the release lets the new popup settle its size.
    harness.mouse = at;
    pass();
    ImGui::GetIO().MouseDown[1] = true;
    pass();
    ImGui::GetIO().MouseDown[1] = false;
    passes(2);
  }
  void open_menu() {
    ImGuiWindow* list = list_of(w);
    open_menu_at(ImVec2(list->Pos.x + 20, list->Pos.y + 5));
  }
};

TEST_F(area_menu, right_clicks_in_the_list_and_on_the_title_open_the_menu) {
  open_menu();
  EXPECT_NE(harness.item(get_ui_text(722)), nullptr) << "no menu from the list";
  EXPECT_TRUE(harness.find_text(get_ui_text(696)));
  EXPECT_TRUE(harness.find_text("1")) << "the footer names the window";
  // A point away from both the menu and the window, so that the click closes the menu without
  // hitting anything else.
  click(ImVec2(1500, 1000));
  passes(2);
  EXPECT_EQ(harness.item(get_ui_text(722)), nullptr) << "closed";
  ImGuiWindow* gw = gui_window(w);
  open_menu_at(ImVec2(gw->Pos.x + 60, gw->Pos.y + 5));
  EXPECT_NE(harness.item(get_ui_text(722)), nullptr) << "no menu from the title bar";
}

TEST_F(area_menu, a_sort_box_clears_the_other_orders) {
  chcli_params* p = params(w);
  // Sets the four other orders at once, which one click must all clear. Only one order can apply
  // at a time, so the boxes act like a choice.
  p->sort_per_second = p->sort_target = p->sort_profession = p->sort_match = 1;
  open_menu();
  click_item(get_ui_text(722));  // sort by subgroup
  EXPECT_EQ(p->sort_subgroup, 1);
  EXPECT_EQ(p->sort_per_second + p->sort_target + p->sort_profession + p->sort_match, 0);
  click_item(get_ui_text(687));  // per second clears subgroup, profession and match
  EXPECT_EQ(p->sort_per_second, 1);
  EXPECT_EQ(p->sort_subgroup, 0);
  // hovering "sort match window" shows the window numbers as titles
  hover(get_ui_text(1090));
  EXPECT_EQ(g_panel_registry.show_ids, 2u);
  EXPECT_TRUE(harness.find_text("Area stats ID")) << harness.all_text();
  // per second and vs target are only for the built-in damage
  p->stat_kind = 7;
  passes(2);
  EXPECT_EQ(harness.item(get_ui_text(687)), nullptr);
  EXPECT_EQ(harness.item(get_ui_text(690)), nullptr);
  EXPECT_NE(harness.item(get_ui_text(722)), nullptr);
}

TEST_F(area_menu, the_stats_submenu_picks_a_kind_and_asks_for_a_refresh) {
  open_menu();
  hover(get_ui_text(733));
  ASSERT_NE(harness.item("###kindcur7"), nullptr) << "no stats submenu";
  struct pick {
    const char* box;
    uint16_t kind;
    uint8_t taken;
  };
  // Boxes 13 and 12 store kind 0 and differ only in the taken switch. Box 12 comes straight after
  // 13, so it also shows that taken is cleared again.
  for (pick k : {pick{"###kindcur7", 7, 0}, pick{"###kindnorm15", 15, 0}, pick{"###kindcur13", 0, 1},
                 pick{"###kindcur12", 0, 0}, pick{"###kindnorm9", 9, 0}}) {
    size_t queued = g_queued.size();
    click_item(k.box);
    EXPECT_EQ(params(w)->stat_kind, k.kind) << k.box;
    EXPECT_EQ(params(w)->taken, k.taken) << k.box;
    ASSERT_EQ(g_queued.size(), queued + 1) << k.box;
    EXPECT_EQ(g_queued.back(), w->state);
    int selected = 0;
    // Adds up all the flags, which catches a flag left over from the previous pick; looking at the
    // new kind's flag alone wouldn't.
    for (uint8_t flag : state(w)->kind_selected) selected += flag;
    EXPECT_EQ(selected, 1) << k.box;
  }
  // a normalized kind shows the normalized names
  EXPECT_TRUE(harness.find_text(get_stat_kind_table(ctx)[15].name)) << harness.all_text();
}

TEST_F(area_menu, combat_time_and_exclusion_changes_ask_for_a_refresh) {
  open_menu();
  hover(get_ui_text(788));
  click_item(get_ui_text(1157));
  EXPECT_EQ(params(w)->squad_duration, 1);
  ASSERT_EQ(g_queued.size(), 1u);
  hover(get_ui_text(749));
  // Each exclusion has its own byte, and this entry belongs to index 4. The stored rows were made
  // under the old choice, so the change has to ask for a refresh, the second one in this test.
  click_item(get_ui_text(756));  // from npcs
  EXPECT_EQ(params(w)->exclusions[4], 1);
  EXPECT_EQ(g_queued.size(), 2u);
  EXPECT_EQ(g_queued.back(), w->state);
}

TEST_F(area_menu, the_display_menu_sets_its_switches_and_drops_hide_self_without_self_on_top) {
  chcli_params* p = params(w);
  // Hiding the self row from the list while it isn't on top would make it vanish altogether.
  // Opening the display menu drops the switch, and its box appears once self on top is set.
  p->hide_self_in_list = 1;
  open_menu();
  hover(get_ui_text(691));
  EXPECT_EQ(p->hide_self_in_list, 0) << "self on top is off";
  EXPECT_EQ(harness.item(get_ui_text(875)), nullptr);
  click_item(get_ui_text(874));
  EXPECT_EQ(p->self_on_top, 1);
  passes(2);
  click_item(get_ui_text(875));
  EXPECT_EQ(p->hide_self_in_list, 1);
  click_item(get_ui_text(698));  // index numbers, stored inverted
  // Stored inverted so that a zero blob shows the index numbers, in line with the other defaults.
  EXPECT_EQ(p->no_index, 1);
  click_item(get_ui_text(686), true);  // combat time (the box, not the submenu of that name)
  EXPECT_EQ(p->show_duration, 1);
}

}  // namespace

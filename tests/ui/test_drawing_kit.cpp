// The drawing kit, drawn headless and read back from the draw lists: colour
// markup and its wrapping, the tables over fixture rows with their limits,
// hover slots and tooltips, the history menu, profession names and icons,
// and the font's fallback.
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include <vector>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/fight_segment.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "host/main_state.h"
#include "ui/drawing_kit.h"
#include "ui/frame_harness.h"
#include "ui/ui_fixture.h"

namespace {

// Each test draws through the kit inside one or more ImGui frames, then asks the harness what
// text, colours, positions and windows came out. Drawing goes through in_window, so results can be
// read as soon as it returns, and a later call replaces the scene with a new frame. Some tests
// swap pointers or bounds in g_combat_context and g_main_state for local data and put them back or
// null them before that data goes out of scope. Expected markup colours divide each channel by
// 256, not 255, so 0xFF packs to 254 while 0x60 stays 96.
ImU32 markup_colour(uint32_t rgb) {
  return ImGui::ColorConvertFloat4ToU32(
      ImVec4(((rgb >> 16) & 0xFF) / 256.0f, ((rgb >> 8) & 0xFF) / 256.0f, (rgb & 0xFF) / 256.0f, 1.0f));
}

// GoogleTest builds a new fixture for each test, so mouse position and window state in the harness
// carry over between frames of one test but not between tests.
class drawing_kit : public testing::Test {
 protected:
  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
  }
  // One frame with one window of the given width holding what draw draws.
  template <typename F>
  void in_window(float width, F draw, ImVec2 pos = ImVec2(100, 100)) {
    harness.frame([&] {
      // ImGuiCond_Always reapplies place and size on each call, because "kit" is the same window
      // from frame to frame and would otherwise keep its earlier geometry.
      ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
      ImGui::SetNextWindowSize(ImVec2(width, 600), ImGuiCond_Always);
      // Without a title bar the window adds no text of its own ahead of the drawn content, which
      // lets tests treat the first recorded text as the first drawn line.
      ImGui::Begin("kit", nullptr, ImGuiWindowFlags_NoTitleBar);
      draw();
      ImGui::End();
    });
  }
  frame_harness harness;
};

TEST_F(drawing_kit, markup_colours_words_and_drops_stray_ends) {
  ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
  // The second </c> has no colour left to end and vanishes, while <c=#FFFFF> has five digits
  // instead of six, is no tag, and stays as visible text.
  in_window(600, [] { draw_markup_text("<c=#FF6060>error</c>: x </c>y <c=#FFFFF>z", 0); });
  drawn_text line;
  ASSERT_TRUE(harness.find_text("error", &line)) << harness.all_text();
  EXPECT_EQ(line.text, "error: x y <c=#FFFFF>z");
  for (size_t i = 0; i < line.text.size(); i++) {
    // A space shows nothing to colour, so only visible characters are compared; indices 0 to 4 are
    // the word "error".
    if (line.text[i] == ' ') continue;
    EXPECT_EQ(line.colours[i], i < 5 ? markup_colour(0xFF6060) : plain) << "at " << i << " of " << line.text;
  }
  // nested colours end innermost first; colours left open end with the text
  in_window(600, [] {
    draw_markup_text("<c=#00FF00>a <c=#0000FF>b</c> c", 0);
    ImGui::TextUnformatted("after");
  });
  drawn_text nested, after;
  ASSERT_TRUE(harness.find_text("a b c", &nested)) << harness.all_text();
  // In "a b c" the letters sit at indices 0, 2 and 4: green, then blue inside the inner tag, then
  // green again once </c> ends the blue.
  EXPECT_EQ(nested.colours[0], markup_colour(0x00FF00));
  EXPECT_EQ(nested.colours[2], markup_colour(0x0000FF));
  EXPECT_EQ(nested.colours[4], markup_colour(0x00FF00));
  ASSERT_TRUE(harness.find_text("after", &after));
  EXPECT_EQ(after.colour, plain);
}

TEST_F(drawing_kit, markup_wraps_word_by_word_and_indents_continuations) {
  const char* text = "one two three four five six seven eight nine ten\nnext line here";
  // A width of 150 is too narrow for the ten words, which forces several wraps before the newline.
  in_window(150, [&] { draw_markup_text(text, 1); });
  std::vector<drawn_text> lines = harness.texts();
  ASSERT_GE(lines.size(), 4u) << harness.all_text();
  float left = lines[0].pos.x;
  // The expected indent is measured with the current font, so the check holds whatever the font's
  // space width is.
  float two_spaces = ImGui::CalcTextSize("  ").x;
  bool saw_next = false;
  for (size_t i = 1; i < lines.size(); i++) {
    // rfind with position 0 is a starts-with test. Once the line after the newline is seen,
    // indents are no longer checked, since that line may wrap too.
    if (lines[i].text.rfind("next", 0) == 0) {
      saw_next = true;
      EXPECT_NEAR(lines[i].pos.x, left, 1.0f) << "a line after a newline is not indented";
    } else if (!saw_next) {
      EXPECT_NEAR(lines[i].xs[0], left + two_spaces, 1.0f) << lines[i].text;
    }
    // no word is split across lines
    EXPECT_EQ(lines[i].text.find("thr "), std::string::npos);
  }
  EXPECT_TRUE(saw_next);
  std::string all = harness.all_text();
  for (const char* word : {"one", "three", "seven", "ten", "here"}) EXPECT_NE(all.find(word), std::string::npos) << word;
}

TEST_F(drawing_kit, words_end_at_spaces_newlines_and_tags) {
  struct word_case {
    const char* text;
    uint32_t length;
  };
  // A word's length includes one trailing space but not a newline or a valid tag: "abc def" gives
  // 4, "abc\ndef" gives 3. The five-digit tag is ordinary text, so "abc<c=#12345>x" counts 3 + 10
  // + 1 = 14. A leading space is a word of its own, and a tag at the start gives 0.
  const word_case cases[] = {{"abc def", 4},        {"abc\ndef", 3},       {"abc</c>", 3},
                             {"abc<c=#123456>x", 3}, {"abc<c=#12345>x", 14}, {"", 0},
                             {" x", 1},             {"</c>", 0}};
  for (const word_case& c : cases) EXPECT_EQ(measure_markup_word(c.text), c.length) << c.text;
  // The terminator is not counted as a character, so "abc" has three but not four.
  EXPECT_EQ(has_n_chars("abc", 3), 1);
  EXPECT_EQ(has_n_chars("abc", 4), 0);
}

// Rows of a skill table: ten skills, each ten times the damage of the next.
struct skill_fixture {
  skill_entry entries[10] = {};
  skill_row rows[10] = {};
  // These point into the fixture's own rows, as the entries do into names, so a copied fixture
  // would still refer to the original.
  skill_row* pointers[10];
  char names[10][32];
  skill_fixture() {
    for (int i = 0; i < 10; i++) {
      snprintf(names[i], sizeof names[i], "skill %c", 'a' + i);
      entries[i].name = names[i];
      entries[i].id = 1000 + i;
      rows[i].skill = &entries[i];
      rows[i].present = 1;
      // Damage and sort key match and fall from 10000 in row 0 to 1000 in row 9, so the rows are
      // handed over already sorted.
      rows[i].damage = rows[i].sort_key = (float)(10 - i) * 1000;
      rows[i].hits_dmg = 10;
      rows[i].activations = 3;
      rows[i].completed_ms = 2000;
      pointers[i] = &rows[i];
    }
  }
};

TEST_F(drawing_kit, a_limited_skill_table_considers_only_its_first_rows) {
  skill_fixture f;
  f.rows[1].present = 0;
  uint32_t drawn_all = 0, drawn_limited = 0;
  uint64_t hover = 0;
  in_window(500, [&] {
    drawn_all = draw_skill_table(f.pointers, 10, 10, g_combat_context.null_agent, &hover, "", 0, 0, 0);
  });
  EXPECT_EQ(drawn_all, 9u);
  // hover started at 0, so this shows the table itself writes the "none" value when the mouse is
  // on no row.
  EXPECT_EQ(hover, skill_hover_none);
  EXPECT_TRUE(harness.find_text("skill j"));
  in_window(500, [&] {
    drawn_limited = draw_skill_table(f.pointers, 10, 10, g_combat_context.null_agent, &hover, "", 5, 0, 0);
  });
  // five rows considered, the absent one included
  EXPECT_EQ(drawn_limited, 4u);
  // With a limit of 5 only "skill a" to "skill e" are considered; the absent "skill b" uses up a
  // place and "skill f" does not move up to fill it.
  EXPECT_FALSE(harness.find_text("skill f"));
  // the search is case-insensitive over the names
  in_window(500, [&] {
    drawn_all = draw_skill_table(f.pointers, 10, 10, g_combat_context.null_agent, &hover, "SKILL C", 0, 0, 0);
  });
  EXPECT_EQ(drawn_all, 1u);
}

// A name is data: a skill named like a format is drawn as it is.
TEST_F(drawing_kit, names_are_never_formats) {
  skill_fixture f;
  // The entry points at this buffer, so overwriting it renames the skill. The call also passes no
  // hover slot, which the table must accept.
  strcpy(f.names[0], "%s%n%x");
  in_window(500, [&] { draw_skill_table(f.pointers, 1, 10, g_combat_context.null_agent, nullptr, "", 0, 0, 0); });
  EXPECT_TRUE(harness.find_text("%s%n%x")) << harness.all_text();
}

// The hovered row's tooltip has room for its lines: a size constraint
// whose maximum height is 0 would clamp it to nothing.
TEST_F(drawing_kit, hovering_a_row_shows_its_tooltip_and_stores_its_key) {
  skill_fixture f;
  uint64_t hover = 0;
  auto draw = [&] { draw_skill_table(f.pointers, 3, 10, g_combat_context.null_agent, &hover, "", 0, 0, 0); };
  // The first frame only serves to find where the row lands, so the mouse can be put on it.
  in_window(500, draw);
  const drawn_item* label = nullptr;
  drawn_text row;
  ASSERT_TRUE(harness.find_text("skill b", &row));
  harness.mouse = ImVec2(row.pos.x + 5, row.pos.y + 5);
  // Two frames are needed: ImGui works out the hovered window from the previous frame, and a newly
  // shown auto-sized tooltip gets its real size only on the following one.
  in_window(500, draw);
  in_window(500, draw);
  (void)label;
  // The key is the address of the skill entry, not of the row or the pointer slot.
  EXPECT_EQ(hover, (uint64_t)(uintptr_t)&f.entries[1]);
  // ImGui gives its first tooltip window this internal name.
  ImGuiWindow* tooltip = harness.window("##Tooltip_00");
  ASSERT_NE(tooltip, nullptr);
  EXPECT_GT(tooltip->Size.y, 5 * ImGui::GetTextLineHeight());
  EXPECT_GE(tooltip->Size.x, ceilf(15 * ImGui::GetTextLineHeight()));
  std::string all = harness.all_text();
  EXPECT_NE(all.find(get_ui_text(133)), std::string::npos) << all;  // activations
  EXPECT_NE(all.find("id 1001"), std::string::npos) << all;
}

TEST_F(drawing_kit, subgroup_bars_with_a_limit_stop_after_one_more_row) {
  subgroup_row rows[10] = {};
  subgroup_row* pointers[10];
  for (int i = 0; i < 10; i++) {
    rows[i] = {(uint32_t)i + 1, 1, (float)(10 - i) * 1000};
    pointers[i] = &rows[i];
  }
  uint64_t hover = 0;
  uint32_t drawn = 0;
  in_window(500, [&] { drawn = draw_subgroup_bars(pointers, 10, g_combat_context.null_agent, &hover, 5, 0, 0); });
  // Unlike the skill table, a limit of 5 here yields 6 rows; a limit of 0 means no limit and
  // yields all 10.
  EXPECT_EQ(drawn, 6u);
  EXPECT_EQ(hover, skill_hover_none);
  in_window(500, [&] { drawn = draw_subgroup_bars(pointers, 10, g_combat_context.null_agent, &hover, 0, 0, 0); });
  EXPECT_EQ(drawn, 10u);
  EXPECT_TRUE(harness.find_text(std::string("1 (") + get_ui_text(792) + ")")) << harness.all_text();
}

TEST_F(drawing_kit, target_rows_name_players_by_profession_and_skip_empty_rows) {
  combat_context* ctx = &g_combat_context;
  char* names[10];
  char texts[10][128];
  for (int i = 0; i < 10; i++) {
    snprintf(texts[i], sizeof texts[i], "profession %d", i);
    names[i] = texts[i];
  }
  // The replacement names live on this test's stack, so the shared pointer has to be restored
  // before the test returns.
  char** saved = ctx->profession_names;
  ctx->profession_names = names;
  name_entry boss = {};
  strcpy(boss.name, "Boss of the Hill");
  target_row rows[3] = {};
  rows[0] = {&boss, 1, 15438, 0x2000, 5000, 1000};
  // A row carrying the default name entry takes its label from the profession names, here index 3,
  // while the other listed row shows its own entry's name.
  rows[1] = {ctx->default_name_entry, 1, 3, 0x3000, 2000, 0};
  rows[2] = {&boss, 1, 99, 0x2000, 0, 0};  // nothing dealt: not listed
  target_row* pointers[3] = {&rows[0], &rows[1], &rows[2]};
  uint64_t hover = 0;
  uint32_t drawn = 0;
  in_window(600, [&] { drawn = draw_target_table(pointers, 3, 10, ctx->null_agent, &hover, "", 0, 0); });
  EXPECT_EQ(drawn, 2u);
  EXPECT_TRUE(harness.find_text("Boss of the Hill"));
  EXPECT_TRUE(harness.find_text("profession 3")) << harness.all_text();
  EXPECT_EQ(hover, target_hover_none);
  ctx->profession_names = saved;
}

TEST_F(drawing_kit, the_history_menu_lists_segments_newest_first) {
  agent_record* agent = new_agent_record();
  // Starting at 99 proves that the menu returned 0 for an agent without segments.
  uint32_t listed = 99;
  agent_fight_segment* hover = nullptr;
  in_window(500, [&] { listed = draw_history_menu(agent, &hover); });
  EXPECT_EQ(listed, 0u);
  EXPECT_TRUE(harness.find_text(get_ui_text(672)));
  agent_fight_segment older = {}, newer = {};
  strcpy(older.start_text, "10:00:00");
  strcpy(older.duration_text, "1m05s");
  strcpy(newer.start_text, "10:05:00");
  strcpy(newer.duration_text, "30s");
  strcpy(newer.fight_name, "Boss");
  // The agent holds only the newest segment and the rest are reached through older, so the walk
  // itself gives the newest-first order.
  newer.older = &older;
  agent->last_segment = &newer;
  in_window(500, [&] { listed = draw_history_menu(agent, &hover); });
  EXPECT_EQ(listed, 2u);
  std::vector<drawn_text> lines = harness.texts();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, get_ui_text(1163));
  EXPECT_EQ(lines[1].text, "10:05:00, 30s (Boss)");
  // A segment without a fight name gets no parentheses after its duration.
  EXPECT_EQ(lines[2].text, "10:00:00, 1m05s");
  // Both segments are locals, so the agent must let go of them before they are destroyed.
  agent->last_segment = nullptr;
}

TEST_F(drawing_kit, profession_names_follow_the_table_walk) {
  struct name_case {
    uint32_t profession, elite, string_id;  // 0: "???"
  };
  const name_case cases[] = {{1, 18, 0},   {9, 27, 102}, {3, 0, 105},  {0, 0, 0},   {2, 18, 104},
                             {1, 0, 101},  {4, 72, 982}, {9, 0, 117},  {10, 0, 0},  {5, 99, 0}};
  for (const name_case& c : cases) {
    const char* want = c.string_id ? get_ui_text(c.string_id) : "???";
    EXPECT_STREQ(get_profession_name(c.profession, c.elite, g_main_state.string_table), want)
        << c.profession << "/" << c.elite;
  }
  // icons are slots of the table: a profession at its own, an elite at +10
  void* slots[83] = {};
  // Each slot holds its own address, so a returned icon tells exactly which index was read. The
  // highest one needed is 72 + 10 = 82, hence 83 slots.
  for (int i = 0; i < 83; i++) slots[i] = &slots[i];
  g_main_state.icon_table = slots;
  uint32_t bound = g_combat_context.profession_bound;
  g_combat_context.profession_bound = 72;
  EXPECT_EQ(get_profession_icon(3, 0), &slots[3]);
  // Elite 27 is found at 27 + 10 = 37. The bound is inclusive, as elite 72 passes with a bound of
  // 72, while the unmatched 1/18 gives null although slot 28 is filled.
  EXPECT_EQ(get_profession_icon(1, 27), &slots[37]);
  EXPECT_EQ(get_profession_icon(4, 72), &slots[82]);
  EXPECT_EQ(get_profession_icon(1, 18), nullptr);
  g_combat_context.profession_bound = 60;
  EXPECT_EQ(get_profession_icon(4, 72), nullptr);  // above the bound
  // A null table must yield a null icon, and clearing it also drops the global's pointer to the
  // local slots.
  g_main_state.icon_table = nullptr;
  EXPECT_EQ(get_profession_icon(3, 0), nullptr);
  g_combat_context.profession_bound = bound;
}

TEST_F(drawing_kit, a_missing_font_file_falls_back_to_the_built_in_font) {
  main_state m = {};
  wchar_t folder[] = L"C:\\no\\such\\folder";
  m.addon_folder = folder;
  m.font_size = 16;
  load_ui_font(&m);
  ImFont* font = static_cast<ImFont*>(m.ui_font);
  ASSERT_NE(font, nullptr);
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  // The font must be the last one added, which is what makes the last ConfigData entry below its
  // configuration.
  ASSERT_EQ(atlas->Fonts.back(), font);
  const ImFontConfig& config = atlas->ConfigData.back();
  EXPECT_STREQ(config.Name, builtin_font_name);
  EXPECT_EQ(config.SizePixels, 16.0f);
  EXPECT_EQ(config.OversampleH, 1);
  EXPECT_EQ(config.OversampleV, 1);
  EXPECT_TRUE(config.PixelSnapH);
  EXPECT_EQ(config.GlyphRanges[0], 1);
  EXPECT_EQ(config.GlyphRanges[1], 0xFFFF);
  // its glyphs exist once the atlas is built
  atlas->Build();
  EXPECT_TRUE(font->IsLoaded());
  // FindGlyphNoFallback returns null for a missing glyph instead of a substitute, so this proves
  // that 'A' itself was built.
  EXPECT_NE(font->FindGlyphNoFallback('A'), nullptr);
}

}  // namespace

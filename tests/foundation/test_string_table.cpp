/*
 * Checks the table of interface texts in g_main_state: how set_default_strings fills it, how
 * get_ui_text reads it and how replace_ui_text changes it. The fixture puts a table of its own in
 * place of the global one for each test and puts the old one back afterwards, so a test has to
 * call set_default_strings itself before it looks anything up. The last test runs without the
 * fixture, because it needs the table to be missing.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "host/main_state.h"

namespace {

class string_table_test : public ::testing::Test {
 protected:
  const char** saved = nullptr;
  void SetUp() override {
    saved = g_main_state.string_table;
    // One pointer for each id from 0 to string_table_size - 1; an id without a text has to read as
    // null after the fill.
    g_main_state.string_table = (const char**)alloc_bytes(string_table_size * sizeof(char*));
  }
  void TearDown() override {
    // Free before restoring: the other order would free the saved table and leak this one.
    free_bytes(g_main_state.string_table);
    g_main_state.string_table = saved;
  }
};

}  // namespace

TEST_F(string_table_test, fills_exactly_the_ids_with_built_in_texts) {
  EXPECT_EQ(set_default_strings(), default_string_count);
  const char** table = g_main_state.string_table;
  std::set<uint32_t> listed;
  for (uint32_t i = 0; i < default_string_count; i++) {
    const default_string& entry = default_strings[i];
    ASSERT_GT(entry.id, 0u);
    ASSERT_LT(entry.id, string_table_size);
    // Strictly rising ids rule out duplicates, so the number of filled slots below can equal the
    // number of entries.
    if (i > 0) {
      ASSERT_GT(entry.id, default_strings[i - 1].id) << "ids rise and appear once";
    }
    ASSERT_NE(entry.text, nullptr);
    ASSERT_GT(strlen(entry.text), 0u) << entry.id;
    listed.insert(entry.id);
  }
  // 588 texts of the interface plus 45 profession abbreviations and names
  EXPECT_EQ(default_string_count, 633u);
  uint32_t filled = 0;
  for (uint32_t id = 0; id < string_table_size; id++) {
    // Compared in both directions: a listed id left null fails, and so does an unlisted id that
    // got a text.
    EXPECT_EQ(table[id] != nullptr, listed.count(id) == 1) << id;
    filled += table[id] != nullptr;
  }
  EXPECT_EQ(filled, 633u);
  EXPECT_EQ(table[0], nullptr);
  // the ranges without texts of their own
  for (uint32_t id : {1u, 99u, 100u, 128u, 132u, 155u, 199u, 201u, 1111u, 1150u, 1159u})
    EXPECT_EQ(table[id], nullptr) << id;
}

TEST_F(string_table_test, texts_keep_their_escapes_spelling_and_symbols) {
  set_default_strings();
  struct text_case {
    uint32_t id;
    const char* text;
  } cases[] = {
      {133, "activations"},
      {154, "No targets logged"},
      {200, "Self Stats"},
      {300, "Area Stats"},
      {451, "F"},
      {693,
       "@1: cleave total\n@2: cleave per second\n@3: cleave percent of total\n@4: target total\n@5: target per "
       "second\n@6: target percent of total"},
      {716,
       "Warning: modifying ImGui style\nmay not do what you want it to do.\nThis is unsupported and no layout\n"
       "compatibility is guaranteed"},
      {834, "/s"},
      {890, "@1: framerate\n@2: ping\n@3: map tick rate\n@4: krx tick rate\n\\n: newline"},
      {898,
       "Custom icons can be loaded by creating\nan \"icons\" folder in config, using\nnames 001.png to 009.png and "
       "e101, e102.png\nto e902.png for elite specializations"},
      {900, "Buff IDs can be found in details\nwindow buff tooltips. Drag == and drop to\nrearrange list"},
      {930, "unknown"},
      {1112, "@5: target name\n@6: current fight or nomralized stat total"},
      {1119, "%"},
      {1156, "s/s"},
      {1188, "Default bosses include raids (NM+CM), strikes (NM+CM),\nand fractals (CM)"},
      {1199, "ignore WvW conditions for historical"},
      {1208, "-"},
  };
  for (const text_case& c : cases) EXPECT_STREQ(g_main_state.string_table[c.id], c.text) << c.id;
  // 890 holds a backslash followed by n, not a line break
  EXPECT_NE(strstr(g_main_state.string_table[890], "\\n: newline"), nullptr);
}

TEST_F(string_table_test, profession_abbreviations_are_three_letters_and_distinct) {
  set_default_strings();
  std::set<std::string> seen;
  std::vector<uint32_t> ids;
  // 27 ids from 101 to 127 and 9 from 979 to 987 make 36 abbreviations; the 9 names from 931 to
  // 939 bring the total to the 45 counted above.
  for (uint32_t id = 101; id <= 127; id++) ids.push_back(id);
  for (uint32_t id = 979; id <= 987; id++) ids.push_back(id);
  for (uint32_t id : ids) {
    const char* text = g_main_state.string_table[id];
    ASSERT_NE(text, nullptr) << id;
    EXPECT_EQ(strlen(text), 3u) << id;
    seen.insert(text);
  }
  // The set drops repeats, so its size falls below 36 as soon as two ids share an abbreviation.
  EXPECT_EQ(seen.size(), ids.size());
  for (uint32_t id = 931; id <= 939; id++) {
    ASSERT_NE(g_main_state.string_table[id], nullptr) << id;
    EXPECT_GT(strlen(g_main_state.string_table[id]), 0u);
  }
}

TEST_F(string_table_test, lookups_and_replacements_stay_in_range) {
  set_default_strings();
  EXPECT_STREQ(get_ui_text(1119), "%");
  // An id without a text and an id outside the table both give an empty string, so callers never
  // get null here.
  EXPECT_STREQ(get_ui_text(0), "");
  EXPECT_STREQ(get_ui_text(1111), "");
  EXPECT_STREQ(get_ui_text(1209), "");
  EXPECT_STREQ(get_ui_text(0xFFFFFFFFu), "");

  // The pointer is taken before the replacement and read after it, which fails if replacing frees
  // or overwrites the old text.
  const char* old_text = get_ui_text(390);
  replace_ui_text(390, "Journal");
  EXPECT_STREQ(get_ui_text(390), "Journal");
  EXPECT_STREQ(old_text, "Log") << "a replaced text stays readable";
  replace_ui_text(0, "zero");
  replace_ui_text(1209, "past the end");
  EXPECT_EQ(g_main_state.string_table[0], nullptr);
}

TEST(string_table_missing, nothing_is_stored_before_the_table_exists) {
  const char** saved = g_main_state.string_table;
  g_main_state.string_table = nullptr;
  // Without a table the fill reports 0 stored texts, the lookup gives an empty string and the
  // replacement has to return without writing.
  EXPECT_EQ(set_default_strings(), 0u);
  EXPECT_STREQ(get_ui_text(200), "");
  replace_ui_text(200, "x");
  g_main_state.string_table = saved;
}

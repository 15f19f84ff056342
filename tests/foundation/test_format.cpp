#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "foundation/format.h"

// The runtime's printf decides the last digit: the C99 one of MinGW rounds
// the exact binary value, ties to even, like the current system runtime.
TEST(format, printf_rounding_and_conversions) {
  char buffer[64];
  struct {
    const char* format;
    double value;
    const char* text;
  } cases[] = {
      {"%.0f", 2.5, "2"},     {"%.0f", 3.5, "4"},      {"%.2f", 0.125, "0.12"}, {"%.2f", 0.375, "0.38"},
      {"%.1f", 12.25, "12.2"}, {"%.1f", 0.05, "0.1"},   {"%.3f", 1.0005, "1.000"}, {"%.1f", -0.25, "-0.2"},
  };
  for (auto& c : cases) {
    format_text(buffer, sizeof buffer, c.format, c.value);
    EXPECT_STREQ(buffer, c.text) << c.format << " " << c.value;
  }
  format_text(buffer, sizeof buffer, "%zu %lld %S", (size_t)7, -5ll, L"wide");
  EXPECT_STREQ(buffer, "7 -5 wide");
  // a cut text still reports the length it needs
  EXPECT_EQ(format_text(buffer, 4, "%s", "abcdefgh"), 8);
  EXPECT_STREQ(buffer, "abc");
}

TEST(format, number_table) {
  struct {
    float value;
    int32_t precision;
    uint32_t dash;
    const char* text;
  } cases[] = {
      // zero
      {0.0f, 0, 1, "-"}, {0.0f, 0, 0, "0"}, {-0.0f, 2, 1, "-"},
      // below 1 with a fixed precision
      {0.5f, 0, 0, "0"}, {-0.5f, 2, 0, "0"},
      // automatic precision: near 1 shows 1, else one truncated significant digit
      {0.95f, -1, 0, "1"}, {0.91f, -1, 0, "1"}, {0.9f, -1, 0, "0.9"}, {0.96f, -2, 0, "1"},
      {0.94f, -2, 0, "0.9"}, {0.57f, -1, 0, "0.5"}, {-0.57f, -1, 0, "-0.5"}, {0.05f, -1, 0, "0.05"},
      {0.0123f, -1, 0, "0.01"}, {1234.4f, -1, 0, "1234"}, {12345.0f, -1, 0, "12.3k"},
      // plain range, the runtime's rounding
      {1234.4f, 0, 0, "1234"}, {1234.5f, 0, 0, "1234"}, {2.5f, 0, 0, "2"}, {1234.56f, 1, 0, "1234.6"},
      {1.5f, 5, 0, "1.50000"}, {-7.0f, 0, 0, "-7"}, {9999.0f, 0, 0, "9999"}, {9999.6f, 0, 0, "10000"},
      // thousands, at least 1 decimal
      {10000.0f, 0, 0, "10.0k"}, {12345.0f, 0, 0, "12.3k"}, {-12345.0f, 0, 0, "-12.3k"},
      {12345.0f, 2, 0, "12.35k"}, {12250.0f, 0, 0, "12.2k"}, {12350.0f, 0, 0, "12.4k"},
      {999999.0f, 0, 0, "1000.0k"},
      // millions: 3, then 2, then 1 decimal
      {1000000.0f, 0, 0, "1.000M"}, {1234567.0f, 0, 0, "1.235M"}, {9999999.0f, 0, 0, "10.000M"},
      {10000000.0f, 0, 0, "10.00M"}, {12345678.0f, 0, 0, "12.35M"}, {-12345678.0f, 0, 0, "-12.35M"},
      {100000000.0f, 0, 0, "100.0M"}, {123456789.0f, 0, 0, "123.5M"}, {123456789.0f, 4, 0, "123.4568M"},
      // billions, at least 2 decimals
      {1000000000.0f, 0, 0, "1.00B"}, {2500000000.0f, 0, 0, "2.50B"}, {-2500000000.0f, 1, 0, "-2.50B"},
  };
  for (auto& c : cases) {
    char buffer[64];
    memset(buffer, 'z', sizeof buffer);
    int n = format_number(c.value, buffer, sizeof buffer, c.dash, c.precision);
    EXPECT_STREQ(buffer, c.text) << c.value << " p" << c.precision;
    EXPECT_EQ(n, (int)strlen(c.text)) << c.value;
  }
  // the result is what the formatting reported, also when the buffer was short
  char small[4];
  EXPECT_EQ(format_number(1234567.0f, small, sizeof small, 0, 0), 6);
  EXPECT_STREQ(small, "1.2");
}

TEST(format, duration_table) {
  struct {
    float seconds;
    uint32_t limit;
    uint32_t whole;
    uint32_t dash;
    const char* text;
  } cases[] = {
      {3725.5f, 0, 0, 0, "1h02m05.50s"}, {3725.5f, 2, 0, 0, "1h02m"}, {3725.0f, 1, 1, 0, "1h"},
      {90061.0f, 0, 1, 0, "1d01h01m01s"}, {90061.0f, 3, 1, 0, "1d01h01m"}, {90061.0f, 1, 0, 0, "1d"},
      {42.25f, 0, 0, 0, "42.25s"}, {42.0f, 1, 1, 0, "42s"}, {59.999f, 0, 0, 0, "59.99s"},
      {59.0f, 0, 1, 0, "59s"}, {60.0f, 0, 0, 0, "1m00.00s"}, {3600.0f, 0, 1, 0, "1h00m00s"},
      {86399.0f, 0, 1, 0, "23h59m59s"}, {86400.0f, 0, 1, 0, "1d00h00m00s"}, {0.5f, 1, 0, 1, "0.50s"},
      // nothing to show: the dash or "0s" only with a unit limit
      {0.0f, 0, 0, 0, "0.00s"}, {0.0f, 0, 0, 1, "0.00s"}, {0.0f, 1, 0, 0, "0s"}, {0.0f, 1, 0, 1, "-"},
      {0.004f, 2, 1, 1, "-"},
  };
  for (auto& c : cases) {
    char buffer[24];
    int n = format_duration(c.seconds, buffer, sizeof buffer, c.dash, c.limit, c.whole);
    EXPECT_STREQ(buffer, c.text) << c.seconds << " limit " << c.limit;
    EXPECT_EQ(n, (int)strlen(c.text));
  }
  // a short buffer is never overrun, and the length is what it holds
  char small[6];
  memset(small, 'z', sizeof small);
  EXPECT_EQ(format_duration(90061.0f, small, 5, 0, 0, 1), 4);
  EXPECT_STREQ(small, "1d01");
  EXPECT_EQ(small[5], 'z');
}

TEST(format, bytes_table) {
  struct {
    float bytes;
    uint32_t dash;
    const char* text;
  } cases[] = {
      {0.7f, 0, "0B"}, {0.0f, 1, "-"}, {-5.0f, 0, "0B"}, {1.0f, 0, "1B"}, {1023.0f, 0, "1023B"},
      {1024.0f, 0, "1kB"}, {1536.0f, 0, "1kB"}, {1048575.0f, 0, "1023kB"}, {1048576.0f, 0, "1MB"},
      {5242880.0f, 0, "5MB"}, {3e9f, 0, "2861MB"},
  };
  for (auto& c : cases) {
    char buffer[24];
    EXPECT_EQ(format_bytes(c.bytes, buffer, sizeof buffer, c.dash), (int)strlen(c.text));
    EXPECT_STREQ(buffer, c.text) << c.bytes;
  }
}

TEST(format, abbreviated_names) {
  struct {
    const char* name;
    uint32_t id;
    int32_t width;
    const char* text;
  } cases[] = {
      {"Alpha Beta Gamma", 0, 2, "AB"}, {"Alpha Beta Gamma", 0, 3, "ABG"}, {"Alpha Beta Gamma", 0, 9, "ABG"},
      {"Zephyr", 0, 3, "Zep"}, {"Al", 0, 5, "Al"}, {"Zephyr", 0, 0, ""},
      {nullptr, 42, 5, "42"}, {nullptr, 123456, 3, "123"}, {nullptr, 7, 0, ""},
      // a multi-byte character takes two columns and is copied whole
      {"\xC3\x84rger", 0, 3, "\xC3\x84r"}, {"\xC3\x84rger", 0, 2, "\xC3\x84"}, {"\xC3\x84" "b", 0, 1, "\xC3\x84"},
      {"\xC3\x9C" "ber Alles", 0, 2, "\xC3\x9C"}, {"\xC3\x9C" "ber Alles", 0, 3, "\xC3\x9C" "A"},
      {"A  B", 0, 5, "A B"},
  };
  for (auto& c : cases) {
    char buffer[32];
    memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(abbreviate_name(buffer, c.name, c.id, c.width), (int)strlen(c.text));
    EXPECT_STREQ(buffer, c.text) << (c.name ? c.name : "(none)") << " w" << c.width;
  }
}

TEST(format, utf8_measures_and_lowercasing) {
  struct {
    const char* text;
    uint32_t length;
  } lengths[] = {
      {"a", 1}, {"\xC3\xA9", 2}, {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4}, {"\xC3", 1}, {"\xC3" "A", 1},
      {"\x80", 1}, {"\xE2\x82", 1}, {"\xF0\x9F\x98", 1}, {"\xFF\x80", 1}, {"", 1},
  };
  for (auto& c : lengths) EXPECT_EQ(get_utf8_char_length(c.text), c.length) << c.text;

  const char* mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  uint64_t prefixes[] = {0, 1, 3, 6, 10, 10};
  for (uint64_t count = 0; count < 6; count++)
    EXPECT_EQ(get_utf8_prefix_length(mixed, count), prefixes[count]) << count;

  struct {
    const char* in;
    const char* out;
  } lowers[] = {
      {"\xC3\x84" "BC", "\xC3\x84" "bc"}, {"MiXeD 123 \xC3\x80\xC3\x89", "mixed 123 \xC3\x80\xC3\x89"},
      {"\xC3" "Z", "\xC3" "z"}, {"", ""},
  };
  for (auto& c : lowers) {
    char buffer[64];
    strcpy(buffer, c.in);
    EXPECT_EQ(lowercase_utf8(buffer), strlen(c.in));
    EXPECT_STREQ(buffer, c.out);
  }
}

TEST(format, replace_and_remove_characters) {
  char text[] = "a.b.c";
  replace_char(text, '.', '_');
  EXPECT_STREQ(text, "a_b_c");
  char more[] = "..a.b..c.";
  remove_char(more, '.');
  EXPECT_STREQ(more, "abc");
}

TEST(format, file_names_stay_inside_their_folder) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a<b>:c", "abc"}, {"a<>:\"/\\|?*b", "ab"}, {"Guild [ABC]", "Guild [ABC]"}, {"Zo\xC3\xAB", "Zo\xC3\xAB"},
      // whole names the system reads as the folder itself or its parent
      {".", "_"}, {"..", "_"}, {"...", "_"}, {"???", "_"}, {"", ""},
      // the system would drop these, making two names the same
      {"name. ", "name"}, {"dots...", "dots"},
      {"a\tb\x01" "c\x1f", "abc"},
      {"..\\..\\x", "....x"},
      // device names, with or without an extension, in any case
      {"CON", "CO_"}, {"con", "co_"}, {"Nul.txt", "Nu_.txt"}, {"COM1", "COM_"}, {"lpt9.log", "lpt_.log"},
      {"AUX .x", "AU_ .x"}, {"prn", "pr_"}, {"CONOUT$", "CONOUT_"},
      {"COM", "COM"}, {"CONSOLE", "CONSOLE"}, {"COM12", "COM12"}, {"xCON", "xCON"},
  };
  for (auto& c : cases) {
    char narrow[64];
    strcpy(narrow, c.in);
    sanitize_file_name(narrow);
    EXPECT_STREQ(narrow, c.out) << "[" << c.in << "]";
    // the wide form does the same (these inputs are ASCII apart from one name)
    wchar_t wide[64];
    size_t n = strlen(c.in);
    for (size_t i = 0; i <= n; i++) wide[i] = (wchar_t)(uint8_t)c.in[i];
    sanitize_file_name_wide(wide);
    std::string back;
    for (size_t i = 0; wide[i]; i++) back += (char)wide[i];
    EXPECT_EQ(back, c.out) << "[" << c.in << "] wide";
  }
}

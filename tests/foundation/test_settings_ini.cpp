/*
 * Checks the ini helpers against real files: creating a file, reading and writing integers, wide
 * and narrow strings, listing keys and deleting a section. The fixture supplies a newly created,
 * empty UTF-16 file for most cases; those about creation itself make their own files in a scratch
 * folder. Several tests write through the helper and read through the Windows profile functions,
 * or the reverse, so that an error shared by a matching reader and writer cannot hide.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "test_files.h"

// A new kestrix.ini in the test's scratch folder.
struct ini_file : ::testing::Test {
  // Declared before ini, whose path is built from it.
  scratch_folder dir;
  std::wstring ini = dir.file(L"kestrix.ini");
  void SetUp() override { ASSERT_EQ(create_ini_file(ini.c_str()), 1); }
};

TEST_F(ini_file, integers_are_read_with_base_detection) {
  // Parsing stops at the first character that does not fit, so "12abc" is 12. Text without any
  // number, or an empty value, is 0. Since 4294967295 and -1 stay different, the result is wider
  // than 32 bits.
  struct {
    const wchar_t* text;
    int64_t expected;
  } cases[] = {
      {L"103000", 103000}, {L"0x19258", 103000}, {L"0X1F", 31},        {L"010", 8},
      {L"-7", -7},         {L"garbage", 0},      {L"12abc", 12},       {L"", 0},
      {L"4294967295", 4294967295LL}, {L"-1", -1},
  };
  for (auto& c : cases) {
    WritePrivateProfileStringW(L"session", L"value", c.text, ini.c_str());
    // The default 55 is not among the expected values, so falling back to it for a present key
    // would fail.
    EXPECT_EQ(read_ini_int(L"session", L"value", 55, ini.c_str()), c.expected)
        << "text " << std::wstring(c.text).size() << " chars, expected " << c.expected;
  }
  // a missing key or file gives the default, also a negative or wide one
  EXPECT_EQ(read_ini_int(L"session", L"missing", -5, ini.c_str()), -5);
  EXPECT_EQ(read_ini_int(L"session", L"missing", 0x123456789LL, ini.c_str()), 0x123456789LL);
  EXPECT_EQ(read_ini_int(L"session", L"x", 9, dir.file(L"absent.ini").c_str()), 9);
}

TEST_F(ini_file, integer_write_is_decimal_text) {
  write_ini_int(L"keys", L"a", 0x19258, ini.c_str());
  write_ini_int(L"keys", L"b", -3, ini.c_str());
  wchar_t text[64];
  GetPrivateProfileStringW(L"keys", L"a", L"", text, 64, ini.c_str());
  EXPECT_STREQ(text, L"103000");
  GetPrivateProfileStringW(L"keys", L"b", L"", text, 64, ini.c_str());
  EXPECT_STREQ(text, L"-3");
}

TEST_F(ini_file, new_file_is_utf16_and_keeps_non_ascii_text) {
  std::vector<unsigned char> bytes = read_whole_file(ini);
  // Two bytes mean the new file holds nothing but the byte-order mark. With it in place the
  // Windows profile functions keep the file in UTF-16, which the text below needs.
  ASSERT_EQ(bytes.size(), 2u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);

  // The last character is a surrogate pair, so wcslen counts it as two units.
  const wchar_t* path = L"D:\\Spiele\\Kampfprotokolle \x00C4\x00D6\x00DC \x65E5\x672C \xD83D\xDE00";
  ASSERT_EQ(write_ini_wide(L"session", L"boss_encounter_path", path, ini.c_str()), 1);
  wchar_t back[384];
  EXPECT_EQ(read_ini_wide(L"session", L"boss_encounter_path", L"", back, 384, ini.c_str()),
            wcslen(path));
  EXPECT_STREQ(back, path);

  // the same value as UTF-8
  char* utf8 = read_ini_string(L"session", L"boss_encounter_path", L"", ini.c_str());
  char expected[256];
  WideCharToMultiByte(CP_UTF8, 0, path, -1, expected, 256, nullptr, nullptr);
  EXPECT_STREQ(utf8, expected);
  // The string returned by read_ini_string belongs to the caller and is released with free_bytes.
  free_bytes(utf8);

  // a second create leaves the content alone
  ASSERT_EQ(create_ini_file(ini.c_str()), 1);
  EXPECT_EQ(read_ini_wide(L"session", L"boss_encounter_path", L"", back, 384, ini.c_str()),
            wcslen(path));
  bytes = read_whole_file(ini);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xFE);
}

TEST(ini, existing_file_with_content_is_left_unchanged_and_empty_one_gets_the_mark) {
  scratch_folder dir;
  std::wstring ansi = dir.file(L"old.ini");
  const char text[] = "[session]\r\nfont_size=15\r\n";
  // The length leaves out the terminating zero, which does not belong in the file.
  write_whole_file(ansi, text, sizeof text - 1);
  ASSERT_EQ(create_ini_file(ansi.c_str()), 1);
  std::vector<unsigned char> bytes = read_whole_file(ansi);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
  EXPECT_EQ(read_ini_int(L"session", L"font_size", 13, ansi.c_str()), 15);

  std::wstring empty = dir.file(L"empty.ini");
  // A file of zero length is treated like a new one and receives the 2-byte mark; the file with
  // content above did not.
  write_whole_file(empty, "", 0);
  ASSERT_EQ(create_ini_file(empty.c_str()), 1);
  EXPECT_EQ(read_whole_file(empty).size(), 2u);
}

TEST(ini, create_fails_in_a_missing_folder_with_the_system_error) {
  scratch_folder dir;
  std::wstring ini = dir.file(L"no_such_folder\\kestrix.ini");
  // Clears the error so that the code checked below must come from create_ini_file.
  SetLastError(0);
  EXPECT_EQ(create_ini_file(ini.c_str()), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST_F(ini_file, narrow_strings_are_widened_byte_by_byte) {
  ASSERT_EQ(write_ini_string(L"panel_dps", L"params", "AAECAw==", ini.c_str()), 1);
  wchar_t back[64];
  read_ini_wide(L"panel_dps", L"params", L"", back, 64, ini.c_str());
  EXPECT_STREQ(back, L"AAECAw==");
  // a byte above 0x7F becomes the character of the same number, not UTF-8
  ASSERT_EQ(write_ini_string(L"panel_dps", L"page", "\xE9t\xE9", ini.c_str()), 1);
  read_ini_wide(L"panel_dps", L"page", L"", back, 64, ini.c_str());
  EXPECT_STREQ(back, L"\x00E9t\x00E9");
  // read back as UTF-8
  char* utf8 = read_ini_string(L"panel_dps", L"page", L"", ini.c_str());
  // Writing and reading are not mirror images above 0x7F: the single byte E9 is stored as U+00E9
  // and comes back as the two bytes C3 A9. Plain ASCII such as base64 is unaffected.
  EXPECT_STREQ(utf8, "\xC3\xA9t\xC3\xA9");
  free_bytes(utf8);
  // a missing key gives the default, as UTF-8
  utf8 = read_ini_string(L"panel_dps", L"none", L"d\x00E9", ini.c_str());
  EXPECT_STREQ(utf8, "d\xC3\xA9");
  free_bytes(utf8);
}

TEST_F(ini_file, long_string_is_cut_at_4095_characters) {
  std::string value(5000, 'A');
  // The write reports success for all 5000 characters, so the shorter length read back is the only
  // sign of the cut.
  ASSERT_EQ(write_ini_string(L"session", L"blob", value.c_str(), ini.c_str()), 1);
  char* back = read_ini_string(L"session", L"blob", L"", ini.c_str());
  EXPECT_EQ(strlen(back), 4095u);
  free_bytes(back);
}

TEST_F(ini_file, key_list_and_section_delete) {
  write_ini_int(L"panel_dps", L"visible", 1, ini.c_str());
  write_ini_int(L"panel_dps", L"x", 10, ini.c_str());
  write_ini_int(L"session", L"font_size", 13, ini.c_str());
  wchar_t keys[256];
  uint32_t length = read_ini_keys(L"panel_dps", keys, 256, ini.c_str());
  ASSERT_EQ(length, 10u);  // "visible\0x\0"
  EXPECT_STREQ(keys, L"visible");
  // Names lie one after another, each with its own terminator: "visible" takes 7 characters and a
  // zero, so the next begins at 8. A further zero at index 10 ends the list.
  EXPECT_STREQ(keys + 8, L"x");
  EXPECT_EQ(keys[10], 0);

  ASSERT_EQ(delete_ini_section(L"panel_dps", ini.c_str()), 1);
  EXPECT_EQ(read_ini_keys(L"panel_dps", keys, 256, ini.c_str()), 0u);
  // The default -1 shows that the key is gone, while the last check shows that deleting one
  // section leaves the other intact.
  EXPECT_EQ(read_ini_int(L"panel_dps", L"x", -1, ini.c_str()), -1);
  EXPECT_EQ(read_ini_int(L"session", L"font_size", 0, ini.c_str()), 13);
}

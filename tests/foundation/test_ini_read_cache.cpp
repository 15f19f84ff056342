// The ini read cache must answer exactly as the profile functions do: every
// read is made twice, once by the system and once from the cache, over files
// full of the forms a hand-edited kestrix.ini can take.
#include <gtest/gtest.h>
#include <windows.h>
#include <string>
#include <vector>
#include "foundation/ini.h"
#include "foundation/memory.h"
#include "test_files.h"

namespace {

// The lines of one file, with \n or \r\n endings as written.
const wchar_t tricky_text[] =
    L"; a comment line\r\n"
    L"[session]\r\n"
    L"history_length=7\r\n"
    L"   spaced key   =   spaced value   \r\n"
    L"tabbed\t=\tvalue\t\r\n"
    L"Mixed_Case=1\r\n"
    L"mixed_case=2\r\n"
    L"quoted=\"  inner  \"\r\n"
    L"single='x'\r\n"
    L"half=\"open\r\n"
    L"lonely=\"\r\n"
    L"mismatched=\"a'\r\n"
    L"empty=\r\n"
    L"novalue\r\n"
    L"equals=a=b\r\n"
    L" =nokey\r\n"
    L";commented=3\r\n"
    L"ctrlz=4\x1A\r\n"
    L"wide=\x00C4\x00D6 \x65E5\x672C \xD83D\xDE00\r\n"
    L"long=0123456789abcdefghij\r\n"
    L"[Session]\r\n"
    L"history_length=99\r\n"
    L"only_second=5\r\n"
    L"[keys]\n"
    L"global_mod1=0x10\n"
    L"global_hide = 010 \n"
    L"[ session ]\r\n"
    L"spaced_section=1\r\n"
    L"[unterminated\r\n"
    L"inside_unterminated=3\r\n"
    L"[empty]\r\n"
    L"[last]\r\n"
    L"k=v";

// The variants in case and with blanks around the name show how section names are matched;
// "missing" is in none of the files.
const std::vector<const wchar_t*> all_sections = {L"session", L"SESSION", L" session ", L"keys",
                                                  L"empty",   L"last",    L"missing",   L"unterminated"};
// for the files that hold one section
const std::vector<const wchar_t*> few_sections = {L"session", L"SESSION", L"missing"};
// Besides the plain keys there are names in other case, with blanks, empty, commented out and
// absent, so that lookups that fail are compared as well.
const wchar_t* const keys[] = {
    L"history_length", L"HISTORY_LENGTH", L" history_length ", L"spaced key", L"tabbed",  L"mixed_case",
    L"quoted",         L"single",         L"half",             L"lonely",     L"mismatched", L"empty",
    L"novalue",        L"equals",         L"",                 L"commented",  L";commented", L"ctrlz",
    L"wide",           L"long",           L"only_second",      L"global_mod1", L"global_hide",
    L"spaced_section", L"inside_unterminated", L"k",           L"absent"};
// The default with blanks around it shows whether they survive when the default is the answer.
const wchar_t* const defaults[] = {L"5", L"", L" x "};
// 64 has room for the values in the sample text; 8 and 2 cut the longer ones, and 1 leaves room
// for the terminator alone.
const uint32_t capacities[] = {64, 8, 2, 1};

// Both halves are compared, because a cut answer can have the right text and still report the
// wrong length.
struct read_result {
  uint32_t length;
  std::wstring text;
};

read_result system_read(const wchar_t* section, const wchar_t* key, const wchar_t* def, uint32_t capacity,
                        const std::wstring& file) {
  std::vector<wchar_t> buffer(capacity + 1, L'#');
  uint32_t n = GetPrivateProfileStringW(section, key, def, buffer.data(), capacity, file.c_str());
  return {n, std::wstring(buffer.data())};
}

read_result cached_read(const wchar_t* section, const wchar_t* key, const wchar_t* def, uint32_t capacity,
                        const std::wstring& file) {
  // The same buffer and arguments as in system_read, so a difference in the result comes from the
  // read itself.
  std::vector<wchar_t> buffer(capacity + 1, L'#');
  uint32_t n = read_ini_wide(section, key, def, buffer.data(), capacity, file.c_str());
  return {n, std::wstring(buffer.data())};
}

// Every query over the file, the system's answers against the cache's.
void expect_same_answers(const std::wstring& file, const std::vector<const wchar_t*>& sections = few_sections) {
  // The system's answers are collected before the cache begins. The loops here and below must nest
  // in the same order, because the answers are matched by position alone. With the 3 sections of
  // few_sections that makes 3 * 27 * 3 * 4 = 972 reads.
  std::vector<read_result> expected;
  for (const wchar_t* s : sections)
    for (const wchar_t* k : keys)
      for (const wchar_t* d : defaults)
        for (uint32_t c : capacities) expected.push_back(system_read(s, k, d, c, file));
  ASSERT_EQ(begin_ini_read_cache(), 1);
  size_t i = 0;
  for (const wchar_t* s : sections)
    for (const wchar_t* k : keys)
      for (const wchar_t* d : defaults)
        for (uint32_t c : capacities) {
          // Taken before each read, so that a step of one shows that the cache gave the answer.
          uint32_t answers = ini_cache_answers;
          read_result got = cached_read(s, k, d, c, file);
          const read_result& want = expected[i++];
          EXPECT_EQ(got.length, want.length) << "[" << s << "] '" << k << "' default '" << d << "' room " << c;
          EXPECT_EQ(got.text, want.text) << "[" << s << "] '" << k << "' default '" << d << "' room " << c;
          // the reads the settings make are the cache's own, the system's quirks aside
          bool ordinary = s[0] != L' ' && k[0] != L';' && d[0] != L' ' && c == 64;
          // For these reads a right answer is not enough, it must also come from the cache. The
          // others, such as a section with a leading blank or a small buffer, may be passed to the
          // system. A key with a leading blank still counts as ordinary.
          if (ordinary) {
            EXPECT_EQ(ini_cache_answers, answers + 1) << "[" << s << "] '" << k << "' from the system";
          }
        }
  end_ini_read_cache();
}

// Drops the upper half of each character, so it fits ASCII text only; the caller removes the
// "wide=" line first.
std::string ascii_bytes(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST(ini_read_cache, answers_as_the_profile_read_in_every_encoding) {
  scratch_folder dir;
  std::wstring text = tricky_text;
  // the file as kestrix.ini is made (UTF-16 with its mark)
  std::wstring utf16 = dir.file(L"utf16.ini");
  write_whole_file(utf16, utf16_bytes(text));
  expect_same_answers(utf16, all_sections);
  // plain ASCII text, the non-ASCII line left out
  std::wstring ascii_text;
  // Each line keeps its line end, be it \r\n or \n, so the mixed endings reach the file unchanged.
  // The last line has none and runs to the end of the text.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(L'\n', at);
    end = end == std::wstring::npos ? text.size() : end + 1;
    std::wstring line = text.substr(at, end - at);
    if (line.rfind(L"wide=", 0) != 0) ascii_text += line;
    at = end;
  }
  std::wstring ascii = dir.file(L"ascii.ini");
  write_whole_file(ascii, ascii_bytes(ascii_text));
  expect_same_answers(ascii, all_sections);
  // bytes of the ANSI code page and a UTF-8 mark: whatever the system makes of them
  std::wstring ansi = dir.file(L"ansi.ini");
  write_whole_file(ansi, "[session]\r\nhistory_length=\xC4\xD6\r\nlong=\xE9t\xE9\r\n");
  expect_same_answers(ansi);
  std::wstring utf8 = dir.file(L"utf8.ini");
  write_whole_file(utf8, "\xEF\xBB\xBF[session]\r\nhistory_length=3\r\nwide=\xC3\x84\r\n");
  expect_same_answers(utf8);
  // no file, an empty file, a file of only the mark
  expect_same_answers(dir.file(L"absent.ini"));
  std::wstring empty = dir.file(L"empty.ini");
  write_whole_file(empty, "");
  expect_same_answers(empty);
  std::wstring mark = dir.file(L"mark.ini");
  ASSERT_EQ(create_ini_file(mark.c_str()), 1);
  expect_same_answers(mark);
}

TEST(ini_read_cache, long_values_and_sections_longer_than_the_first_read) {
  scratch_folder dir;
  std::wstring file = dir.file(L"kestrix.ini");
  ASSERT_EQ(create_ini_file(file.c_str()), 1);
  // a boss list of some 100000 characters between ordinary keys
  std::string list(100000, 'A');
  // The 64 characters repeat in order, so index 63 gives '/' and index 64 starts again with 'A'. A
  // piece lost in the middle would break the order unless its length were a multiple of 64, and
  // the length check covers that.
  for (size_t i = 0; i < list.size(); i++) list[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64];
  ASSERT_EQ(write_ini_int(L"session", L"history_length", 3, file.c_str()), 1);
  ASSERT_EQ(write_ini_string(L"session", L"boss_encounter_ids2", list.c_str(), file.c_str()), 1);
  ASSERT_EQ(write_ini_int(L"session", L"wvwinactive", 20, file.c_str()), 1);
  // Read before the cache begins, these two are the answers that the cached reads have to repeat:
  // one whole, one cut.
  char* expected_list = read_ini_long_string(L"session", L"boss_encounter_ids2", L"", file.c_str());
  char* expected_cut = read_ini_string(L"session", L"boss_encounter_ids2", L"", file.c_str());
  ASSERT_EQ(begin_ini_read_cache(), 1);
  char* got_list = read_ini_long_string(L"session", L"boss_encounter_ids2", L"", file.c_str());
  char* got_cut = read_ini_string(L"session", L"boss_encounter_ids2", L"", file.c_str());
  EXPECT_EQ(read_ini_int(L"session", L"history_length", 9, file.c_str()), 3);
  // This key was written after the long list, so finding it shows that the cache holds the section
  // beyond the list. The default of 9 differs from both stored numbers and cannot pass for them.
  EXPECT_EQ(read_ini_int(L"session", L"wvwinactive", 9, file.c_str()), 20);
  end_ini_read_cache();
  // Compared with the source as well, since two reads cut at the same place would still equal each
  // other.
  EXPECT_EQ(strlen(got_list), list.size());
  EXPECT_STREQ(got_list, expected_list);
  // The plain string read stops at 4095 characters, which with the terminator makes 4096.
  EXPECT_EQ(strlen(got_cut), 4095u);
  EXPECT_STREQ(got_cut, expected_cut);
  // The four strings belong to the caller, those read through the cache too, and they remain valid
  // after its end.
  for (char* text : {expected_list, expected_cut, got_list, got_cut}) free_bytes(text);
}

namespace {
// Carries the file name to the thread and the value back; it lives on the test's stack, so the
// test must wait for the thread before it goes on.
struct other_thread_read {
  std::wstring file;
  int64_t value;
};
DWORD WINAPI read_on_other_thread(void* p) {
  auto* r = static_cast<other_thread_read*>(p);
  // The default of -1 differs from the values the test writes, so a failed read cannot look like a
  // good one.
  r->value = read_ini_int(L"session", L"font_size", -1, r->file.c_str());
  return 0;
}
}  // namespace

// The file's value moves from 13 to 20, 21 and 22, so the number read tells which state of the
// file an answer comes from.
TEST(ini_read_cache, holds_what_it_read_for_its_own_thread_until_a_write_or_the_end) {
  scratch_folder dir;
  std::wstring file = dir.file(L"kestrix.ini");
  ASSERT_EQ(create_ini_file(file.c_str()), 1);
  ASSERT_EQ(write_ini_int(L"session", L"font_size", 13, file.c_str()), 1);

  ASSERT_EQ(begin_ini_read_cache(), 1);
  // The refused begin needs no end of its own: the single end further down is enough for the cache
  // to be taken again.
  EXPECT_EQ(begin_ini_read_cache(), 0) << "a second begin leaves the cache to the first";
  uint32_t answers = ini_cache_answers;
  EXPECT_EQ(read_ini_int(L"session", L"font_size", 0, file.c_str()), 13);
  EXPECT_EQ(ini_cache_answers, answers + 1);
  // changed behind the helpers' back: this thread keeps the section it read,
  // another thread reads the file
  WritePrivateProfileStringW(L"session", L"font_size", L"20", file.c_str());
  // The file already says 20, so 13 can come only from the section held in memory.
  EXPECT_EQ(read_ini_int(L"session", L"font_size", 0, file.c_str()), 13);
  other_thread_read other{file, 0};
  HANDLE thread = CreateThread(nullptr, 0, read_on_other_thread, &other, 0, nullptr);
  ASSERT_TRUE(thread);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(other.value, 20);
  // a write through the helpers drops what was held
  ASSERT_EQ(write_ini_int(L"session", L"font_size", 21, file.c_str()), 1);
  EXPECT_EQ(read_ini_int(L"session", L"font_size", 0, file.c_str()), 21);
  // Written directly, so the cache still holds 21; reading 22 after the end shows that nothing
  // held is used any more.
  WritePrivateProfileStringW(L"session", L"font_size", L"22", file.c_str());
  end_ini_read_cache();
  EXPECT_EQ(read_ini_int(L"session", L"font_size", 0, file.c_str()), 22) << "after the end every read is the system's";
  ASSERT_EQ(begin_ini_read_cache(), 1) << "the cache can be taken again after its end";
  end_ini_read_cache();
}

/*
 * Checks the text log and the error texts that go with it. The log tests send lines to a temporary
 * file through log_file, read the file back and split it into lines to compare stamps, line feeds
 * and return values. One test takes the log file away and watches the standard outputs through
 * pipes to prove that lines are dropped. The error tests ask the system for the same message and
 * compare, so they hold in whatever language the system speaks.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <cstring>
#include <string>
#include <vector>
#include "foundation/memory.h"
#include "foundation/text_log.h"
#include "log_file_fixture.h"
#include "foundation/thread_scratch.h"

namespace {

// "YYYY-MM-DD HH:MM:SS.mmm: " at the start of a line.
bool is_stamp(const std::string& line) {
  // The shape is 25 characters long, which is why the tests below use substr(25) to reach the text
  // behind the stamp.
  const char* shape = "dddd-dd-dd dd:dd:dd.ddd: ";
  return line.size() >= strlen(shape) && starts_with_shape(line.c_str(), shape);
}

// The lines of a text, without their line feeds (a last line without one too).
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line feed runs to the end of the text. "a\n\nb" gives "a", "" and "b",
    // while "a\n" gives just "a", with no empty line after it.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

TEST(text_log, stamped_and_unstamped_lines) {
  log_file log(L"text_log_tmp", L"lines.log");
  // The result is the length of the formatted text plus one: 13 characters give 14. A text that
  // already ends in a line feed is counted the same way, 20 characters giving 21, although the
  // file gets no second line feed.
  EXPECT_EQ(log_printf("value %d of %s", 42, "x"), (int)strlen("value 42 of x") + 1);
  EXPECT_EQ(log_printf("ends in a line feed\n"), (int)strlen("ends in a line feed\n") + 1);
  EXPECT_EQ(log_printf_unstamped("\tcrash line %s", "r"), (int)strlen("\tcrash line r") + 1);
  log_printf_unstamped("%s", "");
  // The argument itself holds "%d"; it must come out unchanged, so the finished text may not pass
  // through formatting a second time.
  log_printf("100%% sure %s", "%d");
  std::string text = log.read();
  std::vector<std::string> lines = split_lines(text);
  ASSERT_EQ(lines.size(), 5u) << text;
  EXPECT_EQ(text.back(), '\n') << text;
  const std::string &l1 = lines[0], &l2 = lines[1], &l3 = lines[2], &l4 = lines[3], &l5 = lines[4];
  EXPECT_TRUE(is_stamp(l1)) << l1;
  EXPECT_EQ(l1.substr(25), "value 42 of x");
  EXPECT_TRUE(is_stamp(l2)) << l2;
  EXPECT_EQ(l2.substr(25), "ends in a line feed");  // no second line feed
  EXPECT_EQ(l3, "\tcrash line r");
  EXPECT_EQ(l4, "");  // an empty text gives a lone line feed
  EXPECT_EQ(l5.substr(25), "100% sure %d");
}

TEST(text_log, lines_from_many_threads_never_interleave) {
  log_file log(L"text_log_tmp", L"threads.log");
  HANDLE threads[4];
  for (int t = 0; t < 4; t++)
    threads[t] = CreateThread(nullptr, 0, [](void* p) -> DWORD {
      // The thread number travels in the pointer value itself, so no thread depends on the loop
      // variable still being alive.
      int id = (int)(intptr_t)p;
      for (int i = 0; i < 200; i++) log_printf("thread %d line %03d %s", id, i, "................................");
      return 0;
    }, (void*)(intptr_t)t, 0, nullptr);
  WaitForMultipleObjects(4, threads, TRUE, 20000);
  for (HANDLE t : threads) CloseHandle(t);
  std::string text = log.read();
  ASSERT_EQ(text.back(), '\n');  // every line is whole
  std::vector<std::string> lines = split_lines(text);
  for (const std::string& line : lines) {
    EXPECT_TRUE(is_stamp(line)) << line;
    int id = -1, i = -1;
    EXPECT_EQ(sscanf(line.c_str() + 25, "thread %d line %d", &id, &i), 2) << line;
    // One digit for the thread and three for the line number give every line the same length, so a
    // line cut short or mixed with another shows up here.
    EXPECT_EQ(line.size(), 25 + strlen("thread 0 line 000 ................................"));
  }
  EXPECT_EQ(lines.size(), 800u);
}

namespace {
// The standard output and error, of the system and of the C runtime, sent
// into pipes for as long as it lives; what reached them can be counted.
struct captured_output {
  HANDLE read_end[2] = {}, write_end[2] = {};
  HANDLE saved_handle[2] = {};
  int saved_fd[2] = {-1, -1};
  static constexpr DWORD which[2] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  captured_output() {
    // Text still buffered from before must leave now, or it would be flushed into the pipes later
    // and counted.
    fflush(stdout);
    fflush(stderr);
    for (int i = 0; i < 2; i++) {
      // Nothing drains the pipes while output is captured, so a writer that fills the 64 KB buffer
      // would block.
      CreatePipe(&read_end[i], &write_end[i], nullptr, 1 << 16);
      saved_handle[i] = GetStdHandle(which[i]);
      SetStdHandle(which[i], write_end[i]);
      // Descriptor 1 is the standard output and 2 the standard error, hence i + 1.
      saved_fd[i] = _dup(i + 1);
      HANDLE duplicate = nullptr;
      // The descriptor made from a handle owns it and closes it in _close. Giving it a duplicate
      // leaves write_end valid for SetStdHandle and for the CloseHandle in finish.
      DuplicateHandle(GetCurrentProcess(), write_end[i], GetCurrentProcess(), &duplicate, 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      int fd = _open_osfhandle((intptr_t)duplicate, 0);
      _dup2(fd, i + 1);
      _close(fd);
    }
  }
  // bytes that reached either, restoring both
  DWORD finish() {
    // Flush while the descriptors still lead to the pipes, or buffered text would escape the
    // count. There is no destructor, so the outputs stay redirected until finish runs.
    fflush(stdout);
    fflush(stderr);
    DWORD total = 0;
    for (int i = 0; i < 2; i++) {
      _dup2(saved_fd[i], i + 1);
      _close(saved_fd[i]);
      SetStdHandle(which[i], saved_handle[i]);
      DWORD available = 0;
      // Peeking gives the number of waiting bytes without blocking on an empty pipe, which a read
      // would do.
      PeekNamedPipe(read_end[i], nullptr, 0, nullptr, &available, nullptr);
      total += available;
      CloseHandle(write_end[i]);
      CloseHandle(read_end[i]);
    }
    return total;
  }
};
}  // namespace

// While the handle is the invalid value, lines go nowhere: not into the file
// that was the log before (still open), not to the standard outputs.
TEST(text_log, lines_are_dropped_without_a_file) {
  log_file log(L"text_log_tmp", L"dropped.log");
  HANDLE file = get_text_log_handle();
  log_printf("before");
  captured_output output;
  set_text_log_handle(INVALID_HANDLE_VALUE);
  // Taken after the handle is swapped, so that the comparison below covers just the three dropped
  // lines and shows that they leave no memory behind.
  int64_t blocks = get_alloc_blocks();
  EXPECT_EQ(log_printf("into nothing %d", 1), (int)strlen("into nothing 1") + 1);
  EXPECT_EQ(log_printf_unstamped("into nothing %d", 2), (int)strlen("into nothing 2") + 1);
  EXPECT_EQ(append_log_line("into nothing 3", 0), 1);
  EXPECT_EQ(get_alloc_blocks(), blocks);
  set_text_log_handle(file);
  // A failed expectation between the capture and this call is printed by gtest to the standard
  // output, so it would raise this count too.
  EXPECT_EQ(output.finish(), 0u);
  log_printf("after");
  std::vector<std::string> lines = split_lines(log.read());
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 6), "before");
  EXPECT_EQ(lines[1].substr(lines[1].size() - 5), "after");
}

TEST(text_log, local_time_with_and_without_milliseconds) {
  char buffer[64];
  // 8 characters for the time plus 4 for the point and three digits make 12.
  EXPECT_EQ(format_local_time(buffer, sizeof buffer, "%H:%M:%S", 1), 12u);
  EXPECT_EQ(buffer[8], '.');
  EXPECT_EQ(format_local_time(buffer, sizeof buffer, "%H:%M:%S", 0), 8u);
  EXPECT_EQ(strlen(buffer), 8u);
  // no room for the milliseconds: the time alone, never past the buffer
  char small[10];
  memset(small, 'z', sizeof small);
  // A size of 9 holds the 8 characters and the terminator exactly; small[9] lies outside the size
  // passed in and guards against writing too far.
  EXPECT_EQ(format_local_time(small, 9, "%H:%M:%S", 1), 8u);
  EXPECT_EQ(small[8], 0);
  EXPECT_EQ(small[9], 'z');
}

namespace {

// The system's own text of a code (from the module's table when one is given).
std::string system_text(uint32_t code, HMODULE module = nullptr) {
  char* text = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer through the argument, hence the cast of
  // &text, and the buffer must go back through LocalFree. On failure text stays null and the
  // result is empty.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM) |
                     FORMAT_MESSAGE_IGNORE_INSERTS,
                 module, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), (LPSTR)&text, 0, nullptr);
  std::string out = text ? text : "";
  if (text) LocalFree(text);
  return out;
}

// Drops each full stop and line break wherever it stands, not just those at the end.
std::string without_stops_and_breaks(const std::string& raw) {
  std::string out;
  for (char c : raw)
    if (c != '\r' && c != '\n' && c != '.') out += c;
  return out;
}

bool digits_after(const std::string& text, const std::string& prefix) {
  // The prefix alone is not enough: at least one digit must follow, and nothing but digits.
  if (text.compare(0, prefix.size(), prefix) != 0 || text.size() == prefix.size()) return false;
  for (size_t i = prefix.size(); i < text.size(); i++)
    if (!isdigit((unsigned char)text[i])) return false;
  return true;
}

}  // namespace

TEST(error_text, system_text_without_full_stops_and_line_breaks) {
  // compared with the system's own text, whatever its wording
  for (uint32_t code : {2u, 5u, 87u}) {
    std::string raw = system_text(code);
    ASSERT_FALSE(raw.empty()) << code;
    std::string expected = without_stops_and_breaks(raw);
    std::string text = get_error_text(code);
    EXPECT_EQ(text, expected) << code;
    EXPECT_EQ(text.find_first_of(".\r\n"), std::string::npos);
  }
}

TEST(error_text, module_message_tables) {
  // the system messages live in a loaded module table; compared with its own text
  HMODULE module = GetModuleHandleW(L"kernelbase.dll");
  ASSERT_NE(module, nullptr);
  std::string raw = system_text(2, module);
  ASSERT_FALSE(raw.empty());
  std::string expected = without_stops_and_breaks(raw);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(std::string(get_module_error_text(2, "kernelbase.dll")), expected);
}

TEST(error_text, codes_without_a_message_name_the_failure) {
  EXPECT_TRUE(digits_after(get_error_text(0x2F00BEEF), "formatmessage failed: ")) << get_error_text(0x2F00BEEF);
  // The text names the module asked for, both when it is not loaded and when it is loaded but has
  // no such message.
  std::string module_text = get_module_error_text(5, "kx_not_loaded_module.dll");
  EXPECT_TRUE(digits_after(module_text, "formatmessage (from kx_not_loaded_module.dll) failed: ")) << module_text;
  // a loaded module without that message
  std::string missing = get_module_error_text(0x2F00BEEF, "kernel32.dll");
  EXPECT_TRUE(digits_after(missing, "formatmessage (from kernel32.dll) failed: ")) << missing;
}

TEST(error_text, each_thread_keeps_its_own_text_and_asking_again_frees_the_last) {
  // A copy, because the pointer taken next leads to text that belongs to this thread and is
  // replaced when it asks again.
  std::string expected = get_error_text(2);
  const char* mine = get_error_text(2);
  std::string other;
  HANDLE thread = CreateThread(nullptr, 0, [](void* p) -> DWORD {
    *(std::string*)p = get_error_text(0x2F00BEEF);
    return 0;
  }, &other, 0, nullptr);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  EXPECT_EQ(std::string(mine), expected);  // untouched by the other thread
  EXPECT_TRUE(digits_after(other, "formatmessage failed: "));
  int64_t blocks = get_alloc_blocks();
  // Alternates between a failure text and a system text, so that each kind has to release the
  // other; the block count must not move over 200 calls.
  for (int i = 0; i < 100; i++) {
    get_error_text(0x2F00BEEF);
    get_error_text(2);
  }
  EXPECT_EQ(get_alloc_blocks(), blocks);
  EXPECT_EQ(get_thread_scratch()->text_is_local, 1u);
}

TEST(text_log, a_failed_fwrite_is_reported_and_gives_0) {
  log_file log(L"text_log_tmp", L"fwrite.log");
  const char* name = "text_log_tmp\\readonly.bin";
  FILE* create = fopen(name, "wb");
  ASSERT_NE(create, nullptr);
  uint32_t values[4] = {1, 2, 3, 4};
  EXPECT_EQ(write_file_checked(values, sizeof values[0], 4, create), 4u);
  fclose(create);
  // Opened for reading only, so the write has to fail.
  FILE* stream = fopen(name, "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(write_file_checked(values, sizeof values[0], 4, stream), 0u);
  fclose(stream);
  remove(name);
  std::string text = log.read();
  EXPECT_TRUE(is_stamp(text)) << text;
  // The 28 characters compared stop before the error number, which is left open.
  EXPECT_EQ(text.compare(25, 28, "error: fwrite failed, error "), 0) << text;
}

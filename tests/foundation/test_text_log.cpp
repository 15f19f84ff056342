#include <gtest/gtest.h>
#include <windows.h>
#include <cstring>
#include <string>
#include "foundation/memory.h"
#include "foundation/text_log.h"
#include "foundation/thread_scratch.h"

namespace {

// A text log file in a folder of its own under the test's working directory.
struct log_file {
  std::wstring path;
  HANDLE previous;
  explicit log_file(const wchar_t* name) {
    CreateDirectoryW(L"text_log_tmp", nullptr);
    path = std::wstring(L"text_log_tmp\\") + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    previous = get_text_log_handle();
    set_text_log_handle(file);
  }
  ~log_file() {
    CloseHandle(get_text_log_handle());
    set_text_log_handle(previous);
    DeleteFileW(path.c_str());
  }
  std::string read() {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string out;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
    CloseHandle(file);
    return out;
  }
};

// "YYYY-MM-DD HH:MM:SS.mmm: " at the start of a line.
bool is_stamp(const std::string& line) {
  const char* shape = "dddd-dd-dd dd:dd:dd.ddd: ";
  if (line.size() < strlen(shape)) return false;
  for (size_t i = 0; shape[i]; i++) {
    if (shape[i] == 'd' ? !isdigit((unsigned char)line[i]) : line[i] != shape[i]) return false;
  }
  return true;
}

}  // namespace

TEST(text_log, stamped_and_unstamped_lines) {
  log_file log(L"lines.log");
  EXPECT_EQ(log_printf("value %d of %s", 42, "x"), (int)strlen("value 42 of x") + 1);
  EXPECT_EQ(log_printf("ends in a line feed\n"), (int)strlen("ends in a line feed\n") + 1);
  EXPECT_EQ(log_printf_unstamped("\tcrash line %s", "r"), (int)strlen("\tcrash line r") + 1);
  log_printf_unstamped("%s", "");
  log_printf("100%% sure %s", "%d");
  std::string text = log.read();
  size_t a = text.find('\n');
  size_t b = text.find('\n', a + 1);
  size_t c = text.find('\n', b + 1);
  size_t d = text.find('\n', c + 1);
  size_t e = text.find('\n', d + 1);
  ASSERT_NE(e, std::string::npos) << text;
  EXPECT_EQ(e + 1, text.size()) << text;
  std::string l1 = text.substr(0, a), l2 = text.substr(a + 1, b - a - 1), l3 = text.substr(b + 1, c - b - 1),
              l4 = text.substr(c + 1, d - c - 1), l5 = text.substr(d + 1, e - d - 1);
  EXPECT_TRUE(is_stamp(l1)) << l1;
  EXPECT_EQ(l1.substr(25), "value 42 of x");
  EXPECT_TRUE(is_stamp(l2)) << l2;
  EXPECT_EQ(l2.substr(25), "ends in a line feed");  // no second line feed
  EXPECT_EQ(l3, "\tcrash line r");
  EXPECT_EQ(l4, "");  // an empty text gives a lone line feed
  EXPECT_EQ(l5.substr(25), "100% sure %d");
}

/*
 * Runs crash_child.exe, and later rundll32, as separate processes and judges each by what it
 * leaves behind: its exit code, the number of crash boxes, its notes, the copied log and the
 * record of opened logs. The crash has to happen in a child because it ends the process it
 * strikes. The files of a run lie in the scratch folder of its test, but the record of opened logs
 * is shared, so the fixture remembers where it ended before the test. The last test needs no child
 * and checks directly which arguments are taken as a path to a saved crash log.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "crash/crash_box.h"
#include "crash/crash_finish.h"
#include "crash/log_viewer.h"
#include "crash/report_lines.h"
#include "foundation/test_files.h"
#include "host/kestrix_file.h"

namespace {

// A process run to its end while the crash box it shows is dismissed
// (after gate, when given).
struct crash_run {
  // Keeps this value when the process could not be started, so it cannot pass for the expected
  // code 1.
  DWORD exit_code = 0xFFFFFFFF;
  bool finished = false;
  int boxes = 0;
};

// Starts the process in the tests' folder, dismisses its box and waits for its end. The command is
// taken by value because CreateProcessW may write into the buffer it is given.
crash_run run_with_box_watch(const std::wstring& application, std::wstring command,
                             std::function<bool()> gate = nullptr) {
  crash_run run;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // With an empty application the pointer is null, and Windows searches for the program named
  // first in the command, as the rundll32 test needs.
  if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), command.data(), nullptr, nullptr, FALSE,
                      0, nullptr, tests_folder().c_str(), &startup, &process)) {
    ADD_FAILURE() << "cannot start: error " << GetLastError();
    return run;
  }
  crash_box_watch watch(process.dwProcessId, gate);
  // A child that hangs for 90 seconds is killed, so it does not outlive the test; finished stays
  // false, which the callers assert before they look at the exit code.
  run.finished = WaitForSingleObject(process.hProcess, 90000) == WAIT_OBJECT_0;
  if (!run.finished) TerminateProcess(process.hProcess, 99);
  // Stopped after the process has ended, so that boxes from the whole run can be counted.
  run.boxes = watch.stop();
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

struct finish_test : ::testing::Test {
  scratch_folder folder;
  size_t opened_offset = 0;  // the record as it was before this test
  void SetUp() override {
    register_log_viewer();
    opened_offset = read_file_text(opened_record()).size();
  }
  // Polls every 100 ms, because the viewer is a process of its own and may write its line after
  // the crashed one is gone. It returns at the first find; with no find the full time passes,
  // which is what a test for "nothing opens" pays.
  std::vector<std::string> wait_for_opened(DWORD wait_ms) {
    std::vector<std::string> found;
    for (DWORD waited = 0; waited < wait_ms && found.empty(); waited += 100) {
      Sleep(100);
      found = opened_in(folder.path, opened_offset);
    }
    return found;
  }
  // Builds a command line such as "...\crash_child.exe" fault "<scratch folder>" "<kestrix file>"
  // 0. The paths are quoted so that blanks in them do not split an argument.
  crash_run crash(const wchar_t* mode, int ignore_error_log = 0, std::function<bool()> gate = nullptr) {
    std::wstring child = tests_folder() + L"\\crash_child.exe";
    std::wstring command = L"\"" + child + L"\" " + mode + L" \"" + folder.path + L"\" \"" + kestrix_file() +
                           L"\" " + std::to_wstring(ignore_error_log);
    return run_with_box_watch(child, command, gate);
  }
  std::string notes() { return read_file_text(folder.file(L"child.txt")); }
  std::string saved_log() { return read_file_text(folder.file(L"kestrix_lastcrash.log")); }
  bool saved_log_exists() { return GetFileAttributesW(folder.file(L"kestrix_lastcrash.log").c_str()) != INVALID_FILE_ATTRIBUTES; }
};

// Finds the first line that has the text anywhere in it, since log lines carry a time stamp in
// front; empty when there is none.
std::string line_starting(const std::string& text, const std::string& start) {
  for (const std::string& line : split_lines(text))
    if (line.find(start) != std::string::npos) return line;
  return "";
}

TEST_F(finish_test, a_crash_saves_the_log_shows_the_message_opens_the_copy_and_ends_with_code_1) {
  crash_run run = crash(L"fault");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.boxes, 1);

  // the copy holds the whole text log: what came before, the interception, the report
  std::string saved = saved_log();
  // Compares the complete files, so a line logged after the copy was made would fail here.
  EXPECT_EQ(saved, read_file_text(folder.file(L"kestrix.log")));
  EXPECT_NE(saved.find(": info: crash child before the crash\n"), std::string::npos);
  // Drops the five characters of "site "; the log must name this same place in quotes.
  std::string site = line_starting(notes(), "site ").substr(5);
  ASSERT_FALSE(site.empty()) << notes();
  std::string intercepted = line_starting(saved, "error: intercepted unhandled hardware exception at ");
  EXPECT_NE(intercepted.find("at \"" + site + "\" thread "), std::string::npos) << intercepted;
  EXPECT_NE(saved.find("\tcode:        C0000005\n"), std::string::npos);
  std::vector<report_section> sections = report_sections(split_lines(saved));
  std::vector<std::string> headers;
  for (const report_section& s : sections) headers.push_back(s.header);
  // The shared list has the seven headers of every report. After a fault the info section comes
  // first, which makes eight and moves the code section from index 4 to 5, the index used below.
  std::vector<std::string> expected_headers = report_section_headers;
  expected_headers.insert(expected_headers.begin(), report_info_header);
  EXPECT_EQ(headers, expected_headers);
  EXPECT_NE(saved.find("\tRAX: 0x1111222233334444 "), std::string::npos);
  EXPECT_NE(saved.find("\tRCX: 0x0000000000000010 "), std::string::npos);
  EXPECT_NE(saved.find("\tRDX: 0x5555666677778888 "), std::string::npos);
  // the row at the faulting instruction
  std::string marked;
  for (const report_section& s : sections)
    if (s.header == expected_headers[5])
      for (const std::string& line : s.lines)
        if (line.size() > 15 && line[15] == '>') marked = line;
  // In a dump row the mark stands at column 15 and the hex digits begin at 17, so four digits are
  // the first two bytes of the marked row.
  EXPECT_EQ(marked.substr(17, 4), "8901") << marked;
  EXPECT_EQ(notes().find("still running"), std::string::npos);

  std::vector<std::string> opened = wait_for_opened(10000);
  ASSERT_EQ(opened.size(), 1u) << "the saved log was not opened";
  EXPECT_NE(opened[0].find("kestrix_lastcrash.log"), std::string::npos) << opened[0];
}

TEST_F(finish_test, with_ignore_error_log_the_message_shows_the_copy_is_made_and_nothing_opens) {
  crash_run run = crash(L"fault", 1);
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.boxes, 1);
  EXPECT_NE(saved_log().find("\t---- registers ----"), std::string::npos);
  // That nothing opens can only be seen by waiting the three seconds out.
  EXPECT_TRUE(wait_for_opened(3000).empty());
}

TEST_F(finish_test, without_a_text_log_only_the_message_shows) {
  crash_run run = crash(L"no_log");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.boxes, 1);
  EXPECT_FALSE(saved_log_exists());
  EXPECT_TRUE(wait_for_opened(3000).empty());
}

TEST_F(finish_test, a_second_thread_through_the_finish_ends_only_itself) {
  // The gate holds back the dismissal until the child's notes mention the second thread, so the
  // first is still at its box when the other comes through. One box in all shows that the second
  // thread brought up none.
  crash_run run = crash(L"two_threads", 0, [&] { return notes().find("second thread") != std::string::npos; });
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.boxes, 1);
  std::string seen = notes();
  EXPECT_NE(seen.find("second thread ended with 1\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("went on"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("no box"), std::string::npos) << seen;
  EXPECT_TRUE(saved_log_exists());
}

TEST_F(finish_test, an_invalid_runtime_parameter_outside_a_guard_is_a_crash) {
  crash_run run = crash(L"invalid_parameter");
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exit_code, 1u) << notes();
  EXPECT_EQ(run.boxes, 1);
  std::string saved = saved_log();
  // Two log lines are expected, first the invalid parameter and then the hardware exception it is
  // raised as; their positions in the text prove the order.
  size_t reported = saved.find(": error: intercepted invalid crt parameter, errno ");
  size_t intercepted = saved.find(": error: intercepted unhandled hardware exception at ");
  ASSERT_NE(reported, std::string::npos) << saved;
  ASSERT_NE(intercepted, std::string::npos) << saved;
  EXPECT_LT(reported, intercepted);
  EXPECT_NE(saved.find("raising as hardware exception c0000005\n"), std::string::npos);
  EXPECT_NE(saved.find("\tcode:        C0000005\n"), std::string::npos);
}

TEST_F(finish_test, the_message_entry_run_by_hand_opens_only_a_saved_crash_log) {
  // Both files really exist, so other.log is refused for its name and not because it is missing.
  write_whole_file(folder.file(L"kestrix_lastcrash.log"), std::string("saved\n"));
  write_whole_file(folder.file(L"other.log"), std::string("other\n"));
  struct row {
    std::wstring argument;
    bool opens;
  } rows[] = {
      {L"\"fail\"", false},
      {L"\"" + folder.file(L"other.log") + L"\"", false},
      {L"\"" + folder.file(L"kestrix_lastcrash.log") + L"\"", true},
  };
  for (const row& r : rows) {
    // Calls the exported entry the way a command line would. The box comes up for all three
    // arguments; only the opening differs.
    std::wstring command = L"rundll32.exe \"" + kestrix_file() + L"\",c_exceptionerrormsg " + r.argument;
    crash_run run = run_with_box_watch(L"", command);
    ASSERT_TRUE(run.finished) << utf8(r.argument);
    EXPECT_EQ(run.boxes, 1) << utf8(r.argument);
    std::vector<std::string> opened = wait_for_opened(r.opens ? 10000 : 3000);
    EXPECT_EQ(opened.size(), r.opens ? 1u : 0u) << utf8(r.argument);
    if (!opened.empty()) {
      EXPECT_NE(opened[0].find("kestrix_lastcrash.log"), std::string::npos);
    }
    // Moves the start of the search behind this row's entries, so the next row does not count them
    // again.
    opened_offset = read_file_text(opened_record()).size();
  }
}

// Quotes, outer blanks, letter case and network paths are accepted. Other file names, relative
// paths, web addresses, streams, wildcards, a second argument and an unclosed quote are refused.
TEST(crash_log_argument, only_a_full_path_to_a_saved_crash_log_is_taken) {
  struct row {
    const char* argument;
    const char* path;  // none: refused
  } rows[] = {
      {"\"C:\\Games\\Veyrath\\addons\\kestrix\\kestrix_lastcrash.log\"",
       "C:\\Games\\Veyrath\\addons\\kestrix\\kestrix_lastcrash.log"},
      {"C:\\Games\\kestrix\\kestrix_lastcrash.log", "C:\\Games\\kestrix\\kestrix_lastcrash.log"},
      {"  \"Z:\\a b\\KESTRIX_LASTCRASH.LOG\"  ", "Z:\\a b\\KESTRIX_LASTCRASH.LOG"},
      {"\"\\\\server\\share\\kestrix_lastcrash.log\"", "\\\\server\\share\\kestrix_lastcrash.log"},
      {"\"fail\"", nullptr},
      {"", nullptr},
      {"\"\"", nullptr},
      {"\"C:\\Games\\kestrix\\kestrix.ini\"", nullptr},
      {"\"C:\\Windows\\System32\\calc.exe\"", nullptr},
      {"\"C:\\x\\kestrix_lastcrash.log.exe\"", nullptr},
      {"\"C:\\x\\not_kestrix_lastcrash.log\"", nullptr},
      {"kestrix_lastcrash.log", nullptr},
      {"\"..\\kestrix_lastcrash.log\"", nullptr},
      {"\"http://example.invalid/kestrix_lastcrash.log\"", nullptr},
      {"\"C:\\x\\kestrix_lastcrash.log:stream\"", nullptr},
      {"\"C:\\x\\evil.exe\" \"C:\\x\\kestrix_lastcrash.log\"", nullptr},
      {"\"C:\\x\\*\\kestrix_lastcrash.log\"", nullptr},
      {"\"C:\\x\\kestrix_lastcrash.log", nullptr},
  };
  for (const row& r : rows) {
    char out[512] = "untouched";
    int ok = crash_log_path_from_argument(r.argument, out, sizeof out);
    EXPECT_EQ(ok, r.path ? 1 : 0) << r.argument;
    if (r.path) {
      EXPECT_STREQ(out, r.path) << r.argument;
    }
  }
  // The path has 24 characters and needs 25 bytes with its end mark; in 8 bytes it must be
  // refused, not cut short.
  char tiny[8];
  EXPECT_EQ(crash_log_path_from_argument("C:\\kestrix_lastcrash.log", tiny, sizeof tiny), 0);
}

}  // namespace

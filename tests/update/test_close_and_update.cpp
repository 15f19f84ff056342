// The replace-and-restart as a player's game meets it: a running game (a
// stand-in of our own, started with arguments, with its copy of the add-on
// loaded from its folder), and rundll32 running c_closeandupdate from the
// downloaded file with the argument the update window gives it. Its
// failures are message boxes, found, read and answered with OK here.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "update/close_and_update.h"
#include "update/update_files.h"

namespace {

struct launch_record {
  DWORD process_id = 0;
  std::wstring command_line;
};

std::vector<launch_record> read_launches(const std::wstring& path) {
  std::vector<launch_record> out;
  std::string text = read_file_text(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    launch_record r;
    r.process_id = (DWORD)std::stoul(line.substr(0, tab));
    r.command_line = widen_utf8(line.substr(tab + 1));
    out.push_back(r);
  }
  return out;
}

// What one run of the update process did.
struct update_run {
  bool finished = false;
  std::vector<std::wstring> boxes;  // the texts of the boxes it showed, in order
};

struct replace_test : ::testing::Test {
  scratch_tree tree{L"upd"};
  std::wstring game_folder, addon_folder, game_program, target, update_file, record;
  std::vector<unsigned char> old_bytes, new_bytes;
  started_process game;
  std::wstring game_command;

  void SetUp() override { make_game(L"game folder"); }

  void make_game(const std::wstring& folder_name) {
    game_folder = tree.make_folder(folder_name);
    addon_folder = tree.make_folder(folder_name + L"\\addons\\kestrix");
    game_program = game_folder + L"\\update_game.exe";
    ASSERT_TRUE(CopyFileW((update_tests_folder() + L"\\update_game.exe").c_str(), game_program.c_str(), FALSE))
        << GetLastError();
    target = game_folder + L"\\kestrix.dll";
    copy_with_trailer(kestrix_file(), target, "\nthe build the game runs\n");
    update_file = addon_folder + L"\\kestrix.dll.dll_update";
    ASSERT_TRUE(CopyFileW(kestrix_file().c_str(), update_file.c_str(), FALSE)) << GetLastError();
    record = game_folder + L"\\launches.txt";
    old_bytes = file_bytes(target);
    new_bytes = file_bytes(update_file);
    ASSERT_NE(old_bytes, new_bytes);
  }

  void TearDown() override {
    game.end();
    // a restarted game is ended here too
    for (const launch_record& r : read_launches(record)) {
      HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, r.process_id);
      if (!p) continue;
      TerminateProcess(p, 77);
      WaitForSingleObject(p, 10000);
      CloseHandle(p);
    }
  }

  // Starts the game with its arguments (text after the program, with its
  // leading blank) and waits until it is up.
  void start_game(const std::wstring& arguments) {
    DeleteFileW(record.c_str());
    game_command = L"\"" + game_program + L"\"" + arguments;
    ASSERT_TRUE(start_process(game_program, game_command, game_folder, &game));
    for (int waited = 0; waited < 30000 && read_launches(record).empty(); waited += 50) Sleep(50);
    ASSERT_EQ(read_launches(record).size(), 1u) << "the game did not come up";
  }

  // The argument the update window builds: "<pid>,<the game's command line>".
  std::wstring argument_for(DWORD process_id) const {
    return std::to_wstring(process_id) + L"," + game_command;
  }

  // rundll32 with the update file's entry, run to its end; every box it shows
  // is read and, once gate allows, answered with OK.
  update_run run_update(const std::wstring& file, const std::wstring& argument,
                        std::function<void(const std::wstring&)> before_ok = nullptr) {
    update_run run;
    std::wstring command = L"rundll32.exe \"" + file + L"\",c_closeandupdate \"" + argument + L"\"";
    started_process update;
    if (!start_process(L"", command, game_folder, &update)) {
      ADD_FAILURE() << "rundll32 did not start";
      return run;
    }
    HWND answered = nullptr;
    for (int waited = 0; waited < 90000; waited += 50) {
      if (WaitForSingleObject(update.handle, 50) == WAIT_OBJECT_0) {
        run.finished = true;
        break;
      }
      std::wstring text;
      HWND box = find_message_box(update.id, &text);
      if (box && box != answered && !text.empty()) {
        run.boxes.push_back(text);
        if (before_ok) before_ok(text);
        press_ok(box);
        answered = box;
      }
    }
    return run;
  }

  bool game_running() const { return WaitForSingleObject(game.handle, 0) == WAIT_TIMEOUT; }
};

TEST_F(replace_test, the_game_is_ended_its_library_replaced_and_it_starts_again_with_exactly_its_arguments) {
  // a command line past 260 characters, as a launcher with many options gives
  std::wstring many;
  for (int i = 0; i < 40; i++) many += L" --option" + std::to_wstring(i) + L" \"value with blanks " + std::to_wstring(i) + L"\"";
  struct row {
    const char* name;
    std::wstring arguments;
    size_t count;
  } rows[] = {
      {"no arguments", L"", 0},
      {"arguments", L" --mode raid \"two words\" Zo\u00eb-\u00f1 \u65e5\u672c --load kestrix.dll", 7},
      {"arguments past 260 characters", many, 80},
  };
  ASSERT_GT(many.size(), 1000u);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    DeleteFileW(record.c_str());
    write_whole_file(target, old_bytes.data(), old_bytes.size());
    start_game(r.arguments);
    update_run run = run_update(update_file, argument_for(game.id));
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.boxes.empty()) << to_utf8(run.boxes.empty() ? L"" : run.boxes[0]);
    // the game was ended, as by the update, with exit code 0
    ASSERT_EQ(WaitForSingleObject(game.handle, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(game.handle, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(file_bytes(target), new_bytes) << "the library was not replaced";
    EXPECT_EQ(file_bytes(update_file), new_bytes) << "the download stays where it was";
    // started again: the same program with the same arguments
    std::vector<launch_record> launches;
    for (int waited = 0; waited < 30000 && (launches = read_launches(record)).size() < 2; waited += 50) Sleep(50);
    ASSERT_EQ(launches.size(), 2u) << "the game was not started again";
    EXPECT_NE(launches[1].process_id, game.id);
    std::vector<std::wstring> before = arguments_of(launches[0].command_line);
    std::vector<std::wstring> after = arguments_of(launches[1].command_line);
    EXPECT_EQ(after, before) << to_utf8(launches[1].command_line);
    EXPECT_EQ(before.size(), r.count);
    TearDown();
    game.end();
  }
}

TEST_F(replace_test, refusals_show_one_box_and_leave_the_game_running_with_its_library) {
  struct row {
    const char* name;
    const wchar_t* game_arguments;
    const wchar_t* run_file;   // beside the download, when not the download itself
    bool no_process;
    const wchar_t* box;        // the box's text starts so
  } rows[] = {
      {"two copies of the program in the game", L" --load kestrix.dll --load kestrix_copy.dll", nullptr, false,
       L"multiple kestrix modules detected, update aborted"},
      {"no copy of the program in the game", L" --load none", nullptr, false,
       L"failed to find kestrix in process module list: error 126 ("},
      {"run from a file that is no download", L"", L"kestrix_new.dll", false,
       L"failed to find kestrix dll_update file, update aborted"},
      {"no such game process", L"", nullptr, true, L"failed to open parent process: error 87 ("},
  };
  ASSERT_TRUE(CopyFileW(target.c_str(), (game_folder + L"\\kestrix_copy.dll").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(update_file.c_str(), (addon_folder + L"\\kestrix_new.dll").c_str(), FALSE));
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    DeleteFileW(record.c_str());
    start_game(r.game_arguments);
    std::wstring file = r.run_file ? addon_folder + L"\\" + r.run_file : update_file;
    update_run run = run_update(file, r.no_process ? L"0," + game_command : argument_for(game.id));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].rfind(r.box, 0), 0u) << to_utf8(run.boxes[0]);
    EXPECT_TRUE(game_running());
    EXPECT_EQ(file_bytes(target), old_bytes);
    EXPECT_EQ(read_launches(record).size(), 1u) << "nothing was started";
    game.end();
  }
}

// A file handle of another process that lets the game's library be loaded
// but not opened alone nor written: the update waits for it to go.
struct target_hold {
  HANDLE file;
  explicit target_hold(const std::wstring& path) {
    file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  void release() {
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    file = INVALID_HANDLE_VALUE;
  }
  ~target_hold() { release(); }
};

TEST_F(replace_test, a_target_held_briefly_after_the_game_ends_is_waited_for) {
  start_game(L" --held briefly");
  target_hold hold(target);
  ASSERT_NE(hold.file, INVALID_HANDLE_VALUE);
  std::atomic<bool> released{false};
  ULONGLONG ended_at = 0, released_at = 0;
  std::thread holder([&] {
    WaitForSingleObject(game.handle, 60000);
    ended_at = GetTickCount64();
    Sleep(1500);
    released_at = GetTickCount64();
    hold.release();
    released = true;
  });
  update_run run = run_update(update_file, argument_for(game.id));
  holder.join();
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(run.boxes.empty()) << to_utf8(run.boxes.empty() ? L"" : run.boxes[0]);
  // the tick count and Sleep keep different clocks: the held span may read a
  // clock step short of the 1500 ms slept
  EXPECT_GE(released_at - ended_at + 16, 1500u);
  EXPECT_EQ(file_bytes(target), new_bytes);
  std::vector<launch_record> launches;
  for (int waited = 0; waited < 30000 && (launches = read_launches(record)).size() < 2; waited += 50) Sleep(50);
  EXPECT_EQ(launches.size(), 2u);
}

TEST_F(replace_test, a_target_held_past_the_wait_is_left_as_it_was_with_the_game_closed) {
  start_game(L" --held long");
  target_hold hold(target);
  ASSERT_NE(hold.file, INVALID_HANDLE_VALUE);
  ULONGLONG started = GetTickCount64(), boxed = 0;
  update_run run = run_update(update_file, argument_for(game.id), [&](const std::wstring&) {
    boxed = GetTickCount64();
    hold.release();  // only once the update has given up
  });
  ASSERT_TRUE(run.finished);
  ASSERT_EQ(run.boxes.size(), 1u);
  std::wstring want_start = L"failed to open target kestrix dll: error 32 (";
  EXPECT_EQ(run.boxes[0].rfind(want_start, 0), 0u) << to_utf8(run.boxes[0]);
  std::wstring want_end = L")\n\nfile: " + target;
  ASSERT_GE(run.boxes[0].size(), want_end.size());
  EXPECT_EQ(run.boxes[0].substr(run.boxes[0].size() - want_end.size()), want_end) << to_utf8(run.boxes[0]);
  // ten attempts, half a second apart
  EXPECT_GE(boxed - started, 4500u);
  EXPECT_FALSE(game_running());
  EXPECT_EQ(file_bytes(target), old_bytes);
  EXPECT_EQ(read_launches(record).size(), 1u);
}

TEST(update_argument, the_process_id_and_the_games_own_arguments_are_read_from_it) {
  struct row {
    const wchar_t* argument;
    int ok;
    uint32_t id;
    const wchar_t* parameters;
  } rows[] = {
      {L"\"1234,\"C:\\Games\\Veyrath\\Veyrath.exe\"\"", 1, 1234, L""},
      {L"\"1234,\"C:\\Games\\Veyrath\\Veyrath.exe\" -maploadinfo \"x y\"\"", 1, 1234, L" -maploadinfo \"x y\""},
      {L"\"77,C:\\Games\\Veyrath.exe -windowed\"", 1, 77, L" -windowed"},
      {L"\"4294967295,\"a.exe\" \u00e9\"", 1, 4294967295u, L" \u00e9"},
      {L"\"4294967296,\"a.exe\"\"", 0, 0, L""},
      {L"\",\"a.exe\"\"", 0, 0, L""},
      {L"\"12 \"a.exe\"\"", 0, 0, L""},
      {L"\"12,\"a.exe", 0, 0, L""},
      {L"", 0, 0, L""},
  };
  for (const row& r : rows) {
    uint32_t id = 99;
    std::wstring parameters = L"left";
    EXPECT_EQ(parse_update_argument(r.argument, &id, &parameters), r.ok) << to_utf8(r.argument);
    EXPECT_EQ(id, r.id) << to_utf8(r.argument);
    EXPECT_EQ(parameters, r.parameters) << to_utf8(r.argument);
  }
}

TEST(update_argument, the_wide_command_line_keeps_what_the_narrow_argument_lost) {
  std::wstring wide_argument = L"\"42,\"C:\\Spiele\\Veyrath.exe\" -name Zo\u00eb \u65e5\u672c\"";
  std::wstring command = L"rundll32.exe \"C:\\Spiele\\addons\\kestrix\\d3d11.dll.dll_update\",c_closeandupdate " +
                         wide_argument;
  // what a narrow code page leaves of it
  std::string narrow = "\"42,\"C:\\Spiele\\Veyrath.exe\" -name Zo? ??\"";
  EXPECT_EQ(get_update_argument(command.c_str(), narrow.c_str()), wide_argument);
  // another process on the command line: the narrow argument is taken
  std::string other = "\"43,\"C:\\Spiele\\Veyrath.exe\"\"";
  EXPECT_EQ(get_update_argument(command.c_str(), other.c_str()), widen_utf8(other));
  // a command line without the entry's name
  EXPECT_EQ(get_update_argument(L"rundll32.exe x,y z", narrow.c_str()), widen_utf8(narrow));
}

}  // namespace

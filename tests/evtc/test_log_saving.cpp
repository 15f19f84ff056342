// The save of a combat log into a scratch log root: the folder layout and
// the time-stamped name, the .zevtc archive read back, the reports, logs of
// the same second, paths too long for the system, and every failure on the
// way (open, write, zip, rename, the thread) leaving the log on disk.
#include <shlobj.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "evtc/log_saving.h"
#include "evtc/log_writer.h"
#include "evtc_fixture.h"
#include "foundation/folder_tree.h"
#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "zip.h"

namespace {

// A fixed end time lets the set-up work out the file name that the save should choose.
constexpr int64_t log_end_time = 1700000000;

// The length of -1 makes the conversion include the ending zero, which the return as a string
// needs.
std::string utf8(const std::wstring& w) {
  char out[2048];
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, out, sizeof(out), nullptr, nullptr);
  return out;
}

bool exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// every file under a folder, relative to it
void list_files(const std::wstring& root, const std::wstring& at, std::vector<std::wstring>* out) {
  // Both root and at must end in a backslash, or at be empty, because the wildcard is appended
  // directly.
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((root + at + L"*").c_str(), &found);
  // A folder that does not exist adds nothing, so an empty list means no files, not that the
  // folder is there.
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::wstring name = found.cFileName;
    // Following these two entries would recurse without end.
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      list_files(root, at + name + L"\\", out);
    else
      out->push_back(at + name);
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

// the one entry of an archive: its name and bytes
struct archive_entry {
  // True only when the first entry was read in full; an archive that cannot be opened leaves every
  // field at its default.
  bool ok = false;
  int entries = 0;
  std::string name;
  std::vector<uint8_t> bytes;
};
archive_entry read_archive(const std::wstring& path) {
  archive_entry a;
  // The zip library takes UTF-8 paths, which matters for the folder names beyond ASCII.
  zip_t* z = zip_open(utf8(path).c_str(), 0, 'r');
  if (!z) return a;
  a.entries = zip_entries_total(z);
  if (zip_entry_openbyindex(z, 0) == 0) {
    a.name = zip_entry_name(z);
    void* buffer = nullptr;
    size_t size = 0;
    // The library allocates the buffer and the caller frees it; free accepts the null left by a
    // failed read.
    if (zip_entry_read(z, &buffer, &size) >= 0 && buffer) {
      a.bytes.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
      a.ok = true;
    }
    free(buffer);
    zip_entry_close(z);
  }
  zip_close(z);
  return a;
}

// Runs saves against a private root with the settings they depend on at known values. Each test
// compares the complete list of files under a root, so stray raw files and temporary archives show
// up as well as missing logs.
class log_saving : public log_file_test {
 protected:
  scratch_folder scratch;
  std::wstring root;       // boss_encounter_path
  std::wstring documents;  // the documents add-on folder
  wchar_t kept_path[384];
  wchar_t documents_buffer[384];
  log_file* text_log = nullptr;
  // The expected file name without extension, in local time.
  std::string stamp;

  void SetUp() override {
    log_file_test::SetUp();
    // Tests replace entries of g_log_save_io with failing ones; resetting here and in TearDown
    // keeps them from reaching another test.
    reset_log_save_io();
    root = scratch.path + L"\\root";
    // A second root beside the first shows whether a save fell back to the documents folder or
    // used the configured one.
    documents = scratch.path + L"\\documents";
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW(documents.c_str(), nullptr);
    std::memcpy(kept_path, g_settings_store.boss_encounter_path, sizeof(kept_path));
    set_root(root);
    // The main state gets a pointer to this buffer, so it is a member that lasts as long as the
    // test.
    wcscpy(documents_buffer, documents.c_str());
    g_main_state.documents_addon_folder = documents_buffer;
    g_settings.boss_encounter_npc_dirs = 1;
    g_settings.boss_encounter_player_dirs = 0;
    g_settings.boss_encounter_guild_dirs = 0;
    text_log = new log_file(scratch.path.c_str(), L"kestrix.log");
    fill_request(request, "Vale Guardian");
    struct tm local;
    __time64_t t = log_end_time;
    _localtime64_s(&local, &t);
    char text[32];
    // Gives names such as 20231114-221320, depending on the time zone of the machine, which is why
    // no test spells the stamp out.
    strftime(text, sizeof(text), "%Y%m%d-%H%M%S", &local);
    stamp = text;
  }
  void TearDown() override {
    delete text_log;
    reset_log_save_io();
    std::memcpy(g_settings_store.boss_encounter_path, kept_path, sizeof(kept_path));
    delete_tree(root);
    delete_tree(documents);
    log_file_test::TearDown();
  }

  void set_root(const std::wstring& path) {
    // wcsncpy adds no ending zero when it copies its full 383 characters; the cleared field
    // supplies it.
    std::memset(g_settings_store.boss_encounter_path, 0, sizeof(g_settings_store.boss_encounter_path));
    wcsncpy(g_settings_store.boss_encounter_path, path.c_str(), 383);
  }

  // Requests point at this one entry, so filling another request also renames the fight of those
  // filled before. A test should save one request before it makes the next with a different name.
  name_entry fight{};
  // a request for a small log: one agent, a hit, its team event
  void fill_request(log_save_request* r, const char* fight_name) {
    std::memset(&fight, 0, sizeof(fight));
    std::strncpy(fight.name, fight_name, sizeof(fight.name) - 1);
    r->time = log_end_time;
    r->fight_name_entry = &fight;
    r->log_id = 15438;
    log_agent a;
    std::memset(&a, 0, sizeof(a));
    a.agent_id = 5001;
    // The elite value of agents that are not players.
    a.elite = 0xFFFFFFFF;
    std::strcpy(a.names, "Vale Guardian");
    append_pool_item(r->agents, &a);
    log_event e;
    std::memset(&e, 0, sizeof(e));
    // One event is filled twice: the team event is appended first, then the same record is turned
    // into a hit. Tests rely on that order when they read events[1] and expect -1234.
    e.ev.src = 5001;
    e.ev.state_change = 22;
    e.category = 1;
    append_pool_item(r->events, &e);
    e.ev.state_change = 0;
    e.category = 7;
    e.ev.value = -1234;
    append_pool_item(r->events, &e);
  }
  // A request of its own for each save, since the save frees what it gets and the fixture holds
  // just one.
  log_save_request* another_request(const char* fight_name = "Vale Guardian") {
    log_save_request* r = new_log_save_request();
    r->events = new_item_pool(64, sizeof(log_event));
    r->agents = new_item_pool(16, sizeof(log_agent));
    fill_request(r, fight_name);
    return r;
  }
  // runs the save on this thread; the save frees the request
  void save(log_save_request* r = nullptr) {
    if (!r) {
      // Ownership passes to the save, so the member is cleared and TearDown does not free the
      // request a second time.
      r = request;
      request = nullptr;
    }
    save_log_thread(r);
  }
  std::wstring folder_of(const std::wstring& r, const wchar_t* layout) { return r + L"\\" + layout; }
  std::vector<std::wstring> files_under(const std::wstring& folder) {
    std::vector<std::wstring> out;
    list_files(folder + L"\\", L"", &out);
    // The system promises no order of directory entries, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Widening char by char is enough, as the stamp has only digits and a hyphen.
  std::wstring wstamp() const { return std::wstring(stamp.begin(), stamp.end()); }
};

// Each row sets the folder switches and names and gives the folder expected from them. Characters
// that Windows forbids are dropped, so "Vale: Guardian?" with id 15438 becomes "Vale Guardian
// (15438)". An empty player name and the one-letter guild name "G" both become "(none)", while the
// one-character fight name "0" is kept.
TEST_F(log_saving, a_saved_log_is_one_zevtc_archive_in_the_folders_the_settings_ask_for) {
  struct {
    const char* what;
    int npc, player, guild;
    bool custom_root;
    uint32_t log_id;
    const char* fight;
    const wchar_t* player_name;
    const wchar_t* guild_name;
    const wchar_t* folder;  // under the root
  } table[] = {
      {"npc folders, a fight name to clean", 1, 0, 0, true, 15438, "Vale: Guardian?", L"", L"",
       L"kestrix.cbtlogs\\Vale Guardian (15438)\\"},
      {"by log id, a map log", 0, 0, 0, true, 2, "Lowland Shore", L"", L"", L"kestrix.cbtlogs\\2\\"},
      {"player and guild folders of short names", 1, 1, 1, true, 1, "0", L"", L"G", L"kestrix.cbtlogs\\0 (1)\\(none)\\(none)\\"},
      {"player and guild folders, names to clean and beyond ASCII", 0, 1, 1, true, 16235, "x",
       L"Zo\u00eb \u00c6r\u00f8", L"Guild|Of <Stars>", L"kestrix.cbtlogs\\16235\\Zo\u00eb \u00c6r\u00f8\\GuildOf Stars\\"},
      {"no log folder set: the documents add-on folder", 0, 0, 0, false, 17154, "x", L"", L"",
       L"kestrix.cbtlogs\\17154\\"},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    log_save_request* r = another_request(row.fight);
    r->log_id = row.log_id;
    wcscpy(r->player_folder_name, row.player_name);
    wcscpy(r->guild_folder_name, row.guild_name);
    g_settings.boss_encounter_npc_dirs = row.npc;
    g_settings.boss_encounter_player_dirs = row.player;
    g_settings.boss_encounter_guild_dirs = row.guild;
    // An empty path makes the save choose the documents add-on folder.
    set_root(row.custom_root ? root : L"");
    std::wstring base = row.custom_root ? root : documents;
    message_watch log3(3), log9(9);

    save(r);
    std::wstring raw = base + L"\\" + row.folder + wstamp();
    // The list must match exactly, so the raw file and the temporary archive have to be gone by
    // now.
    EXPECT_EQ(files_under(base), std::vector<std::wstring>{std::wstring(row.folder) + wstamp() + L".zevtc"});
    archive_entry a = read_archive(raw + L".zevtc");
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.entries, 1);
    // The entry carries the raw file's name, without the .zevtc extension.
    EXPECT_EQ(a.name, stamp);
    evtc_file f = read_evtc(a.bytes);
    ASSERT_TRUE(f.ok) << f.error;
    // The header has 16 bits for the id, hence the cast.
    EXPECT_EQ(f.log_id, (uint16_t)row.log_id);
    ASSERT_EQ(f.agents.size(), 1u);
    EXPECT_EQ(f.agents[0].id, 5001u);
    // The second event is the hit; its negative value shows that the sign survives writing and
    // packing.
    EXPECT_EQ(f.events[1].value(), -1234);
    EXPECT_EQ(log3.texts(), (std::vector<std::string>{
                                "evtc: <c=#FFFF60>logged for npc: " + std::to_string(row.log_id) + "</c>, agents: 1, events: 2",
                                "evtc: <c=#60FF60>" + utf8(raw) + ".zevtc saved</c>"}));
    EXPECT_TRUE(log9.texts().empty());
    // All rows share one stamp, so a leftover archive would appear in the next row's list or push
    // its log to a suffixed name.
    delete_tree(base + L"\\kestrix.cbtlogs");
  }
}

TEST_F(log_saving, a_folder_that_exists_already_is_no_error) {
  save(another_request());
  message_watch log9(9);
  log_save_request* second = another_request();
  // One second later gives another file name in the same folder, so only the existing folder is
  // put to the test.
  second->time = log_end_time + 1;
  save(second);
  EXPECT_TRUE(log9.texts().empty());
  EXPECT_EQ(files_under(root).size(), 2u);
}

TEST_F(log_saving, with_processing_disabled_nothing_is_written_or_said) {
  g_main_state.processing_disabled = 1;
  message_watch log3(3), log9(9);
  // Counted while the request is still alive, so the later drop can only come from its memory
  // being freed.
  int64_t blocks = get_alloc_blocks();
  save();
  EXPECT_TRUE(files_under(root).empty());
  EXPECT_TRUE(log3.texts().empty());
  EXPECT_TRUE(log9.texts().empty());
  // the request and its buffers are freed at once, the lists shortly after
  EXPECT_TRUE(wait_for([&] { return get_alloc_blocks() < blocks - 4; }));
}

// The first save takes the plain stamp, the second finds that archive and takes -2, and the third
// must pass over -3 because a raw file holds it, ending at -4.
TEST_F(log_saving, logs_that_end_in_the_same_second_never_share_a_file) {
  message_watch log3(3);
  save(another_request());
  save(another_request());
  // a raw file of that second still on disk (a save under way, or one that
  // could not pack it) is neither truncated nor taken
  std::wstring folder = L"kestrix.cbtlogs\\Vale Guardian (15438)\\";
  write_whole_file(root + L"\\" + folder + wstamp() + L"-3", "kept", 4);
  save(another_request());
  // In the sorted list the suffixed names come first, because the hyphen orders before the dot of
  // .zevtc.
  EXPECT_EQ(files_under(root), (std::vector<std::wstring>{folder + wstamp() + L"-2.zevtc", folder + wstamp() + L"-3",
                                                         folder + wstamp() + L"-4.zevtc", folder + wstamp() + L".zevtc"}));
  EXPECT_EQ(read_file_text(root + L"\\" + folder + wstamp() + L"-3"), "kept");
  for (const wchar_t* suffix : {L"", L"-2", L"-4"}) {
    archive_entry a = read_archive(root + L"\\" + folder + wstamp() + suffix + L".zevtc");
    // The entry inside is named with the suffix too, so unpacking two such logs into one folder
    // does not mix them up.
    EXPECT_EQ(a.name, stamp + utf8(suffix));
    EXPECT_TRUE(read_evtc(a.bytes).ok);
  }
  int saved = 0;
  // Each comparison adds 0 or 1, so this counts the reports of success.
  for (const std::string& t : log3.texts()) saved += t.find(" saved</c>") != std::string::npos;
  EXPECT_EQ(saved, 3);
}

// Each row breaks a single step. Opening and zipping fail through real obstacles on disk, writing
// and renaming through replaced functions, and the files left behind and the reports are then
// compared. A failed write still yields an archive; a failed zip or rename leaves the raw file.
TEST_F(log_saving, a_failure_on_the_way_is_reported_and_keeps_what_was_written) {
  const std::wstring folder = L"kestrix.cbtlogs\\Vale Guardian (15438)\\";
  const std::wstring raw_name = folder + wstamp();
  // In the order in which the save goes through these steps.
  enum step { open_fails, write_fails, zip_fails, rename_fails };
  struct {
    const char* what;
    step fails;
    std::vector<std::wstring> files;  // what the root holds afterwards
    const char* channel3;             // the report after "logged for npc"
    const char* text_log;
  } table[] = {
      {"the folder cannot be made", open_fails, {}, nullptr, "error: failed to open \""},
      {"a write fails", write_fails, {raw_name + L".zevtc"}, "write failed, the saved log is incomplete",
       "\" holds an incomplete log: a write failed"},
      {"the archive cannot be made", zip_fails, {raw_name}, "zip failed, the raw log is kept", "error: failed to zip \""},
      {"the rename fails", rename_fails, {raw_name}, "rename failed, the raw log is kept",
       "error: failed to rename \""},
  };
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    // Starts each row from an empty root, since what the previous failure left would change this
    // row's file name.
    delete_tree(root);
    CreateDirectoryW(root.c_str(), nullptr);
    reset_log_save_io();
    std::wstring raw = root + L"\\" + raw_name;
    if (row.fails == open_fails) {
      // a file where the log folder would be
      write_whole_file(root + L"\\kestrix.cbtlogs", "x", 1);
    } else if (row.fails == write_fails) {
      // Returning 0 tells the save that the write failed, while the four bytes already written
      // stay in the file.
      g_log_save_io.write_log = [](FILE* f, log_save_request*) -> uint64_t {
        fwrite("EVTC", 1, 4, f);  // part of the file, then the failure
        return 0;
      };
    } else if (row.fails == zip_fails) {
      // A folder that bears the temporary archive's name keeps the zip library from creating its
      // file. The call also makes the parent folders.
      SHCreateDirectoryExW(nullptr, (raw + L".tmp.zip").c_str(), nullptr);  // in the archive's way
    } else {
      g_log_save_io.move_file = [](const wchar_t*, const wchar_t*) -> BOOL {
        // The save reports the system's last error, so the replacement has to set one.
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      };
    }
    message_watch log3(3), log9(9);
    save(another_request());
    if (row.fails == zip_fails) RemoveDirectoryW((raw + L".tmp.zip").c_str());
    // The obstacle is itself a file and would be listed, although this row expects no files at
    // all.
    if (row.fails == open_fails) DeleteFileW((root + L"\\kestrix.cbtlogs").c_str());
    EXPECT_EQ(files_under(root), row.files);

    std::vector<std::string> said = log3.texts();
    ASSERT_GE(said.size(), 1u);
    // This report comes before anything is opened, so it appears even when no file can be made.
    EXPECT_EQ(said[0], "evtc: <c=#FFFF60>logged for npc: 15438</c>, agents: 1, events: 2");
    // No failure may be followed by the message that the log was saved.
    for (const std::string& t : said) EXPECT_EQ(t.find("saved</c>"), std::string::npos) << t;
    if (row.channel3) {
      ASSERT_EQ(said.size(), 2u);
      EXPECT_EQ(said[1], "evtc: <c=#FF6060>" + utf8(raw) + ": " + row.channel3 + "</c>");
    } else {
      EXPECT_EQ(said.size(), 1u);
      std::vector<std::string> errors = log9.texts();
      // The blocked folder causes two errors: one for creating it, then one for opening the file
      // inside it.
      ASSERT_EQ(errors.size(), 2u);
      // Only the beginning is compared, because the rest holds the system's error text.
      EXPECT_EQ(errors[0].find("<c=#FF6060>error</c>: failed to create \"" + utf8(root) + "\\kestrix.cbtlogs"), 0u)
          << errors[0];
      EXPECT_EQ(errors[1].find("<c=#FF6060>error</c>: failed to open \"" + utf8(raw) + "\", error "), 0u) << errors[1];
    }
    EXPECT_NE(text_log->read().find(row.text_log), std::string::npos) << text_log->read();
    if (row.fails == zip_fails || row.fails == rename_fails) {
      // the raw file is the whole log
      evtc_file f = read_evtc(read_whole_file(raw));
      EXPECT_TRUE(f.ok) << f.error;
      EXPECT_EQ(f.agents.size(), 1u);
    }
    if (row.fails == write_fails) {
      archive_entry a = read_archive(raw + L".zevtc");
      // The archive is well formed although the log in it is cut short, so only the reports tell
      // the user that it is incomplete.
      EXPECT_EQ(a.bytes, (std::vector<uint8_t>{'E', 'V', 'T', 'C'}));  // what was written, packed
    }
  }
}

TEST_F(log_saving, a_save_thread_that_cannot_start_is_reported_and_its_request_freed) {
  // The replacement fails as the system would when it is out of memory; ERROR_NOT_ENOUGH_MEMORY is
  // the error 8 expected in the text log below.
  g_log_save_io.create_thread = [](LPTHREAD_START_ROUTINE, void*) -> HANDLE {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  };
  message_watch log3(3);
  int64_t blocks = get_alloc_blocks();
  log_save_request* r = request;
  // start_log_save_thread owns the request even when it fails, so the fixture must let go of it
  // first.
  request = nullptr;
  EXPECT_EQ(start_log_save_thread(r), 0);
  EXPECT_EQ(log3.texts(), std::vector<std::string>{
                              "evtc: <c=#FF6060>log of npc 15438 not saved: its save thread did not start</c>"});
  EXPECT_NE(text_log->read().find("error: failed to create thread save_log_thread: error 8 ("), std::string::npos);
  EXPECT_TRUE(wait_for([&] { return get_alloc_blocks() < blocks - 4; }));
  EXPECT_TRUE(files_under(root).empty());
}

// The limit is 259 characters, counting the 8 of ".tmp.zip". In the second row the root takes 150,
// "kestrix.cbtlogs\" 16, the fight folder 39 and the player folder 41. With the 15 of the stamp
// and those 8 this makes 269 even without the guild folder, so the player folder goes too and 228
// remain.
TEST_F(log_saving, a_path_too_long_for_the_system_drops_folders_and_keeps_the_log) {
  // a root of 150 characters with its backslash
  std::wstring long_root = root + L"\\";
  while (long_root.size() < 149) long_root += L'r';
  // The root has to exist as a real folder, since the logs are expected inside it.
  CreateDirectoryW(long_root.c_str(), nullptr);
  g_settings.boss_encounter_player_dirs = 1;
  g_settings.boss_encounter_guild_dirs = 1;
  const std::wstring fight_folder = L"kestrix.cbtlogs\\" + std::wstring(30, L'F') + L" (15438)\\";
  struct {
    const char* what;
    size_t fight, player, guild;
    std::wstring folder;  // under the long root
  } table[] = {
      {"without the guild folder", 30, 20, 20, fight_folder + std::wstring(20, L'P') + L"\\"},
      {"without the player folder", 30, 40, 20, fight_folder},
      {"without the encounter folder", 80, 10, 10, L"kestrix.cbtlogs\\"},
  };
  set_root(long_root);
  for (auto& row : table) {
    SCOPED_TRACE(row.what);
    std::string fight_name(row.fight, 'F');
    log_save_request* r = another_request(fight_name.c_str());
    wcscpy(r->player_folder_name, std::wstring(row.player, L'P').c_str());
    wcscpy(r->guild_folder_name, std::wstring(row.guild, L'G').c_str());
    message_watch log3(3);
    save(r);
    std::wstring raw = long_root + L"\\" + row.folder + wstamp();
    // The temporary archive has the longest name the save uses, so it is the one that must fit.
    EXPECT_LE(raw.size() + 8, 259u);
    EXPECT_EQ(files_under(long_root), std::vector<std::wstring>{row.folder + wstamp() + L".zevtc"});
    EXPECT_TRUE(read_evtc(read_archive(raw + L".zevtc").bytes).ok);
    std::vector<std::string> said = log3.texts();
    // The warning about the path stands between the usual two reports.
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[1], "evtc: <c=#FFFF60>log path too long, writing to " + utf8(long_root + L"\\" + row.folder) + "</c>");
    EXPECT_EQ(said[2], "evtc: <c=#60FF60>" + utf8(raw) + ".zevtc saved</c>");
    EXPECT_NE(text_log->read().find("warning: log path too long: \""), std::string::npos);
    delete_tree(long_root + L"\\kestrix.cbtlogs");
  }

  // a root that leaves no room at all: the documents add-on folder
  std::wstring too_long = long_root + L"\\" + std::wstring(90, L'x');
  // This root is 240 characters long. Even with every optional folder dropped the path would need
  // 280, so no shortening helps and the log goes straight into the kestrix.cbtlogs folder under
  // documents.
  set_root(too_long);
  save(another_request());
  EXPECT_EQ(files_under(documents), std::vector<std::wstring>{L"kestrix.cbtlogs\\" + wstamp() + L".zevtc"});
}

// Both saves run in the background, so the test polls for their results instead of relying on the
// calls having finished.
TEST_F(log_saving, the_save_thread_and_the_map_log_save_run_on_threads_of_their_own) {
  message_watch log3(3);
  log_save_request* r = request;
  request = nullptr;
  ASSERT_EQ(start_log_save_thread(r), 1);
  std::wstring encounter = root + L"\\kestrix.cbtlogs\\Vale Guardian (15438)\\" + wstamp() + L".zevtc";
  // The archive appears before its report, so waiting for both avoids reading the messages too
  // early.
  EXPECT_TRUE(wait_for([&] { return exists(encounter) && log3.texts().size() == 2; }));

  // the map log: log id 2, named by the map
  name_entry map{};
  std::strcpy(map.name, "Lion's Arch");
  item_pool* events = new_item_pool(64, sizeof(log_event));
  item_pool* agents = new_item_pool(16, sizeof(log_agent));
  // Puts the header events into the list first, which is why events[0] can be checked at the end.
  add_log_header_events(ctx, events, log_kind_map);
  save_map_log(ctx, events, agents, &map);
  std::wstring map_folder = root + L"\\kestrix.cbtlogs\\Lion's Arch (2)";
  std::vector<std::wstring> files;
  // No request time is set here, so the test cannot know the stamp and counts the files instead. A
  // raw file alone would also count as one; waiting for the fourth message makes sure that the
  // archive is complete.
  EXPECT_TRUE(wait_for([&] { return files_under(map_folder).size() == 1 && log3.texts().size() == 4; }));
  files = files_under(map_folder);
  ASSERT_EQ(files.size(), 1u);
  evtc_file f = read_evtc(read_archive(map_folder + L"\\" + files[0]).bytes);
  ASSERT_TRUE(f.ok) << f.error;
  EXPECT_EQ(f.log_id, 2);
  // The first event in the archive is the header event of state 9, and its dst holds 2, the same
  // number as the log id of a map log.
  EXPECT_EQ(f.events[0].state_change(), 9);
  EXPECT_EQ(f.events[0].dst(), 2u);
}

}  // namespace

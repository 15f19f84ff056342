// The update window drawn headless: made by the frame pass once the version
// check asks for it, the builds' lines and notes in their colours, the
// download it starts, the button's conditions, and the launch of the update
// process (a stand-in for the downloaded build records how it was started)
// with its failures.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/log_file_fixture.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/test_http_server.h"
#include "host/main_state.h"
#include "host/once_start.h"
#include "ui/frame_harness.h"
#include "ui/panel_registry.h"
#include "ui/ui_fixture.h"
#include "update/update_files.h"
#include "update/update_window.h"
#include "update/version_check.h"

namespace {

// Draws the update window in a headless GUI and reads back its texts, colours and positions. The
// fixture requests the window, has one frame make it, and then calls its draw function directly,
// so a test decides which frame starts the download or sees a click. The download server has no
// route for the library, so tests set the verified flag themselves. Start kind, download address,
// elevation check and wait time are process-wide and put back afterwards. A launch finishes
// outside the frames and is seen through a counter, which has to be read before the button is
// pressed.
ImU32 core_u32(uint32_t row) {
  const colour_row& c = g_colour_tables.core[row];
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c[0], c[1], c[2], c[3]));
}

// The two texts differ from the first character on, so a search for one cannot find the other's
// line.
const char remote_md5_text[] = "fedcba9876543210fedcba9876543210";
const char local_md5_text[] = "0123456789abcdef0123456789abcdef";

// The saved_ members are initialised when the fixture object is built, before SetUp changes the
// globals. Two tests call TearDown and SetUp again in their rows, on the same object, so both
// functions must stay repeatable and must not take the saved values anew.
struct update_window_test : ::testing::Test {
  frame_harness harness;
  scratch_tree tree{L"win"};
  test_http_server server;
  // update_address points into library_url, so the string has to be a member: a local of SetUp
  // would leave the download with a dangling pointer.
  std::wstring addon, library_url;
  main_state& m = g_main_state;
  uint32_t saved_family = entry_family, saved_id = entry_id;
  const wchar_t* saved_library = update_address;
  uint32_t (*saved_elevation)() = update_elevation_check;
  panel* window = nullptr;
  vercheck_state* state = nullptr;
  // draw and press_button read this for every frame they make, so setting it takes effect from the
  // next frame.
  bool in_combat = false;

  void SetUp() override {
    prepare_ui_records();
    prepare_colours();
    init_message_log(get_message_log());
    {
      // When SetUp runs again for another row, the server object still holds the last row's
      // request. Left there, it would end the wait in start_download at once and make its count
      // two instead of one.
      std::lock_guard<std::mutex> guard(server.lock);
      server.requests.clear();
    }
    ASSERT_TRUE(server.start());
    library_url = server.url("/kestrix/x64/d3d11.dll");
    update_address = library_url.c_str();
    addon = tree.make_folder(L"addons\\kestrix");
    set_path(&m.addon_folder, addon);
    // The update file is named after this one: kestrix.dll gives kestrix.dll.dll_update in the
    // add-on folder, the name place_update writes.
    set_path(&m.own_path, tree.file(L"kestrix.dll"));
    set_text(&m.remote_md5, remote_md5_text);
    set_text(&m.local_md5, local_md5_text);
    // Dates are numbers written as year, month, day: 20250321 has to appear in the window as
    // 2025-03-21.
    m.remote_version_date = 20250321;
    m.local_version_date = 20240105;
    entry_family = 11;
    entry_id = 4;
    // the window as the frame pass makes it
    request_update_window();
    // A request alone makes no panel. It is taken inside a frame, so find_panel can succeed only
    // after this one.
    harness.frame([] { open_requested_update_window(&g_panel_registry); });
    window = find_panel(&g_panel_registry, "vercheck");
    ASSERT_NE(window, nullptr);
    state = static_cast<vercheck_state*>(window->state);
    // the GUI hides an auto-sized window on its first frame while it
    // measures it; those frames start no download here
    entry_family = 0;
    draw();
    draw();
    // From here on the next draw starts the download, which is why start_download can expect it
    // after a single frame.
    entry_family = 11;
  }
  // Undoes the process-wide changes so that the next test, or the next row, starts alike. The wait
  // time has no saved copy and goes back to a fixed 120000 ms. The paths and MD5 texts in the main
  // state stay, since SetUp overwrites them.
  void TearDown() override {
    entry_family = saved_family;
    entry_id = saved_id;
    update_address = saved_library;
    update_elevation_check = saved_elevation;
    update_wait_ms = 120000;
    set_ini_path(L"");
    server.stop();
  }
  // Allocates the 384-character block once and afterwards writes into it, so the field's pointer
  // does not change between rows. wcsncpy fills up to 383 characters with zeros, so a shorter path
  // leaves no end of a longer one behind.
  static void set_path(wchar_t** field, const std::wstring& value) {
    if (!*field) *field = static_cast<wchar_t*>(alloc_bytes(384 * sizeof(wchar_t)));
    wcsncpy(*field, value.c_str(), 383);
  }
  static void set_text(char** field, const char* value) {
    if (!*field) *field = static_cast<char*>(alloc_bytes(384));
    strncpy(*field, value, 383);
  }
  // One frame with the window's draw function called directly, without the pass over the
  // registered panels.
  void draw() {
    harness.frame([&] { draw_vercheck(window, 1, in_combat ? 1 : 0); });
  }
  // A download that has begun (the server is asked once and answers 404).
  void start_download() {
    // The ASSERT lines here leave this helper, not the calling test. The wait polls every 20 ms
    // for at most 20 seconds, because the request is sent outside the frame that starts it.
    draw();
    ASSERT_EQ(state->download_started, 1);
    for (int waited = 0; waited < 20000 && server.received().empty(); waited += 20) Sleep(20);
    ASSERT_EQ(server.received().size(), 1u);
  }
  // Finds the button by its label among the drawn items; null means that it was not drawn, which
  // several tests check for.
  const drawn_item* button() { return harness.item(get_ui_text(1054)); }
  // Draws first so that the button's box belongs to the present state. The click makes frames of
  // its own and therefore gets the same draw call, combat flag included.
  void press_button() {
    draw();
    const drawn_item* b = button();
    ASSERT_NE(b, nullptr) << harness.all_text();
    harness.click(b->box.GetCenter(), [&] { draw_vercheck(window, 1, in_combat ? 1 : 0); });
  }
  // The update file: the stand-in build that records its start.
  std::wstring place_update(const std::wstring& from) {
    // Has to match the name that follows from own_path in SetUp. The copy overwrites, so an update
    // file left from another row does no harm.
    std::wstring path = addon + L"\\kestrix.dll.dll_update";
    EXPECT_TRUE(CopyFileW(from.c_str(), path.c_str(), FALSE));
    return path;
  }
  // The caller passes the counter as it was before the press. Read afterwards, it could already
  // include a quick launch, and this would then wait its full 60 seconds and return false.
  bool wait_for_launch_end(LONG before) {
    for (int waited = 0; waited < 60000 && update_waits_done == before; waited += 20) {
      Sleep(20);
    }
    return update_waits_done != before;
  }
  // Returns the whole error line with its label, or an empty string if none is drawn, so a
  // comparison fails with a readable text.
  std::string shown_error() {
    draw();
    draw();  // the window has grown to the text
    drawn_text found;
    return harness.find_text(std::string(get_ui_text(1055)) + ": ", &found) ? found.text : "";
  }
};

// SetUp has already had the window made once, so this second request has to be used up without
// adding another panel.
TEST_F(update_window_test, the_frame_pass_makes_the_window_once_when_the_check_asks_for_it) {
  // the request comes from the version check's thread
  std::thread check([] { request_update_window(); });
  // Joined before the first frame, so the request is certain to be there when the panels are
  // drawn.
  check.join();
  EXPECT_EQ(window->draw, &draw_vercheck);
  EXPECT_EQ(window->visible & 0xFF, 1u);
  EXPECT_EQ(window->always_draw, 1u);
  EXPECT_EQ(window->no_save, 1u);
  EXPECT_EQ(window->params_size, 4u);
  EXPECT_EQ(window->state_size, 16u);
  EXPECT_EQ(window->close, nullptr);
  for (int i = 0; i < 2; i++) {
    m.present_count++;
    // Nothing here opens the window explicitly: draw_panels itself has to take the request, as the
    // last check of the test confirms. Two frames are drawn because an auto-sized window is hidden
    // in its first.
    harness.frame([] { draw_panels(&g_panel_registry); });
  }
  EXPECT_NE(harness.window("vercheck"), nullptr);
  int windows = 0;
  pool_iterator it;
  // Walks the whole pool, since find_panel returns one panel and could not tell one window from
  // two. Slots not in use and panels without a name are passed over.
  for (void* item = begin_pool_forward(g_panel_registry.panels, &it); item; item = step_pool_forward(&it)) {
    panel* p = static_cast<panel*>(item);
    windows += p->in_use && p->name && strcmp(p->name, "vercheck") == 0;
  }
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(update_window_requested(), 0u);
}

TEST_F(update_window_test, both_builds_and_the_notes_are_shown_in_their_colours) {
  struct row {
    const char* name;
    uint32_t family, id;
    bool loader_note;
  } rows[] = {
      {"through the game's d3d11 library", 11, 4, false},
      {"through an outside loader", 1, 0, true},
  };
  ImU32 plain = ImGui::GetColorU32(ImGuiCol_Text);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    entry_family = r.family;
    entry_id = r.id;
    // a note more or less resizes the window on the next frame
    draw();
    draw();
    drawn_text available, current, remote_md5, local_md5, remote_date, local_date, cache_note, loader_note;
    ASSERT_TRUE(harness.find_text(get_ui_text(708), &available)) << harness.all_text();
    ASSERT_TRUE(harness.find_text(get_ui_text(709), &current)) << harness.all_text();
    EXPECT_EQ(available.colour, core_u32(CCOL_LGREEN));
    EXPECT_EQ(current.colour, core_u32(CCOL_LYELLOW));
    // the dates at the label column's end, in the text colour
    size_t at = available.text.find("2025-03-21");
    ASSERT_NE(at, std::string::npos) << available.text;
    // Colours and x positions are kept for each character: the line starts in its label's colour
    // and changes to the plain text colour at the date.
    EXPECT_EQ(available.colours[at], plain);
    size_t local_at = current.text.find("2024-01-05");
    ASSERT_NE(local_at, std::string::npos) << current.text;
    EXPECT_EQ(current.colours[local_at], plain);
    // The labels may differ in length, yet both dates have to start at the same x.
    EXPECT_FLOAT_EQ(available.xs[at], current.xs[local_at]);
    ASSERT_TRUE(harness.find_text(remote_md5_text, &remote_md5));
    ASSERT_TRUE(harness.find_text(local_md5_text, &local_md5));
    EXPECT_EQ(remote_md5.colour, core_u32(CCOL_DGREY));
    EXPECT_EQ(local_md5.colour, core_u32(CCOL_DGREY));
    // From top to bottom: the available build, its MD5, the running build, its MD5.
    EXPECT_LT(available.pos.y, remote_md5.pos.y);
    EXPECT_LT(remote_md5.pos.y, current.pos.y);
    EXPECT_LT(current.pos.y, local_md5.pos.y);
    ASSERT_TRUE(harness.find_text("Try clearing browser cache if updating", &cache_note));
    EXPECT_EQ(cache_note.colour, core_u32(CCOL_MGREY));
    EXPECT_TRUE(harness.find_text("manually and this message doesn't go away"));
    bool has_loader_note = harness.find_text("Updating may fail or crash in chainload", &loader_note);
    // Compared with the row instead of simply required, so the first row also proves that the note
    // is absent.
    EXPECT_EQ(has_loader_note, r.loader_note);
    if (has_loader_note) {
      EXPECT_EQ(loader_note.colour, core_u32(CCOL_LRED));
      EXPECT_LT(loader_note.pos.y, cache_note.pos.y);
    }
  }
}

TEST_F(update_window_test, a_start_through_a_dxgi_factory_shows_no_button_and_downloads_nothing) {
  entry_family = 0;
  entry_id = 7;
  // Five frames are more than the two an auto-sized window needs to appear, so a missing button is
  // not just a window still being measured.
  for (int i = 0; i < 5; i++) draw();
  EXPECT_TRUE(harness.find_text(get_ui_text(708)));
  EXPECT_EQ(button(), nullptr);
  EXPECT_EQ(state->download_started, 0);
  // A download started by mistake would run beside the frames; this gives its request time to
  // reach the server.
  Sleep(200);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(update_window_test, the_button_waits_for_a_verified_download_and_for_the_end_of_combat) {
  start_download();
  LONG before = update_waits_done;
  // These are the three combinations that must block the button; the fourth, verified and out of
  // combat, follows the loop.
  struct row {
    const char* name;
    uint8_t verified;
    bool in_combat;
  } rows[] = {{"not verified", 0, false}, {"verified, in combat", 1, true}, {"not verified, in combat", 0, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Written by the test in place of a successful download, because the server's 404 leaves
    // nothing to verify.
    state->update_verified = r.verified;
    in_combat = r.in_combat;
    draw();
    ASSERT_NE(button(), nullptr);
    drawn_text label;
    ASSERT_TRUE(harness.find_text(get_ui_text(1054), &label));
    EXPECT_NE(label.colour, core_u32(CCOL_LGREEN));
    press_button();
    // Both checks are needed: a press that got through would either start the launch or leave an
    // error text.
    EXPECT_EQ(state->launch_started, 0);
    EXPECT_EQ(state->error_text, nullptr);
  }
  // verified and out of combat: green, and it can be pressed
  state->update_verified = 1;
  in_combat = false;
  draw();
  drawn_text label;
  ASSERT_TRUE(harness.find_text(get_ui_text(1054), &label));
  EXPECT_EQ(label.colour, core_u32(CCOL_LGREEN));
  EXPECT_EQ(update_waits_done, before);
  // the download starts once, however many frames are drawn
  for (int i = 0; i < 3; i++) draw();
  Sleep(200);
  EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(update_window_test, pressing_the_button_saves_the_settings_and_starts_the_update_process) {
  struct row {
    const char* name;
    uint32_t elevated;
  } rows[] = {{"as a plain user: CreateProcessW", 0}, {"elevated: ShellExecuteExW runas", 1}};
  static uint32_t elevated;
  update_elevation_check = [] { return elevated; };
  std::wstring path = place_update(update_tests_folder() + L"\\record_update.dll");
  std::wstring calls = addon + L"\\update_calls.txt";
  std::wstring ini = tree.file(L"kestrix.ini");
  std::wstring gui_ini = tree.file(L"kestrix_imgui.ini");
  std::string gui_ini_utf8 = to_utf8(gui_ini);
  char* saved_gui_name = m.imgui_ini_name;
  std::vector<char> gui_name(gui_ini_utf8.begin(), gui_ini_utf8.end());
  // imgui_ini_name is a plain C string, so the copied bytes need a terminating zero. The vector
  // also has to outlive its use there, and the old pointer is put back before it goes.
  gui_name.push_back(0);
  m.imgui_ini_name = gui_name.data();
  // The process id and this program's command line, joined by a comma and quoted as one argument:
  // id 4321 and command line game.exe give "4321,game.exe".
  std::string argument = "\"" + std::to_string(GetCurrentProcessId()) + "," + to_utf8(GetCommandLineW()) + "\"";
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A finished launch leaves an error in place of the button, so the next row needs a new
    // window. Paths such as the update file stay valid, because the scratch folder is kept.
    TearDown();
    SetUp();
    elevated = r.elevated;
    // Set after SetUp, because the TearDown before it clears the ini path.
    set_ini_path(ini.c_str());
    DeleteFileW(ini.c_str());
    DeleteFileW(gui_ini.c_str());
    // With the old record gone, whatever is read below was written by this row's launch.
    DeleteFileW(calls.c_str());
    start_download();
    state->update_verified = 1;
    LONG before = update_waits_done;
    press_button();
    EXPECT_EQ(state->launch_started, 1);
    // saved before the update process could end the game
    EXPECT_NE(read_file_text(ini).size(), 0u);
    EXPECT_NE(GetFileAttributesW(gui_ini.c_str()), INVALID_FILE_ATTRIBUTES);
    // while it runs, the button stays but cannot be pressed
    draw();
    ASSERT_TRUE(wait_for_launch_end(before));
    std::string recorded = read_file_text(calls);
    size_t line_end = recorded.find('\n');
    ASSERT_NE(line_end, std::string::npos) << "the update was not started";
    // The record's first line is the argument as the entry received it, quotes included; the rest
    // is the command line of the process.
    EXPECT_EQ(recorded.substr(0, line_end), argument);
    std::string command = recorded.substr(line_end + 1);
    if (!command.empty() && command.back() == '\n') command.pop_back();
    std::string tail = "\"" + to_utf8(path) + "\",c_closeandupdate " + argument;
    // the system names the program its own way (Wine: its full path, quoted)
    ASSERT_GE(command.size(), tail.size()) << command;
    // Only the end is compared, since the program's own name at the front varies with the system.
    EXPECT_EQ(command.substr(command.size() - tail.size()), tail) << command;
    EXPECT_NE(command.find("rundll32.exe"), std::string::npos) << command;
    // the game is still here: the window says so in place of the button
    EXPECT_EQ(shown_error(), std::string(get_ui_text(1055)) +
                                 ": update process ended without closing the game: exit code 0");
    EXPECT_EQ(button(), nullptr);
    EXPECT_EQ(std::string(newest_message(9)->text),
              "<c=#FFFF60>warning</c>: update process ended without closing the game: exit code 0");
  }
  m.imgui_ini_name = saved_gui_name;
}

TEST_F(update_window_test, an_update_that_leaves_the_game_running_is_reported_while_frames_go_on) {
  place_update(update_tests_folder() + L"\\record_update.dll");
  write_whole_file(addon + L"\\update_hold.txt", std::string("hold"));
  update_elevation_check = [] { return 0u; };
  update_wait_ms = 1000;
  start_download();
  state->update_verified = 1;
  LONG before = update_waits_done;
  press_button();
  ASSERT_EQ(state->launch_started, 1);
  // the render thread is not held: frames go on while the update runs
  for (int i = 0; i < 3; i++) draw();
  // An unchanged counter shows that the press returned and three frames were drawn before the
  // one-second wait was over.
  EXPECT_EQ(update_waits_done, before);
  ASSERT_TRUE(wait_for_launch_end(before));
  EXPECT_EQ(shown_error(), std::string(get_ui_text(1055)) + ": update process did not close the game within 1 s");
  // the stand-in build ends by itself once it has recorded its start
  for (int waited = 0; waited < 20000 && read_file_text(addon + L"\\update_calls.txt").empty(); waited += 50)
    Sleep(50);
}

TEST_F(update_window_test, a_launch_that_fails_shows_its_text_in_place_of_the_button) {
  struct row {
    const char* name;
    std::wstring file;  // becomes the update file (none: there is none)
    std::string text;   // the error text, starting so
  } rows[] = {
      {"no update file", L"", "failed to load update: error 126 ("},
      {"no library", tree.file(L"text.txt"), "failed to load update: error 193 ("},
      {"a library without the entry", update_tests_folder() + L"\\kx_version_test.dll",
       "failed to get export from update"},
  };
  // The rows hold just the path, so the file can be written after the table but has to exist
  // before place_update copies it.
  write_whole_file(tree.file(L"text.txt"), std::string("not a library at all"));
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    // Without this the row that expects no file could find one, and it would get past error 126,
    // module not found.
    DeleteFileW((addon + L"\\kestrix.dll.dll_update").c_str());
    if (!r.file.empty()) place_update(r.file);
    start_download();
    state->update_verified = 1;
    press_button();
    // The failure is known within the press itself, so no wait for the launch counter is needed
    // here.
    EXPECT_EQ(state->launch_started, 0);
    ASSERT_NE(state->error_text, nullptr);
    // Compared by its beginning, because the text in brackets after the error number comes from
    // the system and can vary.
    EXPECT_EQ(std::string(state->error_text).rfind(r.text, 0), 0u) << state->error_text;
    drawn_text shown;
    draw();
    draw();
    ASSERT_TRUE(harness.find_text(std::string(get_ui_text(1055)) + ": " + r.text, &shown)) << harness.all_text();
    EXPECT_EQ(shown.colour, core_u32(CCOL_LRED));
    EXPECT_EQ(button(), nullptr);
    EXPECT_EQ(std::string(newest_message(9)->text).rfind("<c=#FFFF60>warning</c>: " + r.text, 0), 0u)
        << newest_message(9)->text;
  }
}

}  // namespace

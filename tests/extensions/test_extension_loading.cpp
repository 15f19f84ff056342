// Loading extensions: the load results with their messages, what a loaded
// slot holds, the arguments of the exported getters, discovery over the
// folders, and the slot table under concurrent loads.
#include <gtest/gtest.h>
#include <windows.h>
#include <imgui.h>
#include <psapi.h>

#include <atomic>
#include <thread>

#include "extension_fixture.h"
#include "extensions/extension_text.h"
#include "foundation/checksum.h"
#include "host/kestrix_file.h"
#include "rig/child_process.h"

namespace {

struct loading : extension_host_test {};

// The fixture's journal lines are compared with this text, so both sides must print pointers with
// %p.
std::string format_pointer(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// Bytes of a file that is no program image.
std::string garbage(size_t size) { return std::string(size, 'x'); }

// Result 0 covers two outcomes: the extension was loaded, or the file was passed over in silence.
// The test tells them apart by the log text, which starts with "extensions:" for a loaded one and
// is empty for the other.
struct load_case {
  const char* label;
  const wchar_t* file;      // name in the scratch folder
  const wchar_t* library;   // fixture library to copy (null: content below)
  const char* content;      // "tiny" (200 bytes), "garbage" (4096 bytes) or a fixture configuration
  uint32_t result;
  const char* log_text;     // after the path ("" for none)
  const char* channel_text; // after the path ("" for none)
};

// The file names of the failing ones contain "kestrix": only those speak.
const load_case load_cases[] = {
    {"small file", L"tiny.dll", nullptr, "tiny", 0, "", ""},
    {"small file of ours", L"kestrix_tiny.dll", nullptr, "tiny", 7, "warning: failed to load \"%s\": error ",
     "<c=#FFFF60>warning</c>: failed to load \"%s\": error "},
    {"not a library", L"junk.dll", nullptr, "garbage", 0, "", ""},
    {"not a library of ours", L"kestrix_junk.dll", nullptr, "garbage", 7,
     "warning: failed to load \"%s\": error 193 (", "<c=#FFFF60>warning</c>: failed to load \"%s\": error 193 ("},
    {"ordinary library", L"plain.dll", L"kx_ext_plain.dll", "", 0, "", ""},
    {"ordinary library of ours", L"kestrix_plain.dll", L"kx_ext_plain.dll", "", 6,
     "warning: failed to load \"%s\", no init function found\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", no init function found"},
    {"a copy of kestrix itself", L"kestrix_copy.dll", L"(kestrix)", "", 0, "", ""},
    {"null init getter", L"nullgetter.dll", L"kx_ext_fixture.dll", "getter=null", 0, "", ""},
    {"null init getter of ours", L"kestrix_nullgetter.dll", L"kx_ext_fixture.dll", "getter=null", 6,
     "warning: failed to load \"%s\", no init function found\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", no init function found"},
    {"no table", L"notable.dll", L"kx_ext_fixture.dll", "init=null", 5,
     "warning: failed to load \"%s\", found init but extension did not provide function table\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", found init but extension did not provide function table"},
    {"refused with a reason", L"refuses.dll", L"kx_ext_fixture.dll", "signature=0\nreason=needs 50% more",
     1, "warning: failed to load \"%s\", extension provided reason: needs 50% more\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", extension provided reason: needs 50% more"},
    {"refused without a reason", L"refuses_quietly.dll", L"kx_ext_fixture.dll", "signature=0\nreason=null", 1,
     "warning: failed to load \"%s\", extension provided reason: unspecified\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", extension provided reason: unspecified"},
    {"another GUI version, drawing", L"oldgui.dll", L"kx_ext_fixture.dll", "version=18000", 2,
     "warning: failed to load \"%s\": imgui version mismatch\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", reason: imgui version mismatch"},
    {"another GUI version, an options page", L"oldgui_tab.dll", L"kx_ext_fixture.dll",
     "version=18000\ncallbacks=options_tab_cb", 2, "warning: failed to load \"%s\": imgui version mismatch\n",
     "<c=#FFFF60>warning</c>: failed to load \"%s\", reason: imgui version mismatch"},
    {"another GUI version, not drawing", L"oldgui_nodraw.dll", L"kx_ext_fixture.dll",
     "version=18000\ncallbacks=combat_cb,game_tick_cb,window_message_cb", 0, "extensions: %b ", ""},
    {"the linked GUI version", L"newgui.dll", L"kx_ext_fixture.dll", "", 0, "extensions: %b ", ""},
};

// The expected text: %s the library's path, %b its base name.
std::string with_path(const char* text, const std::string& path) {
  // Only %s and %b are replaced, so a stray percent sign as in "needs 50% more" stays. For a path
  // ending in \newgui.dll the %b becomes newgui, cut at the first dot.
  std::string out = text;
  size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, path);
  at = out.find("%b");
  if (at != std::string::npos) {
    std::string base = path.substr(path.rfind('\\') + 1);
    out.replace(at, 2, base.substr(0, base.find('.')));
  }
  return out;
}

// The table of cases runs twice, first with messages and then silently. Silence holds back
// warnings and error windows, but it changes no result and a loaded extension still writes its
// line.
TEST_F(loading, every_result_with_its_message_or_silence) {
  for (uint32_t silent = 0; silent < 2; silent++) {
    for (const load_case& c : load_cases) {
      SCOPED_TRACE(std::string(c.label) + (silent ? " (silent)" : ""));
      // The prefix gives the second pass files of its own, since libraries loaded in the first
      // pass are still in the table. It leaves the word that makes failures speak in the name.
      std::wstring name = (silent ? L"s_" : L"") + std::wstring(c.file);
      std::wstring path;
      if (!c.library) {
        path = scratch.file(name.c_str());
        write_whole_file(path, std::string(c.content) == "tiny" ? garbage(200) : garbage(4096));
      } else if (std::wstring(c.library) == L"(kestrix)") {
        path = scratch.file(name.c_str());
        ASSERT_TRUE(CopyFileW(kestrix_file().c_str(), path.c_str(), FALSE));
      } else {
        path = place(name.c_str(), c.content, c.library);
      }
      // The log only grows, so cutting off its earlier length leaves just what this one load
      // wrote.
      std::string before = log_text();
      uint32_t errors = get_error_window_requests();
      uint32_t result = load_library_as_extension(path, silent);
      EXPECT_EQ(result, c.result);
      std::string added = log_text().substr(before.size());
      std::string utf8_path = narrow(path);
      std::string expected_log = with_path(c.log_text, utf8_path);
      // The first letter is enough: the lines of loaded extensions start with "extensions:" and
      // the others with "warning:" or are empty.
      bool loaded = result == 0 && c.log_text[0] == 'e';
      // A silent failure has nothing more to check. A silent success goes on, because its log line
      // is expected in both passes.
      if (silent && !loaded) {
        EXPECT_EQ(added, "");
        EXPECT_EQ(get_error_window_requests(), errors);
        continue;
      }
      if (expected_log.empty())
        EXPECT_EQ(added, "");
      else
        EXPECT_NE(added.find(expected_log), std::string::npos) << added;
      if (c.channel_text[0]) {
        std::string newest = recent_messages(9, 1)[0];
        std::string expected = with_path(c.channel_text, utf8_path);
        // Only the beginning is compared, because some expected texts stop before the part that
        // the system's error text fills in.
        EXPECT_EQ(newest.compare(0, expected.size(), expected), 0) << newest;
        // A message in the channel and a request for the error window go together, one for one;
        // without the message the count must stand still.
        EXPECT_EQ(get_error_window_requests(), errors + 1);
      } else {
        EXPECT_EQ(get_error_window_requests(), errors);
      }
      // a failed library leaves nothing in the table: its slot is taken again
      if (!loaded) {
        // The count covers slots ever taken, free ones included. A failed load used the first free
        // slot, and in this pass that is the last one counted.
        EXPECT_EQ(extension_slot_at(extension_count() - 1)->module, 0u);
      }
    }
  }
  // every failed load gave its slot back to the next one: the four that
  // loaded are all the table holds
  uint32_t loaded = 0;
  // Two cases load in each pass. The first pass fills slots 0 and 1, its failures having used the
  // same slots one after another, and the second pass fills 2 and 3. The count therefore ends at 4
  // although most cases failed.
  for (uint32_t i = 0; i < extension_count(); i++) loaded += extension_slot_at(i)->module != 0;
  EXPECT_EQ(loaded, 4u);
  EXPECT_EQ(extension_count(), 4u);
}

TEST_F(loading, a_loaded_slot_holds_the_table_with_the_host_fields) {
  std::wstring path = place(L"layout.dll", "name=layout\nbuild=b 7\nsignature=0x5150");
  ASSERT_EQ(load_library_as_extension(path), 0u);
  extension_slot* s = extension_slot_at(0);
  // The handle is looked up by path without taking a reference, so nothing has to be freed
  // afterwards.
  HMODULE module = GetModuleHandleW(path.c_str());
  ASSERT_TRUE(module);
  EXPECT_EQ(s->module, reinterpret_cast<uint64_t>(module));
  EXPECT_EQ(s->signature, 0x5150u);
  EXPECT_EQ(s->imgui_version, (uint32_t)IMGUI_VERSION_NUM);
  EXPECT_STREQ(s->name, "layout");
  EXPECT_STREQ(s->build, "b 7");
  // the texts are the host's own copies, outside the extension's image
  MODULEINFO image = {};
  K32GetModuleInformation(GetCurrentProcess(), module, &image, sizeof image);
  const char* image_start = static_cast<const char*>(image.lpBaseOfDll);
  // A name inside the image would vanish with the library, while the host may still need it. The
  // addresses are therefore compared with the range the module occupies.
  EXPECT_FALSE(s->name >= image_start && s->name < image_start + image.SizeOfImage);
  EXPECT_FALSE(s->build >= image_start && s->build < image_start + image.SizeOfImage);
  // Without a callbacks entry in its configuration the fixture offers all fourteen, so none may be
  // lost in the copy.
  EXPECT_TRUE(s->window_message_cb && s->combat_cb && s->imgui_cb && s->options_tab_cb && s->combat_local_cb &&
              s->hotkey_cb && s->options_windows_cb && s->game_tick_cb && s->agent_added_cb && s->agent_removed_cb &&
              s->game_message_cb && s->coded_message_cb && s->resize_buffers_cb && s->pre_draw_cb);
  // The reserved and spare fields mean nothing to this test beyond their marks. They show that the
  // copy keeps the fields at their places and carries them unchanged.
  EXPECT_EQ(s->reserved_a[0], 0xA1u);
  EXPECT_EQ(s->reserved_b[1], 0xB2u);
  EXPECT_EQ(memcmp(s->spare, "SPAR", 4), 0);
  EXPECT_EQ(s->active, 1u);
  // what init published through its second and third arguments
  auto counters = reinterpret_cast<uint64_t>(GetProcAddress(module, "fixture_calls"));
  // The library exports a function that tells the address it published, so the table entry can be
  // compared with the extension's own answer.
  ASSERT_TRUE(counters);
  uint64_t published = reinterpret_cast<uint64_t (*)()>(counters)();
  EXPECT_EQ(g_extension_table.slot_refs[0], published);
  EXPECT_EQ(g_extension_table.slot_values[0], 77u);
  // the text-log line
  uint64_t base = reinterpret_cast<uint64_t>(image.lpBaseOfDll);
  char expected[1024];
  // The range in the line starts one 4 KB page after the image's base and ends one page before its
  // end, hence the two 0x1000. The signature is printed in hexadecimal without a prefix, so 0x5150
  // shows as 5150.
  snprintf(expected, sizeof expected, ": extensions: layout 0x%llX-0x%llX (%s, b 7, 0x%08lX, 5150)\n",
           (unsigned long long)(base + 0x1000), (unsigned long long)(base + image.SizeOfImage - 0x1000),
           narrow(path).c_str(), (unsigned long)checksum_file(path.c_str(), crc32c_polynomial));
  EXPECT_TRUE(log_has(expected)) << log_text();
}

// An extension states how large its table is, and the host copies no more than that. 48 bytes
// bring two callbacks and 56 bring three, as each pointer takes 8. At 192 everything is there, and
// a claim of 1000 bytes must bring nothing further.
TEST_F(loading, the_declared_size_limits_the_copy) {
  struct size_row {
    uint64_t size;
    uint32_t callbacks_kept;  // of the 14 slots
  } rows[] = {{48, 2}, {56, 3}, {192, 14}, {1000, 14}};
  for (const size_row& row : rows) {
    SCOPED_TRACE(row.size);
    std::string name = "size" + std::to_string(row.size);
    std::wstring file(name.begin(), name.end());
    file += L".dll";
    ASSERT_EQ(load_library_as_extension(place(file.c_str(), "size=" + std::to_string(row.size))), 0u);
    extension_slot* s = loaded_slot(name.c_str());
    ASSERT_TRUE(s);
    // The callbacks are listed in one array so that those beyond the declared size can be counted
    // as null.
    const void* slots[] = {(void*)s->window_message_cb, (void*)s->combat_cb, (void*)s->imgui_cb,
                           (void*)s->options_tab_cb, (void*)s->combat_local_cb, (void*)s->hotkey_cb,
                           (void*)s->options_windows_cb, (void*)s->game_tick_cb, (void*)s->agent_added_cb,
                           (void*)s->agent_removed_cb, (void*)s->game_message_cb, (void*)s->coded_message_cb,
                           (void*)s->resize_buffers_cb, (void*)s->pre_draw_cb};
    uint32_t kept = 0;
    for (const void* p : slots) kept += p != nullptr;
    EXPECT_EQ(kept, row.callbacks_kept);
    // the host's fields are there whatever the size
    EXPECT_STREQ(s->name, name.c_str());
    EXPECT_EQ(s->active, 1u);
    // The spare field lies in the part that only the larger sizes reach. For 48 and 56 it must
    // hold zeros and not bytes read past what the extension declared.
    EXPECT_EQ(memcmp(s->spare, row.size >= 192 ? "SPAR" : "\0\0\0\0", 4), 0);
  }
}

// Each row loads an extension with a single callback and checks all four flags, so a flag raised
// for the wrong callback is noticed too. Both combat callbacks raise the same flag, and
// game_tick_cb raises none.
TEST_F(loading, the_flags_follow_the_callbacks_present) {
  struct flag_row {
    const char* callbacks;
    uint32_t combat, tab, windows, message;
  } rows[] = {
      {"game_tick_cb", 0, 0, 0, 0},     {"combat_local_cb", 1, 0, 0, 0}, {"options_tab_cb", 0, 1, 0, 0},
      {"options_windows_cb", 0, 0, 1, 0}, {"window_message_cb", 0, 0, 0, 1}, {"combat_cb", 1, 0, 0, 0},
  };
  for (const flag_row& row : rows) {
    SCOPED_TRACE(row.callbacks);
    // The flags must start from a cleared table, or one raised by an earlier row would still be
    // set.
    reset_extension_table();
    std::wstring file = std::wstring(L"flags_") + std::wstring(row.callbacks, row.callbacks + strlen(row.callbacks)) +
                        L".dll";
    ASSERT_EQ(load_library_as_extension(place(file.c_str(), std::string("callbacks=") + row.callbacks)), 0u);
    EXPECT_EQ(*g_extension_table.has_combat_extension, row.combat);
    EXPECT_EQ(*g_extension_table.has_options_tab_extension, row.tab);
    EXPECT_EQ(*g_extension_table.has_options_windows_extension, row.windows);
    EXPECT_EQ(*g_extension_table.has_window_message_extension, row.message);
    // The library is released within the row, so the next reset does not drop a slot whose
    // extension is still running.
    release_extension(extension_slot_at(0), reinterpret_cast<HMODULE>(extension_slot_at(0)->module), 1);
  }
}

// The fixture journals the arguments each getter receives. Every value that can be chosen is set
// to something recognisable first, and all of it is put back at the end.
TEST_F(loading, the_getters_get_the_host_arguments) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  char build[] = "20250101.120000-560-x64";
  char* kept_build = g_main_state.build_id;
  g_main_state.build_id = build;
  *g_extension_table.swap_chain = reinterpret_cast<void*>(0x5000);
  // This setting decides whether get_update_url is called at all; it is turned off again for the
  // last load below.
  g_settings.check_version3_ext = 1;

  ASSERT_EQ(load_library_as_extension(place(L"args.dll")), 0u);
  HMODULE module = reinterpret_cast<HMODULE>(extension_slot_at(0)->module);
  // The init and release getters are given the same arguments, so one expected tail serves both.
  // It also checks that the memory functions handed over are the host's own malloc and free and
  // that they work.
  std::string tail = " build=" + std::string(build) + " context=" + format_pointer(context) +
                     " swap=" + format_pointer((void*)0x5000) + " host=" + format_pointer(GetModuleHandleW(nullptr)) +
                     " malloc=" + format_pointer((void*)malloc) + " free=" + format_pointer((void*)free) +
                     " works=1 constant=11";
  std::vector<std::string> seen = journal_of("args ");
  // The order counts: the update getter runs first, then the init getter, then init itself. Init
  // sees 0/0 because nothing has been published in the slot by then.
  std::vector<std::string> expected = {"args get_update_url build=" + std::string(build) + " constant=11",
                                       "args get_init_addr" + tail,
                                       "args init module=own published=0/0 version=560"};
  EXPECT_EQ(seen, expected);

  clear_journal();
  release_extension(extension_slot_at(0), module, 1);
  // The release getter appears only now, so the host asks for the release function when it lets
  // the extension go and not while loading it.
  expected = {"args get_release_addr" + tail, "args release", "args detach"};
  EXPECT_EQ(journal_of("args "), expected);

  // without update checks for extensions get_update_url is never called
  g_settings.check_version3_ext = 0;
  clear_journal();
  ASSERT_EQ(load_library_as_extension(place(L"args_no_update.dll")), 0u);
  // The journal was cleared before this load, so every line in it belongs to the second library
  // and none may mention the getter.
  for (const std::string& line : journal()) EXPECT_EQ(line.find("get_update_url"), std::string::npos) << line;

  // The build text is an array on this stack frame, so the global must not keep pointing to it
  // after the test.
  g_main_state.build_id = kept_build;
  *g_extension_table.swap_chain = nullptr;
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
}

// The signature and not the file tells extensions apart. The second file is turned away with
// result 4 and a line in the log, but without an error window, as a duplicate is not treated as a
// failure to show the user.
TEST_F(loading, two_files_with_one_signature_load_once) {
  ASSERT_EQ(load_library_as_extension(place(L"first.dll", "signature=4242")), 0u);
  std::wstring second = place(L"second.dll", "signature=4242");
  uint32_t errors = get_error_window_requests();
  EXPECT_EQ(load_library_as_extension(second), 4u);
  EXPECT_TRUE(log_has("warning: skipped loading \"" + narrow(second) + "\": extension already loaded\n"));
  EXPECT_EQ(get_error_window_requests(), errors);
  // the failed one's release function ran, its library went, the first stays
  EXPECT_TRUE(journal_has("second release"));
  EXPECT_TRUE(journal_has("second detach"));
  EXPECT_FALSE(journal_has("first release"));
  EXPECT_STREQ(extension_slot_at(0)->name, "first");
  EXPECT_EQ(extension_slot_at(1)->module, 0u);
}

// Loading the same path again yields the module that is already running, so the failed attempt
// must not call its release function. Dropping the extra reference does not unload it either,
// because the first load still holds one.
TEST_F(loading, the_same_library_joining_twice_keeps_its_release_function) {
  std::wstring path = place(L"twice.dll");
  ASSERT_EQ(load_library_as_extension(path), 0u);
  EXPECT_EQ(load_library_as_extension(path), 4u);
  // the running extension's release function is not the failed attempt's
  EXPECT_FALSE(journal_has("twice release"));
  EXPECT_FALSE(journal_has("twice detach"));
  EXPECT_STREQ(extension_slot_at(0)->name, "twice");
}

// Eight threads try to bring in the same signature at once. Checking for a duplicate and entering
// the signature have to be one step; otherwise two threads could both find it absent and both get
// in.
TEST_F(loading, concurrent_loads_of_one_signature_let_one_in) {
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE(round);
    reset_extension_table();
    constexpr int threads = 8;
    std::wstring paths[threads];
    for (int i = 0; i < threads; i++) {
      std::wstring name = L"race" + std::to_wstring(round) + L"_" + std::to_wstring(i) + L".dll";
      // Each thread gets a file of its own, so the loads run on separate modules and meet only at
      // the signature.
      paths[i] = place(name.c_str(), "signature=777");
    }
    std::atomic<int> ready{0};
    uint32_t results[threads];
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; i++)
      workers.emplace_back([&, i] {
        // The threads count themselves in and spin until all eight are there, so the loads start
        // as close together as possible.
        ready++;
        while (ready < threads) YieldProcessor();
        // Each thread writes only its own element, so the results need no lock and can be read
        // after the joins.
        results[i] = load_library_as_extension(paths[i], 1);
      });
    for (auto& w : workers) w.join();
    int loaded = 0, duplicates = 0;
    for (uint32_t r : results) {
      loaded += r == 0;
      duplicates += r == 4;
    }
    EXPECT_EQ(loaded, 1);
    // With one winner the other seven must report a duplicate. Any other result would leave this
    // count short.
    EXPECT_EQ(duplicates, threads - 1);
    int in_table = 0;
    for (uint32_t i = 0; i < extension_count(); i++)
      in_table += extension_slot_at(i)->module && extension_slot_at(i)->signature == 777;
    EXPECT_EQ(in_table, 1);
    for (uint32_t i = 0; i < extension_count(); i++) {
      extension_slot* s = extension_slot_at(i);
      // The winner is released here, since the next round resets the table and would lose track of
      // its module.
      if (s->module) release_extension(s, reinterpret_cast<HMODULE>(s->module), 1);
    }
  }
}

TEST_F(loading, a_faulting_init_is_reported_and_the_next_load_goes_on) {
  std::wstring path = place(L"badinit.dll", "init=fault");
  // A fault in init counts as giving no table, hence result 5. The message names the file's path,
  // because the extension's own name would have come with that table.
  EXPECT_EQ(load_library_as_extension(path), 5u);
  std::string text = "extension \"" + narrow(path) + "\" faulted in init and was disabled";
  EXPECT_TRUE(log_has("error: " + text + "\n")) << log_text();
  EXPECT_TRUE(channel_has(9, "<c=#FF6060>error</c>: " + text));
  EXPECT_EQ(extension_slot_at(0)->module, 0u);
  // The next library lands in slot 0, so the fault left neither a taken slot nor a state that
  // blocks further loads.
  EXPECT_EQ(load_library_as_extension(place(L"goodinit.dll")), 0u);
  EXPECT_STREQ(extension_slot_at(0)->name, "goodinit");

  std::wstring getter = place(L"badgetter.dll", "getter=fault");
  // A faulting getter is treated like one that returns null: for a file with this name the result
  // is 0. The fault is still written to the log.
  EXPECT_EQ(load_library_as_extension(getter), 0u);
  EXPECT_TRUE(log_has("error: extension \"" + narrow(getter) + "\" faulted in get_init_addr and was disabled\n"));
}

TEST_F(loading, a_full_table_turns_further_loads_away) {
  // Claiming alone fills the table, as a claimed slot counts as taken before any library is in it.
  for (uint32_t i = 0; i < extension_slot_capacity; i++) ASSERT_TRUE(claim_extension_slot());
  EXPECT_EQ(claim_extension_slot(), nullptr);
  EXPECT_EQ(extension_count(), extension_slot_capacity);
  std::wstring path = place(L"one_too_many.dll");
  // The library is found in the folder but gets no slot, so nothing is queued. The warning names
  // the file that was passed over.
  EXPECT_EQ(queue_extension_folder((scratch.path + L"\\").c_str()), 0u);
  EXPECT_TRUE(log_has("warning: skipped loading \"" + narrow(path) + "\": no free extension slot\n")) << log_text();
  reset_extension_table();
}

TEST_F(loading, a_folder_queues_each_library_on_the_pool) {
  std::wstring folder = scratch.path + L"\\lib\\";
  CreateDirectoryW(folder.c_str(), nullptr);
  CreateDirectoryW((folder + L"sub.dll").c_str(), nullptr);  // a folder with a library's name
  CopyFileW(fixture_library(L"kx_ext_fixture.dll").c_str(), (folder + L"alpha.dll").c_str(), FALSE);
  CopyFileW(fixture_library(L"kx_ext_plain.dll").c_str(), (folder + L"plain.dll").c_str(), FALSE);
  write_whole_file(folder + L"notes.txt", "not a library");
  // The folder holds four entries, and two of them are queued: the folder named like a library and
  // the text file are left out.
  EXPECT_EQ(queue_extension_folder(folder.c_str()), 2u);
  EXPECT_TRUE(wait_for_extension_loads(10000));
  EXPECT_TRUE(loaded_slot("alpha"));
  uint32_t used = 0;
  for (uint32_t i = 0; i < extension_count(); i++) used += extension_slot_at(i)->module != 0;
  EXPECT_EQ(used, 1u);
  // The plain library may share no slot with the other or may reuse one, depending on how the pool
  // runs the loads. The exact number is therefore open, but it can never exceed the two libraries
  // queued.
  EXPECT_LE(extension_count(), 2u);
  EXPECT_EQ(log_text().find("warning"), std::string::npos) << log_text();

  // a folder without libraries claims nothing
  std::wstring empty = scratch.path + L"\\empty\\";
  CreateDirectoryW(empty.c_str(), nullptr);
  uint32_t count = extension_count();
  EXPECT_EQ(queue_extension_folder(empty.c_str()), 0u);
  EXPECT_EQ(extension_count(), count);

  // a path longer than the slot's path block is not cut down
  std::wstring deep = scratch.path + L"\\" + std::wstring(230 - scratch.path.size(), L'd') + L"\\";
  // The folder part comes to 232 characters whatever the scratch path's length, and the name adds
  // 44. That makes 276, which is over the 260 the check below asks for.
  std::wstring long_name = std::wstring(40, L'n') + L".dll";
  ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr));
  ASSERT_TRUE(CopyFileW(fixture_library(L"kx_ext_fixture.dll").c_str(), (deep + long_name).c_str(), FALSE));
  ASSERT_GE(deep.size() + long_name.size(), 260u);
  count = extension_count();
  EXPECT_EQ(queue_extension_folder(deep.c_str()), 0u);
  EXPECT_EQ(extension_count(), count);
  EXPECT_TRUE(log_has("warning: skipped loading \"" + narrow(long_name) + "\": path too long\n")) << log_text();
  DeleteFileW((deep + long_name).c_str());
  RemoveDirectoryW(deep.c_str());
  // The library is still loaded, and a file that is mapped as a module cannot be deleted, so it
  // has to be let go first.
  FreeLibrary(GetModuleHandleW((folder + L"alpha.dll").c_str()));
  for (const wchar_t* f : {L"alpha.dll", L"plain.dll", L"notes.txt"}) DeleteFileW((folder + f).c_str());
  RemoveDirectoryW((folder + L"sub.dll").c_str());
  RemoveDirectoryW(folder.c_str());
  RemoveDirectoryW(empty.c_str());
}

// The list holds the bin64 folder, then the game's folder, then the folder of the host's library
// if it is neither of these. The second and third rows cover the two ways it can coincide, and
// then only two folders are returned.
TEST(extension_folders, bin64_then_the_game_then_the_own_folder) {
  struct folder_row {
    const wchar_t* exe;
    const wchar_t* own;
    std::vector<std::wstring> folders;
  } rows[] = {
      {L"C:\\game\\Game.exe", L"C:\\game\\addons\\kx\\kestrix.dll",
       {L"C:\\game\\bin64\\", L"C:\\game\\", L"C:\\game\\addons\\kx\\"}},
      {L"C:\\game\\Game.exe", L"C:\\game\\d3d11.dll", {L"C:\\game\\bin64\\", L"C:\\game\\"}},
      {L"C:\\game\\Game.exe", L"C:\\game\\bin64\\d3d11.dll", {L"C:\\game\\bin64\\", L"C:\\game\\"}},
      // the comparison is exact: another case is another folder
      {L"C:\\game\\Game.exe", L"C:\\Game\\d3d11.dll", {L"C:\\game\\bin64\\", L"C:\\game\\", L"C:\\Game\\"}},
  };
  for (const folder_row& row : rows) {
    wchar_t folders[3][MAX_PATH];
    uint32_t n = list_extension_folders(row.exe, row.own, folders);
    // Each row of the array is a terminated string, so the vector turns the first n rows into
    // strings for the comparison.
    std::vector<std::wstring> got(folders, folders + n);
    EXPECT_EQ(got, row.folders) << narrow(row.own);
  }
  // a game folder too long for "bin64\" loses only that folder
  std::wstring exe = L"C:\\" + std::wstring(250, L'g') + L"\\x.exe";
  wchar_t folders[3][MAX_PATH];
  // The game folder has 254 characters with its backslash, and six more make 260, which leaves no
  // room for the terminator in MAX_PATH. The own folder is the game folder here, so one entry
  // remains.
  EXPECT_EQ(list_extension_folders(exe.c_str(), exe.c_str(), folders), 1u);
}

TEST(extension_text, utf8_copies_are_cut_at_a_character) {
  // Eight bytes hold seven of text and the terminator. The return value counts the text only.
  char out[8];
  EXPECT_EQ(wide_to_utf8(L"abc", out, sizeof out), 3u);
  EXPECT_STREQ(out, "abc");
  // three 3-byte characters do not fit in 7 bytes: two do
  EXPECT_EQ(wide_to_utf8(L"\x65E5\x672C\x8A9E", out, sizeof out), 6u);
  EXPECT_STREQ(out, "\xE6\x97\xA5\xE6\x9C\xAC");
  // A null source still writes a terminator, so the caller finds an empty string and not what was
  // in the buffer before.
  EXPECT_EQ(wide_to_utf8(nullptr, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

// Discovery as the game runs it: the test program copied into a game folder
// of its own runs this case as a child, where the environment registers it;
// the parent reads what it printed.
void run_discovery_child() {
  reset_extension_table();
  wchar_t own[MAX_PATH] = {};
  GetEnvironmentVariableW(L"KX_DISCOVERY_OWN", own, MAX_PATH);
  // The host takes its own folder from this module. Pointing it at a plain library in another
  // folder lets the child tell that folder from the game's.
  own_module = LoadLibraryW(own);
  load_extensions();
  load_extensions();  // once per process
  wait_for_extension_loads(20000);
  for (uint32_t i = 0; i < extension_count(); i++) {
    extension_slot* s = extension_slot_at(i);
    // The parent process can see nothing of this table, so the state is printed and later searched
    // for in the output. A slot without a name is printed as such, as printf must not be given
    // null for %s.
    printf("slot %u %s\n", i, s->module ? (s->name ? s->name : "(no name)") : "(free)");
  }
  for (const std::string& line : journal())
    if (line.find(" init ") != std::string::npos) printf("journal %s\n", line.c_str());
}

// The body is overridden directly and no test macro is used, because a macro would register the
// case in every run of the program.
struct discovery_child : ::testing::Test {
  void TestBody() override { run_discovery_child(); }
};

// The constant exists for its initialiser, which runs before main and so before the tests are
// started. With no buffer the call returns the size needed, which is 0 only if the variable is
// missing. In an ordinary run nothing is registered.
const int discovery_child_registered = [] {
  if (GetEnvironmentVariableW(L"KX_DISCOVERY_CHILD", nullptr, 0))
    ::testing::RegisterTest("discovery_child", "run", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> ::testing::Test* { return new discovery_child; });
  return 0;
}();

TEST_F(loading, discovery_looks_in_bin64_the_game_and_the_own_folder) {
  std::wstring game = scratch.path + L"\\game\\";
  std::wstring own = scratch.path + L"\\own\\";
  CreateDirectoryW(game.c_str(), nullptr);
  CreateDirectoryW((game + L"bin64").c_str(), nullptr);
  CreateDirectoryW(own.c_str(), nullptr);
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The folder of the running program counts as the game's folder, so the test program has to be
  // copied there and started from its copy.
  ASSERT_TRUE(CopyFileW(self, (game + L"game.exe").c_str(), FALSE));
  std::wstring fixture = fixture_library(L"kx_ext_fixture.dll");
  CopyFileW(fixture.c_str(), (game + L"bin64\\in_bin64.dll").c_str(), FALSE);
  CopyFileW(fixture_library(L"kx_ext_plain.dll").c_str(), (game + L"bin64\\game_library.dll").c_str(), FALSE);
  CopyFileW(fixture.c_str(), (game + L"in_game.dll").c_str(), FALSE);
  CopyFileW(fixture_library(L"kx_ext_plain.dll").c_str(), (own + L"own.dll").c_str(), FALSE);
  CopyFileW(fixture.c_str(), (own + L"in_own.dll").c_str(), FALSE);

  // A child process inherits the environment, so both variables must be set before it is started.
  SetEnvironmentVariableW(L"KX_DISCOVERY_CHILD", L"1");
  SetEnvironmentVariableW(L"KX_DISCOVERY_OWN", (own + L"own.dll").c_str());
  std::wstring program = game + L"game.exe";
  child_run run = run_child(program, L"game.exe --gtest_filter=discovery_child.run", game, nullptr, 120000, 99);
  // They are removed straight after the run, before any assertion can leave the test, so no later
  // child picks them up.
  SetEnvironmentVariableW(L"KX_DISCOVERY_CHILD", nullptr);
  SetEnvironmentVariableW(L"KX_DISCOVERY_OWN", nullptr);
  ASSERT_TRUE(run.finished) << run.output;
  EXPECT_EQ(run.exit_code, 0u) << run.output;
  std::string out = run.output;
  // Standard output in text mode writes a carriage return before each line feed. They are taken
  // out because the searches below rely on a bare line feed.
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  // one library from each folder, each initialised once (a second discovery
  // does nothing); the plain libraries and the own library left no slot
  for (const char* name : {"in_bin64", "in_game", "in_own"}) {
    std::string init = std::string("journal ") + name + " init module=own";
    // The position is kept so that the second search can start behind it. Finding the line again
    // would mean that the library was initialised twice.
    size_t first = out.find(init);
    EXPECT_NE(first, std::string::npos) << out;
    EXPECT_EQ(out.find(init, first + 1), std::string::npos) << out;
    // A slot line ends with the name, so the space before it and the line feed after it keep a
    // longer name from matching.
    EXPECT_NE(out.find(std::string(" ") + name + "\n"), std::string::npos) << out;
  }
  uint32_t free_slots = 0;
  for (size_t at = out.find("(free)"); at != std::string::npos; at = out.find("(free)", at + 1)) free_slots++;
  // A slot given back by a plain library can be taken again by a later one, so only a lower limit
  // can be checked.
  EXPECT_GE(free_slots, 1u) << out;
  for (const wchar_t* f : {L"bin64\\in_bin64.dll", L"bin64\\game_library.dll", L"in_game.dll", L"game.exe"})
    DeleteFileW((game + f).c_str());
  DeleteFileW((own + L"own.dll").c_str());
  DeleteFileW((own + L"in_own.dll").c_str());
  RemoveDirectoryW((game + L"bin64").c_str());
  RemoveDirectoryW(game.c_str());
  RemoveDirectoryW(own.c_str());
}

// At exit each extension gets its release call and its slot is emptied, but no library is
// unloaded. The missing detach line and the handle that can still be found both show this.
TEST_F(loading, game_exit_runs_the_release_functions_and_keeps_the_libraries) {
  std::wstring a = place(L"exit_a.dll");
  std::wstring b = place(L"exit_b.dll");
  ASSERT_EQ(load_library_as_extension(a), 0u);
  ASSERT_EQ(load_library_as_extension(b), 0u);
  extension_slot* loading_slot = claim_extension_slot();  // a load still under way
  release_all_extensions();
  EXPECT_TRUE(journal_has("exit_a release"));
  EXPECT_TRUE(journal_has("exit_b release"));
  EXPECT_FALSE(journal_has("exit_a detach"));
  EXPECT_TRUE(GetModuleHandleW(a.c_str()));
  EXPECT_EQ(extension_slot_at(0)->module, 0u);
  EXPECT_EQ(extension_slot_at(1)->module, 0u);
  // The slot still being loaded holds only a marker and no module whose release function could be
  // called, so it must be left as it is.
  EXPECT_EQ(loading_slot->module, slot_loading);
  // The test drops the references that the loads left behind, so that the copied files are no
  // longer in use.
  FreeLibrary(GetModuleHandleW(a.c_str()));
  FreeLibrary(GetModuleHandleW(b.c_str()));
  memset(loading_slot, 0, sizeof *loading_slot);
}

}  // namespace

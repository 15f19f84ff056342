// The extension interface exports, called as extensions call them: through
// the entries the host module exports, most of them from inside a test
// extension's callback.
#include <gtest/gtest.h>
#include <windows.h>
#include <mmsystem.h>

#include <mutex>
#include <vector>

#include "combat/combat_event.h"
#include "combat/consumer_thread.h"
#include "combat/later_hooks.h"
#include "extension_fixture.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_exports.h"
#include "foundation/appearance.h"
#include "foundation/text_log.h"

namespace {

// The host's own entry of that name.
template <class T>
T entry(const char* name) {
  // A null module name gives the program file of the process, which is where an extension finds
  // these entries. A missing export is reported here by its name, before a test calls through a
  // null pointer.
  T fn = reinterpret_cast<T>(GetProcAddress(GetModuleHandleW(nullptr), name));
  EXPECT_TRUE(fn) << name;
  return fn;
}

// The lookups run as member initialisers, so they are done anew for each test and a missing entry
// fails the test that needs it.
struct exports : extension_host_test {
  uint32_t (*addextension2)(HMODULE) = entry<uint32_t (*)(HMODULE)>("addextension2");
  HMODULE (*removeextension2)(uint32_t) = entry<HMODULE (*)(uint32_t)>("removeextension2");
  void (*listextension)(void (*)(extension_slot*)) = entry<void (*)(void (*)(extension_slot*))>("listextension");
};

// The caller loads the library itself and frees its own reference after the removal. The module
// must still be there then, which shows that the reference taken by addextension2 outlasts the
// removal.
TEST_F(exports, addextension2_joins_a_library_the_caller_loaded_and_keeps_a_reference) {
  std::wstring path = place(L"joiner.dll", "signature=0x600");
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_TRUE(module);
  EXPECT_EQ(addextension2(module), 0u);
  extension_slot* s = loaded_slot("joiner");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->module, reinterpret_cast<uint64_t>(module));
  EXPECT_TRUE(log_has("extensions: joiner "));
  EXPECT_EQ(removeextension2(0x600), module);
  EXPECT_TRUE(journal_has("joiner release"));
  // the caller's reference and the one addextension2 took: still loaded
  FreeLibrary(module);
  EXPECT_TRUE(GetModuleHandleW(path.c_str()));
  EXPECT_FALSE(journal_has("joiner detach"));
  // no module is no library (the game's own file is not taken in its place)
  EXPECT_EQ(addextension2(nullptr), 7u);
  EXPECT_EQ(extension_slot_at(0)->module, 0u);
}

// Each file name contains the word that makes failing loads speak, and each row fails in another
// way: no table, a refusal, another GUI version. Log and error window count must still be
// unchanged after every one.
TEST_F(exports, addextension2_writes_no_load_warning) {
  struct silent_row {
    const wchar_t* file;
    const char* config;
    uint32_t result;
  } rows[] = {{L"kestrix_quiet_notable.dll", "init=null", 5},
              {L"kestrix_quiet_refuses.dll", "signature=0\nreason=no", 1},
              {L"kestrix_quiet_oldgui.dll", "version=18000", 2}};
  for (const silent_row& row : rows) {
    SCOPED_TRACE(narrow(row.file));
    // The whole log is kept and compared, so a line of any kind would be noticed.
    std::string before = log_text();
    uint32_t errors = get_error_window_requests();
    HMODULE module = LoadLibraryW(place(row.file, row.config).c_str());
    EXPECT_EQ(addextension2(module), row.result);
    EXPECT_EQ(log_text(), before);
    EXPECT_EQ(get_error_window_requests(), errors);
    EXPECT_EQ(extension_slot_at(0)->module, 0u);
  }
}

TEST_F(exports, removeextension2_leaves_unknown_and_loading_signatures_alone) {
  std::wstring path = place(L"kept.dll", "signature=0x700");
  ASSERT_EQ(load_library_as_extension(path), 0u);
  EXPECT_EQ(removeextension2(0x701), nullptr);
  // The claimed slot is marked as loading and stays so, because no load ever runs for it. It
  // stands for a library that has its signature in the table but is not yet an extension anyone
  // may remove.
  extension_slot* loading_slot = claim_extension_slot();
  loading_slot->signature = 0x702;  // the copy limit's place while loading
  EXPECT_EQ(removeextension2(0x702), nullptr);
  EXPECT_EQ(loading_slot->module, slot_loading);
  EXPECT_STREQ(loaded_slot("kept")->name, "kept");
  EXPECT_FALSE(journal_has("kept release"));
  // The slot is given back by hand, as there is no load that would finish and free it.
  memset(loading_slot, 0, sizeof *loading_slot);
}

// listextension takes a plain function pointer without a user argument, so the callback's input
// and output have to go through globals.
std::vector<std::string> listed;
HMODULE (*remove_during_list)(uint32_t);
uint32_t remove_at_first;

void record_listed(extension_slot* s) {
  // A loading slot has no name yet, so the marker is checked before the name is read. The name is
  // copied into the vector before the removal below, which gives the slot up.
  listed.push_back(s->module == slot_loading ? "(loading)" : s->name);
  if (remove_at_first && listed.size() == 1) remove_during_list(s->signature);
}

TEST_F(exports, listextension_walks_every_slot_with_a_module_in_order) {
  // These globals outlast a test, so they are set afresh here. The first walk, over a table
  // without extensions, must not call back at all.
  listed.clear();
  remove_at_first = 0;
  listextension(record_listed);
  EXPECT_TRUE(listed.empty());

  ASSERT_EQ(load_library_as_extension(place(L"one.dll")), 0u);
  ASSERT_EQ(load_library_as_extension(place(L"two.dll")), 0u);
  // Claiming between the second and third load puts the loading slot at index 2, so the walk has
  // to show it in the middle.
  extension_slot* loading_slot = claim_extension_slot();
  ASSERT_EQ(load_library_as_extension(place(L"three.dll")), 0u);
  listextension(record_listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"one", "two", "(loading)", "three"}));
  memset(loading_slot, 0, sizeof *loading_slot);

  // a callback that unloads the extension it is shown skips none after it
  listed.clear();
  // The cleared loading slot has no module any more and is passed over, so this walk shows three
  // names while the first of them is being removed.
  remove_during_list = removeextension2;
  remove_at_first = 1;
  listextension(record_listed);
  EXPECT_EQ(listed, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(journal_has("one detach"));
  remove_at_first = 0;
}

// The pointers given to the host are handed out again as they are, and the comparisons are of
// addresses, not of texts. The path is static because the host still holds its pointer when the
// test is over.
TEST_F(exports, the_published_ini_path_and_colour_tables) {
  auto e0 = entry<const wchar_t* (*)()>("e0");
  auto e4 = entry<void* (*)()>("e4");
  auto e5 = entry<void (*)(void**)>("e5");
  EXPECT_EQ(e0(), nullptr);
  init_colour_tables();
  static const wchar_t ini[] = L"C:\\game\\addons\\kestrix\\kestrix.ini";
  publish_extension_interface(ini, &g_colour_tables);
  EXPECT_EQ(e0(), ini);
  EXPECT_EQ(e4(), g_colour_tables.core);
  void* tables[6] = {};
  // The mark in the sixth entry would be overwritten if e5 filled more than its five tables.
  tables[5] = (void*)0x1;
  e5(tables);
  EXPECT_EQ(tables[0], g_colour_tables.core);
  EXPECT_EQ(tables[1], g_colour_tables.profession_b);
  EXPECT_EQ(tables[2], g_colour_tables.profession_t);
  EXPECT_EQ(tables[3], g_colour_tables.squad_b);
  EXPECT_EQ(tables[4], g_colour_tables.squad_t);
  EXPECT_EQ(tables[5], (void*)0x1);  // five, no more
  // A null array must be accepted; the check is simply that the call returns.
  e5(nullptr);
}

TEST_F(exports, the_ui_and_modifier_words_are_0_until_a_frame_sets_them) {
  auto e6 = entry<uint64_t (*)()>("e6");
  auto e7 = entry<uint64_t (*)()>("e7");
  EXPECT_EQ(e6(), 0u);
  EXPECT_EQ(e7(), 0u);
  settings_values kept = g_settings;
  g_settings.always_draw_windows = 1;
  g_settings.movelock_altui = 0;
  g_settings.clicklock_altui = 1;
  g_settings.window_fastclose = 1;
  g_settings.global_mod1 = 16;
  g_settings.global_mod2 = 18;
  update_extension_frame_words(1);
  // 0x1B is binary 11011: the frame argument, always_draw_windows, clicklock_altui and
  // window_fastclose are set and movelock_altui is not. The second round clears the first two and
  // sets movelock_altui, giving 11100, or 0x1C, so movelock_altui is bit 2.
  EXPECT_EQ(e6(), 0x1Bu);
  // Each key takes 16 bits: the lowest hold 16 as 0x0010, the next 18 as 0x0012. The third group
  // reads 0xFFFF and the top one 0.
  EXPECT_EQ(e7(), 0x0000FFFF00120010u);
  g_settings.always_draw_windows = 0;
  g_settings.movelock_altui = 1;
  update_extension_frame_words(0);
  EXPECT_EQ(e6(), 0x1Cu);
  g_settings = kept;
}

// The texts hold percent signs and conversions such as %s. They come out unchanged only if the
// host writes them as data and does not use them as a format.
TEST_F(exports, e3_and_e8_take_their_text_verbatim) {
  ASSERT_EQ(load_library_as_extension(place(L"writer.dll", "log=game_tick_cb")), 0u);
  deliver_game_tick(nullptr, nullptr, nullptr);
  std::string text = log_text();
  EXPECT_NE(text.find(": fixture: 100% of %s and %d stay as they are\n"), std::string::npos) << text;
  EXPECT_EQ(recent_messages(4, 1)[0], "fixture: 50% %s in the log window");
  // a line that ends in a line feed gets no second one
  entry<void (*)(const char*)>("e3")("ends here\n");
  EXPECT_NE(log_text().find(": ends here\n"), std::string::npos);
  EXPECT_EQ(log_text().find("ends here\n\n"), std::string::npos);
  entry<void (*)(const char*)>("e3")(nullptr);
  entry<void (*)(const char*)>("e8")(nullptr);
}

// record_posted runs on the event thread, so the vector is guarded while it grows. The test reads
// it only after the queue was drained.
std::mutex posted_lock;
std::vector<combat_event> posted;
void record_posted(combat_event* e) {
  std::lock_guard<std::mutex> guard(posted_lock);
  posted.push_back(*e);
}

TEST_F(exports, e9_and_e10_post_through_the_event_thread) {
  ASSERT_EQ(load_library_as_extension(place(L"poster.dll", "signature=0xABC\npost=game_tick_cb")), 0u);
  // The thread has to run and be made known before the tick, because without it the two posts are
  // refused with 0.
  consumer_thread events;
  events.start();
  set_event_thread(events.thread);
  posted.clear();
  g_later_hooks.process_event = record_posted;
  // The two clock readings bracket the posting and the draining, so the time stamp of each event
  // must lie between them.
  uint32_t before = timeGetTime();
  deliver_game_tick(nullptr, nullptr, nullptr);
  events.drain();
  events.drain();  // the posted copy queues the combat event behind it
  uint32_t after = timeGetTime();
  // The tail is the poster's signature, 0xABC or 2748, written into the pad bytes of the caller's
  // own buffer. The same value is checked in the queued events below.
  EXPECT_TRUE(journal_has("poster game_tick_cb e9 -> 1 state=40 tail=2748"));
  EXPECT_TRUE(journal_has("poster game_tick_cb e10 -> 1 state=49"));
  ASSERT_EQ(posted.size(), 2u);
  for (const combat_event& e : posted) {
    EXPECT_EQ(e.event_flags, 775u);
    EXPECT_EQ(e.ev.src, 1001u);
    EXPECT_EQ(e.ev.dst, 1002u);
    EXPECT_EQ(e.ev.skill_id, 5555u);
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(e.ev.pad), 0xABCu);
    // stamped with the clock when it became a combat event, also when posted with time 0
    EXPECT_GE(e.ev.time, before);
    EXPECT_LE(e.ev.time, after);
  }
  EXPECT_EQ(posted[0].ev.state_change, 40u);
  EXPECT_EQ(posted[0].ev.value, 77);
  EXPECT_EQ(posted[1].ev.state_change, 49u);
  EXPECT_EQ(posted[1].ev.value, 78);

  // without a running event thread nothing is queued, the caller's buffer is still marked
  set_event_thread(nullptr);
  // The host is told to forget the thread before it is stopped, so the next tick cannot post to a
  // thread that has ended.
  events.finish();
  clear_journal();
  deliver_game_tick(nullptr, nullptr, nullptr);
  EXPECT_TRUE(journal_has("poster game_tick_cb e9 -> 0 state=40 tail=2748")) << journal().size();
  reset_later_hooks();
  auto e9 = entry<uint32_t (*)(evtc_event*, uint32_t)>("e9");
  EXPECT_EQ(e9(nullptr, 1), 0u);
}

}  // namespace

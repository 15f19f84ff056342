// Delivery to extensions: every callback slot's loop and gate, the combat
// notices on their timers, faulting extensions, and extensions that go away
// while a callback runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <thread>

#include <imgui.h>
#include <imgui_internal.h>

#include "combat/combat_context.h"
#include "combat/combat_notice.h"
#include "combat/later_hooks.h"
#include "extension_fixture.h"
#include "extensions/extension_delivery.h"
#include "extensions/extension_exports.h"
#include "foundation/text_log.h"

namespace {

// The expected texts are built with the same %p format the journal lines are compared with, null
// included, because what %p prints for null is left to the C runtime.
std::string pointer_text(const void* p) {
  char text[32];
  snprintf(text, sizeof text, "%p", p);
  return text;
}

// Every test here loads fixture libraries, makes deliveries and reads back the journal they write.
// baseline_blocks is the allocation count before the deliveries, so a test that ends on the same
// count has proved that each notice and its copies were freed.
struct delivery : extension_host_test {
  void SetUp() override {
    extension_host_test::SetUp();
    // This first reading serves a test that arms something before it loads an extension; load()
    // takes the reading again.
    baseline_blocks = get_alloc_blocks();
  }
  int64_t baseline_blocks = 0;

  // Loads fixture copies named after tags, in slot order.
  void load(std::initializer_list<std::pair<const wchar_t*, std::string>> extensions) {
    for (const auto& e : extensions) {
      std::wstring file = std::wstring(e.first) + L".dll";
      // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
      // with the extensions loaded so far.
      ASSERT_EQ(load_library_as_extension(place(file.c_str(), e.second)), 0u) << narrow(file);
    }
    // a loaded extension keeps the host's copies of its two texts
    baseline_blocks = get_alloc_blocks();
    // Loading itself journals the getters and init. Dropping those lines lets a test compare the
    // whole journal with what its deliveries added.
    clear_journal();
  }
  // Waits until every armed notice was delivered and freed.
  bool notices_done(DWORD timeout_ms) {
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps: a start of
    // 0xFFFFFFF0 and a reading of 0x10 give 32 ms.
    DWORD start = GetTickCount();
    while (get_pending_notices()) {
      if (GetTickCount() - start > timeout_ms) return false;
      Sleep(10);
    }
    return true;
  }
};

// The seen text leaves out the extension's name, since the test puts each loaded name in front of
// it.
struct slot_row {
  const char* slot;
  uint32_t gated;  // only while extended_mode is set
  std::function<void()> deliver;
  std::string seen;  // what each extension journals
};

// Twelve rows run once with extended_mode 0 and once with 1. The six ungated rows must give the
// same two lines both times, the six gated ones nothing at all in the first pass.
TEST_F(delivery, every_slot_reaches_every_extension_in_slot_order_behind_its_gate) {
  load({{L"first", ""}, {L"second", ""}});
  // The handles and records are bare numbers that are only printed. Nothing is mapped at such low
  // addresses, so a delivery that looked inside a record would fault.
  HWND window = reinterpret_cast<HWND>(0x77);
  auto* agent = reinterpret_cast<agent_record*>(0x1000);
  // The journal shows integers in decimal, so message 0x100 is expected as 256 and 0x104 as 260.
  // The fixtures pass both messages on unchanged, which is why the deliveries return them as they
  // were given.
  slot_row rows[] = {
      {"window_message_cb", 0, [&] { EXPECT_EQ(deliver_window_message(window, 0x100, 5, -3, nullptr), 0x100u); },
       "window_message_cb " + pointer_text(window) + " 256 5 -3"},
      {"hotkey_cb", 0, [&] { EXPECT_EQ(deliver_hotkey(window, 0x104, 65, 7, nullptr), 0x104u); },
       "hotkey_cb " + pointer_text(window) + " 260 65 7"},
      {"imgui_cb", 0, [] { deliver_imgui(1, 2); }, "imgui_cb 1 2"},
      {"options_windows_cb", 0, [] { deliver_options_windows("squad"); }, "options_windows_cb squad"},
      {"options_windows_cb", 0, [] { deliver_options_windows(nullptr); }, "options_windows_cb (null)"},
      {"game_tick_cb", 0, [&] { deliver_game_tick(agent, (void*)0x2000, nullptr); },
       "game_tick_cb " + pointer_text(agent) + " " + pointer_text((void*)0x2000) + " " + pointer_text(nullptr)},
      {"agent_added_cb", 1, [&] { deliver_agent_added(agent); }, "agent_added_cb " + pointer_text(agent)},
      {"agent_removed_cb", 1, [&] { deliver_agent_removed(agent, 1); },
       "agent_removed_cb " + pointer_text(agent) + " 1"},
      {"game_message_cb", 1, [] { deliver_game_message(); }, "game_message_cb"},
      {"coded_message_cb", 1, [] { deliver_coded_message(); }, "coded_message_cb"},
      {"resize_buffers_cb", 1, [] { deliver_resize_buffers(); }, "resize_buffers_cb"},
      {"pre_draw_cb", 1, [] { deliver_pre_draw(); }, "pre_draw_cb"},
  };
  // The flag is left at 1 after this loop, so the options page deliveries below it run in extended
  // mode.
  for (uint32_t extended = 0; extended < 2; extended++) {
    *g_extension_table.extended_mode = extended;
    for (slot_row& row : rows) {
      SCOPED_TRACE(std::string(row.slot) + (extended ? " (extended)" : ""));
      clear_journal();
      row.deliver();
      std::vector<std::string> expected;
      // For a gated row with the flag off the vector stays empty, and the comparison then demands
      // an empty journal.
      if (!row.gated || extended) expected = {"first " + row.seen, "second " + row.seen};
      EXPECT_EQ(journal(), expected);
    }
  }
  // the options page goes to the one extension whose page is shown
  clear_journal();
  // The argument is a slot index counted from 0, so 1 picks the extension loaded second.
  deliver_options_tab(1);
  EXPECT_EQ(journal(), std::vector<std::string>{"second options_tab_cb"});
  clear_journal();
  deliver_options_tab(7);  // no such slot
  EXPECT_TRUE(journal().empty());
}

// The window is looked up in the host's own context afterwards, so it is found only if the
// library's drawing calls went there. The context has to exist before the load, because loading
// hands it to the extension.
TEST_F(delivery, an_extension_draws_into_the_gui_context_it_was_handed) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels;
  int width, height;
  // Asking for the texture data builds the font atlas, which a frame needs before it can start. No
  // renderer is attached, so the pixels are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  load({{L"drawer", "draw=1\nname=drawn window"}});
  // a new window shows from its second frame on
  for (int frame = 0; frame < 2; frame++) {
    ImGui::NewFrame();
    // ImGui accepts window calls only between NewFrame and Render, so the delivery has to sit
    // between them.
    deliver_imgui(1, 0);
    ImGui::Render();
  }
  ImGuiWindow* window = ImGui::FindWindowByName("drawn window");
  ASSERT_TRUE(window);
  // Vertices in the window's own draw list show that something was drawn, not merely that a window
  // of that name was created.
  EXPECT_GT(window->DrawList->VtxBuffer.Size, 0);
  EXPECT_GE(ImGui::GetDrawData()->CmdListsCount, 1);
  ImGui::DestroyContext(context);
  ImGui::SetCurrentContext(previous);
}

// The message goes 0x100, 512, 512, 0 through the three slots. The first and the last callback
// change it and the middle one returns what it got, so the change count is 2 and the result is the
// last value, 0.
TEST_F(delivery, each_window_message_callback_sees_what_the_one_before_left) {
  load({{L"rewrites", "message_result=512"}, {L"passes", ""}, {L"drops", "message_result=0"}});
  uint32_t changes = 0;
  EXPECT_EQ(deliver_window_message(nullptr, 0x100, 0, 0, &changes), 0u);
  EXPECT_EQ(changes, 2u);
  std::vector<std::string> seen = journal();
  // The size is asserted first because the checks below index the vector.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_NE(seen[1].find("passes window_message_cb "), std::string::npos);
  EXPECT_NE(seen[1].find(" 512 "), std::string::npos) << seen[1];
  EXPECT_NE(seen[2].find(" 512 "), std::string::npos) << seen[2];
  // The count is cleared so that the hotkey run stands on its own. The same configuration acts on
  // hotkey_cb too: 0x104 becomes 512, stays 512, then becomes 0.
  changes = 0;
  EXPECT_EQ(deliver_hotkey(nullptr, 0x104, 65, 0, &changes), 0u);
  EXPECT_EQ(changes, 2u);
}

// A notice with every part, as event processing builds one.
combat_notice* full_notice(const char* source_name, uint64_t id) {
  // The block must come from alloc_bytes, because arming hands it over and it is freed after
  // delivery. Fields not set below, such as the source's team, are expected as 0 in the journal.
  auto* n = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  n->sequence_id = id;
  n->skill_name = "Fireball";
  n->source_present = 1;
  n->source.name = source_name;
  n->source.id = 5;
  n->source.prof = 3;
  // The journal prints this unsigned, as 4294967295.
  n->source.elite = 0xFFFFFFFF;
  n->destination_present = 1;
  n->destination.name = nullptr;  // a player outside the squad
  n->destination.id = 4;
  n->destination.self = 1;
  n->destination.team = 9;
  n->event_present = 1;
  n->event.src = 1001;
  n->event.dst = 1002;
  n->event.value = -250;
  return n;
}

TEST_F(delivery, notices_reach_the_combat_callbacks_after_their_delays_and_are_freed) {
  load({{L"watcher", "callbacks=combat_cb,combat_local_cb"}});
  static const char name[] = "Alpha";
  DWORD start = GetTickCount();
  // A second argument of 1 sends the notice to combat_local_cb and 0 sends it to combat_cb, each
  // after its own delay.
  ASSERT_EQ(arm_combat_notice(full_notice(name, 9), 1), 1u);
  ASSERT_EQ(arm_combat_notice(full_notice(name, 10), 0), 1u);
  std::string parts = "ev=1001/1002/-250/0 src=Alpha/5/3/4294967295/0/0 dst=(null)/4/0/0/1/9 skill=Fireball";
  ASSERT_TRUE(wait_for_journal("watcher combat_local_cb " + parts + " id=9 rev=1", 3000)) << journal().size();
  DWORD local_at = GetTickCount() - start;
  ASSERT_TRUE(wait_for_journal("watcher combat_cb " + parts + " id=10 rev=1", 6000));
  DWORD area_at = GetTickCount() - start;
  // GetTickCount moves in steps of some 10 to 16 ms, so a measured span can come out shorter than
  // the real one. The 20 ms allow for that.
  EXPECT_GE(local_at + 20, min_timer_delay);
  EXPECT_GE(area_at + 20, area_notice_delay_ms);
  EXPECT_LT(local_at, area_at);
  // the timers' blocks, the notices and their name copies are all gone
  ASSERT_TRUE(notices_done(2000));
  EXPECT_EQ(get_alloc_blocks(), baseline_blocks);
}

// Nothing is filled in, so the three present flags are 0. A missing part must reach the callback
// as a null pointer and not as an empty structure.
TEST_F(delivery, absent_parts_arrive_as_null) {
  load({{L"bare", "callbacks=combat_local_cb"}});
  auto* n = static_cast<combat_notice*>(alloc_bytes(sizeof(combat_notice)));
  ASSERT_EQ(arm_combat_notice(n, 1), 1u);
  EXPECT_TRUE(wait_for_journal("bare combat_local_cb ev=null src=null dst=null skill=(null) id=0 rev=1", 3000));
  ASSERT_TRUE(notices_done(2000));
  EXPECT_EQ(get_alloc_blocks(), baseline_blocks);
}

// The flag does not stop the timers: the notices must still fire to be freed, and only the
// callbacks are left out.
TEST_F(delivery, with_processing_disabled_notices_fire_and_are_freed_unseen) {
  load({{L"ignored", "callbacks=combat_local_cb"}});
  *g_extension_table.processing_disabled = 1;
  for (int i = 0; i < 5; i++) ASSERT_EQ(arm_combat_notice(full_notice("Beta", i), 1), 1u);
  // The wait has to end before the flag is lowered again, or a notice still on its timer would be
  // delivered after all.
  ASSERT_TRUE(notices_done(3000));
  EXPECT_TRUE(journal_of("ignored combat").empty());
  EXPECT_EQ(get_alloc_blocks(), baseline_blocks);
  *g_extension_table.processing_disabled = 0;
}

// The extensions are looked up when the timer fires, not when the notice is armed. The area delay
// is used because it is the longer one and leaves time for the load. Block counts are not
// compared, since load() takes its baseline while the notice is still waiting.
TEST_F(delivery, an_extension_loaded_while_a_notice_waits_receives_it) {
  ASSERT_EQ(arm_combat_notice(full_notice("Gamma", 3), 0), 1u);
  load({{L"late", "callbacks=combat_cb"}});
  EXPECT_TRUE(wait_for_journal(
      "late combat_cb ev=1001/1002/-250/0 src=Gamma/5/3/4294967295/0/0 dst=(null)/4/0/0/1/9 skill=Fireball id=3 rev=1",
      6000));
  ASSERT_TRUE(notices_done(2000));
}

// The agent descriptor the game data fills from a record, for the builders.
void fill_from_record(agent_record* agent, extension_agent* out) {
  // Only the pointer is stored in the descriptor, so the text must outlast this call. The fields
  // not set here appear as 0: a full record reads Recorded/31/6/0/0/0.
  static const char name[] = "Recorded";
  out->name = name;
  out->id = agent->id;
  out->prof = agent->profession;
}

TEST_F(delivery, processed_events_become_notices_with_sequence_ids_and_skill_names) {
  load({{L"events", "callbacks=combat_cb,combat_local_cb"}});
  auto* ctx = static_cast<combat_context*>(alloc_bytes(sizeof(combat_context)));
  // The two counters advance separately: the local events below get ids 2 and 3, while the area
  // event gets 2 from its own counter.
  ctx->area_notice_sequence = 1;
  ctx->local_notice_sequence = 1;
  // The table and its names live on this stack frame, and the context points at them. The wait for
  // all notices near the end keeps them alive for as long as a timer may need them.
  skill_entry skills[2] = {};
  char no_name[] = "", fireball[] = "Fireball";
  skills[0].name = no_name;
  skills[1].name = fireball;
  ctx->skill_table = skills;
  ctx->skill_count = 2;
  // The hook must be in place before the first event is delivered, since it fills the descriptors
  // from the records.
  g_later_hooks.fill_extension_agent = fill_from_record;
  agent_record source = {};
  source.id = 31;
  source.profession = 6;

  evtc_event e = {};
  e.src = 4000;
  e.dst = 4001;
  e.value = 12;
  e.skill_id = 1;
  ASSERT_TRUE(deliver_local_event(ctx, &e, &source, nullptr));
  e.skill_id = 999;  // beyond the table: entry 0
  ASSERT_TRUE(deliver_local_event(ctx, &e, nullptr, &source));
  ASSERT_TRUE(deliver_area_event(ctx, &e, &source, &source));
  // the first id of each counter is 2; a missing record gives an empty name and the raw id
  EXPECT_TRUE(wait_for_journal(
      "events combat_local_cb ev=4000/4001/12/0 src=Recorded/31/6/0/0/0 dst=/4001/0/0/0/0 skill=Fireball id=2 rev=1",
      3000));
  EXPECT_TRUE(wait_for_journal(
      "events combat_local_cb ev=4000/4001/12/0 src=/4000/0/0/0/0 dst=Recorded/31/6/0/0/0 skill= id=3 rev=1", 3000));
  EXPECT_TRUE(wait_for_journal(
      "events combat_cb ev=4000/4001/12/0 src=Recorded/31/6/0/0/0 dst=Recorded/31/6/0/0/0 skill= id=2 rev=1", 6000));
  ASSERT_TRUE(notices_done(2000));
  reset_later_hooks();
  // The context was allocated after the baseline was taken, so it has to be freed before the
  // counts can match.
  free_bytes(ctx);
  EXPECT_EQ(get_alloc_blocks(), baseline_blocks);
}

TEST_F(delivery, a_faulting_callback_disables_its_extension_and_the_rest_go_on) {
  load({{L"faulty", "fault=game_tick_cb"}, {L"steady", ""}});
  deliver_game_tick(nullptr, nullptr, nullptr);
  std::string text = "extension \"faulty\" faulted in game_tick_cb and was disabled";
  EXPECT_TRUE(log_has("error: " + text + "\n")) << log_text();
  EXPECT_TRUE(channel_has(9, "<c=#FF6060>error</c>: " + text));
  EXPECT_EQ(is_extension_disabled(0), 1u);
  EXPECT_EQ(is_extension_disabled(1), 0u);
  // The count must fall back to 0 although the callback never returned normally. A removal waits
  // for running calls and would otherwise wait for one that is already over.
  EXPECT_EQ(get_extension_calls_in_flight(0), 0u);
  EXPECT_EQ(journal_of("steady game_tick_cb").size(), 1u);
  // no further callback of any kind reaches it; the other still gets each
  clear_journal();
  deliver_game_tick(nullptr, nullptr, nullptr);
  // A second kind of callback shows that the whole extension is off, not just the slot that
  // faulted. With the tick this makes two lines for the other one.
  deliver_imgui(0, 0);
  EXPECT_TRUE(journal_of("faulty").empty());
  EXPECT_EQ(journal_of("steady").size(), 2u);
  // reported once
  EXPECT_EQ(log_text().find(text), log_text().rfind(text));
  // the thread's callback frames were put right: a removal here is not deferred
  remove_extension(extension_slot_at(0)->signature);
  // Being disabled does not spare an extension its release: removing it still runs the release
  // function and then unloads the library.
  EXPECT_TRUE(journal_has("faulty release"));
  EXPECT_TRUE(journal_has("faulty detach"));
}

TEST_F(delivery, a_fault_on_a_timer_thread_is_caught_there) {
  load({{L"timer_fault", "callbacks=combat_local_cb\nfault=combat_local_cb"}, {L"timer_ok", "callbacks=combat_local_cb"}});
  ASSERT_EQ(arm_combat_notice(full_notice("Delta", 1), 1), 1u);
  // a caught fault writes its report with a stack trace, which loads the
  // symbols of every module: more than a second under Wine, several when
  // the machine is busy
  ASSERT_TRUE(notices_done(20000));
  // The second notice is armed only after the first is done, so the extension is already disabled
  // when it fires. That gives two deliveries for the sound one and one for the faulting one.
  ASSERT_EQ(arm_combat_notice(full_notice("Delta", 2), 1), 1u);
  ASSERT_TRUE(notices_done(15000));
  EXPECT_TRUE(log_has("error: extension \"timer_fault\" faulted in combat_local_cb and was disabled\n"));
  EXPECT_EQ(journal_of("timer_ok combat_local_cb").size(), 2u);
  EXPECT_EQ(journal_of("timer_fault combat_local_cb").size(), 1u);
}

TEST_F(delivery, an_extension_removing_itself_in_its_callback_is_freed_after_it_returns) {
  load({{L"leaver", "signature=9001\nremove_self=game_tick_cb"}, {L"stayer", ""}});
  deliver_game_tick(nullptr, nullptr, nullptr);
  int removed = journal_index("leaver game_tick_cb removed self -> own module");
  int released = journal_index("leaver release");
  int detached = journal_index("leaver detach");
  // This is asserted before the order is compared, because a missing line has a negative index and
  // any later line would then seem to follow it.
  ASSERT_GE(removed, 0);
  EXPECT_GT(released, removed);
  EXPECT_GT(detached, released);
  // the loop went on to the next extension
  EXPECT_EQ(journal_of("stayer game_tick_cb").size(), 1u);
  // The slot is emptied in place and the others do not move up, so the next tick skips it and
  // still finds the second extension.
  EXPECT_EQ(extension_slot_at(0)->module, 0u);
  clear_journal();
  deliver_game_tick(nullptr, nullptr, nullptr);
  EXPECT_EQ(journal_of("stayer").size(), 1u);
  EXPECT_EQ(journal().size(), 1u);
}

// The removed extension sits in the slot after the remover, so the running loop reaches it when it
// is already gone. It must get no call, and the third must still get its own.
TEST_F(delivery, an_extension_removing_another_in_its_callback_skips_no_one) {
  load({{L"remover", "remove=game_tick_cb:9102"}, {L"removed", "signature=9102"}, {L"third", ""}});
  deliver_game_tick(nullptr, nullptr, nullptr);
  EXPECT_TRUE(journal_has("remover game_tick_cb removed 9102 -> module"));
  EXPECT_TRUE(journal_has("removed release"));
  EXPECT_TRUE(journal_has("removed detach"));
  EXPECT_TRUE(journal_of("removed game_tick_cb").empty());
  EXPECT_EQ(journal_of("third game_tick_cb").size(), 1u);
}

TEST_F(delivery, a_removal_waits_for_a_callback_running_on_another_thread) {
  load({{L"sleeper", "signature=9200\nsleep=game_tick_cb:400"}});
  std::thread game_thread([] { deliver_game_tick(nullptr, nullptr, nullptr); });
  // Waiting for the begin line makes sure that the other thread is inside the callback, with most
  // of its 400 ms left, when the removal starts.
  ASSERT_TRUE(wait_for_journal("sleeper game_tick_cb begin", 5000));
  EXPECT_EQ(get_extension_calls_in_flight(0), 1u);
  HMODULE module = remove_extension(9200);
  // The handle returned is not null although the library is unloaded by now, so it can tell
  // success from failure but cannot be used as a module.
  EXPECT_TRUE(module);
  // by the time the removal returns, the callback has ended and only then
  // did the release function run and the library go
  EXPECT_TRUE(journal_has("sleeper game_tick_cb end"));
  int ended = journal_index("sleeper game_tick_cb end");
  EXPECT_GT(journal_index("sleeper release"), ended);
  EXPECT_GT(journal_index("sleeper detach"), ended);
  game_thread.join();
  EXPECT_EQ(get_extension_calls_in_flight(0), 0u);
}

// The fixture journals its release line before it faults, so that line shows the function was
// entered and the detach line shows the unloading went on after the fault.
TEST_F(delivery, a_faulting_release_function_is_reported_and_the_library_still_goes) {
  load({{L"bad_release", "signature=9300\nrelease=fault"}});
  EXPECT_TRUE(remove_extension(9300));
  EXPECT_TRUE(journal_has("bad_release release"));
  EXPECT_TRUE(journal_has("bad_release detach"));
  EXPECT_NE(log_text().find("faulted in release and was disabled"), std::string::npos) << log_text();
}

}  // namespace

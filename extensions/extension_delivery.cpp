/*
 * Runs the extensions' callbacks from the slots of g_extension_table, each call guarded and
 * bracketed by begin_extension_call and end_extension_call. Most deliver functions are one pass of
 * each_callback over a single slot field, and the two message functions also chain the return
 * value from one extension to the next. A combat notice takes a longer path: arm_combat_notice
 * starts a timer, the timer callback delivers on another thread, and timer_stage in the notice
 * settles which of the two threads frees it.
 */
#include "extensions/extension_delivery.h"

#include <cstddef>
#include <cstring>

#include "combat/combat_notice.h"
#include "extensions/extension_table.h"
#include "foundation/guard.h"
#include "foundation/memory.h"
#include "foundation/text_log.h"

BOOL(WINAPI* create_notice_timer)(PHANDLE, HANDLE, WAITORTIMERCALLBACK, PVOID, DWORD, DWORD,
                                  ULONG) = CreateTimerQueueTimer;

namespace {

// Raised before the timer is made and lowered only after the notice is freed, so at zero no armed
// notice is still allocated.
volatile LONG pending_notices;

// One delivery loop: call(fn) for every slot whose callback at offset is set.
template <class Fn, class Call>
inline void each_callback(uint32_t offset, const char* slot_name, Call&& call) {
  const extension_fields& t = g_extension_table;
  for (uint32_t i = 0; i < *t.count; i++) {
    const uint8_t* slot = reinterpret_cast<const uint8_t*>(&t.slots[i]);
    // The callback is found by byte offset, so one loop serves every field of the slot. This test
    // passes over unset callbacks without opening a frame; begin_extension_call can still answer
    // null, which skips the slot too.
    if (!*reinterpret_cast<void* const volatile*>(slot + offset)) continue;
    extension_call_frame frame;
    Fn fn = reinterpret_cast<Fn>(begin_extension_call(i, offset, &frame));
    if (!fn) continue;
    // A fault makes run_guarded return 0 and is passed on as !ok. The frame is closed either way
    // and the loop goes on, so one faulting extension does not keep the later ones from being
    // called.
    int ok = run_guarded([&] { call(fn); });
    end_extension_call(&frame, !ok, slot_name);
  }
}

// Expands to two arguments, the field's offset and its name as text, so the name given to
// end_extension_call cannot differ from the field that was called.
#define SLOT(field) static_cast<uint32_t>(offsetof(extension_slot, field)), #field

uint32_t extended() { return *g_extension_table.extended_mode; }

// Null gives null. Otherwise the result is a block of the text plus its terminator, which the
// caller gives back with free_bytes.
char* copy_name(const char* name) {
  if (!name) return nullptr;
  size_t length = strlen(name);
  char* copy = static_cast<char*>(alloc_bytes(length + 1));
  memcpy(copy, name, length + 1);
  return copy;
}

// Runs once per notice, on whichever thread comes second to timer_stage. The timer handle is read
// out of the notice, so the delete has to come before the free.
void finish_notice(combat_notice* notice) {
  DeleteTimerQueueTimer(nullptr, notice->timer, nullptr);  // no wait: this may be its own callback
  free_bytes(notice);
  InterlockedDecrement(&pending_notices);
}

void deliver_notice(combat_notice* notice, uint32_t offset, const char* slot_name) {
  extension_agent* source = notice->source_present ? &notice->source : nullptr;
  extension_agent* destination = notice->destination_present ? &notice->destination : nullptr;
  evtc_event* event = notice->event_present ? &notice->event : nullptr;
  char* source_name = nullptr;
  char* destination_name = nullptr;
  // The callbacks see private copies of the names. The locals keep the copies' addresses for the
  // two frees below, so those do not depend on what the agent structures hold by then.
  if (source && source->name) source->name = source_name = copy_name(source->name);
  if (destination && destination->name) destination->name = destination_name = copy_name(destination->name);
  // Disabled processing skips only the callbacks. The name copies and the notice are still
  // released, so pending_notices still comes down.
  if (!*g_extension_table.processing_disabled) {
    const char* skill = notice->skill_name;
    uint64_t id = notice->sequence_id;
    each_callback<combat_callback>(offset, slot_name, [&](combat_callback fn) {
      fn(event, source, destination, skill, id, 1);
    });
  }
  free_bytes(source_name);
  free_bytes(destination_name);
  // the arming thread may not have stored the timer's handle yet: the later
  // of the two deletes the timer and frees the notice
  if (InterlockedExchange(&notice->timer_stage, 2) == 1) finish_notice(notice);
}

}  // namespace

void CALLBACK notify_extensions_combat(void* notice, BOOLEAN) {
  deliver_notice(static_cast<combat_notice*>(notice), SLOT(combat_cb));
}

void CALLBACK notify_extensions_local(void* notice, BOOLEAN) {
  deliver_notice(static_cast<combat_notice*>(notice), SLOT(combat_local_cb));
}

// Takes over the notice on both outcomes. Even after a return of 1 it may already have been
// delivered and freed, so the caller must not touch it again.
uint32_t arm_combat_notice(combat_notice* notice, uint32_t local) {
  uint32_t delay = local ? min_timer_delay : area_notice_delay_ms;
  // Set before the timer exists, because the callback can run before the maker returns and would
  // otherwise exchange against an unset stage.
  notice->timer_stage = 0;
  InterlockedIncrement(&pending_notices);
  HANDLE timer = nullptr;
  if (!create_notice_timer(&timer, nullptr, local ? notify_extensions_local : notify_extensions_combat, notice,
                             delay, 0, 0)) {
    free_bytes(notice);
    InterlockedDecrement(&pending_notices);
    return 0;
  }
  // Stored before the exchange, since a callback that reads stage 1 goes on to use this handle. If
  // the exchange below returns 0, delivery is still to come and the callback cleans up; if it
  // returns 2, delivery is over and this thread does.
  notice->timer = timer;
  if (InterlockedExchange(&notice->timer_stage, 1) == 2) finish_notice(notice);
  return 1;
}

uint32_t get_pending_notices() { return (uint32_t)pending_notices; }

// Example: message 0x100 goes in, the first extension returns 0 and the second, called with 0,
// returns 0 too. The result is 0 with one change counted. A call that faults assigns nothing, so
// the message passes on as it was.
uint32_t deliver_window_message(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam, uint32_t* changes) {
  uint32_t changed = 0;
  each_callback<window_message_callback>(SLOT(window_message_cb), [&](window_message_callback fn) {
    uint32_t next = fn(window, message, wparam, lparam);
    if (next != message) changed++;
    message = next;
  });
  // Added to the caller's value, not stored over it, so one counter can run across several
  // deliveries.
  if (changes) *changes += changed;
  return message;
}

uint32_t deliver_hotkey(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam, uint32_t* changes) {
  uint32_t changed = 0;
  each_callback<window_message_callback>(SLOT(hotkey_cb), [&](window_message_callback fn) {
    uint32_t next = fn(window, message, wparam, lparam);
    if (next != message) changed++;
    message = next;
  });
  if (changes) *changes += changed;
  return message;
}

void deliver_imgui(uint32_t game_ui_shown, uint32_t hide_flags) {
  each_callback<imgui_callback>(SLOT(imgui_cb), [&](imgui_callback fn) { fn(game_ui_shown, hide_flags); });
}

// Addresses one slot instead of looping, so it checks the index itself and has to pair the begin
// and end calls as each_callback does.
void deliver_options_tab(uint32_t slot_index) {
  if (slot_index >= extension_count()) return;
  extension_call_frame frame;
  auto fn = reinterpret_cast<plain_callback>(
      begin_extension_call(slot_index, offsetof(extension_slot, options_tab_cb), &frame));
  if (!fn) return;
  int ok = run_guarded([&] { fn(); });
  end_extension_call(&frame, !ok, "options_tab_cb");
}

void deliver_options_windows(const char* window_name) {
  each_callback<options_windows_callback>(SLOT(options_windows_cb),
                                          [&](options_windows_callback fn) { fn(window_name); });
}

void deliver_game_tick(agent_record* self, void* character, void* player) {
  each_callback<game_tick_callback>(SLOT(game_tick_cb), [&](game_tick_callback fn) { fn(self, character, player); });
}

void deliver_agent_added(agent_record* agent) {
  // Tested once, before the loop: clearing extended_mode during a round does not stop that round.
  if (!extended()) return;
  each_callback<agent_added_callback>(SLOT(agent_added_cb), [&](agent_added_callback fn) { fn(agent); });
}

void deliver_agent_removed(agent_record* agent, uint32_t is_self) {
  if (!extended()) return;
  each_callback<agent_removed_callback>(SLOT(agent_removed_cb),
                                        [&](agent_removed_callback fn) { fn(agent, is_self); });
}

void deliver_game_message() {
  if (!extended()) return;
  each_callback<plain_callback>(SLOT(game_message_cb), [](plain_callback fn) { fn(); });
}

void deliver_coded_message() {
  if (!extended()) return;
  each_callback<plain_callback>(SLOT(coded_message_cb), [](plain_callback fn) { fn(); });
}

void deliver_resize_buffers() {
  if (!extended()) return;
  each_callback<plain_callback>(SLOT(resize_buffers_cb), [](plain_callback fn) { fn(); });
}

void deliver_pre_draw() {
  if (!extended()) return;
  each_callback<plain_callback>(SLOT(pre_draw_cb), [](plain_callback fn) { fn(); });
}

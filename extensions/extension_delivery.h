// Delivery to extensions: every callback slot's loop, called where the thing
// happens (the render pass, the window procedure, the options window, the
// game-tick and message hooks, agent registration and removal), and the two
// timer callbacks that hand combat notices to the combat callbacks.
//
// Every loop walks the slots from index 0 while index < extension_count,
// re-reading the count after each call, and calls a slot's callback when it
// is set; no lock is taken. Each call runs guarded (extensions/extension_table.h).
// The six extended callbacks run only while extended_mode is set.
#pragma once
#include <windows.h>
#include <cstdint>

struct agent_record;
struct combat_notice;

// Timer-queue callbacks, one per notice: the notice's parts go to every
// extension's combat_cb (combat_local_cb) unless processing is disabled; then
// the timer is deleted and the notice freed with its name copies.
void CALLBACK notify_extensions_combat(void* notice, BOOLEAN timer_fired);
void CALLBACK notify_extensions_local(void* notice, BOOLEAN timer_fired);
// Arms the one-shot timer of a built notice on the default timer queue: after
// 2790 ms to notify_extensions_combat, or with local set after
// min_timer_delay to notify_extensions_local. 0 when no timer could be made
// (the notice is then freed).
uint32_t arm_combat_notice(combat_notice* notice, uint32_t local);
// Notices armed and not yet delivered and freed.
uint32_t get_pending_notices();
// The timer maker of arm_combat_notice (CreateTimerQueueTimer; tests replace it).
extern BOOL(WINAPI* create_notice_timer)(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback,
                                         PVOID context, DWORD due, DWORD period, ULONG flags);

// window_message_cb and hotkey_cb: each sees the message as the one before
// left it; the result is the message for the next step (0: a null message).
// changes counts the callbacks that returned another message (may be null).
uint32_t deliver_window_message(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam, uint32_t* changes);
uint32_t deliver_hotkey(HWND window, uint32_t message, WPARAM wparam, LPARAM lparam, uint32_t* changes);
void deliver_imgui(uint32_t game_ui_shown, uint32_t hide_flags);
// The options window's Extensions page: the options_tab_cb of one slot.
void deliver_options_tab(uint32_t slot_index);
void deliver_options_windows(const char* window_name);
void deliver_game_tick(agent_record* self, void* character, void* player);
void deliver_agent_added(agent_record* agent);
void deliver_agent_removed(agent_record* agent, uint32_t is_self);
void deliver_game_message();
void deliver_coded_message();
void deliver_resize_buffers();
void deliver_pre_draw();

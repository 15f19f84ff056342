// The handlers the hook stubs call, one per hooked place of the game's code
// (the two message-dispatch sites share one). A stub calls a handler through
// its entry (host/hook_entries.S), which calls the handler's slot of
// g_hook_handlers on an aligned stack with home space of its own below the
// game's stack pointer.
//
// Each handler counts its calls in g_hook_handler_calls (count_hook_call,
// first thing); tests and the stand-in may put a routine of their own in a
// slot. The handlers live with the work they do: the combat hooks in
// host/hook_handlers_game.cpp, the message dispatch and its handlers in
// host/game_messages.cpp, the frame-start and game-tick hooks in
// host/game_tick.cpp, the render hook in host/render_hooks.cpp and the crash
// hooks in host/hook_handlers_crash.cpp.
#pragma once
#include <cstdint>

struct hook_context;
typedef void (*hook_handler)(hook_context* context);

// X(id, handler): every handler in pattern-table order of its first entry.
#define KX_HOOK_HANDLERS(X)                  \
  X(hh_render_hook, handle_render_hook)      \
  X(hh_agent_added, handle_agent_added)      \
  X(hh_agent_removed, handle_agent_removed)  \
  X(hh_server_tick, handle_server_tick)      \
  X(hh_target_change, handle_target_change)  \
  X(hh_buff_apply, handle_buff_apply)        \
  X(hh_buff_activated, handle_buff_activated) \
  X(hh_buff_reset, handle_buff_reset)        \
  X(hh_buff_change, handle_buff_change)      \
  X(hh_buff_remove_all, handle_buff_remove_all) \
  X(hh_buff_remove_single, handle_buff_remove_single) \
  X(hh_agent_combat_state, handle_agent_combat_state) \
  X(hh_combat_callback, handle_combat_callback) \
  X(hh_effect_start, handle_effect_start)    \
  X(hh_effect_end, handle_effect_end)        \
  X(hh_skill_cast_time, record_skill_cast_time) \
  X(hh_special_npc_tick, handle_special_npc_tick) \
  X(hh_team_change, handle_team_change)      \
  X(hh_language_id, capture_language_id)     \
  X(hh_skill_timing, capture_skill_timing)   \
  X(hh_weapon_swap, handle_weapon_swap)      \
  X(hh_map_level, capture_map_level)         \
  X(hh_game_message, dispatch_game_message)  \
  X(hh_coded_message, dispatch_coded_message) \
  X(hh_ui_state, capture_ui_state)           \
  X(hh_server_time, handle_server_time)      \
  X(hh_frame_start, handle_frame_start)      \
  X(hh_game_tick, handle_game_tick)          \
  X(hh_agent_marker, handle_agent_marker)    \
  X(hh_reward, handle_reward)                \
  X(hh_floating_text, suppress_floating_text) \
  X(hh_map_message, handle_map_message)      \
  X(hh_crash_report, write_crash_report)     \
  X(hh_game_assertion, handle_game_assertion) \
  X(hh_hardware_exception, handle_hardware_exception) \
  X(hh_fatal_shutdown, handle_fatal_shutdown) \
  X(hh_game_shutdown, handle_game_shutdown)

#define KX_HOOK_ID(id, name) id,
enum hook_handler_id : uint32_t { KX_HOOK_HANDLERS(KX_HOOK_ID) hook_handler_count };
#undef KX_HOOK_ID
static_assert(hook_handler_count == 37);

#define KX_HOOK_DECLARE(id, name) void name(hook_context* context);
KX_HOOK_HANDLERS(KX_HOOK_DECLARE)
#undef KX_HOOK_DECLARE

extern "C" {
// The slot each entry calls (the entries name it unmangled).
extern hook_handler g_hook_handlers[hook_handler_count];
// The entries, by handler id: what a stub calls.
extern const void* const hook_entries[hook_handler_count];
}
// Calls of each handler so far (the empty ones and those that count theirs).
extern volatile long g_hook_handler_calls[hook_handler_count];

// The handler id of each of the 38 hook entries of the pattern table.
extern const uint8_t hook_entry_handler[38];

// Puts every slot back to its handler and zeroes the counts.
void reset_hook_handlers();

// A handler's first step: one more call of handler id.
inline void count_hook_call(hook_handler_id id) { __atomic_add_fetch(&g_hook_handler_calls[id], 1, __ATOMIC_RELAXED); }

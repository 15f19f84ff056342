/*
 * Holds the slot table that the hook entries call through, with one call counter per handler id.
 * Because an entry reads its slot at each call, storing another function there redirects the hook
 * until reset_hook_handlers restores it.
 */
#include "host/hook_handlers.h"

extern "C" hook_handler g_hook_handlers[hook_handler_count];
volatile long g_hook_handler_calls[hook_handler_count];

#define KX_HOOK_SLOT(id, name) name,
// Built from the same list as the id enum, so position and id agree.
hook_handler g_hook_handlers[hook_handler_count] = {KX_HOOK_HANDLERS(KX_HOOK_SLOT)};
#undef KX_HOOK_SLOT

// Indexes 22 and 23 share hh_game_message, so from index 24 on the handler id is one less than the
// index.
const uint8_t hook_entry_handler[38] = {
    hh_render_hook,     hh_agent_added,     hh_agent_removed,      hh_server_tick,        hh_target_change,
    hh_buff_apply,      hh_buff_activated,  hh_buff_reset,         hh_buff_change,        hh_buff_remove_all,
    hh_buff_remove_single, hh_agent_combat_state, hh_combat_callback, hh_effect_start,     hh_effect_end,
    hh_skill_cast_time, hh_special_npc_tick, hh_team_change,       hh_language_id,        hh_skill_timing,
    hh_weapon_swap,     hh_map_level,       hh_game_message,       hh_game_message,       hh_coded_message,
    hh_ui_state,        hh_server_time,     hh_frame_start,        hh_game_tick,          hh_agent_marker,
    hh_reward,          hh_floating_text,   hh_map_message,        hh_crash_report,       hh_game_assertion,
    hh_hardware_exception, hh_fatal_shutdown, hh_game_shutdown,
};

void reset_hook_handlers() {
#define KX_HOOK_RESET(id, name) g_hook_handlers[id] = name;
  KX_HOOK_HANDLERS(KX_HOOK_RESET)
#undef KX_HOOK_RESET
  for (uint32_t i = 0; i < hook_handler_count; i++) g_hook_handler_calls[i] = 0;
}

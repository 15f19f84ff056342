/*
 * Times each game frame and splits the tick hook into a one-time start and recurring upkeep. The
 * frame-start handler stamps main_state's frame_times, and the tick handler turns those stamps
 * into elapsed times before it looks at deferred_init_state. That state picks the path: pending
 * runs the deferred start, done runs the upkeep, and passive leaves only the timing. The limiter
 * slot of the same array is what the pacing remembers from one tick to the next.
 */
#include "host/game_tick.h"

#include <windows.h>

#include <initializer_list>

#include "combat/combat_context.h"
#include "combat/name_tables.h"
#include "combat/game_values.h"
#include "combat/skill_table.h"
#include "combat/squad_combat.h"
#include "combat/stat_kinds.h"
#include "combat/worker_threads.h"
#include "extensions/extension_delivery.h"
#include "foundation/item_pool.h"
#include "foundation/message_log.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/game_messages.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"
#include "host/hook_handlers.h"
#include "host/main_state.h"
#include "ui/area_buffs.h"
#include "ui/panel_registry.h"

namespace {

constexpr char error_colour[] = "FF6060";
// the content record whose u16 +168 tells the game's content layout
constexpr uint32_t layout_record_type = 311, layout_record_id = 9, expected_content_layout = 4;

// frame_times: the frame start (µs, ms, µs), the three times since it
// measured at the tick, the last limiter time (ms)
enum frame_time_slot { frame_start_us, frame_start_ms, frame_start_us_again, tick_since_us, tick_since_ms,
                       tick_since_us_again, limiter_time_ms };

// A record that cannot be found counts as an unknown layout, just like one holding another value,
// so both lead to report_content_mismatch.
int content_layout_known() {
  void* record = find_game_content_alt(layout_record_id, layout_record_type);
  return record && read_game_u16_168(record) == expected_content_layout;
}

// Stands in for run_content_setup. The start goes on afterwards and still ends in the done state,
// so the worker threads and the upkeep run after a mismatch too, with an empty skill table.
void report_content_mismatch(main_state* m, combat_context* c) {
  m->content_mismatch = 1;
  log_printf("error: content mismatch");
  add_message(get_message_log(), 9, "<c=#%s>error</c>: content mismatch", error_colour);
  m->processing_disabled = 1;
  use_empty_skill_table(c);
}

// the buffs the area buffs windows list get their skill entries now
void ensure_listed_buffs() {
  panel_registry* r = &g_panel_registry;
  if (!r->bufftable_ids || !r->panels) return;
  // The loops below only skip with continue and never return, so the lock is released on every
  // normal path; a new check must keep to that.
  EnterCriticalSection(&r->lock);
  pool_iterator it;
  for (void* item = begin_pool_forward(r->bufftable_ids, &it); item; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(r, (uint32_t) * static_cast<int32_t*>(item));
    // The size test keeps the cast below from reading past a params block that is smaller than
    // bufftable_params.
    if (!window || !window->params || window->params_size < bufftable_params_bytes) continue;
    const bufftable_params* params = static_cast<const bufftable_params*>(window->params);
    for (const uint32_t* ids : {params->buff_list_1, params->buff_list_2}) {
      uint32_t count = buff_list_length(ids);
      for (uint32_t i = 0; i < count; i++) ensure_skill_entry(ids[i], nullptr);
    }
  }
  LeaveCriticalSection(&r->lock);
}

void run_tick_upkeep(combat_context* c) {
  check_combat_end(c);
  if (g_name_request_queue.head) drain_name_requests(&g_name_request_queue);
  pace_game_tick();
  agent_record* self = get_self_agent(c);
  void* character = get_game_character(self);
  // The player is null when the character is, since get_game_player makes no call on a null
  // object.
  deliver_game_tick(self, character, get_game_player(character));
}

}  // namespace

void run_deferred_start() {
  main_state* m = &g_main_state;
  combat_context* c = &g_combat_context;
  void* context = get_game_context();
  if (!context) {
    // Passive matches neither branch of handle_game_tick, so the start is not tried again on the
    // next tick.
    m->deferred_init_state = deferred_init_passive;
    return;
  }
  build_stat_kind_table(c);
  install_message_handlers(c);
  if (content_layout_known())
    run_content_setup(c);
  else
    report_content_mismatch(m, c);
  start_worker_threads(context);
  ensure_listed_buffs();
  // Set last, so the upkeep begins with the following tick, after all the steps above.
  m->deferred_init_state = deferred_init_done;
}

uint32_t pace_game_tick() {
  main_state* m = &g_main_state;
  // While pacing is off the limiter time is left alone, so the first paced tick after a long pause
  // finds a large gap and does not sleep.
  if (!g_panel_registry.minimised || !g_settings.slowva) return 0;
  uint32_t now = timeGetTime();
  // Unsigned subtraction stays right when the 32-bit millisecond clock wraps: from 0xFFFFFFF0 to
  // 0x10 gives 32.
  uint32_t elapsed = now - (uint32_t)m->frame_times[limiter_time_ms];
  uint32_t slept = 0;
  // With the last tick at 1000 and now 1020, elapsed is 20 and the sleep 46 ms; at exactly 66 the
  // sleep is 0, and above that it is skipped, which also keeps the subtraction from wrapping.
  if (elapsed <= slow_tick_ms) {
    slept = slow_tick_ms - elapsed;
    sleep_ms((int32_t)slept);
    now = timeGetTime();
  }
  // the tick goes on now: the next one is measured from here
  m->frame_times[limiter_time_ms] = now;
  return slept;
}

void handle_frame_start(hook_context*) {
  count_hook_call(hh_frame_start);
  main_state* m = &g_main_state;
  m->game_frame_counter += 1;
  m->frame_times[frame_start_us] = get_precise_time(1000000);
  m->frame_times[frame_start_ms] = get_precise_time(1000);
  m->frame_times[frame_start_us_again] = get_precise_time(1000000);
}

void handle_game_tick(hook_context*) {
  count_hook_call(hh_game_tick);
  main_state* m = &g_main_state;
  // The frame-start slots must hold this frame's stamps by now; each difference uses the same unit
  // as the stamp it subtracts.
  m->frame_times[tick_since_us] = get_precise_time(1000000) - m->frame_times[frame_start_us];
  m->frame_times[tick_since_ms] = get_precise_time(1000) - m->frame_times[frame_start_ms];
  m->frame_times[tick_since_us_again] = get_precise_time(1000000) - m->frame_times[frame_start_us_again];
  if (m->deferred_init_state == deferred_init_pending)
    run_deferred_start();
  else if (m->deferred_init_state == deferred_init_done)
    run_tick_upkeep(&g_combat_context);
}

/*
 * Fills the global table of function pointers g_ui_hooks and counts the calls made through part of
 * it. reset_ui_hooks puts some functions into the table directly, so their calls add nothing to
 * g_ui_hook_calls here, while the default_ functions first count their hook id and then forward,
 * store or return a fixed answer. A static object runs the reset once at load, and a later call
 * restores the same table and zeroes the counts. The assertion logger at the end is independent of
 * the table.
 */
#include "ui/ui_hooks.h"

#include <windows.h>
#include <cstdio>
#include "extensions/extension_delivery.h"
#include "extensions/extension_loader.h"
#include "foundation/item_pool.h"
#include "foundation/text_log.h"
#include <cstring>
#include "foundation/string_table.h"
#include "combat/combat_context.h"
#include "ui/area_buffs.h"
#include "ui/area_stats.h"
#include "ui/detail_sources.h"
#include "ui/detail_window.h"
#include "ui/options_window.h"
#include "ui/panel_registry.h"
#include "ui/message_windows.h"
#include "ui/metrics_window.h"
#include "ui/self_stats_window.h"
#include "ui/skills_window.h"
#include "ui/squad_window.h"

ui_hooks g_ui_hooks;
volatile long g_ui_hook_calls[ui_hook_count];

namespace {

// The id indexes the array unchecked, so it must be below ui_hook_count; the interlocked add keeps
// simultaneous calls from losing a count.
void count(ui_hook_id id) { InterlockedIncrement(&g_ui_hook_calls[id]); }

void default_queue_history_refresh(agent_record*) { count(uh_queue_history_refresh); }
void default_queue_squad_graphs_refresh() {
  count(uh_queue_squad_graphs_refresh);
  // Null selects the stats worker; the result is dropped, so a caller of the hook can't tell
  // whether the refresh was queued.
  queue_squad_graphs_refresh_to(nullptr);
}
void default_load_extensions() {
  count(uh_load_extensions);
  load_extensions();
}
void default_extensions_pre_draw(main_state*) {
  count(uh_extensions_pre_draw);
  deliver_pre_draw();
}
void default_extensions_gui(main_state*, uint32_t a, uint32_t b) {
  count(uh_extensions_gui);
  deliver_imgui(a, b);
}
void default_extensions_resize(main_state*) {
  count(uh_extensions_resize);
  deliver_resize_buffers();
}
int default_skill_listed_as_buff(skill_entry*) {
  count(uh_skill_listed_as_buff);
  return 1;
}
void default_select_fight_segment(agent_record* agent, agent_fight_segment* segment) {
  count(uh_select_fight_segment);
  // Keeps the pointer itself, so the segment has to stay alive while the agent views it.
  agent->viewed_segment = segment;
}
// The history defaults act as an empty history: no first, next or selected entry, and selecting
// one only counts.
void* default_first_history_entry() {
  count(uh_first_history_entry);
  return nullptr;
}
void* default_next_history_entry(void*) {
  count(uh_next_history_entry);
  return nullptr;
}
void default_history_entry_texts(void*, const char** a, const char** b, const char** c) {
  count(uh_history_entry_texts);
  *a = *b = *c = "";
}
void* default_selected_history_entry() {
  count(uh_selected_history_entry);
  return nullptr;
}
void default_select_history_entry(void*) { count(uh_select_history_entry); }

// Defined below g_ui_hooks so that it is constructed after it; static initialisers in other source
// files may still run before the table is filled.
struct hooks_at_load {
  hooks_at_load() { reset_ui_hooks(); }
} hooks_at_load_instance;

}  // namespace

// Overwrites every entry set here, so replacements must be installed after this call.
void reset_ui_hooks() {
  ui_hooks& h = g_ui_hooks;
  h.draw_options = ::draw_options;  // in place
  h.draw_dps = draw_dps;
  h.draw_skills = draw_skills;
  h.draw_metrics = draw_metrics;
  h.draw_squad = draw_squad;
  h.draw_log = draw_log;
  h.draw_hookerr = draw_hookerr;
  h.draw_chcli = ::draw_chcli;    // in place
  h.close_chcli = ::close_chcli;  // in place
  h.draw_bufftable = ::draw_bufftable;    // in place
  h.close_bufftable = ::close_bufftable;  // in place
  h.draw_detail = ::draw_detail;        // in place
  h.close_detail = ::close_detail;      // in place
  h.destroy_detail = ::destroy_detail;  // in place
  h.queue_chcli_refresh = ::queue_chcli_refresh;  // in place
  h.queue_bufftable_refresh = ::queue_bufftable_refresh;  // in place
  h.queue_detail_refresh = ::queue_detail_refresh;  // in place
  h.queue_history_refresh = default_queue_history_refresh;
  h.queue_squad_graphs_refresh = default_queue_squad_graphs_refresh;
  h.load_extensions = default_load_extensions;
  h.extensions_pre_draw = default_extensions_pre_draw;
  h.extensions_gui = default_extensions_gui;
  h.extensions_resize = default_extensions_resize;
  h.skill_listed_as_buff = default_skill_listed_as_buff;
  h.select_fight_segment = default_select_fight_segment;
  h.set_detail_source = remember_detail_source;  // in place
  h.first_history_entry = default_first_history_entry;
  h.next_history_entry = default_next_history_entry;
  h.history_entry_texts = default_history_entry_texts;
  h.selected_history_entry = default_selected_history_entry;
  h.select_history_entry = default_select_history_entry;
  for (int i = 0; i < ui_hook_count; i++) g_ui_hook_calls[i] = 0;
}

void log_gui_assertion(const char* expression, const char* file, int line) {
  static volatile LONG reported;
  // One limit shared by all assertions: the 50th call is still logged, the 51st returns, and
  // reset_ui_hooks doesn't restart it.
  if (InterlockedIncrement(&reported) > 50) return;
  // Cuts at the last forward slash, so "a/b/c.cpp" logs as "c.cpp"; a path with only backslashes
  // is logged whole.
  const char* name = file ? strrchr(file, '/') : nullptr;
  log_printf("error: gui assertion failed: %s (%s:%d)", expression ? expression : "", name ? name + 1 : file ? file : "",
             line);
}

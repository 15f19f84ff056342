// Calls the windows, the frame pass and the drawing kit make into parts of
// the program that are not in place yet: the windows' own drawing (their
// draw, close and destroy callbacks), the refreshes the stats worker runs for
// them, the extension host's frame, pre-draw, resize and loading steps, and a
// few combat-model reads. Each is a slot of g_ui_hooks holding a default
// that does the least a player would expect (a window with its title and
// placement but an empty body; nothing queued) and counts its calls in
// g_ui_hook_calls; the parts that fill them put their routine in the slot.
#pragma once
#include <cstdint>

struct panel;
struct main_state;
struct agent_record;
struct skill_entry;
struct agent_fight_segment;

struct ui_hooks {
  // the windows' own drawing; the self stats, skills, metrics, log and
  // errors windows hold their own, the defaults of the others draw the
  // window with its title, placement and menus and an empty body
  void (*draw_options)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_dps)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_skills)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_metrics)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_squad)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_log)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_hookerr)(panel* window, uint32_t show, uint32_t in_combat);
  void (*draw_chcli)(panel* window, uint32_t show, uint32_t in_combat);
  void (*close_chcli)(panel* window);
  void (*draw_bufftable)(panel* window, uint32_t show, uint32_t in_combat);
  void (*close_bufftable)(panel* window);
  void (*draw_detail)(panel* window, uint32_t show, uint32_t in_combat);
  void (*close_detail)(panel* window);
  void (*destroy_detail)(panel* released_copy);
  // refreshes queued to the stats worker; each carries the window's state
  // block (the panel slot may hold another window by the time it runs)
  void (*queue_chcli_refresh)(void* state);
  void (*queue_bufftable_refresh)(void* state);
  void (*queue_detail_refresh)(void* state);
  void (*queue_history_refresh)(agent_record* agent);
  // the squad window's graphs, refreshed on the stats worker (the squad
  // graphs hotkey asks for it)
  void (*queue_squad_graphs_refresh)();
  // the extension host
  void (*load_extensions)();
  void (*extensions_pre_draw)(main_state* state);
  void (*extensions_gui)(main_state* state, uint32_t a, uint32_t b);
  void (*extensions_resize)(main_state* state);
  // combat-model reads and choices of the drawing kit
  int (*skill_listed_as_buff)(skill_entry* entry);
  void (*select_fight_segment)(agent_record* agent, agent_fight_segment* segment);
  // the agent's detail source (the area window its detail window came from)
  void (*set_detail_source)(agent_record* agent, void* source);
  // the fight history: first entry, the next one, its three texts, the
  // selected one and the selection (null: the current fight)
  void* (*first_history_entry)();
  void* (*next_history_entry)(void* entry);
  void (*history_entry_texts)(void* entry, const char** start, const char** duration, const char** name);
  void* (*selected_history_entry)();
  void (*select_history_entry)(void* entry);
};

enum ui_hook_id {
  uh_draw_options, uh_draw_dps, uh_draw_skills, uh_draw_metrics, uh_draw_squad, uh_draw_log, uh_draw_hookerr,
  uh_draw_chcli, uh_close_chcli, uh_draw_bufftable, uh_close_bufftable, uh_draw_detail, uh_close_detail,
  uh_destroy_detail, uh_queue_chcli_refresh, uh_queue_bufftable_refresh, uh_queue_detail_refresh,
  uh_queue_history_refresh, uh_load_extensions, uh_extensions_pre_draw, uh_extensions_gui, uh_extensions_resize,
  uh_skill_listed_as_buff, uh_select_fight_segment, uh_set_detail_source, uh_first_history_entry, uh_next_history_entry,
  uh_history_entry_texts, uh_selected_history_entry, uh_select_history_entry, uh_queue_squad_graphs_refresh,
  ui_hook_count,
};

extern ui_hooks g_ui_hooks;
extern volatile long g_ui_hook_calls[ui_hook_count];

// Puts every slot back to its default and zeroes the counts.
void reset_ui_hooks();

// The add-on's end of the GUI library's assertions: the failure goes to the
// text log (at most 50 lines a run) and the frame goes on.
void log_gui_assertion(const char* expression, const char* file, int line);

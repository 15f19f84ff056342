// What the numbered area windows (area stats "chcli" N and area buffs
// "bufftable" N) share: their place in the id lists, the close callback's
// section handling, the refreshes on the stats worker that carry the
// window's state block (never its slot, which another window may hold by
// the time the work runs), and the small text and menu pieces their draws
// and context menus are made of.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "imgui.h"
#include "foundation/appearance.h"

struct agent_record;
struct item_pool;
struct panel;

// ---- the id lists ----

// The window whose id sits at this 0-based position of the list, or none.
panel* area_window_at(item_pool* ids, uint32_t position);
// The id at this 0-based position of the list, or -1.
int32_t area_id_at(item_pool* ids, int32_t position);

// The close callback's work for either kind: the window leaves its list
// (under the combat context's agent lock); a window deleted in the options
// window loses its "panel_" + name section (the name as UTF-16, at most 64
// characters), any other is saved.
void close_area_window(panel* window, item_pool* ids, void** list_node, int removed);

// ---- refreshes on the stats worker ----

// 1 for a worker handle that can take an APC.
int stats_worker_ready(HANDLE worker);

// What the shared refresh walks need of a kind of area window.
struct area_refresh_kind {
  item_pool* (*ids)();                    // the kind's id list (it may not exist yet)
  int (*is_window)(panel* window);        // a live window of the kind, with its blocks
  uint32_t (*interval_ms)(panel* window); // how old its data may get in the periodic pass
  uint64_t* (*last_refresh)(void* state); // the state block's last-refresh time
  // the refresh of a window still owning the state block it was asked for
  void (*refresh)(panel* window, void* state, uint32_t count, agent_record** players);
  PAPCFUNC apc;                           // the queued refresh (argument: the state block)
  int one_now;                            // 1: one time for the whole pass, else read per window
};

// Queues the kind's APC with every window's state block, in list order.
void queue_area_window_refreshes(const area_refresh_kind& kind, HANDLE worker);
// The periodic pass (list order): each window whose interval has passed is
// refreshed with the collected players, then the worker yields as long as
// the refresh took. A window released during the pass is found no more.
void refresh_area_windows(const area_refresh_kind& kind, uint32_t count, agent_record** players);
// The live window owning the state block (the caller holds the registry lock).
panel* area_window_of_state(const area_refresh_kind& kind, const void* state);

// ---- drawing and menu pieces ----

inline ImVec4 colour_of(const colour_row& row, float alpha) { return ImVec4(row[0], row[1], row[2], alpha); }
inline ImVec4 colour_of(const colour_row& row) { return ImVec4(row[0], row[1], row[2], row[3]); }
// Text at a place of the window, in a colour.
void text_at(float x, float y, const ImVec4& colour, const char* text);
// Text in CCOL_MGREY (the menus' headings).
void grey_text(const char* text);
// A tooltip on the last item while it is hovered.
void hover_tip(const char* text);
void hover_tip(uint32_t text_id);
// "%s###id": a UI text shown with a fixed id.
struct labelled {
  char text[160];
  labelled(uint32_t text_id, const char* id);
};
// Menu inputs sized by the font (width factor x font size, rounded up).
int menu_input_int(uint32_t text_id, float width_factor, int32_t* value);
void menu_input_float2(uint32_t text_id, const char* id, const char* format, float* values);
void menu_input_text(uint32_t text_id, const char* id, char* buffer, size_t bytes, float width_factor);

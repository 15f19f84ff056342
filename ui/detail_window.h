// The agent detail window: everything known about one agent's current (or
// selected) fight. A summary column of rates and percentages, the time graph
// (ui/detail_graphs.h) and, below it, a list of the agent's skills, buffs,
// buff applications by subgroup, targets or combat log lines. Every agent has
// at most one; it is a temporary "detail" panel opened from an area window's
// row (or the "details" hotkey) and released when closed. The hover detail
// window is one more, never shown: agent tooltips point it at the hovered
// agent and the area windows' tooltip extras draw from its data.
//
// The data is rebuilt on the stats worker (every 950 ms for an open window,
// and on request) off to the side and swapped in under the agent's own lock,
// which the draw holds while it reads. A queued request names its window by
// its state block and the block's serial, so a request for a window released
// since (whose block may be freed, or made again for another window) does
// nothing.
#pragma once
#include <windows.h>
#include <cstdint>

struct panel;
struct agent_record;
struct combat_context;

// the panel's callbacks
void draw_detail(panel* window, uint32_t show, uint32_t in_combat);
void close_detail(panel* window);
void destroy_detail(panel* released_copy);

// The refresh on request: the APC's argument is a request block that names
// the window; it frees the block.
void CALLBACK refresh_detail_apc(ULONG_PTR request);
// Queues refresh_detail_apc on the stats worker for the window owning the
// state block (nothing when the worker is not running).
void queue_detail_refresh(void* state);
// The same for every detail window, in the open-window list's order.
void queue_detail_refreshes(HANDLE worker);
// The stats worker's periodic pass over the open detail windows.
void refresh_detail_windows(combat_context* ctx);

// Agent removal and return: the window shows "Agent was removed" while its
// agent is gone, and follows the agent's record again when the agent comes
// back with the same id (1 then).
void unlink_detail_window(void* window);
int relink_detail_window(void* window, agent_record* agent);

// Parts of the draw (inside the agent's lock, on the render thread).
// The log tab; returns the lines drawn.
uint32_t draw_detail_log(panel* window, const char* filter);
void draw_detail_menu(panel* window);
void draw_detail_summary(panel* window);

// A new window's serial.
uint64_t next_detail_serial();

// The hover detail window's data changes under this lock: agent tooltips
// hold it from pointing the window at their agent until their extra lines
// are drawn, and the refresh holds it while it swaps the hover window's
// results in (the tooltip's agent may change under a running refresh).
void enter_hover_detail();
void leave_hover_detail();

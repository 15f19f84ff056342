/*
 * Draws the window that shows one agent's fight and rebuilds its data off to the side. A refresh
 * runs in three steps: take_inputs copies the inputs under the registry lock, build_results
 * computes with that lock released, and publish swaps the results in if the window is still the
 * same and shows the same agent. Requests carry a state block and its serial, not a window, so one
 * that outlives its window is dropped. The draw holds the agent's lock while it reads the tables
 * and series, the lock publish swaps under, except that the hover window has a lock of its own.
 */
#include "ui/detail_window.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/breakdowns.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_text.h"
#include "combat/fight_history.h"
#include "combat/fight_summary.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/stat_kinds.h"
#include "combat/view_hooks.h"
#include "combat/worker_passes.h"
#include "combat/worker_threads.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "ui/area_windows.h"
#include "ui/detail_graphs.h"
#include "ui/detail_state.h"
#include "ui/drawing_kit.h"
#include "ui/panel_registry.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

namespace {

combat_context* ctx() { return &g_combat_context; }

constexpr uint32_t text_bytes = 384;    // filters and log lines
// The log buffer is 120 * 384 = 46080 bytes. draw_detail_log clamps its limit to this count, so
// raising one without the other would write past the block.
constexpr int32_t log_line_count = 120;
// The least time between two periodic refreshes of one window. Refreshes queued by a click or a
// menu change do not check it.
constexpr uint32_t refresh_interval_ms = 950;

// Starts at zero and is incremented before use, so the first serial handed out is 1 and a
// zero-filled block that has no serial yet matches no numbered request.
volatile LONG64 serial_counter;

// The constructor readies the critical section during static initialisation, so enter_hover_detail
// needs no first-use check.
struct hover_lock_holder {
  CRITICAL_SECTION lock;
  hover_lock_holder() { InitializeCriticalSectionAndSpinCount(&lock, 0x10000); }
} hover_lock;

// A queued refresh: the window's state block and the serial it had.
struct detail_request {
  void* state;
  uint64_t serial;
};

int is_hover_state(const detail_state* s) { return s->number == detail_hover_number; }

// The live detail window whose state block this is, with this serial; the
// caller holds the registry lock.
panel* live_detail_window(void* state, uint64_t serial) {
  // The pointer alone proves little, because a request may be older than the window that now owns
  // the block. The name and block size are checked before the serial is read, since only a detail
  // window's block has a serial at that place.
  panel* window = find_panel_by_state(&g_panel_registry, state);
  if (!window || !window->name || strcmp(window->name, "detail") != 0) return nullptr;
  detail_state* s = detail_state_of(window);
  return s && s->serial == serial ? window : nullptr;
}

// Reads the serial from the block, so the state must be alive when the request is made. Afterwards
// the pointer is only looked up in the registry, not followed, until live_detail_window accepts
// it.
detail_request* new_request(void* state) {
  detail_request* r = static_cast<detail_request*>(alloc_bytes(sizeof(detail_request)));
  r->state = state;
  r->serial = static_cast<detail_state*>(state)->serial;
  return r;
}

void queue_request(HANDLE worker, void* state) {
  detail_request* r = new_request(state);
  // A queued request belongs to refresh_detail_apc, which frees it. When the APC cannot be queued
  // nobody else will, so it is freed here.
  if (!QueueUserAPC(refresh_detail_apc, worker, reinterpret_cast<ULONG_PTR>(r))) free_bytes(r);
}

// ---- the refresh ----

// Everything one refresh builds, off to the side of the window's state.
struct detail_results {
  detail_inputs in;
  skill_breakdown skill_rows;
  target_breakdown target_rows;
  subgroup_breakdown subgroup_rows;
  damage_summary summary;
  fight_summary fight;
  damage_series damage;
  skill_series skill;
  buff_series buff;
  target_series target;
  // Remembered from take_inputs so that publish picks the matching lock: the hover lock for the
  // hover window, the agent's lock for the others.
  int hover;
};

// The window's inputs, when the block still is that window's and it shows
// an agent.
int take_inputs(void* state, uint64_t serial, detail_results* r) {
  // Returns 0 when the window is gone, was replaced, or shows no agent. Nothing has been allocated
  // by then, so refresh_state can return without freeing.
  panel_registry* registry = &g_panel_registry;
  int taken = 0;
  EnterCriticalSection(&registry->lock);
  if (panel* window = live_detail_window(state, serial)) {
    detail_state* s = static_cast<detail_state*>(window->state);
    r->hover = is_hover_state(s);
    // Tooltips point the hover window at another agent at any moment, so its agent and the inputs
    // that go with it are read together under the hover lock.
    if (r->hover) enter_hover_detail();
    if (s->agent && s->agent != ctx()->null_agent) {
      read_detail_inputs(s, &r->in);
      // The fresh tables start zeroed, so the window's capacities are carried over for the
      // builders. They go back into the window with the swap.
      r->target_rows.capacity = s->target_rows.capacity;
      r->subgroup_rows.capacity = s->subgroup_rows.capacity;
      taken = 1;
    }
    if (r->hover) leave_hover_detail();
  }
  LeaveCriticalSection(&registry->lock);
  return taken;
}

void build_results(detail_results* r) {
  agent_record* agent = r->in.agent;
  int squad = r->in.squad_mode != 0;
  uint8_t mask = r->in.mask;
  // The order matters: the skill rows are counted, then built, and the fight summary reads both
  // those rows and the damage summary computed before it.
  count_distinct_skills(&r->skill_rows, agent, squad);
  build_skill_breakdown(&r->skill_rows, agent, squad, mask);
  compute_damage_summary(nullptr, agent, mask, 0, squad, &r->summary);
  compute_fight_summary(agent, r->skill_rows.rows[side_out_foe], r->skill_rows.rows[side_in_foe], &r->summary,
                        r->skill_rows.built_capacity, &r->fight, squad, mask);
  build_target_breakdown(&r->target_rows, agent, squad, mask);
  build_subgroup_breakdown(&r->subgroup_rows, agent, squad, mask);
  compute_damage_series(r->in, &r->damage);
  // A series with nothing selected is not computed and stays a null block. swap_results tests the
  // same copied inputs, so such a block never replaces one in the window.
  if (r->in.selected_skill) compute_skill_series(r->in, &r->skill);
  if (r->in.selected_buff) compute_buff_series(r->in, &r->buff);
  if (r->in.graph_target) compute_target_series(r->in, &r->target);
}

void swap_results(detail_state* s, detail_results* r) {
  // Stored along with the rows it was used for, so the title's coverage notes and the log's event
  // filter follow the mask of the data on show, not that of a refresh still running.
  s->exclusion_mask = r->in.mask;
  std::swap(s->skill_rows, r->skill_rows);
  std::swap(s->target_rows, r->target_rows);
  std::swap(s->subgroup_rows, r->subgroup_rows);
  // A plain copy is enough here, as free_results has nothing to release for the summary. The
  // tables and the fight summary own blocks, so they are swapped and the old blocks leave with the
  // results.
  s->summary = r->summary;
  std::swap(s->fight, r->fight);
  swap_damage_series(s, &r->damage);
  if (r->in.selected_skill) swap_skill_series(s, &r->skill);
  if (r->in.selected_buff) swap_buff_series(s, &r->buff);
  if (r->in.graph_target) swap_target_series(s, &r->target);
}

// Into the window, when it still is the window the inputs came from and it
// still shows that agent; otherwise the results are dropped.
void publish(void* state, uint64_t serial, detail_results* r) {
  panel_registry* registry = &g_panel_registry;
  // The registry lock is held across the swap so that the window found stays the one checked. The
  // agent's lock is taken inside it, the same order as in relink_detail_window; taking them the
  // other way round elsewhere could make two threads wait for each other.
  EnterCriticalSection(&registry->lock);
  if (panel* window = live_detail_window(state, serial)) {
    detail_state* s = static_cast<detail_state*>(window->state);
    if (r->hover) {
      enter_hover_detail();
      if (s->agent == r->in.agent) swap_results(s, r);
      leave_hover_detail();
    } else {
      lock_agent(r->in.agent);
      // The window may have been pointed at another agent during the build. The comparison is made
      // under the lock, so the agent cannot pass the check and then be changed by
      // unlink_detail_window before the swap.
      if (s->agent == r->in.agent) swap_results(s, r);
      unlock_agent(r->in.agent);
    }
  }
  LeaveCriticalSection(&registry->lock);
}

// What the results hold after the swap: the window's previous data, or the
// new data nobody took.
void free_results(detail_results* r) {
  // Runs after publish has let go of its locks, so the drawing thread does not wait for the old
  // tables to be freed.
  free_breakdown_tables(&r->skill_rows);
  free_breakdown_tables(&r->target_rows);
  free_breakdown_tables(&r->subgroup_rows);
  release_fight_summary(&r->fight);
  free_damage_series(&r->damage);
  free_skill_series(&r->skill);
  free_buff_series(&r->buff);
  free_target_series(&r->target);
}

void refresh_state(void* state, uint64_t serial) {
  detail_results r;
  // Zeroing matters for the cleanup: series that were not built must be null when free_results
  // reaches them, and the tables start without blocks.
  memset(&r, 0, sizeof r);
  if (!take_inputs(state, serial, &r)) return;
  build_results(&r);
  publish(state, serial, &r);
  free_results(&r);
}

// ---- drawing helpers ----

ImVec4 lists_ink(uint32_t row) { return colour_of(g_colour_tables.lists[row]); }

void text_in(const ImVec4& colour, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor(1);
}

// The times are unsigned, so a start later than the end would wrap to a huge span; it gives 0
// instead. From 10000 to 12500 gives 2.5.
float non_negative_seconds(uint64_t from, uint64_t to) { return to > from ? (float)(to - from) / 1000.0f : 0.0f; }

// The link must hold from both sides. An agent whose detail_window names another window counts as
// not shown, and the draw then prints a notice in place of the data.
agent_record* shown_agent(panel* window, detail_state* s) {
  agent_record* a = s->agent;
  if (!a || a == ctx()->null_agent || a->detail_window != window) return nullptr;
  return a;
}

// Builds the name, the coverage notes and the time span into the title. With no agent, or with one
// linked to another window, the name stays "0".
void build_title(panel* window, detail_state* s) {
  agent_record* a = s->agent;
  char name[64] = "0";
  if (a && a->detail_window == window) {
    const char* own = a->name ? a->name : "";
    if (a->kind == agent_kind_player) snprintf(name, sizeof name, "%s", own);
    else
      snprintf(name, sizeof name, "%s (%lu%s)", own, (unsigned long)get_species_id(a),
               a->kind == agent_kind_gadget ? " gadget" : "");
  }
  char range[panel_text_bytes] = "";
  if (a && a->in_squad) {
    combat_context* c = ctx();
    fight_view view;
    g_view_hooks.get_fight_view(a, &view, s->squad_mode != 0);
    // Selected ranges are given relative to the oldest stored event, or to the view's start when
    // there is none. With the oldest event at 10000 and a range from 12000 to 15000, the title
    // shows the spans for 2 and 5 seconds.
    uint64_t first = view.start_ms;
    pool_iterator it;
    if (const combat_event* oldest =
            view.events ? static_cast<const combat_event*>(begin_pool_forward(view.events, &it)) : nullptr)
      first = oldest->ev.time;
    append_coverage_notes(range, s->squad_mode != 0, s->exclusion_mask != 0, 0);
    append_title(range, " ");
    // In squad mode the range is the context's and counts only when both ends are set. Otherwise
    // it is the agent's own, where a nonzero end is enough.
    int selected = s->squad_mode ? (c->view_window[0] && c->view_window[1]) : a->view_window[1] != 0;
    char part[text_bytes];
    if (selected) {
      uint64_t from = s->squad_mode ? view.start_ms : a->view_window[0];
      uint64_t to = s->squad_mode ? view.end_ms : a->view_window[1];
      char start_text[64], end_text[64];
      format_duration(non_negative_seconds(first, from), start_text, sizeof start_text, 0, 0, 1);
      format_duration(non_negative_seconds(first, to), end_text, sizeof end_text, 0, 0, 1);
      snprintf(part, sizeof part, "(%s: %s - %s)", get_ui_text(955), start_text, end_text);
    } else {
      char length[64];
      format_duration(non_negative_seconds(view.start_ms, view.end_ms), length, sizeof length, 0, 0, 1);
      snprintf(part, sizeof part, "(%s: %s)", get_ui_text(613), length);
    }
    append_title(range, part);
  }
  // ImGui takes the window's identity from "###" onwards, so the text before it can change each
  // frame without the window losing its place or size.
  snprintf(window->title, panel_text_bytes, "%s%s###%s%u", name, range, window->name, s->number);
}

struct title_button {
  uint32_t text_id;
  uint32_t tooltip_id;
};
// The position in this table is the button number that button_selected and button_clicked switch
// on, so a change of order must be made in all three. Buttons 0 to 4 choose the list, 5 and 6 the
// direction, 7 and 8 the friendly view.
const title_button title_buttons[9] = {{1028, 678}, {1029, 689}, {1162, 1161}, {1030, 679}, {1031, 680},
                                       {1019, 904}, {1018, 670}, {1032, 953}, {676, 954}};

int button_selected(const detail_state* s, int i) {
  switch (i) {
    case 0: return s->tab == 0 && !s->show_buffs;
    case 1: return s->tab == 0 && s->show_buffs;
    case 2: return s->tab == 3;
    case 3: return s->tab == 1;
    case 4: return s->tab == 2;
    case 5: return !s->incoming;
    case 6: return s->incoming != 0;
    case 7: return !s->friendly;
    default: return s->friendly != 0;
  }
}

void button_clicked(detail_state* s, int i) {
  // Buttons follow the order on screen and not the tab numbers: button 2 opens tab 3, button 3 tab
  // 1 and button 4 tab 2. Buttons 0 and 1 share tab 0 and differ in show_buffs.
  static const uint8_t tabs[5] = {0, 0, 3, 1, 2};
  if (i < 5) {
    s->tab = tabs[i];
    s->show_buffs = i == 1 ? 1 : 0;
    // Changing the list needs no refresh, because a refresh builds the tables for every tab.
    // Direction and friendly are inputs of the graph series, so those buttons go on to queue one.
    return;
  }
  if (i < 7) s->incoming = i == 6 ? 1 : 0;
  else s->friendly = i == 8 ? 1 : 0;
  g_ui_hooks.queue_detail_refresh(s);
}

// The list and view switches in the title bar, right-aligned by the width
// they took the frame before.
void draw_title_buttons(detail_state* s, ImVec2 p, ImVec2 available) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // Kept in a local because buttons_width is written before the clip rectangle is popped; testing
  // the field again could unbalance the push and pop. In the first frame the width is still 0, so
  // the row starts at the right edge under the normal clipping and is only measured.
  int clipped = s->buttons_width != 0;
  if (clipped) ImGui::PushClipRect(ImVec2(0, 0), ImVec2(20000, 20000), false);
  float x = p.x + available.x - s->buttons_width;
  // Steps up from the content start into the title bar, which lies outside the content's clipping.
  // That is why the wide clip rectangle is pushed once the row can be placed.
  float y = p.y - (ImGui::GetTextLineHeight() + style.FramePadding.y + style.WindowPadding.y);
  ImVec4 button = style.Colors[ImGuiCol_Button];
  button.w /= 2;
  ImGui::PushStyleColor(ImGuiCol_Button, button);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(scale_by_font_size(0.3f), 0));
  float padding = ImGui::GetStyle().FramePadding.x;
  float first_x = x, last_width = 0;
  for (int i = 0; i < 9; i++) {
    ImGui::SetCursorPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(button_selected(s, i) ? CCOL_WHITE : CCOL_LGREY));
    char label[48];
    // The "###dtb" suffix gives the button an identity free of its text, so two equal labels do
    // not clash and a change of language does not make it a new button.
    snprintf(label, sizeof label, "%s###dtb%d", get_ui_text(title_buttons[i].text_id), i);
    int clicked = ImGui::Button(label, ImVec2(0, 0));
    ImGui::PopStyleColor(1);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", get_ui_text(title_buttons[i].tooltip_id));
    if (clicked) button_clicked(s, i);
    last_width = ImGui::GetItemRectSize().x;
    x += last_width + padding;
    if (i == 4 || i == 6) x += 3 * padding;
  }
  // one more step after "f", holding the row's width with a dummy
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::Dummy(ImVec2(scale_by_font_size(2), 1));
  x += last_width + padding;
  // Includes the extra step and the gaps, so next frame's row starts just as far left of the edge
  // as it reached this time.
  s->buttons_width = x - first_x;
  if (clipped) ImGui::PopClipRect();
  ImGui::PopStyleVar(1);
  ImGui::PopStyleColor(1);
  // Puts the cursor back at the content start, so the buttons leave no trace in the layout below.
  ImGui::SetCursorPos(p);
}

// Draws the list of the current tab from tables that publish may swap, so the caller must hold the
// agent's lock. The sorted arrays point at rows in those tables and are freed after drawing,
// before the lock is released.
void draw_list(panel* window, detail_state* s, agent_record* agent) {
  // Buff rows do not use the friendly choice, so the flag is dropped for them both when the table
  // is selected and when it is drawn.
  uint32_t friend_flag = s->show_buffs ? 0 : s->friendly;
  uint32_t index_flag = s->no_index ? 0 : kit_index_column;
  uint32_t count = 0;
  switch (s->tab) {
    case 3: {
      subgroup_row* table = select_row_pair(s->incoming, &s->subgroup_rows, &count);
      if (subgroup_row** rows = sorted_rows(table, count, compare_rows_by_total)) {
        draw_subgroup_bars(rows, count, agent, &s->subgroup_hover, 0, index_flag, s->squad_mode != 0);
        free_bytes(rows);
      }
      break;
    }
    case 2:
      draw_detail_log(window, s->log_filter);
      break;
    case 1: {
      target_row* table = select_row_quad(s->incoming, friend_flag, &s->target_rows, &count);
      if (target_row** rows = sorted_rows(table, count, compare_rows_by_pair_sum)) {
        draw_target_table(rows, count, s->summary.seconds, agent, &s->target_hover, s->target_filter, 0,
                          (friend_flag ? kit_index_friend_row : 0) | index_flag);
        free_bytes(rows);
      }
      break;
    }
    default: {
      skill_row* table = select_row_quad(s->incoming, friend_flag, &s->skill_rows, &count);
      if (skill_row** rows = sorted_rows(table, count, s->show_buffs ? compare_skill_rows_by_damage
                                                                     : compare_skill_rows_by_kind)) {
        uint32_t flags = (s->show_buffs ? kit_buff_mode : 0) | (friend_flag ? kit_index_friend_row : 0) |
                         index_flag | (s->hidden_buffs ? kit_unlisted_buffs : 0);
        draw_skill_table(rows, count, s->summary.seconds, agent, &s->skill_hover, s->skill_filter, 0, flags,
                         s->squad_mode != 0);
        free_bytes(rows);
      }
      break;
    }
  }
}

// ---- the summary column ----

// A row of the summary: its label, its value, and whether it is hovered.
int summary_row(uint32_t label_id, const char* format, float value) {
  // The row is always drawn, and the result only tells whether to open a tooltip. Callers
  // therefore put this call first in a condition, or the row would vanish whenever the other test
  // fails.
  draw_label_float("%s", get_ui_text(label_id), format, &value, ImGui::GetStyle().ItemSpacing.x);
  return ImGui::IsItemHovered();
}

const char* name_of(agent_record* agent) { return agent && agent->name ? agent->name : ""; }

void dps_row(uint32_t label_id, const summary_half& half, float seconds) {
  // Divides by seconds as given, so the caller must pass more than zero; draw_detail_summary
  // passes at least 1. A strike of 9000 and a condition of 3000 over 60 seconds give 200.
  float total = half.strike + half.condition;
  char text[64];
  format_number(total / seconds, text, sizeof text, 1, 0);
  label_value(get_ui_text(label_id), text, total == 0, ImGui::GetStyle().ItemSpacing.x);
  if (!ImGui::IsItemHovered()) return;
  begin_sized_tooltip(0);
  damage_parts parts = {half.strike, half.condition, half.minion_damage, half.shielded};
  draw_damage_split_tooltip(total, seconds, &parts);
  ImGui::EndTooltip();
}

void ratio_tooltip(agent_record* agent, float percent, float total, float minion_percent, float minion_total) {
  begin_sized_tooltip(0);
  draw_ratio_tooltip(name_of(agent), percent, total, minion_percent, minion_total);
  ImGui::EndTooltip();
}

// The divisor is at least 1, so a half without hits gives 0 and not a division by zero. 3 of 12
// gives 25.
float percent_of(float part, float whole) { return part / (whole > 1 ? whole : 1) * 100; }

}  // namespace

// ---- serials and the hover lock ----

uint64_t next_detail_serial() { return (uint64_t)InterlockedIncrement64(&serial_counter); }
// Guards the hover window's agent and results in place of the agent's lock, since its agent can
// change under a running refresh.
void enter_hover_detail() { EnterCriticalSection(&hover_lock.lock); }
void leave_hover_detail() { LeaveCriticalSection(&hover_lock.lock); }

// ---- refresh entry points ----

void CALLBACK refresh_detail_apc(ULONG_PTR argument) {
  // The worker's end of queue_request: the request is owned here and is freed whether or not the
  // refresh found its window.
  detail_request* r = reinterpret_cast<detail_request*>(argument);
  if (!r) return;
  refresh_state(r->state, r->serial);
  free_bytes(r);
}

void queue_detail_refresh(void* state) {
  // Does nothing for a null state or while the worker is not ready. Otherwise it only queues and
  // takes no registry lock itself, so the menu can call it while draw_detail holds the agent's
  // lock.
  HANDLE worker = g_worker_state.stats_worker;
  if (state && stats_worker_ready(worker)) queue_request(worker, state);
}

void queue_detail_refreshes(HANDLE worker) {
  panel_registry* registry = &g_panel_registry;
  if (!stats_worker_ready(worker) || !registry->detail_ids) return;
  // while its id is listed, a window's block is alive: its close takes the
  // id out under this lock before the window is released
  lock_pool(registry->detail_ids);
  pool_iterator it;
  for (void* item = begin_pool_forward(registry->detail_ids, &it); item; item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
    if (window && window->in_use && detail_state_of(window)) queue_request(worker, window->state);
  }
  unlock_pool(registry->detail_ids);
}

// The periodic pass: it first lists the open windows under the registry lock, then refreshes them
// one at a time without it. Windows may close in between, which is why the list holds serials and
// each entry is looked up again.
void refresh_detail_windows(combat_context* c) {
  panel_registry* registry = &g_panel_registry;
  if (!registry->detail_ids || !registry->panels) return;
  EnterCriticalSection(&registry->lock);
  uint32_t capacity = count_pool_items(registry->detail_ids);
  // One entry more than counted, so an empty pool does not ask for zero bytes. The loop also stops
  // at the counted capacity, which keeps the writes inside the block.
  detail_request* windows = static_cast<detail_request*>(alloc_bytes((capacity + 1) * sizeof(detail_request)));
  uint32_t n = 0;
  pool_iterator it;
  for (void* item = begin_pool_forward(registry->detail_ids, &it); item && n < capacity;
       item = step_pool_forward(&it)) {
    panel* window = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
    if (detail_state* s = window && window->in_use ? detail_state_of(window) : nullptr) windows[n++] = {s, s->serial};
  }
  LeaveCriticalSection(&registry->lock);

  uint32_t now = get_tick_ms();
  for (uint32_t i = 0; i < n; i++) {
    int due = 0;
    EnterCriticalSection(&registry->lock);
    if (panel* window = live_detail_window(windows[i].state, windows[i].serial)) {
      detail_state* s = static_cast<detail_state*>(window->state);
      // The interval is tested last, so a hidden window or one without an agent does not reach the
      // refresh clock.
      due = window->visible && s->agent && s->agent != c->null_agent &&
            panel_refresh_due(&s->last_refresh, refresh_interval_ms, now);
    }
    LeaveCriticalSection(&registry->lock);
    // Skipped only after the registry lock is released; refresh_state takes that lock itself in
    // short stretches around a build that may be long.
    if (!due) continue;
    uint64_t start = get_precise_time(1000);
    refresh_state(windows[i].state, windows[i].serial);
    yield_after_refresh(start);
  }
  free_bytes(windows);
}

// ---- removal and return of the agent ----

void unlink_detail_window(void* argument) {
  // the caller holds the agent's lock: while the agent links the window, the
  // window is open
  detail_state* s = detail_state_of(static_cast<panel*>(argument));
  // The window keeps its agent_id while its agent becomes the null agent. relink_detail_window
  // looks for just this pair to give the window back when an agent with that id returns.
  if (s && !is_hover_state(s)) s->agent = ctx()->null_agent;
}

int relink_detail_window(void* argument, agent_record* agent) {
  panel* window = static_cast<panel*>(argument);
  panel_registry* registry = &g_panel_registry;
  if (!window || !agent || !registry->panels) return 0;
  int linked = 0;
  EnterCriticalSection(&registry->lock);
  // the saved pointer may name a slot released since, or taken by another window
  panel* live = find_panel_by_id(registry, window->id);
  detail_state* s = live == window && window->in_use && window->name && strcmp(window->name, "detail") == 0
                        ? detail_state_of(window)
                        : nullptr;
  // Only a window that was unlinked and waits for this very id is taken. One that has since been
  // pointed at another agent keeps it, and the caller gets 0.
  if (s && !is_hover_state(s) && s->agent_id == agent->id && s->agent == ctx()->null_agent) {
    lock_agent(agent);
    s->agent = agent;
    unlock_agent(agent);
    linked = 1;
  }
  LeaveCriticalSection(&registry->lock);
  return linked;
}

// ---- the window ----

void close_detail(panel* window) {
  detail_state* s = detail_state_of(window);
  if (!s) return;
  agent_record* a = s->agent;
  if (a && a != ctx()->null_agent) {
    lock_agent(a);
    // Another window may have taken the agent over since. Its link and the selected range are then
    // left alone.
    if (a->detail_window == window) {
      a->detail_window = nullptr;
      // a selected range ends with the window
      a->view_window[0] = a->view_window[1] = 0;
    }
    unlock_agent(a);
  }
  // The hover window's list_node points at its own number and not into the pool, so it must not be
  // removed there. Clearing the pointer afterwards makes a second close skip this step.
  if (s->list_node && !is_hover_state(s)) {
    item_pool* ids = g_panel_registry.detail_ids;
    lock_pool(ids);
    *s->list_node = (int32_t)s->number;
    remove_pool_item(ids, s->list_node);
    unlock_pool(ids);
    s->list_node = nullptr;
  }
}

// Frees the blocks the state owns but takes no lock, so no refresh or draw may still be able to
// reach the state. Unlinking the agent and the id list is close_detail's part.
void destroy_detail(panel* copy) {
  detail_state* s = detail_state_of(copy);
  if (!s) return;
  char** texts[4] = {&s->log_lines, &s->skill_filter, &s->target_filter, &s->log_filter};
  for (char** t : texts) {
    if (*t) free_bytes(*t);
    *t = nullptr;
  }
  free_breakdown_tables(&s->skill_rows);
  free_breakdown_tables(&s->target_rows);
  free_breakdown_tables(&s->subgroup_rows);
  release_fight_summary(&s->fight);
  free_detail_series(s);
}

void draw_detail(panel* window, uint32_t, uint32_t) {
  detail_state* s = detail_state_of(window);
  if (!s || !(window->visible & 0xFF)) return;
  // The text buffers are made by the first visible draw, before the menu or the log can use them.
  // Until then they are null, which draw_detail_log and destroy_detail allow for.
  if (!s->log_lines) s->log_lines = static_cast<char*>(alloc_bytes(log_line_count * text_bytes));
  char** filters[3] = {&s->skill_filter, &s->target_filter, &s->log_filter};
  for (char** f : filters)
    if (!*f) *f = static_cast<char*>(alloc_bytes(text_bytes));

  build_title(window, s);
  ImGui::SetNextWindowSizeConstraints(
      ImVec2(scale_by_font_size(50.8f), ImGui::GetTextLineHeight() + scale_by_line_height(22)), ImVec2(6000, 4000));
  if (!begin_panel_window(window, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
    // ImGui wants End after Begin even when the window is collapsed or clipped, so each early
    // return from here on calls it.
    ImGui::End();
    return;
  }
  store_panel_rect(window);
  draw_detail_menu(window);

  agent_record* agent = shown_agent(window, s);
  if (!agent) {
    text_in(core_row_colour(CCOL_LGREY), get_ui_text(614));
    ImGui::End();
    return;
  }
  if (!agent->in_squad) {
    text_in(core_row_colour(CCOL_LRED), get_ui_text(313));
    ImGui::End();
    return;
  }

  ImVec2 p = ImGui::GetCursorPos();
  draw_title_buttons(s, p, ImGui::GetContentRegionAvail());

  // Held from the summary through the list, so the three parts show the same refresh and no table
  // is swapped out while its rows are being drawn.
  lock_agent(agent);
  ImGui::BeginChild("###summary", ImVec2(scale_by_font_size(13.5f), 0), false,
                    ImGuiWindowFlags_AlwaysVerticalScrollbar);
  draw_detail_menu(window);
  draw_detail_summary(window);
  ImGui::EndChild();

  ImVec2 origin;
  float height = 0;
  draw_detail_graph(window, p, &origin, &height);

  ImGui::Spacing();
  // The list starts at the graph's left edge, below its height plus two item spacings, so the
  // graph must be drawn first to supply both values.
  ImGui::SetCursorPos(ImVec2(origin.x, p.y + height + 2 * ImGui::GetStyle().ItemSpacing.y));
  ImGui::BeginChild("###list", ImVec2(0, scale_by_line_height(10)), false,
                    ImGuiWindowFlags_AlwaysAutoResize | (s->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0));
  draw_list(window, s, agent);
  draw_detail_menu(window);
  ImGui::EndChild();
  unlock_agent(agent);
  ImGui::End();
}

// Formats the newest matching events into log_lines, then draws them newest first and returns
// their number. The event pool and the buffer are read without locking here, so the caller holds
// the agent's lock.
uint32_t draw_detail_log(panel* window, const char* filter) {
  detail_state* s = detail_state_of(window);
  agent_record* agent = s ? s->agent : nullptr;
  if (!s || !agent || !s->log_lines) return 0;
  fight_view view;
  g_view_hooks.get_fight_view(agent, &view, s->squad_mode != 0);
  // Without a selected range the end is left open, so events later than the view's end are still
  // listed.
  uint64_t window_ms[2] = {view.start_ms, agent->view_window[1] ? view.end_ms : UINT64_MAX};
  // 0 means the full 120 lines, a negative number none, and a larger one such as 500 is cut to
  // 120.
  int32_t limit = s->max_lines == 0 ? log_line_count : s->max_lines < 0 ? 0 : s->max_lines;
  if (limit > log_line_count) limit = log_line_count;
  int side_mode = s->incoming ? side_mode_source : side_mode_target;
  combat_context* c = ctx();
  int32_t taken = 0;
  uint64_t reference = 0;
  int newest = 1;
  for (const combat_event* e =
           view.events ? static_cast<const combat_event*>(begin_pool_backward(view.events, &view.cursor)) : nullptr;
       e && taken < limit; e = static_cast<const combat_event*>(step_pool_backward(&view.cursor))) {
    // The reference time comes from the newest event before any filtering, so changing a filter
    // does not shift the times of the remaining lines.
    if (newest) {
      reference = e->ev.time;
      newest = 0;
    }
    if (!event_in_window(e, window_ms, s->exclusion_mask)) continue;
    // Maps both directions onto the same test: outgoing accepts side values 0 and 2, incoming
    // accepts 1 and 3, which become 0 and 2 after the subtraction. State changes skip this test
    // and the category switches.
    int side = (int)e->side[0] - (s->incoming ? 1 : 0);
    uint8_t category = e->category;
    if (category != category_state_change) {
      if (side != 0 && side != 2) continue;
      if (s->no_minion && e->src_master_id) continue;
      if (!s->activation && (category == category_activation || category == category_activation_hit)) continue;
      if (!s->buffremove && category == category_buff_remove) continue;
      if (!s->buffapply && category == category_buff_apply) continue;
      if (s->no_buffdamage && category == category_buff_damage) continue;
      if (s->no_defiance && category == category_defiance) continue;
      if (s->no_cc && category == category_crowd_control) continue;
      if (s->no_strikedamage && category == category_direct_hit) continue;
    }
    // The slot is claimed only when taken goes up. A line that comes out empty or fails the text
    // filter is overwritten by the next event.
    char* line = s->log_lines + (uint64_t)taken * text_bytes;
    uint32_t n = format_event_text(e, c->null_agent, c->null_agent, line, text_bytes, side_mode, reference,
                                   s->detailed);
    if (!n || !line[0]) continue;
    if (filter && filter[0] && !strstr(line, filter)) continue;
    taken++;
  }
  for (int32_t i = 0; i < taken; i++) {
    draw_markup_text(s->log_lines + (uint64_t)i * text_bytes, 1);
    ImGui::Spacing();
  }
  return (uint32_t)taken;
}

void draw_detail_menu(panel* window) {
  detail_state* s = detail_state_of(window);
  if (!s || !begin_area_menu()) return;
  ImGui::TextUnformatted(get_ui_text(696));
  float deep = scale_by_font_size(0.8f), shallow = scale_by_font_size(0.2f);
  ImGui::Indent(deep);
  if (ImGui::BeginMenu(get_ui_text(s->squad_mode ? 1164 : 736))) {
    if (s->squad_mode) draw_group_history_menu(&s->history_hover);
    else if (s->agent) draw_history_menu(s->agent, reinterpret_cast<agent_fight_segment**>(&s->history_hover));
    ImGui::EndMenu();
  }
  ImGui::Unindent(deep);
  ImGui::Spacing();
  ImGui::Indent(shallow);
  // Squad mode changes whose events are counted, so it queues a refresh. The filter texts and the
  // hidden buffs switch are read while drawing and take effect without one.
  if (checkbox_u32(get_ui_text(1157), &s->squad_mode)) g_ui_hooks.queue_detail_refresh(s);
  checkbox_byte_inverted(get_ui_text(880), &s->no_damage_on_top);
  checkbox_byte_inverted(get_ui_text(960), &s->no_target);
  checkbox_byte(get_ui_text(958), &s->hidden_buffs);
  // Each searchable tab has its own text, so switching tabs keeps the others. The length given to
  // the text box must stay the size draw_detail allocated.
  char* filter = s->tab == 0 ? s->skill_filter : s->tab == 1 ? s->target_filter : s->tab == 2 ? s->log_filter : nullptr;
  char nothing[text_bytes] = "";
  ImGui::SetNextItemWidth(scale_by_font_size(5));
  if (filter) {
    ImGui::InputText(get_ui_text(1034), filter, text_bytes);
  } else {
    // the distribution list has no filter: the box is shown but edits nothing
    ImGui::BeginDisabled(true);
    ImGui::InputText(get_ui_text(1034), nothing, text_bytes);
    ImGui::EndDisabled();
  }
  ImGui::Unindent(shallow);
  ImGui::Spacing();
  ImGui::Indent(deep);
  draw_exclusion_menu(window, s->exclusions, get_ui_text(1181), g_ui_hooks.queue_detail_refresh);
  if (s->tab == 2 && ImGui::BeginMenu(get_ui_text(426))) {
    checkbox_byte(get_ui_text(428), &s->activation);
    checkbox_byte(get_ui_text(429), &s->buffremove);
    checkbox_byte(get_ui_text(430), &s->buffapply);
    checkbox_byte_inverted(get_ui_text(431), &s->no_buffdamage);
    checkbox_byte_inverted(get_ui_text(433), &s->no_strikedamage);
    checkbox_byte_inverted(get_ui_text(437), &s->no_defiance);
    checkbox_byte_inverted(get_ui_text(439), &s->no_cc);
    checkbox_byte_inverted(get_ui_text(436), &s->no_minion);
    checkbox_byte(get_ui_text(729), &s->detailed);
    ImGui::SetNextItemWidth(scale_by_font_size(5));
    // A step of 0 leaves out ImGui's plus and minus buttons. The value is stored unchecked, and
    // draw_detail_log does the clamping.
    ImGui::InputInt(get_ui_text(674), &s->max_lines, 0);
    ImGui::EndMenu();
  }
  ImGui::Unindent(deep);
  ImGui::Spacing();
  ImGui::Spacing();
  ImGui::PushStyleColor(ImGuiCol_Text, core_row_colour(CCOL_MGREY));
  ImGui::Text("%u", s->number + 1);
  ImGui::PopStyleColor(1);
  // Nothing in this function pushes a style variable: this pop and EndPopup close what
  // begin_area_menu opened, so they run only when it returned true.
  ImGui::PopStyleVar(1);
  ImGui::EndPopup();
}

void draw_detail_summary(panel* window) {
  detail_state* s = detail_state_of(window);
  if (!s) return;
  agent_record* agent = s->agent;
  const fight_summary& f = s->fight;
  // The incoming view has no minion half. This zeroed one stands in, so the ratio tooltips get
  // zeros without a test at each row.
  static const summary_half nothing = {};
  int outgoing = !s->incoming;
  const summary_half& h = outgoing ? f.own : f.incoming;
  const summary_half& m = outgoing ? f.minions : nothing;
  // At least one second, as the rows below divide by it. A fight of 0.4 seconds is treated as 1.
  float seconds = f.seconds > 1 ? f.seconds : 1;

  dps_row(342, f.own, seconds);
  dps_row(344, f.incoming, seconds);
  if (outgoing) {
    if (summary_row(378, "%.2f%%", f.channel_pct < 100 ? f.channel_pct : 100))
      ratio_tooltip(agent, f.channel_pct, seconds, 0, 0);
    if (summary_row(831, "%.2f%%", f.dodge_pct)) {
      begin_sized_tooltip(0);
      float whole = roundf(seconds);
      // Turns the percentage back into seconds of the fight: 2.5% of 79.6 seconds, rounded to 80,
      // reads "2 / 80".
      ImGui::Text("%.0f / %u", whole * f.dodge_pct / 100, (uint32_t)whole);
      ImGui::PushStyleColor(ImGuiCol_Text, lists_ink(CCOL_LISTS_INDEX_HOSTILE));
      ImGui::Text("%.0f %s", f.dodges, get_ui_text(361));
      ImGui::PopStyleColor(1);
      ImGui::EndTooltip();
    }
    ImGui::Spacing();
    if (summary_row(368, "%.0f", f.cancels) && f.cancel_list)
      draw_skill_list_tooltip(f.cancel_list, compare_key_pairs, 1);
    // Milliseconds become a share of the fight: 1500 ms in 60 seconds show 2.50%. The tooltip uses
    // the same list as the row above with another sort order.
    if (summary_row(351, "%.2f%%", f.cancel_ms / 1000 / seconds * 100) && f.cancel_list)
      draw_skill_list_tooltip(f.cancel_list, compare_scaled_values, 0);
  }
  ImGui::Spacing();
  struct percent_line {
    uint32_t label;
    // A pointer to member lets one loop read the same field from the agent's half and from the
    // minions', so a row's value and its tooltip cannot name different fields.
    float summary_half::*field;
  };
  static const percent_line percents[7] = {
      {346, &summary_half::crit_pct},     {357, &summary_half::glance_pct},  {379, &summary_half::reduced_pct},
      {347, &summary_half::over_90_pct},  {348, &summary_half::under_50_pct}, {349, &summary_half::moving_pct},
      {350, &summary_half::flanking_pct}};
  for (const percent_line& l : percents)
    if (summary_row(l.label, "%.2f%%", h.*l.field)) ratio_tooltip(agent, h.*l.field, h.hits, m.*l.field, m.hits);
  if (summary_row(382, "%.2f%%", h.vs_downed_pct)) {
    begin_sized_tooltip(0);
    float total = h.strike + h.condition;
    char part[64], whole[64];
    // The part is worked back from the percentage: 25% of a total of 40000 reads as 10000 of
    // 40000, in the number format's own style.
    format_number(h.vs_downed_pct / 100 * total, part, sizeof part, 0, 0);
    format_number(total, whole, sizeof whole, 0, 0);
    ImGui::Text("%s / %s", part, whole);
    ImGui::EndTooltip();
  }
  // the count lines: their count out of the half's hits (and the minions')
  struct count_line {
    uint32_t label;
    float summary_half::*field;
  };
  static const count_line counts[6] = {{359, &summary_half::result_5}, {360, &summary_half::result_7},
                                       {371, &summary_half::result_3}, {372, &summary_half::result_6},
                                       {358, &summary_half::result_4}, {383, &summary_half::zero_hits}};
  for (const count_line& l : counts)
    if (summary_row(l.label, "%.0f", h.*l.field))
      ratio_tooltip(agent, percent_of(h.*l.field, h.hits), h.hits, percent_of(m.*l.field, m.hits), m.hits);
  if (outgoing && !ctx()->pve_map) {
    // kills and downs: the agent's own share of all, and its minions'
    const float summary_half::*fields[2] = {&summary_half::kills, &summary_half::downs};
    const uint32_t labels[2] = {380, 381};
    for (int i = 0; i < 2; i++) {
      // Here the whole is the agent's count plus the minions', unlike the hit rows above, where
      // each half has its own total. With 3 and 1 the tooltip gets 75% and 25% of 4; without
      // minions their total is passed as 0.
      float own = h.*fields[i], minions = m.*fields[i], all = own + minions;
      if (summary_row(labels[i], "%.0f", own))
        ratio_tooltip(agent, percent_of(own, all), all, percent_of(minions, all), minions ? all : 0);
    }
  }
  ImGui::Spacing();
  ImGui::Spacing();
  struct removal_line {
    uint32_t label;
    const summary_half* half;
    float summary_half::*field;
    uint8_t key;
  };
  // Both halves are listed whichever direction is on show, so the four rows stay put when it is
  // switched. The table points into this window's fight summary and so cannot be static like the
  // ones above.
  const removal_line removals[4] = {{355, &f.own, &summary_half::cleanses, 0},
                                    {365, &f.incoming, &summary_half::cleanses, 0},
                                    {356, &f.own, &summary_half::strips, 1},
                                    {366, &f.incoming, &summary_half::strips, 1}};
  for (const removal_line& l : removals)
    if (summary_row(l.label, "%.0f", l.half->*l.field) && l.half->removals)
      draw_buff_list(agent, l.half->removals, l.key, 0, s->squad_mode != 0);
  if (outgoing) {
    ImGui::Spacing();
    // 6000 ms in a fight of 120 seconds give 5%.
    float downed = f.downed_ms / 1000 / seconds * 100;
    if (summary_row(367, "%.2f%%", downed)) ratio_tooltip(agent, downed, seconds, 0, 0);
  }
}

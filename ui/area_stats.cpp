/*
 * Ranks players by a chosen statistic and draws them as a window with bars, a title and tooltips.
 * A refresh, called directly or queued to the stats worker as an APC, computes damage summaries in
 * a private buffer, then copies them with statistics snapshots into the window's state block under
 * the registry and list locks. The draw holds the list lock, so a refresh cannot change that block
 * halfway through a frame. Its steps have a fixed order: normalise the params, sort, add totals,
 * build the title, draw rows, because each reads what the earlier ones left.
 */
#include "ui/area_stats.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imgui.h"
#include "combat/agent_record.h"
#include "combat/breakdowns.h"
#include "combat/combat_context.h"
#include "combat/fight_summary.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "combat/view_hooks.h"
#include "combat/worker_passes.h"
#include "combat/worker_threads.h"
#include "foundation/appearance.h"
#include "foundation/format.h"
#include "foundation/ini.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/settings.h"
#include "foundation/string_table.h"
#include "foundation/timing.h"
#include "host/main_state.h"
#include "ui/detail_sources.h"
#include "ui/area_windows.h"
#include "ui/detail_state.h"
#include "ui/drawing_kit.h"
#include "ui/placement.h"
#include "ui/ui_hooks.h"

namespace {

combat_context* ctx() { return &g_combat_context; }

chcli_params* params_of(panel* window) {
  return static_cast<chcli_params*>(get_panel_params(window, chcli_params_bytes));
}
chcli_state* state_of(panel* window) {
  if (!window || !window->state || window->state_size < chcli_state_bytes) return nullptr;
  return static_cast<chcli_state*>(window->state);
}

ImVec4 chcli_ink(uint32_t row) { return colour_of(g_colour_tables.chcli[row], g_colour_tables.chcli[row][3]); }

float not_nan(float v) { return std::isnan(v) ? 0.0f : v; }

// The text fields always end inside their buffers.
template <size_t n>
void terminate(char (&text)[n]) {
  text[n - 1] = 0;
}

int is_chcli_panel(panel* window) {
  return window && window->in_use && window->draw == g_ui_hooks.draw_chcli && state_of(window) &&
         window->params && window->params_size >= chcli_params_bytes;
}

// ---- the refresh ----

void refresh_window(panel* window, chcli_state* state, uint32_t count, agent_record* const* players) {
  combat_context* c = ctx();
  chcli_params p = {};
  // A shorter params block leaves the rest of the copy at zero, which normalise_chcli_params then
  // replaces where it has a default. It is given no state there, so a refresh does not mark a kind
  // as selected.
  if (window->params) memcpy(&p, window->params, window->params_size < sizeof p ? window->params_size : sizeof p);
  normalise_chcli_params(&p, nullptr);
  uint8_t mask = make_filter_mask(p.exclusions);

  agent_record* list[chcli_max_rows];
  uint32_t n = 0;
  for (uint32_t i = 0; i < count && n < chcli_max_rows; i++)
    if (players[i]) list[n++] = players[i];

  agent_record* self = get_self_agent(c);
  int self_only = p.self_only && self != c->null_agent;
  // one more record for the self agent when it is not among the players
  damage_summary* sums = static_cast<damage_summary*>(alloc_bytes((n + 1) * sizeof(damage_summary)));
  // Zeroed because a hidden window skips the computation and still stores these records: its rows
  // then have empty summaries next to real snapshots.
  memset(sums, 0, (n + 1) * sizeof(damage_summary));
  int visible = is_chcli_visible(window);
  if (visible)
    for (uint32_t i = 0; i < n; i++) compute_damage_summary(&p, list[i], mask, p.last_ms, p.squad_duration, &sums[i]);
  // The spare record sits behind the last player, at index 10 for 10 players. If the self agent is
  // in the list, his finished summary is taken and the spare stays unused.
  damage_summary* self_sum = &sums[n];
  if (self_only) {
    uint32_t i = 0;
    while (i < n && list[i] != self) i++;
    if (i < n) self_sum = &sums[i];
    else if (visible) compute_damage_summary(&p, self, mask, p.last_ms, p.squad_duration, self_sum);
  }

  panel_registry* registry = &g_panel_registry;
  // The computation is done by now; both locks are held just for the copy, the registry lock
  // first, and left in the opposite order.
  EnterCriticalSection(&registry->lock);
  enter_list_lock(c);
  // a window released since the refresh was asked for keeps its block
  // untouched (and a slot taken by another window is not this one)
  if (window->in_use && window->state == state && window->draw == g_ui_hooks.draw_chcli) {
    state->exclusion_mask = mask;
    if (self_only) {
      snapshot_area_stats(self, p.exclusions, p.squad_duration, &state->snapshots[0]);
      state->summaries[0] = *self_sum;
      state->players[0] = self;
      state->row_count = 1;
    } else {
      for (uint32_t i = 0; i < n; i++) {
        snapshot_area_stats(list[i], p.exclusions, p.squad_duration, &state->snapshots[i]);
        state->summaries[i] = sums[i];
        state->players[i] = list[i];
      }
      state->row_count = (int32_t)n;
    }
  }
  leave_list_lock(c);
  LeaveCriticalSection(&registry->lock);
  free_bytes(sums);
}

item_pool* chcli_ids() { return g_panel_registry.chcli_ids; }
uint32_t chcli_interval_ms(panel* window) {
  return static_cast<chcli_params*>(window->params)->squad_duration ? 950 : 50;
}
uint64_t* chcli_last_refresh(void* state) { return &static_cast<chcli_state*>(state)->last_refresh; }
void refresh_owned(panel* window, void* state, uint32_t count, agent_record** players) {
  refresh_window(window, static_cast<chcli_state*>(state), count, players);
}

const area_refresh_kind chcli_refresh_kind = {chcli_ids,     is_chcli_panel,    chcli_interval_ms, chcli_last_refresh,
                                              refresh_owned, refresh_chcli_apc, 0};

}  // namespace

int is_chcli_visible(panel* window) {
  chcli_state* s = state_of(window);
  return s && shown_on_this_map(s->visible_pve, s->visible_wvw);
}

// Runs on a refresh's copy and on the live params before a draw. The text fields are ended first,
// since the steps after that test and copy them as strings.
void normalise_chcli_params(chcli_params* p, chcli_state* state) {
  terminate(p->row_format_pve);
  terminate(p->row_format_other);
  terminate(p->old_title_format_pve);
  terminate(p->old_title_format_other);
  terminate(p->custom_name);
  terminate(p->title_format_pve);
  terminate(p->title_format_other);
  static const char default_row[] = "@1 (@2, @3)";
  if (!p->row_format_pve[0]) memcpy(p->row_format_pve, default_row, sizeof default_row);
  if (!p->row_format_other[0]) memcpy(p->row_format_other, default_row, sizeof default_row);
  // The older title text is taken over only while the newer field is empty. The whole old buffer
  // is copied, and it holds an end because of the terminate above.
  if (!p->title_format_pve[0] && p->old_title_format_pve[0])
    memcpy(p->title_format_pve, p->old_title_format_pve, sizeof p->old_title_format_pve);
  if (!p->title_format_other[0] && p->old_title_format_other[0])
    memcpy(p->title_format_other, p->old_title_format_other, sizeof p->old_title_format_other);
  // A limit of 0 is left alone with self_on_top: the own row can be drawn above the list, and the
  // list itself still gets one line.
  if (!p->max_displayed && !p->self_on_top) p->max_displayed = 10;
  if (!p->window_width) p->window_width = 400;
  // a kind the table does not have is the built-in damage, as 12 and 13 are
  if (p->stat_kind == 12 || p->stat_kind == 13 || p->stat_kind >= stat_kind_count) p->stat_kind = 0;
  // 0 stays as it is and means no time limit; 1 to 4999 become 5000.
  if (p->last_ms > 0 && p->last_ms < 5000) p->last_ms = 5000;
  for (int i = 0; i < 2; i++) {
    // NaN has to go before it spreads into the positions computed from the paddings. Paddings
    // become whole pixels, 2.6 turning into 3, while the title alignment stays a fraction.
    p->window_padding[i] = roundf(not_nan(p->window_padding[i]));
    p->bar_padding[i] = roundf(not_nan(p->bar_padding[i]));
    p->title_align[i] = not_nan(p->title_align[i]);
  }
  if (p->title_align[1] == 0) p->title_align[1] = 0.5f;
  if (state) state->kind_selected[p->stat_kind] = 1;
}

// Copies the statistics whole, then rewrites the three counter sets from the source through
// sum_row_parts with the exclusions. The view's statistics are used when it has some, otherwise
// the agent's own.
void snapshot_area_stats(agent_record* agent, const uint8_t* exclusions, int squad_flag, agent_stats* out) {
  fight_view view;
  g_view_hooks.get_fight_view(agent, &view, squad_flag);
  const agent_stats* source = view.stats ? view.stats : &agent->stats;
  *out = *source;
  sum_row_parts(out->fight_counters, source->fight_counters, exclusions);
  sum_row_parts(out->squad_counters, source->squad_counters, exclusions);
  sum_row_parts(out->total_counters, source->total_counters, exclusions);
}

void refresh_chcli(panel* window, uint32_t count, agent_record** players) {
  chcli_state* state = state_of(window);
  if (!state || !window->in_use) return;
  refresh_window(window, state, count, players);
}

// Repeats the refresh for the players already stored in the block. After a self-only refresh that
// is the self agent alone, so the full list comes back only when a caller passes the players anew.
void CALLBACK refresh_chcli_apc(ULONG_PTR argument) {
  void* block = reinterpret_cast<void*>(argument);
  panel_registry* registry = &g_panel_registry;
  agent_record* players[chcli_max_rows];
  uint32_t count = 0;
  EnterCriticalSection(&registry->lock);
  panel* window = area_window_of_state(chcli_refresh_kind, block);
  if (window) {
    chcli_state* state = static_cast<chcli_state*>(block);
    int32_t n = state->row_count;
    count = n < 0 ? 0 : n > (int32_t)chcli_max_rows ? chcli_max_rows : (uint32_t)n;
    memcpy(players, state->players, count * sizeof(agent_record*));
  }
  LeaveCriticalSection(&registry->lock);
  if (window) refresh_window(window, static_cast<chcli_state*>(block), count, players);
}

void queue_chcli_refresh(void* state) {
  HANDLE worker = g_worker_state.stats_worker;
  if (state && stats_worker_ready(worker))
    QueueUserAPC(refresh_chcli_apc, worker, reinterpret_cast<ULONG_PTR>(state));
}

void queue_area_stats_refreshes(HANDLE worker) { queue_area_window_refreshes(chcli_refresh_kind, worker); }

void refresh_area_stats_windows(combat_context*, uint32_t count, agent_record** agents) {
  refresh_area_windows(chcli_refresh_kind, count, agents);
}

void close_chcli(panel* window) {
  chcli_state* state = state_of(window);
  close_area_window(window, g_panel_registry.chcli_ids, state ? &state->list_node : nullptr,
                    state && state->removed);
}

// ---- bars and the tooltip extra ----

void draw_area_bars(panel* window, uint32_t colour_index, float f1, float f2, float width, float height_padding) {
  chcli_params* p = params_of(window);
  chcli_state* s = state_of(window);
  // Windows that combine their bars share one long bar and draw their part of it. With two windows
  // 384 wide after padding, total is 768; a fraction of 0.75 is 576 long, so the first gets 576 /
  // 384 = 1.5 and the second (576 - 384) / 384 = 0.5.
  if (p->combine_bars && s && width > 0) {
    uint32_t m = p->match_window ? (uint32_t)p->match_window : s->number;
    float pad = 2 * ImGui::GetStyle().WindowPadding.x;
    float total = 0, before = 0;
    panel_registry* registry = &g_panel_registry;
    pool_iterator it;
    for (void* item = begin_pool_forward(registry->chcli_ids, &it); item; item = step_pool_forward(&it)) {
      panel* v = find_panel_by_id(registry, (uint32_t)*static_cast<int32_t*>(item));
      if (!is_chcli_panel(v) || !is_chcli_visible(v)) continue;
      const chcli_params* vp = static_cast<const chcli_params*>(v->params);
      const chcli_state* vs = state_of(v);
      if (!vp->combine_bars || vp->squad_duration != p->squad_duration) continue;
      if (vs->number != m && (uint32_t)vp->match_window != m) continue;
      float w = (float)(vp->window_width ? vp->window_width : 400) - pad;
      total += w;
      // Lower-numbered windows lie before this one, so their widths are taken off the bar first.
      if (vs->number < s->number) before += w;
    }
    f1 = total * f1 > before ? (total * f1 - before) / width : 0;
    f2 = total * f2 > before ? (total * f2 - before) / width : 0;
  }
  draw_stacked_bars(colour_index, f1, f2, width, height_padding, p->bar_colour_subgroup);
}

namespace {

// Sorts the side table's present rows and draws at most five of them.
void draw_sorted_skill_rows(detail_state* ds, skill_row* table, uint32_t count, sort_comparator compare,
                            uint32_t flags) {
  skill_row** rows = sorted_rows(table, count, compare);
  if (!rows) return;
  draw_skill_table(rows, count, ds->summary.seconds, ds->agent, &ds->skill_hover, "", 5, flags,
                   ds->squad_mode != 0);
  free_bytes(rows);
}

// qsort passes pointers to the array's elements, which are pointers themselves, hence the double
// step. Equal counts fall back to the skill id, because qsort promises no order for ties and lines
// could otherwise swap places between frames.
int compare_removal_counts(const void* a, const void* b) {
  const removal_row* x = *static_cast<const removal_row* const*>(a);
  const removal_row* y = *static_cast<const removal_row* const*>(b);
  if (x->count != y->count) return x->count < y->count ? -1 : 1;
  return x->skill_id < y->skill_id ? -1 : x->skill_id > y->skill_id ? 1 : 0;
}

// The cleanses or strips the agent made, as the buff list draws them: one
// item per removed buff with its count and the duration it took away, the
// most removed first. (The fight summary keeps them as removal rows, whose
// fields the buff list would misread.)
void draw_removal_rows(detail_state* ds, uint8_t kind) {
  item_pool* removals = ds->fight.own.removals;
  if (!removals) return;
  uint32_t n = count_pool_items(removals);
  if (!n) return;
  const removal_row** rows = static_cast<const removal_row**>(alloc_bytes(n * sizeof(removal_row*)));
  uint32_t k = 0;
  pool_iterator it;
  for (void* item = begin_pool_forward(removals, &it); item && k < n; item = step_pool_forward(&it)) {
    const removal_row* r = static_cast<const removal_row*>(item);
    if (r->kind == kind) rows[k++] = r;
  }
  qsort(rows, k, sizeof(removal_row*), compare_removal_counts);
  item_pool* items = new_item_pool(k ? k : 1, sizeof(buff_count_item));
  for (uint32_t i = 0; i < k; i++) {
    buff_count_item item = {rows[i]->skill_id, rows[i]->count, kind, (float)rows[i]->value_sum};
    append_pool_item(items, &item);
  }
  draw_buff_list(ds->agent, items, kind, 5, ds->squad_mode != 0);
  delete_item_pool(items);
  free_bytes(rows);
}

}  // namespace

// Takes the window as its argument and the rows from the detail state of the hover panel; without
// such a state, or without an agent in it, nothing is drawn.
void draw_area_tooltip_extra(void* argument) {
  panel* window = static_cast<panel*>(argument);
  panel* hover = hover_detail_panel;
  if (!window || !hover || !hover->state || hover->state_size < detail_state_bytes) return;
  const chcli_params* p = params_of(window);
  detail_state* ds = static_cast<detail_state*>(hover->state);
  if (!ds->agent) return;
  lock_agent(ds->agent);
  uint32_t count = 0;
  switch (p->stat_kind) {
    case 0: {
      skill_row* table = select_row_quad(p->taken, p->friendly, &ds->skill_rows, &count);
      uint32_t flags = (p->friendly ? kit_index_friend_row : 0) | (p->detail_hidden_buffs ? kit_unlisted_buffs : 0);
      draw_sorted_skill_rows(ds, table, count, compare_skill_rows_by_kind, flags);
      break;
    }
    case 7:
    case 8:
      draw_removal_rows(ds, p->stat_kind == 7 ? removal_kind_cleanse : removal_kind_strip);
      break;
    case 14:
    case 33:
    case 35: {
      skill_row* table = select_row_pair(p->stat_kind == 35, &ds->skill_rows, &count);
      sort_comparator compare = p->stat_kind == 14   ? compare_skill_rows_by_defiance
                                : p->stat_kind == 33 ? compare_skill_rows_by_cc_count
                                                     : compare_skill_rows_by_cc_total;
      draw_sorted_skill_rows(ds, table, count, compare, 0);
      break;
    }
    case 43: {
      const summary_half& in = ds->fight.incoming;
      const float* counts[5] = {&in.result_7, &in.result_3, &in.result_6, &in.result_4, &in.zero_hits};
      static const uint32_t labels[5] = {360, 371, 372, 358, 383};
      int any = 0;
      for (const float* v : counts) any |= *v != 0;
      if (!any) break;
      // An empty item ten font sizes wide gives the tooltip a least width. It comes after the
      // test, so five zero counters add nothing at all.
      ImGui::Dummy(ImVec2(ceilf(ImGui::GetFontSize() * 10), 0));
      ImGui::Spacing();
      for (int i = 0; i < 5; i++)
        if (*counts[i] != 0) draw_label_float("%s", get_ui_text(labels[i]), "%.0f", counts[i], 0);
      break;
    }
    default:
      break;
  }
  unlock_agent(ds->agent);
}

// ---- the draw ----

namespace {

// Carries what the steps of one draw hand on: sort_rows may change bars, add_totals fills slot_of
// and highest, and the row drawing reads them.
struct draw_pass {
  panel* window;
  chcli_params* p;
  chcli_params* bars;  // the params the bar options come from
  chcli_state* s;
  area_group* group;
  agent_record* self;
  // One byte per row: chcli_max_rows itself marks a missing slot, so that constant must not go
  // above 255.
  uint8_t slot_of[chcli_max_rows];  // each drawn row's index into players
  float highest;                    // H: the largest third cache slot of the counted rows
  int normalized;                   // the selected kind is a per-active-second twin
  int tooltip_shown;
  area_window_style style;  // pushed for the window, popped at the draw's end
};

// In squad mode all rows count. Otherwise a row counts when its combat flag equals
// sort_active_seen: with 1 the rows in combat, with 0 the rows out of it.
int is_counted(agent_record* a) {
  combat_context* c = ctx();
  return c->sort_count_all || a->row_in_combat == c->sort_active_seen;
}

// The menu opens with the window's padding, not the one pushed for the window.
void menu_here(draw_pass& d) {
  pop_area_window_padding(d.style);
  draw_chcli_menu(d.window);
  push_area_window_padding(d.style, d.p->window_padding);
}

// Picks the time that fits the statistic: the summary's for damage, the active seconds for a
// normalised kind, else the length of the view, 90500 ms giving 90.5. A view that ends at or
// before its start gives 0.
float row_seconds(draw_pass& d, uint32_t slot, const fight_view& view) {
  const chcli_params* p = d.p;
  if (p->stat_kind == 0) return d.s->summaries[slot].seconds;
  if (d.normalized) return d.s->snapshots[slot].total_counters[stat_counter::active_seconds];
  return view.end_ms > view.start_ms ? (float)(view.end_ms - view.start_ms) / 1000.0f : 0.0f;
}

// Turns the row's figures into two fractions of the group's best. With a maximum of 20000, an
// amount of 10000 and 4000 of it on targets, f1 is 0.5 and f2 is 0.4 * 0.5 = 0.2. The options come
// from d.bars, which can be the matched window's.
void row_bars(draw_pass& d, agent_record* a, const cell_rates& cell, uint32_t colour_index) {
  const chcli_params* bp = d.bars;
  const area_group* g = d.group;
  float f1, f2;
  if (bp->stat_kind != 0) {
    // a fraction over no maximum is no bar
    f1 = f2 = d.highest > 0 ? a->sort_keys[2] / d.highest : 0.0f;
  } else if (bp->sort_per_second) {
    f1 = (float)cell.per_second / (float)(g->maximum_per_second < 2 ? 1 : g->maximum_per_second);
    f2 = (float)cell.target_per_second / (float)(cell.per_second < 2 ? 1 : cell.per_second) * f1;
  } else {
    f1 = (float)cell.amount / (float)(g->maximum < 2 ? 1 : g->maximum);
    f2 = (float)cell.target_amount / (float)(cell.amount < 2 ? 1 : cell.amount) * f1;
  }
  float first, second;
  if (!bp->no_cleave_bar) {
    first = f1;
    second = bp->no_target_bar ? f1 : f2;
  } else {
    first = second = bp->no_target_bar ? 0.0f : f2;
  }
  // highest is taken from counted rows alone, so an uncounted row could otherwise get a bar longer
  // than the full width.
  if (!is_counted(a)) first = second = 0;
  draw_area_bars(d.window, colour_index, first, second, ImGui::GetContentRegionAvail().x, d.p->bar_padding[1]);
}

// Works as a toggle: if the agent's detail window was opened from this list, a click hides it.
// With another source, or no detail window yet, open_detail_window is called with this window as
// the source.
void name_clicked(draw_pass& d, agent_record* a) {
  panel* existing = static_cast<panel*>(a->detail_window);
  if (existing && detail_source_of(a) == d.window) {
    existing->visible = 0;
    return;
  }
  panel* detail = open_detail_window(&g_panel_registry, a, d.window, d.window, 0);
  if (!detail || !detail->state || detail->state_size < detail_state_bytes) return;
  detail_state* ds = static_cast<detail_state*>(detail->state);
  ds->show_buffs = 0;
  ds->account_names = d.p->account_names;
  ds->squad_mode = d.p->squad_duration;
}

// One row: bars under index, profession, combat time, name and value.
void draw_row(draw_pass& d, agent_record* a, uint32_t slot, uint32_t position, int in_list) {
  combat_context* c = ctx();
  const chcli_params* p = d.p;
  chcli_state* s = d.s;
  lock_agent(a);
  // Name, profession and subgroup come from shown; the value text and the bar lengths come from a.
  // With anonymous set, other players' rows use the one anonymous agent for the former.
  agent_record* shown = p->anonymous && a != d.self ? c->anonymous_agent : a;

  cell_rates cell = {};
  get_cell_rates(&s->summaries[slot], d.group, &cell, p->taken, p->friendly, a, p->last_ms);
  char value[panel_text_bytes];
  format_area_row(d.window, a, &cell, a->sort_keys[1], value);

  fight_view view;
  g_view_hooks.get_fight_view(shown, &view, p->squad_duration);

  ImVec2 start = ImGui::GetCursorPos();
  float available = ImGui::GetContentRegionAvail().x;
  // The bars go first because ImGui paints in order and the texts must lie on top. The x and y
  // below are cursor positions counted from start.
  row_bars(d, a, cell, p->bar_colour_subgroup ? view.subgroup : view.profession);

  const ImGuiStyle& style = ImGui::GetStyle();
  float line = ImGui::GetTextLineHeight();
  float line_spaced = ImGui::GetTextLineHeightWithSpacing();
  float x = start.x + style.WindowPadding.x + p->bar_padding[0];
  float y = start.y + p->bar_padding[1];

  // Position 0 is the own row above the list: it has no number, but the width of the column is
  // still left free so that the names line up.
  if (!p->no_index && position) {
    char index[16];
    _snprintf(index, sizeof index - 1, "%u:", position);
    index[sizeof index - 1] = 0;
    text_at(x, y, chcli_ink(p->friendly ? CCOL_CHCLI_INDEX_FRIEND : CCOL_CHCLI_INDEX_HOSTILE), index);
  }
  if (!p->no_index) x += ImGui::CalcTextSize("00:").x + style.ItemSpacing.x;

  uint32_t profession = view.profession, elite = view.elite;
  // Later lines win: the statistics' profession for kinds other than damage, then the one held by
  // the agent itself when the view is not a saved one.
  if (p->stat_kind != 0 && view.stats) profession = view.stats->profession, elite = view.stats->elite;
  if (!view.saved) profession = shown->profession, elite = shown->elite;
  ImVec4 profession_colour = p->no_index ? chcli_ink(p->friendly ? CCOL_CHCLI_PROF_FRIEND : CCOL_CHCLI_PROF_HOSTILE)
                                         : ImGui::GetStyleColorVec4(ImGuiCol_Text);
  if (!p->no_icons) {
    if (void* icon = get_profession_icon(profession, elite)) {
      ImGui::SetCursorPos(ImVec2(x, y + 1));
      ImGui::Image(icon, ImVec2(line - 1, line - 1), ImVec2(0, 0), ImVec2(1, 1), ImVec4(1, 1, 1, 0.8f));
    }
    x += line_spaced;
  }
  if (p->show_profession) {
    char text[160];
    _snprintf(text, sizeof text - 1, "(%s)", get_profession_name(profession, elite, g_main_state.string_table));
    text[sizeof text - 1] = 0;
    text_at(x, y, profession_colour, text);
    x += g_main_state.abbreviation_width;
  }

  float seconds = row_seconds(d, slot, view);
  if (p->show_duration) {
    char text[64];
    format_duration(seconds, text, sizeof text, 0, 0, 1);
    float column = g_main_state.duration_width;
    float w = ImGui::CalcTextSize(text).x;
    // Right-aligned in a fixed column: a column of 60 and a text of 45 shift it by 15. A wider
    // text starts at x.
    text_at(x + (column > w ? column - w : 0), y, chcli_ink(CCOL_CHCLI_COMBATTIME), text);
    x += column + 2 * style.WindowPadding.x;
  }

  // The rules run from weakest to strongest, and a later match replaces the colour: self or
  // friend, loading, profession, subgroup, and the hover highlight last.
  ImVec4 name_colour = chcli_ink(a == d.self ? CCOL_CHCLI_NAME_SELF : CCOL_CHCLI_NAME_FRIEND);
  if (!p->no_loading_colour && !(get_game_agent_flags(a) & 0x20)) name_colour = chcli_ink(CCOL_CHCLI_NAME_LOADING);
  if (p->name_colour_profession && a->profession < profession_colour_rows)
    name_colour = colour_of(g_colour_tables.profession_b[a->profession], 1.0f);
  // The colour index is taken from shown, so an anonymous row gets the anonymous agent's subgroup
  // colour; an index out of range becomes 0.
  if (p->name_colour_subgroup && a->subgroup < squad_colour_rows)
    name_colour = colour_of(g_colour_tables.squad_b[shown->subgroup < squad_colour_rows ? shown->subgroup : 0], 1.0f);
  if (a == s->hovered) name_colour = chcli_ink(CCOL_CHCLI_NAME_HIGHLIGHT);
  ImGui::SetCursorPos(ImVec2(x, y));
  ImGui::PushStyleColor(ImGuiCol_Text, name_colour);
  draw_agent_name(shown, p->max_name_length, p->account_names, p->squad_duration);
  ImGui::PopStyleColor(1);

  if (!p->anonymous || a == d.self) {
    // Both tests refer to the last ImGui item, the name just drawn, so nothing may be drawn
    // between it and them.
    if (ImGui::IsItemClicked(0)) name_clicked(d, a);
    if (ImGui::IsItemHovered())
      draw_area_name_tooltip(d.style, p->window_padding, a, p->account_names, p->squad_duration, d.normalized,
                             p->last_ms, p->exclusions, seconds, draw_area_tooltip_extra, d.window, &s->hovered,
                             &d.tooltip_shown);
  }

  float value_width = ImGui::CalcTextSize(value).x;
  float value_x = start.x + available - value_width - (in_list ? style.WindowPadding.x : 0) - p->bar_padding[0];
  text_at(value_x, y, chcli_ink(a->row_in_combat ? CCOL_CHCLI_STAT_COMBAT : CCOL_CHCLI_STAT_OOC), value);
  // The texts were placed by position, so a blank line at the end sets the row's height. It comes
  // to twice bar_padding[1] plus a text line with spacing, the same sum as row_height in
  // draw_chcli.
  ImGui::SetCursorPos(ImVec2(start.x, y + p->bar_padding[1]));
  ImGui::TextUnformatted(" ");
  unlock_agent(a);
}

uint32_t slot_of_agent(const chcli_state* s, agent_record* a) {
  for (int32_t i = 0; i < s->row_count; i++)
    if (s->players[i] == a) return (uint32_t)i;
  return chcli_max_rows;
}

// The window whose order and scroll this one takes, when it qualifies.
panel* matched_window(draw_pass& d) {
  panel* w = area_window_at(g_panel_registry.chcli_ids, (uint32_t)(d.p->match_window - 1));
  if (d.p->match_window < 1 || !is_chcli_panel(w) || w == d.window || !is_chcli_visible(w)) return nullptr;
  const chcli_state* ws = state_of(w);
  // Only a lower-numbered window qualifies, so two windows cannot follow each other in a circle.
  // The row counts must agree because sort_rows compares and copies n entries of the other
  // window's rows.
  if (ws->row_count != d.s->row_count || ws->number >= d.s->number) return nullptr;
  return w;
}

void sort_rows(draw_pass& d, panel** matched) {
  combat_context* c = ctx();
  chcli_params* p = d.p;
  chcli_state* s = d.s;
  // The comparators take no argument for the mode, so it is passed through the context.
  // sort_squad_mode is reset at the end, while sort_active_seen and sort_count_all stay for
  // add_totals and is_counted.
  c->sort_squad_mode = p->squad_duration;
  c->sort_active_seen = 0;
  c->sort_count_all = p->squad_duration;
  memset(s->groups, 0, sizeof s->groups);
  s->value_total = s->amount_max = s->amount_per_second_max = 0;
  s->amount_min = INFINITY;

  uint32_t n = (uint32_t)s->row_count;
  // the comparators read the agents' statistics and summary pointers: they
  // point into this window's block only while it sorts
  agent_stats* own_stats[chcli_max_rows];
  damage_summary* own_summaries[chcli_max_rows];
  for (uint32_t i = 0; i < n; i++) {
    agent_record* a = s->players[i];
    s->rows[i] = a;
    own_stats[i] = a->stats_ptr;
    own_summaries[i] = a->summary_ptr;
  }
  // The pointers change only after all of them are saved: were an agent listed twice, saving and
  // changing in one loop would store this window's pointer as his own.
  for (uint32_t i = 0; i < n; i++) {
    s->players[i]->stats_ptr = &s->snapshots[i];
    s->players[i]->summary_ptr = &s->summaries[i];
  }
  sort_comparator compare = get_area_stats_comparator(p);
  sort_agent_rows(s->rows, (int32_t)n, compare);
  // Put back right after the sort; a pointer left behind would lead into this window's block.
  for (uint32_t i = 0; i < n; i++) {
    s->players[i]->stats_ptr = own_stats[i];
    s->players[i]->summary_ptr = own_summaries[i];
  }
  // Key 0 gives key 1, the value shown and totalled, and key 2, the length of the bar.
  for (uint32_t i = 0; i < n; i++) s->rows[i]->sort_keys[1] = s->rows[i]->sort_keys[2] = s->rows[i]->sort_keys[0];

  *matched = nullptr;
  if (p->sort_subgroup) {
    if (n > 1) qsort(s->rows, n, sizeof(agent_record*), compare_rows_by_subgroup);
  } else if (p->sort_profession) {
    if (n > 1) qsort(s->rows, n, sizeof(agent_record*), compare_rows_by_profession);
  } else if (p->sort_match) {
    panel* w = matched_window(d);
    if (w) {
      *matched = w;
      const chcli_state* ws = state_of(w);
      // The order is copied only when both windows hold the same agents; otherwise rows could name
      // players this window has no slot for. matched is set in either case, so the scroll can
      // still follow.
      if (holds_same_agents(ws->rows, s->rows, n)) {
        memcpy(s->rows, ws->rows, n * sizeof(agent_record*));
        if (p->combine_bars)
          for (uint32_t i = 0; i < n; i++) s->rows[i]->sort_keys[2] = s->rows[i]->sort_keys[1];
      }
      if (p->combine_bars) d.bars = static_cast<chcli_params*>(w->params);
    }
  }
  c->sort_squad_mode = 0;
}

void add_totals(draw_pass& d) {
  combat_context* c = ctx();
  const chcli_params* p = d.p;
  chcli_state* s = d.s;
  d.highest = 0;
  for (int32_t r = 0; r < s->row_count; r++) {
    agent_record* a = s->rows[r];
    // The rows are sorted, but summaries and snapshots stay in the order of players, so the slot
    // is looked up here once and kept for the row drawing.
    uint32_t slot = slot_of_agent(s, a);
    d.slot_of[r] = (uint8_t)slot;
    if (slot >= chcli_max_rows) continue;
    const damage_summary& sum = s->summaries[slot];
    float seconds = p->last_ms ? (float)p->last_ms / 1000.0f : sum.seconds;
    // Written as a negation so that NaN also becomes 1. An amount of 50000 in 0.4 seconds thus
    // counts as 50000 per second, not 125000.
    if (!(seconds >= 1)) seconds = 1;
    sum_area_group(a, s->groups, &sum, c->sort_active_seen, c->sort_count_all, seconds);
    s->value_total += a->sort_keys[1];
    float amount = (float)(p->taken ? sum.foe_in_all : sum.foe_out_all);
    if (amount > s->amount_max) s->amount_max = amount;
    if (amount / seconds > s->amount_per_second_max) s->amount_per_second_max = amount / seconds;
    if (amount < s->amount_min) s->amount_min = amount;
    if (is_counted(a) && a->sort_keys[2] > d.highest) d.highest = a->sort_keys[2];
  }
}

void build_title(draw_pass& d, char* title) {
  combat_context* c = ctx();
  const chcli_params* p = d.p;
  const chcli_state* s = d.s;
  title[0] = 0;
  if (!p->custom_title_only) {
    if (p->stat_kind == 0) {
      append_title(title, get_ui_text(703));
      if (p->taken) {
        append_title(title, " ");
        append_title(title, get_ui_text(704));
      }
      append_coverage_notes(title, p->squad_duration, s->exclusion_mask, p->last_ms);
    } else {
      const stat_kind& kind = get_stat_kind_table(c)[p->stat_kind];
      append_title(title, kind.name ? kind.name : "");
      // The bracket opens only when a note will follow. first decides on the space between two
      // notes, and the normalised note takes the place of the squad one.
      if (p->squad_duration || s->exclusion_mask || d.normalized) {
        int first = 1;
        append_title(title, " (");
        if (d.normalized) append_title(title, get_ui_text(1185)), first = 0;
        else if (p->squad_duration) append_title(title, get_ui_text(1160)), first = 0;
        if (s->exclusion_mask) {
          if (!first) append_title(title, " ");
          append_title(title, get_ui_text(751));
        }
        append_title(title, ")");
      }
    }
  }
  if (!c->special_mode_map) {
    char extra[panel_text_bytes];
    format_area_title(d.window, d.group, extra);
    append_title(title, extra);
  }
}

}  // namespace

// When hidden it leaves before anything is pushed or locked. After that there is no early return,
// so the pushes, the list lock and the window's Begin all meet their counterparts at the end.
void draw_chcli(panel* window, uint32_t, uint32_t) {
  if (!is_chcli_visible(window)) return;
  combat_context* c = ctx();
  draw_pass d = {};
  d.window = window;
  d.p = d.bars = params_of(window);
  d.s = state_of(window);
  chcli_params* p = d.p;
  chcli_state* s = d.s;
  normalise_chcli_params(p, s);
  d.normalized = p->stat_kind && (get_stat_kind_table(c)[p->stat_kind].flags & stat_kind_normalized) ? 1 : 0;

  // what is pushed here is popped at the one common end of the draw
  if (p->title_align[0] != 0 || p->title_align[1] != 0) {
    ImGui::PushStyleVar(ImGuiStyleVar_WindowTitleAlign, ImVec2(p->title_align[0], p->title_align[1]));
    d.style.vars++;
  }
  push_area_window_style(&d.style, p->window_padding, p->no_background);

  enter_list_lock(c);
  s->row_count = s->row_count < 0 ? 0 : s->row_count > (int32_t)chcli_max_rows ? (int32_t)chcli_max_rows : s->row_count;
  // Points into s->groups, which sort_rows clears and add_totals fills; the title, the values and
  // the bars read it after that.
  d.group = select_summary_group(s->groups, p->taken, p->friendly);
  d.self = get_self_agent(c);
  panel* matched = nullptr;
  sort_rows(d, &matched);
  add_totals(d);

  char title[panel_text_bytes];
  build_title(d, title);
  set_panel_title(window, title);

  float width = (float)p->window_width;
  // An equal minimum and maximum width pins the window to window_width, while the height follows
  // the contents from min_height up.
  ImGui::SetNextWindowSizeConstraints(ImVec2(width, (float)(p->min_height < 1 ? 1 : p->min_height)),
                                      ImVec2(width, 10000));
  int flags = get_panel_window_flags(window) | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollWithMouse;
  if (p->no_title_bar) flags |= ImGuiWindowFlags_NoTitleBar;
  if (p->no_focus)
    flags |= ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus;
  bool drawn = begin_area_window(window, c->wvw_map ? s->visible_wvw : s->visible_pve, p->window_style_title, flags);
  if (drawn) {
    menu_here(d);
    if (c->special_mode_map) {
      text_at(ImGui::GetCursorPosX(), ImGui::GetCursorPosY(), core_row_colour(CCOL_LGREY), get_ui_text(732));
    } else if (s->row_count <= 0) {
      text_at(ImGui::GetCursorPosX(), ImGui::GetCursorPosY(), core_row_colour(CCOL_LGREY), get_ui_text(322));
      s->hovered = nullptr;
    } else {
      int self_row = p->self_on_top && s->row_count > 1;
      uint32_t self_slot = self_row ? slot_of_agent(s, d.self) : chcli_max_rows;
      if (self_row && self_slot < chcli_max_rows && d.self != c->null_agent) {
        draw_row(d, d.self, self_slot, 0, 0);
        ImGui::PushStyleColor(ImGuiCol_Separator, chcli_ink(CCOL_CHCLI_LIST_SEPARATOR));
        ImGui::Separator();
        ImGui::PopStyleColor(1);
      }
      int hide_self = p->self_on_top && p->hide_self_in_list;
      int32_t limit = p->self_only ? 1 : p->max_displayed;
      int32_t shown = s->row_count - (hide_self ? 1 : 0);
      if (shown > limit) shown = limit;
      // With 10 rows, the own row hidden and a limit of 10, 9 lines are shown. A limit of 0 or a
      // list left empty still gets one; rows beyond the limit lie in the scrolled part.
      if (shown < 1) shown = 1;
      float row_height = ImGui::GetTextLineHeightWithSpacing() + 2 * p->bar_padding[1];
      int child_flags = (p->no_scroll_bar ? ImGuiWindowFlags_NoScrollbar : 0) |
                        (p->match_scroll ? ImGuiWindowFlags_NoScrollWithMouse : 0);
      if (ImGui::BeginChild("###areaplist", ImVec2(0, shown * row_height), false, child_flags)) {
        // A window that does not follow another's order records its scroll here, for its followers
        // to take in their own draw.
        if (!p->sort_match) s->scroll_y = ImGui::GetScrollY();
        else if (p->match_scroll && matched) ImGui::SetScrollY(state_of(matched)->scroll_y);
        menu_here(d);
        for (int32_t r = 0; r < s->row_count; r++) {
          agent_record* a = s->rows[r];
          if (self_row && hide_self && a == d.self) continue;
          if (!a || a == c->null_agent || d.slot_of[r] >= chcli_max_rows) continue;
          // The number is the place in the sorted list, so a hidden own row at 4 leaves 3 followed
          // by 5.
          draw_row(d, a, d.slot_of[r], (uint32_t)r + 1, 1);
        }
      }
      // ImGui wants EndChild even when BeginChild returned false, and likewise End below.
      ImGui::EndChild();
    }
  }
  if (!d.tooltip_shown) s->hovered = nullptr;
  ImGui::End();
  leave_list_lock(c);
  pop_area_window_style(d.style);
}

// The squad window's graph data: each listed player's events binned into
// fixed-length samples for the ten series, on the stats worker; the queued
// and periodic refreshes; the players' marks kept by agent id.
#include <windows.h>

#include <cmath>
#include <cstring>

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/game_clock.h"
#include "combat/skill_entry.h"
#include "combat/view_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/timing.h"
#include "ui/area_windows.h"
#include "ui/buff_spans.h"
#include "ui/panel_registry.h"
#include "ui/squad_graphs_internal.h"
#include "ui/squad_window.h"

namespace {

// The least time between two periodic refreshes; refresh_squad_graphs_window drops a call that
// comes sooner.
constexpr uint32_t periodic_interval_ms = 950;
constexpr uint32_t skill_cleanse_exception = 1122;  // counted only when more than one stack went
constexpr uint32_t skill_self_removal = 720;        // not counted when removed from oneself

// free_timer is INVALID_HANDLE_VALUE until the agent's removal begins, so with another value the
// record must not stay listed.
bool removal_under_way(const agent_record* a) { return a->free_timer != INVALID_HANDLE_VALUE; }

}  // namespace

// ---- sampling --------------------------------------------------------------

squad_grid squad_sampling_grid(uint64_t view_start, uint64_t view_end, int32_t capacity, int32_t stride_ms) {
  squad_grid g;
  uint64_t length = view_end > view_start ? view_end - view_start : 0;
  g.seconds = length / 1000 > 2 ? (uint32_t)(length / 1000) : 2;
  // Picks the shortest whole-second sample that keeps the count below capacity. A view of 100 s
  // with capacity 30 gives k = 3, so samples of 4000 ms, and 100 / 4 = 25 of them. The count
  // rounds down: 10 s in samples of 3 s leaves the last second off the graph.
  uint32_t k = capacity > 0 ? g.seconds / (uint32_t)capacity : g.seconds;
  g.sample_ms = (uint64_t)(k + 1) * 1000;
  // the stride is used at most over the whole view; the stored value stays
  uint64_t stride = stride_ms > 0 ? (uint64_t)stride_ms : 0;
  uint64_t view_ms = (uint64_t)g.seconds * 1000;
  if (stride > view_ms) stride = view_ms;
  // The window is at least one sample long, or events between two windows would fall into no
  // sample. Samples of 4000 ms raise a stride of 3500 to 4000; with samples of 1000 ms it stays
  // 3500 in a longer view, and neighbouring windows overlap.
  g.window_ms = stride > g.sample_ms ? stride : g.sample_ms;
  g.samples = g.seconds / (k + 1);
  return g;
}

namespace {

// Times before the clock's start stay at 0 rather than wrapping.
uint64_t earlier(uint64_t time, uint64_t by) { return time > by ? time - by : 0; }

// A missing table or an id past its end reads as no buff here and as class 0 in skill_buff_class.
bool skill_is_buff(combat_context* ctx, uint32_t id) {
  if (!ctx->skill_table || id >= ctx->skill_count) return false;
  return ctx->skill_table[id].definition_flag != 0;
}
uint32_t skill_buff_class(combat_context* ctx, uint32_t id) {
  if (!ctx->skill_table || id >= ctx->skill_count) return 0;
  return ctx->skill_table[id].buff_class;
}

// The window step's counts of one event for the player.
void count_window_event(combat_context* ctx, const combat_event* e, uint64_t player, uint64_t target,
                        float* acc) {
  // The index into acc is the series number: 0 and 1 are damage dealt and taken, 2 and 3 the same
  // for the target only, 4 to 7 buff removals. One event may add to several.
  uint64_t owner = get_event_source_owner(e);
  int32_t damage = get_event_damage(e);
  if (damage != 0) {
    // A target of 1 means that none is chosen; events with encounter_bits set then count as on
    // target.
    bool on_target = target == 1 ? e->encounter_bits != 0 : (target == e->ev.dst || target == e->ev.src);
    if (owner == player) {
      acc[0] += (float)damage;
      if (on_target) acc[2] += (float)damage;
    }
    if (e->ev.dst == player) {
      acc[1] += (float)damage;
      if (on_target) acc[3] += (float)damage;
    }
  }
  if (e->category != category_buff_remove || e->ev.buff_remove != buff_remove_all) return;
  uint32_t skill = e->ev.skill_id;
  if (skill == skill_cleanse_exception && e->ev.result <= 1) return;
  if (skill == skill_self_removal && e->ev.src == e->ev.dst) return;
  if (!e->ev.dst || !owner) return;
  uint32_t cls = skill_buff_class(ctx, skill);
  bool cleanse = cls == ctx->cleanse_class, strip = cls == ctx->strip_class;
  // for removals the destination is the remover
  if (get_event_target_owner(e) == owner && cleanse) {
    // Source and destination have the same owner, so the one removal counts on both sides.
    acc[4] += 1;
    acc[5] += 1;
  } else if (e->ev.dst == player) {
    // Slots 4 and 6 are for the player as destination, 5 and 7 for the player as source owner. A
    // cleanse needs iff 0 and a strip iff 1; other values count nothing.
    if (cleanse && e->ev.iff == 0) acc[4] += 1;
    else if (strip && e->ev.iff == 1) acc[6] += 1;
  } else if (owner == player) {
    if (cleanse && e->ev.iff == 0) acc[5] += 1;
    else if (strip && e->ev.iff == 1) acc[7] += 1;
  }
}

}  // namespace

void sample_squad_player(const squad_sample_input& in, agent_record* player, uint8_t* row, float* maxima,
                         uint8_t* subgroups_met) {
  // The row must arrive zeroed, because samples older than the player's first event are not
  // written. The caller passes the same maxima for each player, so that all lines of a series
  // share one scale.
  combat_context* ctx = &g_combat_context;
  const squad_grid& g = in.grid;
  uint32_t c = g.samples;
  *reinterpret_cast<uint64_t*>(row) = player->id;
  float* series[squad_series_total];
  for (uint32_t s = 0; s < squad_series_total; s++) series[s] = squad_row_series(row, (int32_t)c, s);

  fight_view pview;
  g_view_hooks.get_fight_view(player, &pview, 1);
  // The first samples look back a whole window before the view. With the view at 10000 and a
  // window of 3500, lower is 6500; with last_ms set, bound is one window earlier still, 3000, and
  // replaces the player's own start.
  uint64_t lower = earlier(in.view_start, g.window_ms);
  uint64_t bound = in.last_ms ? earlier(lower, g.window_ms) : lower;
  if (in.last_ms) pview.start_ms = bound;
  if (pview.subgroup < 50 && subgroups_met) subgroups_met[pview.subgroup] = 1;
  uint64_t window[2] = {pview.start_ms, pview.end_ms};
  uint64_t range_end = in.view_start + (uint64_t)c * g.sample_ms;
  uint64_t id = player->id;
  double d = (double)g.sample_ms;
  bool seen_initial = false;

  // newest first, through the pool's published reads: the event thread may
  // be appending to this pool meanwhile
  item_pool* pool = pview.events;
  pool_iterator it;
  uint32_t left = c;
  uint64_t t = range_end;
  for (combat_event* e = pool ? static_cast<combat_event*>(begin_pool_backward(pool, &it)) : nullptr; e;
       e = static_cast<combat_event*>(step_pool_backward(&it))) {
    if (e->ev.time > range_end) continue;
    if (in.buff_id && e->ev.skill_id == in.buff_id) {
      uint64_t out_agent, in_agent;
      int32_t amount = (int32_t)buff_step(e, &seen_initial, &out_agent, &in_agent);
      if (amount != 0 && e->ev.time <= pview.end_ms &&
          (int64_t)e->ev.time + e->ev.value >= (int64_t)bound && event_in_window(e, window, in.mask)) {
        // on the samples' own axis: sample j covers the view's (j d, (j + 1) d];
        // the bound only says which spans count
        double x = ((double)e->ev.time - (double)in.view_start) / d;
        // Position and width are in samples. With samples of 4000 ms and the view at 10000, an
        // event at 16000 with an amount of 2000 gives x = 1.5 and w = 0.5.
        double w = std::fabs((double)amount) / d;
        spread_buff_span(series[8], series[9], c, x, w, amount < 0, out_agent == id, in_agent == id);
      }
    }
    // Samples are filled from the last to the first, t being the end of the next one. Once the
    // walk reaches an event not after t, that event is the newest the sample can hold. With ends
    // at 12000, 8000 and 4000, an event at 9000 fills the sample ending at 12000, and the one
    // ending at 8000 waits for an older event.
    while (left && e->ev.time <= t) {
      uint32_t s = --left;
      float acc[squad_series_total] = {};
      uint64_t from = earlier(t, g.window_ms);
      // The window is walked on a copy of the iterator, so the outer loop goes on from e and later
      // windows can count the same events again.
      pool_iterator back = it;
      for (combat_event* w = e; w && w->ev.time > from; w = static_cast<combat_event*>(step_pool_backward(&back))) {
        if (w->category == category_state_change || !event_in_window(w, window, in.mask)) continue;
        count_window_event(ctx, w, id, in.target, acc);
      }
      for (uint32_t k = 0; k < 8; k++) {
        // Sums become rates per second: 7000 damage in a window of 3500 ms is drawn as 2000.
        float v = acc[k] / ((float)g.window_ms / 1000.0f);
        series[k][s] = v > 0 ? v : 0;
      }
      t -= g.sample_ms;
    }
  }

  for (uint32_t k = 0; k < squad_series_total; k++) {
    float* v = series[k];
    // Cumulative mode replaces each sample by the mean of all samples up to it: 2, 4, 6 becomes 2,
    // 3, 4. The maxima are taken afterwards, so the scale fits the values drawn.
    if (in.cumulative) {
      double sum = 0;
      for (uint32_t j = 0; j < c; j++) {
        sum += v[j];
        v[j] = (float)(sum / (j + 1));
      }
    }
    for (uint32_t j = 0; j < c; j++)
      if (v[j] > maxima[k]) maxima[k] = v[j];
  }
}

// ---- the refresh -----------------------------------------------------------

void refresh_squad_graphs(panel* window, uint32_t count, agent_record** players) {
  combat_context* ctx = &g_combat_context;
  squad_state* state = get_squad_state(window);
  squad_params* p = get_squad_params(window);
  // draw_squad sets the capacity, so nothing is sampled before the window's first draw.
  if (state->capacity <= 0) return;
  if (count > squad_max_players) count = squad_max_players;

  fight_view view;
  // The local player's view gives the time axis for all rows, so that the lines can be compared.
  g_view_hooks.get_fight_view(get_self_agent(ctx), &view, 1);
  squad_sample_input in = {};
  in.view_start = view.start_ms;
  in.grid = squad_sampling_grid(view.start_ms, view.end_ms, state->capacity, p->stride_ms);
  in.target = ctx->target_agent_id ? get_target_id(ctx) : 1;
  if (!in.target) in.target = 1;
  in.mask = make_filter_mask(current_exclusions(p));
  in.last_ms = p->last_ms;
  in.cumulative = p->cumulative;
  uint32_t buff = (uint32_t)p->buff_id;
  bool buff_shown = squad_series_shown(p, 8) || squad_series_shown(p, 9);
  // Without a shown buff series or a real buff id no buff events are read, and series 8 and 9 stay
  // zero.
  in.buff_id = buff && buff_shown && skill_is_buff(ctx, buff) ? buff : 0;

  uint32_t c = in.grid.samples;
  uint64_t bytes = sizeof(squad_series_header) + squad_max_players * squad_row_bytes((int32_t)c);
  uint8_t* block = static_cast<uint8_t*>(alloc_bytes(bytes));
  if (!block) return;
  memset(block, 0, bytes);
  float* maxima = reinterpret_cast<squad_series_header*>(block)->maximum;
  uint8_t met[50] = {};
  agent_record* listed[squad_max_players];
  uint32_t rows = 0;
  for (uint32_t i = 0; i < count; i++) {
    agent_record* a = players[i];
    if (!a || a == ctx->null_agent) continue;
    // Skipped players leave no gap: row number and list index advance together, and drawing relies
    // on players[i] belonging to row i.
    sample_squad_player(in, a, squad_block_row(block, (int32_t)c, rows), maxima, met);
    listed[rows++] = a;
  }

  // Sampling is done before the lock is taken. draw_squad holds the same lock while it reads, so
  // it sees the old block with the old players or the new with the new, and the old block can be
  // freed after the swap.
  enter_list_lock(ctx);
  uint8_t* old = state->series_block;
  state->series_block = block;
  state->samples = (int32_t)c;
  state->view_start = view.start_ms;
  state->view_end = view.end_ms;
  state->exclusion_mask = in.mask;
  for (uint32_t i = 0; i < rows; i++) state->players[i] = listed[i];
  for (uint32_t i = rows; i < squad_max_players; i++) state->players[i] = nullptr;
  state->player_count = rows;
  for (uint32_t s = 0; s < 50; s++)
    if (met[s]) state->present_subgroups[s] = 1;
  // a player whose removal began while it was sampled is let go here, or by
  // the removal's own clearing once it sees it listed
  MemoryBarrier();
  // This check must follow the stores above; made earlier, it would miss a removal that begins in
  // between.
  for (uint32_t i = 0; i < rows; i++)
    if (removal_under_way(listed[i])) forget_squad_agent(listed[i]);
  leave_list_lock(ctx);
  if (old) free_bytes(old);
}

void CALLBACK refresh_squad_graphs_apc(ULONG_PTR argument) {
  // The argument is the state block and not the panel, so a request whose panel is no longer
  // registered is dropped here.
  void* state_block = reinterpret_cast<void*>(argument);
  panel* window = find_panel_by_state(&g_panel_registry, state_block);
  if (!window) return;
  squad_state* state = get_squad_state(window);
  if (state->capacity <= 0) return;
  combat_context* ctx = &g_combat_context;
  agent_record* players[squad_max_players];
  uint32_t n = 0;
  // The list is copied under the lock because refresh_squad_graphs rewrites it; the sampling then
  // works on the copy.
  enter_list_lock(ctx);
  for (uint32_t i = 0; i < state->player_count && i < squad_max_players; i++) {
    agent_record* a = state->players[i];
    if (a && a != ctx->null_agent) players[n++] = a;
  }
  leave_list_lock(ctx);
  refresh_squad_graphs(window, n, players);
}

int queue_squad_graphs_refresh_to(HANDLE worker) {
  if (!worker) worker = g_worker_state.stats_worker;
  if (!stats_worker_ready(worker) || !g_panel_registry.panels) return 0;
  panel* window = find_panel(&g_panel_registry, "squad");
  if (!window) return 0;
  void* state = get_squad_state(window);
  // Windows runs the call when the worker next waits alertably, so a result of 1 means queued, not
  // done.
  return QueueUserAPC(refresh_squad_graphs_apc, worker, reinterpret_cast<ULONG_PTR>(state)) ? 1 : 0;
}

void refresh_squad_graphs_window(combat_context*, uint32_t count, agent_record** agents) {
  if (!g_panel_registry.panels) return;
  panel* window = find_panel(&g_panel_registry, "squad");
  if (!window || !window->state) return;
  squad_state* state = get_squad_state(window);
  if (state->capacity <= 0) return;
  uint32_t now = get_tick_ms();
  // The unsigned difference survives the tick counter's wrap: from 0xFFFFFF00 to 100 is 356 ms. A
  // last_refresh of 0 forces a refresh, which is why a tick of 0 is stored as 1.
  if (state->last_refresh && (uint32_t)(now - (uint32_t)state->last_refresh) <= periodic_interval_ms) return;
  state->last_refresh = now ? now : 1;
  refresh_squad_graphs(window, count, agents);
}

// ---- references the removal clears ------------------------------------------

void forget_squad_agent(agent_record* agent) {
  // no registry lock here: the removal holds agent locks, which come after it
  squad_state* state = known_squad_state();
  if (!state || !agent) return;
  agent_record* null_agent = g_combat_context.null_agent;
  // Each slot is cleared only if it still holds this agent, so a pointer written meanwhile is not
  // lost. List slots get the null agent instead of null; the readers skip both, and the other rows
  // keep their index.
  agent_record** singles[4] = {&state->hovered, &state->last_hovered, &state->selected, &state->auto_selected};
  for (agent_record** slot : singles)
    InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(slot), nullptr, agent);
  for (agent_record*& slot : state->players)
    InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&slot), null_agent, agent);
}

// ---- marks kept by agent id --------------------------------------------------

namespace {

struct player_mark {
  uint64_t id;
  float colour[4];  // alpha 0: none yet
  uint8_t hidden;
};
constexpr uint32_t mark_capacity = 4096;
player_mark* marks = nullptr;
uint32_t mark_count = 0;

// The pointer returned is good only until the next call with make set, which may move the marks.
player_mark* find_mark(uint64_t id, bool make) {
  for (uint32_t i = 0; i < mark_count; i++)
    if (marks[i].id == id) return &marks[i];
  if (!make) return nullptr;
  if (!marks) {
    marks = static_cast<player_mark*>(alloc_bytes(sizeof(player_mark) * mark_capacity));
    if (!marks) return nullptr;
  }
  if (mark_count == mark_capacity) {
    // the oldest marks without a hide flag make room
    uint32_t kept = 0;
    for (uint32_t i = 0; i < mark_count; i++)
      if (marks[i].hidden || i >= mark_capacity / 2) marks[kept++] = marks[i];
    // With 4096 marks of which 100 in the older half are hidden, 2148 stay. If that whole half is
    // hidden nothing is freed, and the caller gets null.
    mark_count = kept;
    if (mark_count == mark_capacity) return nullptr;
  }
  player_mark* m = &marks[mark_count++];
  memset(m, 0, sizeof *m);
  m->id = id;
  return m;
}

bool colour_taken(const float* rgba) {
  for (uint32_t i = 0; i < mark_count; i++)
    if (marks[i].colour[3] != 0 && memcmp(marks[i].colour, rgba, sizeof(float) * 4) == 0) return true;
  return false;
}

}  // namespace

int is_squad_player_hidden(uint64_t agent_id) {
  player_mark* m = find_mark(agent_id, false);
  return m && m->hidden ? 1 : 0;
}

void set_squad_player_hidden(uint64_t agent_id, int hidden) {
  // Showing a player never makes a mark, since no mark already means shown.
  player_mark* m = find_mark(agent_id, hidden != 0);
  if (m) m->hidden = hidden ? 1 : 0;
}

void unhide_all_squad_players() {
  for (uint32_t i = 0; i < mark_count; i++) marks[i].hidden = 0;
}

void get_unique_player_colour(uint64_t agent_id, float* rgba) {
  player_mark* m = find_mark(agent_id, true);
  if (m && m->colour[3] != 0) {
    memcpy(rgba, m->colour, sizeof(float) * 4);
    return;
  }
  float c[4] = {1, 1, 1, 1};
  // There are 6 * 4 * 3 = 72 possible colours. After 11 tries the last one is used even if taken,
  // so the loop ends when all are in use.
  for (int attempt = 0; attempt < 11; attempt++) {
    float a = (float)(generate_random() % 6) / 10.0f + 0.13f;
    float g = (float)(generate_random() % 4) / 10.0f;
    uint32_t mode = generate_random() % 3;
    // (a, g, 1), (a, 1, g) or (1, a, g)
    c[0] = mode == 2 ? 1.0f : a;
    c[1] = mode == 0 ? g : mode == 1 ? 1.0f : a;
    c[2] = mode == 0 ? 1.0f : g;
    c[3] = 1.0f;
    if (!colour_taken(c)) break;
  }
  if (m) memcpy(m->colour, c, sizeof c);
  memcpy(rgba, c, sizeof c);
}

// The array stays allocated and is filled again from the start; hide flags and colours are both
// forgotten.
void reset_squad_player_marks() { mark_count = 0; }

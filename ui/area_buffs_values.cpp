// The arithmetic behind the area buffs table: the refresh on the stats
// worker replays each listed player's event history once, keeps a running
// stack count for every buff id, samples the counts of the selected list's
// ids at the player's hits and every 200 ms of the history, sums the buff
// durations the player received and gave, and stores one bufftable_row per
// player; every frame the draw turns those rows into cell values and picks
// the columns shown.
#include <cstring>
#include <initializer_list>

#include "combat/agent_record.h"
#include "combat/agent_statistics.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/view_hooks.h"
#include "combat/worker_threads.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "ui/area_buffs.h"
#include "ui/area_windows.h"
#include "ui/ui_hooks.h"

namespace {

combat_context* ctx() { return &g_combat_context; }

int is_bufftable_panel(panel* window) {
  return window && window->in_use && window->draw && window->draw == g_ui_hooks.draw_bufftable &&
         bufftable_state_of(window) && window->params && window->params_size >= bufftable_params_bytes;
}

// ---- the per-id working arrays ----

// Sized by the skill count and kept from refresh to refresh: a stack count
// is valid only while its stamp is the current player's, so nothing is
// cleared between players or refreshes; the list ids' flags and places are
// set for a refresh and taken back after it.
enum id_flag : uint8_t { id_listed = 1, id_ignore_active = 2, id_uptime = 4 };

struct refresh_scratch {
  uint32_t capacity = 0;
  uint8_t* counts = nullptr;
  uint32_t* stamps = nullptr;
  uint8_t* flags = nullptr;
  uint8_t* places = nullptr;  // the first slot of a listed id
  uint32_t generation = 0;
  uint32_t grown = 0;         // times the arrays were (re)made
};

refresh_scratch g_scratch;
// Held from the marking of the list ids until their flags are cleared, since the windows share
// this one scratch.
SRWLOCK g_scratch_lock = SRWLOCK_INIT;

void free_scratch(refresh_scratch& s) {
  if (s.counts) free_bytes(s.counts);
  if (s.stamps) free_bytes(s.stamps);
  if (s.flags) free_bytes(s.flags);
  if (s.places) free_bytes(s.places);
  s.counts = nullptr;
  s.stamps = nullptr;
  s.flags = s.places = nullptr;
  s.capacity = 0;
}

// The arrays for ids below the skill count (the caller holds the lock).
void ensure_scratch(refresh_scratch& s, uint32_t ids) {
  // The arrays grow but do not shrink: a smaller skill count goes on using the larger block. With
  // no ids and no arrays, counts stays null, which refresh_window tests for.
  if (ids <= s.capacity && s.counts) return;
  free_scratch(s);
  if (!ids) return;
  s.counts = static_cast<uint8_t*>(alloc_bytes(ids));
  s.stamps = static_cast<uint32_t*>(alloc_bytes(ids * sizeof(uint32_t)));
  s.flags = static_cast<uint8_t*>(alloc_bytes(ids));
  s.places = static_cast<uint8_t*>(alloc_bytes(ids));
  memset(s.counts, 0, ids);
  memset(s.stamps, 0, ids * sizeof(uint32_t));
  memset(s.flags, 0, ids);
  memset(s.places, 0, ids);
  s.capacity = ids;
  // Zeroed stamps must not look current, so 0 stands for no player yet; next_player raises it to 1
  // before the first walk.
  s.generation = 0;
  s.grown++;
}

// A new player: every count of the last one reads as 0.
void next_player(refresh_scratch& s) {
  // After 4294967295 players the counter wraps to 0 and stamps of long ago would match again, so
  // they are wiped and the numbering restarts at 1.
  if (++s.generation == 0) {
    memset(s.stamps, 0, s.capacity * sizeof(uint32_t));
    s.generation = 1;
  }
}

uint32_t count_of(const refresh_scratch& s, uint32_t id) {
  return s.stamps[id] == s.generation ? s.counts[id] : 0;
}
void set_count(refresh_scratch& s, uint32_t id, uint32_t value) {
  s.counts[id] = (uint8_t)value;
  s.stamps[id] = s.generation;
}

// ---- one refresh ----

struct list_choice {
  uint32_t ids[buff_list_slots];
  uint32_t length;  // ids before the first 0
  uint8_t hits_taken, hits_boss;
  int second;
};

list_choice choose_list(const bufftable_params& p) {
  list_choice l = {};
  l.second = p.second_list != 0;
  memcpy(l.ids, l.second ? p.buff_list_2 : p.buff_list_1, sizeof l.ids);
  // With the last slot forced to 0, at most buff_list_slots - 1 ids count as listed, even when the
  // params hold a full list.
  l.ids[buff_list_slots - 1] = 0;
  l.length = buff_list_length(l.ids);
  l.hits_taken = l.second ? p.hits_taken_2 : p.hits_taken_1;
  l.hits_boss = l.second ? p.hits_boss_2 : p.hits_boss_1;
  return l;
}

// The row's arrays of the selected list.
struct row_arrays {
  float *hit, *poll, *received, *given, *given_squad, *given_subgroup;
};
row_arrays arrays_of(bufftable_row* row, int second) {
  if (second)
    return {row->hit_sums_2, row->poll_sums_2,     row->received_2,
            row->given_2,    row->given_squad_2, row->given_subgroup_2};
  return {row->hit_sums_1, row->poll_sums_1, row->received_1, row->given_1, row->given_squad_1, row->given_subgroup_1};
}

// The state of one player's replay, reused for the next player of the refresh. walk_player sets
// player and zeroes the sums; the stack counts live in the shared scratch and lapse with
// next_player.
struct player_walk {
  refresh_scratch& s;
  const list_choice& list;
  uint32_t ids;  // the skill count: ids at or above it are not tracked
  uint8_t exclusion_mask;
  uint64_t player;
  int32_t hit_sums[buff_list_slots];
  int32_t poll_sums[buff_list_slots];

  bool tracked(uint32_t id) const { return id < ids; }
  uint8_t flags(uint32_t id) const { return tracked(id) ? s.flags[id] : 0; }
  bool ignores_active(uint32_t id) const { return (flags(id) & id_ignore_active) != 0; }
  int place(uint32_t id) const { return (flags(id) & id_listed) ? s.places[id] : -1; }
  uint32_t count(uint32_t id) const { return tracked(id) ? count_of(s, id) : 0; }

  // A gain below the byte's top, counted; 0 when not (the event is sampled).
  bool gain(uint32_t id) {
    uint32_t c = count(id);
    if (!tracked(id) || c >= 255) return false;
    set_count(s, id, c + 1);
    return true;
  }
  // At 0 nothing is taken, so the count cannot wrap to 255, and the event is treated as one that
  // changed nothing.
  bool lose(uint32_t id) {
    uint32_t c = count(id);
    if (c == 0) return false;
    set_count(s, id, c - 1);
    return true;
  }
  void clear_list() {
    for (uint32_t k = 0; k < list.length; k++) {
      if (tracked(list.ids[k])) set_count(s, list.ids[k], 0);
      hit_sums[k] = poll_sums[k] = 0;
    }
  }
  int32_t sample_value(uint32_t id) const {
    // For an uptime id the value is presence, not stacks: 5 stacks add 1, so a buff present in 3
    // of 4 samples sums to 3.
    uint32_t c = count(id);
    return (flags(id) & id_uptime) && c > 0 ? 1 : (int32_t)c;
  }
  void add_samples(int32_t* sums) const {
    for (uint32_t k = 0; k < list.length; k++) sums[k] += sample_value(list.ids[k]);
  }
};

// Replays the events in order and moves the stack counts before sampling, so a sample sees the
// stacks as they stood at that event. The caller must have called next_player, set the list flags
// and zeroed the row, because sums and sample counts are added onto it.
void walk_player(player_walk& w, agent_record* player, const bufftable_params& p, uint8_t tracking_mask,
                 bufftable_row* row, row_arrays out) {
  fight_view view;
  g_view_hooks.get_fight_view(player, &view, p.squad_duration);
  uint64_t start = view.start_ms, end = view.end_ms;
  row->duration = end > start ? (float)(end - start) : 0.0f;
  uint64_t hit_start = start, next_poll = start + 200;
  // With last_ms set, hits and polls are sampled over the tail alone: an end of 60000 and a
  // last_ms of 10000 start both at 50000. The received and given sums still cover the whole view.
  if (p.last_ms) hit_start = next_poll = end > p.last_ms ? end - p.last_ms : 0;
  if (!view.events) return;

  w.player = player->id;
  memset(w.hit_sums, 0, sizeof w.hit_sums);
  memset(w.poll_sums, 0, sizeof w.poll_sums);
  w.clear_list();
  // The replay is not limited to the view, because stacks gained before it opens may still be
  // running then. in_view keeps the sums and samples between start and end, both included.
  const uint64_t everything[2] = {0, ~0ull};
  const uint64_t window[2] = {start, end};
  int snapshot_seen = 0;

  for (combat_event* e = static_cast<combat_event*>(begin_pool_forward(view.events, &view.cursor)); e;
       e = static_cast<combat_event*>(step_pool_forward(&view.cursor))) {
    if (!event_in_window(e, everything, tracking_mask)) continue;
    bool in_view = window[0] <= e->ev.time && e->ev.time <= window[1];
    uint32_t b = e->ev.skill_id;
    uint8_t sc = e->ev.state_change;
    bool counted = false;

    if (e->category == category_buff_apply || sc == state_buff_initial) {
      // The first initial-buff event starts the listed counts afresh and drops what earlier events
      // had built up; later ones do not clear, so the initial stacks add up.
      if (sc == state_buff_initial && !snapshot_seen) {
        snapshot_seen = 1;
        w.clear_list();
      }
      // A stack counts at once when shields is set or its id is marked to ignore that; otherwise
      // it can still be counted by a state_stack_active event below.
      if ((e->ev.shields || w.ignores_active(b)) && e->ev.off_cycle == 0 && get_event_plain_target(e) == w.player)
        counted = w.gain(b);
      int k = w.place(b);
      if (in_view && k >= 0) {
        float v = (float)e->ev.value;
        // Giver and receiver are tested separately, so a buff the player puts on himself lands in
        // both sums. From subgroup 2 to subgroup 3, given and given_squad grow but given_subgroup
        // does not.
        if (get_event_source_owner(e) == w.player) {
          out.given[k] += v;
          if (e->dst_subgroup != 0) out.given_squad[k] += v;
          if (e->src_subgroup == e->dst_subgroup) out.given_subgroup[k] += v;
        }
        if (get_event_plain_target(e) == w.player) out.received[k] += v;
      }
    } else if (sc == state_stack_active) {
      // An id that ignores activity was counted when applied; counting its activation too would
      // make two of one stack.
      if (e->src_master_id == 0 && e->ev.src == w.player && !w.ignores_active(b)) counted = w.gain(b);
    } else if (e->ev.buff_remove == buff_remove_single || e->ev.buff_remove == buff_remove_one_of_all) {
      // For a removal the player is looked for in src, not in the target as for an apply. The test
      // on shields mirrors the one for gains, so a stack left uncounted there is not taken off
      // here.
      if ((e->ev.shields || w.ignores_active(b)) && e->src_master_id == 0 && e->ev.src == w.player)
        counted = w.lose(b);
    } else if (sc == state_stack_reset) {
      if (e->ev.shields && e->src_master_id == 0 && e->ev.src == w.player && !w.ignores_active(b))
        counted = w.lose(b);
    }
    if (counted) continue;

    // the sample
    bool hit = e->category == category_direct_hit && e->src_master_id == 0 && e->dst_master_id == 0 &&
               (e->encounter_bits != 0 || !w.list.hits_boss) && !(e->filter_bits & w.exclusion_mask) &&
               e->side[0] == (w.list.hits_taken ? 1 : 0);
    if (!in_view) continue;
    if (hit && e->ev.time > hit_start) {
      w.add_samples(w.hit_sums);
      row->hit_samples += 1;
    }
    // Polling has no clock of its own: it happens on an event later than next_poll. One event
    // takes at most one sample and moves the mark by 200, so with the mark at 1200 an event at
    // 1700 samples and sets 1400, and the next event to get here samples again.
    if (e->ev.time > next_poll) {
      w.add_samples(w.poll_sums);
      row->poll_samples += 1;
      next_poll += 200;
    }
  }
  for (uint32_t k = 0; k < w.list.length; k++) {
    out.hit[k] = (float)w.hit_sums[k];
    out.poll[k] = (float)w.poll_sums[k];
  }
}

// The sums of a listed id went to its first slot; a second slot of the same
// id shows them too.
void copy_to_repeated_slots(const list_choice& list, row_arrays out) {
  // The earliest equal slot is the source, as place gives the first one: for the ids 5, 9, 5 slot
  // 2 copies from slot 0.
  for (uint32_t k = 1; k < list.length; k++)
    for (uint32_t j = 0; j < k; j++)
      if (list.ids[j] == list.ids[k]) {
        out.hit[k] = out.hit[j];
        out.poll[k] = out.poll[j];
        out.received[k] = out.received[j];
        out.given[k] = out.given[j];
        out.given_squad[k] = out.given_squad[j];
        out.given_subgroup[k] = out.given_subgroup[j];
        break;
      }
}

void refresh_window(panel* window, bufftable_state* state, uint32_t count, agent_record* const* players) {
  combat_context* c = ctx();
  bufftable_params p = {};
  memcpy(&p, window->params, sizeof p);
  normalise_bufftable_params(&p);

  int visible = shown_on_this_map(state->visible_pve, state->visible_wvw);
  bufftable_row* table = static_cast<bufftable_row*>(alloc_bytes(bufftable_max_rows * sizeof(bufftable_row)));
  memset(table, 0, bufftable_max_rows * sizeof(bufftable_row));
  uint8_t mask = make_filter_mask(p.exclusions);
  list_choice list = choose_list(p);
  const uint8_t* ignore = selected_ignore_active(&p);
  const uint8_t* uptime = selected_uptime(&p);
  // Stack averages need the full run of gains and losses, so for them the replay gets no
  // exclusions; the hit test still applies mask through walk.exclusion_mask.
  uint8_t tracking_mask = p.incoming && (p.by_hits || p.by_polls) ? 0 : mask;

  uint32_t n = 0;
  AcquireSRWLockExclusive(&g_scratch_lock);
  refresh_scratch& s = g_scratch;
  // Without a skill table no id is tracked: the sums stay 0, but the rows still get their
  // durations.
  uint32_t ids = c->skill_table ? c->skill_count : 0;
  ensure_scratch(s, ids);
  if (!s.counts) ids = 0;
  // the flags of every slot 0..23, the places of the listed ids (first slot)
  for (int k = (int)buff_list_slots - 1; k >= 0; k--) {
    // The loop runs from the last slot down, so the lowest slot of a repeated id writes its place
    // last and wins. The flags are joined with or, so an option set on either slot holds for the
    // id.
    uint32_t id = list.ids[k];
    if (id >= ids) continue;
    if (ignore[k]) s.flags[id] |= id_ignore_active;
    if (uptime[k]) s.flags[id] |= id_uptime;
    if ((uint32_t)k < list.length) {
      s.flags[id] |= id_listed;
      s.places[id] = (uint8_t)k;
    }
  }
  player_walk walk = {s, list, ids, mask, 0, {}, {}};
  for (uint32_t i = 0; i < count && n < bufftable_max_rows; i++) {
    agent_record* player = players[i];
    if (!player) continue;
    bufftable_row* row = &table[n++];
    row->agent = player;
    row_arrays out = arrays_of(row, list.second);
    next_player(s);
    if (visible) {
      walk_player(walk, player, p, tracking_mask, row, out);
      copy_to_repeated_slots(list, out);
    } else {
      fight_view view;
      g_view_hooks.get_fight_view(player, &view, p.squad_duration);
      row->duration = view.end_ms > view.start_ms ? (float)(view.end_ms - view.start_ms) : 0.0f;
    }
  }
  // Must happen before the lock is left: a flag left behind would make the next refresh treat this
  // list's id as one of its own. places may stay, as it is read only for listed ids.
  for (uint32_t k = 0; k < buff_list_slots; k++)
    if (list.ids[k] < ids) s.flags[list.ids[k]] = 0;
  ReleaseSRWLockExclusive(&g_scratch_lock);

  panel_registry* registry = &g_panel_registry;
  EnterCriticalSection(&registry->lock);
  enter_list_lock(c);
  // a window released since the refresh was asked for keeps its block
  // untouched (and a slot taken by another window is not this one)
  if (window->in_use && window->state == state && window->draw == g_ui_hooks.draw_bufftable) {
    state->exclusion_mask = mask;
    // The tables are swapped under both locks and the old one is freed after them. When the window
    // is gone, table still points to the new one, so the one free_bytes below covers both cases.
    bufftable_row* old = state->results;
    state->results = table;
    state->result_count = (int32_t)n;
    table = old;
  }
  leave_list_lock(c);
  LeaveCriticalSection(&registry->lock);
  if (table) free_bytes(table);
}

item_pool* bufftable_ids() { return g_panel_registry.bufftable_ids; }
uint32_t bufftable_interval_ms(panel*) { return 950; }
uint64_t* bufftable_last_refresh(void* state) { return &static_cast<bufftable_state*>(state)->last_refresh; }
void refresh_owned(panel* window, void* state, uint32_t count, agent_record** players) {
  refresh_window(window, static_cast<bufftable_state*>(state), count, players);
}

const area_refresh_kind bufftable_refresh_kind = {
    bufftable_ids, is_bufftable_panel, bufftable_interval_ms, bufftable_last_refresh, refresh_owned,
    refresh_bufftable_apc, 1};

}  // namespace

bufftable_state* bufftable_state_of(panel* window) {
  if (!window || !window->state || window->state_size < bufftable_state_bytes) return nullptr;
  return static_cast<bufftable_state*>(window->state);
}

const bufftable_row* bufftable_result_of(const bufftable_state* s, agent_record* a) {
  if (!s->results) return nullptr;
  int32_t n = s->result_count < (int32_t)bufftable_max_rows ? s->result_count : (int32_t)bufftable_max_rows;
  for (int32_t i = 0; i < n; i++)
    if (s->results[i].agent == a) return &s->results[i];
  return nullptr;
}

// Stops at the first 0: 5, 9, 0, 7 has length 2 and the 7 is ignored. The bound is tested first,
// so a list without a 0 is not read past its end.
uint32_t buff_list_length(const uint32_t* list) {
  uint32_t n = 0;
  while (n < buff_list_slots && list[n]) n++;
  return n;
}

void refresh_bufftable(panel* window, uint32_t count, agent_record** players) {
  bufftable_state* state = bufftable_state_of(window);
  if (!state || !window->in_use || !window->params || window->params_size < bufftable_params_bytes) return;
  refresh_window(window, state, count, players);
}

// The argument is the state block, not the window, and is looked up under the registry lock, so a
// request whose window has gone does nothing. It refreshes the players of the stored results;
// before a first result that is an empty list.
void CALLBACK refresh_bufftable_apc(ULONG_PTR argument) {
  void* block = reinterpret_cast<void*>(argument);
  panel_registry* registry = &g_panel_registry;
  agent_record* players[bufftable_max_rows];
  uint32_t count = 0;
  EnterCriticalSection(&registry->lock);
  panel* window = area_window_of_state(bufftable_refresh_kind, block);
  if (window) {
    bufftable_state* state = static_cast<bufftable_state*>(block);
    int32_t n = state->results ? state->result_count : 0;
    count = n < 0 ? 0 : n > (int32_t)bufftable_max_rows ? bufftable_max_rows : (uint32_t)n;
    for (uint32_t i = 0; i < count; i++) players[i] = state->results[i].agent;
  }
  LeaveCriticalSection(&registry->lock);
  if (window) refresh_window(window, static_cast<bufftable_state*>(block), count, players);
}

void queue_bufftable_refresh(void* state) {
  HANDLE worker = g_worker_state.stats_worker;
  if (state && stats_worker_ready(worker))
    QueueUserAPC(refresh_bufftable_apc, worker, reinterpret_cast<ULONG_PTR>(state));
}

void queue_area_buffs_refreshes(HANDLE worker) { queue_area_window_refreshes(bufftable_refresh_kind, worker); }

void refresh_area_buffs_windows(combat_context*, uint32_t count, agent_record** agents) {
  refresh_area_windows(bufftable_refresh_kind, count, agents);
}

void release_bufftable_scratch() {
  AcquireSRWLockExclusive(&g_scratch_lock);
  free_scratch(g_scratch);
  ReleaseSRWLockExclusive(&g_scratch_lock);
}

uint32_t bufftable_scratch_generations() { return g_scratch.grown; }

// ---- the cell values ----

namespace {

// Frees the old block, so pointers kept from an earlier call are dead afterwards. A size of 0
// still allocates one float.
void replace_matrix(float** slot, size_t floats) {
  if (*slot) free_bytes(*slot);
  *slot = static_cast<float*>(alloc_bytes((floats ? floats : 1) * sizeof(float)));
  memset(*slot, 0, (floats ? floats : 1) * sizeof(float));
}

// Values are in thousandths of a stack: 30000 ms given over a 60000 ms view is 500, half a stack
// on average, and hit sums of 12 over 5 samples are 2400. For incoming buffs by_hits wins over
// by_polls, and without either the received durations are used.
float cell_value(const bufftable_params* p, const bufftable_row* r, uint32_t k) {
  int second = p->second_list != 0;
  // At least one second, which also keeps an empty view from dividing by 0.
  float duration = r->duration > 1000 ? r->duration : 1000;
  if (!p->incoming) {
    const float* given = p->volume_squad      ? (second ? r->given_squad_2 : r->given_squad_1)
                         : p->volume_subgroup ? (second ? r->given_subgroup_2 : r->given_subgroup_1)
                                              : (second ? r->given_2 : r->given_1);
    return given[k] / duration * 1000;
  }
  if (p->by_hits) return (second ? r->hit_sums_2 : r->hit_sums_1)[k] / (r->hit_samples > 1 ? r->hit_samples : 1) * 1000;
  if (p->by_polls)
    return (second ? r->poll_sums_2 : r->poll_sums_1)[k] / (r->poll_samples > 1 ? r->poll_samples : 1) * 1000;
  return (second ? r->received_2 : r->received_1)[k] / duration * 1000;
}

}  // namespace

void fill_bufftable_cells(panel* window, const uint32_t* list, agent_record* const* rows) {
  bufftable_state* s = bufftable_state_of(window);
  if (!s || !window->params) return;
  const bufftable_params* p = static_cast<const bufftable_params*>(window->params);
  uint32_t n = buff_list_length(list);
  int32_t listed = s->row_count < 0 ? 0 : s->row_count > (int32_t)bufftable_max_rows ? (int32_t)bufftable_max_rows
                                                                                         : s->row_count;
  // The stride is buff_list_slots whatever the list's length, so column k of row i lies at i *
  // buff_list_slots + k, and count_bufftable_columns reads it that way.
  size_t cells = (size_t)(listed ? listed : 1) * buff_list_slots;
  replace_matrix(&s->cells, cells);
  replace_matrix(&s->subgroup_sums, (size_t)bufftable_subgroups * buff_list_slots);
  for (int32_t i = 0; i < listed; i++) {
    agent_record* a = rows[i];
    if (!a) continue;
    lock_agent(a);
    const bufftable_row* r = bufftable_result_of(s, a);
    uint32_t subgroup = a->subgroup;
    for (uint32_t k = 0; r && k < n; k++) {
      float v = cell_value(p, r, k);
      // The subgroup sum takes the value as it is, before the cell's floor of 0. A subgroup beyond
      // the table is left out of the sums, but its cell is still filled.
      if (subgroup < bufftable_subgroups) s->subgroup_sums[subgroup * buff_list_slots + k] += v;
      s->cells[(size_t)i * buff_list_slots + k] = v > 0 ? v : 0;
    }
    unlock_agent(a);
  }
}

uint32_t count_bufftable_columns(panel* window, const uint32_t* list, const float* cells) {
  bufftable_state* s = bufftable_state_of(window);
  if (!s || !window->params) return 0;
  const bufftable_params* p = static_cast<const bufftable_params*>(window->params);
  uint32_t n = buff_list_length(list);
  replace_matrix(&s->column_sums, buff_list_slots);
  int32_t listed = s->row_count < 0 ? 0 : s->row_count > (int32_t)bufftable_max_rows ? (int32_t)bufftable_max_rows
                                                                                         : s->row_count;
  float extra = p->show_zero_columns ? 1.0f : 0.0f;
  uint32_t visible = 0;
  for (uint32_t k = 0; k < n; k++) {
    float sum = 0;
    // With show_zero_columns a row adds 1 more, so an all-zero column over 10 rows sums to 10 and
    // stays visible; column_sums holds that extra too. With no rows the sum is 0 and the column is
    // not counted.
    for (int32_t i = 0; cells && i < listed; i++) sum += cells[(size_t)i * buff_list_slots + k] + extra;
    s->column_sums[k] = sum;
    if (sum != 0) visible++;
  }
  s->visible_columns = visible;
  return visible;
}

// The pointers are nulled after the free, so a second call does nothing. The state block itself is
// not freed here.
void release_bufftable_data(bufftable_state* s) {
  if (!s) return;
  if (s->results) free_bytes(s->results);
  s->results = nullptr;
  s->result_count = 0;
  for (float** m : {&s->cells, &s->column_sums, &s->subgroup_sums, &s->spare_cells}) {
    if (*m) free_bytes(*m);
    *m = nullptr;
  }
}

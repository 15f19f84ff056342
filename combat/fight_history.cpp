// The fight history: entries made at the end of qualifying squad combats,
// their selection for viewing, the refresh requests that follow a selection,
// and the trim. Also the freeing of fight-segment chains.
#include "combat/fight_history.h"

#include <cstring>
#include <ctime>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_segment.h"
#include "combat/fight_view.h"
#include "combat/name_tables.h"
#include "combat/squad_hooks.h"
#include "combat/worker_passes.h"
#include "combat/worker_threads.h"
#include "foundation/format.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/record_ring.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "host/game_wrappers.h"

namespace {

constexpr uint32_t trim_interval_ms = 12000;

// A selection on its way to the stats worker: the entry by address and
// creation time, so that a trimmed entry (or a new one at the same address)
// is never taken for it.
struct history_pick {
  // Compared with the listed addresses, and not read through until find_listed has found it there.
  fight_history_entry* entry;
  uint64_t creation_time;
};

combat_context* ctx() { return &g_combat_context; }

// The text is emptied first, so a time that cannot be converted leaves an empty string.
void write_local_time(char* out, uint32_t size, int64_t when) {
  out[0] = 0;
  __time64_t t = when;
  struct tm local;
  if (_localtime64_s(&local, &t) == 0) strftime(out, size, "%H:%M:%S", &local);
}

// every tracked squad member, in slot-list order
template <class F>
void for_each_tracked_member(combat_context* c, F&& visit) {
  for_each_tracked(c, [&](agent_record* a) {
    if (a->in_squad) visit(a);
  });
}

// Carries the fill position through the agent walk. rows is both the next free row and the number
// filled, and the departed agents continue from it.
struct row_fill {
  fight_history_entry* entry;
  uint32_t rows;
};

// Moves the member's log pool into the row instead of copying its events. An agent skipped here
// keeps its pool.
void take_member_row(agent_record* a, void* user) {
  row_fill* f = static_cast<row_fill*>(user);
  if (!a->in_squad || f->rows >= history_row_capacity) return;
  // an agent being removed (the local player leaving the map stops the
  // combat from inside its removal) is in the saved entries already
  if (a->free_timer != INVALID_HANDLE_VALUE) return;
  // The statistics copy and the pool swap happen under one lock, so other holders of the agent's
  // lock see either the old pool or its replacement.
  lock_agent(a);
  uint32_t j = f->rows++;
  f->entry->rows[j] = a->stats;
  // Written after the copy, which would otherwise overwrite it; find_history_row searches the rows
  // by this id.
  f->entry->rows[j].agent_id = a->id;
  f->entry->row_pools[j] = a->log_pool;
  a->log_pool = new_scaled_pool(16, sizeof(combat_event));
  unlock_agent(a);
}

// Compares addresses without reading through the argument, so the address of an entry already
// freed may be passed. The walk itself needs the combat lock.
fight_history_entry* find_listed(combat_context* c, const void* address) {
  for (fight_history_entry* h = c->history_head; h; h = h->next)
    if (h == address) return h;
  return nullptr;
}

}  // namespace

int add_history_entry(combat_context* c) {
  // Pool slots past the last row are not set below, yet free_history_entry tests every slot, so
  // the block has to come zeroed from alloc_bytes.
  fight_history_entry* h = static_cast<fight_history_entry*>(alloc_bytes(sizeof(fight_history_entry)));
  uint32_t now = get_tick_ms();
  h->creation_time = now;
  h->next = c->history_head;
  h->combat_start = c->combat_start;
  h->last_relevant_hit = c->last_relevant_hit;
  h->combat_seconds = c->combat_seconds;
  write_local_time(h->start_text, sizeof(h->start_text), c->combat_start_local_time);
  // The 32-bit subtraction stays right when the tick counter wraps: start 4294967000 and now 704
  // give 1000 ms. This text runs up to now, while combat_seconds is taken over from the context.
  float seconds = (float)(uint32_t)(now - (uint32_t)c->combat_start) / 1000.0f;
  format_duration(seconds, h->duration_text, sizeof(h->duration_text), 0, 0, 1);
  name_entry* fight = c->fight_name_entry ? c->fight_name_entry : c->default_name_entry;
  format_text(h->fight_name, sizeof(h->fight_name), "%s", fight->name);

  // live members first, in slot-list order, then the departed ones
  row_fill fill{h, 0};
  for_each_live_agent(c, take_member_row, &fill);
  ring_list* saved = c->saved_agents;
  lock_list(saved);
  for (void* node = get_list_first(saved); node && fill.rows < history_row_capacity;
       node = get_list_next(saved, node)) {
    saved_agent_entry* e = static_cast<saved_agent_entry*>(node);
    uint32_t j = fill.rows++;
    h->rows[j] = e->stats;
    h->rows[j].agent_id = e->agent_id;
    h->row_pools[j] = e->log_pool;
    // The row owns the pool from here on; clearing the pointer keeps the saved entry from owning
    // it too.
    e->log_pool = nullptr;
  }
  unlock_list(saved);
  h->row_count = fill.rows;
  c->history_head = h;
  return 1;
}

void select_history_entry(combat_context* c, fight_history_entry* entry) {
  if (entry) {
    for_each_tracked_member(c, [&](agent_record* a) { select_history_segment(a, entry); });
    c->selected_history = entry;
  } else {
    c->selected_history = nullptr;
    for_each_tracked_member(c, [&](agent_record* a) {
      lock_agent(a);
      a->viewed_segment = nullptr;
      unlock_agent(a);
    });
  }
  // Both branches reset the window, so a range set for the previous view does not carry over to
  // the new one.
  c->view_window[0] = c->view_window[1] = 0;
}

void CALLBACK select_history_apc(ULONG_PTR value) {
  // Zero also arrives when queue_history_refresh did not find its entry, and then there is no
  // block to free.
  if (value == 0) return;
  combat_context* c = ctx();
  enter_combat_lock(c);
  if (value == 1) {
    select_history_entry(c, nullptr);
  } else {
    history_pick* pick = reinterpret_cast<history_pick*>(value);
    fight_history_entry* h = find_listed(c, pick->entry);
    if (h && h->creation_time == pick->creation_time) select_history_entry(c, h);
    // The block was handed over with the APC, so it is freed whether or not the entry was still
    // listed.
    free_bytes(pick);
  }
  leave_combat_lock(c);
}

void queue_history_refresh(combat_context* c, uintptr_t value) {
  HANDLE worker = g_worker_state.stats_worker;
  if (!worker || worker == INVALID_HANDLE_VALUE) return;
  ULONG_PTR selection = value;
  history_pick* pick = nullptr;
  if (value > 1) {
    // the entry is named by what it is now, while it is certainly listed
    enter_combat_lock(c);
    fight_history_entry* h = find_listed(c, reinterpret_cast<void*>(value));
    if (h) {
      pick = static_cast<history_pick*>(alloc_bytes(sizeof(history_pick)));
      pick->entry = h;
      pick->creation_time = h->creation_time;
    }
    leave_combat_lock(c);
    // If the entry is no longer listed, pick is null and 0 is queued: the selection stays as it
    // is, but the refreshes below still go out.
    selection = reinterpret_cast<ULONG_PTR>(pick);
  }
  // Once queued, the block belongs to the APC. If queuing fails no APC will run for it, so it is
  // freed here.
  if (!QueueUserAPC(select_history_apc, worker, selection) && pick) free_bytes(pick);
  // The refreshes follow the selection because a thread runs its user APCs in the order queued, so
  // a refresh queued that way finds the new selection in place.
  g_squad_hooks.queue_area_stats_refreshes(worker);
  g_squad_hooks.queue_area_buffs_refreshes(worker);
  g_squad_hooks.queue_detail_refreshes(worker);
  g_squad_hooks.queue_squad_graphs_refresh(worker);
}

int find_history_row(const fight_history_entry* entry, uint64_t agent_id) {
  // The count is held to the array size before the loop indexes rows.
  uint32_t n = entry->row_count < history_row_capacity ? entry->row_count : history_row_capacity;
  for (uint32_t i = 0; i < n; i++)
    if (entry->rows[i].agent_id == agent_id) return (int)i;
  return -1;
}

int is_history_entry_listed(combat_context* c, const fight_history_entry* entry) {
  return entry && find_listed(c, entry) ? 1 : 0;
}

int trim_fight_history(combat_context* c) {
  enter_combat_lock(c);
  if (g_settings.history_length < 2) g_settings.history_length = 2;
  uint32_t n = 0;
  for (fight_history_entry* h = c->history_head; h; h = h->next) n++;
  uint32_t now = get_tick_ms();
  int trimmed = 0;
  // Starting from three entries leaves two after the trim and makes next->next valid in the walk
  // below. The shift by 20 turns bytes into MiB, so 314572800 bytes compare as 300.
  if (n >= 3 && (uint32_t)(now - (uint32_t)c->last_trim) > trim_interval_ms &&
      (n > g_settings.history_length || (uint64_t)(get_alloc_bytes() >> 20) > g_settings.target_mb_usage)) {
    fight_history_entry* keep = c->history_head;
    while (keep->next->next) keep = keep->next;
    fight_history_entry* oldest = keep->next;
    keep->next = nullptr;
    // The selection must not keep pointing at an entry that is about to be freed.
    if (c->selected_history == oldest) c->selected_history = nullptr;
    free_history_entry(oldest);
    // Set only when an entry went, so a check that drops nothing does not restart the interval.
    c->last_trim = now;
    trimmed = 1;
  }
  leave_combat_lock(c);
  return trimmed;
}

void free_history_entry(fight_history_entry* entry) {
  if (!entry) return;
  // Visits every slot and not just row_count of them; unused ones are null and skipped.
  for (item_pool* pool : entry->row_pools)
    if (pool) release_pool_later(pool);
  free_bytes(entry);
}

float history_combat_seconds(fight_history_entry* entry) { return entry ? entry->combat_seconds : 0.0f; }

void free_segment_chain(agent_fight_segment* segment) {
  while (segment) {
    // Read before the segment is freed, since the link lives inside it.
    agent_fight_segment* older = segment->older;
    if (segment->pool) release_pool_later(segment->pool);
    free_bytes(segment);
    segment = older;
  }
}

// Which fight of an agent the windows look at: the view of its current fight,
// of a closed segment or of a fight-history row, and the selection of a
// segment or a history row for viewing through the agent's viewing copy.
#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_history.h"
#include "combat/fight_segment.h"
#include "combat/fight_view.h"
#include "combat/game_values.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"

namespace {

combat_context* ctx() { return &g_combat_context; }

// The agent's viewing copy, made when missing, with its old pool released
// and a fresh one in its place (the caller holds the agent's lock).
agent_fight_segment* fresh_viewing_copy(agent_record* agent) {
  // The pool is left null on return: each caller attaches a new one, so an old pool never serves
  // two selections.
  agent_fight_segment* copy = agent->viewing_copy;
  if (!copy) {
    copy = static_cast<agent_fight_segment*>(alloc_bytes(sizeof(agent_fight_segment)));
    agent->viewing_copy = copy;
  } else if (copy->pool) {
    // Only this copy's own pool is given up here, which holds because selecting never leaves a
    // segment's pool in the copy.
    release_pool_later(copy->pool);
  }
  copy->pool = nullptr;
  return copy;
}

// The view borrows the live record's statistics and pool, so what it shows moves on with the
// fight.
void from_agent(agent_record* agent, fight_view* view) {
  view->start_ms = agent->combat_enter_time;
  view->end_ms = agent->last_hit_time;
  view->profession = agent->profession;
  view->elite = agent->elite;
  view->subgroup = agent->subgroup;
  view->events = agent->event_pool;
  view->stats = &agent->stats;
}

void from_segment(const agent_fight_segment* s, fight_view* view) {
  view->start_ms = s->start_ms;
  view->end_ms = s->end_ms;
  view->profession = s->profession;
  view->elite = s->elite;
  view->subgroup = s->subgroup;
  view->events = s->pool;
  view->stats = const_cast<agent_stats*>(&s->stats);
}

}  // namespace

// Later steps override earlier ones: the agent's fight, then the agent's time window, then with
// squad_flag the history or running fight, then the context's window. Fields a later step doesn't
// set keep their earlier values.
void get_fight_view(agent_record* agent, fight_view* view, int squad_flag) {
  combat_context* c = ctx();
  std::memset(view, 0, sizeof(*view));
  if (agent->viewed_segment) {
    from_segment(agent->viewed_segment, view);
    view->saved = 1;
  } else if (!agent->last_segment || squad_flag || agent->in_combat) {
    from_agent(agent, view);
  } else {
    from_segment(agent->last_segment, view);
  }
  // A window counts only when both ends are nonzero; {5000, 0} leaves the fight's own times.
  if (agent->view_window[0] && agent->view_window[1]) {
    view->start_ms = agent->view_window[0];
    view->end_ms = agent->view_window[1];
  }
  if (squad_flag) {
    view->saved = 0;
    // Only a chosen row is marked saved. With none chosen and combat_start 0, the head of the
    // history stands in, but saved stays 0.
    fight_history_entry* h = c->selected_history;
    if (h) view->saved = 1;
    else if (c->history_head && !c->combat_start) h = c->history_head;
    if (h) {
      view->start_ms = h->combat_start;
      view->end_ms = h->last_relevant_hit;
      // An agent without a row in that fight still gets the fight's times, while its statistics,
      // events and profession stay as set above.
      int row = find_history_row(h, agent->id);
      if (row >= 0) {
        agent_stats* s = &h->rows[row];
        view->stats = s;
        view->profession = s->profession;
        view->elite = s->elite;
        view->subgroup = s->subgroup;
        view->events = h->row_pools[row];
      }
    } else {
      view->start_ms = c->combat_start;
      view->end_ms = c->last_relevant_hit;
      view->events = agent->log_pool;
    }
    if (c->view_window[0] && c->view_window[1]) {
      view->start_ms = c->view_window[0];
      view->end_ms = c->view_window[1];
    }
  }
  if (!view->events) view->events = c->empty_pool;
}

void select_agent_segment(agent_record* agent, agent_fight_segment* segment) {
  lock_agent(agent);
  // The struct assignment below also copies the segment's pool pointer. It must be replaced at
  // once, or the next selection would release the segment's own events through this copy.
  agent_fight_segment* copy = fresh_viewing_copy(agent);
  *copy = *segment;
  copy->pool = new_scaled_pool(16, sizeof(combat_event));
  if (segment->pool) copy_pool_items(segment->pool, copy->pool);
  copy->older = nullptr;
  copy->source = segment;
  // A window left from the earlier selection would override the new segment's times in
  // get_fight_view.
  agent->view_window[0] = agent->view_window[1] = 0;
  agent->viewed_segment = copy;
  unlock_agent(agent);
}

// The combat lock is taken before the agent's lock and spans both the list check and the copying
// of the row. An entry that is no longer listed leaves the present selection untouched.
void select_history_segment(agent_record* agent, fight_history_entry* entry) {
  combat_context* c = ctx();
  enter_combat_lock(c);
  if (!is_history_entry_listed(c, entry)) {
    leave_combat_lock(c);
    return;
  }
  lock_agent(agent);
  agent_fight_segment* copy = fresh_viewing_copy(agent);
  // Clearing everything leaves source and older null, and gives zero statistics to an agent
  // without a row.
  std::memset(copy, 0, sizeof(*copy));
  copy->pool = new_scaled_pool(16, sizeof(combat_event));
  copy->start_ms = entry->combat_start;
  copy->end_ms = entry->last_relevant_hit;
  int row = find_history_row(entry, agent->id);
  if (row >= 0) {
    const agent_stats* s = &entry->rows[row];
    copy->stats = *s;
    copy->profession = s->profession;
    copy->elite = s->elite;
    copy->subgroup = s->subgroup;
    if (entry->row_pools[row]) copy_pool_items(entry->row_pools[row], copy->pool);
  } else {
    // not in that fight: its statistics are empty
    copy->profession = agent->profession;
    copy->elite = agent->elite;
    copy->subgroup = agent->subgroup;
  }
  std::memcpy(copy->start_text, entry->start_text, sizeof(copy->start_text));
  copy->start_text[sizeof(copy->start_text) - 1] = 0;
  std::memcpy(copy->duration_text, entry->duration_text, sizeof(copy->duration_text));
  std::memcpy(copy->fight_name, entry->fight_name, sizeof(copy->fight_name));
  agent->view_window[0] = agent->view_window[1] = 0;
  agent->viewed_segment = copy;
  unlock_agent(agent);
  leave_combat_lock(c);
}


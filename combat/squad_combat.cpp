/*
 * Opens, watches and closes the squad's combat, and decides whether its log is saved and whether
 * it enters the history. combat_start is the central state: non-zero means a combat is running,
 * and start_combat and stop_combat both test it under the combat lock, so a repeated call does
 * nothing. check_combat_end classifies the live agents, applies a pending statistics reset and
 * calls stop_combat when the fight is over. stop_combat gathers facts, turns them into conditions
 * and a verdict, passes an accepted log to its save thread, and then clears the state for the next
 * start. The remaining functions trim old data and clear counters, taking each agent's lock as
 * they go.
 */
#include "combat/squad_combat.h"

#include <windows.h>

#include <cstring>
#include <ctime>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_hooks.h"
#include "combat/event_producers.h"
#include "combat/fight_history.h"
#include "combat/fight_segments.h"
#include "combat/game_clock.h"
#include "combat/later_hooks.h"
#include "combat/name_tables.h"
#include "combat/squad_hooks.h"
#include "combat/worker_passes.h"
#include "evtc/log_agent.h"
#include "evtc/log_records.h"
#include "evtc/log_save_request.h"
#include "evtc/log_saving.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/message_log.h"
#include "foundation/record_ring.h"
#include "foundation/settings.h"
#include "foundation/text_log.h"
#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

namespace {

constexpr const char* squad_colour = "FFFF60";
constexpr uint32_t squad_channel = 3;
constexpr uint32_t combat_end_guard_ms = 2000;
constexpr uint64_t minute_ms = 60000;
constexpr uint32_t log_event_bytes = sizeof(log_event);
// The name buffers are sized in bytes, while the wide-character calls count characters.
constexpr uint32_t folder_chars = folder_name_bytes / sizeof(wchar_t);
constexpr uint32_t no_squad_limit = 50;

later_hooks& hooks() { return g_later_hooks; }

// The slot may start out null. Its new pool goes in before the old one is given to
// release_pool_later, so the slot is not left pointing at a pool on its way out.
void replace_pool(item_pool** slot, uint32_t factor, uint32_t item_bytes) {
  item_pool* old = *slot;
  *slot = new_scaled_pool(factor, item_bytes);
  if (old) release_pool_later(old);
}

// visit runs with the list locked and must leave its node linked, because the next node is looked
// up from it afterwards. purge_saved_agents unlinks nodes and so walks the list itself.
template <class F>
void for_each_saved(combat_context* c, F&& visit) {
  ring_list* list = c->saved_agents;
  if (!list) return;
  lock_list(list);
  for (void* node = get_list_first(list); node; node = get_list_next(list, node))
    visit(static_cast<saved_agent_entry*>(node));
  unlock_list(list);
}

// Squad counters restart with each combat; the total counters below outlive it and are cleared by
// reset_all_totals.
void clear_squad_counters(agent_stats* s) { std::memset(s->squad_counters, 0, sizeof(s->squad_counters)); }
void clear_total_counters(agent_stats* s) { std::memset(s->total_counters, 0, sizeof(s->total_counters)); }

// A squad object alone does not count: the pointer read from it must be set too.
int game_has_squad() {
  void* squad = get_game_squad();
  return squad && read_game_ptr_240(squad) ? 1 : 0;
}

// state changes 9 and 10 of the squad combat
void queue_log_bound_event(uint8_t code, uint32_t log_id, uint32_t now) {
  combat_event* e = static_cast<combat_event*>(alloc_uncounted(sizeof(combat_event)));
  e->event_flags = preset_log_bound;
  e->ev.state_change = code;
  e->ev.src = log_id;
  // Two wall clocks travel in the event, the server's here and this machine's in buff_damage, both
  // cut to 32 bits. The time field holds the tick count instead.
  e->ev.value = (int32_t)get_server_unix_time();
  e->ev.buff_damage = (int32_t)time(nullptr);
  e->ev.time = now;
  queue_filled_event(e);
}

void queue_squad_state(uint8_t code, uint16_t preset, uint64_t src, uint32_t now) {
  combat_event* e = static_cast<combat_event*>(alloc_uncounted(sizeof(combat_event)));
  e->event_flags = preset;
  e->ev.state_change = code;
  e->ev.src = src;
  e->ev.time = now;
  queue_filled_event(e);
}

void take_folder_names(combat_context* c, agent_record* self) {
  // Both buffers are emptied first, so a missing character name or guild leaves an empty string
  // and not the name from the previous combat.
  std::memset(c->player_folder_name, 0, folder_name_bytes);
  std::memset(c->guild_folder_name, 0, folder_name_bytes);
  if (self->name && self->name[0])
    MultiByteToWideChar(CP_UTF8, 0, self->name, -1, c->player_folder_name, (int)folder_chars - 1);
  // MultiByteToWideChar does not terminate its output when the name does not fit, so the last
  // character is kept out of its limit and set to zero here.
  c->player_folder_name[folder_chars - 1] = 0;
  void* guild = get_game_guild(get_game_player(hooks().get_game_character(self)));
  const wchar_t* guild_name = guild ? get_game_wide_name(guild) : nullptr;
  if (guild_name) copy_game_wide_text(guild_name, c->guild_folder_name, folder_chars);
}

struct subgroup_pass {
  int has_squad;
};

void refresh_subgroup(agent_record* a, void* user) {
  // Members already in combat keep the subgroup they have. For the others, subgroup 1 stands in
  // when the game reports no squad.
  if (!a->in_squad || a->in_combat) return;
  subgroup_pass* p = static_cast<subgroup_pass*>(user);
  a->subgroup = p->has_squad ? (uint16_t)find_squad_subgroup(a->identity) : 1;
}

void classify_live(agent_record* a, void*) { update_agent_kind(a); }

struct reset_pass {
  uint32_t now;
};

// the squad's statistics reset: each member in combat starts a new fight now
void restart_member_fight(agent_record* a, void* user) {
  if (!a->in_squad) return;
  reset_pass* p = static_cast<reset_pass*>(user);
  lock_agent(a);
  if (a->in_combat) {
    // A result of 0 means nothing was restarted and the agent's times stay as they are. Any other
    // result starts the new fight at the shared reset time, and 2 also asks for a fresh buff
    // snapshot.
    int r = close_fight_segment(a, 0);
    if (r) {
      a->combat_enter_time = p->now;
      a->last_hit_time = p->now;
      a->segment_dirty = 1;
      if (r == 2) hooks().snapshot_agent_buffs(a, 1);
    }
  }
  unlock_agent(a);
}

void trim_member(agent_record* a, void*) {
  if (!a->in_squad) return;
  lock_agent(a);
  trim_agent_segments(a);
  unlock_agent(a);
}

// The encounter log goes to its own save thread, which owns the request.
void start_log_save(combat_context* c, item_pool* agents) {
  log_save_request* r = static_cast<log_save_request*>(alloc_bytes(sizeof(log_save_request)));
  r->time = time(nullptr);
  // The event pool moves into the request, and a new one takes its place at once so that logging
  // can go on while the save thread works.
  r->events = c->encounter_log_events;
  c->encounter_log_events = new_scaled_pool(32, log_event_bytes);
  r->agents = agents;
  r->log_id = c->log_id;
  // Copied now because stop_combat resets the species and the fight name soon after this returns.
  r->run_on_species = c->run_on_species;
  r->fight_name_entry = c->fight_name_entry;
  r->player_folder_name = c->player_folder_name;
  r->guild_folder_name = c->guild_folder_name;
  // The name buffers now belong to the request. The context needs new ones, because the next
  // start_combat writes into them without checking.
  c->player_folder_name = static_cast<wchar_t*>(alloc_bytes(folder_name_bytes));
  c->guild_folder_name = static_cast<wchar_t*>(alloc_bytes(folder_name_bytes));
  r->path = static_cast<wchar_t*>(alloc_bytes(save_path_bytes));
  r->game_context = get_game_context();
  start_log_save_thread(r);  // a thread that cannot start is reported and frees the request
}

}  // namespace

// ---- the save decision ----

void evaluate_log_save(const log_save_facts* f, log_save_conditions* out) {
  const settings_values& s = g_settings;
  std::memset(out, 0, sizeof(*out));
  // An encounter takes precedence over wvw, and each has its own minimum duration. A map that is
  // neither leaves valid_type and long_enough at 0.
  if (f->encounter) {
    out->valid_type = 1;
    out->long_enough = f->seconds >= s.minimum_log_duration_pve;
  } else if (f->wvw) {
    out->valid_type = 1;
    out->long_enough = f->seconds >= s.minimum_log_duration;
  }
  out->minimum_met = f->squad_count >= s.boss_encounter_minsq;
  // A maximum of 50 or more switches this limit off. With a maximum of 10, an eleventh member puts
  // the log over it.
  out->over_maximum = s.boss_encounter_maxsq < no_squad_limit && f->squad_count > s.boss_encounter_maxsq;
  // Capped at 100 so that a larger setting cannot demand more than the whole squad. With 50
  // percent and a squad size of 10, five logged members meet the condition and four do not.
  uint32_t percent = s.boss_encounter_pctsq > 100 ? 100 : s.boss_encounter_pctsq;
  if (f->squad_size == 0)
    out->percent_met = f->squad_count != 0;  // no squad size polled: any member logged will do
  else
    out->percent_met = (float)f->squad_count / (float)f->squad_size >= (float)percent / 100.0f;
  out->enemies_met = f->enemy_count >= s.boss_encounter_minenemy;
  out->saving_on = (s.boss_encounter_saving && f->encounter) || (s.boss_encounter_savewvw && f->wvw);
}

// The first failed test decides which reason the user sees, so the order of the tests is part of
// the behaviour. The squad and enemy conditions bind wvw logs alone.
log_save_verdict decide_log_save(const log_save_facts* f, const log_save_conditions* k) {
  if (!k->valid_type) return save_refused_map_type;
  if (!k->saving_on) return save_refused_disabled;
  if (!k->long_enough) return save_refused_short;
  if (f->wvw && !k->minimum_met) return save_refused_squad_minimum;
  if (f->wvw && k->over_maximum) return save_refused_squad_maximum;
  if (f->wvw && !k->percent_met) return save_refused_squad_percent;
  if (f->wvw && !k->enemies_met) return save_refused_enemy_minimum;
  // The interaction required depends on the map: the player's own in wvw, one with the target
  // elsewhere.
  if ((f->wvw && f->player_interaction) || (!f->wvw && f->target_interaction)) return save_accepted;
  return save_refused_no_interact;
}

// Every refusal text holds one %s for the colour. An accepted log has no text and yields null, so
// callers ask for refusals only.
const char* log_save_refusal_text(log_save_verdict verdict) {
  switch (verdict) {
    case save_refused_map_type: return "evtc: <c=#%s>log not saved due to invalid map type";
    case save_refused_disabled: return "evtc: <c=#%s>log not saved due to saving disabled";
    case save_refused_short: return "evtc: <c=#%s>log not saved due to short duration";
    case save_refused_squad_minimum: return "evtc: <c=#%s>log not saved due to unmet condition (squad minimum)";
    case save_refused_squad_maximum: return "evtc: <c=#%s>log not saved due to unmet condition (squad maximum)";
    case save_refused_squad_percent: return "evtc: <c=#%s>log not saved due to unmet condition (squad percent)";
    case save_refused_enemy_minimum: return "evtc: <c=#%s>log not saved due to unmet condition (enemy minimum)";
    case save_refused_no_interact: return "evtc: <c=#%s>log not saved due to no boss interact";
    case save_accepted: break;
  }
  return nullptr;
}

// History is judged separately from saving: saving_on and long_enough play no part, and the
// duration is compared with minimum_fight_duration. A wvw fight can qualify through its squad and
// enemy conditions without any player interaction.
int qualifies_for_history(const log_save_facts* f, const log_save_conditions* k, uint32_t pve_log,
                          uint32_t map_type_log) {
  if (!k->valid_type || f->seconds < g_settings.minimum_fight_duration) return 0;
  if (pve_log && f->player_interaction) return 1;
  if (map_type_log && f->player_interaction) return 1;
  if (f->wvw && k->minimum_met && !k->over_maximum && k->percent_met && k->enemies_met) return 1;
  return g_settings.ignore_wvw_conditions_historical && f->player_interaction ? 1 : 0;
}

void count_log_participation(item_pool* agents, uint32_t* squad_count, uint32_t* enemy_count) {
  *squad_count = *enemy_count = 0;
  pool_iterator it;
  for (log_agent* a = static_cast<log_agent*>(begin_pool_forward(agents, &it)); a;
       a = static_cast<log_agent*>(step_pool_forward(&it))) {
    // fought_squad separates the two counts, so an agent lands in at most one. An agent with squad
    // 1 that did not fight the squad is in neither.
    if (a->squad > 1 && a->fought_squad == 0) ++*squad_count;
    if (a->squad != 0 && a->fought_squad != 0) ++*enemy_count;
  }
}

// ---- start, end test, stop ----

void start_combat(combat_context* c) {
  enter_combat_lock(c);
  // Tested under the lock, so of two threads starting at once the second finds the combat running
  // and leaves.
  if (c->combat_start) {
    leave_combat_lock(c);
    return;
  }
  reset_squad_totals(c);

  agent_record* self = get_self_agent(c);
  uint32_t now = get_tick_ms();
  take_folder_names(c, self);

  c->combat_seconds = 0.0f;
  // The agent and deferred pools start fresh. encounter_log_events is not replaced, because
  // stop_combat leaves an empty one behind; whatever was logged since then stays in the new log.
  replace_pool(&c->encounter_log_agents, 8, sizeof(log_agent));
  replace_pool(&c->deferred_events, 8, sizeof(combat_event));

  c->log_id = 1;
  c->squad_state = 3;
  // The map flags are copied for the log, and stop_combat judges by these copies, so a map flag
  // that changes during the combat does not change what kind of log this is.
  c->pve_log = c->pve_map;
  c->map_type_log = c->map_log_map;
  c->wvw_log = c->wvw_map;
  c->last_relevant_hit = now;
  c->restart_on_hit = 0;
  c->combat_start_local_time = time(nullptr);
  std::memset(c->squad_markers, 0, sizeof(c->squad_markers));

  const uint8_t* mode = &self->buff_class[buff_class_category_3];  // game-mode buffs: 72113, 72110, 72118
  int game_mode = mode[0] || mode[1] || mode[2];
  // A game-mode buff makes the log count as wvw even on another map, and clears the other two
  // kinds so that one set of save rules applies.
  if (c->wvw_map || game_mode) {
    c->fight_name_entry = c->wvw_name_entry;
    if (g_settings.boss_encounter_minenemy == 0) c->target_interaction = 1;
    c->map_type_log = 0;
    c->wvw_log = 1;
    c->pve_log = 0;
  } else {
    c->fight_name_entry = c->pve_map ? c->pve_name_entry : c->default_name_entry;
  }

  hooks().add_log_header_events(c, c->encounter_log_events, 3);
  add_message(get_message_log(), squad_channel, "squad: <c=#%s>combat started</c>", squad_colour);
  queue_log_bound_event(state_log_start, c->log_id, now);
  // The first mode found decides the code: 1, 2 or 4. With the first two both present, 1 is sent.
  if (game_mode) queue_squad_state(state_game_mode, preset_game_mode, mode[0] ? 1 : mode[1] ? 2 : 4, now);

  subgroup_pass subgroups{game_has_squad()};
  for_each_live_agent(c, refresh_subgroup, &subgroups);
  refresh_agent_states();

  // combat_start is set only after pools, flags and subgroups are ready. The view window is
  // cleared only when no history entry is selected, so a past fight on display keeps its window.
  if (!c->selected_history) {
    c->view_window[0] = c->view_window[1] = 0;
    c->combat_start = now;
    queue_history_refresh(c, 0);
  } else {
    c->combat_start = now;
  }
  leave_combat_lock(c);
}

void check_combat_end(combat_context* c) {
  // Set to 1 before the agents are classified and read again below; any other value by then means
  // the combat goes on.
  c->combat_end_test = 1;
  for_each_live_agent(c, classify_live, nullptr);
  uint32_t now = get_tick_ms();
  // A pending reset restarts the members' fights without ending the squad's combat. One tick value
  // serves all of them, so their new fights begin together.
  if (c->reset_pending) {
    queue_squad_state(state_stats_reset, preset_extension, c->log_id, now);
    reset_pass pass{now};
    for_each_live_agent(c, restart_member_fight, &pass);
    c->reset_pending = 0;
  }
  // Wvw combats also end for lack of relevant hits. With a setting of 30, 30000 ms is still active
  // and 30001 ms is not.
  int inactive = c->wvw_map && (uint32_t)(now - (uint32_t)c->last_relevant_hit) > g_settings.wvwinactive * 1000u;
  // In its first 2000 ms a combat cannot end through the agent test, though the inactivity rule is
  // not held back by this guard.
  int ended = c->combat_end_test == 1 && (uint32_t)(now - (uint32_t)c->combat_start) > combat_end_guard_ms;
  if (c->combat_start && (ended || inactive)) {
    stop_combat(c);
    // Set after stop_combat has finished, and only for an end by inactivity; start_combat clears
    // it again.
    if (inactive) c->restart_on_hit = 1;
  }
}

void stop_combat(combat_context* c) {
  enter_combat_lock(c);
  if (!c->combat_start) {
    leave_combat_lock(c);
    return;
  }
  uint32_t now = get_tick_ms();
  log_save_facts facts{};
  // Cut to whole seconds, so 4999 ms counts as 4 when compared with the minimum durations.
  facts.seconds = (uint32_t)(now - (uint32_t)c->combat_start) / 1000;
  facts.encounter = c->map_type_log || c->pve_log;
  facts.wvw = c->wvw_log;
  facts.squad_size = c->squad_size;
  facts.player_interaction = c->player_interaction;
  facts.target_interaction = c->target_interaction;

  // the log's agents: those that left during the combat, then every tracked one
  item_pool* agents = new_scaled_pool(8, sizeof(log_agent));
  // Works on a separate pool, because an accepted log takes this one with it while
  // encounter_log_agents stays with the context.
  copy_pool_items(c->encounter_log_agents, agents);
  item_pool* events = c->encounter_log_events;
  // add_log_agent is given the current event pool, so this pass must come before start_log_save
  // hands that pool away.
  for_each_tracked(c, [&](agent_record* a) {
    lock_agent(a);
    add_log_agent(c, a, agents, events, 0);
    unlock_agent(a);
  });
  count_log_participation(agents, &facts.squad_count, &facts.enemy_count);

  log_save_conditions conditions;
  evaluate_log_save(&facts, &conditions);
  log_save_verdict verdict = decide_log_save(&facts, &conditions);
  // The agent pool changes owner here: an accepted save passes it to the request, and a refused
  // one releases it.
  if (verdict == save_accepted) {
    start_log_save(c, agents);
  } else {
    add_message(get_message_log(), squad_channel, log_save_refusal_text(verdict), squad_colour);
    release_pool_later(agents);
  }

  // Independent of the verdict, so a log that was refused can still enter the history. It must run
  // before the log flags and combat_start are cleared below.
  if (qualifies_for_history(&facts, &conditions, c->pve_log, c->map_type_log)) add_history_entry(c);

  pool_iterator it;
  // Events held back during the combat are recoded and delivered now. The pool itself stays until
  // the next start_combat replaces it.
  for (combat_event* e = static_cast<combat_event*>(begin_pool_forward(c->deferred_events, &it)); e;
       e = static_cast<combat_event*>(step_pool_forward(&it))) {
    e->ev.state_change = state_deferred_delivered;
    g_event_hooks.deliver_area_event(c, &e->ev, nullptr, nullptr);
  }

  queue_log_bound_event(state_log_end, c->log_id, now);
  // The message needs the fight's name, so it comes before the reset to the default entry. That
  // default entry is treated as having no name worth showing.
  name_entry* fight = c->fight_name_entry;
  if (!fight || fight == c->default_name_entry)
    add_message(get_message_log(), squad_channel, "squad: <c=#%s>combat stopped</c>", squad_colour);
  else
    add_message(get_message_log(), squad_channel, "squad: <c=#%s>combat stopped (%s)</c>", squad_colour, fight->name);

  c->fight_name_entry = c->default_name_entry;
  c->run_on_species = 0;
  c->target_agent_id = 0;
  c->combat_start = 0;
  c->last_relevant_hit = 0;
  c->squad_state = 0;
  c->player_interaction = 0;
  c->target_interaction = 0;
  c->pve_log = 0;
  c->map_type_log = 0;
  c->wvw_log = 0;
  c->reset_done = 0;
  // After an accepted save the pool is already a new one. After a refusal this is where the
  // unsaved events are dropped.
  if (count_pool_items(c->encounter_log_events)) replace_pool(&c->encounter_log_events, 32, log_event_bytes);

  for_each_tracked(c, [](agent_record* a) {
    if (!a->in_squad) return;
    lock_agent(a);
    replace_pool(&a->log_pool, 16, sizeof(combat_event));
    clear_squad_counters(&a->stats);
    unlock_agent(a);
  });
  leave_combat_lock(c);
}

// ---- upkeep and resets ----

void purge_saved_agents(combat_context* c) {
  uint32_t now = get_tick_ms();
  // One minute is added to the setting, so 0 still keeps an entry for a minute and 5 gives 360000
  // ms. The sum is 64-bit so that a large setting cannot overflow.
  uint64_t keep = ((uint64_t)g_settings.disconnected_history_time + 1) * minute_ms;
  ring_list* list = c->saved_agents;
  if (list) {
    lock_list(list);
    void* node = get_list_first(list);
    while (node) {
      // The successor is fetched before the node may be unlinked, as the walk could not continue
      // from a removed node.
      void* next = get_list_next(list, node);
      saved_agent_entry* e = static_cast<saved_agent_entry*>(node);
      if ((uint64_t)(uint32_t)(now - (uint32_t)e->removal_time) > keep) {
        // The entry's segments and log pool are given up and their pointers cleared before the
        // node leaves the list.
        free_segment_chain(e->last_segment);
        e->last_segment = nullptr;
        if (e->log_pool) release_pool_later(e->log_pool);
        e->log_pool = nullptr;
        unlink_list_node(list, node);
      }
      node = next;
    }
    unlock_list(list);
  }

  trim_fight_history(c);

  for_each_live_agent(c, trim_member, nullptr);
  // Trimmed on its own because trim_member skips agents outside the squad; here membership is not
  // asked.
  agent_record* self_stats = c->self_stats_agent;
  if (self_stats) {
    lock_agent(self_stats);
    trim_agent_segments(self_stats);
    unlock_agent(self_stats);
  }
}

void reset_all_totals(combat_context* c) {
  for (uint32_t i = 0; i < c->slot_count; i++) {
    uint16_t instance = c->slot_list[i];
    // A zero instance id marks an empty slot.
    if (!instance) continue;
    agent_record* a = agent_by_instance_id(c, instance);  // the null agent when it fails: cleared harmlessly
    lock_agent(a);
    clear_total_counters(&a->stats);
    unlock_agent(a);
  }
  for_each_saved(c, [](saved_agent_entry* e) { clear_total_counters(&e->stats); });
}

// Unlike reset_all_totals, this touches only tracked agents that are in the squad. Saved entries
// are cleared without that test.
void reset_squad_totals(combat_context* c) {
  for_each_tracked(c, [](agent_record* a) {
    if (!a->in_squad) return;
    lock_agent(a);
    clear_squad_counters(&a->stats);
    unlock_agent(a);
  });
  for_each_saved(c, [](saved_agent_entry* e) { clear_squad_counters(&e->stats); });
}

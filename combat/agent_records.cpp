// The life of an agent_record: construction, registration from the new-agent
// hook, the per-tick classification that names agents and fills their kinds,
// the player update (squad membership, the local player and its map), the
// removal with the saved statistics of departed squad members, and the free
// 10 s later. Also the per-agent relation, flanking and activation-hit helpers.
//
// Locks: the combat lock always comes before an agent's own lock. Removal and
// a member leaving the squad add the agent to the running logs, which takes
// the combat lock, so they take the combat lock first and the agent's lock
// inside it.
#include "combat/agent_record.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/event_producers.h"
#include "combat/game_clock.h"
#include "combat/game_values.h"
#include "combat/later_hooks.h"
#include "combat/name_tables.h"
#include "foundation/format.h"
#include "foundation/guard.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"
#include "foundation/record_ring.h"
#include "foundation/settings.h"
#include "foundation/timing.h"
#include "host/game_readers.h"
#include "host/game_wrappers.h"

// Milliseconds. remove_agent reads it for each timer it creates, so a changed value affects only
// agents removed afterwards.
uint32_t agent_free_delay_ms = 10000;

namespace {

constexpr uint32_t event_item_bytes = sizeof(combat_event);
// Item size of every agent's rate_pool. check_rate_limit in agent_statistics.cpp appends and reads
// the items as rate_entry, so the two sizes must stay equal.
constexpr uint32_t rate_item_bytes = 24;
constexpr uint32_t rate_items_per_chunk = 16;
constexpr uint32_t log_agent_bytes = 96;
constexpr uint32_t log_event_bytes = 72;
constexpr uint32_t proc_items_per_chunk = 128;
constexpr uint32_t content_map = 44;
constexpr uint32_t content_species = 66;
constexpr uint32_t content_team = 395;
constexpr uint64_t minute_ms = 60000;
constexpr uint32_t activation_hit_result = 11;
// At this index the raised count is 0xFFFE + 1 = 0xFFFF, the largest value the 16-bit slot_count
// holds. One more slot would wrap the count to 0 and hide the whole list.
constexpr uint16_t last_slot_index = 0xFFFE;
constexpr uint8_t own_character_flag = 0x08;
constexpr float base_attribute = 1000.0f;

combat_context* ctx() { return &g_combat_context; }
later_hooks& hooks() { return g_later_hooks; }

// Accepts null, so callers can pass pools that may not exist, such as the log_pool of an agent
// outside the squad.
void release_pool(item_pool* pool) {
  if (pool) release_pool_later(pool);
}

void set_name(agent_record* a, const char* format, uint32_t x, uint32_t y = 0, uint32_t z = 0) {
  format_text(a->name, agent_text_bytes, format, x, y, z);
}

// These shared records stand for no registered agent, so classification and removal both turn them
// away.
int is_placeholder(combat_context* c, agent_record* a) {
  return a == c->null_agent || a == c->self_stats_agent || a == c->anonymous_agent;
}

// The lowest free slot takes the instance id; the slot count never shrinks.
// Slots are claimed with an exchange, so two registrations never share one.
void claim_slot(combat_context* c, agent_record* record) {
  volatile SHORT* list = reinterpret_cast<volatile SHORT*>(c->slot_list);
  for (uint32_t i = 0; i <= last_slot_index; i++) {
    if (c->slot_list[i] != 0) continue;
    if (InterlockedCompareExchange16(&list[i], (SHORT)record->instance_id, 0) != 0) continue;
    record->slot = (uint16_t)i;
    volatile SHORT* count = reinterpret_cast<volatile SHORT*>(&c->slot_count);
    // Raises the count to cover this slot and never lowers it. If slots 4 and 6 are claimed
    // together and the claimer of 6 stores 7 first, the claimer of 4 sees 7 >= 5 and stops without
    // writing.
    for (;;) {
      SHORT seen = *count;
      if ((uint16_t)seen >= i + 1) break;
      if (InterlockedCompareExchange16(count, (SHORT)(i + 1), seen) == seen) break;
    }
    return;
  }
  record->slot = 0;  // every slot taken: the agent stays outside the walks
}

// Frees the agent's slot, but only while it still holds this agent's
// instance id (an agent left outside a full list must not free slot 0).
void free_slot(combat_context* c, agent_record* agent) {
  volatile SHORT* list = reinterpret_cast<volatile SHORT*>(c->slot_list);
  InterlockedCompareExchange16(&list[agent->slot], 0, (SHORT)agent->instance_id);
}

// When the game text can't be copied, out keeps its earlier content.
void copy_wide_name(char* out, const wchar_t* game_text) {
  wchar_t wide[agent_text_bytes];
  if (copy_game_wide_text(game_text, wide, agent_text_bytes)) wide_to_utf8(out, agent_text_bytes, wide);
}

// Runs from join_squad for the local player only. A failed lookup returns before the map fields
// are touched, so they stay as leave_map or the last map left them.
void take_over_map(combat_context* c) {
  void* d = find_game_content(get_map_id(), content_map);
  if (!d) {
    c->map_unknown = 1;  // extension delivery stops until the local player's agent goes
    return;
  }
  c->map_definition = d;
  c->wvw_map = (uint16_t)is_wvw_map();
  c->special_mode_map = (uint16_t)is_special_mode_map();
  // The remainder: a map counts as PvE exactly when neither of the two tests above holds.
  c->pve_map = (!c->wvw_map && !c->special_mode_map) ? 1 : 0;
  c->map_log_map = get_map_type() == g_map_type_cache.map_log ? 1 : 0;
  uint32_t text = read_game_u32_52(d);
  c->map_name_entry = get_name_entry(c, text, text, name_kind_entry, c->name_tables[name_table_map]);
  if (g_settings.boss_encounter_savemap && c->map_log_map) {
    // The lock keeps leave_squad and remove_agent from adding an agent while its pool is being
    // exchanged and the header is written.
    enter_combat_lock(c);
    item_pool* old = c->map_log_agents;
    c->map_log_agents = new_scaled_pool(8, log_agent_bytes);
    release_pool(old);
    hooks().add_log_header_events(c, c->map_log_events, 2);
    // A non-zero start time is what leave_squad, remove_agent and leave_map test to see that a map
    // log runs. It is set last, when the agent pool and the header events are in place.
    c->map_log_start = time(nullptr);
    leave_combat_lock(c);
  }
}

// Copies only the fields below, once per join. Later changes of the local player's record don't
// reach the copy by themselves.
void mirror_self(combat_context* c, agent_record* self) {
  agent_record* s = c->self_stats_agent;
  s->id = self->id;
  s->instance_id = self->instance_id;
  s->kind = self->kind;
  s->game_agent = self->game_agent;
  s->profession = self->profession;
  s->in_squad = 1;
}

// Runs on the change from outsider to member, called by update_player_agent. The identity has to
// be read first, because both the subgroup lookup and the search for saved statistics use it as
// their key. The in_squad flag is raised last, after names, pool and statistics are ready.
void join_squad(combat_context* c, agent_record* agent, void* player, void* member) {
  // names, identity, account, subgroup
  uint8_t identity[16];
  void* identity_at = probe_player_identity(player);
  if (identity_at && copy_guarded(identity_at, sizeof(identity), identity)) {
    std::memcpy(agent->identity, identity, sizeof(identity));
    const wchar_t* wide_name = get_game_wide_name(player);
    wchar_t wide[agent_text_bytes];
    if (wide_name && copy_game_wide_text(wide_name, wide, agent_text_bytes)) {
      wide_to_utf8(agent->name, agent_text_bytes, wide);
      agent->player_name_taken = 1;
    } else {
      // Without a readable character name the agent is named after its profession, and
      // player_name_taken is not set.
      request_profession_name(agent, agent->profession);
    }
  }
  const wchar_t* account = static_cast<const wchar_t*>(probe_account_name(member));
  if (account) copy_wide_name(agent->account, account);
  void* squad = get_game_squad();
  // Outside a game squad everybody counts as subgroup 1. The 0 that leave_squad writes therefore
  // marks an agent that is no member.
  agent->subgroup = (squad && read_game_ptr_240(squad)) ? (uint16_t)find_squad_subgroup(agent->identity) : 1;

  // apply_locked appends to log_pool under this same lock, so it sees either the old pool or the
  // new one, never a released pointer.
  lock_agent(agent);
  release_pool(agent->log_pool);
  agent->log_pool = new_scaled_pool(16, event_item_bytes);
  unlock_agent(agent);

  // Other players start from empty counters here, before saved ones may replace them. The local
  // player keeps what was counted before the join.
  int self = get_self_agent(c) == agent;
  if (!self) clear_counter_sets(&agent->stats);

  saved_agent_entry saved;
  if (restore_saved_agent(c, agent->identity, &saved)) {
    // the departed agent's id and statistics continue
    if (agent->last_segment && agent->last_segment != saved.last_segment)
      hooks().free_segment_chain(agent->last_segment);
    // From here on events are matched against the old id, so the one handed out by register_agent
    // is no longer used for this agent.
    agent->id = saved.agent_id;
    agent->last_segment = saved.last_segment;
    // Copies the whole block, including build_checksum. A member who returns with another build is
    // therefore compared with the build held before leaving when update_gear_and_build runs.
    agent->stats = saved.stats;
    if (saved.detail_window && hooks().relink_detail_window(saved.detail_window, agent))
      agent->detail_window = saved.detail_window;
    // The saved profession is the one held at departure, so a member who comes back as another
    // profession can start from zero, if the setting asks for it.
    if (saved.stats.profession != agent->profession && g_settings.reset_on_profchange)
      clear_counter_sets(&agent->stats);
    if (c->selected_history) hooks().select_history_segment(agent, c->selected_history);
  } else {
    agent->stats.profession = agent->profession;
    agent->stats.subgroup = agent->subgroup;
  }

  // Has to follow the restore above: mirror_self copies the id, and the restore may just have
  // replaced it.
  if (self) {
    mirror_self(c, agent);
    take_over_map(c);
  }
  agent->in_squad = 1;
}

// Counterpart of join_squad for an agent that stays in the game but is no longer a member. The
// record lives on, and its statistics are not saved to the list of departed agents.
void leave_squad(combat_context* c, agent_record* agent) {
  enter_combat_lock(c);
  lock_agent(agent);
  // Both logs get the agent before subgroup, account and log pool are cleared, so the hook still
  // finds them filled.
  if (c->combat_start) hooks().add_log_agent(c, agent, c->encounter_log_agents, c->encounter_log_events, 0);
  if (c->map_log_start) hooks().add_log_agent(c, agent, c->map_log_agents, c->map_log_events, 1);
  agent->subgroup = 0;
  agent->account[0] = 0;
  agent->in_squad = 0;
  release_pool(agent->log_pool);
  // apply_locked tests this pointer under the agent's lock, and null makes it skip the log append.
  agent->log_pool = nullptr;
  unlock_agent(agent);
  leave_combat_lock(c);
}

// Rebuilds the gear attributes and the build data for one player. update_player_agent calls it
// while gear_pending is set, and clearing that flag at the end stops the repetition.
void update_gear_and_build(agent_record* agent, void* player) {
  void* gear = get_gear_object(agent);
  void* build = get_game_player_build(player);
  // The gear sums are built up in this block, so values of the previous gear must be gone first.
  std::memset(agent->attributes[0], 0, sizeof(attribute_block));
  hooks().read_gear_multipliers(gear, agent);
  hooks().sum_gear_attributes(gear, agent);
  // Only the first four values have a base. A gear sum of 350 in one of them ends as 1350.
  for (int i = 0; i < 4; i++) agent->attributes[0]->values[i] += base_attribute;
  hooks().scan_build(build, agent);
  uint64_t gear_sum = hooks().gear_checksum(gear);
  uint64_t build_sum = hooks().build_checksum(build, agent);
  uint64_t sum = gear_sum + build_sum;
  // A checksum of 0 from either side counts as no reading and leaves the stored one alone. With 1
  // stored, a sum of 500 is just kept; a later 620 clears the counters if reset_on_buildchange is
  // on.
  if (gear_sum && build_sum && sum != agent->stats.build_checksum) {
    // a change from a known build (1: none seen yet)
    if (agent->stats.build_checksum != 1 && g_settings.reset_on_buildchange) clear_counter_sets(&agent->stats);
    agent->stats.build_checksum = sum;
  }
  agent->attributes_dirty = 1;
  agent->gear_pending = 0;
}

// The running map log goes to its save when the local player leaves the map.
// The lists change hands under the combat lock, which the event thread
// holds while it appends to them.
void save_running_map_log(combat_context* c) {
  // remove_agent already holds the combat lock and the departing agent's lock when it gets here
  // through leave_map. Both locks must therefore let the same thread in again.
  enter_combat_lock(c);
  // Once this is 0, a later leave_squad or removal no longer adds its agent to the log that is
  // being saved.
  c->map_log_start = 0;
  // The save works on its own list: first the agents already logged, such as those that left
  // earlier, then everyone still tracked.
  item_pool* agents = new_scaled_pool(8, log_agent_bytes);
  copy_pool_items(c->map_log_agents, agents);
  for_each_tracked(c, [&](agent_record* a) {
    lock_agent(a);
    hooks().add_log_agent(c, a, agents, c->map_log_events, 1);
    unlock_agent(a);
  });
  // The filled event pool now belongs to the save, and a fresh one takes its place before the lock
  // is released, so an append always finds a pool.
  item_pool* events = c->map_log_events;
  c->map_log_events = new_scaled_pool(32, log_event_bytes);
  leave_combat_lock(c);
  // Still needs map_definition, which is why leave_map clears that pointer only after the save.
  uint32_t text = read_game_u32_52(c->map_definition);
  name_entry* map_name = get_name_entry(c, text, text, name_kind_entry, c->name_tables[name_table_map]);
  hooks().save_map_log(c, events, agents, map_name);
}

// The local player left the map.
void leave_map(combat_context* c) {
  // Combat is stopped first and the map log saved second. Only then may the self agent and the map
  // fields be reset, since the save reads them.
  hooks().stop_combat(c);
  if (c->map_log_start) save_running_map_log(c);
  record_server_tick(0);  // clears the tick-rate window
  hooks().clear_map_session();
  c->self_agent = c->null_agent;
  c->foe_target_id = 0;
  c->map_definition = nullptr;
  c->wvw_map = c->pve_map = c->special_mode_map = c->map_log_map = 0;
  // Ends the stop that take_over_map set for an unknown map; the next map is judged afresh.
  c->map_unknown = 0;
  agent_record* s = c->self_stats_agent;
  s->instance_id = 0;
  // The mirror must not keep pointing at a game object whose agent has gone. Its in_squad flag
  // stays 1 even while there is no local player.
  s->game_agent = nullptr;
  s->profession = 0;
  s->in_squad = 1;
}

// x comes first on purpose of the axis: the angle is measured from +y and grows towards +x. (0, 1)
// gives 0, (1, 0) gives 90 and (-1, 0) gives -90 degrees.
double degrees_of(float x, float y) { return std::atan2((double)x, (double)y) * 180.0 / 3.14159265358979323846; }

}  // namespace

// ---- construction and registration ----

agent_record* init_agent_record(agent_record* record) {
  combat_context* c = ctx();
  // Wipes everything, so a field not set below starts at zero or null. The lock and the
  // allocations have to come after it.
  std::memset(static_cast<void*>(record), 0, sizeof(*record));
  init_lock(&record->lock);
  record->name = static_cast<char*>(alloc_bytes(agent_text_bytes));
  record->account = static_cast<char*>(alloc_bytes(agent_text_bytes));
  // free_timer tells the stage of life: INVALID_HANDLE_VALUE while the agent is live, null once it
  // has been removed, and a real handle when the delayed free is scheduled.
  record->free_timer = INVALID_HANDLE_VALUE;
  record->event_pool = new_scaled_pool(1, event_item_bytes);
  record->tick_sample_pool = new_scaled_pool(1, event_item_bytes);
  record->rate_pool = new_item_pool(rate_items_per_chunk, rate_item_bytes);
  for (attribute_block*& block : record->attributes)
    block = static_cast<attribute_block*>(alloc_bytes(sizeof(attribute_block)));
  // One bit per skill; the extra byte covers the remainder. 100 skills give 100 / 8 + 1 = 13
  // bytes, enough for 104 bits.
  record->active_buff_bytes = c->skill_count / 8 + 1;
  record->active_buff_set = static_cast<uint8_t*>(alloc_bytes(record->active_buff_bytes));
  // While no null agent exists yet, a record owns itself. That covers the creation of the null
  // agent, so owner can be followed without a null test from the start.
  record->owner = c->null_agent ? c->null_agent : record;
  record->species_entry = c->default_name_entry;
  record->stats_ptr = &record->stats;
  record->summary_ptr = &record->summary;
  uint64_t now = get_tick_ms();
  record->combat_enter_time = now;
  record->last_hit_time = now;
  record->next_sample_tick = hooks().get_server_tick() + 24;
  count_block(record);
  return record;
}

agent_record* new_agent_record() { return init_agent_record(new agent_record()); }

// Turns a prepared record into a tracked agent. It becomes reachable in steps: from the game
// agent, through in_use, then in the slot list, by which time id and name are already set.
void register_agent(agent_record* record, uint16_t instance_id) {
  combat_context* c = ctx();
  record->instance_id = instance_id;
  record->game_agent = find_game_agent(instance_id);
  // The exchange-add returns the value before the increment, so two threads registering at once
  // still get different ids.
  record->id = (uint64_t)InterlockedExchangeAdd64(reinterpret_cast<volatile LONG64*>(&c->next_agent_id), 1);
  // A temporary name such as ag17, replaced when update_agent_kind learns what the agent is.
  set_name(record, "ag%u", instance_id);
  emit_agent_spawn(record);
  set_agent_record_of(record->game_agent, record);
  c->in_use[instance_id] = 1;
  claim_slot(c, record);
  hooks().notify_extensions_agent_added(record);
  reset_polled_values(record);
}

// Fills the fields with values outside their normal range, so a comparison with a first real
// reading comes out unequal. For the vectors one component is enough: no finite position has
// -INFINITY as its third value.
void reset_polled_values(agent_record* agent) {
  agent->health_fraction = -1.0f;
  agent->barrier_fraction = -1.0f;
  agent->max_health = -1.0f;
  agent->defiance_fraction = -1.0f;
  agent->position[2] = -INFINITY;
  agent->velocity[2] = -INFINITY;
  agent->facing[2] = -INFINITY;
  agent->defiance_state = 0xFFFF;
  agent->targetable = 0xFFFF;
  // Being non-zero, it normally differs from the marker generation, so the first complete
  // update_agent_kind pass sets it to 0 and emits one empty marker change.
  agent->marker_value = 0xFFFFFFFFu;
}

// A Windows critical section lets its owner enter again but wants one leave for each enter.
// remove_agent depends on this when the map log save locks every tracked agent.
void lock_agent(agent_record* agent) { EnterCriticalSection(&agent->lock); }
void unlock_agent(agent_record* agent) { LeaveCriticalSection(&agent->lock); }

// ---- classification ----

void update_agent_kind(agent_record* agent) {
  combat_context* c = ctx();
  // Without a game pointer behind the agent there is nothing to classify, and the record keeps its
  // last kind and owner.
  if (!agent || is_placeholder(c, agent) || !read_game_ptr_16(agent->game_agent)) return;
  // Read again on every call. The work that belongs to one kind only is held back by that kind's
  // own classified flag.
  agent->kind = read_game_agent_kind(agent->game_agent);
  switch (agent->kind) {
    case agent_kind_gadget:
      classify_gadget(agent);
      break;
    case agent_kind_attack_target: {
      if (!agent->attack_target_classified) {
        agent->attack_target_classified = 1;
        agent->loggable = 1;
      }
      agent_record* owner = agent_from_object(c, get_game_attack_target(agent));
      // The name and the event depend on the owner, so they are renewed only when it changes.
      // Species 120, instance 45 and owner instance 9 give at120-45-9.
      if (owner != agent->owner) {
        agent->owner = owner;
        agent->species_name_taken = 1;
        // the null agent stands for nobody: it is never marked as an owner
        if (owner != c->null_agent) owner->attack_target_owner = 1;
        set_name(agent, "at%u-%u-%u", owner->species_id, agent->instance_id, owner->instance_id);
        emit_attack_target(agent);
      }
      break;
    }
    case agent_kind_npc:
    case agent_kind_player:
      classify_character(agent);
      break;
    default:
      break;
  }
  uint32_t generation = hooks().get_marker_generation();
  // A non-zero marker from another generation is out of date. Setting it to 0 first makes sure the
  // change is emitted once and not on every tick.
  if (agent->marker_value != 0 && agent->marker_value != generation) {
    agent->marker_value = 0;
    emit_marker_change(agent, nullptr);
  }
  // Drops owners that have become invalid, so code following the pointer lands on the null agent
  // instead of a record about to be freed.
  if (agent->owner != c->null_agent && (!agent->owner || !is_agent_valid(agent->owner)))
    agent->owner = c->null_agent;
}

// Shared entry for NPCs and players. The first block runs once per record; players then go on in
// update_player_agent, and everything below that call is for NPCs.
void classify_character(agent_record* agent) {
  combat_context* c = ctx();
  if (!agent->character_classified) {
    agent->character_classified = 1;
    // Marks that no build has been seen, so the first checksum is stored without clearing the
    // counters.
    agent->stats.build_checksum = 1;
    agent->species_id = get_species_id(agent);
    agent->size_values[0] = read_agent_size_value(agent);
    agent->size_values[1] = read_character_size_value(agent);
  }
  if (agent->kind == agent_kind_player) {
    update_player_agent(agent);
    return;
  }
  if (!agent->npc_named) {
    agent->npc_named = 1;
    agent->loggable = 1;
    agent->gear_pending = 1;
    set_name(agent, "ch%u-%u", agent->species_id, agent->instance_id);
    uint32_t text = read_game_u32_52(find_game_content(agent->species_id, content_species));
    name_entry* e = get_name_entry(c, agent->species_id, text, name_kind_entry, c->name_tables[name_table_species]);
    // The name table may already know this species. If not, the generated ch name stays and
    // species_name_taken is left unset.
    if (e->state == name_named) {
      copy_utf8_text(agent->name, agent_text_bytes, e->name);
      agent->species_name_taken = 1;
    }
    agent->species_entry = e;
    update_agent_category(agent);
  }
  // Looked up on every pass, unlike the name, so a change of owner is followed.
  agent->owner = agent_from_character(c, get_game_owner(get_game_character(agent)));
  // Set in the naming block above, so the gear is computed in that same pass and then not again
  // until something raises the flag.
  if (agent->gear_pending) {
    hooks().compute_gear_attributes(agent);
    agent->attributes_dirty = 1;
    agent->gear_pending = 0;
  }
}

void classify_gadget(agent_record* agent) {
  combat_context* c = ctx();
  if (!agent->gadget_classified) {
    agent->gadget_classified = 1;
    agent->loggable = 1;
    agent->size_values[0] = read_agent_size_value(agent);
    agent->size_values[1] = get_gadget_size(agent);
    agent->species_id = get_gadget_id(agent);
    set_name(agent, "gd%u-%u", agent->species_id, agent->instance_id);
    item_pool* table = c->name_tables[name_table_gadget];
    name_entry* e = find_name_entry(c, agent->species_id, table);
    // The lookup answers an unknown id with the shared default entry. That one must not be
    // modified below, so the gadget gets an entry of its own.
    if (e == c->default_name_entry) e = add_placeholder_name(c, agent->species_id, table);
    e->state = name_named;  // asked for here, never by the queue
    agent->species_entry = e;
    name_request* r = new_name_request(name_kind_entry, e, agent->species_id);
    // The request is given its target and its owner before it is sent, since an answer could
    // arrive at once.
    r->copy_target = agent;
    set_request_owner(r, agent);
    send_name_request(read_gadget_name_key(agent), r);
    update_agent_category(agent);
  }
  // Instance 0 means the gadget has no owner, which is expressed by the null agent.
  uint32_t owner_instance = read_gadget_owner_instance(agent);
  agent->owner = owner_instance ? agent_from_game(c, find_game_agent(owner_instance)) : c->null_agent;
}

// Sets a player up once, then compares membership with the last pass. join_squad and leave_squad
// run only on a change, and gear comes last.
void update_player_agent(agent_record* agent) {
  combat_context* c = ctx();
  void* player = get_game_player(get_game_character(agent));
  // Leaves before player_set_up is touched, so an agent whose player object isn't ready is tried
  // again on the next call.
  if (!player || !match_player_character(player, agent)) return;

  int first = 0;
  if (!agent->player_set_up) {
    agent->player_set_up = 1;
    agent->loggable = 1;
    agent->gear_pending = 1;
    agent->profession = get_profession(agent);
    // A bit set with one bit per trait, allocated once and kept for the life of the record;
    // destroy_agent_record frees it.
    if (!agent->build_set) agent->build_set = static_cast<uint8_t*>(alloc_bytes(c->trait_bound / 8 + 1));
    agent->species_name_taken = 1;
    first = 1;
  }

  int was = agent->in_squad;
  int now = was;
  void* member = get_game_member(player);
  // A current member is checked even when its game member has vanished, otherwise the departure
  // would go unnoticed.
  if (member || agent->in_squad) {
    now = is_game_member_in_party(member) ? 1 : 0;
    // Must come before the test below, so that the pass which discovers the local player already
    // treats it as such.
    if (c->self_agent == c->null_agent && (get_character_flags(agent) & own_character_flag)) c->self_agent = agent;
    if (get_self_agent(c) == agent) {
      // self_party keeps the real party state, because now is forced to 1 afterwards. When the
      // local player leaves a party, self_party goes from 1 to 0 and the totals may reset, yet
      // in_squad stays 1.
      if (agent->self_party != now) {
        if (!first && g_settings.reset_on_partychange) {
          hooks().reset_all_totals(c);
          hooks().reset_squad_totals(c);
        }
        agent->self_party = (uint8_t)now;
      }
      now = 1;  // the local player always counts as a squad member
    }
    if (now && !was) join_squad(c, agent, player, member);
    else if (!now && was) leave_squad(c, agent);
  }
  if (now != was) hooks().notify_squad_membership(agent, now);

  uint16_t vital = hooks().get_agent_vital_state(agent);
  // Clears the pending end test while a fighting squad member has any vital state other than 1.
  if (agent->in_squad && agent->in_combat && vital != 1) c->combat_end_test = 0;
  if (vital == 0 && get_health_fraction(agent) == 1.0f) {
    // the window start only moves forward, by the clock's 32-bit difference
    uint32_t t = (uint32_t)get_tick_ms();
    // A start of 0 means unset. The signed difference survives the wrap of the tick count: from
    // 0xFFFFFFF0 to 5 it is 21, so the start moves on.
    if (!agent->down_window_start || (int32_t)(t - (uint32_t)agent->down_window_start) > 0)
      agent->down_window_start = t;
  }
  // Members got their name in join_squad. This covers players outside the squad, once.
  if (first && !agent->in_squad) request_profession_name(agent, agent->profession);
  // Runs after join_squad, which may have put back the saved build checksum that the new one is
  // compared with.
  if (agent->gear_pending) update_gear_and_build(agent, player);
}

// ---- removal and free ----

void remove_agent(agent_record* agent) {
  combat_context* c = ctx();
  if (!agent || is_placeholder(c, agent)) return;
  enter_combat_lock(c);
  lock_agent(agent);
  // Anything other than INVALID_HANDLE_VALUE means an earlier call has done the work. A second
  // pass would save the statistics and schedule the free twice.
  if (agent->free_timer != INVALID_HANDLE_VALUE) {  // removed already
    unlock_agent(agent);
    leave_combat_lock(c);
    return;
  }
  agent->free_timer = nullptr;  // removed; the timer comes below
  int self = agent == c->self_agent && agent != c->null_agent;

  if (agent->in_squad) {
    // Closes the running segment before the copy, so the saved chain and statistics include the
    // last fight.
    hooks().close_fight_segment(agent, 1);
    saved_agent_entry saved;
    std::memset(&saved, 0, sizeof(saved));
    saved.removal_time = get_tick_ms();
    std::memcpy(saved.identity, agent->identity, sizeof(saved.identity));
    saved.agent_id = agent->id;
    saved.last_segment = agent->last_segment;
    saved.stats = agent->stats;
    saved.log_pool = agent->log_pool;
    saved.detail_window = agent->detail_window;
    push_list_front(c->saved_agents, &saved);
    // The segment chain and the log pool now belong to the saved entry. Left in the record, they
    // would be released by destroy_agent_record while restore_saved_agent could still hand them
    // out.
    agent->last_segment = nullptr;
    agent->log_pool = nullptr;
    hooks().notify_agent_removed(agent, self);
  }
  hooks().notify_extensions_agent_removed(agent, self);
  // Adds the agent while it still has its owner and its slot. For the local player it must also
  // happen before leave_map, which closes the map log.
  if (c->combat_start) hooks().add_log_agent(c, agent, c->encounter_log_agents, c->encounter_log_events, 0);
  if (c->map_log_start) hooks().add_log_agent(c, agent, c->map_log_agents, c->map_log_events, 1);
  emit_agent_despawn(agent);
  if (self) leave_map(c);

  // Shared pointers to this agent are redirected before the delayed free can run, so none is left
  // dangling.
  if (c->tag_agent == agent) c->tag_agent = c->null_agent;
  if (c->foe_target_agent == agent) c->foe_target_agent = c->null_agent;
  if (c->current_target_agent == agent) c->current_target_agent = c->null_agent;
  if (agent->detail_window) hooks().unlink_detail_window(agent->detail_window);
  // after the removal mark above: a window storing the agent afterwards sees it
  hooks().forget_window_agent(agent);
  agent->owner = c->null_agent;
  c->in_use[agent->instance_id] = 0;
  free_slot(c, agent);
  // the game agent stops naming the record (unless a new record took it
  // over), so a late second removal of the game agent finds nothing to free
  if (get_agent_record_of(agent->game_agent) == agent) set_agent_record_of(agent->game_agent, nullptr);
  unlock_agent(agent);
  leave_combat_lock(c);

  // readers that still hold the record (queued events, windows) keep it
  // valid until the timer frees it
  HANDLE timer = nullptr;
  // Started after both locks are released. The period of 0 makes the timer fire once.
  if (CreateTimerQueueTimer(&timer, nullptr, free_agent_later, agent, agent_free_delay_ms, 0, WT_EXECUTEONLYONCE))
    InterlockedExchangePointer(&agent->free_timer, timer);
}

void CALLBACK free_agent_later(void* record, BOOLEAN) {
  agent_record* agent = static_cast<agent_record*>(record);
  // the remover publishes the timer's handle right after creating it
  while (!InterlockedCompareExchangePointer(&agent->free_timer, nullptr, nullptr)) Sleep(1);
  // Releases only what the record owns; the record itself is deleted separately, so its memory
  // must come from new.
  destroy_agent_record(agent);
  delete agent;
}

void destroy_agent_record(agent_record* record) {
  HANDLE timer = record->free_timer;
  // With a null completion event the call returns without waiting. That matters because it runs
  // inside this timer's own callback, where waiting for the callback to end would never finish.
  if (timer && timer != INVALID_HANDLE_VALUE) DeleteTimerQueueTimer(nullptr, timer, nullptr);
  record->free_timer = INVALID_HANDLE_VALUE;
  DeleteCriticalSection(&record->lock);
  free_bytes(record->name);
  free_bytes(record->account);
  record->name = record->account = nullptr;
  // Null for a squad member whose chain went to the saved list, so the chain is not freed twice.
  if (record->last_segment) hooks().free_segment_chain(record->last_segment);
  release_pool(record->event_pool);
  release_pool(record->log_pool);
  release_pool(record->tick_sample_pool);
  release_pool(record->rate_pool);
  // The copy holds a pool of its own, which has to be released before the memory that points to
  // it.
  if (record->viewing_copy) {
    release_pool(record->viewing_copy->pool);
    free_bytes(record->viewing_copy);
  }
  for (attribute_block* block : record->attributes) free_bytes(block);
  free_bytes(record->build_set);
  free_bytes(record->active_buff_set);
  uncount_block(record);
}

// Returns 1 and hands the saved statistics and segment chain to the caller, or returns 0 and
// leaves out untouched. The walk starts at the front, where remove_agent pushes, so the latest
// departure is met first.
int restore_saved_agent(combat_context* c, const uint8_t* identity, saved_agent_entry* out) {
  ring_list* list = c->saved_agents;
  if (!list) return 0;
  uint32_t now = get_tick_ms();
  // The setting is in minutes: 5 becomes 300000 ms. With 0 every entry counts as too old and
  // nothing is restored.
  uint64_t keep = (uint64_t)g_settings.disconnected_history_time * minute_ms;
  lock_list(list);
  for (void* node = get_list_first(list); node; node = get_list_next(list, node)) {
    saved_agent_entry* e = static_cast<saved_agent_entry*>(node);
    // The 32-bit difference stays right across a wrap: removed at 0xFFFFF000 and asked for at
    // 0x1000, the age is 0x2000, or 8192 ms. Entries that are too old are passed over but stay in
    // the list.
    if ((uint64_t)(uint32_t)(now - (uint32_t)e->removal_time) >= keep) continue;
    if (std::memcmp(e->identity, identity, sizeof(e->identity)) != 0) continue;
    // join_squad has already made a new log pool, so the saved one is given up here and out gets
    // null.
    release_pool(e->log_pool);
    *out = *e;
    out->log_pool = nullptr;
    // Taken out under the list lock, so a second caller with the same identity can't receive the
    // same segment chain.
    unlink_list_node(list, node);
    unlock_list(list);
    return 1;
  }
  unlock_list(list);
  return 0;
}

// ---- relation, flanking, activation hits ----

uint32_t get_agent_iff(agent_record* a, agent_record* b) {
  // Returns 0 for friend, 1 for foe and otherwise a neutral or special code. The team records
  // decide first, and the attitudes are the fallback.
  if (a == b) return 0;
  uint16_t team_a = get_team_id(a), team_b = get_team_id(b);
  void* record_a = team_a ? find_game_content(team_a, content_team) : nullptr;
  void* record_b = team_b ? find_game_content(team_b, content_team) : nullptr;
  if (record_a && record_b) {
    uint16_t relation = find_list_byte(record_b, team_a);
    // Relations 2, 3 and 4 are not final; for those the attitudes below decide.
    if (relation == 0 || relation == 1 || relation >= 5) return relation;
  }
  uint32_t attitude_a = get_agent_attitude(a), attitude_b = get_agent_attitude(b);
  // Attitudes 0 and 3 count as friendly, 1 and 2 as hostile. With 3 and 1 the result is 1; two
  // hostile agents, or an attitude outside these, give 2.
  int friendly_a = attitude_a == 0 || attitude_a == 3, friendly_b = attitude_b == 0 || attitude_b == 3;
  int hostile_a = attitude_a == 1 || attitude_a == 2, hostile_b = attitude_b == 1 || attitude_b == 2;
  if (friendly_a && friendly_b) return 0;
  if ((friendly_a && hostile_b) || (hostile_a && friendly_b)) return 1;
  return 2;
}

// Tells how far a stands behind b: 135 directly behind, falling to 0 at 135 degrees away from
// that. An unreadable position or facing also gives 0.
uint32_t get_flanking_angle(agent_record* a, agent_record* b) {
  float pa[3], pb[3], facing[3] = {0.0f, 0.0f, 0.0f};
  if (!read_agent_position(a, pa) || !read_agent_position(b, pb) || !read_agent_facing(b, facing)) return 0;
  // The direction from a to b. From behind it equals b's facing: a at (0, -10), b at the origin
  // facing (0, 1) gives alpha = beta = 180, so d = 0 and the result 135. From (10, 0) d is -90 and
  // the result 45.
  double alpha = degrees_of(pb[0] - pa[0], pb[1] - pa[1]) + 180.0;
  double beta = degrees_of(facing[0], facing[1]) + 180.0;
  double d = alpha - beta;
  // Brings the difference back to the short way round: 350 - 10 = 340 becomes -20.
  if (d > 180.0) d -= 360.0;
  if (d < -180.0) d += 360.0;
  // Written as a negation so that a NaN angle also ends here instead of reaching the integer
  // conversion.
  if (!(d > -135.0 && d < 135.0)) return 0;
  return 135 - (uint32_t)std::fabs(std::round(d));
}

// Does nothing unless the agent has a cast-proc buff. The buffs are collected before the hit is
// emitted, and the estimates then work from that list, which lives only for this call.
void emit_activation_hit(agent_record* agent, uint32_t pseudo_skill) {
  if (!agent || !agent->buff_class[buff_class_cast_proc]) return;
  item_pool* pool = new_item_pool(proc_items_per_chunk, event_item_bytes);
  hooks().collect_cast_proc_buffs(agent, pool);
  emit_direct_hit(nullptr, agent, pseudo_skill, 1, 0, activation_hit_result);
  hooks().emit_estimated_buff_damage(agent, pool, 1);
  delete_item_pool(pool);
}

// Returns 0 when the interval has not passed. A 1 means the time was stamped and the cast skill
// set, even if emit_activation_hit found no cast-proc buff and emitted nothing.
int emit_paced_activation_hit(agent_record* agent, uint32_t interval_ms, uint32_t cast_skill, uint32_t hit_skill) {
  if (!has_elapsed(agent->last_activation_time, interval_ms)) return 0;
  agent->last_activation_time = get_tick_ms();
  agent->cast.pseudo_skill = cast_skill;
  emit_activation_hit(agent, hit_skill);
  return 1;
}

#include "combat/breakdowns.h"

#include <cstring>

#include "combat/agent_record.h"
#include "combat/combat_context.h"
#include "combat/combat_event.h"
#include "combat/fight_view.h"
#include "combat/name_tables.h"
#include "combat/view_event_reads.h"
#include "combat/view_hooks.h"
#include "foundation/item_pool.h"
#include "foundation/memory.h"

namespace {

constexpr uint64_t compress_ms = 40;

// What a walk over a fight depends on besides its end: the same breakdown of
// the same agent's fight under the same filter and target.
struct walk_key {
  const void* breakdown;
  agent_record* agent;
  uint64_t agent_id;
  item_pool* pool;
  pool_chunk* oldest;  // with the pool, tells a pool from a new one at the same address
  uint64_t start;
  uint64_t target;
  skill_entry* table;
  uint32_t skill_count;
  uint32_t squad_combat;
  uint32_t mask;
};

inline bool same_key(const walk_key& a, const walk_key& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// Where the last walk of its kind stopped taking events in: before the first
// event of the fight that lay beyond the view's end (or at the pool's end),
// with what it had built until there. A fight's pool only grows at its newest
// end and its view's end only moves on while the fight runs, so the next walk
// of the same key and an end no earlier resumes there and builds exactly what
// a walk from the oldest event would.
struct skill_resume_point {
  int valid;
  uint32_t sequence;  // the skill build of this thread that left it
  walk_key key;
  uint64_t end;
  pool_iterator at;
  uint32_t capacity;
  uint32_t counts[breakdown_side_count];
  skill_row* rows[breakdown_side_count];
};

constexpr uint32_t count_undo_capacity = 4096;

struct count_resume_point {
  int valid;
  uint32_t stamp;  // the seen-marks it counted with
  walk_key key;
  uint64_t end;
  pool_iterator at;
  uint32_t distinct;
  // marks set after the resume point, taken back before resuming
  uint32_t undo_count;
  uint32_t* undo;
};

// Index maps, the seen-marks of count_distinct_skills and the resume points,
// one set per thread (the stats worker builds for the detail windows while
// the render thread builds for the self stats window). They are kept from
// build to build: an index counts only when it names a live row of this
// build carrying its key, and a seen-mark only when it holds this count's
// stamp, so nothing has to be cleared per build.
struct breakdown_scratch {
  uint32_t skill_entries;   // entries per skill map
  uint32_t* skill_maps;     // per side: own events, then minion events
  uint32_t* target_maps;    // per side, target_key_count entries
  uint32_t* subgroup_maps;  // per side, subgroup_key_count entries
  uint32_t seen_entries;
  uint32_t* seen;           // own marks, then minion marks
  uint32_t seen_stamp;
  uint32_t skill_sequence;  // skill builds of this thread
  uint32_t resumed_walks;   // counts and skill builds that resumed
  skill_resume_point skill_point;
  count_resume_point count_point;
};

thread_local breakdown_scratch* t_scratch = nullptr;

breakdown_scratch* scratch() {
  if (!t_scratch) t_scratch = static_cast<breakdown_scratch*>(alloc_bytes(sizeof(breakdown_scratch)));
  return t_scratch;
}

void free_block(void* block) {
  if (block) free_bytes(block);
}

uint32_t* skill_maps(uint32_t entries) {
  breakdown_scratch* s = scratch();
  if (s->skill_entries < entries || !s->skill_maps) {
    free_block(s->skill_maps);
    s->skill_maps = static_cast<uint32_t*>(alloc_bytes((uint64_t)entries * 2 * breakdown_side_count * 4));
    s->skill_entries = entries;
  }
  return s->skill_maps;
}

uint32_t* target_maps() {
  breakdown_scratch* s = scratch();
  if (!s->target_maps)
    s->target_maps = static_cast<uint32_t*>(alloc_bytes((uint64_t)target_key_count * breakdown_side_count * 4));
  return s->target_maps;
}

uint32_t* subgroup_maps() {
  breakdown_scratch* s = scratch();
  if (!s->subgroup_maps)
    s->subgroup_maps = static_cast<uint32_t*>(alloc_bytes((uint64_t)subgroup_key_count * breakdown_side_count * 4));
  return s->subgroup_maps;
}

// The row an index map names for a key, or null when it names none of this
// build's live rows.
template <class row>
row* mapped_row(row* table, const uint32_t* index_map, uint32_t key, uint32_t row_count) {
  uint32_t i = index_map[key];
  return i < row_count && table[i].present ? &table[i] : nullptr;
}

// The walk every build and count shares: the agent's fight view, its span,
// and the test that an event is the agent's (its source's owner or its
// destination).
struct view_walk {
  fight_view view;
  uint64_t window[2];
  uint64_t agent_id;
  uint64_t target;  // the current target's id, or 1 for the encounter as a whole

  view_walk(agent_record* agent, int squad_combat) {
    g_view_hooks.get_fight_view(agent, &view, squad_combat);
    window[0] = view.start_ms;
    window[1] = view.end_ms;
    agent_id = agent->id;
    target = get_target_id(&g_combat_context);
    if (!target) target = 1;
  }
  const combat_event* first() {
    return view.events ? static_cast<const combat_event*>(begin_pool_forward(view.events, &view.cursor)) : nullptr;
  }
  const combat_event* next() { return static_cast<const combat_event*>(step_pool_forward(&view.cursor)); }
  bool in_span(const combat_event* e) const { return window[0] <= e->ev.time && e->ev.time <= window[1]; }
  bool keeps(const combat_event* e, uint8_t mask) const {
    if ((e->filter_bits & mask) || !in_span(e)) return false;
    return view_source_owner(e) == agent_id || e->ev.dst == agent_id;
  }
  // keeps() but for the end of the span, which resumed walks look at apart
  bool keeps_until_end(const combat_event* e, uint8_t mask) const {
    if ((e->filter_bits & mask) || e->ev.time < window[0]) return false;
    return view_source_owner(e) == agent_id || e->ev.dst == agent_id;
  }

  walk_key key(const void* breakdown, agent_record* agent, int squad_combat, uint8_t mask) const {
    walk_key k;
    std::memset(&k, 0, sizeof(k));
    combat_context* ctx = &g_combat_context;
    k.breakdown = breakdown;
    k.agent = agent;
    k.agent_id = agent_id;
    k.pool = view.events;
    k.oldest = view.events ? view.events->oldest : nullptr;
    k.start = window[0];
    k.target = target;
    k.table = ctx->skill_table;
    k.skill_count = ctx->skill_count;
    k.squad_combat = squad_combat ? 1 : 0;
    k.mask = mask;
    return k;
  }
  // A resume point left for this key and an end no earlier, whose place is
  // still in this pool.
  bool can_resume(int valid, const walk_key& left, uint64_t left_end, const pool_iterator& at,
                  const walk_key& now) const {
    return valid && view.events && same_key(left, now) && window[1] >= left_end && at.chunk &&
           pool_has_chunk(view.events, at.chunk);
  }
};

template <class row>
row* new_table(uint32_t capacity) {
  return static_cast<row*>(alloc_bytes((uint64_t)(capacity + 1) * sizeof(row)));
}

// Swaps freshly built tables into the caller's breakdown under the agent's
// lock (the windows hold it while they draw the old ones).
template <class row>
void swap_in_tables(breakdown_tables<row>* breakdown, agent_record* agent, row** tables, const uint32_t* counts,
                    uint32_t capacity) {
  lock_agent(agent);
  for (uint32_t s = 0; s < breakdown_side_count; s++) {
    free_block(breakdown->rows[s]);
    breakdown->rows[s] = tables[s];
    breakdown->row_count[s] = counts[s];
  }
  breakdown->built_capacity = capacity;
  unlock_agent(agent);
}

// The build of a breakdown whose rows are found by a small key through one
// index map a side (key_count entries each): every kept event is offered to
// the tables of its sides by update. A table that ran out of room leaves the
// next build growth rows more.
template <class row>
void build_keyed_breakdown(breakdown_tables<row>* breakdown, agent_record* agent, int squad_combat, uint8_t mask,
                           uint32_t* (*side_maps)(), uint32_t key_count,
                           int (*update)(row*, uint32_t, const combat_event*, uint32_t, uint32_t*, uint32_t),
                           uint32_t growth) {
  view_walk walk(agent, squad_combat);
  uint32_t capacity = breakdown->capacity;
  uint32_t* maps = side_maps();
  row* tables[breakdown_side_count];
  uint32_t counts[breakdown_side_count] = {};
  for (uint32_t s = 0; s < breakdown_side_count; s++) tables[s] = new_table<row>(capacity);
  bool refused = false;

  for (const combat_event* e = walk.first(); e; e = walk.next()) {
    if (!walk.keeps(e, mask)) continue;
    int offers = e->second_side ? 2 : 1;
    for (int k = 0; k < offers; k++) {
      uint32_t side = e->side[k];
      if (side >= breakdown_side_count) continue;
      int n = update(tables[side], capacity, e, side, maps + (uint64_t)side * key_count, counts[side]);
      if (n == -2) refused = true;
      if (n >= 0) counts[side] = (uint32_t)n;
    }
  }
  swap_in_tables(breakdown, agent, tables, counts, capacity);
  if (refused) breakdown->capacity += growth;
}

template <class row>
void free_tables(breakdown_tables<row>* breakdown) {
  for (uint32_t s = 0; s < breakdown_side_count; s++) {
    free_block(breakdown->rows[s]);
    breakdown->rows[s] = nullptr;
    breakdown->row_count[s] = 0;
  }
  breakdown->built_capacity = 0;
}

// Counts an event into a 40 ms compressed count.
void count_compressed(float* counter, uint64_t* last, uint64_t time) {
  if (time > *last + compress_ms) {
    *counter += 1.0f;
    *last = time;
  }
}

void note_range(float* low, float* high, uint16_t* started, float v) {
  if (!*started) {
    *low = *high = v;
    *started = 1;
    return;
  }
  if (v < *low) *low = v;
  if (v > *high) *high = v;
}

// The skill table as a build reads it, taken once per build.
struct skill_lookup {
  combat_context* ctx;
  skill_entry* table;
  uint32_t count;  // entries of the table; also the entries of each skill index map

  skill_lookup() : ctx(&g_combat_context), table(ctx->skill_table), count(ctx->skill_count) {
    if (!table) count = 0;
  }
  skill_entry* entry(uint32_t id) const {
    if (!table) return skill_entry_by_id(ctx, id);
    return id < count ? &table[id] : &table[0];
  }
  uint32_t map_entries() const { return count ? count : 1; }
  // the entry a skill id is listed under, and its id
  skill_entry* listing(uint32_t skill_id, uint32_t* listing_id) const {
    skill_entry* own = entry(skill_id);
    uint32_t id = own->second_id;
    if (id >= map_entries()) id = 0;
    *listing_id = id;
    return id == skill_id ? own : entry(id);
  }
};

inline bool is_skill_buff(const skill_entry* entry) { return entry->definition_flag != 0; }

}  // namespace

// ---- skill rows ----

namespace {

inline float one_if(bool b) { return b ? 1.0f : 0.0f; }

inline void add_to_skill_row(skill_row* r, const combat_event* e, int on_target) {
  uint8_t category = e->category;
  bool first_side_out = e->side[0] == 0 || e->side[0] == 2;
  bool own, outgoing;
  if (e->dst_master_id != 0 && e->ev.src == e->ev.dst) {
    own = false;  // a minion's event on itself
    outgoing = first_side_out;
  } else {
    own = true;
    outgoing = e->dst_master_id == 0 || first_side_out;
  }
  int32_t value = e->ev.value;
  uint8_t result = e->ev.result;
  uint64_t time = e->ev.time;

  switch (category) {
    case category_direct_hit:
    case category_local_direct_positive: {
      if (!outgoing) return;
      float strike = (float)(value - (int32_t)e->ev.overstack);
      r->damage += strike;
      r->damage_vs_target += on_target ? strike : 0.0f;
      r->shielded += (category == category_direct_hit && e->ev.shields) ? (float)e->ev.overstack : 0.0f;
      r->hits_all += one_if(result != result_killing_blow && result != result_downing_blow);
      if (result <= 2) {
        if (value <= 0) {
          r->zero_hits += 1.0f;
          return;
        }
        r->hits_dmg += 1.0f;
        note_range(&r->hit_min, &r->hit_max, &r->hit_range_set, (float)value);
        r->vs_downed += e->ev.off_cycle ? (float)value : 0.0f;
        count_compressed(&r->hits_cmprs, &r->last_hit_ms, time);
        r->over_90 += one_if(e->ev.src_above_90);
        r->under_50 += one_if(e->ev.dst_below_50);
        r->moving += one_if(e->ev.moving & 1);
        r->flanking += one_if(e->ev.flanking);
        r->reduced += one_if(e->low_modifier);
        r->crits += one_if(result == 1);
        r->glances += one_if(result == 2);
      } else if (result <= 7) {
        float* outcome[5] = {&r->result_3, &r->result_4, &r->result_5, &r->result_6, &r->result_7};
        *outcome[result - 3] += 1.0f;
      } else if ((result == result_killing_blow || result == result_downing_blow) &&
                 e->dst_kind == agent_kind_player) {
        if (result == result_killing_blow)
          r->kills += 1.0f;
        else
          r->downs += 1.0f;
      }
      return;
    }
    case category_buff_damage:
    case category_local_buff_damage_positive: {
      if (!outgoing) return;
      float amount = e->ev.shields ? 0.0f : (float)e->ev.buff_damage;
      r->buff_damage += amount;
      r->buff_damage_vs_target += on_target ? amount : 0.0f;
      r->shielded += (category == category_buff_damage && e->ev.shields) ? (float)e->ev.buff_damage : 0.0f;
      r->ticks_resisted += one_if(result != 0);
      r->ticks += one_if(result == 0);
      r->reduced += one_if(result == 0 && e->low_modifier);
      count_compressed(&r->ticks_cmprs, &r->last_tick_ms, time);
      note_range(&r->tick_min, &r->tick_max, &r->tick_range_set, (float)e->ev.buff_damage);
      return;
    }
    case category_activation: {
      uint8_t a = e->ev.activation;
      r->activations += one_if(a == activation_start);
      bool done = a == activation_finished || a == activation_reset;
      bool cancelled = a == activation_interrupted;
      r->completed += one_if(done);
      r->completed_ms += done ? (float)value : 0.0f;
      r->cancelled += one_if(cancelled);
      r->cancelled_ms += cancelled ? (float)value : 0.0f;
      return;
    }
    case category_buff_remove:
      if (own && e->ev.buff_remove == buff_remove_one_of_all) r->removed_ms += (float)value;
      return;
    case category_buff_apply: {
      if (!own) return;
      r->hits_dmg += 1.0f;
      r->damage += (float)value;
      count_compressed(&r->hits_cmprs, &r->last_apply_ms, time);
      if (value > 0) note_range(&r->hit_min, &r->hit_max, &r->apply_range_set, (float)value);
      bool counts_overstack = e->ev.off_cycle == 0;  // not a duration change
      float overstack = counts_overstack ? (float)e->ev.overstack : 0.0f;
      r->overstack += overstack;
      if (e->dst_master_id == 0) {
        bool own_group = e->src_subgroup == e->dst_subgroup;
        bool squad = e->dst_subgroup != 0;
        r->applied_own_group += own_group ? (float)value : 0.0f;
        r->overstack_own_group += own_group ? overstack : 0.0f;
        r->applied_squad += squad ? (float)value : 0.0f;
        r->overstack_squad += squad ? overstack : 0.0f;
      }
      return;
    }
    case category_defiance:
      r->defiance += (float)value;
      return;
    case category_crowd_control:
      r->cc_count += 1.0f;
      r->cc_ms += (float)value;
      return;
    default:  // state changes add nothing
      return;
  }
}

}  // namespace

void accumulate_skill_row(skill_row* r, const combat_event* e, int on_target) { add_to_skill_row(r, e, on_target); }

namespace {

inline int offer_skill_row(const skill_lookup& skills, skill_row* table, uint32_t capacity, const combat_event* e,
                           int on_target, uint32_t* index_map, uint32_t row_count) {
  uint32_t skill_id = e->ev.skill_id;
  if (skill_id == 0) return -1;
  uint32_t listing_id;
  skill_entry* entry = skills.listing(skill_id, &listing_id);
  uint64_t master = e->src_master_id;

  // own events and minion events keep separate maps, so a row the map names
  // belongs to the same kind of source when it lists the same skill
  skill_row* r = mapped_row(table, index_map, listing_id, row_count);
  if (r && r->skill == entry && (r->source_master != 0) == (master != 0) &&
      (e->ev.buff != 0 || r->source_master == master)) {
    add_to_skill_row(r, e, on_target);
    return (int)row_count;
  }
  if (e->category == category_state_change) return -1;
  if (e->ev.value == 0 && e->ev.result == 0 && e->ev.buff == 0) return -1;
  if (row_count >= capacity) return -2;
  r = &table[row_count];
  r->present = 1;
  r->is_buff = (e->ev.buff != 0 || is_skill_buff(skills.entry(skill_id))) ? 1 : 0;
  r->source_master = master;
  r->skill = entry;
  index_map[listing_id] = row_count;
  add_to_skill_row(r, e, on_target);
  return (int)row_count + 1;
}

}  // namespace

int update_skill_rows(skill_row* table, uint32_t capacity, const combat_event* e, int on_target, uint32_t* index_map,
                      uint32_t row_count) {
  skill_lookup skills;
  return offer_skill_row(skills, table, capacity, e, on_target, index_map, row_count);
}

namespace {

// A full skill table grows in place of refusing the row: with several minion
// masters one skill id can need a row per change of master, more than the
// distinct-skill count foresees, and every event must land in a row.
uint32_t grow_skill_tables(skill_row** tables, const uint32_t* counts, uint32_t capacity) {
  uint32_t grown = capacity + capacity / 2 + 16;
  for (uint32_t s = 0; s < breakdown_side_count; s++) {
    skill_row* bigger = new_table<skill_row>(grown);
    std::memcpy(bigger, tables[s], (size_t)counts[s] * sizeof(skill_row));
    free_block(tables[s]);
    tables[s] = bigger;
  }
  return grown;
}

}  // namespace

namespace {

void save_skill_resume_point(breakdown_scratch* s, const walk_key& key, uint64_t end, const pool_iterator& at,
                             skill_row* const* tables, const uint32_t* counts, uint32_t capacity) {
  skill_resume_point& p = s->skill_point;
  if (p.capacity < capacity || !p.rows[0]) {
    for (skill_row*& rows : p.rows) {
      free_block(rows);
      rows = new_table<skill_row>(capacity);
    }
    p.capacity = capacity;
  }
  for (uint32_t side = 0; side < breakdown_side_count; side++) {
    std::memcpy(p.rows[side], tables[side], (size_t)counts[side] * sizeof(skill_row));
    p.counts[side] = counts[side];
  }
  p.key = key;
  p.end = end;
  p.at = at;
  p.sequence = s->skill_sequence;
  p.valid = 1;
}

// The rows of a resume point into fresh tables, and the index maps naming
// each skill's newest row again (rows are in the order they were started).
void restore_skill_rows(const skill_resume_point& p, const skill_lookup& skills, uint32_t* maps, skill_row** tables,
                        uint32_t* counts) {
  uint32_t map_entries = skills.map_entries();
  for (uint32_t side = 0; side < breakdown_side_count; side++) {
    std::memcpy(tables[side], p.rows[side], (size_t)p.counts[side] * sizeof(skill_row));
    counts[side] = p.counts[side];
    for (uint32_t i = 0; i < counts[side]; i++) {
      const skill_row& r = tables[side][i];
      uint32_t id = skills.table ? (uint32_t)(r.skill - skills.table) : 0;
      if (id >= map_entries) id = 0;
      uint32_t kind = r.source_master ? 1 : 0;
      maps[(uint64_t)(side * 2 + kind) * map_entries + id] = i;
    }
  }
}

}  // namespace

void count_distinct_skills(skill_breakdown* breakdown, agent_record* agent, int squad_combat) {
  combat_context* ctx = &g_combat_context;
  uint32_t entries = ctx->skill_count;
  breakdown_scratch* s = scratch();
  if (s->seen_entries < entries || !s->seen) {
    free_block(s->seen);
    s->seen = static_cast<uint32_t*>(alloc_bytes((uint64_t)(entries ? entries : 1) * 2 * 4));
    s->seen_entries = entries ? entries : 1;
    s->seen_stamp = 0;
    s->count_point.valid = 0;
  }
  count_resume_point& p = s->count_point;
  if (!p.undo) p.undo = static_cast<uint32_t*>(alloc_bytes((uint64_t)count_undo_capacity * 4));

  view_walk walk(agent, squad_combat);
  walk_key key = walk.key(breakdown, agent, squad_combat, 0);
  uint32_t distinct = 0;
  pool_iterator it;
  if (p.stamp == s->seen_stamp && walk.can_resume(p.valid, p.key, p.end, p.at, key)) {
    for (uint32_t i = 0; i < p.undo_count; i++) s->seen[p.undo[i]] = 0;
    distinct = p.distinct;
    s->resumed_walks++;
    it = p.at;
  } else {
    if (++s->seen_stamp == 0) {  // the stamps wrapped: start the marks again
      std::memset(s->seen, 0, (size_t)s->seen_entries * 2 * 4);
      s->seen_stamp = 1;
    }
    if (walk.view.events) start_pool_forward(walk.view.events, &it);
  }
  uint32_t stamp = s->seen_stamp;
  p.valid = 0;
  p.undo_count = 0;
  if (!walk.view.events) {
    breakdown->capacity = distinct;
    return;
  }

  bool placed = false, undo_full = false;
  pool_iterator before = it;
  for (const combat_event* e = (const combat_event*)resume_pool_forward(&it); e;
       before = it, e = (const combat_event*)step_pool_forward(&it)) {
    if (!walk.keeps_until_end(e, 0)) continue;
    if (e->ev.time > walk.window[1]) {
      if (!placed) {
        p.at = before;
        p.distinct = distinct;
        placed = true;
      }
      continue;
    }
    uint32_t id = e->ev.skill_id;
    if (id >= entries) continue;
    uint32_t mark = e->src_master_id ? s->seen_entries + id : id;
    if (s->seen[mark] != stamp) {
      s->seen[mark] = stamp;
      distinct++;
      if (placed) {
        if (p.undo_count < count_undo_capacity)
          p.undo[p.undo_count++] = mark;
        else
          undo_full = true;
      }
    }
  }
  if (!placed) {
    p.at = before;
    p.distinct = distinct;
  }
  p.key = key;
  p.end = walk.window[1];
  p.stamp = stamp;
  p.valid = undo_full ? 0 : 1;
  breakdown->capacity = distinct;
}

void build_skill_breakdown(skill_breakdown* breakdown, agent_record* agent, int squad_combat, uint8_t mask) {
  skill_lookup skills;
  view_walk walk(agent, squad_combat);
  breakdown_scratch* s = scratch();
  uint32_t map_entries = skills.map_entries();
  uint32_t* maps = skill_maps(map_entries);
  walk_key key = walk.key(breakdown, agent, squad_combat, mask);
  skill_resume_point& p = s->skill_point;
  bool resume = p.sequence == s->skill_sequence && walk.can_resume(p.valid, p.key, p.end, p.at, key);
  s->skill_sequence++;  // this build now owns the index maps
  uint32_t capacity = breakdown->capacity;
  if (resume && p.capacity > capacity) capacity = p.capacity;
  skill_row* tables[breakdown_side_count];
  uint32_t counts[breakdown_side_count] = {};
  for (uint32_t side = 0; side < breakdown_side_count; side++) tables[side] = new_table<skill_row>(capacity);
  pool_iterator it;
  if (resume) {
    restore_skill_rows(p, skills, maps, tables, counts);
    it = p.at;
    s->resumed_walks++;
  } else if (walk.view.events) {
    start_pool_forward(walk.view.events, &it);
  }
  p.valid = 0;

  if (walk.view.events) {
    bool placed = false;
    pool_iterator before = it;
    for (const combat_event* e = (const combat_event*)resume_pool_forward(&it); e;
         before = it, e = (const combat_event*)step_pool_forward(&it)) {
      if (!walk.keeps_until_end(e, mask)) continue;
      if (e->ev.time > walk.window[1]) {
        if (!placed) {
          save_skill_resume_point(s, key, walk.window[1], before, tables, counts, capacity);
          placed = true;
        }
        continue;
      }
      uint64_t owner = view_source_owner(e);
      int on_target = walk.target == 1 ? e->encounter_bits != 0 : (e->ev.dst == walk.target || owner == walk.target);
      uint32_t map_kind = e->src_master_id ? 1 : 0;
      int offers = e->second_side ? 2 : 1;
      for (int k = 0; k < offers; k++) {
        uint32_t side = e->side[k];
        if (side >= breakdown_side_count) continue;
        uint32_t* map = maps + (uint64_t)(side * 2 + map_kind) * map_entries;
        int n = offer_skill_row(skills, tables[side], capacity, e, on_target, map, counts[side]);
        if (n == -2) {
          capacity = grow_skill_tables(tables, counts, capacity);
          n = offer_skill_row(skills, tables[side], capacity, e, on_target, map, counts[side]);
        }
        if (n >= 0) counts[side] = (uint32_t)n;
      }
    }
    if (!placed) save_skill_resume_point(s, key, walk.window[1], before, tables, counts, capacity);
  }
  swap_in_tables(breakdown, agent, tables, counts, capacity);
}

// ---- target rows ----

void accumulate_target_row(target_row* r, const combat_event* e) {
  switch (e->category) {
    case category_buff_apply:
      if (e->ev.src != e->ev.dst && e->ev.value < 120000) {
        if (e->ev.iff == 0) {
          r->applied_friend += (float)e->ev.value;
          r->applications_friend += 1.0f;
        } else {
          r->applied_foe += (float)e->ev.value;
          r->applications_foe += 1.0f;
        }
      }
      return;
    case category_buff_damage:
    case category_local_buff_damage_positive:
      if (e->ev.shields)
        r->shielded += (float)e->ev.buff_damage;
      else
        r->buff_damage += (float)e->ev.buff_damage;
      return;
    case category_direct_hit:
    case category_local_direct_positive: {
      r->damage += (float)(e->ev.value - (int32_t)e->ev.overstack);
      r->hits += 1.0f;
      if (e->ev.shields) r->shielded += (float)e->ev.overstack;
      uint8_t result = e->ev.result;
      if (result != result_killing_blow && result != result_downing_blow) {
        if (e->ev.flanking) r->flanking += 1.0f;
        if (e->low_modifier) r->reduced += 1.0f;
        if (result == 1) r->crits += 1.0f;
        if (result == 2) r->glances += 1.0f;
      }
      return;
    }
    default:
      return;
  }
}

int update_target_rows(target_row* table, uint32_t capacity, const combat_event* e, uint32_t side,
                       uint32_t* index_map, uint32_t row_count) {
  if (e->ev.skill_id == 0) return -1;
  if (e->category == category_state_change || e->category == category_activation ||
      e->category == category_buff_remove)
    return -1;
  bool from_source = side == side_in_foe || side == side_in_friend;
  uint32_t key = from_source ? e->src_prof : e->dst_prof;
  uint32_t kind = from_source ? e->src_kind : e->dst_kind;
  target_row* r = mapped_row(table, index_map, key, row_count);
  if (r && r->key == key) {
    accumulate_target_row(r, e);
    return (int)row_count;
  }
  combat_context* ctx = &g_combat_context;
  name_entry* name = ctx->default_name_entry;
  if (kind == agent_kind_npc)
    name = find_name_entry(ctx, key, ctx->name_tables[name_table_species]);
  else if (kind == agent_kind_gadget)
    name = find_name_entry(ctx, key, ctx->name_tables[name_table_gadget]);
  if (!name) return -1;
  if (row_count >= capacity) return -2;
  r = &table[row_count];
  r->present = 1;
  r->name = name;
  r->key = key;
  r->kind = kind;
  index_map[key] = row_count;
  accumulate_target_row(r, e);
  return (int)row_count + 1;
}

void build_target_breakdown(target_breakdown* breakdown, agent_record* agent, int squad_combat, uint8_t mask) {
  build_keyed_breakdown(breakdown, agent, squad_combat, mask, target_maps, target_key_count, update_target_rows, 32);
}

// ---- subgroup rows ----

int update_subgroup_rows(subgroup_row* table, uint32_t capacity, const combat_event* e, uint32_t side,
                         uint32_t* index_map, uint32_t row_count) {
  combat_context* ctx = &g_combat_context;
  if (e->category != category_buff_apply || e->ev.skill_id == 0) return -1;
  if (skill_entry_by_id(ctx, e->ev.skill_id)->buff_class != ctx->strip_class) return -1;
  bool from_source = side == side_in_foe || side == side_in_friend;
  uint32_t key = from_source ? e->src_subgroup : e->dst_subgroup;
  subgroup_row* r = mapped_row(table, index_map, key, row_count);
  int result = (int)row_count;
  if (!r || r->subgroup != key) {
    if (row_count >= capacity) return -2;
    r = &table[row_count];
    r->present = 1;
    r->subgroup = key;
    index_map[key] = row_count;
    result = (int)row_count + 1;
  }
  if (e->src_kind == agent_kind_player && e->dst_kind == agent_kind_player) r->total += (float)e->ev.value;
  return result;
}

void build_subgroup_breakdown(subgroup_breakdown* breakdown, agent_record* agent, int squad_combat,
                              uint8_t mask) {
  build_keyed_breakdown(breakdown, agent, squad_combat, mask, subgroup_maps, subgroup_key_count,
                        update_subgroup_rows, 16);
}

// ---- tables ----

void free_breakdown_tables(skill_breakdown* breakdown) { free_tables(breakdown); }
void free_breakdown_tables(target_breakdown* breakdown) { free_tables(breakdown); }
void free_breakdown_tables(subgroup_breakdown* breakdown) { free_tables(breakdown); }

uint32_t count_resumed_walks() { return t_scratch ? t_scratch->resumed_walks : 0; }

void release_breakdown_scratch() {
  breakdown_scratch* s = t_scratch;
  if (!s) return;
  for (skill_row* rows : s->skill_point.rows) free_block(rows);
  free_block(s->count_point.undo);
  free_block(s->skill_maps);
  free_block(s->target_maps);
  free_block(s->subgroup_maps);
  free_block(s->seen);
  free_bytes(s);
  t_scratch = nullptr;
}

// ---- reading ----

uint32_t aggregate_visible_rows(skill_row* const* rows, uint32_t count, int mode, float* sum, float* max,
                                float* sum_target, float* max_target) {
  *sum = *max = *sum_target = *max_target = 0.0f;
  uint32_t visible = 0;
  for (uint32_t i = 0; i < count; i++) {
    const skill_row* r = rows[i];
    if (!r->present) break;
    bool shown = mode == 1 ? r->is_buff != 0 : (!r->is_buff || r->buff_damage != 0.0f);
    if (!shown) continue;
    *sum += r->sort_key;
    *sum_target += r->sort_key_target;
    if (r->sort_key > *max) *max = r->sort_key;
    if (r->sort_key_target > *max_target) *max_target = r->sort_key_target;
    visible++;
  }
  return visible;
}

namespace {

template <class row>
inline row* element_row(const void* element) {
  return *static_cast<row* const*>(element);
}

inline uint32_t row_skill_id(const skill_row* r) { return r->skill ? r->skill->id : 0; }

// Absent rows after present ones; two absent rows are equal. 2 means both
// are present and the caller orders them.
template <class row>
int order_presence(const row* a, const row* b) {
  if (a->present && b->present) return 2;
  if (!a->present && !b->present) return 0;
  return a->present ? -1 : 1;
}

// Larger key first; equal keys: the larger skill id first.
int order_skill_rows(skill_row* a, skill_row* b) {
  int p = order_presence(a, b);
  if (p != 2) return p;
  if (a->sort_key != b->sort_key) return a->sort_key > b->sort_key ? -1 : 1;
  uint32_t ia = row_skill_id(a), ib = row_skill_id(b);
  if (ia != ib) return ia > ib ? -1 : 1;
  return 0;
}

template <class value_of>
int compare_skill_rows(const void* x, const void* y, value_of value) {
  skill_row* a = element_row<skill_row>(x);
  skill_row* b = element_row<skill_row>(y);
  value(a);
  value(b);
  return order_skill_rows(a, b);
}

}  // namespace

int compare_skill_rows_by_damage(const void* a, const void* b) {
  return compare_skill_rows(a, b, [](skill_row* r) {
    r->sort_key = r->damage;
    r->sort_key_target = r->damage_vs_target;
  });
}

int compare_skill_rows_by_cc_count(const void* a, const void* b) {
  return compare_skill_rows(a, b, [](skill_row* r) { r->sort_key = r->sort_key_target = r->cc_count; });
}

int compare_skill_rows_by_cc_total(const void* a, const void* b) {
  return compare_skill_rows(a, b, [](skill_row* r) { r->sort_key = r->sort_key_target = r->cc_ms; });
}

int compare_skill_rows_by_defiance(const void* a, const void* b) {
  return compare_skill_rows(a, b, [](skill_row* r) { r->sort_key = r->sort_key_target = r->defiance; });
}

int compare_skill_rows_by_kind(const void* a, const void* b) {
  return compare_skill_rows(a, b, [](skill_row* r) {
    r->sort_key = r->is_buff ? r->buff_damage : r->damage;
    r->sort_key_target = r->is_buff ? r->buff_damage_vs_target : r->damage_vs_target;
  });
}

int compare_rows_by_total(const void* x, const void* y) {
  subgroup_row* a = element_row<subgroup_row>(x);
  subgroup_row* b = element_row<subgroup_row>(y);
  int p = order_presence(a, b);
  if (p != 2) return p;
  if (a->total != b->total) return a->total > b->total ? -1 : 1;
  if (a->subgroup != b->subgroup) return a->subgroup < b->subgroup ? -1 : 1;
  return 0;
}

int compare_rows_by_pair_sum(const void* x, const void* y) {
  target_row* a = element_row<target_row>(x);
  target_row* b = element_row<target_row>(y);
  int p = order_presence(a, b);
  if (p != 2) return p;
  int64_t sa = (int64_t)a->damage + (int64_t)a->buff_damage;
  int64_t sb = (int64_t)b->damage + (int64_t)b->buff_damage;
  if (sa != sb) return sa > sb ? -1 : 1;
  if (a->key != b->key) return a->key < b->key ? -1 : 1;
  return 0;
}

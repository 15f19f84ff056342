// Fight history: each squad combat that qualifies at its end is kept as a
// fight_history_entry, a snapshot of every squad member's statistics with the
// member's events of that combat. The windows can show a kept fight in place
// of the current one. The list is newest first and changes only under the
// combat lock; the stats worker trims it.
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

#include "combat/agent_stats.h"

struct agent_fight_segment;
struct agent_record;
struct combat_context;
struct item_pool;

constexpr uint32_t history_row_capacity = 50;

struct fight_history_entry {
  uint64_t creation_time;        // timeGetTime ms
  fight_history_entry* next;     // the next older entry
  uint64_t combat_start;         // start of the entry's time window
  uint64_t last_relevant_hit;    // end of the window
  char start_text[16];           // "%H:%M:%S" of the combat's local start time
  char duration_text[16];
  char fight_name[64];
  float combat_seconds;
  uint32_t row_count;
  agent_stats rows[history_row_capacity];     // agent_id holds the member's id
  item_pool* row_pools[history_row_capacity];  // the members' events of the combat, owned here
};
static_assert(offsetof(fight_history_entry, next) == 8 && offsetof(fight_history_entry, combat_start) == 16 &&
              offsetof(fight_history_entry, last_relevant_hit) == 24 &&
              offsetof(fight_history_entry, start_text) == 32 &&
              offsetof(fight_history_entry, duration_text) == 48 &&
              offsetof(fight_history_entry, fight_name) == 64 &&
              offsetof(fight_history_entry, combat_seconds) == 128 &&
              offsetof(fight_history_entry, row_count) == 132 && offsetof(fight_history_entry, rows) == 136 &&
              offsetof(fight_history_entry, row_pools) == 136 + 50 * sizeof(agent_stats),
              "fight_history_entry field offsets");

// At the end of a qualifying combat, under the combat lock: the members' rows
// (live members first, then departed ones) become the new newest entry.
int add_history_entry(combat_context* ctx);
// Shows an entry, or (null) the current fight again. The caller holds the
// combat lock and the entry is in the list.
void select_history_entry(combat_context* ctx, fight_history_entry* entry);
// On the stats worker: 0 nothing, 1 the current fight again, anything else a
// selection queued by queue_history_refresh (its block is freed here). A
// queued selection names its entry by address and creation time and is
// looked up in the list under the combat lock: an entry trimmed meanwhile is
// simply not found.
void CALLBACK select_history_apc(ULONG_PTR value);
// Queues on the stats worker the selection (value: 0, 1 or an entry) and the
// refreshes of every window.
void queue_history_refresh(combat_context* ctx, uintptr_t value);
// The entry's row of the agent id, or -1.
int find_history_row(const fight_history_entry* entry, uint64_t agent_id);
// 1 when the entry is in the context's list (the caller holds the combat lock).
int is_history_entry_listed(combat_context* ctx, const fight_history_entry* entry);
// Drops the oldest entry when more than history_length are kept or the
// counted heap is above target_mb_usage: at most one per 12 s, never below two
// (part of purge_saved_agents; takes the combat lock). 1 when one went.
int trim_fight_history(combat_context* ctx);
// Frees an entry cut off the list: its row pools go to release_pool_later.
void free_history_entry(fight_history_entry* entry);
// The combat seconds of an entry (the squad window's shown seconds).
float history_combat_seconds(fight_history_entry* entry);
// Frees a chain of fight segments along their older links (pools released).
void free_segment_chain(agent_fight_segment* segment);

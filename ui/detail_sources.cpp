#include "ui/detail_sources.h"

#include <windows.h>
#include <cstdint>

namespace {

// One entry per agent that opened a detail window lately; the oldest entry
// makes room for a new agent. The table only compares pointers: a record
// freed and made again for another agent may find a stale entry, which at
// most decides between closing that agent's window and taking it over.
constexpr uint32_t source_slots = 128;
struct source_entry {
  agent_record* agent;
  void* source;
};
source_entry entries[source_slots];
uint32_t next_slot;
SRWLOCK lock = SRWLOCK_INIT;

}  // namespace

void remember_detail_source(agent_record* agent, void* source) {
  if (!agent) return;
  AcquireSRWLockExclusive(&lock);
  source_entry* free_entry = nullptr;
  for (source_entry& e : entries) {
    if (e.agent == agent) {
      e.source = source;
      ReleaseSRWLockExclusive(&lock);
      return;
    }
    if (!e.agent && !free_entry) free_entry = &e;
  }
  if (!free_entry) {
    free_entry = &entries[next_slot];
    next_slot = (next_slot + 1) % source_slots;
  }
  free_entry->agent = agent;
  free_entry->source = source;
  ReleaseSRWLockExclusive(&lock);
}

void* detail_source_of(agent_record* agent) {
  void* source = nullptr;
  AcquireSRWLockShared(&lock);
  for (const source_entry& e : entries)
    if (agent && e.agent == agent) {
      source = e.source;
      break;
    }
  ReleaseSRWLockShared(&lock);
  return source;
}

// Reads of a pooled combat event that the fight views, breakdowns, the fight
// summary and the agent statistics share: the event's damage, its source's
// owner and its destination's owner.
#pragma once
#include <cstdint>

#include "combat/combat_event.h"

// Strike damage (value minus its shield part) of a direct hit, the buff
// damage of an unshielded tick, else 0.
inline int32_t view_event_damage(const combat_event* e) {
  if (e->category == category_direct_hit) return (int32_t)((uint32_t)e->ev.value - e->ev.overstack);
  if (e->category == category_buff_damage) return e->ev.shields ? 0 : e->ev.buff_damage;
  return 0;
}
inline uint64_t view_source_owner(const combat_event* e) {
  return e->src_master_id ? e->src_master_id : e->ev.src;
}
inline uint64_t view_target_owner(const combat_event* e) {
  return e->dst_master_id ? e->dst_master_id : e->ev.dst;
}

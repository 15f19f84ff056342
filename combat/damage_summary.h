// damage_summary: one agent's damage over a span, in two halves (events whose
// relation is not friend first, friend events second) of four slots each:
// incoming all, incoming on the target, outgoing all, outgoing on the target.
#pragma once
#include <cstddef>
#include <cstdint>

struct damage_summary {
  int32_t foe_in_all;
  int32_t foe_in_target;
  int32_t foe_out_all;
  int32_t foe_out_target;
  int32_t friend_in_all;
  int32_t friend_in_target;
  int32_t friend_out_all;
  int32_t friend_out_target;
  float seconds;  // length of the summarised span
};
static_assert(sizeof(damage_summary) == 36, "damage_summary is 36 bytes");
static_assert(offsetof(damage_summary, friend_in_all) == 16 && offsetof(damage_summary, seconds) == 32,
              "damage_summary field offsets");

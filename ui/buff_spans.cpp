/*
 * Turns the events of one buff into signed durations and lays those over a row of samples. A
 * caller walks the events newest first through buff_step, passing the same seen_initial each time,
 * and hands the length of each step that is not 0 to spread_buff_span.
 */
#include "ui/buff_spans.h"

#include <cmath>

#include "combat/agent_statistics.h"
#include "combat/combat_event.h"

int64_t buff_step(const combat_event* e, bool* seen_initial, uint64_t* giver, uint64_t* taker) {
  *giver = *taker = 0;
  uint8_t sc = e->category == category_state_change ? e->ev.state_change : 0;
  if (e->category == category_buff_apply || sc == state_buff_initial) {
    // Only applications are dropped here; further snapshot events still count after the flag is
    // set.
    if (*seen_initial && sc != state_buff_initial) return 0;
    if (sc == state_buff_initial) *seen_initial = true;
    if (e->ev.off_cycle) return 0;
    *giver = get_event_source_owner(e);
    *taker = e->ev.shields ? get_event_plain_target(e) : 0;
    return e->ev.value;
  }
  if (sc == state_stack_active) {
    if (e->src_master_id || *seen_initial) return 0;
    *taker = e->ev.src;
    return e->ev.value;
  }
  if (e->category == category_buff_remove &&
      (e->ev.buff_remove == buff_remove_single || e->ev.buff_remove == buff_remove_one_of_all)) {
    if (!e->ev.shields || e->src_master_id) return 0;
    *taker = e->ev.src;
    return -(int64_t)e->ev.value;
  }
  if (sc == state_stack_reset) {
    if (!e->ev.shields || e->src_master_id) return 0;
    *taker = e->ev.src;
    return -(int64_t)e->ev.overstack;
  }
  return 0;
}

void spread_buff_span(float* giver_series, float* taker_series, uint32_t samples, double x, double w, bool ends,
                      bool is_giver, bool is_taker) {
  double j = std::floor(x);
  // With x = 2.25 and w = 1.5, sample 2 gets 0.75 and sample 3 the other 0.75.
  double part = std::fmin(1.0 - (x - j), w);
  // nothing past the last sample is written, so the walk ends there
  while (part > 0 && j < samples) {
    if (j >= 0) {
      uint32_t s = (uint32_t)j;
      if (is_taker) taker_series[s] += ends ? -(float)part : (float)part;
      if (!ends && is_giver) giver_series[s] += (float)part;
    }
    w -= part;
    part = std::fmin(w, 1.0);
    j += 1;
  }
}

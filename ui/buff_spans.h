// What the detail and squad graphs share of a buff's stack series: how one
// event of the tracked buff steps the stacks, and how a step's span is
// spread over the graph's samples.
#pragma once
#include <cstdint>

struct combat_event;

// The step of one event of the tracked buff, newest first: its amount in ms
// (negated for an end, in 64 bits so that no value or stack count wraps) and
// who gave and who took it (0: nobody); 0 when the event counts for nothing.
// seen_initial is set at the buff's newest snapshot: applications older than
// it are in the snapshot already, and so are the stack activations.
int64_t buff_step(const combat_event* e, bool* seen_initial, uint64_t* giver, uint64_t* taker);

// Spreads a step's span over the samples it covers: x is where it starts and
// w how long it is, both in samples from the view's start (x negative before
// it). Each sample gets the part of the span inside it; a beginning adds it
// to the taker's series (and to the giver's), an end takes it from the
// taker's series. Samples outside 0 to samples - 1 are not written.
void spread_buff_span(float* giver_series, float* taker_series, uint32_t samples, double x, double w, bool ends,
                      bool is_giver, bool is_taker);

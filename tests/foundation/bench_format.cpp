// Prints the cost of one format_number call over a spread of values (every
// branch: automatic precision below 1, plain, k, M and B) and of
// format_duration, per call.
#include <windows.h>
#include <cstdio>
#include "foundation/format.h"
#include "foundation/timing.h"

namespace {
double now_ms() { return (double)get_precise_time(1000000) / 1000.0; }
}  // namespace

int main() {
  const int calls = 1000000;
  float values[16];
  for (int i = 0; i < 16; i++) values[i] = 0.37f * (float)(1 << i) * (float)(1 << i) * (i % 2 ? -1.0f : 1.0f);
  int32_t precisions[4] = {0, 1, -1, 2};
  char buffer[24];
  long long sink = 0;
  double best_number = 1e30, best_duration = 1e30;
  for (int round = 0; round < 3; round++) {
    double start = now_ms();
    for (int i = 0; i < calls; i++) sink += format_number(values[i & 15], buffer, sizeof buffer, 1, precisions[(i >> 4) & 3]);
    double ms = now_ms() - start;
    if (ms < best_number) best_number = ms;
    start = now_ms();
    for (int i = 0; i < calls; i++) sink += format_duration((float)(i % 100000) * 1.37f, buffer, sizeof buffer, 1, 0, i & 1);
    ms = now_ms() - start;
    if (ms < best_duration) best_duration = ms;
  }
  printf("format_number:   %7.1f ns per call (%d calls, best of 3)\n", best_number * 1e6 / calls, calls);
  printf("format_duration: %7.1f ns per call (%d calls, best of 3)\n", best_duration * 1e6 / calls, calls);
  printf("(total length %lld)\n", sink);
  return 0;
}

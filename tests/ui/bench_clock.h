// The GUI benchmarks' microsecond clock, and the median and 99th percentile
// of a run's times.
#pragma once
#include <windows.h>
#include <algorithm>
#include <vector>

inline double now_us() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return (double)counter.QuadPart * 1e6 / (double)frequency.QuadPart;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
inline double percentile_99(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[(size_t)(v.size() * 0.99)];
}

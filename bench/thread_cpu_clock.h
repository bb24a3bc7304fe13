// Time measured as the calling thread's CPU time, so that a benchmark and its anchor, measured
// in turns on a machine that others load, are charged only for their own work; plus the median
// the benchmarks report.
#pragma once

#include <time.h>

#include <algorithm>
#include <vector>

namespace vyr::bench {

inline double ThreadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

}  // namespace vyr::bench

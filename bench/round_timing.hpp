#pragma once
// Timing of the benchmarks' rounds: each step timed alone, the median taken.

#include <algorithm>
#include <chrono>
#include <vector>

namespace varnet::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds the step took, or -1 when it failed.
template <class Step>
double seconds_of(Step step) {
  const auto started = std::chrono::steady_clock::now();
  if (!step()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

}  // namespace varnet::bench

// Small helpers the benchmark programs share to report their figures.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace quillet::bench {

/// The middle value (the upper one of an even count); 0 for none.
inline double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

/// A duration in microseconds.
template <typename Rep, typename Period>
double microseconds(std::chrono::duration<Rep, Period> duration) {
  return std::chrono::duration<double, std::micro>(duration).count();
}

}  // namespace quillet::bench

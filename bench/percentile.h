#pragma once
// What the benchmarks' figures share: percentiles of samples and the machine's load beside them.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorin::bench {

// The value below which a share `p` of the samples lie (nearest rank); 0 without samples.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

// The one-minute load average: a figure taken on a busy machine says so beside it.
inline double load1() {
  double load[3] = {0, 0, 0};
  return ::getloadavg(load, 3) > 0 ? load[0] : 0;
}

}  // namespace quorin::bench

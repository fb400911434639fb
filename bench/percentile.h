#pragma once
// The value below which a share `p` of the samples lie (nearest rank); 0 without samples.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace quorin::bench {

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::ranges::sort(v);
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5)];
}

}  // namespace quorin::bench

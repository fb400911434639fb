#pragma once
// The service's quantitative limits (the configuration's `Limits`, which the composition root reads and
// hands to what it makes) and the arithmetic on them.
#include <cstdint>

#include "lib/api_error.h"
#include "lib/config.h"

namespace quorin::api {

// Arithmetic on byte and entry counts that stops at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace quorin::api

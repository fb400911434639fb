#pragma once
// The service's quantitative limits, as the configuration in force gives them (read again at every call).
#include <cstdint>

#include "lib/api_error.h"
#include "lib/config.h"

namespace quorin::api {

ApiResult<Limits> load_limits();

// Arithmetic on byte and entry counts that stops at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

}  // namespace quorin::api

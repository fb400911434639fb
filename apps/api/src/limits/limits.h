#pragma once
// The service's quantitative limits, read from the environment on every call (no cache).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/api_error.h"

namespace quorin::api {

struct Limits {
  std::uint64_t storage_bytes{21474836480ULL};
  std::uint64_t device_storage_bytes{5368709120ULL};
  std::uint64_t max_storage_entries{50000};
  std::uint64_t upload_concurrency{4};
  std::uint64_t device_upload_concurrency{2};
  std::uint64_t max_pending_jobs{32};
  std::uint64_t device_max_pending_jobs{8};
  std::uint64_t max_jobs{10000};
  std::uint64_t work_concurrency{4};
  std::uint64_t device_work_concurrency{2};
  std::chrono::seconds upload_idle{30};
  std::chrono::seconds work_timeout{900};

  bool operator==(const Limits&) const = default;
};

ApiResult<Limits> load_limits();

// Arithmetic on byte and entry counts that stops at the largest value instead of wrapping.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
inline std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// An optional single '+', ASCII digits only, within 64 bits; the positive rule also refuses 0.
std::optional<std::uint64_t> parse_u64(std::string_view text);
std::optional<std::uint64_t> parse_positive_u64(std::string_view text);

// The value of an environment variable; nullopt when unset. `valid_utf8` is false when set but
// not valid UTF-8 text.
struct EnvValue {
  std::string_view text;
  bool valid_utf8{true};
};
std::optional<EnvValue> env_value(const char* name);
bool is_valid_utf8(std::string_view text);

}  // namespace quorin::api

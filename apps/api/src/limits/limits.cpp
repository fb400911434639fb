#include "limits/limits.h"

#include <cstdlib>
#include <string>

namespace quorin::api {

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9 || i + n >= s.size()) return false;
    std::uint32_t cp = n == 0 ? c : c & (0x3F >> n);
    for (std::size_t k = 1; k <= n; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

std::optional<EnvValue> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string_view text(v);
  return EnvValue{text, is_valid_utf8(text)};
}

std::optional<std::uint64_t> parse_u64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

std::optional<std::uint64_t> parse_positive_u64(std::string_view t) {
  auto n = parse_u64(t);
  if (!n || *n == 0) return std::nullopt;
  return n;
}

namespace {

ApiResult<void> read_count(const char* name, std::uint64_t& field) {
  auto v = env_value(name);
  if (!v) return {};
  auto n = v->valid_utf8 ? parse_positive_u64(v->text) : std::nullopt;
  if (!n)
    return std::unexpected(
        ApiError::make(ErrorCode::invalid_request, std::string(name) + " must be a positive integer.", false));
  field = *n;
  return {};
}

ApiResult<void> read_timeout(const char* name, std::chrono::seconds& field) {
  auto v = env_value(name);
  if (!v) return {};
  auto n = v->valid_utf8 ? parse_positive_u64(v->text) : std::nullopt;
  if (!n || *n > 86400)
    return std::unexpected(ApiError::make(ErrorCode::invalid_request,
                                          "Idle/work timeouts must be integers between 1 and 86400 seconds.", false));
  field = std::chrono::seconds(static_cast<std::int64_t>(*n));
  return {};
}

}  // namespace

ApiResult<Limits> load_limits() {
  Limits l;
  TRY(read_count("QUORIN_STORAGE_BYTES", l.storage_bytes));
  TRY(read_count("QUORIN_DEVICE_STORAGE_BYTES", l.device_storage_bytes));
  TRY(read_count("QUORIN_MAX_STORAGE_ENTRIES", l.max_storage_entries));
  TRY(read_count("QUORIN_UPLOAD_CONCURRENCY", l.upload_concurrency));
  TRY(read_count("QUORIN_DEVICE_UPLOAD_CONCURRENCY", l.device_upload_concurrency));
  TRY(read_count("QUORIN_MAX_PENDING_JOBS", l.max_pending_jobs));
  TRY(read_count("QUORIN_DEVICE_MAX_PENDING_JOBS", l.device_max_pending_jobs));
  TRY(read_count("QUORIN_MAX_JOBS", l.max_jobs));
  TRY(read_count("QUORIN_WORK_CONCURRENCY", l.work_concurrency));
  TRY(read_count("QUORIN_DEVICE_WORK_CONCURRENCY", l.device_work_concurrency));
  TRY(read_timeout("QUORIN_UPLOAD_IDLE_SECONDS", l.upload_idle));
  TRY(read_timeout("QUORIN_WORK_TIMEOUT_SECONDS", l.work_timeout));
  return l;
}

}  // namespace quorin::api

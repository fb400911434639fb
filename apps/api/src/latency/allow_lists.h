#pragma once
// The counters and details the latency registry accepts. Every name used by a producer must be
// here: anything else is dropped without a word, which would silently lose a measurement.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quorin::api {

enum class DetailKind : std::uint8_t {
  counter,  // raised by latency_count only
  number,   // a non-negative integer
  text,     // one of a closed set of texts
  flag,     // a boolean
};

struct DetailSpec {
  std::string_view name;
  DetailKind kind;
  std::span<const std::string_view> texts;  // the allowed values of a text detail
};

// The allow-list entry of `name`, or nullptr. Allocates nothing.
const DetailSpec* find_latency_detail(std::string_view name) noexcept;

// The allow-listed text equal to `value` (static storage), or nullopt.
std::optional<std::string_view> allowed_latency_text(const DetailSpec& spec, std::string_view value) noexcept;

}  // namespace quorin::api

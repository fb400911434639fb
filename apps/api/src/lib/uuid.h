#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// A UUID; written in canonical lower-case hyphenated form.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Version 4 from the operating system's random source.
  static Uuid generate_v4();
  // Accepts the hyphenated, simple (32 digits), braced and urn:uuid: forms, any letter case.
  static std::optional<Uuid> parse(std::string_view text);
  std::string str() const;
  bool is_nil() const;
  auto operator<=>(const Uuid&) const = default;
};

// True when `text` is exactly a canonical lower-case hyphenated UUID (36 characters).
bool is_canonical_uuid(std::string_view text);

}  // namespace quorin

template <>
struct std::hash<quorin::Uuid> {
  std::size_t operator()(const quorin::Uuid& u) const noexcept {
    std::size_t h = 0;
    for (auto b : u.bytes) h = h * 131 + b;
    return h;
  }
};

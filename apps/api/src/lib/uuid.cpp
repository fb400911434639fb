#include "lib/uuid.h"

#include <quorin/platform/random.h>

namespace quorin {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Uuid Uuid::generate_v4() {
  Uuid u;
  platform::fill_random(u.bytes.data(), u.bytes.size());
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::optional<Uuid> Uuid::parse(std::string_view t) {
  if (t.starts_with("urn:uuid:"))
    t.remove_prefix(9);
  else if (t.size() == 38 && t.front() == '{' && t.back() == '}')
    t = t.substr(1, 36);
  bool hyphenated = t.size() == 36;
  if (!hyphenated && t.size() != 32) return std::nullopt;
  Uuid u;
  std::size_t pos = 0;
  for (int i = 0; i < 16; ++i) {
    if (hyphenated && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) {
      if (t[pos] != '-') return std::nullopt;
      ++pos;
    }
    int hi = hex_value(t[pos]), lo = hex_value(t[pos + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    u.bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return u;
}

std::string Uuid::str() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[bytes[static_cast<std::size_t>(i)] >> 4];
    s += kHex[bytes[static_cast<std::size_t>(i)] & 15];
  }
  return s;
}

bool Uuid::is_nil() const {
  for (auto b : bytes)
    if (b) return false;
  return true;
}

bool is_canonical_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  auto u = Uuid::parse(text);
  return u && u->str() == text;
}

}  // namespace quorin

#pragma once
// The name of a latency mark, on its own so that a caller can name marks without the registry.
#include <string_view>

namespace quorin::api {

// The name of a mark: text that lives for the whole run. Only constants convert, so an event
// can keep a view of the name and never copy it.
class LatencyName {
 public:
  consteval LatencyName(const char* text) : text_(text) {}
  consteval LatencyName(std::string_view text) : text_(text) {}
  std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

}  // namespace quorin::api

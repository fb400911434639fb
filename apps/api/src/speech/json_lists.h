#pragma once
// Reading JSON arrays of records into lists, for the vocabulary's two forms.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/json.h"

namespace quorin::api::vocabulary_json {

// Reads member `key` of `r` as an array, each element with `read_one`; the first failure is
// recorded on the reader.
template <class T, class F>
void read_list(json::ObjectReader& r, std::string_view key, F read_one, std::vector<T>& out) {
  const auto& v = r.any(key);
  if (!r.ok()) return;
  if (!v.is_array()) {
    r.fail(fmt::format("field `{}` must be an array", key));
    return;
  }
  out.reserve(v.size());
  for (const auto& item : v) {
    auto got = read_one(item);
    if (!got) {
      r.fail(std::move(got).error());
      return;
    }
    out.push_back(std::move(*got));
  }
}

inline Result<std::string, std::string> read_text(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(std::string("expected a string"));
  return v.get<std::string>();
}

}  // namespace quorin::api::vocabulary_json

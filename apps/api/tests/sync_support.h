#pragma once
// Shared helpers of the account sync tests: parsing a literal, naming a reader's result.
#include <gtest/gtest.h>

#include <string>

#include "account_sync/checks.h"

namespace quorin::api::account_sync::testing {

inline json::Value parse(std::string_view text) {
  auto v = json::parse_strict(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(json::Value());
}

inline Uuid id(std::string_view text) { return *Uuid::parse(text); }

// "ok", or the reader's code.
template <class T>
std::string code_of(const DocResult<T>& r) {
  return r ? "ok" : std::string(document_error_name(r.error()));
}

}  // namespace quorin::api::account_sync::testing

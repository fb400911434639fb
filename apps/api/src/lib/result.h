#pragma once
// Errors are values: fallible functions return std::expected, and TRY passes a failure up.
#include <expected>
#include <utility>

namespace quorin {

template <class T, class E>
using Result = std::expected<T, E>;

}  // namespace quorin

// TRY(expr): evaluates an expected; on failure returns its error from the enclosing function,
// otherwise yields the value (void for expected<void, E>). A GNU statement expression, which
// GCC and Clang both support; __extension__ keeps -Wpedantic quiet about it.
#define QUORIN_CONCAT_INNER(a, b) a##b
#define QUORIN_CONCAT(a, b) QUORIN_CONCAT_INNER(a, b)
#define TRY(expr) TRY_IMPL(QUORIN_CONCAT(try_result_, __LINE__), expr)
#define TRY_IMPL(tmp, expr)                                   \
  __extension__({                                             \
    auto tmp = (expr);                                        \
    if (!tmp) return std::unexpected(std::move(tmp).error()); \
    std::move(tmp).value();                                   \
  })

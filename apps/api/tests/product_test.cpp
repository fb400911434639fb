#include <gtest/gtest.h>

#include <string_view>

#include "lib/product.h"

namespace quorin {
namespace {

TEST(ProductNameTest, SentencesNameTheProductWhereMarked) {
  struct Case {
    std::string_view built, expected;
  };
  const Case cases[] = {
      {with_product_name<"{product}">, "Velloran Dictate"},
      {with_product_name<"Start {product}, then {product} again.">,
       "Start Velloran Dictate, then Velloran Dictate again."},
      // Format fields and lone braces are left for the formatter.
      {with_product_name<"{product} at {} {prod}">, "Velloran Dictate at {} {prod}"},
      {with_product_name<"no name">, "no name"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

}  // namespace
}  // namespace quorin

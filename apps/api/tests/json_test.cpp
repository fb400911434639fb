#include <gtest/gtest.h>

#include "lib/json.h"

namespace quorin::json {
namespace {

std::string nested(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// {"k0":0,"k1":0,...} with `count` distinct keys, then `last` as one more key when given.
std::string many_keys(int count, const char* last = nullptr) {
  std::string text = "{";
  for (int i = 0; i < count; ++i) text += "\"k" + std::to_string(i) + "\":0,";
  if (last) text += "\"" + std::string(last) + "\":0,";
  text.back() = '}';
  return text;
}

TEST(StrictJsonTest, AcceptsAndRefuses) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":1,"b":[1,2,{"c":null}]})", true},
      {"{\"a\":1} \t\r\n", true},
      {nested(128), true},
      {nested(129), false},
      {R"({"a":1,"a":2})", false},
      {R"({"x":{"a":1,"a":1}})", false},
      {R"([{"a":1},{"a":1}])", true},  // the same key in sibling objects is fine
      {many_keys(100000), true},
      {many_keys(100000, "k0"), false},
      {"[" + many_keys(100000) + "," + many_keys(100000) + "]", true},
      {"\xEF\xBB\xBF{}", false},
      {"{} x", false},
      {"{}{}", false},
      {"", false},
      {"{\"a\":\"\xFF\"}", false},
      {"[1,]", false},
      {"{'a':1}", false},
      // A crash can leave a zero-filled tail behind a stored document.
      {std::string("123\0", 4), false},
      {std::string("{\"a\":1}\0\0\0", 10), false},
      {std::string("[1,\0 2]", 7), false},
      {std::string("\"a\0b\"", 5), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_strict(c.text).has_value(), c.ok) << c.text.substr(0, 40);
}

TEST(StrictJsonTest, U64FieldsTakePlainIntegersOnly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"0", true},
      {"18446744073709551615", true},
      {"18446744073709551616", false},
      {"-1", false},
      {"-0", false},
      {"1.0", false},
      {"1e3", false},
      {"\"1\"", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    auto v = parse_strict(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(as_u64(*v).has_value(), c.ok) << c.text;
  }
}

TEST(ObjectReaderTest, ExactKeysRequiredAndOptional) {
  auto read = [](const char* text) {
    auto v = *parse_strict(text);
    ObjectReader r(v, "Thing", {"id", "size", "note"});
    auto id = r.string("id");
    auto size = r.u64("size");
    auto note = r.optional_string("note");
    (void)id, (void)size, (void)note;
    return r.finish();
  };
  EXPECT_TRUE(read(R"({"id":"a","size":3})"));
  EXPECT_TRUE(read(R"({"id":"a","size":3,"note":null})"));
  EXPECT_TRUE(read(R"({"note":"n","size":3,"id":"a"})"));
  auto unknown = read(R"({"id":"a","size":3,"extra":true})");
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("extra"), std::string::npos);
  auto missing = read(R"({"id":"a"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("size"), std::string::npos);
  EXPECT_FALSE(read(R"({"id":1,"size":3})"));
  EXPECT_FALSE(read(R"({"id":"a","size":-3})"));
  EXPECT_FALSE(read(R"(["a",3])"));  // arrays only where the record allows them
}

TEST(ObjectReaderTest, PositionalForm) {
  auto v = *parse_strict(R"(["a",3])");
  ObjectReader r(v, "Thing", {"id", "size", "note"}, true, 2);
  EXPECT_EQ(r.string("id"), "a");
  EXPECT_EQ(r.u64("size"), 3u);
  EXPECT_FALSE(r.optional_string("note"));
  EXPECT_TRUE(r.finish());
  auto short_form = *parse_strict(R"(["a"])");
  EXPECT_FALSE(ObjectReader(short_form, "Thing", {"id", "size", "note"}, true, 2).finish());
}

TEST(WriterTest, CompactInDeclaredOrderWithEscapes) {
  Writer w;
  w.begin_object()
      .member("z", std::uint64_t{18446744073709551615ULL})
      .member("a", "q\"\\\n\x01é")
      .key("list")
      .begin_array()
      .value(true)
      .null()
      .begin_object()
      .end_object()
      .end_array()
      .member("n", std::int64_t{-5})
      .end_object();
  EXPECT_EQ(w.str(), R"({"z":18446744073709551615,"a":"q\"\\\n\u0001é","list":[true,null,{}],"n":-5})");
  auto back = parse_strict(w.str());
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["a"], "q\"\\\n\x01é");
}

TEST(EnumNameTest, StringOrUnitObject) {
  EXPECT_EQ(*enum_name(*parse_strict(R"("en")")), "en");
  EXPECT_EQ(*enum_name(*parse_strict(R"({"en":null})")), "en");
  EXPECT_FALSE(enum_name(*parse_strict(R"({"en":{}})")));
  EXPECT_FALSE(enum_name(*parse_strict(R"({"en":null,"he":null})")));
  EXPECT_FALSE(enum_name(*parse_strict("1")));
}

}  // namespace
}  // namespace quorin::json

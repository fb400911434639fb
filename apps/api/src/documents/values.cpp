#include "documents/values.h"

#include <charconv>
#include <cstdint>

namespace quorin::api::documents {

namespace {

template <class T>
std::optional<T> read_decimal(std::string_view text) {
  T n{};
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return n;
}

// Unsigned first ("+" allowed), then signed ("+" or "-"); digits only otherwise.
json::Value read_integer_text(std::string_view text) {
  auto digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return nullptr;
  bool negative = text.front() == '-';
  if (!negative)
    if (auto u = read_decimal<std::uint64_t>(digits)) return *u;
  if (auto i = read_decimal<std::int64_t>(negative ? text : digits)) return *i;
  return nullptr;
}

}  // namespace

json::Value to_firestore_value(const json::Value& v) {
  switch (v.type()) {
    case json::Value::value_t::boolean:
      return {{"booleanValue", v}};
    case json::Value::value_t::number_unsigned:
      return {{"integerValue", std::to_string(v.get<std::uint64_t>())}};
    case json::Value::value_t::number_integer:
      return {{"integerValue", std::to_string(v.get<std::int64_t>())}};
    case json::Value::value_t::number_float:
      return {{"doubleValue", v}};
    case json::Value::value_t::string:
      return {{"stringValue", v}};
    case json::Value::value_t::array: {
      auto values = json::Value::array();
      for (const auto& e : v) values.push_back(to_firestore_value(e));
      return {{"arrayValue", {{"values", std::move(values)}}}};
    }
    case json::Value::value_t::object: {
      auto fields = json::Value::object();
      for (const auto& [name, e] : v.items()) fields[name] = to_firestore_value(e);
      return {{"mapValue", {{"fields", std::move(fields)}}}};
    }
    default:
      return {{"nullValue", nullptr}};
  }
}

json::Value from_firestore_value(const json::Value& typed) {
  if (!typed.is_object() || typed.empty()) return nullptr;
  // A well-formed value has one member; the first in name order decides.
  auto first = typed.begin();
  const auto& type = first.key();
  const auto& inner = first.value();
  if (type == "mapValue") {
    const auto* fields = inner.is_object() && inner.contains("fields") ? &inner["fields"] : nullptr;
    return read_document_fields(fields);
  }
  if (type == "arrayValue") {
    auto out = json::Value::array();
    if (inner.is_object() && inner.contains("values") && inner["values"].is_array())
      for (const auto& e : inner["values"]) out.push_back(from_firestore_value(e));
    return out;
  }
  if (type == "integerValue")
    return inner.is_string() ? read_integer_text(inner.get_ref<const std::string&>()) : nullptr;
  if (type == "stringValue" || type == "booleanValue" || type == "doubleValue") return inner;
  return nullptr;
}

json::Value document_fields(const json::Value& plain) {
  return plain.is_object() ? to_firestore_value(plain)["mapValue"]["fields"] : json::Value::object();
}

json::Value read_document_fields(const json::Value* fields) {
  auto out = json::Value::object();
  if (fields && fields->is_object())
    for (const auto& [name, e] : fields->items()) out[name] = from_firestore_value(e);
  return out;
}

}  // namespace quorin::api::documents

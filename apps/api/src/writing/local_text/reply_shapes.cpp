#include "writing/local_text/reply_shapes.h"

namespace quorin::api {

namespace {

// The one member of `key` holding the reply's value, from the object or its one-element array.
Result<json::Value, std::string> read_single(std::string_view reply, std::string_view key) {
  // The strict parser already allows only JSON white space around the value.
  auto value = TRY(json::parse_strict(reply));
  if (value.is_array()) {
    if (value.size() != 1) return std::unexpected(std::string("expected one element"));
    // The array form holds the member's value itself.
    return std::move(value[0]);
  }
  json::ObjectReader r(value, "reply", {key});
  json::Value member = r.any(key);
  TRY(r.finish());
  return member;
}

}  // namespace

Result<std::vector<std::string>, std::string> read_spans_reply(std::string_view reply) {
  auto value = TRY(read_single(reply, "spans"));
  if (!value.is_array()) return std::unexpected(std::string("spans must be an array of strings"));
  std::vector<std::string> spans;
  spans.reserve(value.size());
  for (auto& item : value) {
    if (!item.is_string()) return std::unexpected(std::string("spans must be an array of strings"));
    spans.push_back(std::move(item.get_ref<std::string&>()));
  }
  return spans;
}

Result<std::string, std::string> read_text_reply(std::string_view reply) {
  auto value = TRY(read_single(reply, "text"));
  if (!value.is_string()) return std::unexpected(std::string("text must be a string"));
  return std::move(value.get_ref<std::string&>());
}

json::Value local_output_schema(std::string_view input) {
  auto parsed = json::parse_strict(input);
  json::Value doc = parsed ? std::move(*parsed) : json::Value();
  const json::Value* found = nullptr;
  if (doc.is_object()) {
    if (auto it = doc.find("editable_spans"); it != doc.end())
      found = &*it;
    else if (auto spans = doc.find("spans"); spans != doc.end())
      found = &*spans;
  }
  if (found && found->is_array()) {
    auto n = found->size();
    return {{"additionalProperties", false},
            {"properties",
             {{"spans", {{"items", {{"type", "string"}}}, {"maxItems", n}, {"minItems", n}, {"type", "array"}}}}},
            {"required", json::Value::array({"spans"})},
            {"type", "object"}};
  }
  return {{"additionalProperties", false},
          {"properties", {{"text", {{"minLength", 1}, {"type", "string"}}}}},
          {"required", json::Value::array({"text"})},
          {"type", "object"}};
}

ApiError local_invalid_output_error() {
  return ApiError::transient(ErrorCode::invalid_provider_response,
                             "The local text model returned incomplete or invalid output. The original transcript is "
                             "retained.");
}

}  // namespace quorin::api

#include "jobs/mode_values.h"

#include <algorithm>
#include <array>

namespace quorin::api {

namespace {

constexpr std::array<std::string_view, 15> kProfileKeys{"id",
                                                        "revision",
                                                        "name",
                                                        "kind",
                                                        "instructions",
                                                        "text_model",
                                                        "context",
                                                        "shortcut",
                                                        "formatting",
                                                        "process_while_speaking",
                                                        "fast_processing",
                                                        "prompt_versions",
                                                        "fallback_model",
                                                        "fallback_after_ms",
                                                        "polish_timeout_ms"};

}  // namespace

bool ModeProfile::wants_context() const {
  return kind == ModeKind::command || (kind == ModeKind::super && (application || selected_text || clipboard));
}

Result<ModeProfile, std::string> ModeProfile::from_json(const json::Value& v) {
  if (!v.is_object()) return std::unexpected("a profile is not an object");
  for (const auto& [key, _] : v.items())
    if (std::ranges::find(kProfileKeys, key) == kProfileKeys.end())
      return std::unexpected("unknown profile key " + key);
  for (auto key : {"id", "revision", "name", "kind", "instructions", "context"})
    if (!v.contains(key)) return std::unexpected(std::string("a profile lacks ") + key);
  ModeProfile out;
  if (!v["id"].is_string() || !v["name"].is_string() || !v["instructions"].is_string() || !json::as_u64(v["revision"]))
    return std::unexpected("a profile member has the wrong type");
  out.id = v["id"].get<std::string>();
  auto kind = v["kind"].is_string() ? mode_kind_from_name(v["kind"].get<std::string>()) : std::nullopt;
  if (!kind) return std::unexpected("unknown mode kind");
  out.kind = *kind;
  const auto& context = v["context"];
  if (!context.is_object()) return std::unexpected("a context policy is not an object");
  for (const auto& [key, value] : context.items()) {
    if (!value.is_boolean()) return std::unexpected("a context policy flag is not a boolean");
    if (key == "application")
      out.application = value.get<bool>();
    else if (key == "selected_text")
      out.selected_text = value.get<bool>();
    else if (key == "clipboard")
      out.clipboard = value.get<bool>();
    else
      return std::unexpected("unknown context policy key " + key);
  }
  if (v.contains("shortcut") && !v["shortcut"].is_null()) {
    if (!v["shortcut"].is_string()) return std::unexpected("a profile's shortcut is not a string");
    out.shortcut = v["shortcut"].get<std::string>();
  }
  out.document = v;
  return out;
}

}  // namespace quorin::api

#include "jobs/mode_snapshots.h"

#include <array>

#include "latency/registry.h"
#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxContextBytes = 65'536;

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

fs::path snapshot_path(const ModeStore& store, const Uuid& id) {
  return store.dir() / "captures" / (id.str() + ".json");
}

json::Value context_json(const ContextSnapshot& c) {
  return json::Value{{"application", c.application}, {"selected_text", c.selected_text}, {"clipboard", c.clipboard}};
}

// What the profile may keep of a captured context; none when it refuses the context.
std::optional<ContextSnapshot> kept_context(const ModeProfile& profile, const ContextSnapshot& given) {
  if (profile.kind == ModeKind::regular) return ContextSnapshot{};
  if (given.application.size() + given.selected_text.size() + given.clipboard.size() > kMaxContextBytes)
    return std::nullopt;
  ContextSnapshot kept;
  if (profile.application) kept.application = given.application;
  if (profile.selected_text) kept.selected_text = given.selected_text;
  if (profile.clipboard) kept.clipboard = given.clipboard;
  if (profile.kind == ModeKind::command && kept.selected_text.find_first_not_of(" \t\r\n\f\v") == std::string::npos)
    return std::nullopt;
  return kept;
}

ApiResult<bool> snapshot_exists(const fs::path& path) {
  std::error_code ec;
  bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(mode_snapshot_unavailable_error());
  return exists;
}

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

ApiResult<ModeSettings> fetch_mode_settings(ModeStore& store) { return store.fetch_settings(); }

ApiResult<bool> save_mode_snapshot(ModeStore& store, const Uuid& recording_id, const ModeProfile& profile,
                                   bool context_pending) {
  auto held = store.lock();
  json::Value snapshot{{"recording_id", recording_id.str()},
                       {"profile", profile.document},
                       {"context", context_json({})},
                       {"context_erased", false},
                       {"context_pending", context_pending}};
  auto path = snapshot_path(store, recording_id);
  bool exists = TRY(snapshot_exists(path));
  if (exists) {
    if (TRY(read_store_json(path)) != snapshot)
      return std::unexpected(
          ApiError::make(ErrorCode::invalid_request, "This recording already has a different mode snapshot.", false));
  } else {
    TRY(ensure_store_dir(path.parent_path()));
    TRY(write_store_json(path, snapshot));
  }
  latency_set_text_detail(recording_id, "mode", mode_kind_name(profile.kind));
  return !exists;
}

ApiResult<bool> write_captured_mode(ModeStore& store, const Uuid& recording_id,
                                    std::optional<ContextSnapshot> context) {
  auto held = store.lock();
  auto path = snapshot_path(store, recording_id);
  if (!TRY(snapshot_exists(path))) return false;
  auto document = TRY(read_store_json(path));
  if (!document.is_object() || document.value("context_pending", false) != true ||
      document.value("context_erased", false) != false)
    return false;
  std::optional<ContextSnapshot> kept;
  if (context) {
    auto profile = ModeProfile::from_json(document.value("profile", json::Value()));
    if (!profile) return std::unexpected(storage_json_error(profile.error()));
    kept = kept_context(*profile, *context);
  }
  document["context_pending"] = false;
  document["context_erased"] = !kept;
  document["context"] = context_json(kept.value_or(ContextSnapshot{}));
  TRY(write_store_json(path, document));
  return true;
}

ApiResult<void> delete_captured_mode(ModeStore& store, const Uuid& recording_id) {
  auto held = store.lock();
  auto path = snapshot_path(store, recording_id);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return std::unexpected(storage_io_error(ec));
  return sweep_temporary_files(path.parent_path(), recording_id.str());
}

}  // namespace quorin::api

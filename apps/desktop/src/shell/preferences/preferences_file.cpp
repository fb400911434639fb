#include "shell/preferences/preferences_file.h"

#include <fmt/format.h>
#include <quorin/platform/file_io.h>

#include "lib/log.h"
#include "lib/product.h"
#include "lib/store.h"
#include "storage/atomic_json.h"
#include "storage/start_document.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileSetAside = with_product_name<
    "Your desktop preferences could not be read, so {product} started with the default shortcuts "
    "and panel settings. The unreadable file was kept as {}; choose your preferences again in "
    "Settings.">;
constexpr const char* kLegacyUnusable = with_product_name<
    "Your earlier shortcut and panel settings could not be used, so {product} started with the "
    "default shortcuts and panel settings. Choose your preferences again in Settings.">;

fs::path state_dir(const fs::path& root) { return root / "State"; }

// The preferences file's text, read strictly after the keys of its earlier form are carried over.
std::expected<Preferences, std::string> parse_preferences(const std::string& bytes) {
  auto value = json::parse_strict(bytes);
  if (!value) return refuse(kInvalidPreferences);
  if (value->is_object()) {
    // Keys of an earlier form of this file.
    if (auto it = value->find("compact"); it != value->end()) {
      bool compact_off = it->is_boolean() && !it->get<bool>();
      value->erase(it);
      if (!value->contains("scale")) (*value)["scale"] = compact_off ? 1.2 : 1.0;
    }
    if (auto it = value->find("overlay_enabled"); it != value->end()) {
      bool disabled = it->is_boolean() && !it->get<bool>();
      value->erase(it);
      if (!value->contains("visibility")) (*value)["visibility"] = disabled ? "off" : "recording";
    }
  }
  auto record = read_preferences(*value);
  if (!record) return refuse(kInvalidPreferences);
  if (auto valid = validate_preferences(*record); !valid) return std::unexpected(valid.error());
  return record;
}

std::expected<Preferences, std::string> load_from_file(const fs::path& path) {
  auto bytes = api::read_file(path);
  if (!bytes) return refuse(kCannotReadPreferences);
  return parse_preferences(*bytes);
}

// An older file's JSON, or none when it cannot be read or parsed (silently skipped).
std::optional<json::Value> read_legacy(const fs::path& path) {
  auto bytes = api::read_file(path);
  if (!bytes) return std::nullopt;
  auto value = json::parse_strict(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool is_text(const json::Value& object, std::string_view key, std::string_view text) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

std::expected<Preferences, std::string> load_from_legacy(const fs::path& state) {
  Preferences p;
  if (auto shortcuts = read_legacy(state / "shortcuts.json"); shortcuts && shortcuts->is_object()) {
    if (auto it = shortcuts->find("Recording"); it != shortcuts->end() && it->is_string())
      p.recording = it->get<std::string>();
    if (auto it = shortcuts->find("Cancel"); it != shortcuts->end() && it->is_string())
      p.cancel = it->get<std::string>();
    p.toggle = is_text(*shortcuts, "Mode", "Toggle");
  }
  if (auto overlay = read_legacy(state / "overlay.json")) {
    // Every field is set from this file, with its own fallback where the key is missing.
    const json::Value& o = overlay->is_object() ? *overlay : json::Value::object();
    auto enabled = o.find("Enabled");
    p.visibility = enabled != o.end() && enabled->is_boolean() && !enabled->get<bool>() ? "off" : "recording";
    p.scale = is_text(o, "Size", "Compact") ? 1.0 : 1.2;
    p.reduced_motion = is_text(o, "Motion", "Reduced");
    p.placement = is_text(o, "Placement", "TopCenter") ? "top" : "bottom";
    auto hold = o.find("CompletionHoldMs");
    p.completion_hold_ms = hold != o.end() ? json::as_u64(*hold).value_or(1800) : 1800;
    auto dismiss = o.find("AutoDismissCompleted");
    p.auto_dismiss = dismiss != o.end() && dismiss->is_boolean() ? dismiss->get<bool>() : true;
  }
  if (auto valid = validate_preferences(p); !valid) return std::unexpected(valid.error());
  return p;
}

bool file_metadata_readable(const fs::path& path) { return platform::path_info(path).has_value(); }

}  // namespace

fs::path preferences_path(const fs::path& data_root) { return state_dir(data_root) / "preferences.json"; }

std::expected<Preferences, std::string> load_preferences(const fs::path& data_root) {
  auto path = preferences_path(data_root);
  if (file_metadata_readable(path)) return load_from_file(path);
  return load_from_legacy(state_dir(data_root));
}

std::expected<StartPreferences, std::string> load_start_preferences(const fs::path& data_root, std::uint64_t now_ms) {
  using Kind = storage::StartDocumentFailure::Kind;
  auto stored = storage::read_start_document<Preferences>(preferences_path(data_root), now_ms, parse_preferences);
  if (!stored && stored.error().kind == Kind::unreadable) {
    // It may be sound: left in place, and start-up stops rather than overwrite it later.
    log::error("Desktop preferences could not be read ({}).", stored.error().detail);
    return refuse(kCannotReadPreferences);
  }
  if (!stored) {
    log::error("Desktop preferences were refused ({}) and could not be set aside.", stored.error().detail);
    return std::unexpected(std::move(stored.error().detail));
  }
  if (stored->value) return StartPreferences{std::move(*stored->value), std::nullopt};
  if (const auto& aside = stored->set_aside) {
    log::warn("Desktop preferences were refused ({}) and set aside as {}.", stored->refusal,
              aside->filename().string());
    return StartPreferences{Preferences{}, fmt::format(fmt::runtime(kFileSetAside), aside->filename().string())};
  }
  auto legacy = load_from_legacy(state_dir(data_root));
  if (legacy) return StartPreferences{std::move(*legacy), std::nullopt};
  log::warn("Older desktop preferences were refused ({}); the defaults apply.", legacy.error());
  return StartPreferences{Preferences{}, std::string(kLegacyUnusable)};
}

std::expected<void, std::string> save_preferences(const fs::path& data_root, const Preferences& preferences) {
  if (!storage::write_json_atomic(preferences_path(data_root), preferences)) return refuse(kCouldNotSavePreferences);
  return {};
}

}  // namespace quorin::desktop

#include "writing/modes/records/settings_store.h"

#include <limits>
#include <unordered_set>

#include "jobs/mode_ports.h"
#include "lib/log.h"
#include "lib/store.h"
#include "lib/text.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxRevision = std::numeric_limits<std::uint64_t>::max();

ApiError invalid(std::string message) { return ApiError::permanent(ErrorCode::invalid_request, std::move(message)); }

bool identifier(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A model the service knows, or any well-formed cloud id: a profile from another device keeps
// its model as a document even where that model is not set up.
ApiResult<void> check_selection(const CustomModelState& custom, const ModelSelection& selection) {
  auto checked = check_text_model(custom, selection);
  if (checked || (selection.provider != ProviderId::local && valid_model_id_chars(selection.provider, selection.model)))
    return {};
  return checked;
}

// Whether some "super" element of the stored profiles lacks `member`.
bool super_lacks(const json::Value& document, std::string_view member) {
  if (!document.is_object() || !document.contains("profiles") || !document["profiles"].is_array()) return false;
  for (const auto& p : document["profiles"]) {
    if (!p.is_object()) continue;
    auto id = p.find("id");
    if (id != p.end() && id->is_string() && id->get_ref<const std::string&>() == "super" && !p.contains(member))
      return true;
  }
  return false;
}

}  // namespace

ApiError conflict_error(std::string message) {
  return ApiError::permanent(ErrorCode::idempotency_conflict, std::move(message));
}

ApiResult<void> validate_mode_profile(const ModeProfile& p, const CustomModelState& custom) {
  const bool shortcut_ok =
      !p.shortcut || (!p.shortcut->empty() && p.shortcut->size() <= 80 &&
                      std::ranges::all_of(*p.shortcut, [](char c) { return c >= 0x20 && c <= 0x7e; }));
  if (!identifier(p.id) || is_blank_text(p.name) || p.name.size() > 160 || p.revision == 0 ||
      p.instructions.size() > 16384 || has_nul(p.instructions) || !shortcut_ok)
    return std::unexpected(invalid("Mode requires a stable ID, name and valid instructions."));
  if (p.kind != ModeKind::regular && is_blank_text(p.instructions))
    return std::unexpected(invalid("Super and Command modes require processing instructions."));
  if (p.text_model) {
    TRY(check_selection(custom, *p.text_model));
    // A local model needs longer to start than Super may wait.
    if (p.kind == ModeKind::super && p.text_model->provider == ProviderId::local)
      return std::unexpected(
          invalid("Super modes need a cloud model; a local model cannot start within the polishing "
                  "wait. Choose a cloud model."));
  }
  if (p.fallback_model) {
    TRY(check_selection(custom, *p.fallback_model));
    if (p.fallback_model->provider == ProviderId::local)
      return std::unexpected(invalid(
          "Choose a cloud model as the fallback; a local model cannot answer while another request is running."));
    if (p.text_model && *p.text_model == *p.fallback_model)
      return std::unexpected(invalid("Choose a different model as the fallback."));
  }
  if (p.polish_timeout_ms && (*p.polish_timeout_ms < 1000 || *p.polish_timeout_ms > 30000))
    return std::unexpected(invalid("The polishing wait must be between 1 and 30 seconds."));
  if (p.prompt_versions.size() > 10) return std::unexpected(invalid("A mode keeps at most 10 saved prompt versions."));
  std::unordered_set<std::string_view> seen;
  for (const auto& v : p.prompt_versions) {
    if (!identifier(v.id) || !seen.insert(v.id).second || is_blank_text(v.name) || v.name.size() > 80 ||
        is_blank_text(v.instructions) || v.instructions.size() > 16384 || has_nul(v.instructions))
      return std::unexpected(invalid("A saved prompt version needs a stable ID, a name and instructions."));
  }
  if (p.fallback_after_ms && (*p.fallback_after_ms < 250 || *p.fallback_after_ms > 15000))
    return std::unexpected(invalid("The fallback wait must be between 0.25 and 15 seconds."));
  return {};
}

ApiResult<ModeSettings> load_mode_settings(const fs::path& modes_dir, const Clock& clock) {
  const auto path = modes_dir / "settings.json";
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) return std::unexpected(mode_store_unavailable_error());
  if (!exists) return builtin_mode_profiles();
  auto text = read_file(path);
  if (!text) return std::unexpected(storage_io_error(text.error()));
  auto value = json::parse_strict(*text);
  auto settings = value ? read_mode_settings(*value) : std::unexpected(value.error());
  if (!settings) {
    // Kept beside for the user; the built-in modes stand in, and the next save starts afresh.
    if (!set_aside_damaged(path, clock.now_ms())) return std::unexpected(mode_store_unavailable_error());
    log::warn("The writing modes could not be read; they were set aside and the built-in modes are in use.");
    return builtin_mode_profiles();
  }
  const bool lacks_speaking = super_lacks(*value, "process_while_speaking");
  const bool lacks_fast = super_lacks(*value, "fast_processing");
  bool migrated = false;
  for (auto& p : settings->profiles) {
    if (p.id != "super" || p.kind != ModeKind::super || p.instructions != kFormerSuperInstructions) continue;
    p.instructions = std::string(kSuperInstructions);
    if (lacks_fast) p.fast_processing = true;
    if (lacks_speaking) p.process_while_speaking = true;
    if (p.revision == kMaxRevision) return std::unexpected(invalid("Mode revision exhausted."));
    ++p.revision;
    migrated = true;
  }
  if (!migrated) return std::move(*settings);
  if (settings->revision == kMaxRevision) return std::unexpected(invalid("Settings revision exhausted."));
  ++settings->revision;
  TRY(write_store_text(path, to_json_text(*settings)));
  return std::move(*settings);
}

ApiResult<ModeSettings> save_mode_settings(const fs::path& modes_dir, const Clock& clock,
                                           const CustomModelState& custom, ModeSettings submitted) {
  const auto stored = TRY(load_mode_settings(modes_dir, clock));
  if (submitted.revision != stored.revision)
    return std::unexpected(conflict_error("Modes changed in another window. Reload before saving."));
  const bool active_listed =
      std::ranges::any_of(submitted.profiles, [&](const auto& p) { return p.id == submitted.active; });
  if (submitted.profiles.empty() || submitted.profiles.size() > 100 || !active_listed)
    return std::unexpected(invalid("Choose an existing mode; at most 100 profiles are supported."));
  std::unordered_set<std::string> seen;
  for (auto& p : submitted.profiles) {
    TRY(validate_mode_profile(p, custom));
    // Names are shown in menus and lists; profiles stored before this rule still run.
    if (has_control_character(p.name))
      return std::unexpected(invalid("Mode requires a stable ID, name and valid instructions."));
    if (std::ranges::any_of(p.prompt_versions, [](const auto& v) { return has_control_character(v.name); }))
      return std::unexpected(invalid("A saved prompt version needs a stable ID, a name and instructions."));
    if (!seen.insert(p.id).second) return std::unexpected(invalid("Mode IDs must be unique."));
    auto old = std::ranges::find(stored.profiles, p.id, &ModeProfile::id);
    if (old == stored.profiles.end()) {
      p.revision = 1;
    } else if (p.revision != old->revision) {
      return std::unexpected(conflict_error("This mode changed. Reload before saving."));
    } else if (to_json_text(p) != to_json_text(*old)) {
      if (old->revision == kMaxRevision) return std::unexpected(invalid("Mode revision exhausted."));
      p.revision = old->revision + 1;
    }
  }
  if (stored.revision == kMaxRevision) return std::unexpected(invalid("Settings revision exhausted."));
  submitted.revision = stored.revision + 1;
  TRY(write_store_text(modes_dir / "settings.json", to_json_text(submitted)));
  return submitted;
}

}  // namespace quorin::api::modes

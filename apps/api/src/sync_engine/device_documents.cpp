#include "sync_engine/device_documents.h"

#include <algorithm>
#include <mutex>

#include "latency/record.h"
#include "writing/modes/records/document.h"
#include "writing/modes/records/settings_store.h"

namespace quorin::api::sync_engine {
namespace {

using account_sync::Formatting;

Formatting sync_formatting(const modes::Formatting& f) {
  constexpr std::string_view kRewrites[] = {"light", "polished", "concise"};
  return {std::string(kRewrites[static_cast<std::size_t>(f.rewrite)]),
          f.layout == modes::Layout::single_line,
          f.lists,
          f.remove_fillers,
          f.self_corrections,
          f.spoken_punctuation};
}

modes::Formatting store_formatting(const Formatting& f) {
  modes::Formatting out;
  out.rewrite = f.rewrite == "light"     ? modes::Rewrite::light
                : f.rewrite == "concise" ? modes::Rewrite::concise
                                         : modes::Rewrite::polished;
  out.layout = f.single_line ? modes::Layout::single_line : modes::Layout::automatic;
  out.lists = f.lists;
  out.remove_fillers = f.remove_fillers;
  out.self_corrections = f.self_corrections;
  out.spoken_punctuation = f.spoken_punctuation;
  return out;
}

// The profile "super" of kind super, else the first of kind super.
modes::ModeProfile* super_profile(modes::ModeSettings& settings) {
  auto& p = settings.profiles;
  auto it =
      std::find_if(p.begin(), p.end(), [](const auto& m) { return m.id == "super" && m.kind == ModeKind::super; });
  if (it == p.end()) it = std::find_if(p.begin(), p.end(), [](const auto& m) { return m.kind == ModeKind::super; });
  return it == p.end() ? nullptr : &*it;
}

Modes modes_of(modes::ModeSettings settings) {
  Modes m{settings.active, {}, std::nullopt};
  for (const auto& p : settings.profiles) m.profiles.emplace_back(p.id, std::string(mode_kind_name(p.kind)));
  if (const auto* s = super_profile(settings))
    m.super_polish = SuperPolish{s->instructions, sync_formatting(s->formatting)};
  return m;
}

json::Value settings_value(const Settings& s) { return json::Value::parse(settings_json(s)); }

// Sync never writes over a change the user made after it read the documents; it tries again.
ApiError changed_meanwhile() {
  return ApiError::transient(ErrorCode::rate_limited,
                             "Your settings changed while sync was applying changes. Sync will try again.");
}

}  // namespace

ApiResult<Local> DeviceDocuments::load() const {
  Local local;
  if (modes) local.modes = modes_of(TRY(modes->fetch_mode_settings()));
  local.settings = current_settings();
  std::lock_guard lock(vocabulary->lock);
  local.vocabulary = TRY(load_vocabulary(*vocabulary));
  auto named = local.vocabulary;
  if (assign_missing_entry_ids(named) && validate_vocabulary_document(named)) {
    TRY(save_vocabulary(*vocabulary, named));
    local.vocabulary = std::move(named);
  }
  return local;
}

ApiResult<void> DeviceDocuments::apply(const Local& current, const Local& target) const {
  TRY(apply_settings(current, target));
  TRY(apply_vocabulary(current, target));
  return apply_modes(current, target);
}

void DeviceDocuments::restore(const Local& current, const Local& target) const {
  (void)apply_settings(current, target);
  (void)apply_vocabulary(current, target);
  (void)apply_modes(current, target);
}

ApiResult<void> DeviceDocuments::apply_settings(const Local& current, const Local& target) const {
  auto want = settings_value(target.settings);
  if (settings_value(current.settings) == want) return {};
  auto stored = settings_value(current_settings());
  if (stored == want) return {};
  if (stored != settings_value(current.settings)) return std::unexpected(changed_meanwhile());
  return save_settings(target.settings);
}

ApiResult<void> DeviceDocuments::apply_vocabulary(const Local& current, const Local& target) const {
  auto want = to_json_value(target.vocabulary);
  if (to_json_value(current.vocabulary) == want) return {};
  TRY(validate_vocabulary_document(target.vocabulary));
  std::lock_guard lock(vocabulary->lock);
  auto stored = to_json_value(TRY(load_vocabulary(*vocabulary)));
  if (stored == want) return {};
  if (stored != to_json_value(current.vocabulary)) return std::unexpected(changed_meanwhile());
  auto named = target.vocabulary;
  assign_missing_entry_ids(named);
  TRY(validate_vocabulary_document(named));
  return save_vocabulary(*vocabulary, named);
}

ApiResult<void> DeviceDocuments::apply_modes(const Local& current, const Local& target) const {
  if (!modes || !target.modes) return {};
  const Modes& want = *target.modes;
  bool active_changed = !current.modes || current.modes->active != want.active;
  bool polish_changed = !current.modes || current.modes->super_polish != want.super_polish;
  if (!active_changed && !polish_changed) return {};
  auto stored = TRY(modes->fetch_mode_settings());
  auto stored_view = modes_of(stored);
  if (stored_view.active == want.active && stored_view.super_polish == want.super_polish) return {};
  if (current.modes &&
      (stored_view.active != current.modes->active || stored_view.super_polish != current.modes->super_polish))
    return std::unexpected(changed_meanwhile());
  if (active_changed && stored.active != want.active &&
      std::any_of(stored.profiles.begin(), stored.profiles.end(), [&](const auto& p) { return p.id == want.active; }))
    stored.active = want.active;
  if (polish_changed) {
    auto* profile = super_profile(stored);
    if (!profile || !want.super_polish)
      return std::unexpected(modes::conflict_error("This mode changed. Reload before saving."));
    profile->instructions = want.super_polish->instructions;
    profile->formatting = store_formatting(want.super_polish->formatting);
  }
  TRY(modes->save_mode_settings(std::move(stored)));
  return {};
}

}  // namespace quorin::api::sync_engine

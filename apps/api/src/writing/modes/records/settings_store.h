#pragma once
// Loading, migrating, validating and saving "settings.json" of the modes folder. The load and the
// save run under the mode store's lock (the caller holds it); the store wraps them.
#include <filesystem>
#include <string>

#include "lib/api_error.h"
#include "lib/clock.h"
#include "writing/models/text_models.h"
#include "writing/modes/records/document.h"

namespace quorin::api::modes {

// An idempotency conflict the editor resolves by reloading.
ApiError conflict_error(std::string message);

// The rules a profile passes before it is stored or used; the first broken rule answers.
ApiResult<void> validate_mode_profile(const ModeProfile& profile, const CustomModelState& custom);

// The stored document, migrated when its Super profile still has the former built-in text (the
// migration is written back first); the built-in modes when none is stored. A document that is
// not JSON or not a mode settings document is set aside, and the built-in modes answer.
ApiResult<ModeSettings> load_mode_settings(const std::filesystem::path& modes_dir, const Clock& clock);

// Checks the submitted document against the stored one and writes it with the revisions the store
// gives it. The caller raises the change signals after a success.
ApiResult<ModeSettings> save_mode_settings(const std::filesystem::path& modes_dir, const Clock& clock,
                                           const CustomModelState& custom, ModeSettings submitted);

}  // namespace quorin::api::modes

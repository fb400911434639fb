#pragma once
// The device documents sync covers, read into a `Local` and written back from one: the
// transcription settings, the dictionary and the writing modes (the active profile and the super
// profile's polish). Each store keeps its own lock and its own checks.
#include <functional>
#include <memory>

#include "lib/api_error.h"
#include "sync_engine/image.h"
#include "vocabulary/store.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api::sync_engine {

struct DeviceDocuments {
  std::function<Settings()> current_settings;
  // The settings store's save: language check, model-change rules, durable write, swap, signal.
  std::function<ApiResult<void>(const Settings&)> save_settings;
  std::shared_ptr<VocabularyStore> vocabulary;
  std::shared_ptr<modes::FileModeStore> modes;  // none: the device has no modes to sync

  // Entries without an identity get one, saved when the dictionary still passes its checks.
  ApiResult<Local> load() const;
  // Writes what differs between `current` and `target`: settings, dictionary, modes, in that
  // order; the first failure ends it and what was written stays (callers journal). A part the
  // user changed since `current` was loaded is refused, never overwritten.
  ApiResult<void> apply(const Local& current, const Local& target) const;
  // The same, each part on its own whatever the others answer: puts a failed change back.
  void restore(const Local& current, const Local& target) const;

 private:
  ApiResult<void> apply_settings(const Local& current, const Local& target) const;
  ApiResult<void> apply_vocabulary(const Local& current, const Local& target) const;
  ApiResult<void> apply_modes(const Local& current, const Local& target) const;
};

}  // namespace quorin::api::sync_engine

#include "fake_local_engine.h"

#include "fake_refusal.h"

namespace quorin::desktop::testing {

std::optional<json::Value> FakeLocalEngine::readiness() const {
  if (known.empty()) return std::nullopt;
  return json::Value{{"worker", "idle"}, {"weights", "installed"}};
}

LocalModel FakeLocalEngine::model(std::string_view id) const {
  if (known.empty()) return LocalModel::no_engine;
  return known.contains(std::string(id)) ? LocalModel::known : LocalModel::unknown;
}

api::ApiResult<void> FakeLocalEngine::import_model(std::string_view id, const std::filesystem::path&) const {
  if (model(id) != LocalModel::known)
    return std::unexpected(refused(api::ErrorCode::invalid_request, "Unknown model."));
  return {};
}

std::function<void()> FakeLocalEngine::hold() const {
  if (known.empty()) return {};
  ++*holds_;
  return [holds = holds_] { --*holds; };
}

}  // namespace quorin::desktop::testing

#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/core/ports/local_engine_port.h"

namespace quorin::desktop::testing {

class FakeLocalEngine final : public LocalEnginePort {
 public:
  std::set<std::string> known;  // empty: there is no engine
  int holds() const { return holds_->load(); }

  std::optional<json::Value> readiness() const override;
  LocalModel model(std::string_view id) const override;
  api::ApiResult<void> import_model(std::string_view id, const std::filesystem::path& weights) const override;
  bool stop() const override { return !known.empty(); }
  bool idle() const override { return true; }
  std::function<void()> hold() const override;

 private:
  std::shared_ptr<std::atomic<int>> holds_{std::make_shared<std::atomic<int>>(0)};
};

}  // namespace quorin::desktop::testing

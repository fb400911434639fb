#pragma once
// The local speech engine, which exists once the service's context is built: its readiness,
// its models, and its hold, stop and idle state around captures, updates and the quit.
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "lib/api_error.h"
#include "lib/json.h"

namespace quorin::desktop {

enum class LocalModel { no_engine, unknown, known };

class LocalEnginePort {
 public:
  virtual ~LocalEnginePort() = default;
  // Its readiness for the panel ({"worker", "weights"}), building the service's context when
  // needed; none without an engine.
  virtual std::optional<json::Value> readiness() const = 0;
  virtual LocalModel model(std::string_view id) const = 0;
  // Speech and text models keep their weights in stores of their own; the id says which.
  virtual api::ApiResult<void> import_model(std::string_view id, const std::filesystem::path& weights) const = 0;
  // Unloads the model of an engine already built (stopping never starts one); false without one.
  virtual bool stop() const = 0;
  // True once a built engine is idle, or when there is none.
  virtual bool idle() const = 0;
  // Counts a capture as a recording in progress of the built engine, so that no model change,
  // import or stop restarts the engine mid-dictation; the function returned gives the count back.
  virtual std::function<void()> hold() const = 0;
};

}  // namespace quorin::desktop

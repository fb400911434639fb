#pragma once
// Service configurations that tests build directly instead of setting environment variables.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "lib/config.h"

namespace quorin::api::testing {

using Variables = std::map<std::string, std::string>;

// The configuration that an environment holding only `variables` gives.
inline ServiceConfig config_of(const Variables& variables) {
  return parse_service_config([&](const char* name) -> std::optional<std::string> {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
  });
}

// Puts config_of(variables) in force for the life of the object (one at a time).
class ScopedConfig {
 public:
  explicit ScopedConfig(const Variables& variables) {
    install_service_config(std::make_shared<const ServiceConfig>(config_of(variables)));
  }
  ~ScopedConfig() { install_service_config(nullptr); }
  ScopedConfig(const ScopedConfig&) = delete;
  ScopedConfig& operator=(const ScopedConfig&) = delete;
};

}  // namespace quorin::api::testing

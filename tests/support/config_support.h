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

// Puts config_of(variables) in force for the life of the object; an inner one gives the outer
// one's configuration back when it ends.
class ScopedConfig {
 public:
  explicit ScopedConfig(const Variables& variables) : outer_(innermost()) {
    innermost() = std::make_shared<const ServiceConfig>(config_of(variables));
    install_service_config(innermost());
  }
  ~ScopedConfig() {
    innermost() = outer_;
    install_service_config(outer_);
  }
  ScopedConfig(const ScopedConfig&) = delete;
  ScopedConfig& operator=(const ScopedConfig&) = delete;

 private:
  static std::shared_ptr<const ServiceConfig>& innermost() {
    static std::shared_ptr<const ServiceConfig> config;
    return config;
  }
  std::shared_ptr<const ServiceConfig> outer_;
};

}  // namespace quorin::api::testing

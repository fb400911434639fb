#include "lib/log.h"

#include <cstdio>
#include <mutex>

#include "lib/config.h"

namespace quorin::log {

namespace {

Level configured() {
  static const Level level = api::configured_log_level();
  return level;
}

}  // namespace

bool enabled(Level level) { return level <= configured(); }

void write(Level level, std::string_view message) {
  static constexpr const char* kNames[] = {"ERROR", "WARN", "INFO", "DEBUG"};
  static std::mutex m;
  std::lock_guard lock(m);
  std::fprintf(stderr, "[quorin %s] %.*s\n", kNames[static_cast<int>(level)], static_cast<int>(message.size()),
               message.data());
}

}  // namespace quorin::log

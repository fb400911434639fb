#include "lib/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorin::log {

namespace {

Level configured() {
  static const Level level = [] {
    const char* v = std::getenv("QUORIN_LOG");
    if (!v) return Level::warn;
    if (!std::strcmp(v, "error")) return Level::error;
    if (!std::strcmp(v, "info")) return Level::info;
    if (!std::strcmp(v, "debug")) return Level::debug;
    return Level::warn;
  }();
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

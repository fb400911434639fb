#include "shell/periphery/onboarding.h"

#include <limits>

#include "bridge/trust.h"
#include "lib/json.h"
#include "lib/store.h"
#include "shell/periphery/platform_texts.h"
#include "storage/atomic_json.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

fs::path onboarding_path(const fs::path& root) { return root / "State" / "onboarding.json"; }

json::Value onboarding_status(std::uint32_t completed) {
  json::Value out = json::Value::object();
  out["completed_version"] = completed;
  out["current_version"] = kGuideVersion;
  return out;
}

CommandResult onboarding_get(CommandCall<PeripheryContext>& c) {
  return onboarding_status(read_completed_version(c.area.data_root));
}

CommandResult onboarding_save(CommandCall<PeripheryContext>& c) {
  std::uint32_t value = c.args.boolean("completed") ? kGuideVersion : 0;
  std::error_code ec;
  fs::create_directories(c.area.data_root / "State", ec);  // a failure here fails the write below
  json::Value document = json::Value::object();
  document["completed_version"] = value;
  if (!storage::write_json_atomic(onboarding_path(c.area.data_root), document))
    return std::unexpected("Could not record setup progress. The guide will open again next time.");
  return onboarding_status(value);
}

// Assistive technologies reach the program only while the desktop's accessibility bus answers.
CommandResult accessibility_status(CommandCall<PeripheryContext>& c) {
  auto* accessibility = c.area.desktop.accessibility();
  json::Value out = json::Value::object();
  out["supported"] = accessibility != nullptr;
  out["trusted"] = accessibility && accessibility->bus_answers();
  out["tap_active"] = false;
  out["globe_action"] = nullptr;
  return out;
}

CommandResult accessibility_open(CommandCall<PeripheryContext>&) {
  return std::unexpected(platform_texts::kAccessibilitySetup);
}

}  // namespace

std::uint32_t read_completed_version(const fs::path& data_root) {
  auto bytes = api::read_file(onboarding_path(data_root));
  if (!bytes) return 0;
  auto document = json::parse_strict(*bytes);
  if (!document) return 0;
  // The record's reader, which takes the array form of its values as well.
  json::ObjectReader record(*document, "onboarding", {"completed_version"}, true);
  auto value = record.u64("completed_version", std::numeric_limits<std::uint32_t>::max());
  if (!record.finish()) return 0;
  return static_cast<std::uint32_t>(value);
}

std::span<const AreaCommand<PeripheryContext>> onboarding_commands() {
  using enum ArgType;
  auto loop = Runs::loop;
  static const std::vector<AreaCommand<PeripheryContext>> commands{
      // The bus check may wait for the bus, so it never runs on the window's thread.
      {"accessibility_status", kMainLabel, Runs::async, {}, accessibility_status, {}},
      {"accessibility_open", kMainLabel, loop, {}, accessibility_open, {}},
      {"onboarding_get", kMainLabel, loop, {}, onboarding_get, {}},
      {"onboarding_save", kMainLabel, loop, {req("completed", boolean)}, onboarding_save, {}},
  };
  return commands;
}

}  // namespace quorin::desktop

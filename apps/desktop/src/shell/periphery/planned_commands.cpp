// Commands of areas not built yet: the pages may call them and are told so. Each moves into its
// area's own span when the area is built.
#include "shell/periphery/planned_commands.h"

#include <array>

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

using enum ArgType;
constexpr std::array<std::string_view, 3> kCategories{"settings", "dictionary", "transcripts"};
constexpr std::array<std::string_view, 2> kImportModes{"merge", "replace_selected"};
constexpr std::array<std::string_view, 2> kDispositions{"restore_once", "restore_and_sync"};

// What a page is told while a command's subsystem is not built.
constexpr std::string_view kPortable = "Portable files are not available in this version yet.";
constexpr std::string_view kSync = "Account sync is not available in this version yet.";

constexpr std::string_view M = kMainLabel;

}  // namespace

std::span<const AreaCommand<NoContext>> planned_commands() {
  auto async = Runs::async;
  static const std::vector<AreaCommand<NoContext>> commands{
      {"portable_status", M, async, {}, nullptr, kPortable},
      {"portable_export", M, async, {}, nullptr, kPortable},
      {"portable_import_preview",
       M,
       async,
       {{"categories", list_of, false, kCategories}, choice("mode", kImportModes)},
       nullptr,
       kPortable},
      {"portable_import_apply", M, async, {req("importId", uuid), req("choices", object)}, nullptr, kPortable},
      {"portable_import_discard", M, async, {req("importId", uuid)}, nullptr, kPortable},
      {"portable_rollback",
       M,
       async,
       {req("importId", uuid), req("rollbackSnapshotId", uuid), req("expectedLocalRevision", u64)},
       nullptr,
       kPortable},
      {"portable_theme", M, async, {req("id", text), req("kind", text)}, nullptr, kPortable},
      {"sync_preview",
       M,
       async,
       {{"categories", list_of, false, kCategories}, choice("disposition", kDispositions)},
       nullptr,
       kSync},
      {"sync_confirm", M, async, {req("importId", uuid), req("choices", object)}, nullptr, kSync},
      {"sync_turn_off", M, async, {choice("category", kCategories)}, nullptr, kSync},
  };
  return commands;
}

}  // namespace quorin::desktop

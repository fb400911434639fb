#pragma once
// The tray menu's rows, decided by the shell from one tray model; the page only draws them and
// sends back the id of the row the user activates.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "shell/tray/tray_model.h"

namespace quorin::desktop {

enum class TrayRowKind : std::uint8_t { Action, Check, Switch, Submenu, Divider, Status, Heading };

struct TrayRow {
  TrayRowKind kind{TrayRowKind::Action};
  std::string id, label, detail, icon;
  bool keys{false}, enabled{true};
  bool checked{false};                  // Check, Switch
  std::vector<TrayRow> rows;            // Submenu
  std::string tone;                     // Status
  std::optional<std::int64_t> time_ms;  // Status: since_ms; Heading: at_ms
};

std::vector<TrayRow> build_tray_rows(const TrayModel& model);
json::Value serialize_tray_row(const TrayRow& row);

// The last dictation's text as the menu quotes it: white space collapsed, at most 52 characters.
std::string tray_preview(std::string_view text);

}  // namespace quorin::desktop

#include "shell/periphery/notices.h"

#include <array>
#include <cstdint>
#include <limits>
#include <system_error>

#include "bridge/trust.h"
#include "lib/json.h"
#include "lib/store.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kListUnreadable = "The license list is unreadable. Repair the installation.";
constexpr const char* kListDamaged = "The license list is damaged. Repair the installation.";
constexpr const char* kNotListed = "That notice is not part of this installation.";
constexpr const char* kNoticeMissing = "This notice is missing. Repair the installation.";
constexpr const char* kNoticeTooLarge = "This notice is too large to show. It is in the notices folder.";
constexpr const char* kFolderNotOpened =
    "The folder could not be opened. The path above can be pasted into a file manager.";
constexpr std::string_view kNoticesPrefix = "notices/";

// The product's pages and contact, and the providers' pages for creating a key. Only these are
// ever opened.
constexpr std::string_view kLegalBase = "https://velloran.app/legal";
constexpr std::string_view kSupportMail = "mailto:support@velloran.app";
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKeyPages{{
    {"key-openai", "https://platform.openai.com/api-keys"},
    {"key-gemini", "https://aistudio.google.com/app/apikey"},
    {"key-grok", "https://console.x.ai"},
    {"key-openrouter", "https://openrouter.ai/keys"},
}};

std::expected<fs::path, std::string> app_dir(const PeripheryContext& area) {
  if (area.app_dir.empty()) return std::unexpected("Application path unavailable.");
  return area.app_dir;
}

// No ".." among the parts between "/" and "\" separators; empty and "." parts are skipped.
bool climbs_out(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

const std::string* text_member(const json::Value& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::optional<Notice> read_notice(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto* path = text_member(value, "path");
  const auto* title = text_member(value, "title");
  const auto* group = text_member(value, "group");
  const auto* kind = text_member(value, "kind");
  if (!path || !title || !group || !kind) return std::nullopt;
  if (!path->starts_with(kNoticesPrefix) || climbs_out(*path)) return std::nullopt;
  if (*kind != "text" && *kind != "source") return std::nullopt;
  return Notice{*path, *title, *group, *kind};
}

CommandResult notices_index(CommandCall<PeripheryContext>& c) {
  auto notices = TRY(load_notices_index(TRY(app_dir(c.area))));
  json::Value out = json::Value::array();
  for (const auto& n : notices) {
    json::Value entry = json::Value::object();
    entry["path"] = n.path;
    entry["title"] = n.title;
    entry["group"] = n.group;
    entry["kind"] = n.kind;
    out.push_back(std::move(entry));
  }
  return out;
}

CommandResult notice_text(CommandCall<PeripheryContext>& c) {
  return json::Value(TRY(read_notice_text(TRY(app_dir(c.area)), c.args.text("path"))));
}

CommandResult notices_folder(CommandCall<PeripheryContext>& c) {
  auto dir = TRY(app_dir(c.area));
  if (!c.area.desktop.launcher().open_folder((dir / "notices").string())) return std::unexpected(kFolderNotOpened);
  return json::Value();
}

CommandResult legal_open(CommandCall<PeripheryContext>& c) {
  auto address = legal_link(c.args.text("kind"));
  if (!address) return std::unexpected("Unknown link.");
  if (!c.area.desktop.launcher().open_url(*address))
    return std::unexpected("The page could not be opened. It is at " + *address);
  return json::Value();
}

}  // namespace

std::expected<std::vector<Notice>, std::string> load_notices_index(const fs::path& app_dir) {
  auto bytes = api::read_file(app_dir / "notices" / "index.json");
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::vector<Notice>{};
    return std::unexpected(kListUnreadable);
  }
  auto index = json::parse_strict(*bytes);
  if (!index || !index->is_object()) return std::unexpected(kListDamaged);
  auto version = index->find("version");
  auto list = index->find("notices");
  if (version == index->end() || list == index->end() || !list->is_array()) return std::unexpected(kListDamaged);
  auto number = json::as_u64(*version);
  if (!number || *number > std::numeric_limits<std::uint32_t>::max() || *number != 1)
    return std::unexpected(kListDamaged);
  std::vector<Notice> notices;
  for (const auto& entry : *list) {
    auto notice = read_notice(entry);
    if (!notice) return std::unexpected(kListDamaged);
    notices.push_back(std::move(*notice));
  }
  return notices;
}

std::expected<std::string, std::string> read_notice_text(const fs::path& app_dir, std::string_view path) {
  auto notices = TRY(load_notices_index(app_dir));
  bool listed = false;
  for (const auto& n : notices) listed = listed || (n.path == path && n.kind == "text");
  if (!listed) return std::unexpected(kNotListed);
  fs::path file = app_dir / fs::path(std::string(path));
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec) return std::unexpected(kNoticeMissing);
  if (size > kMaxNoticeBytes) return std::unexpected(kNoticeTooLarge);
  auto bytes = api::read_file(file);
  if (!bytes) return std::unexpected(kNoticeMissing);
  // Bytes that are not UTF-8 become U+FFFD when the answer is written.
  return *bytes;
}

std::optional<std::string> legal_link(std::string_view kind) {
  if (kind == "terms" || kind == "privacy" || kind == "security")
    return std::string(kLegalBase) + "/" + std::string(kind);
  if (kind == "support") return std::string(kSupportMail);
  for (const auto& [name, address] : kKeyPages)
    if (kind == name) return std::string(address);
  return std::nullopt;
}

std::span<const AreaCommand<PeripheryContext>> notice_commands() {
  using enum ArgType;
  auto loop = Runs::loop;
  static const std::vector<AreaCommand<PeripheryContext>> commands{
      {"legal_open", kMainLabel, loop, {req("kind", text)}, legal_open, {}},
      {"notices_index", kMainLabel, loop, {}, notices_index, {}},
      {"notice_text", kMainLabel, loop, {req("path", text)}, notice_text, {}},
      {"notices_folder", kMainLabel, loop, {}, notices_folder, {}},
  };
  return commands;
}

}  // namespace quorin::desktop

// The main window's backup commands: portable files (export, import with its preview, apply and
// discard, the undo), the device's theme record, the backup status, and the consent steps of sync
// with the signed-in account (preview, confirm, turn off).
#include <array>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <quorin/platform/file_io.h>

#include "bridge/trust.h"
#include "bridge/url.h"
#include "shell/sync/document_client.h"
#include "shell/sync/sync_commands.h"

namespace quorin::desktop {

namespace {

using Call = CommandCall<SyncCommandsContext>;
using enum ArgType;

constexpr std::array<std::string_view, 3> kCategories{"settings", "dictionary", "transcripts"};
constexpr std::array<std::string_view, 2> kImportModes{"merge", "replace_selected"};
constexpr std::array<std::string_view, 2> kDispositions{"restore_once", "restore_and_sync"};

const char* const kLocalFile = "Choose a local file.";
const char* const kInvalidFile = "invalid_file";

// Titled as the page's export and import dialogs that open them.
platform::FileOpenRequest file_request(std::string title) {
  return {std::move(title), "Quorin settings", {"json"}, false, ""};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The dialog's answer as a local path: an absolute path, or a file URL of this machine.
std::expected<std::string, std::string> local_path(const std::string& chosen) {
  if (chosen.starts_with('/')) return chosen;
  auto url = parse_url(chosen);
  if (!url || url->scheme != "file" || (!url->host.empty() && url->host != "localhost") || url->port ||
      !url->path.starts_with('/'))
    return std::unexpected(std::string(kLocalFile));
  std::string path;
  for (std::size_t i = 0; i < url->path.size(); ++i) {
    char c = url->path[i];
    if (c == '%' && i + 2 < url->path.size() && hex_digit(url->path[i + 1]) >= 0 && hex_digit(url->path[i + 2]) >= 0) {
      c = static_cast<char>(hex_digit(url->path[i + 1]) * 16 + hex_digit(url->path[i + 2]));
      i += 2;
    }
    if (c == '\0') return std::unexpected(std::string(kLocalFile));
    path += c;
  }
  return path;
}

// The whole file, refused unread when it is not a regular file or larger than the file limit.
std::expected<std::string, std::string> read_small_file(const std::string& path) {
  namespace io = platform;
  // Opened without waiting and then examined, so what is read is what was checked: a pipe or a
  // device put in the file's place is refused, never waited on.
  int fd = io::open_file(path, io::open_flags::read | io::open_flags::non_blocking);
  if (fd < 0) return std::unexpected(std::string(kInvalidFile));
  auto info = io::file_info(fd);
  bool ok = info && info->kind == io::FileKind::file && info->size <= kMaxPortableFileBytes;
  std::string bytes;
  // One byte past the limit tells a file that grew since it was measured.
  while (ok && bytes.size() <= kMaxPortableFileBytes) {
    char chunk[16384];
    auto n = io::read_some(fd, chunk, sizeof chunk);
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  io::close_file(fd);
  if (!ok || bytes.size() > kMaxPortableFileBytes) return std::unexpected(std::string(kInvalidFile));
  return bytes;
}

// A plain whole-file write: created or truncated, then written in one go.
bool write_whole_file(const std::string& path, std::string_view text) {
  namespace io = platform;
  int fd = io::open_file(path, io::open_flags::write | io::open_flags::create | io::open_flags::truncate);
  if (fd < 0) return false;
  while (!text.empty()) {
    auto n = io::write_some(fd, text.data(), text.size());
    if (n <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  bool ok = text.empty();
  return io::close_file(fd) && ok;
}

std::vector<std::string> texts(const json::Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item.get<std::string>());
  return out;
}

// "choices" of `command`: UUIDs mapped to "incoming" or "local", refused as the bridge refuses
// an argument of the wrong type.
std::expected<ImportChoices, std::string> choices_of(Call& c, std::string_view command) {
  ImportChoices out;
  const auto& choices = c.args.value("choices");
  for (auto it = choices.begin(); it != choices.end(); ++it) {
    auto id = Uuid::parse(it.key());
    if (!id || !it.value().is_string() || (it.value() != "incoming" && it.value() != "local"))
      return std::unexpected(fmt::format(
          "Command {} got an invalid argument \"choices\": expected UUIDs mapped to \"incoming\" or \"local\".",
          command));
    out[*id] = it.value() == "incoming";
  }
  return out;
}

std::expected<SyncPort*, std::string> open_port(Call& c) {
  if (!c.area.port) return std::unexpected(std::string("unavailable"));
  TRY(c.area.port->open());
  return c.area.port.get();
}

std::expected<PortablePort*, std::string> open_portable(Call& c) {
  if (!c.area.portable) return std::unexpected(std::string("unavailable"));
  TRY(c.area.portable->open());
  return c.area.portable.get();
}

// A receipt goes to the page whatever its state, and the task takes the change up at once.
CommandResult applied(Call& c, const std::expected<ImportReceipt, std::string>& receipt) {
  if (!receipt) return std::unexpected(receipt.error());
  c.area.emit("applied");
  c.area.wake();
  return api::account_sync::import_receipt_json(*receipt);
}

CommandResult portable_status(Call& c) {
  auto* port = TRY(open_portable(c));
  std::optional<AccountKey> account;
  if (auto signed_in = c.area.account ? c.area.account->signed_in_account() : std::nullopt)
    account = signed_in->identity;
  return api::account_sync::portable_status_json(TRY(port->portable_status(account)));
}

CommandResult portable_export(Call& c) {
  auto* port = TRY(open_portable(c));
  auto text = TRY(port->portable_export());
  auto request = file_request("Export settings and dictionary");
  request.suggested_name = fmt::format("quorin-settings-{:%Y-%m-%d}.json",
                                       std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  auto chosen = TRY(c.area.desktop.dialogs().save_file(request));
  if (!chosen) return json::Value(false);
  auto path = TRY(local_path(*chosen));
  if (!write_whole_file(path, text)) return std::unexpected(std::string("The file could not be saved."));
  return json::Value(true);
}

CommandResult portable_import_preview(Call& c) {
  auto chosen = TRY(c.area.desktop.dialogs().open_file(file_request("Import settings and dictionary")));
  if (!chosen) return json::Value(nullptr);
  auto path = TRY(local_path(*chosen));
  auto bytes = TRY(read_small_file(path));
  auto* port = TRY(open_portable(c));
  auto preview =
      TRY(port->portable_preview(bytes, texts(c.args.value("categories")), c.args.text("mode") == "replace_selected"));
  return api::account_sync::import_preview_json(preview);
}

CommandResult portable_import_apply(Call& c) {
  auto* port = TRY(open_portable(c));
  auto choices = TRY(choices_of(c, "portable_import_apply"));
  return applied(c, port->portable_apply(c.args.uuid("importId"), choices));
}

CommandResult portable_import_discard(Call& c) {
  auto* port = TRY(open_portable(c));
  TRY(port->portable_discard(c.args.uuid("importId")));
  return json::Value(nullptr);
}

CommandResult portable_rollback(Call& c) {
  auto* port = TRY(open_portable(c));
  auto revision = json::as_u64(c.args.value("expectedLocalRevision")).value_or(0);
  return applied(c, port->portable_rollback(c.args.uuid("importId"), c.args.uuid("rollbackSnapshotId"), revision));
}

CommandResult portable_dismiss_journal_notice(Call& c) {
  auto* port = TRY(open_portable(c));
  TRY(port->portable_dismiss_journal_notice());
  return portable_status(c);
}

CommandResult portable_theme(Call& c) {
  auto* port = TRY(open_portable(c));
  TRY(port->portable_theme(c.args.text("id"), c.args.text("kind")));
  return json::Value(nullptr);
}

// The sync context, then the signed-in account's document client.
struct Signed {
  SyncPort& port;
  AuthorizedRemote remote;
  AccountKey account;
};
std::expected<Signed, std::string> signed_in(Call& c) {
  auto* port = TRY(open_port(c));
  if (!c.area.account) return std::unexpected(std::string("not_signed_in"));
  auto remote = TRY(authorized_document_client(*c.area.account, c.area.documents));
  AccountKey account = remote.account.identity;
  return Signed{*port, std::move(remote), std::move(account)};
}

CommandResult sync_preview(Call& c) {
  auto s = TRY(signed_in(c));
  auto preview = TRY(s.port.sync_preview(s.account, *s.remote.remote, texts(c.args.value("categories")),
                                         c.args.text("disposition") == "restore_and_sync"));
  return api::account_sync::first_sync_preview_json(preview);
}

CommandResult sync_confirm(Call& c) {
  auto choices = TRY(choices_of(c, "sync_confirm"));
  auto s = TRY(signed_in(c));
  auto still_current = account_still_current(*c.area.account, s.remote.account);
  return applied(c, s.port.sync_confirm(s.account, *s.remote.remote, still_current, c.args.uuid("importId"), choices));
}

CommandResult sync_turn_off(Call& c) {
  auto s = TRY(signed_in(c));
  TRY(s.port.sync_turn_off(s.account, *s.remote.remote, c.args.text("category")));
  c.area.emit("status");
  return json::Value(nullptr);
}

}  // namespace

std::span<const AreaCommand<SyncCommandsContext>> portable_commands() {
  constexpr auto M = kMainLabel;
  constexpr auto async = Runs::async;
  static const std::vector<AreaCommand<SyncCommandsContext>> commands{
      {"portable_status", M, async, {}, portable_status, {}},
      {"portable_export", M, async, {}, portable_export, {}},
      {"portable_import_preview",
       M,
       async,
       {{"categories", list_of, false, kCategories}, choice("mode", kImportModes)},
       portable_import_preview,
       {}},
      {"portable_import_apply", M, async, {req("importId", uuid), req("choices", object)}, portable_import_apply, {}},
      {"portable_import_discard", M, async, {req("importId", uuid)}, portable_import_discard, {}},
      {"portable_rollback",
       M,
       async,
       {req("importId", uuid), req("rollbackSnapshotId", uuid), req("expectedLocalRevision", u64)},
       portable_rollback,
       {}},
      {"portable_theme", M, async, {req("id", text), req("kind", text)}, portable_theme, {}},
      {"portable_dismiss_journal_notice", M, async, {}, portable_dismiss_journal_notice, {}},
      {"sync_preview",
       M,
       async,
       {{"categories", list_of, false, kCategories}, choice("disposition", kDispositions)},
       sync_preview,
       {}},
      {"sync_confirm", M, async, {req("importId", uuid), req("choices", object)}, sync_confirm, {}},
      {"sync_turn_off", M, async, {choice("category", kCategories)}, sync_turn_off, {}},
  };
  return commands;
}

}  // namespace quorin::desktop

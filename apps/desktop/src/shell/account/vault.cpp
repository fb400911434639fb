#include "shell/account/vault.h"

#include <cerrno>
#include <system_error>

#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/store.h"
#include "quorin/platform/file_io.h"

namespace quorin::desktop {

namespace {

constexpr std::string_view kHeader{"VQACCT1\n", 8};
constexpr std::size_t kMaxStoredUid = 128;

}  // namespace

std::string stored_session_json(const StoredSession& s) {
  json::Writer w;
  w.begin_object().member("version", 1).member("project_id", s.project_id).member("uid", s.uid);
  w.member("refresh_token", s.refresh_token);
  w.key("email");
  s.email ? w.value(*s.email) : w.null();
  w.key("name");
  s.name ? w.value(*s.name) : w.null();
  w.end_object();
  return w.take();
}

std::optional<StoredSession> read_stored_session(std::string_view text) {
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  json::ObjectReader r(*parsed, "stored session", {"version", "project_id", "uid", "refresh_token", "email", "name"});
  auto version = r.u64("version", 255);
  StoredSession s{r.string("project_id"), r.string("uid"), r.string("refresh_token"), r.optional_string("email"),
                  r.optional_string("name")};
  if (!r.finish()) return std::nullopt;
  if (version != 1 || s.project_id.empty() || s.uid.empty() || s.uid.size() > kMaxStoredUid || s.refresh_token.empty())
    return std::nullopt;
  return s;
}

SessionVault::SessionVault(std::filesystem::path folder, std::shared_ptr<platform::SecretSealer> sealer)
    : folder_(std::move(folder)), sealer_(std::move(sealer)) {}

SessionVault::Loaded SessionVault::load() const {
  auto bytes = api::read_file(file());
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return NothingSaved{};
    return Failed{};
  }
  std::string_view data = *bytes;
  if (data.size() < kHeader.size() || !data.starts_with(kHeader) || !sealer_) return Failed{};
  auto plain = sealer_->unseal(data.substr(kHeader.size()));
  if (!plain) return Failed{};
  auto session = read_stored_session(*plain);
  wipe_secret(*plain);
  if (!session) return Failed{};
  return *session;
}

Result<void, std::string> SessionVault::save(const StoredSession& session) const {
  if (!sealer_) return std::unexpected(std::string(platform::kNoKeyringMessage));
  auto text = stored_session_json(session);
  auto sealed = sealer_->seal(text);
  wipe_secret(text);
  if (!sealed) return std::unexpected(sealed.error().text);
  if (auto made = api::ensure_store_dir(folder_); !made) return std::unexpected(made.error().message);
  std::string content(kHeader);
  content += *sealed;
  auto written = api::write_store_text(file(), content, api::FailedTemporary::remove);
  if (!written) return std::unexpected(written.error().message);
  return {};
}

Result<void, std::string> SessionVault::remove() const {
  if (platform::remove_file(file()) || errno == ENOENT) return {};
  return std::unexpected(std::error_code(errno, std::generic_category()).message());
}

}  // namespace quorin::desktop

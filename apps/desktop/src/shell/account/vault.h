#pragma once
// The session vault: the saved sign-in (identity and refresh token, never an ID token) in one
// sealed file, "google-session.bin" in the state folder's "account" folder. The file is the
// 8-byte header "VQACCT1\n" followed by the sealed JSON text of the record.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "lib/result.h"
#include "quorin/platform/secrets.h"

namespace quorin::desktop {

struct StoredSession {
  std::string project_id;
  std::string uid;
  std::string refresh_token;
  std::optional<std::string> email;
  std::optional<std::string> name;
};

// The record's compact JSON text, keys in their fixed order, email and name null when absent.
std::string stored_session_json(const StoredSession& s);
// Strict: exactly the six keys, each once; email and name may be missing or null.
std::optional<StoredSession> read_stored_session(std::string_view text);

class SessionVault {
 public:
  struct NothingSaved {};
  struct Failed {};
  using Loaded = std::variant<NothingSaved, StoredSession, Failed>;

  // `folder`: the account folder; `sealer`: the program's secret sealer (no plain fallback).
  SessionVault(std::filesystem::path folder, std::shared_ptr<platform::SecretSealer> sealer);

  Loaded load() const;
  Result<void, std::string> save(const StoredSession& session) const;
  // A missing file is success.
  Result<void, std::string> remove() const;
  std::filesystem::path file() const { return folder_ / "google-session.bin"; }

 private:
  std::filesystem::path folder_;
  std::shared_ptr<platform::SecretSealer> sealer_;
};

}  // namespace quorin::desktop

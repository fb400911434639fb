#pragma once
// A loopback stand-in for the services of sign-in: the Google authorization page (it sends the
// browser back to the program's loopback page), the token endpoint with its PKCE check, the
// identity toolkit's sign-in with a provider token, the secure token refresh, and the maker's
// account service (session revoke, clean-up start and status). Tokens are unsigned JWTs with the
// claims the program checks. Every request is recorded; error replies can be scripted.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorin::fakes {

struct IdentityUser {
  std::string uid{"fake-uid-1"};
  std::string google_sub{"google-sub-1"};
  std::optional<std::string> email{"ada@example.test"};
  std::optional<std::string> name{"Ada Example"};
};

struct IdentityFakeOptions {
  std::string project_id{"fake-project"};
  std::string api_key{"fake-web-api-key-0123456789abcdefghijklm"};
  std::uint64_t id_token_seconds{3600};  // lifetime of the session ID tokens it issues
  bool rotate_refresh_tokens{false};     // each refresh answers a new refresh token
};

// What the authorization page does with the browser.
enum class Consent { approve, deny, ignore };

struct IdentityRequest {
  std::string method;
  std::string path;
  std::string query;
  std::string body;
  std::string authorization;  // the Authorization header
};

class IdentityFake {
 public:
  explicit IdentityFake(IdentityFakeOptions options = {}, std::uint16_t port = 0);
  ~IdentityFake();
  IdentityFake(const IdentityFake&) = delete;
  IdentityFake& operator=(const IdentityFake&) = delete;

  std::uint16_t port() const;
  std::string origin() const;  // http://127.0.0.1:PORT
  // The program's environment that points every account service at this fake.
  std::vector<std::string> environment(std::string_view client_id) const;

  void set_user(IdentityUser user);
  void set_consent(Consent consent);
  // Session ID tokens say the user last signed in this many seconds ago.
  void set_auth_age(std::uint64_t seconds);
  // Every refresh token issued so far is refused with INVALID_REFRESH_TOKEN from now on.
  void revoke_refresh_tokens();
  // The next reply of a path (any method) is this status and body.
  void script(std::string path, unsigned status, std::string body);

  std::vector<IdentityRequest> requests() const;
  std::size_t count(std::string_view path) const;
  std::vector<std::string> refresh_tokens() const;  // every one issued, in order
  std::vector<std::string> id_tokens() const;
  // A session ID token for this uid, as a sign-in would issue it.
  std::string issue_id_token(const std::string& uid);
  // The uid of a session ID token this fake issued; none for any other text.
  std::optional<std::string> token_uid(std::string_view id_token) const;

  // An unsigned JWT of these claims (JSON object text).
  static std::string jwt(std::string_view claims_json);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorin::fakes

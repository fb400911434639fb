// The sign-in services and the document store as one program, for whole-program tests driven from
// outside the test process:
//   account-fakes CLIENT_ID
// prints one line of JSON, {"env": [...]}, the environment that points the program at both, and
// serves until SIGINT or SIGTERM.
#include <cstdio>
#include <memory>

#include "documents_fake.h"
#include "identity_fake.h"
#include "lib/json.h"
#include "serve_until_signalled.h"

namespace {

struct AccountFakes {
  // ID tokens that outlive the run, so the program's sync passes reuse the token they find.
  quorin::fakes::IdentityFake identity{quorin::fakes::IdentityFakeOptions{.id_token_seconds = 3600}};
  quorin::fakes::DocumentStoreFake documents{
      {"fake-project", [this](std::string_view t) { return identity.token_uid(t); }}};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: account-fakes CLIENT_ID\n");
    return 2;
  }
  return quorin::fakes::serve_until_signalled(
      "account-fakes", [] { return std::make_unique<AccountFakes>(); },
      [&](AccountFakes& fakes) {
        quorin::json::Value env = quorin::json::Value::array();
        for (auto& line : fakes.identity.environment(argv[1]))
          env.push_back(line.starts_with("QUORIN_DOCUMENT_STORE_URL=")
                            ? "QUORIN_DOCUMENT_STORE_URL=" + fakes.documents.base_url()
                            : line);
        std::printf("%s\n", quorin::json::Value{{"env", env}}.dump().c_str());
      });
}

// The sign-in services and the document store as one program, for whole-program tests driven from
// outside the test process:
//   account-fakes CLIENT_ID
// prints one line of JSON, {"env": [...]}, the environment that points the program at both, and
// serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <exception>

#include "documents_fake.h"
#include "identity_fake.h"
#include "lib/json.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: account-fakes CLIENT_ID\n");
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    // ID tokens that outlive the run, so the program's sync passes reuse the token they find.
    quorin::fakes::IdentityFake identity{quorin::fakes::IdentityFakeOptions{.id_token_seconds = 3600}};
    quorin::fakes::DocumentStoreFake documents{
        {"fake-project", [&](std::string_view t) { return identity.token_uid(t); }}};
    quorin::json::Value env = quorin::json::Value::array();
    for (auto& line : identity.environment(argv[1]))
      env.push_back(line.starts_with("QUORIN_DOCUMENT_STORE_URL=") ? "QUORIN_DOCUMENT_STORE_URL=" + documents.base_url()
                                                                   : line);
    std::printf("%s\n", quorin::json::Value{{"env", env}}.dump().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "account-fakes: %s\n", e.what());
    return 1;
  }
  return 0;
}

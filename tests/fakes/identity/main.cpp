// The sign-in services' stand-in as a program, for tools and manual runs:
//   identity-fake [--port N] [--project ID] [--key KEY]
// prints "listening on 127.0.0.1:PORT" and serves until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "identity_fake.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  quorin::fakes::IdentityFakeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--project" && i + 1 < argc) {
      options.project_id = argv[++i];
    } else if (a == "--key" && i + 1 < argc) {
      options.api_key = argv[++i];
    } else {
      std::fprintf(stderr, "usage: identity-fake [--port N] [--project ID] [--key KEY]\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    quorin::fakes::IdentityFake fake(options, port);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "identity-fake: %s\n", e.what());
    return 1;
  }
  return 0;
}

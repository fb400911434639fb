// The cloud text APIs' stand-in as a program, for tools and manual runs:
//   text-models-fake [--port N] [--key KEY]...
// prints "listening on 127.0.0.1:PORT" and serves until SIGINT or SIGTERM. POST /fake/script
// queues a scripted reply; GET /fake/requests lists what arrived.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text_models_fake.h"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::vector<std::string> keys;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--key" && i + 1 < argc) {
      keys.emplace_back(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: text-models-fake [--port N] [--key KEY]...\n");
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    quorin::fakes::TextModelsFake fake(port);
    fake.accept_keys(keys);
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(fake.port()));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "text-models-fake: %s\n", e.what());
    return 1;
  }
  return 0;
}

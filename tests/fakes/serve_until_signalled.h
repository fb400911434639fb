#pragma once
// The shared end of the fakes' programs: start the fake, print its port, serve until SIGINT or
// SIGTERM. `start` builds the fake and returns it; its port() is printed.
#include <signal.h>

#include <cstdio>
#include <exception>

namespace quorin::fakes {

// `announce` prints what the caller reads once the fake listens.
template <class Start, class Announce>
int serve_until_signalled(const char* program, Start start, Announce announce) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before any thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    auto fake = start();
    announce(*fake);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
  return 0;
}

template <class Start>
int serve_until_signalled(const char* program, Start start) {
  return serve_until_signalled(program, start, [](auto& fake) {
    std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(fake.port()));
  });
}

}  // namespace quorin::fakes

// desktop-tool: helpers for tests on the real desktop session; see ../README.md.
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop_tools.h"
#include "tool.h"

namespace {

using namespace quorin::testing::desktop;

constexpr const char* kUsage = R"(usage: desktop-tool COMMAND ...
  keys [--press|--release] CHORD...   send chords with XTest (e.g. ctrl+v, ctrl+alt+space, F9)
  active-window                       print the active window as JSON
  mic WAV...                          feed WAV files to the session's microphone in real time
  clip-put [--text TEXT] [--image PNG] [--data TARGET FILE]...
                                      own the CLIPBOARD until another owner takes it
  clip-get --targets | --all DIR | TARGET
                                      print the CLIPBOARD's targets (with --all, also write
                                      each one's bytes into DIR), or write one target's bytes
  target [--first TEXT] [--second TEXT] [--focus first|second] [--title TITLE] [--out FILE]
         [--no-a11y] [--password-first]
                                      a window with two text entries that reports on them
  screenshot FILE.png                 the whole screen as a PNG file
  selection-watch                     print "offer" or "empty" for each Wayland selection
)";

int fail(const std::string& message) {
  std::fprintf(stderr, "desktop-tool: %s\n", message.c_str());
  return 1;
}

int keys(int argc, char** argv) {
  auto desktop = Desktop::open();
  if (!desktop) return fail(desktop.error());
  int i = 0;
  bool press = false, release = false;
  if (i < argc && std::strcmp(argv[i], "--press") == 0)
    press = (++i, true);
  else if (i < argc && std::strcmp(argv[i], "--release") == 0)
    release = (++i, true);
  if (i == argc) return fail("keys: no chord");
  for (; i < argc; ++i) {
    auto sent = press ? desktop->press(argv[i]) : release ? desktop->release(argv[i]) : desktop->tap(argv[i]);
    if (!sent) return fail(sent.error());
  }
  return 0;
}

int active_window() {
  auto desktop = Desktop::open();
  if (!desktop) return fail(desktop.error());
  auto window = desktop->active_window();
  if (!window) return fail("no active window");
  nlohmann::json out{{"window", window->id}, {"title", window->title}, {"class", window->wm_class}};
  out["pid"] = window->pid ? nlohmann::json(*window->pid) : nlohmann::json();
  std::puts(out.dump().c_str());
  return 0;
}

int mic(int argc, char** argv) {
  auto current = session();
  if (!current) return fail("mic: not inside scripts/desktop-session");
  if (argc == 0) return fail("mic: no WAV file");
  for (int i = 0; i < argc; ++i)
    if (auto fed = feed_microphone(argv[i], *current); !fed) return fail(fed.error());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = argv[1];
  int rest = argc - 2;
  char** args = argv + 2;
  if (command == "keys") return keys(rest, args);
  if (command == "active-window") return active_window();
  if (command == "mic") return mic(rest, args);
  if (command == "clip-put") return clipboard_put(rest, args);
  if (command == "clip-get") return clipboard_get(rest, args);
  if (command == "target") return text_target(rest, args);
  if (command == "screenshot") return screenshot(rest, args);
  if (command == "selection-watch") return selection_watch();
  std::fputs(kUsage, stderr);
  return 2;
}

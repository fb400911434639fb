#include "compositor.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "timecode_microphone.h"

namespace quorin::testing::desktop {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Chord {
  std::vector<std::string> modifiers;  // "ctrl", "shift", "alt", "super"
  std::vector<std::string> keys;       // keysym names
};

std::expected<Chord, std::string> parse(std::string_view chord) {
  Chord out;
  while (!chord.empty()) {
    auto plus = chord.find('+', 1);  // a lone "+" is the plus key
    std::string name(chord.substr(0, plus));
    chord = plus == std::string_view::npos ? std::string_view{} : chord.substr(plus + 1);
    if (name == "control") name = "ctrl";
    if (name == "ctrl" || name == "shift" || name == "alt" || name == "super")
      out.modifiers.push_back(name);
    else
      out.keys.push_back(name == "+" ? "plus" : name);
  }
  if (out.modifiers.empty() && out.keys.empty()) return std::unexpected(std::string("an empty chord"));
  return out;
}

// wtype's arguments that press the chord, wait `hold` and release it. wtype's keymap holds only
// the keys it sends, in that order; GTK 3 finds no key binding on the keymap's last key (it looks
// below the highest key code only), so a right Shift, which types nothing, is sent last.
std::vector<std::string> wtype_args(const Chord& chord, std::chrono::milliseconds hold) {
  std::vector<std::string> args{"wtype", "-s", "300"};
  for (const auto& m : chord.modifiers) args.insert(args.end(), {"-M", m == "super" ? "logo" : m});
  for (const auto& k : chord.keys) args.insert(args.end(), {"-P", k});
  if (hold.count() > 0) args.insert(args.end(), {"-s", std::to_string(hold.count())});
  for (auto k = chord.keys.rbegin(); k != chord.keys.rend(); ++k) args.insert(args.end(), {"-p", *k});
  for (auto m = chord.modifiers.rbegin(); m != chord.modifiers.rend(); ++m)
    args.insert(args.end(), {"-m", *m == "super" ? "logo" : *m});
  args.insert(args.end(), {"-k", "Shift_R"});
  return args;
}

// The chord as sway's bindsym writes it.
std::string sway_chord(const Chord& chord) {
  std::string out;
  for (const auto& m : chord.modifiers)
    out += (m == "ctrl" ? "Ctrl" : m == "shift" ? "Shift" : m == "alt" ? "Mod1" : "Mod4") + std::string("+");
  for (const auto& k : chord.keys) out += k + "+";
  out.pop_back();
  return out;
}

// A binding's name: a file name the session's relay accepts.
std::string binding_name(std::string_view chord, BindingEdge edge) {
  std::string out;
  for (char c : chord) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
  return out + (edge == BindingEdge::press ? ".press" : ".release");
}

std::string shell_quoted(const std::string& arg) {
  std::string out = "'";
  for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What sway passes to sh unchanged: no quoting needed, none that sway's parser would take away.
bool plain_word(const std::string& arg) {
  return !arg.empty() && std::ranges::all_of(arg, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._=+-").find(c) != std::string_view::npos;
  });
}

// sway's IPC in i3's framing: "i3-ipc", the payload's length and the message type, both 32-bit
// in the host's order.
constexpr std::string_view kIpcMagic = "i3-ipc";
constexpr std::uint32_t kIpcSubscribe = 2;
constexpr std::uint32_t kIpcBindingEvent = 0x80000005;

bool whole(int fd, char* data, std::size_t size, bool reading) {
  while (size > 0) {
    auto n = reading ? ::read(fd, data, size) : ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ipc_send(int fd, std::uint32_t type, std::string_view payload) {
  std::string out(kIpcMagic);
  const auto length = static_cast<std::uint32_t>(payload.size());
  out.append(reinterpret_cast<const char*>(&length), 4).append(reinterpret_cast<const char*>(&type), 4);
  out += payload;
  return whole(fd, out.data(), out.size(), false);
}

bool ipc_read(int fd, std::uint32_t& type, std::string& payload) {
  char head[14];
  if (!whole(fd, head, sizeof head, true) || std::string_view(head, kIpcMagic.size()) != kIpcMagic) return false;
  std::uint32_t length = 0;
  std::memcpy(&length, head + 6, 4);
  std::memcpy(&type, head + 10, 4);
  payload.assign(length, '\0');
  return whole(fd, payload.data(), length, true);
}

std::expected<std::string, std::string> run(std::vector<std::string> argv) {
  Child child(argv);
  if (!child.started()) return std::unexpected(argv[0] + " did not start");
  std::string out = child.read_all();
  if (child.wait() != 0) return std::unexpected(argv[0] + " failed: " + out);
  return out;
}

void collect(const json& node, std::vector<WaylandWindow>& out, std::optional<long>& focused) {
  if (node.contains("pid") && node["pid"].is_number()) {
    WaylandWindow w;
    w.id = node.value("id", 0L);
    w.pid = node["pid"].get<int>();
    if (node["app_id"].is_string()) w.app_id = node["app_id"];
    if (node["name"].is_string()) w.title = node["name"];
    w.xwayland = node.value("shell", "") == "xwayland";
    if (node["window"].is_number()) w.x11_window = node["window"].get<std::uint64_t>();
    if (node.contains("window_properties") && node["window_properties"]["class"].is_string())
      w.wm_class = node["window_properties"]["class"];
    if (node["rect"].is_object()) {
      w.x = node["rect"].value("x", 0);
      w.y = node["rect"].value("y", 0);
      w.width = node["rect"].value("width", 0);
      w.height = node["rect"].value("height", 0);
    }
    if (node["window_rect"].is_object()) {
      w.content_width = node["window_rect"].value("width", 0);
      w.content_height = node["window_rect"].value("height", 0);
    }
    if (node.value("focused", false)) focused = w.id;
    out.push_back(std::move(w));
  }
  for (const char* children : {"nodes", "floating_nodes"})
    if (node.contains(children))
      for (const auto& child : node[children]) collect(child, out, focused);
}

std::vector<WaylandWindow> tree_windows(std::optional<long>& focused) {
  std::vector<WaylandWindow> out;
  auto tree = swaymsg({"-t", "get_tree"});
  if (!tree) return out;
  auto root = json::parse(*tree, nullptr, false);
  if (root.is_object()) collect(root, out, focused);
  return out;
}

}  // namespace

std::expected<std::string, std::string> swaymsg(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"swaymsg"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(std::move(argv));
}

// The bindings sway runs itself, and when it ran them: its "binding" events, timed as each
// arrives, on a connection of their own opened with the first such binding.
struct Compositor::OwnBindings {
  std::mutex m;
  std::map<std::string, std::string> commands;        // a binding's name: the command sway holds
  std::vector<std::pair<std::string, double>> fired;  // a command sway ran, and when
  int fd = -1;
  std::thread reader;

  ~OwnBindings() {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    reader.join();
    ::close(fd);
  }

  std::expected<void, std::string> subscribe() {
    if (fd >= 0) return {};
    const char* path = std::getenv("SWAYSOCK");
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    if (!path || std::strlen(path) >= sizeof at.sun_path) return std::unexpected(std::string("no sway socket"));
    std::strcpy(at.sun_path, path);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint32_t type = 0;
    std::string reply;
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        !ipc_send(s, kIpcSubscribe, R"(["binding"])") || !ipc_read(s, type, reply) ||
        reply.find("true") == std::string::npos) {
      if (s >= 0) ::close(s);
      return std::unexpected(std::string("sway took no subscription to its bindings"));
    }
    fd = s;
    reader = std::thread([this] {
      std::uint32_t type = 0;
      std::string payload;
      while (ipc_read(fd, type, payload)) {
        const double at = wall_ms();
        if (type != kIpcBindingEvent) continue;
        auto event = json::parse(payload, nullptr, false);
        if (!event.is_object() || event.value("change", "") != "run" || !event["binding"].is_object()) continue;
        std::lock_guard lock(m);
        fired.emplace_back(event["binding"].value("command", ""), at);
      }
    });
    return {};
  }
};

Compositor::Compositor(std::filesystem::path bindings, std::string relay)
    : bindings_(std::move(bindings)), relay_(std::move(relay)), own_(std::make_shared<OwnBindings>()) {}

std::expected<Compositor, std::string> Compositor::open() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* bindings = std::getenv("QUORIN_DESKTOP_BINDINGS");
  const char* relay = std::getenv("QUORIN_DESKTOP_RELAY");
  if (!display || !bindings || !relay || !std::getenv("SWAYSOCK"))
    return std::unexpected(std::string("not in a Wayland session of scripts/desktop-session --wayland"));
  return Compositor(bindings, relay);
}

std::expected<void, std::string> Compositor::tap(std::string_view chord) const {
  auto parsed = parse(chord);
  if (!parsed) return std::unexpected(parsed.error());
  auto sent = run(wtype_args(*parsed, {}));
  if (!sent) return std::unexpected(sent.error());
  return {};
}

std::expected<std::unique_ptr<Child>, std::string> Compositor::hold(std::string_view chord,
                                                                    std::chrono::milliseconds hold) const {
  auto parsed = parse(chord);
  if (!parsed) return std::unexpected(parsed.error());
  auto sender = std::make_unique<Child>(wtype_args(*parsed, hold));
  if (!sender->started()) return std::unexpected(std::string("wtype did not start"));
  return sender;
}

std::expected<std::string, std::string> Compositor::bind(std::string_view chord, BindingEdge edge,
                                                         const std::vector<std::string>& argv, bool repeat,
                                                         BindingRunner runner) const {
  auto parsed = parse(chord);
  if (!parsed) return std::unexpected(parsed.error());
  const auto name = binding_name(chord, edge);
  // After "--", the command's own options are not taken for swaymsg's.
  std::vector<std::string> args{"--", "bindsym", "--no-warn"};
  if (edge == BindingEdge::release) args.push_back("--release");
  if (!repeat) args.push_back("--no-repeat");
  args.push_back(sway_chord(*parsed));
  // The command as sway holds it, for the compositor's own binding.
  std::string command = "exec";
  if (runner == BindingRunner::compositor) {
    if (argv.empty() || !std::ranges::all_of(argv, plain_word))
      return std::unexpected(std::string("the compositor runs plain words only"));
    {
      std::lock_guard lock(own_->m);
      if (auto subscribed = own_->subscribe(); !subscribed) return std::unexpected(subscribed.error());
    }
    for (const auto& arg : argv) command += " " + arg;
    args.push_back("exec");
    args.insert(args.end(), argv.begin(), argv.end());
  } else {
    std::string script = "#!/bin/sh\nexec";
    for (const auto& arg : argv) script += " " + shell_quoted(arg);
    const auto file = bindings_ / name;
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove(bindings_ / (name + ".fired"), ec);
    fs::remove(bindings_ / (name + ".log"), ec);
    std::ofstream(file) << script << "\n";
    fs::permissions(file, fs::perms::owner_all, ec);
    if (ec) return std::unexpected("cannot write the binding's command: " + ec.message());
    args.insert(args.end(), {"exec", "echo", name, ">", relay_});
  }
  auto bound = swaymsg(args);
  if (!bound) return std::unexpected(bound.error());
  if (bound->find("\"success\": true") == std::string::npos) return std::unexpected("sway refused: " + *bound);
  std::lock_guard lock(own_->m);
  if (runner == BindingRunner::compositor) {
    own_->commands[name] = command;
    std::erase_if(own_->fired, [&](const auto& run) { return run.first == command; });
  } else {
    own_->commands.erase(name);
  }
  return name;
}

std::expected<void, std::string> Compositor::unbind(std::string_view chord, BindingEdge edge) const {
  auto parsed = parse(chord);
  if (!parsed) return std::unexpected(parsed.error());
  std::vector<std::string> args{"--", "unbindsym"};
  if (edge == BindingEdge::release) args.push_back("--release");
  args.push_back(sway_chord(*parsed));
  auto done = swaymsg(args);
  if (!done) return std::unexpected(done.error());
  std::error_code ec;
  fs::remove(bindings_ / binding_name(chord, edge), ec);
  return {};
}

std::vector<double> Compositor::fired_ms(const std::string& name) const {
  std::vector<double> out;
  {
    std::lock_guard lock(own_->m);
    if (auto own = own_->commands.find(name); own != own_->commands.end()) {
      for (const auto& [command, at] : own_->fired)
        if (command == own->second) out.push_back(at);
      return out;
    }
  }
  std::ifstream in(bindings_ / (name + ".fired"));
  for (long long us = 0; in >> us;) out.push_back(static_cast<double>(us) / 1000);
  return out;
}

std::string Compositor::binding_output(const std::string& name) const {
  std::ifstream in(bindings_ / (name + ".log"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::optional<WaylandWindow> Compositor::focused() const {
  std::optional<long> focused;
  for (auto& w : tree_windows(focused))
    if (focused == w.id) return w;
  return std::nullopt;
}

std::vector<WaylandWindow> Compositor::windows() const {
  std::optional<long> focused;
  return tree_windows(focused);
}

std::expected<void, std::string> Compositor::screenshot(const fs::path& png) const {
  auto taken = run({"grim", png.string()});
  if (!taken) return std::unexpected(taken.error());
  return {};
}

std::expected<Compositor::Image, std::string> Compositor::pixels() const {
  auto ppm = run({"grim", "-t", "ppm", "-"});
  if (!ppm) return std::unexpected(ppm.error());
  // "P6\n<width> <height>\n255\n", then the pixels.
  Image out;
  int max = 0, read = 0;
  if (std::sscanf(ppm->c_str(), "P6 %d %d %d%n", &out.width, &out.height, &max, &read) != 3 || max != 255)
    return std::unexpected(std::string("grim wrote no PPM image"));
  out.rgb = ppm->substr(static_cast<std::size_t>(read) + 1);
  if (out.rgb.size() != static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 3)
    return std::unexpected(std::string("grim's image has the wrong size"));
  return out;
}

bool Compositor::Image::differs(const Image& other, int x, int y, int other_x, int other_y) const {
  auto at = [](const Image& image, int px, int py) {
    return (static_cast<std::size_t>(py) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(px)) * 3;
  };
  return rgb.compare(at(*this, x, y), 3, other.rgb, at(other, other_x, other_y), 3) != 0;
}

std::optional<std::string> Compositor::clipboard(const std::string& type) const {
  auto out = run({"wl-paste", "--no-newline", "--type", type});
  return out ? std::optional(*out) : std::nullopt;
}

}  // namespace quorin::testing::desktop

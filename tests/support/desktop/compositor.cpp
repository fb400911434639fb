#include "compositor.h"

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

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
                                                         const std::vector<std::string>& argv, bool repeat) const {
  auto parsed = parse(chord);
  if (!parsed) return std::unexpected(parsed.error());
  const auto name = binding_name(chord, edge);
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
  // After "--", the command's own options are not taken for swaymsg's.
  std::vector<std::string> args{"--", "bindsym", "--no-warn"};
  if (edge == BindingEdge::release) args.push_back("--release");
  if (!repeat) args.push_back("--no-repeat");
  args.insert(args.end(), {sway_chord(*parsed), "exec", "echo", name, ">", relay_});
  auto bound = swaymsg(args);
  if (!bound) return std::unexpected(bound.error());
  if (bound->find("\"success\": true") == std::string::npos) return std::unexpected("sway refused: " + *bound);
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

#include "shell/preferences/window_place.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bridge/trust.h"
#include "lib/clock.h"
#include "lib/log.h"
#include "lib/store.h"
#include "storage/atomic_json.h"
#include "storage/start_document.h"

namespace quorin::desktop {

namespace {

using namespace std::chrono_literals;

constexpr platform::Size kDefaultSize{1120, 800};
constexpr auto kWriteDelay = 600ms;

template <class T>
std::optional<T> whole(const json::Value& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(u);
  }
  const auto s = v.get<std::int64_t>();
  if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(s);
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t round_min(double v) {
  const double r = std::round(v);
  return r <= 0 ? 0 : r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

void schedule_write(WindowPlaceContext& area) {
  const std::uint64_t generation = ++area.place.changes;
  area.scheduler.after(kWriteDelay, [&place = area.place, generation] {
    if (place.changes.load() != generation) return;  // a later change writes
    std::optional<std::filesystem::path> path;
    WindowMemory memory;
    {
      std::lock_guard lock(place.m);
      path = place.path;
      memory = place.memory;
    }
    if (path) (void)storage::write_json_atomic(*path, memory);
  });
}

}  // namespace

std::string to_json_text(const WindowMemory& memory) {
  // Keys in their documented order.
  std::string out = "{\"frame\":";
  if (memory.frame) {
    const auto& f = *memory.frame;
    out += "{\"x\":" + std::to_string(f.x) + ",\"y\":" + std::to_string(f.y) + ",\"width\":" + std::to_string(f.width) +
           ",\"height\":" + std::to_string(f.height) + "}";
  } else {
    out += "null";
  }
  out += std::string(",\"maximized\":") + (memory.maximized ? "true" : "false") + ",\"background\":";
  out += memory.background ? json::Value(*memory.background).dump() : "null";
  return out + "}";
}

std::optional<WindowMemory> read_window_memory(std::string_view text) {
  auto doc = json::parse_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  WindowMemory memory;
  if (auto it = doc->find("frame"); it != doc->end() && !it->is_null()) {
    if (!it->is_object()) return std::nullopt;
    for (const char* key : {"x", "y", "width", "height"})
      if (!it->contains(key)) return std::nullopt;
    auto x = whole<std::int32_t>(it->at("x")), y = whole<std::int32_t>(it->at("y"));
    auto w = whole<std::uint32_t>(it->at("width")), h = whole<std::uint32_t>(it->at("height"));
    if (!x || !y || !w || !h) return std::nullopt;
    memory.frame = Frame{*x, *y, *w, *h};
  }
  if (auto it = doc->find("maximized"); it != doc->end()) {
    if (!it->is_boolean()) return std::nullopt;
    memory.maximized = it->get<bool>();
  }
  if (auto it = doc->find("background"); it != doc->end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    memory.background = it->get<std::string>();
  }
  return memory;
}

std::optional<WindowMemory> load_window_memory(const std::filesystem::path& path) {
  auto text = api::read_file(path);
  if (!text) return std::nullopt;
  return read_window_memory(*text);
}

std::optional<FittedFrame> fit_frame_to_monitors(const Frame& f, const std::vector<platform::Monitor>& monitors,
                                                 std::uint32_t min_width, std::uint32_t min_height) {
  const std::int64_t x = f.x, y = f.y, w = f.width, h = f.height;
  const std::int64_t strip = std::min<std::int64_t>(h, 32);
  std::optional<std::size_t> best;
  std::int64_t best_area = -1;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const auto& a = monitors[i].work_area;
    const std::int64_t ax = a.x, ay = a.y, aw = std::max(0, a.width), ah = std::max(0, a.height);
    const std::int64_t across = std::max<std::int64_t>(0, std::min(ax + aw, x + w) - std::max(ax, x));
    const std::int64_t down = std::max<std::int64_t>(0, std::min(ay + ah, y + strip) - std::max(ay, y));
    if (across < std::min<std::int64_t>(w, 160) || down < strip) continue;
    if (across * down >= best_area) {  // a tie goes to the later monitor
      best_area = across * down;
      best = i;
    }
  }
  if (!best) return std::nullopt;
  const auto& m = monitors[*best];
  const auto& a = m.work_area;
  const double s = m.scale_factor;
  const std::int64_t aw = std::max(0, a.width), ah = std::max(0, a.height);
  const std::int64_t min_w = std::min<std::int64_t>(round_min(min_width * s), aw);
  const std::int64_t min_h = std::min<std::int64_t>(round_min(min_height * s), ah);
  const std::int64_t width = std::max(min_w, std::min(w, aw)), height = std::max(min_h, std::min(h, ah));
  const std::int64_t nx = std::clamp<std::int64_t>(x, a.x, std::max<std::int64_t>(a.x, a.x + aw - width));
  const std::int64_t ny = std::clamp<std::int64_t>(y, a.y, std::max<std::int64_t>(a.y, a.y + ah - height));
  return FittedFrame{Frame{static_cast<std::int32_t>(nx), static_cast<std::int32_t>(ny),
                           static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
                     s};
}

std::optional<platform::Rgb> parse_hex_colour(std::string_view t) {
  if (t.empty() || t[0] != '#') return std::nullopt;
  t.remove_prefix(1);
  auto digits = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (hex(t[i]) < 0) return false;
    return true;
  };
  if ((t.size() == 3 || t.size() == 4) && digits(3))
    return platform::Rgb{static_cast<std::uint8_t>(hex(t[0]) * 17), static_cast<std::uint8_t>(hex(t[1]) * 17),
                         static_cast<std::uint8_t>(hex(t[2]) * 17)};
  if ((t.size() == 6 || t.size() == 8) && digits(6))
    return platform::Rgb{static_cast<std::uint8_t>(hex(t[0]) * 16 + hex(t[1])),
                         static_cast<std::uint8_t>(hex(t[2]) * 16 + hex(t[3])),
                         static_cast<std::uint8_t>(hex(t[4]) * 16 + hex(t[5]))};
  return std::nullopt;
}

void apply_window_placement(WindowPlaceContext& area, platform::WindowSpec& spec) {
  const auto path = area.data_root / "State" / "window.json";
  // A file that cannot be read means no memory and stays in place (it may well be sound); one read
  // and found invalid is kept for inspection beside itself, so the next write starts afresh.
  const auto read =
      storage::read_start_document<WindowMemory>(path, Clock::system().now_ms(), [](std::string_view text) {
        auto memory = read_window_memory(text);
        return memory ? std::expected<WindowMemory, std::string>(*memory)
                      : std::unexpected(std::string("not a placement"));
      });
  std::optional<WindowMemory> memory;
  if (read) {
    memory = read->value;
    if (read->set_aside)
      log::warn("The window placement was refused and set aside as {}.", read->set_aside->filename().string());
  } else if (read.error().kind == storage::StartDocumentFailure::Kind::unreadable) {
    log::warn("The window placement could not be read ({}); the window opens at its default place.",
              read.error().detail);
  } else {
    log::error("The window placement was refused and could not be set aside.");
  }
  spec.min_size = kMinimumWindowSize;
  spec.size = kDefaultSize;
  if (memory && memory->frame)
    if (auto fitted = fit_frame_to_monitors(*memory->frame, area.desktop.windows().monitors())) {
      const double s = fitted->scale > 0 ? fitted->scale : 1.0;
      spec.position = platform::Point{static_cast<int>(fitted->frame.x / s), static_cast<int>(fitted->frame.y / s)};
      spec.size = {static_cast<int>(fitted->frame.width / s), static_cast<int>(fitted->frame.height / s)};
    }
  spec.maximized = memory && memory->maximized;
  if (memory && memory->background)
    if (auto colour = parse_hex_colour(*memory->background)) spec.background = colour;
  std::lock_guard lock(area.place.m);
  area.place.path = path;
  area.place.memory = memory.value_or(WindowMemory{});
}

void capture_window_frame(WindowPlaceContext& area, const platform::Window& window) {
  if (window.is_minimized().value_or(false)) return;
  const bool maximized = window.is_maximized().value_or(false);
  const auto position = window.outer_position();
  const auto size = window.outer_size();
  if (!maximized && (!position || !size)) return;
  {
    std::lock_guard lock(area.place.m);
    if (!area.place.path) return;
    auto& memory = area.place.memory;
    memory.maximized = maximized;
    // While maximized the frame stays the last normal one, for un-maximizing and the next start.
    if (!maximized)
      memory.frame = Frame{position->x, position->y, static_cast<std::uint32_t>(std::max(0, size->width)),
                           static_cast<std::uint32_t>(std::max(0, size->height))};
  }
  schedule_write(area);
}

void remember_window_background(WindowPlaceContext& area, const std::string& colour) {
  const auto rgb = parse_hex_colour(colour);
  if (!rgb) return;
  if (auto main = area.desktop.windows().window(kMainLabel)) main->set_background(*rgb);
  {
    std::lock_guard lock(area.place.m);
    if (!area.place.path || area.place.memory.background == colour) return;
    area.place.memory.background = colour;
  }
  schedule_write(area);
}

}  // namespace quorin::desktop

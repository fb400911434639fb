#include "shell/preferences/placement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "bridge/trust.h"

namespace quorin::desktop {

namespace {

constexpr double kPanelWidth = 112;
constexpr double kPanelHeight = 44;
constexpr std::int64_t kEdgeGap = 24;  // physical pixels, not scaled
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Rounded half away from zero, held within [lo, hi].
std::int64_t round_within(double v, std::int64_t lo, std::int64_t hi) {
  double r = std::round(v);
  if (!(r >= static_cast<double>(lo))) return lo;  // NaN too
  if (r >= static_cast<double>(hi)) return hi;
  return static_cast<std::int64_t>(r);
}

struct PanelSize {
  std::int64_t width;
  std::int64_t height;
};

PanelSize physical_size(double scale, double factor) {
  constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  return {round_within(kPanelWidth * scale * factor, 0, kU32Max),
          round_within(kPanelHeight * scale * factor, 0, kU32Max)};
}

std::int64_t clamp_i32(std::int64_t v) { return std::clamp(v, kI32Min, kI32Max); }

// Where a remembered position lies on its own monitor, as fractions of that monitor's free room.
std::pair<double, double> position_fractions(const PanelPosition& at, const platform::Monitor& source, double scale) {
  auto size = physical_size(scale, source.scale_factor);
  auto room = [](std::int64_t extent, std::int64_t panel) {
    auto free = extent - panel;
    return static_cast<double>(free < 2 ? 1 : free);
  };
  double fx = static_cast<double>(at.x - source.work_area.x) / room(source.work_area.width, size.width);
  double fy = static_cast<double>(at.y - source.work_area.y) / room(source.work_area.height, size.height);
  return {std::clamp(fx, 0.0, 1.0), std::clamp(fy, 0.0, 1.0)};
}

}  // namespace

void place_overlay_window(platform::Desktop& desktop, const Preferences& p) {
  auto panel = desktop.windows().window(kOverlayLabel);
  if (!panel) return;
  if (p.visibility == "off") panel->show_no_activate(false);
  const platform::Size logical{static_cast<int>(std::lround(kPanelWidth * p.scale)),
                               static_cast<int>(std::lround(kPanelHeight * p.scale))};
  panel->set_size(logical);
  // The page's pill sits inside a see-through border of 3 pixels at scale 1.
  const int inset = static_cast<int>(std::lround(3 * p.scale));
  const platform::Rect pill{inset, inset, std::max(1, logical.width - 2 * inset),
                            std::max(1, logical.height - 2 * inset)};
  panel->set_shape(platform::RoundedRect{pill, pill.height / 2});

  std::optional<platform::Monitor> target;
  if (auto cursor = desktop.windows().cursor_position()) target = desktop.windows().monitor_at(*cursor);
  if (!target) {
    auto at = panel->outer_position();
    auto size = panel->outer_size();
    if (at && size) target = desktop.windows().monitor_at({at->x + size->width / 2, at->y + size->height / 2});
  }
  if (!target) return;
  const auto& area = target->work_area;
  auto size = physical_size(p.scale, target->scale_factor);
  std::int64_t room_x = std::clamp<std::int64_t>(area.width - size.width, 0, kI32Max);
  std::int64_t room_y = std::clamp<std::int64_t>(area.height - size.height, 0, kI32Max);

  std::int64_t offset_x = room_x / 2;
  std::int64_t y = area.y + room_y - kEdgeGap;
  if (p.placement == "top") {
    y = area.y + kEdgeGap;
  } else if (p.placement == "remembered" && p.position) {
    if (auto source = desktop.windows().monitor_at({p.position->x, p.position->y})) {
      auto [fx, fy] = position_fractions(*p.position, *source, p.scale);
      offset_x = round_within(fx * static_cast<double>(room_x), kI32Min, kI32Max);
      y = clamp_i32(area.y + round_within(fy * static_cast<double>(room_y), kI32Min, kI32Max));
    }
  }
  std::int64_t x = std::clamp<std::int64_t>(area.x + offset_x, area.x, area.x + room_x);
  y = std::clamp<std::int64_t>(y, area.y, area.y + room_y);
  panel->move_to({static_cast<int>(clamp_i32(x)), static_cast<int>(clamp_i32(y))});
}

bool window_contains_point(const platform::Window& window, double x, double y) {
  auto at = window.outer_position();
  auto size = window.outer_size();
  if (!at || !size) return false;
  double left = at->x, top = at->y;
  return left <= x && x < left + size->width && top <= y && y < top + size->height;
}

}  // namespace quorin::desktop

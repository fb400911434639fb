#include "shell/tray/tray_mark.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "lib/product.h"

namespace quorin::desktop {

namespace {

constexpr std::array<double, 7> kBarHeights{0.198, 0.385, 0.658, 1.0, 0.608, 0.368, 0.19};
constexpr std::array<std::uint8_t, 3> kBar{178, 91, 41};
constexpr std::array<std::uint8_t, 3> kRecordingBadge{229, 72, 77};
constexpr std::array<std::uint8_t, 3> kFailedBadge{245, 165, 36};

// Halves away from zero, saturating at 0 on the way to unsigned.
std::uint32_t round_u(double v) {
  double r = std::round(v);
  if (!(r > 0)) return 0;
  return r >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(r);
}

struct Bar {
  double x, y, w, h;
};

// Whether the point lies in the pill of the bar (a rectangle whose corner radius is half its
// smaller side).
bool in_pill(const Bar& b, double sx, double sy) {
  if (sx < b.x || sx > b.x + b.w || sy < b.y || sy > b.y + b.h) return false;
  const double r = std::min(b.w, b.h) / 2;
  const double cx = std::clamp(sx, b.x + r, b.x + b.w - r), cy = std::clamp(sy, b.y + r, b.y + b.h - r);
  return std::hypot(sx - cx, sy - cy) <= r;
}

std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); }

}  // namespace

std::vector<std::uint8_t> render_tray_mark(std::uint32_t requested, TrayMark mark) {
  const std::uint32_t p = std::clamp<std::uint32_t>(requested, 8, 256);
  const std::uint32_t margin = round_u(0.08 * p);
  const std::uint32_t s = p - 2 * margin;
  const std::uint32_t v = std::min(round_u(s / 10.74025974025974), s / 7);
  std::uint32_t n = v == 0 ? 1 : v;
  std::uint32_t gap = std::max<std::uint32_t>(round_u(n * 0.6233766233766234), 1);
  while (gap >= 2 && 7 * n + 6 * gap > s) --gap;
  if (v >= 2 && 7 * n + 6 * gap > s) {
    while (true) {
      --n;
      gap = std::min(gap, std::max<std::uint32_t>(round_u(n * 0.6233766233766234), 1));
      if (n < 2 || 7 * n + 6 * gap <= s) break;
    }
  }
  const std::uint32_t left = (p - 6 * gap - 7 * n) >> 1;
  std::array<Bar, 7> bars{};
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const std::uint32_t h = std::max<std::uint32_t>(round_u(s * kBarHeights[i]), 1);
    bars[i] = {static_cast<double>(left + i * (n + gap)), static_cast<double>((p - h) >> 1), static_cast<double>(n),
               static_cast<double>(h)};
  }

  const bool badge = mark == 1 || mark == 3;
  const auto& badge_colour = mark == 1 ? kRecordingBadge : kFailedBadge;
  const double centre = p - 0.2 * p, dot_r = 0.4 * p * 0.5, cut_r = dot_r + std::max(p / 16.0, 1.0);

  std::vector<std::uint8_t> out(static_cast<std::size_t>(p) * p * 4, 0);
  for (std::uint32_t row = 0; row < p; ++row) {
    for (std::uint32_t col = 0; col < p; ++col) {
      std::array<int, 7> inside{};
      // Only the bars whose box reaches this pixel can cover any of its samples.
      std::array<bool, 7> near{};
      for (std::size_t i = 0; i < bars.size(); ++i)
        near[i] = bars[i].x <= col + 1 && bars[i].x + bars[i].w >= col && bars[i].y <= row + 1 &&
                  bars[i].y + bars[i].h >= row;
      int cut = 0, dot = 0;
      for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
          const double sx = col + (a + 0.5) / 8, sy = row + (b + 0.5) / 8;
          for (std::size_t i = 0; i < bars.size(); ++i)
            if (near[i]) inside[i] += in_pill(bars[i], sx, sy);
          if (badge) {
            const double d = std::hypot(sx - centre, sy - centre);
            cut += d <= cut_r;
            dot += d <= dot_r;
          }
        }
      double t = 0;
      for (std::size_t i = 0; i < bars.size(); ++i) {
        const double weight = mark == 2 && i % 2 == 1 ? 0.45 : 1.0;
        t += weight * inside[i] / 64.0;
      }
      auto* px = &out[(static_cast<std::size_t>(row) * p + col) * 4];
      if (!badge) {
        if (t <= 0) continue;
        px[0] = kBar[0], px[1] = kBar[1], px[2] = kBar[2];
        px[3] = channel(t * 255);
        continue;
      }
      const double cutf = cut / 64.0, dotf = dot / 64.0;
      const double tp = t * (1 - cutf);
      const double alpha = tp * (1 - dotf) + dotf;
      if (alpha <= 0) continue;
      for (int c = 0; c < 3; ++c) px[c] = channel((tp * kBar[c] * (1 - dotf) + badge_colour[c] * dotf) / alpha);
      px[3] = channel(alpha * 255);
    }
  }
  return out;
}

std::uint32_t tray_icon_size(std::optional<double> scale) {
  if (!scale || !std::isfinite(*scale)) return 16;
  const double size = std::round(16 * *scale);
  return static_cast<std::uint32_t>(std::clamp(size, 16.0, 64.0));
}

std::string_view tray_mark_tooltip(TrayMark mark) {
  switch (mark) {
    case 1:
      return with_product_name<"{product} — recording">;
    case 2:
      return with_product_name<"{product} — transcribing">;
    case 3:
      return with_product_name<"{product} — the last dictation failed">;
    default:
      return kProductName;
  }
}

}  // namespace quorin::desktop

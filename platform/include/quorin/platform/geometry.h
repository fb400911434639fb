#pragma once
// Screen geometry in physical pixels.

namespace quorin::platform {

struct Point {
  int x{0};
  int y{0};
};
struct Size {
  int width{0};
  int height{0};
};
struct Rect {
  int x{0};
  int y{0};
  int width{0};
  int height{0};
};

// A rectangle with rounded corners of that radius.
struct RoundedRect {
  Rect area;
  int radius{0};
};

// A monitor: its work area (the screen less panels and task bars) in physical pixels, and its
// physical pixels per logical pixel.
struct Monitor {
  Rect work_area;
  double scale_factor{1.0};
};

}  // namespace quorin::platform

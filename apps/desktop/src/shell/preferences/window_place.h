#pragma once
// The main window reopens where the user left it: its last normal frame, whether it was
// maximized and the theme's window colour, kept in "State/window.json". The remembered frame is
// fitted to the monitors of this start, so a window left on a monitor that has gone comes back
// usable. Moves are written once they settle, 600 ms after the last one.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "quorin/platform/desktop.h"
#include "shell/core/scheduler.h"

namespace quorin::desktop {

// Physical pixels: the outer left and top edge, the inner width and height.
struct Frame {
  std::int32_t x{0}, y{0};
  std::uint32_t width{0}, height{0};
  bool operator==(const Frame&) const = default;
};

struct WindowMemory {
  std::optional<Frame> frame;
  bool maximized{false};
  std::optional<std::string> background;
  bool operator==(const WindowMemory&) const = default;
};

// The remembered placement: empty until the start-up has applied it.
struct WindowPlacement {
  std::mutex m;
  std::optional<std::filesystem::path> path;
  WindowMemory memory;
  std::atomic<std::uint64_t> changes{0};
};

std::string to_json_text(const WindowMemory& memory);
// Strict: a repeated key, a wrong type or a number out of range makes the whole document invalid.
std::optional<WindowMemory> read_window_memory(std::string_view text);
std::optional<WindowMemory> load_window_memory(const std::filesystem::path& path);

// The main window's smallest inner size, logical pixels: the width its pages reflow to, so that it
// fits a tiling desktop's narrow tile, and the height at which the settings still show a section.
inline constexpr platform::Size kMinimumWindowSize{480, 400};

struct FittedFrame {
  Frame frame;
  double scale{1.0};
};
std::optional<FittedFrame> fit_frame_to_monitors(const Frame& frame, const std::vector<platform::Monitor>& monitors,
                                                 std::uint32_t min_width = kMinimumWindowSize.width,
                                                 std::uint32_t min_height = kMinimumWindowSize.height);

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa"; the alpha is not read.
std::optional<platform::Rgb> parse_hex_colour(std::string_view text);

// What the placement's work reaches, bound by the composition root (startup/shell.h); writes wait
// on the scheduler so that a drag writes once.
struct WindowPlaceContext {
  platform::Desktop& desktop;
  Scheduler& scheduler;
  const std::filesystem::path& data_root;
  WindowPlacement& place;
};

// Start-up: the main window's spec gets the remembered (fitted) place, size, maximized flag and
// background; the placement is remembered from then on.
void apply_window_placement(WindowPlaceContext& area, platform::WindowSpec& spec);
// A moved or resized main window.
void capture_window_frame(WindowPlaceContext& area, const platform::Window& window);
// The theme's window colour: applied to the main window at once and remembered.
void remember_window_background(WindowPlaceContext& area, const std::string& colour);

}  // namespace quorin::desktop

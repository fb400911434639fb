#pragma once
// The tray icon's picture, drawn in code: seven rounded bars of a waveform, dimmed while
// transcribing, with a red or amber badge while recording or after a failure.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quorin::desktop {

// 0 ready or starting, 1 recording, 2 transcribing, 3 failed.
using TrayMark = std::uint8_t;

// RGBA bytes of a size x size picture (size clamped to 8..256), rows top down.
std::vector<std::uint8_t> render_tray_mark(std::uint32_t size, TrayMark mark);
// 16 px times the primary monitor's scale, 16..64; 16 when the scale is unknown.
std::uint32_t tray_icon_size(std::optional<double> scale);
std::string_view tray_mark_tooltip(TrayMark mark);

}  // namespace quorin::desktop

#pragma once
// The product's name as the desktop shows it: window and dialog titles, the tray's tooltip.
namespace quorin::desktop {

inline constexpr const char* kProductName = "Velloran Dictate";

}  // namespace quorin::desktop

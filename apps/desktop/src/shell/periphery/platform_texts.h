#pragma once
// Sentences that name the platform the program runs on, kept together: a build for another
// platform has its own table.
#include "lib/product.h"

namespace quorin::desktop::platform_texts {

inline constexpr const char* kKeyProtection = "It will be protected for this user.";
// The key dialog names its one field "API key".
inline constexpr const char* kKeyEntry = "API key.";
inline constexpr const char* kStartAtLogin = "Start at login";
inline constexpr const char* kAccessibilitySetup = with_product_name<
    "Accessibility setup is in your desktop's settings: turn on assistive technologies (the "
    "AT-SPI accessibility bus), then restart {product}.">;

}  // namespace quorin::desktop::platform_texts

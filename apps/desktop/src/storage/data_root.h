#pragma once
// Where the user's data lives when no "--user-root" is given.
#include <filesystem>
#include <string_view>

#include "storage/storage_error.h"

namespace quorin::desktop::storage {

inline constexpr std::string_view kUserDataUnavailable = "User data directory unavailable.";

// $XDG_DATA_HOME/VarnexQuorin, else ~/.local/share/VarnexQuorin. A relative XDG_DATA_HOME is
// ignored as the base-directory rules ask; without a usable HOME there is no default.
StoreResult<std::filesystem::path> default_data_root();

}  // namespace quorin::desktop::storage

#pragma once
// The shell's storage failures are whole sentences the page shows unchanged. The causes are
// dropped on purpose: the one text promises that saved audio is retained, nothing more.
#include <string>
#include <string_view>
#include <system_error>

#include "lib/result.h"

namespace quorin::desktop::storage {

template <class T>
using StoreResult = Result<T, std::string>;

inline constexpr std::string_view kStorageFailed = "Recording storage failed; saved audio is retained.";

inline std::string storage_error() { return std::string(kStorageFailed); }
inline std::string storage_io_error(const std::error_code&) { return storage_error(); }
inline std::string storage_json_error(std::string_view) { return storage_error(); }

inline std::unexpected<std::string> storage_failure() { return std::unexpected(storage_error()); }

}  // namespace quorin::desktop::storage

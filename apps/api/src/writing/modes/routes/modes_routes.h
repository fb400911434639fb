#pragma once
// The writing modes' routes: the modes document (read, export, save, built-in defaults), the text
// models a mode may choose, the mode preview, a recording's mode, and a job's mode processing.
// Every route reads its body within one limit and reaches the mode store through one source.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib/router.h"
#include "writing/modes/store/mode_store.h"

namespace quorin::api::modes {

inline constexpr std::uint64_t kModesBodyLimit = 262'144;

// The mode store the routes work on.
using ModeStoreSource = std::function<ApiResult<std::shared_ptr<FileModeStore>>()>;
// The text models a mode may choose, as they stand now.
using TextModelOptionsSource = std::function<std::vector<TextModelOption>()>;

Router modes_routes(ModeStoreSource store, TextModelOptionsSource options);

}  // namespace quorin::api::modes

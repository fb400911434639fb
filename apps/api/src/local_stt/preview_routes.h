#pragma once
#include "lib/router.h"

namespace quorin::api {

// Provisional transcription previews.
Router preview_routes();

}  // namespace quorin::api

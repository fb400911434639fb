#pragma once
#include "lib/router.h"

namespace quorin::api {

// Transcription settings and setup routes.
Router settings_routes();

}  // namespace quorin::api

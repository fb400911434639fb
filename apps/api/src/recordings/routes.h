#pragma once
#include "lib/router.h"

namespace quorin::api {

// Recording and upload routes under /api/v1/recordings.
Router recordings_router();

}  // namespace quorin::api

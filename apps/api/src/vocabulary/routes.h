#pragma once
#include "lib/router.h"

namespace quorin::api {

// The vocabulary document route.
Router vocabulary_routes();

}  // namespace quorin::api

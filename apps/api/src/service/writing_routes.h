#pragma once
#include "lib/router.h"

namespace quorin::api {

// Clean-up, local text model, writing-mode and custom model routes.
Router writing_routes();

}  // namespace quorin::api

#pragma once
// The local text model routes: the status report, the processor preference, and the download,
// cancel, verify and delete actions on a model's weights. Each success answers with the report.
#include "lib/router.h"

namespace quorin::api {

Router local_text_routes();

}  // namespace quorin::api

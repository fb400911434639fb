#pragma once
// The local text model routes: the status report, the processor preference, and the download,
// cancel, verify and delete actions on a model's weights. Each success answers with the report.
#include <functional>
#include <memory>

#include "lib/router.h"
#include "writing/local_text/state.h"

namespace quorin::api {

// What the routes reach: the local text models' state, and the refusal of a change to a model's
// files while a dictation records.
struct LocalTextRoutesSource {
  std::function<ApiResult<std::shared_ptr<LocalTextState>>()> state;
  std::function<ApiResult<void>()> require_no_recording;
};

Router local_text_routes(LocalTextRoutesSource source);

}  // namespace quorin::api

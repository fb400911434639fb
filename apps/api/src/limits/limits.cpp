#include "limits/limits.h"

namespace quorin::api {

ApiResult<Limits> load_limits() { return service_config()->limits; }

}  // namespace quorin::api

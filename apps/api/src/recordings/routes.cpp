#include "recordings/routes.h"

namespace quorin::api {

Router recordings_router() { return Router(); }

}  // namespace quorin::api

#include "local_stt/preview_routes.h"

namespace quorin::api {

Router preview_routes() { return Router(); }

}  // namespace quorin::api

#include "cleanup/routes.h"

namespace quorin::api {

Router cleanup_routes() { return Router(); }

}  // namespace quorin::api

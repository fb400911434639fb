#include "vocabulary/routes.h"

namespace quorin::api {

Router vocabulary_routes() { return Router(); }

}  // namespace quorin::api

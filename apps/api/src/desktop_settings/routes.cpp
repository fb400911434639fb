#include "desktop_settings/routes.h"

namespace quorin::api {

Router settings_routes() { return Router(); }

}  // namespace quorin::api

#include "desktop_settings/model_catalog.h"

namespace quorin::api {

const std::vector<LocalModelEntry>& local_model_catalog() {
  static const std::vector<LocalModelEntry> catalog;
  return catalog;
}

}  // namespace quorin::api

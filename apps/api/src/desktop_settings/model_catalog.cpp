#include "desktop_settings/model_catalog.h"

#include "desktop_settings/catalog.h"

namespace quorin::api {

const std::vector<LocalModelEntry>& local_model_catalog() {
  static const std::vector<LocalModelEntry> entries = [] {
    std::vector<LocalModelEntry> list;
    for (const auto& m : speech_catalog()) list.push_back({m.id, m.input_languages, m.notes});
    return list;
  }();
  return entries;
}

}  // namespace quorin::api

#pragma once
#include <string_view>

namespace quorin::api {

// "application/json" or "application/<anything>+json", parameters allowed, any letter case.
bool is_json_media_type(std::string_view content_type);

}  // namespace quorin::api

#pragma once
#include <string_view>

namespace quorin::api {

// True for exactly the capture and import marks that a trimmed latency attempt keeps.
bool is_latency_stage_name(std::string_view name) noexcept;

}  // namespace quorin::api

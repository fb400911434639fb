#pragma once
// The refusal the fakes answer with, as the service's ports refuse.
#include <string>

#include "lib/api_error.h"

namespace quorin::desktop::testing {

inline api::ApiError refused(api::ErrorCode code, std::string message) {
  return api::ApiError::permanent(code, std::move(message));
}

}  // namespace quorin::desktop::testing

#pragma once
// A record field that keeps a UUID as its text.
#include <string>

#include "lib/record.h"
#include "recordings/record.h"

namespace quorin::api {

inline std::string uuid_text(const Uuid& id) { return id.str(); }
using UuidCodec = json::ValueCodec<Uuid, read_uuid, uuid_text>;

}  // namespace quorin::api

#include "jobs/mode_ports.h"

namespace quorin::api {

ApiError mode_store_unavailable_error() {
  return ApiError::transient(ErrorCode::storage_failed,
                             "Mode storage is unavailable. Existing recordings and transcripts are retained.");
}

ApiError mode_snapshot_unavailable_error() {
  return ApiError::transient(ErrorCode::storage_failed,
                             "Mode snapshot storage is unavailable. Saved audio and transcripts are retained.");
}

}  // namespace quorin::api

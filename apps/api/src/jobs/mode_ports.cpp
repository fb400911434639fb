#include "jobs/mode_ports.h"

namespace quorin::api {

ApiError mode_store_unavailable_error() {
  return ApiError::make(ErrorCode::storage_failed,
                        "Mode storage is unavailable. Existing recordings and transcripts are retained.", true);
}

ApiError mode_snapshot_unavailable_error() {
  return ApiError::make(ErrorCode::storage_failed,
                        "Mode snapshot storage is unavailable. Saved audio and transcripts are retained.", true);
}

}  // namespace quorin::api

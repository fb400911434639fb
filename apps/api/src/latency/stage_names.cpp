#include "latency/stage_names.h"

namespace quorin::api {

bool is_latency_stage_name(std::string_view n) noexcept {
  // Dispatch on the length first; at most two fixed comparisons follow.
  switch (n.size()) {
    case 11:
      return n == "first_audio";
    case 13:
      return n == "stop_accepted" || n == "audio_durable";
    case 14:
      return n == "audio_imported";
    case 15:
      return n == "start_requested" || n == "capture_started";
    case 16:
      return n == "shortcut_pressed";
    case 17:
      return n == "capture_requested" || n == "first_audio_saved";
    case 22:
      return n == "audio_import_requested" || n == "import_budget_acquired";
    case 23:
      return n == "import_budget_requested";
    case 26:
      return n == "audio_import_lock_acquired";
    default:
      return false;
  }
}

}  // namespace quorin::api

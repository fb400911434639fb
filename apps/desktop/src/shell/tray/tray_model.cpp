#include "shell/tray/tray_model.h"

namespace quorin::desktop {

TrayMark tray_mark_of(TrayStatus status) {
  switch (status) {
    case TrayStatus::Opening:
    case TrayStatus::Capturing:
      return 1;
    case TrayStatus::Working:
      return 2;
    case TrayStatus::Failed:
      return 3;
    default:
      return 0;
  }
}

DerivedStatus derive_tray_status(const TrayStatusInputs& in) {
  using enum TrayStatus;
  const bool r = in.recording, p = in.start_pending;
  if (!in.message) return {r ? Capturing : Starting, false};
  const auto& m = *in.message;
  const auto saved = m.is_object() ? m.find("audio_saved") : m.end();
  const bool audio_saved = m.is_object() && saved != m.end() && saved->is_boolean() && saved->get<bool>();
  const auto state_it = m.is_object() ? m.find("state") : m.end();
  if (!m.is_object() || state_it == m.end() || !state_it->is_string())
    return {r ? Capturing : p ? Opening : Ready, audio_saved};
  const auto& state = state_it->get_ref<const std::string&>();
  const json::Value session = m.contains("session_id") ? m.at("session_id") : json::Value();
  auto status = [&]() -> TrayStatus {
    if (r || state == "capturing") return Capturing;
    if (state == "requesting" || p) return Opening;
    if (state == "error") return in.dismissed && *in.dismissed == session ? Ready : Failed;
    if (state == "transcribing")
      return session.is_string() && in.delivered && in.delivered(session.get<std::string>()) ? Ready : Working;
    if (state == "saving" || state == "queued") return Working;
    return Ready;
  }();
  return {status, audio_saved};
}

std::vector<MicrophoneChoice> build_microphone_choices(const std::vector<MicrophoneDevice>& devices,
                                                       const std::optional<std::string>& saved_id) {
  std::vector<MicrophoneChoice> out{{"System default", std::nullopt, !saved_id}};
  bool found = false;
  for (const auto& d : devices) {
    const bool selected = saved_id && *saved_id == d.id;
    found = found || selected;
    out.push_back({d.label, d.id, selected});
  }
  if (saved_id && !found) out.push_back({*saved_id + " (unavailable)", saved_id, true});
  return out;
}

}  // namespace quorin::desktop

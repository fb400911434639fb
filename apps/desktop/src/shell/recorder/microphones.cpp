#include "shell/recorder/microphones.h"

#include "lib/store.h"
#include "storage/atomic_json.h"

namespace quorin::desktop {

namespace fs = std::filesystem;

std::expected<Selection, std::string> parse_selection(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value || !(value->is_object() || value->is_array())) return std::unexpected(kInvalidChoice);
  if (value->is_array() && (value->empty() || value->size() > 2)) return std::unexpected(kInvalidChoice);
  // Keys of other versions are ignored.
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end();) {
      if (it.key() == "device_id" || it.key() == "prefer_built_in")
        ++it;
      else
        it = value->erase(it);
    }
  }
  json::ObjectReader reader(*value, "microphone choice", {"device_id", "prefer_built_in"}, true, 1);
  Selection choice;
  if (const auto* id = reader.get("device_id")) {
    if (id->is_string())
      choice.device_id = id->get<std::string>();
    else if (!id->is_null())
      reader.fail("device_id");
  }
  if (const auto* prefer = reader.get("prefer_built_in")) {
    if (prefer->is_boolean())
      choice.prefer_built_in = prefer->get<bool>();
    else
      reader.fail("prefer_built_in");
  }
  if (!reader.finish()) return std::unexpected(kInvalidChoice);
  return choice;
}

std::expected<Selection, std::string> read_microphone_choice(const fs::path& folder) {
  auto text = api::read_file(folder / kMicrophoneFile);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return Selection{};
    return std::unexpected(kCannotReadChoice);
  }
  return parse_selection(*text);
}

std::expected<void, std::string> write_microphone_choice(const fs::path& folder, const Selection& choice) {
  json::Value doc = json::Value::object();
  doc["device_id"] = choice.device_id ? json::Value(*choice.device_id) : json::Value(nullptr);
  doc["prefer_built_in"] = choice.prefer_built_in;
  if (!storage::write_json_atomic(folder / kMicrophoneFile, doc)) return std::unexpected(kCannotSaveChoice);
  return {};
}

std::expected<MicrophoneState, std::string> enumerate_microphones(platform::AudioCapture* capture,
                                                                  const fs::path& folder) {
  auto devices = capture ? capture->input_devices() : std::unexpected(std::string(kCannotListMicrophones));
  if (!devices) return std::unexpected(kCannotListMicrophones);
  MicrophoneState state;
  for (const auto& d : *devices) {
    bool seen = false;
    for (const auto& m : state.devices) seen = seen || m.id == d.name;
    if (!seen) state.devices.push_back({d.name, d.name});
  }
  auto choice = read_microphone_choice(folder);
  if (!choice) return std::unexpected(choice.error());
  state.selected_id = choice->device_id;
  return state;
}

std::expected<platform::AudioDevice, std::string> resolve_microphone(platform::AudioCapture* capture,
                                                                     const std::optional<std::string>& name) {
  if (!name) {
    auto device = capture ? capture->default_input() : std::nullopt;
    if (!device) return std::unexpected(kNoDefaultMicrophone);
    return *device;
  }
  auto devices = capture ? capture->input_devices() : std::unexpected(std::string(kCannotListForResolve));
  if (!devices) return std::unexpected(kCannotListForResolve);
  std::optional<platform::AudioDevice> found;
  for (const auto& d : *devices) {
    if (d.name != *name) continue;
    if (found) return std::unexpected(kMicrophoneAmbiguous);
    found = d;
  }
  if (!found) return std::unexpected(kMicrophoneMissing);
  return *found;
}

json::Value microphone_state_json(const MicrophoneState& state) {
  json::Value devices = json::Value::array();
  for (const auto& d : state.devices) {
    json::Value device = json::Value::object();
    device["id"] = d.id;
    device["label"] = d.label;
    devices.push_back(std::move(device));
  }
  json::Value out = json::Value::object();
  out["devices"] = std::move(devices);
  out["selected_id"] = state.selected_id ? json::Value(*state.selected_id) : json::Value(nullptr);
  out["prefer_built_in"] = state.prefer_built_in ? json::Value(*state.prefer_built_in) : json::Value(nullptr);
  return out;
}

}  // namespace quorin::desktop

#include "latency/allow_lists.h"

#include <array>

#include "desktop_settings/catalog.h"

namespace quorin::api {

namespace {

using namespace std::string_view_literals;

constexpr std::array kModeTexts{"regular"sv, "super"sv, "command"sv};
constexpr std::array kBackendTexts{"cpu"sv, "cuda"sv, "metal"sv, "vulkan"sv};
constexpr std::array kMicrophoneTexts{"built_in_for_bluetooth"sv};
constexpr std::array kCloudUploadTexts{"prepared_16k_mono"sv, "original"sv};
constexpr std::array kPreviewRetentionTexts{"quiet_tail"sv, "window_changed"sv, "final_window_matches"sv,
                                            "tail_not_proven_quiet"sv};
constexpr std::array kDraftMissTexts{"disabled"sv, "interrupted"sv, "no_candidate"sv, "input_changed"sv,
                                     "settings_changed"sv};
constexpr std::array kDraftReuseMatchTexts{"exact"sv, "sentence_ending"sv};
constexpr std::array kDraftFailedTexts{"using_original"sv};
// How the panel learned of a state; its timing code reports it for both panel states.
constexpr std::array kPanelViaTexts{"event"sv, "sync"sv};

constexpr DetailSpec counter(std::string_view n) { return {n, DetailKind::counter, {}}; }
constexpr DetailSpec number(std::string_view n) { return {n, DetailKind::number, {}}; }
constexpr DetailSpec flag(std::string_view n) { return {n, DetailKind::flag, {}}; }
template <std::size_t N>
constexpr DetailSpec text(std::string_view n, const std::array<std::string_view, N>& values) {
  return {n, DetailKind::text, values};
}

constexpr std::array kSpecs{
    counter("inference_calls"),
    counter("preview_inference_calls"),
    counter("final_inference_calls"),
    counter("recognition_cache_hits"),
    counter("mode_draft_requests"),
    counter("mode_release_draft_requests"),
    number("audio_ctx"),
    number("final_window_ms"),
    number("preview_tail_ms_at_stop"),
    number("prepared_bytes"),
    number("committed_bytes_at_final"),
    number("silence_input_bytes"),
    number("silence_output_bytes"),
    number("silence_input_ms"),
    number("silence_output_ms"),
    number("silence_removed_ms"),
    number("silence_prepare_ms"),
    number("cloud_upload_bytes"),
    number("mode_draft_interval_ms"),
    number("mode_draft_age_ms"),
    number("mode_draft_input_bytes"),
    number("mode_final_input_bytes"),
    number("mode_draft_shared_prefix_bytes"),
    text("mode", kModeTexts),
    text("model", kBuiltinModels),
    text("backend", kBackendTexts),
    text("microphone", kMicrophoneTexts),
    text("cloud_upload", kCloudUploadTexts),
    text("preview_retention", kPreviewRetentionTexts),
    text("mode_draft_miss", kDraftMissTexts),
    text("mode_draft_reuse_match", kDraftReuseMatchTexts),
    text("mode_draft_failed", kDraftFailedTexts),
    text("panel_listening_via", kPanelViaTexts),
    text("panel_opening_via", kPanelViaTexts),
    flag("no_timestamps"),
};

}  // namespace

const DetailSpec* find_latency_detail(std::string_view name) noexcept {
  for (const auto& spec : kSpecs)
    if (spec.name == name) return &spec;
  return nullptr;
}

std::optional<std::string_view> allowed_latency_text(const DetailSpec& spec, std::string_view value) noexcept {
  for (auto allowed : spec.texts)
    if (allowed == value) return allowed;
  return std::nullopt;
}

}  // namespace quorin::api

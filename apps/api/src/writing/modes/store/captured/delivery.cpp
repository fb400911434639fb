#include "writing/modes/store/captured/delivery.h"

#include "lib/log.h"
#include "lib/store.h"
#include "lib/text.h"
#include "vocabulary/apply.h"
#include "writing/modes/store/captured/captured_mode.h"
#include "writing/modes/store/captured/live_processing.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxAppScalars = 80;
constexpr auto kDeliveryPoll = std::chrono::milliseconds(100);

// The first 80 Unicode scalar values, untrimmed; none when blank.
std::optional<std::string> receipt_app(const std::optional<std::string>& app) {
  if (!app) return std::nullopt;
  std::size_t end = 0;
  for (std::size_t scalars = 0; end < app->size() && scalars < kMaxAppScalars; ++scalars) {
    ++end;
    while (end < app->size() && (static_cast<unsigned char>((*app)[end]) & 0xC0) == 0x80) ++end;
  }
  std::string cut = app->substr(0, end);
  if (is_blank_text(cut)) return std::nullopt;
  return cut;
}

// A small per-job file; a damaged one is set aside and read as missing, as every damaged
// document of one item is.
template <class Read>
auto read_job_file(FileModeStore& store, const fs::path& path, Read read)
    -> ApiResult<std::optional<typename std::invoke_result_t<Read, const json::Value&>::value_type>> {
  using T = typename std::invoke_result_t<Read, const json::Value&>::value_type;
  auto text = read_file(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<T>{};
    return std::unexpected(storage_io_error(text.error()));
  }
  auto value = json::parse_strict(*text);
  auto record = value ? read(*value) : std::unexpected(value.error());
  if (record) return std::optional<T>(std::move(*record));
  if (!set_aside_damaged(path, store.clock().now_ms())) return std::unexpected(storage_json_error(record.error()));
  log::warn("Mode file {} of a job could not be read and was set aside.", path.filename().string());
  return std::optional<T>{};
}

Result<Uuid, std::string> read_selected(const json::Value& v) {
  auto id = v.is_string() ? Uuid::parse(v.get_ref<const std::string&>()) : std::nullopt;
  if (!id) return std::unexpected(std::string("not a JSON string holding a UUID"));
  return *id;
}

void write_attempt_or_null(json::Writer& w, const std::optional<ProcessingAttempt>& a) {
  if (a)
    write(w, *a);
  else
    w.null();
}

}  // namespace

void write(json::Writer& w, const LiveProcessing& live) {
  w.begin_object().member("bound", live.bound).key("attempt");
  write_attempt_or_null(w, live.attempt);
  w.key("selected_attempt");
  write_attempt_or_null(w, live.selected_attempt);
  w.key("delivery");
  if (live.delivery)
    write(w, *live.delivery);
  else
    w.null();
  w.end_object();
}

ApiResult<LiveProcessing> read_live_processing(FileModeStore& store, const Uuid& job_id) {
  auto job = TRY(load_mode_job(store, job_id));
  LiveProcessing live;
  live.bound = TRY(read_captured_mode(store, job.request.recording_id)).has_value();
  auto records = TRY(recover_mode_operations(store, job_id));
  auto find = [&](const Uuid& id) -> std::optional<ProcessingAttempt> {
    auto it = std::ranges::find(records, id, &ProcessingAttempt::id);
    if (it == records.end()) return std::nullopt;
    return *it;
  };
  live.attempt = find(job_id);
  const auto folder = store.dir() / job_id.str();
  if (auto selected = TRY(read_job_file(store, folder / "selected", read_selected)))
    live.selected_attempt = find(*selected);
  live.delivery = TRY(read_job_file(store, folder / "delivery", DeliveryReceipt::from_json));
  return live;
}

ApiResult<void> record_delivery_receipt(FileModeStore& store, const Uuid& job_id, const PasteFacts& facts) {
  auto held = store.lock();
  const auto path = attempt_path(store.dir(), job_id, job_id);
  auto record = TRY(read_store_record<ProcessingAttempt>(path));
  const auto& d = record.diagnostics;
  DeliveryReceipt receipt{
      record.id,    d.original_used,        d.fallback_used,           d.selected_model,      facts.copied,
      facts.pasted, store.clock().now_ms(), facts.stop_to_delivery_ms, receipt_app(facts.app)};
  record.diagnostics.delivery = receipt;
  TRY(write_store_json(path, record));
  return write_store_json(path.parent_path() / "delivery", receipt);
}

void write(json::Writer& w, const DeliveryResult& r) {
  w.begin_object()
      .member("text", r.text)
      .member("original_used", r.original_used)
      .member("fallback_used", r.fallback_used)
      .key("selected_model");
  write_selection_or_null(w, r.selected_model);
  w.key("notice");
  if (r.notice)
    w.value(*r.notice);
  else
    w.null();
  w.end_object();
}

DeliveryResult delivery_result(std::string text, const LiveProcessing& live) {
  DeliveryResult result;
  result.text = std::move(text);
  if (live.attempt) {
    const auto& d = live.attempt->diagnostics;
    result.original_used = d.original_used;
    result.fallback_used = d.fallback_used;
    result.selected_model = d.selected_model;
  }
  if (result.original_used) result.notice = kOriginalNotice;
  return result;
}

ApiResult<DeliveryResult> await_delivery_text(const std::shared_ptr<FileModeStore>& store, const Uuid& job_id,
                                              std::optional<std::chrono::steady_clock::time_point> deadline,
                                              std::stop_token stop) {
  auto job = TRY(load_mode_job(*store, job_id));
  if (job.status.state != JobStatus::State::succeeded || !job.status.result)
    return std::unexpected(ApiError::permanent(ErrorCode::invalid_request, "Transcription has not completed."));
  std::string text;
  if (!TRY(process_captured_recording(store, job_id))) {
    text = render_processed_text(
        TRY(apply_vocabulary(job.status.result->transcript.raw_text, job.request.options.vocabulary)));
  } else {
    for (;;) {
      const auto seen = store->changes().value();
      auto live = TRY(read_live_processing(*store, job_id));
      if (live.attempt && live.attempt->state.kind == AttemptState::Kind::succeeded) {
        text = live.attempt->state.text;
        break;
      }
      if (live.attempt && live.attempt->state.kind == AttemptState::Kind::failed)
        return std::unexpected(live.attempt->state.error);
      auto wait = std::chrono::steady_clock::duration(kDeliveryPoll);
      const auto now = std::chrono::steady_clock::now();
      if (stop.stop_requested() || (deadline && now >= *deadline))
        return std::unexpected(ApiError::transient(
            ErrorCode::provider_timeout, "Mode processing did not finish. The original transcript is saved."));
      if (deadline) wait = std::min(wait, *deadline - now);
      store->changes().wait_past(seen, stop, wait);
    }
  }
  return delivery_result(std::move(text), TRY(read_live_processing(*store, job_id)));
}

}  // namespace quorin::api::modes

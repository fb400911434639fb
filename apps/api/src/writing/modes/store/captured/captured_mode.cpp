#include "writing/modes/store/captured/captured_mode.h"

#include <array>

#include <fmt/format.h>

#include "jobs/job_store.h"
#include "latency/registry.h"
#include "lib/log.h"
#include "lib/store.h"
#include "writing/modes/records/settings_store.h"
#include "writing/modes/store/mode_store.h"
#include "writing/modes/store/operations.h"
#include "writing/modes/store/speculative/drafts.h"

namespace quorin::api::modes {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kSnapshotMargin = 16'384;
constexpr std::array<std::string_view, 5> kKeys{"recording_id", "profile", "context", "context_erased",
                                                "context_pending"};

// Reserves room for a snapshot write in the data folder's budget (none without one).
ApiResult<StorageReservation> reserve_snapshot(FileModeStore& store, const fs::path& path, std::size_t bytes) {
  auto* jobs = store.job_store();
  if (!jobs || !jobs->budget) return StorageReservation{};
  return jobs->budget->reserve_storage(path, store.dir(), bytes + kSnapshotMargin);
}

}  // namespace

Result<CapturedMode, std::string> CapturedMode::from_json(const json::Value& v) {
  json::Value object = v;
  if (v.is_array()) {
    if (v.size() < 3 || v.size() > kKeys.size())
      return std::unexpected(fmt::format("invalid length {}, expected 3 to 5 values", v.size()));
    object = json::Value::object();
    auto key = kKeys.begin();
    for (const auto& item : v) object[std::string(*key++)] = item;
  }
  auto r = json::ObjectReader::lenient(object, "CapturedMode",
                                       {"recording_id", "profile", "context", "context_erased", "context_pending"});
  auto id_text = r.string("recording_id");
  const auto& profile = r.any("profile");
  const auto& context = r.any("context");
  CapturedMode c;
  for (auto [key, flag] : {std::pair{"context_erased", &c.context_erased}, {"context_pending", &c.context_pending}}) {
    const auto* given = r.get(key);
    if (given && !given->is_boolean()) r.fail(fmt::format("field `{}` must be a boolean", key));
    if (given && given->is_boolean()) *flag = given->get<bool>();
  }
  TRY(r.finish());
  auto id = Uuid::parse(id_text);
  if (!id) return std::unexpected(std::string("field `recording_id` is not a UUID"));
  c.recording_id = *id;
  c.profile = TRY(read_mode_profile(profile));
  c.context = TRY(read_context_snapshot(context));
  return c;
}

void write(json::Writer& w, const CapturedMode& c) {
  w.begin_object().member("recording_id", c.recording_id.str()).key("profile");
  write(w, c.profile);
  w.key("context");
  write(w, c.context);
  w.member("context_erased", c.context_erased).member("context_pending", c.context_pending).end_object();
}

std::string to_json_text(const CapturedMode& c) {
  json::Writer w;
  write(w, c);
  return w.take();
}

fs::path captured_mode_path(const fs::path& modes_dir, const Uuid& recording_id) {
  return modes_dir / "captures" / (recording_id.str() + ".json");
}

ApiError snapshot_storage_error() { return mode_snapshot_unavailable_error(); }

bool awaits_context(const ModeProfile& p) {
  if (p.kind == ModeKind::regular) return false;
  return p.kind == ModeKind::command || p.context.application || p.context.selected_text || p.context.clipboard;
}

ApiResult<std::optional<CapturedMode>> read_captured_mode_held(FileModeStore& store, const Uuid& recording_id) {
  const auto path = captured_mode_path(store.dir(), recording_id);
  auto text = read_file(path);
  if (!text) {
    if (text.error() == std::errc::no_such_file_or_directory) return std::optional<CapturedMode>{};
    return std::unexpected(snapshot_storage_error());
  }
  auto value = json::parse_strict(*text);
  auto captured = value ? CapturedMode::from_json(*value) : std::unexpected(value.error());
  if (captured) return std::optional<CapturedMode>(std::move(*captured));
  // A damaged snapshot must not fail every later step of its dictation: it is kept aside and the
  // recording goes on as one without a captured mode.
  if (!set_aside_damaged(path, store.clock().now_ms())) return std::unexpected(snapshot_storage_error());
  log::warn("Captured mode {} could not be read and was set aside.", path.filename().string());
  return std::optional<CapturedMode>{};
}

ApiResult<std::optional<CapturedMode>> read_captured_mode(FileModeStore& store, const Uuid& recording_id) {
  auto held = store.lock();
  return read_captured_mode_held(store, recording_id);
}

ApiResult<bool> write_captured_mode(FileModeStore& store, const Uuid& recording_id,
                                    std::optional<ContextSnapshot> context) {
  auto held = store.lock();
  auto found = TRY(read_captured_mode_held(store, recording_id));
  if (!found || !found->context_pending || found->context_erased) return false;
  std::optional<ContextSnapshot> kept;
  if (context) {
    if (auto accepted = validate_context_snapshot(found->profile, *context)) kept = std::move(*accepted);
  }
  found->context_pending = false;
  found->context_erased = !kept;
  found->context = kept.value_or(ContextSnapshot{});
  const auto path = captured_mode_path(store.dir(), recording_id);
  const auto text = to_json_text(*found);
  auto reservation = TRY(reserve_snapshot(store, path, text.size()));
  TRY(write_store_text(path, text));
  store.changes().raise();
  return true;
}

ApiResult<SavedSnapshot> save_mode_snapshot(FileModeStore& store, ModeProfile profile, const ContextSnapshot& context,
                                            const Uuid& recording_id, bool context_pending) {
  auto held = store.lock();
  const auto path = captured_mode_path(store.dir(), recording_id);
  ContextSnapshot kept = context_pending ? ContextSnapshot{} : TRY(validate_context_snapshot(profile, context));
  CapturedMode fresh{recording_id, std::move(profile), std::move(kept), false, context_pending};
  const auto text = to_json_text(fresh);
  if (auto stored = TRY(read_captured_mode_held(store, recording_id))) {
    // One writer makes both texts, so equal texts are equal snapshots.
    if (to_json_text(*stored) != text)
      return std::unexpected(
          ApiError::permanent(ErrorCode::invalid_request, "This recording already has a different mode snapshot."));
    store.latency().set_text_detail(recording_id, "mode", mode_kind_name(stored->profile.kind));
    return SavedSnapshot{std::move(*stored), false};
  }
  auto reservation = TRY(reserve_snapshot(store, path, text.size()));
  TRY(validate_mode_profile(fresh.profile, store.custom_models()));
  TRY(ensure_store_dir(path.parent_path()));
  TRY(write_store_text(path, text));
  store.latency().set_text_detail(recording_id, "mode", mode_kind_name(fresh.profile.kind));
  if (fresh.profile.kind != ModeKind::regular) {
    auto engine = store.text_engine();
    for (const auto& model : {fresh.profile.text_model, fresh.profile.fallback_model})
      if (model && engine) engine->warm_provider_connection(*model);
  }
  if (fresh.profile.kind == ModeKind::super && fresh.profile.process_while_speaking)
    open_draft_slot(store, recording_id);
  return SavedSnapshot{std::move(fresh), true};
}

}  // namespace quorin::api::modes

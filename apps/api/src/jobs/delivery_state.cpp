#include "jobs/delivery_state.h"

#include "lib/store.h"

namespace quorin::api {

namespace fs = std::filesystem;

namespace {

using Ordered = nlohmann::ordered_json;

constexpr std::size_t kMaxAppCharacters = 80;

fs::path live_attempt_path(ModeStore& store, const Uuid& job_id) {
  return store.dir() / job_id.str() / (job_id.str() + ".json");
}

bool is_file(const fs::path& path, std::error_code& ec) { return fs::is_regular_file(fs::symlink_status(path, ec)); }

ApiResult<LiveAttempt> read_live_attempt(const json::Value& record) {
  auto bad = [](std::string why) { return std::unexpected(storage_json_error(why)); };
  if (!record.is_object()) return bad("attempt is not an object");
  LiveAttempt a;
  auto id = record.find("id");
  auto profile = record.find("profile");
  auto state = record.find("state");
  if (id == record.end() || !id->is_string()) return bad("attempt id");
  a.id = id->get<std::string>();
  if (profile == record.end() || !profile->is_object() || !profile->contains("kind") || !(*profile)["kind"].is_string())
    return bad("attempt profile kind");
  a.kind = (*profile)["kind"].get<std::string>();
  if (a.kind != "regular" && a.kind != "super" && a.kind != "command") return bad("attempt profile kind");
  if (state == record.end() || !state->is_object() || !state->contains("state") || !(*state)["state"].is_string())
    return bad("attempt state");
  auto tag = (*state)["state"].get<std::string>();
  if (tag == "succeeded") {
    if (!state->contains("text") || !(*state)["text"].is_string()) return bad("attempt text");
    a.state = LiveAttempt::State::succeeded;
    a.text = (*state)["text"].get<std::string>();
  } else if (tag == "failed") {
    a.state = LiveAttempt::State::failed;
  } else if (tag != "pending") {
    return bad("attempt state");
  }
  if (auto d = record.find("diagnostics"); d != record.end() && d->is_object()) {
    a.original_used = d->value("original_used", false);
    a.fallback_used = d->value("fallback_used", false);
    if (d->contains("selected_model")) a.selected_model = (*d)["selected_model"];
  }
  return a;
}

// The name cut to its first 80 characters and trimmed; none when nothing is left.
std::optional<std::string> receipt_app(const std::optional<std::string>& app) {
  if (!app) return std::nullopt;
  std::size_t end = 0, characters = 0;
  while (end < app->size() && characters < kMaxAppCharacters) {
    ++end;
    while (end < app->size() && (static_cast<unsigned char>((*app)[end]) & 0xC0) == 0x80) ++end;
    ++characters;
  }
  std::string cut = app->substr(0, end);
  auto first = cut.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::nullopt;
  return cut.substr(first, cut.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// Diagnostics as a record without any writes them: every member, null where absent.
Ordered empty_diagnostics() {
  return Ordered{{"processing_ms", 0},         {"first_response_ms", nullptr}, {"response_complete_ms", nullptr},
                 {"input_tokens", nullptr},    {"output_tokens", nullptr},     {"thought_tokens", nullptr},
                 {"reused_draft", false},      {"prepared_at_release", false}, {"served_by", nullptr},
                 {"fallback_used", false},     {"fallback_attempted", false},  {"original_used", false},
                 {"original_reason", nullptr}, {"selected_model", nullptr},    {"model_attempts", Ordered::array()},
                 {"delivery", nullptr}};
}

}  // namespace

ApiResult<DeliveryState> load_delivery_state(ModeStore& store, const Job& job) {
  DeliveryState state;
  auto captured = TRY(store.read_captured_mode(job.request.recording_id));
  state.captured_mode = captured && !captured->types_what_was_said();
  auto path = live_attempt_path(store, job.id);
  std::error_code ec;
  bool exists = is_file(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(mode_snapshot_unavailable_error());
  if (exists) state.live = TRY(read_live_attempt(TRY(read_store_json(path))));
  return state;
}

ApiResult<void> store_delivery_receipt(ModeStore& store, const Uuid& job_id, const DeliveryFacts& facts,
                                       const Clock& clock) {
  auto held = store.lock();
  auto path = live_attempt_path(store, job_id);
  auto attempt = TRY(read_live_attempt(TRY(read_store_json(path))));
  // Read again keeping the record's member order, which its writer chose.
  auto text = read_file(path);
  if (!text) return std::unexpected(storage_io_error(text.error()));
  Ordered record = Ordered::parse(*text, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return std::unexpected(storage_json_error("attempt"));

  Ordered receipt{{"attempt_id", attempt.id},
                  {"original_used", attempt.original_used},
                  {"fallback_used", attempt.fallback_used},
                  {"selected_model", Ordered::parse(attempt.selected_model.dump())},
                  {"copied", facts.copied},
                  {"pasted", facts.pasted},
                  {"at_ms", clock.now_ms()},
                  {"stop_to_delivery_ms", facts.stop_to_delivery_ms ? Ordered(*facts.stop_to_delivery_ms) : Ordered()}};
  if (auto app = receipt_app(facts.app)) receipt["app"] = *app;
  if (!record.contains("diagnostics") || !record["diagnostics"].is_object())
    record["diagnostics"] = empty_diagnostics();
  record["diagnostics"]["delivery"] = receipt;
  TRY(write_store_text(path, record.dump()));
  return write_store_text(path.parent_path() / "delivery", receipt.dump());
}

}  // namespace quorin::api

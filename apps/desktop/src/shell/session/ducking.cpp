#include "shell/session/ducking.h"

#include <cmath>

#include "lib/json.h"
#include "lib/store.h"
#include "storage/atomic_json.h"

namespace quorin::desktop {

namespace {

constexpr float kVolumeTolerance = 0.0001f;

bool unchanged(float now, float set) { return std::fabs(now - set) < kVolumeTolerance; }

// The recovery document: {id: [before, ducked]}; anything else counts as no document.
std::map<std::string, std::pair<float, float>> read_recovery(const std::filesystem::path& path) {
  std::map<std::string, std::pair<float, float>> out;
  auto text = api::read_file(path);
  if (!text) return out;
  auto doc = json::parse_strict(*text);
  if (!doc || !doc->is_object()) return out;
  for (const auto& [id, pair] : doc->items()) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) return {};
    out[id] = {pair[0].get<float>(), pair[1].get<float>()};
  }
  return out;
}

}  // namespace

DuckingWorker::DuckingWorker(platform::AudioDucking* audio, std::filesystem::path recovery_document,
                             std::chrono::milliseconds period)
    : audio_(audio), document_(std::move(recovery_document)), period_(period) {
  if (audio_) thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DuckingWorker::~DuckingWorker() {
  thread_.request_stop();
  queued_.notify_all();
}

void DuckingWorker::send(bool duck) {
  if (!thread_.joinable()) return;
  std::shared_ptr<std::promise<void>> reply;
  std::future<void> done;
  if (!duck) {
    reply = std::make_shared<std::promise<void>>();
    done = reply->get_future();
  }
  {
    std::lock_guard lock(m_);
    queue_.push_back({duck, reply});
  }
  queued_.notify_all();
  if (done.valid()) done.wait_for(std::chrono::seconds(2));
}

void DuckingWorker::run(std::stop_token stop) {
  leftover_ = read_recovery(document_);
  bool passed = false;
  for (;;) {
    std::optional<Command> command;
    {
      std::unique_lock lock(m_);
      // After a pass with nothing lowered, nothing left from an earlier run and nothing wanted,
      // another would change nothing, so only a command wakes the worker.
      if (passed && !wanted_ && ducked_.empty() && leftover_.empty())
        queued_.wait(lock, stop, [&] { return !queue_.empty(); });
      else
        queued_.wait_for(lock, stop, period_, [&] { return !queue_.empty(); });
      if (!queue_.empty()) {
        command = std::move(queue_.front());
        queue_.pop_front();
      } else if (stop.stop_requested()) {
        break;
      }
    }
    if (command) wanted_ = command->duck;
    if (!leftover_.empty()) restore_leftovers();
    if (leftover_.empty()) {
      if (wanted_)
        duck();
      else {
        restore();
        save(ducked_);
      }
    }
    if (command && command->reply) command->reply->set_value();
    passed = true;
  }
  if (leftover_.empty()) {
    restore();
    save(ducked_);
  }
}

void DuckingWorker::restore_leftovers() {
  auto sessions = audio_->sessions();
  if (!sessions) return;
  Volumes kept;
  for (const auto& session : *sessions) {
    auto it = leftover_.find(session.id);
    if (it == leftover_.end() || !unchanged(session.volume, it->second.second)) continue;
    if (!audio_->set_volume(session.id, it->second.first)) kept.insert(*it);
  }
  leftover_ = std::move(kept);
  save(leftover_);
}

void DuckingWorker::duck() {
  auto sessions = audio_->sessions();
  if (!sessions) return;
  for (const auto& session : *sessions) {
    if (ducked_.contains(session.id)) continue;
    const float lowered = session.volume * kDuckFactor;
    ducked_[session.id] = {session.volume, lowered};
    // On disk before the volume changes, so a crash never leaves a lowered session unrecorded.
    if (!save(ducked_) || !audio_->set_volume(session.id, lowered)) ducked_.erase(session.id);
  }
}

void DuckingWorker::restore() {
  if (ducked_.empty()) return;
  auto sessions = audio_->sessions();
  std::map<std::string, float> now;
  if (sessions)
    for (const auto& s : *sessions) now[s.id] = s.volume;
  for (auto it = ducked_.begin(); it != ducked_.end();) {
    auto current = now.find(it->first);
    const bool gone = !sessions || current == now.end();
    // Changed by somebody meanwhile: theirs to keep.
    if (gone || !unchanged(current->second, it->second.second) || audio_->set_volume(it->first, it->second.first))
      it = ducked_.erase(it);
    else
      ++it;
  }
}

bool DuckingWorker::save(const Volumes& volumes) {
  if (volumes.empty()) {
    std::error_code ec;
    std::filesystem::remove(document_, ec);
    return true;
  }
  json::Value doc = json::Value::object();
  for (const auto& [id, pair] : volumes) doc[id] = json::Value::array({pair.first, pair.second});
  return storage::write_json_atomic(document_, doc).has_value();
}

}  // namespace quorin::desktop

#pragma once
// Target text observation: when nothing tells who read the clipboard, the paste is confirmed by
// reading the target's focused control instead. Just before the paste it works out what the
// control must show once the dictation has replaced its selection, and afterwards answers
// whether it shows exactly that. One observer thread for the process does every read.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorin/platform/synthetic_input.h"
#include "shell/delivery/request_worker.h"

namespace quorin::desktop {

// Length in UTF-16 units of UTF-8 text: four-byte sequences take two units.
std::size_t utf16_units(std::string_view s);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// What the focused control must show once a paste replaced its selection with the dictation.
struct PasteExpectation {
  std::string control;
  std::string expected;  // newlines normalised
};

// None when the paste could not be seen: the text is not whole, too long, or would not change.
std::optional<PasteExpectation> expect_paste(const platform::FocusedText& now, std::string_view dictation);
bool shows_paste(const PasteExpectation& expectation, const std::optional<platform::FocusedText>& now);

struct ObserverTiming {
  std::chrono::milliseconds start_reply{900};
  std::chrono::milliseconds query_reply{100};
  std::chrono::milliseconds idle{250};  // how soon an abandoned observation is dropped
};

class PasteObserver {
 public:
  explicit PasteObserver(ObserverTiming timing = {}) : timing_(timing) {}

  // One observation; dropping it ends the observation.
  class Watch {
   public:
    std::uint64_t id() const { return id_; }

   private:
    friend class PasteObserver;
    Watch(std::uint64_t id, std::shared_ptr<int> token) : id_(id), token_(std::move(token)) {}
    std::uint64_t id_;
    std::shared_ptr<int> token_;
  };

  // None when the target's text cannot be observed (or the observer did not answer in time).
  std::optional<Watch> start(platform::SyntheticInput& input, const platform::TargetWindow& target,
                             const std::string& text);
  // The paste landed: the control shows the expected text.
  bool landed(const Watch& watch);

 private:
  struct Capture {
    std::uint64_t id;
    std::weak_ptr<int> token;
    platform::SyntheticInput* input;
    platform::TargetWindow target;
    PasteExpectation expectation;
  };
  RequestWorker& worker();

  ObserverTiming timing_;
  std::atomic<std::uint64_t> next_id_{0};
  std::optional<Capture> capture_;  // observer thread only
  std::once_flag started_;
  std::unique_ptr<RequestWorker> worker_;  // started on first use; last, so its thread ends first
};

}  // namespace quorin::desktop

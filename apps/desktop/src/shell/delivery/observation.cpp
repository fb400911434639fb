#include "shell/delivery/observation.h"

namespace quorin::desktop {

namespace {

// The longest text a control may hold, before or after the paste, to be observed.
constexpr std::size_t kMaxObservedUnits = 65536;

}  // namespace

std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) units += b >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::optional<PasteExpectation> expect_paste(const platform::FocusedText& now, std::string_view dictation) {
  if (!now.whole) return std::nullopt;
  auto current = normalize_newlines(now.before + now.selected + now.after);
  auto expected = normalize_newlines(now.before + std::string(dictation) + now.after);
  if (utf16_units(current) > kMaxObservedUnits || utf16_units(expected) > kMaxObservedUnits) return std::nullopt;
  if (current == expected) return std::nullopt;  // a paste that changes nothing cannot be seen
  return PasteExpectation{now.control, std::move(expected)};
}

bool shows_paste(const PasteExpectation& expectation, const std::optional<platform::FocusedText>& now) {
  return now && now->whole && now->control == expectation.control &&
         normalize_newlines(now->before + now->selected + now->after) == expectation.expected;
}

RequestWorker& PasteObserver::worker() {
  std::call_once(started_, [this] {
    // An observation whose holder went away is dropped within one idle wait.
    worker_ = std::make_unique<RequestWorker>(1, timing_.idle, [this] {
      if (capture_ && capture_->token.expired()) capture_.reset();
    });
  });
  return *worker_;
}

std::optional<PasteObserver::Watch> PasteObserver::start(platform::SyntheticInput& input,
                                                         const platform::TargetWindow& target,
                                                         const std::string& text) {
  auto id = next_id_.fetch_add(1);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> weak = token;
  auto started = ask<bool>(worker(), timing_.start_reply, [this, &input, target, text, id, weak](auto& reply) {
    capture_.reset();
    auto now = input.focused_text(target);
    auto expectation = now ? expect_paste(*now, text) : std::nullopt;
    reply.promise.set_value(expectation.has_value());
    // Kept only while someone still waits for it.
    if (expectation && !reply.abandoned.load() && !weak.expired())
      capture_ = Capture{id, weak, &input, target, std::move(*expectation)};
  });
  if (!started.value_or(false)) return std::nullopt;
  return Watch(id, std::move(token));
}

bool PasteObserver::landed(const Watch& watch) {
  return ask<bool>(worker(), timing_.query_reply,
                   [this, id = watch.id()](auto& reply) {
                     bool ours = capture_ && capture_->id == id;
                     reply.promise.set_value(
                         ours && shows_paste(capture_->expectation, capture_->input->focused_text(capture_->target)));
                   })
      .value_or(false);
}

}  // namespace quorin::desktop

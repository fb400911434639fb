#include "quorin/platform/sim/sim_clipboard.h"

#include <algorithm>

namespace quorin::platform::sim {

namespace {

bool marked_secret(const ClipboardSnapshot& content) {
  return std::ranges::any_of(content, [](const ClipboardItem& item) {
    return item.format == kSecretHintFormat && item.bytes == kSecretHintValue;
  });
}

const ClipboardItem* text_item(const ClipboardSnapshot& content) {
  auto it = std::ranges::find(content, std::string(kTextFormat), &ClipboardItem::format);
  return it == content.end() ? nullptr : &*it;
}

}  // namespace

std::uint64_t SimClipboard::sequence() const {
  std::lock_guard lock(m_);
  return sequence_;
}

bool SimClipboard::owned() const {
  std::lock_guard lock(m_);
  return owned_;
}

std::optional<std::string> SimClipboard::read_text() {
  std::lock_guard lock(m_);
  const auto* text = text_item(content_);
  if (!text || marked_secret(content_)) return std::nullopt;
  return text->bytes;
}

std::expected<ClipboardSnapshot, std::string> SimClipboard::snapshot() {
  std::lock_guard lock(m_);
  if (unreadable_) return std::unexpected("The clipboard holds a format that cannot be copied.");
  std::size_t total = 0;
  for (const auto& item : content_) total += item.bytes.size();
  if (total > kClipboardSnapshotLimit) return std::unexpected("The clipboard content is too large to keep.");
  if (!content_.empty() &&
      std::ranges::all_of(content_, [](const ClipboardItem& item) { return item.format == kSecretHintFormat; }))
    return std::unexpected("The clipboard holds only a marker.");
  return content_;
}

std::expected<void, std::string> SimClipboard::restore(const ClipboardSnapshot& snapshot) {
  replace(snapshot, {}, true);
  return {};
}

std::expected<void, std::string> SimClipboard::write_text(std::string text, bool private_copy,
                                                          std::function<void(ClipboardRead)> on_read) {
  ClipboardSnapshot content{{kTextFormat, std::move(text)}};
  if (private_copy) content.push_back({kSecretHintFormat, kSecretHintValue});
  replace(std::move(content), std::move(on_read), true);
  return {};
}

ClipboardSnapshot SimClipboard::content() const {
  std::lock_guard lock(m_);
  return content_;
}

void SimClipboard::copy_from_other_program(ClipboardSnapshot content) { replace(std::move(content), {}, false); }

std::optional<std::string> SimClipboard::paste_into(std::uint32_t reader_pid) {
  std::function<void(ClipboardRead)> on_read;
  std::optional<std::string> text;
  {
    std::lock_guard lock(m_);
    if (const auto* item = text_item(content_)) text = item->bytes;
    on_read = on_read_;
  }
  if (text && on_read) on_read(ClipboardRead{reader_pid});
  return text;
}

void SimClipboard::set_unreadable(bool unreadable) {
  std::lock_guard lock(m_);
  unreadable_ = unreadable;
}

void SimClipboard::replace(ClipboardSnapshot content, std::function<void(ClipboardRead)> on_read, bool ours) {
  std::lock_guard lock(m_);
  owned_ = ours;
  content_ = std::move(content);
  on_read_ = std::move(on_read);
  ++sequence_;
}

}  // namespace quorin::platform::sim

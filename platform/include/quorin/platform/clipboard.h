#pragma once
// The system clipboard: a change counter, a snapshot of every format and its restoration, text
// written for the program, and learning who reads it.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorin::platform {

// A password manager's marker on clipboard content: such content counts as empty, and the
// program marks its own private copies the same way.
inline constexpr const char* kSecretHintFormat = "x-kde-passwordManagerHint";
inline constexpr const char* kSecretHintValue = "secret";

struct ClipboardItem {
  std::string format;  // the format's name ("text/plain;charset=utf-8", …)
  std::string bytes;
  // How the owner typed the data (X11: the property type and its unit size); empty: the format.
  std::string type{};
  int unit_bits{8};
  bool operator==(const ClipboardItem&) const = default;
};

// Largest snapshot taken: the sum of every format's bytes.
inline constexpr std::size_t kClipboardSnapshotLimit = 16 * 1024 * 1024;

// Every format of the clipboard in the order the owner offered them; empty: the clipboard was empty.
using ClipboardSnapshot = std::vector<ClipboardItem>;

// Who took the program's text: the reading process, 0 when it cannot be told.
struct ClipboardRead {
  std::uint32_t reader_pid{0};
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Grows with every change of the clipboard's content, whoever made it.
  virtual std::uint64_t sequence() const = 0;
  // The content is still the one this program put there last.
  virtual bool owned() const = 0;
  // UTF-8 text on the clipboard; none when it holds no text or the text is marked secret.
  virtual std::optional<std::string> read_text() = 0;
  // The whole clipboard, or a failure when some format could not be read, the content is only a
  // marker, or it is larger than kClipboardSnapshotLimit.
  virtual std::expected<ClipboardSnapshot, std::string> snapshot() = 0;
  // Puts a snapshot back as the clipboard's content; an empty one empties the clipboard.
  virtual std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) = 0;
  // Whether `write_text` can tell who takes the text (X11 hears every request for it).
  virtual bool tells_readers() const { return true; }
  // Offers `text`; a private copy carries the secret marker. `on_read`, when given, is called
  // (on a thread of the platform) each time a program takes the text.
  virtual std::expected<void, std::string> write_text(std::string text, bool private_copy,
                                                      std::function<void(ClipboardRead)> on_read = {}) = 0;
};

}  // namespace quorin::platform

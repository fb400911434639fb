#include "wayland/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace quorin::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one owner may take to hand over one type, and a whole snapshot; how long a reader
// may take to take one of ours.
constexpr auto kOfferReceiveTimeout = 1s;
constexpr auto kOfferSnapshotTimeout = 3s;
constexpr auto kOfferSendTimeout = 1s;

constexpr const char* kOfferTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"};

// An offer made by another client: the types it listed, in their order.
struct OfferedTypes {
  zwlr_data_control_offer_v1* proxy{nullptr};
  std::vector<std::string> types;
};

int poll_left_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// Writes all of `bytes` to a reader's pipe and closes it; gives up at the deadline.
void write_to_reader(int fd, const std::string& bytes, Clock::time_point deadline) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::size_t done = 0;
  while (done < bytes.size()) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, poll_left_ms(deadline)) <= 0) break;
  }
  ::close(fd);
}

class WaylandClipboard final : public Clipboard {
 public:
  explicit WaylandClipboard(std::shared_ptr<WaylandConnection> c) : c_(std::move(c)) {
    device_ = zwlr_data_control_manager_v1_get_data_device(c_->data_control(), c_->seat());
    static const zwlr_data_control_device_v1_listener listener{on_data_offer, on_selection, on_finished,
                                                               on_primary_selection};
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    // The current selection arrives at once: the counter starts after it.
    c_->roundtrip();
    sequence_ = 1;
  }

  ~WaylandClipboard() override {
    c_->call<bool>([this] {
      drop_source();
      drop_offer(pending_);
      drop_offer(selection_);
      if (device_) zwlr_data_control_device_v1_destroy(device_);
      device_ = nullptr;
      c_->flush();
      return true;
    });
  }

  std::uint64_t sequence() const override { return sequence_.load(); }
  bool owned() const override { return owned_.load(); }

  std::optional<std::string> read_text() override {
    return c_
        ->call<std::optional<std::string>>([this]() -> std::optional<std::string> {
          if (owned_ && source_) {
            if (secret(source_->items)) return std::nullopt;
            return text_of(source_->items);
          }
          if (!selection_.proxy) return std::nullopt;
          auto deadline = Clock::now() + kOfferSnapshotTimeout;
          if (has(selection_, kSecretHintFormat)) {
            auto hint = receive(kSecretHintFormat, deadline);
            if (hint && *hint == kSecretHintValue) return std::nullopt;
          }
          for (const char* type : kOfferTextTypes)
            if (has(selection_, type))
              if (auto text = receive(type, deadline)) return text;
          return std::nullopt;
        })
        .value_or(std::nullopt);
  }

  std::expected<ClipboardSnapshot, std::string> snapshot() override {
    auto taken = c_->call<std::expected<ClipboardSnapshot, std::string>>([this] { return take_snapshot(); });
    if (!taken) return std::unexpected(kGone);
    return *taken;
  }

  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override {
    auto done = c_->call<bool>([this, &snapshot] { return offer(Source{snapshot, {}}); });
    if (!done || !*done) return std::unexpected("The clipboard could not be taken.");
    return {};
  }

  std::expected<void, std::string> write_text(std::string text, bool private_copy,
                                              std::function<void(ClipboardRead)> on_read) override {
    Source s;
    for (const char* type : kOfferTextTypes) s.items.push_back({type, text, "", 8});
    if (private_copy) s.items.push_back({kSecretHintFormat, kSecretHintValue, "", 8});
    s.on_read = std::move(on_read);
    auto done = c_->call<bool>([this, &s] { return offer(std::move(s)); });
    if (!done || !*done) return std::unexpected("The clipboard could not be taken.");
    return {};
  }

 private:
  static constexpr const char* kGone = "The clipboard is not available.";

  // What the program offers: each item's bytes under its type.
  struct Source {
    ClipboardSnapshot items;
    std::function<void(ClipboardRead)> on_read;
    zwlr_data_control_source_v1* proxy{nullptr};
  };

  static bool secret(const ClipboardSnapshot& items) {
    return std::ranges::any_of(
        items, [](const ClipboardItem& i) { return i.format == kSecretHintFormat && i.bytes == kSecretHintValue; });
  }
  static std::optional<std::string> text_of(const ClipboardSnapshot& items) {
    for (const char* type : kOfferTextTypes)
      for (const auto& item : items)
        if (item.format == type) return item.bytes;
    return std::nullopt;
  }
  static bool has(const OfferedTypes& offer, std::string_view type) {
    return std::ranges::find(offer.types, type) != offer.types.end();
  }

  // Event thread only, from here on.
  static void on_data_offer(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* c = static_cast<WaylandClipboard*>(self);
    c->drop_offer(c->pending_);
    c->pending_.proxy = offer;
    static const zwlr_data_control_offer_v1_listener listener{
        [](void* self, zwlr_data_control_offer_v1* offer, const char* type) {
          auto* c = static_cast<WaylandClipboard*>(self);
          if (c->pending_.proxy == offer) c->pending_.types.emplace_back(type);
        }};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, c);
  }

  static void on_selection(void* self, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* c = static_cast<WaylandClipboard*>(self);
    c->drop_offer(c->selection_);
    if (offer && offer == c->pending_.proxy) {
      c->selection_ = std::move(c->pending_);
      c->pending_ = {};
    } else if (offer) {
      zwlr_data_control_offer_v1_destroy(offer);
    }
    ++c->sequence_;
  }

  // The seat or the data control went away: the device serves nothing more.
  static void on_finished(void* self, zwlr_data_control_device_v1*) {
    auto* c = static_cast<WaylandClipboard*>(self);
    c->drop_source();
    c->drop_offer(c->pending_);
    c->drop_offer(c->selection_);
    zwlr_data_control_device_v1_destroy(c->device_);
    c->device_ = nullptr;
  }
  static void on_primary_selection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    if (offer) zwlr_data_control_offer_v1_destroy(offer);
  }

  static void on_send(void* self, zwlr_data_control_source_v1* proxy, const char* type, int fd) {
    auto* c = static_cast<WaylandClipboard*>(self);
    const Source* s = c->source_ && c->source_->proxy == proxy ? &*c->source_ : nullptr;
    const ClipboardItem* item = nullptr;
    if (s)
      for (const auto& i : s->items)
        if (i.format == type) item = &i;
    if (!item) {
      ::close(fd);
      return;
    }
    write_to_reader(fd, item->bytes, Clock::now() + kOfferSendTimeout);
    // The reader is not named by the protocol.
    if (item->format != kSecretHintFormat && s->on_read) s->on_read(ClipboardRead{0});
  }

  static void on_cancelled(void* self, zwlr_data_control_source_v1* proxy) {
    auto* c = static_cast<WaylandClipboard*>(self);
    if (c->source_ && c->source_->proxy == proxy) {
      c->drop_source();
    } else {
      zwlr_data_control_source_v1_destroy(proxy);
    }
  }

  void drop_offer(OfferedTypes& offer) {
    if (offer.proxy) zwlr_data_control_offer_v1_destroy(offer.proxy);
    offer = {};
  }

  static void destroy(std::optional<Source> s) {
    if (s && s->proxy) zwlr_data_control_source_v1_destroy(s->proxy);
  }
  void drop_source() {
    destroy(std::exchange(source_, std::nullopt));
    owned_ = false;
  }

  // Makes `s` the selection; an empty one empties the clipboard. The source it replaces goes only
  // once the new selection stands: destroyed first, it would leave the clipboard empty for a moment,
  // and a clipboard manager would fill it again.
  bool offer(Source s) {
    if (!device_ || !c_->data_control()) return false;  // withdrawn by the compositor
    auto old = std::exchange(source_, std::nullopt);
    if (s.items.empty()) {
      zwlr_data_control_device_v1_set_selection(device_, nullptr);
      owned_ = false;
      destroy(std::move(old));
      return c_->roundtrip();
    }
    s.proxy = zwlr_data_control_manager_v1_create_data_source(c_->data_control());
    static const zwlr_data_control_source_v1_listener listener{on_send, on_cancelled};
    zwlr_data_control_source_v1_add_listener(s.proxy, &listener, this);
    std::vector<std::string> listed;
    for (const auto& item : s.items) {
      if (std::ranges::find(listed, item.format) != listed.end()) continue;
      listed.push_back(item.format);
      zwlr_data_control_source_v1_offer(s.proxy, item.format.c_str());
    }
    source_ = std::move(s);
    zwlr_data_control_device_v1_set_selection(device_, source_->proxy);
    owned_ = true;
    destroy(std::move(old));
    // The counter then includes this change, as the selection event came back before the answer.
    if (!c_->roundtrip()) {
      drop_source();
      return false;
    }
    return owned_.load();
  }

  // One type of the current selection, read to its end.
  std::optional<std::string> receive(const std::string& type, Clock::time_point deadline) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    zwlr_data_control_offer_v1_receive(selection_.proxy, type.c_str(), fds[1]);
    ::close(fds[1]);
    if (!c_->flush()) {
      ::close(fds[0]);
      return std::nullopt;
    }
    auto limit = std::min(deadline, Clock::now() + kOfferReceiveTimeout);
    std::string bytes;
    char buf[65536];
    for (;;) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, poll_left_ms(limit)) <= 0) break;
      auto n = ::read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[0]);
        if (n < 0) return std::nullopt;
        return bytes;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
      if (bytes.size() > kClipboardSnapshotLimit) break;
    }
    ::close(fds[0]);
    return std::nullopt;
  }

  std::expected<ClipboardSnapshot, std::string> take_snapshot() {
    if (owned_ && source_) return source_->items;
    if (!selection_.proxy) return ClipboardSnapshot{};
    auto deadline = Clock::now() + kOfferSnapshotTimeout;
    ClipboardSnapshot items;
    std::size_t total = 0;
    for (const auto& type : selection_.types) {
      if (std::ranges::any_of(items, [&](const ClipboardItem& i) { return i.format == type; })) continue;
      auto bytes = receive(type, deadline);
      if (!bytes) return std::unexpected("The clipboard's owner did not hand over " + type + ".");
      total += bytes->size();
      if (total > kClipboardSnapshotLimit) return std::unexpected("The clipboard content is too large to keep.");
      items.push_back({type, std::move(*bytes), "", 8});
    }
    if (!items.empty() &&
        std::ranges::all_of(items, [](const ClipboardItem& i) { return i.format == kSecretHintFormat; }))
      return std::unexpected("The clipboard holds only a marker.");
    return items;
  }

  std::shared_ptr<WaylandConnection> c_;
  zwlr_data_control_device_v1* device_{nullptr};
  OfferedTypes pending_, selection_;
  std::optional<Source> source_;
  std::atomic<std::uint64_t> sequence_{0};
  std::atomic<bool> owned_{false};
};

}  // namespace

std::unique_ptr<Clipboard> make_wayland_clipboard(std::shared_ptr<WaylandConnection> connection) {
  if (!connection || !connection->data_control() || !connection->seat()) return nullptr;
  return std::make_unique<WaylandClipboard>(std::move(connection));
}

}  // namespace quorin::platform::linux_desktop

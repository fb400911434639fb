#include "wayland/wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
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
    on_seat();
    // The current selection arrived with the device: the counter starts after it.
    sequence_ = 1;
  }

  ~WaylandClipboard() override {
    c_->call<bool>([this] {
      drop_device();
      c_->flush();
      return true;
    });
  }

  std::uint64_t sequence() const override { return sequence_.load(); }
  bool owned() const override { return owned_.load(); }

  // The owner writes each type into a pipe: the types are asked for on the event thread and read
  // here, so an owner that is slow or never answers holds up no other Wayland call.
  std::optional<std::string> read_text() override {
    auto t = c_->call<Transfer>([this] {
      on_seat();
      if (owned_ && source_) return Transfer{source_->items, {}};
      std::vector<std::string> types;
      if (has(selection_, kSecretHintFormat)) types.emplace_back(kSecretHintFormat);
      for (const char* type : kOfferTextTypes)
        if (has(selection_, type)) {
          types.emplace_back(type);
          break;
        }
      return ask(types);
    });
    if (!t || t->failed) return std::nullopt;
    auto items = t->own ? std::move(*t->own) : read_pipes(std::move(t->pipes)).value_or(ClipboardSnapshot{});
    if (secret(items)) return std::nullopt;
    return text_of(items);
  }

  std::expected<ClipboardSnapshot, std::string> snapshot() override {
    auto t = c_->call<Transfer>([this] {
      on_seat();
      if (owned_ && source_) return Transfer{source_->items, {}};
      std::vector<std::string> types;
      for (const auto& type : selection_.types)
        if (std::ranges::find(types, type) == types.end()) types.push_back(type);
      return ask(types);
    });
    if (!t || t->failed) return std::unexpected(kGone);
    if (t->own) return std::move(*t->own);
    auto items = read_pipes(std::move(t->pipes));
    if (!items) return items;
    if (!items->empty() &&
        std::ranges::all_of(*items, [](const ClipboardItem& i) { return i.format == kSecretHintFormat; }))
      return std::unexpected("The clipboard holds only a marker.");
    return items;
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

  // A read of the selection as the event thread starts it: our own items where we hold it, else
  // the pipe each asked type comes through (none for an empty selection).
  struct Pipe {
    std::string type;
    int fd{-1};
  };
  struct Transfer {
    std::optional<ClipboardSnapshot> own;
    std::vector<Pipe> pipes;
    bool failed{false};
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
    static_cast<WaylandClipboard*>(self)->drop_device();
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
    // Written on a thread of its own: a reader that takes its time holds up no other Wayland call.
    std::thread([fd, bytes = item->bytes] { write_to_reader(fd, bytes, Clock::now() + kOfferSendTimeout); }).detach();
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

  // The device on the seat in use, made again where the seat it was made on went: its first event
  // is the selection there is, which counts as a change. False without a seat, or where a new
  // device is needed without the data control.
  bool on_seat() {
    if (device_ && c_->seat() && device_seat_ == c_->seat_generation()) return true;
    drop_device();
    if (!c_->seat() || !c_->data_control()) return false;
    device_ = zwlr_data_control_manager_v1_get_data_device(c_->data_control(), c_->seat());
    device_seat_ = c_->seat_generation();
    static const zwlr_data_control_device_v1_listener listener{on_data_offer, on_selection, on_finished,
                                                               on_primary_selection};
    zwlr_data_control_device_v1_add_listener(device_, &listener, this);
    return c_->roundtrip() && device_ != nullptr;
  }
  void drop_device() {
    drop_source();
    drop_offer(pending_);
    drop_offer(selection_);
    if (device_) zwlr_data_control_device_v1_destroy(device_);
    device_ = nullptr;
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
    if (!on_seat() || !c_->data_control()) return false;  // withdrawn by the compositor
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

  // Asks the selection's owner for each of `types`, each through a pipe of its own.
  Transfer ask(const std::vector<std::string>& types) {
    Transfer t;
    for (const auto& type : types) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        t.failed = true;
        break;
      }
      zwlr_data_control_offer_v1_receive(selection_.proxy, type.c_str(), fds[1]);
      ::close(fds[1]);
      t.pipes.push_back({type, fds[0]});
    }
    if (!t.pipes.empty() && !c_->flush()) t.failed = true;
    if (t.failed) {
      for (const auto& p : t.pipes) ::close(p.fd);
      t.pipes.clear();
    }
    return t;
  }

  // Reads every pipe to its end, all at once (an owner may write its types in any order), and
  // closes them. Whole or not at all: fails when the owner stalls, takes too long in all, or
  // hands over more than a snapshot keeps.
  static std::expected<ClipboardSnapshot, std::string> read_pipes(std::vector<Pipe> pipes) {
    const auto deadline = Clock::now() + kOfferSnapshotTimeout;
    ClipboardSnapshot items;
    for (const auto& p : pipes) items.push_back({p.type, "", "", 8});
    std::vector<bool> open(pipes.size(), true);
    std::size_t left = pipes.size(), total = 0;
    std::string failure;
    char buf[65536];
    while (left > 0 && failure.empty()) {
      std::vector<pollfd> fds;
      std::vector<std::size_t> which;
      for (std::size_t i = 0; i < pipes.size(); ++i)
        if (open[i]) {
          fds.push_back({pipes[i].fd, POLLIN, 0});
          which.push_back(i);
        }
      const int wait_ms = std::min<int>(poll_left_ms(deadline),
                                        static_cast<int>(std::chrono::milliseconds(kOfferReceiveTimeout).count()));
      const int ready = ::poll(fds.data(), fds.size(), wait_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) failure = "The clipboard's owner did not hand over its copy.";
      for (std::size_t k = 0; k < fds.size() && failure.empty(); ++k) {
        if (!fds[k].revents) continue;
        const auto i = which[k];
        const auto n = ::read(pipes[i].fd, buf, sizeof buf);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
          failure = "The clipboard's owner did not hand over " + pipes[i].type + ".";
        } else if (n == 0) {
          open[i] = false;
          --left;
        } else if ((total += static_cast<std::size_t>(n)) > kClipboardSnapshotLimit) {
          failure = "The clipboard content is too large to keep.";
        } else {
          items[i].bytes.append(buf, static_cast<std::size_t>(n));
        }
      }
    }
    for (const auto& p : pipes) ::close(p.fd);
    if (!failure.empty()) return std::unexpected(failure);
    return items;
  }

  std::shared_ptr<WaylandConnection> c_;
  zwlr_data_control_device_v1* device_{nullptr};
  std::uint32_t device_seat_{0};  // the seat generation the device was made on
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

#include "x11/x11_clipboard.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

#include "shared/wake_queue.h"
#include "x11/x11_util.h"

namespace quorin::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long one owner may take to answer one conversion, and a whole snapshot.
constexpr auto kConvertTimeout = 1s;
constexpr auto kSnapshotTimeout = 3s;

// Targets that describe or act on the selection rather than hold its content.
bool meta_target(std::string_view name) {
  static constexpr std::string_view kMeta[] = {"TARGETS", "MULTIPLE",        "TIMESTAMP",       "SAVE_TARGETS",
                                               "DELETE",  "INSERT_PROPERTY", "INSERT_SELECTION"};
  return std::ranges::find(kMeta, name) != std::end(kMeta);
}

struct EventFree {
  void operator()(xcb_generic_event_t* e) const { std::free(e); }
};
using Event = std::unique_ptr<xcb_generic_event_t, EventFree>;

std::uint8_t kind(const xcb_generic_event_t* e) { return e->response_type & 0x7f; }

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(xcb_connection_t* c, xcb_window_t window, std::uint8_t xfixes_base)
      : c_(c), window_(window), xfixes_base_(xfixes_base) {
    clipboard_ = x11::intern(c_, "CLIPBOARD");
    targets_ = x11::intern(c_, "TARGETS");
    timestamp_ = x11::intern(c_, "TIMESTAMP");
    incr_ = x11::intern(c_, "INCR");
    utf8_ = x11::intern(c_, "UTF8_STRING");
    slot_ = x11::intern(c_, "QUORIN_SELECTION");
    clock_prop_ = x11::intern(c_, "QUORIN_TIME");
    hint_ = x11::intern(c_, kSecretHintFormat);
    pid_ = x11::intern(c_, "_NET_WM_PID");
    has_res_ = xcb_get_extension_data(c_, &xcb_res_id)->present;
    // Largest property written in one request (the length is in 4-byte units), less the header.
    max_bytes_ = static_cast<std::size_t>(xcb_get_maximum_request_length(c_)) * 4 - 64;
    thread_ = std::jthread([this](std::stop_token stop) { loop(stop); });
  }

  ~X11Clipboard() override {
    thread_.request_stop();
    jobs_.wake();
    thread_.join();
    xcb_destroy_window(c_, window_);
    xcb_disconnect(c_);
  }

  std::uint64_t sequence() const override { return sequence_.load(); }
  bool owned() const override { return owned_.load(); }

  std::optional<std::string> read_text() override {
    return call<std::optional<std::string>>([this]() -> std::optional<std::string> {
             if (owned_ && offer_) {
               if (offer_secret()) return std::nullopt;
               for (const auto& item : offer_->items)
                 if (item.format == "UTF8_STRING") return item.bytes;
               return std::nullopt;
             }
             auto deadline = Clock::now() + kSnapshotTimeout;
             auto targets = offered_targets(deadline);
             if (!targets) return std::nullopt;
             if (std::ranges::find(*targets, hint_) != targets->end()) {
               auto hint = convert(hint_, deadline);
               if (hint && hint->bytes == kSecretHintValue) return std::nullopt;
             }
             for (auto target : {utf8_, x11::intern(c_, "text/plain;charset=utf-8")}) {
               if (std::ranges::find(*targets, target) == targets->end()) continue;
               if (auto text = convert(target, deadline)) return text->bytes;
             }
             return std::nullopt;
           })
        .value_or(std::nullopt);
  }

  std::expected<ClipboardSnapshot, std::string> snapshot() override {
    auto taken = call<std::expected<ClipboardSnapshot, std::string>>([this] { return take_snapshot(); });
    if (!taken) return std::unexpected(kGone);
    return *taken;
  }

  std::expected<void, std::string> restore(const ClipboardSnapshot& snapshot) override {
    auto done = call<bool>([this, &snapshot] {
      if (snapshot.empty()) return give_up_ownership();
      return take_ownership(Offer{snapshot, {}});
    });
    if (!done || !*done) return std::unexpected("The clipboard could not be taken.");
    return {};
  }

  std::expected<void, std::string> write_text(std::string text, bool private_copy,
                                              std::function<void(ClipboardRead)> on_read) override {
    Offer offer;
    offer.items = {{"UTF8_STRING", text, "UTF8_STRING", 8},
                   {"text/plain;charset=utf-8", text, "", 8},
                   {"TEXT", text, "UTF8_STRING", 8}};
    if (private_copy) offer.items.push_back({kSecretHintFormat, kSecretHintValue, "", 8});
    offer.on_read = std::move(on_read);
    auto done = call<bool>([this, &offer] { return take_ownership(std::move(offer)); });
    if (!done || !*done) return std::unexpected("The clipboard could not be taken.");
    return {};
  }

 private:
  static constexpr const char* kGone = "The clipboard is not available.";

  struct Offer {
    ClipboardSnapshot items;
    std::function<void(ClipboardRead)> on_read;
  };

  // Runs `f` on the owner thread and waits for it; none when that thread has ended.
  template <class R, class F>
  std::optional<R> call(F&& f) {
    std::packaged_task<R()> task(std::forward<F>(f));
    auto result = task.get_future();
    if (!jobs_.push([&task] { task(); })) return std::nullopt;
    return result.get();
  }

  void loop(std::stop_token stop) {
    while (!stop.stop_requested() && !xcb_connection_has_error(c_)) {
      // Jobs may read replies, which queues events: the queue is emptied after them, so the
      // wait below sleeps until the server or a job (or the end) wakes it.
      jobs_.run();
      while (Event e{xcb_poll_for_event(c_)}) dispatch(e.get());
      xcb_flush(c_);
      pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {jobs_.fd(), POLLIN, 0}};
      ::poll(fds, 2, -1);
    }
    jobs_.close();
    jobs_.run();  // whatever was queued fails on the closed connection
  }

  // Waits for an event that `wanted` picks, serving every other event meanwhile.
  Event wait_for(const std::function<bool(const xcb_generic_event_t*)>& wanted, Clock::time_point deadline) {
    for (;;) {
      while (Event e{xcb_poll_for_event(c_)}) {
        if (wanted(e.get())) return e;
        dispatch(e.get());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0 || xcb_connection_has_error(c_)) return nullptr;
      pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
    }
  }

  void dispatch(const xcb_generic_event_t* e) {
    if (e->response_type == xfixes_base_ + XCB_XFIXES_SELECTION_NOTIFY) {
      const auto* n = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(e);
      if (n->selection != clipboard_) return;
      owned_ = n->owner == window_ && offer_.has_value();
      ++sequence_;
      return;
    }
    switch (kind(e)) {
      case XCB_SELECTION_REQUEST:
        serve(*reinterpret_cast<const xcb_selection_request_event_t*>(e));
        break;
      case XCB_SELECTION_CLEAR:
        if (reinterpret_cast<const xcb_selection_clear_event_t*>(e)->selection == clipboard_) {
          offer_.reset();
          owned_ = false;
        }
        break;
      default:
        break;
    }
  }

  // The server's time now, learnt from a property change on our window.
  xcb_timestamp_t server_time() {
    xcb_change_property(c_, XCB_PROP_MODE_APPEND, window_, clock_prop_, XCB_ATOM_STRING, 8, 0, "");
    xcb_flush(c_);
    auto e = wait_for(
        [this](const xcb_generic_event_t* e) {
          if (kind(e) != XCB_PROPERTY_NOTIFY) return false;
          const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(e);
          return p->window == window_ && p->atom == clock_prop_;
        },
        Clock::now() + kConvertTimeout);
    return e ? reinterpret_cast<const xcb_property_notify_event_t*>(e.get())->time : XCB_CURRENT_TIME;
  }

  xcb_window_t current_owner() {
    auto* r = xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard_), nullptr);
    xcb_window_t owner = r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
    std::free(r);
    return owner;
  }

  // Settles every notice already received, so the counter includes our own change.
  void settle() {
    while (Event e{xcb_poll_for_queued_event(c_)}) dispatch(e.get());
  }

  bool take_ownership(Offer offer) {
    auto time = server_time();
    settle();
    offer_ = std::move(offer);
    owned_since_ = time;
    xcb_set_selection_owner(c_, window_, clipboard_, time);
    if (current_owner() != window_) {
      offer_.reset();
      owned_ = false;
      return false;
    }
    owned_ = true;
    settle();
    return true;
  }

  bool give_up_ownership() {
    settle();
    if (current_owner() == window_) xcb_set_selection_owner(c_, XCB_WINDOW_NONE, clipboard_, server_time());
    offer_.reset();
    owned_ = false;
    current_owner();
    settle();
    return true;
  }

  bool offer_secret() const {
    return std::ranges::any_of(offer_->items, [](const ClipboardItem& i) {
      return i.format == kSecretHintFormat && i.bytes == kSecretHintValue;
    });
  }

  std::uint32_t requestor_pid(xcb_window_t requestor) {
    if (auto pid = x11::window_pid(c_, requestor, pid_)) return *pid;
    if (!has_res_) return 0;
    xcb_res_client_id_spec_t spec{requestor, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    auto* r = xcb_res_query_client_ids_reply(c_, xcb_res_query_client_ids(c_, 1, &spec), nullptr);
    std::uint32_t pid = 0;
    if (r) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(r); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
          pid = *xcb_res_client_id_value_value(it.data);
          break;
        }
      }
      std::free(r);
    }
    return pid;
  }

  void serve(const xcb_selection_request_event_t& req) {
    xcb_atom_t property = req.property == XCB_ATOM_NONE ? req.target : req.property;
    bool answered = false;
    const ClipboardItem* served = nullptr;
    if (req.selection == clipboard_ && offer_ && owned_) {
      if (req.target == targets_) {
        std::vector<xcb_atom_t> atoms{targets_, timestamp_};
        for (const auto& item : offer_->items) atoms.push_back(atom(item.format));
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
        answered = true;
      } else if (req.target == timestamp_) {
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_INTEGER, 32, 1, &owned_since_);
        answered = true;
      } else {
        for (const auto& item : offer_->items) {
          if (atom(item.format) != req.target || item.bytes.size() > max_bytes_) continue;
          auto unit = static_cast<std::uint32_t>(std::max(item.unit_bits, 8) / 8);
          xcb_change_property(c_, XCB_PROP_MODE_REPLACE, req.requestor, property,
                              item.type.empty() ? req.target : atom(item.type), static_cast<std::uint8_t>(unit * 8),
                              static_cast<std::uint32_t>(item.bytes.size() / unit), item.bytes.data());
          answered = true;
          served = &item;
          break;
        }
      }
    }
    xcb_selection_notify_event_t reply{};
    reply.response_type = XCB_SELECTION_NOTIFY;
    reply.time = req.time;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.property = answered ? property : xcb_atom_t{XCB_ATOM_NONE};
    xcb_send_event(c_, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&reply));
    xcb_flush(c_);
    if (served && served->format != kSecretHintFormat && offer_->on_read)
      offer_->on_read(ClipboardRead{requestor_pid(req.requestor)});
  }

  xcb_atom_t atom(const std::string& name) {
    auto it = atoms_.find(name);
    if (it != atoms_.end()) return it->second;
    return atoms_[name] = x11::intern(c_, name);
  }

  std::string name_of(xcb_atom_t a) {
    for (const auto& [name, value] : atoms_)
      if (value == a) return name;
    auto name = x11::atom_name(c_, a);
    if (!name.empty()) atoms_[name] = a;
    return name;
  }

  // Asks the owner for one target; handles the incremental transfer of large data.
  std::optional<x11::Property> convert(xcb_atom_t target, Clock::time_point deadline) {
    xcb_delete_property(c_, window_, slot_);
    xcb_convert_selection(c_, window_, clipboard_, target, slot_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    auto limit = std::min(deadline, Clock::now() + kConvertTimeout);
    auto e = wait_for(
        [&](const xcb_generic_event_t* e) {
          if (kind(e) != XCB_SELECTION_NOTIFY) return false;
          const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
          return n->requestor == window_ && n->selection == clipboard_ && n->target == target;
        },
        limit);
    if (!e || reinterpret_cast<const xcb_selection_notify_event_t*>(e.get())->property == XCB_ATOM_NONE)
      return std::nullopt;
    auto p = x11::get_property(c_, window_, slot_, true);
    xcb_flush(c_);
    if (!p || p->type != incr_) return p;
    x11::Property whole{XCB_ATOM_NONE, 8, {}};
    for (;;) {
      auto chunk_ready = wait_for(
          [&](const xcb_generic_event_t* e) {
            if (kind(e) != XCB_PROPERTY_NOTIFY) return false;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            return n->window == window_ && n->atom == slot_ && n->state == XCB_PROPERTY_NEW_VALUE;
          },
          std::min(deadline, Clock::now() + kConvertTimeout));
      if (!chunk_ready) return std::nullopt;
      auto chunk = x11::get_property(c_, window_, slot_, true);
      xcb_flush(c_);
      if (!chunk) return std::nullopt;
      if (chunk->bytes.empty()) return whole;
      whole.type = chunk->type;
      whole.unit_bits = chunk->unit_bits;
      whole.bytes += chunk->bytes;
      if (whole.bytes.size() > kClipboardSnapshotLimit) return std::nullopt;
    }
  }

  std::optional<std::vector<xcb_atom_t>> offered_targets(Clock::time_point deadline) {
    auto p = convert(targets_, deadline);
    if (!p || p->unit_bits != 32) return std::nullopt;
    std::vector<xcb_atom_t> atoms(p->bytes.size() / 4);
    std::memcpy(atoms.data(), p->bytes.data(), atoms.size() * 4);
    return atoms;
  }

  std::expected<ClipboardSnapshot, std::string> take_snapshot() {
    settle();
    if (owned_ && offer_) return offer_->items;
    if (current_owner() == XCB_WINDOW_NONE) return ClipboardSnapshot{};
    auto deadline = Clock::now() + kSnapshotTimeout;
    auto targets = offered_targets(deadline);
    if (!targets) return std::unexpected("The clipboard's owner did not list its formats.");
    ClipboardSnapshot items;
    std::size_t total = 0;
    std::vector<xcb_atom_t> seen;
    for (auto target : *targets) {
      if (std::ranges::find(seen, target) != seen.end()) continue;
      seen.push_back(target);
      auto name = name_of(target);
      if (name.empty()) return std::unexpected("The clipboard offers a format without a name.");
      if (meta_target(name)) continue;
      auto p = convert(target, deadline);
      if (!p) return std::unexpected("The clipboard's owner did not hand over " + name + ".");
      total += p->bytes.size();
      if (total > kClipboardSnapshotLimit) return std::unexpected("The clipboard content is too large to keep.");
      auto type = name_of(p->type);
      items.push_back({name, std::move(p->bytes), type == name ? std::string() : type, p->unit_bits});
    }
    if (std::ranges::all_of(items, [](const ClipboardItem& i) { return i.format == kSecretHintFormat; }))
      return std::unexpected("The clipboard holds only a marker.");
    return items;
  }

  xcb_connection_t* c_;
  xcb_window_t window_;
  std::uint8_t xfixes_base_;
  xcb_atom_t clipboard_, targets_, timestamp_, incr_, utf8_, slot_, clock_prop_, hint_, pid_;
  bool has_res_{false};
  std::size_t max_bytes_{0};
  std::map<std::string, xcb_atom_t> atoms_;

  // Owner thread only.
  std::optional<Offer> offer_;
  xcb_timestamp_t owned_since_{XCB_CURRENT_TIME};

  std::atomic<std::uint64_t> sequence_{1};
  std::atomic<bool> owned_{false};

  WakeQueue jobs_;
  std::jthread thread_;
};

}  // namespace

std::unique_ptr<Clipboard> make_x11_clipboard() {
  auto x = x11::connect(&xcb_xfixes_id);
  if (!x) return nullptr;
  xcb_connection_t* c = x->c;
  std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  xcb_window_t window = xcb_generate_id(c);
  std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_xfixes_select_selection_input(c, window, x11::intern(c, "CLIPBOARD"),
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  xcb_flush(c);
  return std::make_unique<X11Clipboard>(c, window, xcb_get_extension_data(c, &xcb_xfixes_id)->first_event);
}

}  // namespace quorin::platform::linux_desktop

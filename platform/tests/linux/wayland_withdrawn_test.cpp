// A global the compositor withdraws under a running connection, and a seat offered again after its
// removal, against a compositor of the test's own: sway withdraws none of the globals the program
// binds, and a compositor's objects outlive their global's removal, inert, so whatever still
// reaches them is lost without an error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-server.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "shared/wake_queue.h"
#include "test_support.h"
#include "virtual-keyboard-unstable-v1-server-protocol.h"
#include "wayland/wayland_clipboard.h"
#include "wayland/wayland_connection.h"
#include "wayland/wayland_input.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-server-protocol.h"

namespace quorin::platform::linux_desktop {
namespace {

// Offers a seat, the data control, the virtual keyboard and the window list (with one active
// window) to one client, on a thread of its own, and notes each request that reaches an object
// bound from a withdrawn global or made on a withdrawn seat, or names one, other than the request
// that lets it go.
class FakeCompositor {
  static constexpr std::pair<const wl_interface*, int> kOffered[] = {{&wl_seat_interface, 1},
                                                                     {&zwlr_data_control_manager_v1_interface, 1},
                                                                     {&zwp_virtual_keyboard_manager_v1_interface, 1},
                                                                     {&zwlr_foreign_toplevel_manager_v1_interface, 3}};

  // Runs `f` on the compositor's thread and waits for it.
  template <class F>
  auto on_thread(F f) {
    std::packaged_task<decltype(f())()> task(std::move(f));
    auto done = task.get_future();
    jobs_.push([&task] { task(); });
    return done.get();
  }

 public:
  FakeCompositor() : display_(wl_display_create()) {
    for (const auto& [interface, version] : kOffered) offer(interface->name);
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    wl_client_create(display_, fds[0]);
    client_fd_ = fds[1];
    wake_ = wl_event_loop_add_fd(
        wl_display_get_event_loop(display_), jobs_.fd(), WL_EVENT_READABLE,
        +[](int, std::uint32_t, void* self) {
          static_cast<FakeCompositor*>(self)->jobs_.run();
          return 0;
        },
        this);
    thread_ = std::thread([this] { wl_display_run(display_); });
  }
  ~FakeCompositor() {
    on_thread([this] { wl_display_terminate(display_); });
    thread_.join();
    wl_event_source_remove(wake_);
    // As a compositor ends: its client is let go here, whether or not the loop had read its
    // hang-up before it stopped.
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
  FakeCompositor(const FakeCompositor&) = delete;
  FakeCompositor& operator=(const FakeCompositor&) = delete;

  // The program's connection, on the client's end of the socket, with the globals it binds at once
  // bound.
  std::shared_ptr<WaylandConnection> connect() {
    quorin::testing::ScopedEnv socket("WAYLAND_SOCKET", std::to_string(client_fd_));
    auto c = WaylandConnection::open();
    if (c) c->roundtrip();
    return c;
  }

  // Tells the client the global went, as a compositor does before it destroys one; a seat's
  // clipboard devices end with it.
  void withdraw(const std::string& interface) {
    on_thread([&] {
      auto& g = withdrawn_.emplace_back(std::move(globals_.at(interface)));
      globals_.erase(interface);
      g->withdrawn = true;
      wl_global_remove(g->global);
      if (interface == wl_seat_interface.name)
        for (auto* device : devices_) zwlr_data_control_device_v1_send_finished(device);
    });
  }

  // Offers a withdrawn global again, under a new name.
  void offer_again(const std::string& interface) {
    on_thread([&] { offer(interface); });
  }

  std::vector<std::string> strays() {
    return on_thread([this] { return strays_; });
  }

  // The requests that reached live objects since the last call.
  std::vector<std::string> heard() {
    return on_thread([this] { return std::exchange(heard_, {}); });
  }

 private:
  struct Global {
    FakeCompositor* owner;
    wl_global* global;
    bool withdrawn{false};
  };

  void offer(const std::string& interface) {
    for (const auto& [offered, version] : kOffered)
      if (interface == offered->name) {
        auto& g = globals_[interface] = std::make_unique<Global>(Global{this, nullptr});
        g->global = wl_global_create(display_, offered, version, g.get(), &FakeCompositor::bind);
      }
  }

  static void bind(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
    auto* g = static_cast<Global*>(data);
    const wl_interface* interface = wl_global_get_interface(g->global);
    if (g->withdrawn) g->owner->strays_.push_back(std::string("bound ") + interface->name);
    auto* resource = g->owner->add(client, interface, version, id);
    g->owner->bound_[resource] = g;
    if (interface == &zwlr_foreign_toplevel_manager_v1_interface) g->owner->show_window(resource);
  }

  wl_resource* add(wl_client* client, const wl_interface* interface, std::uint32_t version, std::uint32_t id) {
    auto* resource = wl_resource_create(client, interface, static_cast<int>(version), id);
    wl_resource_set_dispatcher(
        resource, &FakeCompositor::dispatch, nullptr, this, +[](wl_resource* r) {
          auto* self = static_cast<FakeCompositor*>(wl_resource_get_user_data(r));
          self->bound_.erase(r);
          self->on_seat_.erase(r);
          self->devices_.erase(r);
        });
    return resource;
  }

  void show_window(wl_resource* list) {
    auto* window =
        add(wl_resource_get_client(list), &zwlr_foreign_toplevel_handle_v1_interface, wl_resource_get_version(list), 0);
    zwlr_foreign_toplevel_manager_v1_send_toplevel(list, window);
    zwlr_foreign_toplevel_handle_v1_send_title(window, "Notes");
    zwlr_foreign_toplevel_handle_v1_send_app_id(window, "notes");
    wl_array states;
    wl_array_init(&states);
    *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) =
        ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
    zwlr_foreign_toplevel_handle_v1_send_state(window, &states);
    wl_array_release(&states);
    zwlr_foreign_toplevel_handle_v1_send_done(window);
  }

  // Bound from a withdrawn global, or made on a seat that was withdrawn since.
  bool withdrawn(wl_resource* resource) const {
    for (const auto* from : {&bound_, &on_seat_}) {
      auto it = from->find(resource);
      if (it != from->end() && it->second->withdrawn) return true;
    }
    return false;
  }

  // Every request: objects it creates are made, fds closed, destructors destroy.
  static int dispatch(const void*, void* object, std::uint32_t, const wl_message* message, wl_argument* args) {
    auto* resource = static_cast<wl_resource*>(object);
    auto* self = static_cast<FakeCompositor*>(wl_resource_get_user_data(resource));
    const std::string name = std::string(wl_resource_get_class(resource)) + "." + message->name;
    const std::string_view request = message->name;
    const bool letting_go = request == "destroy" || request == "stop" || request == "release";
    if (self->withdrawn(resource) && !letting_go) self->strays_.push_back(name);
    if (!self->withdrawn(resource)) self->heard_.push_back(name);
    // The signature's argument types, in the order of `args`.
    std::string types;
    for (const char* s = message->signature; *s; ++s)
      if (*s != '?' && (*s < '0' || *s > '9')) types += *s;
    // A seat the request names: what it makes belongs to that seat.
    Global* seat = nullptr;
    for (std::size_t i = 0; i < types.size(); ++i) {
      auto* named = types[i] == 'o' ? reinterpret_cast<wl_resource*>(args[i].o) : nullptr;
      if (!named) continue;
      if (self->withdrawn(named)) self->strays_.push_back(name + " names a withdrawn object");
      auto bound = self->bound_.find(named);
      if (bound != self->bound_.end() && wl_global_get_interface(bound->second->global) == &wl_seat_interface)
        seat = bound->second;
    }
    for (std::size_t i = 0; i < types.size(); ++i) {
      if (types[i] == 'h') ::close(args[i].h);
      if (types[i] != 'n') continue;
      auto* made = self->add(wl_resource_get_client(resource), message->types[i],
                             static_cast<std::uint32_t>(wl_resource_get_version(resource)), args[i].n);
      if (seat) self->on_seat_[made] = seat;
      if (message->types[i] == &zwlr_data_control_device_v1_interface) self->devices_.insert(made);
    }
    if (request == "stop") zwlr_foreign_toplevel_manager_v1_send_finished(resource);
    if (letting_go) wl_resource_destroy(resource);
    return 0;
  }

  wl_display* display_;
  std::map<std::string, std::unique_ptr<Global>> globals_;  // on offer
  std::vector<std::unique_ptr<Global>> withdrawn_;
  std::map<wl_resource*, Global*> bound_, on_seat_;
  std::set<wl_resource*> devices_;
  std::vector<std::string> strays_, heard_;
  int client_fd_{-1};
  WakeQueue jobs_;
  wl_event_source* wake_;
  std::thread thread_;
};

// Each global withdrawn, while the mechanisms run or before they are made (the virtual keyboard
// and the window list are taken once, at the start); what it served then fails, and nothing is
// sent to it.
TEST(WaylandWithdrawnGlobalTest, WhatAWithdrawnGlobalServedFailsAndNothingReachesIt) {
  enum class Use { clipboard, activate, paste, window };
  const struct {
    const char* global;
    bool running;
    std::vector<Use> fail;
  } cases[] = {
      {"wl_seat", true, {Use::clipboard, Use::activate, Use::paste}},
      {"zwlr_data_control_manager_v1", true, {Use::clipboard}},
      {"zwp_virtual_keyboard_manager_v1", false, {Use::paste}},
      {"zwlr_foreign_toplevel_manager_v1", false, {Use::window}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.global);
    FakeCompositor compositor;
    auto connection = compositor.connect();
    ASSERT_TRUE(connection);
    auto roundtrip = [&] { connection->call<bool>([&] { return connection->roundtrip(); }); };
    if (!c.running) {
      compositor.withdraw(c.global);
      roundtrip();
    }
    auto clipboard = make_wayland_clipboard(connection);
    auto input = make_wayland_input(connection, nullptr, "");
    connection->start();
    if (c.running) {
      compositor.withdraw(c.global);
      roundtrip();
    }

    std::map<Use, bool> worked;
    worked[Use::clipboard] = clipboard && clipboard->write_text("copy", false).has_value();
    auto window = input->focused_window();
    worked[Use::window] = window.has_value();
    worked[Use::activate] = window && input->activate(*window);
    worked[Use::paste] = input->send_paste();
    roundtrip();
    EXPECT_EQ(compositor.strays(), std::vector<std::string>{});
    for (auto use : c.fail) EXPECT_FALSE(worked[use]) << static_cast<int>(use);
  }
}

// A seat withdrawn and then offered again (as when the compositor sets its seat up anew) is taken
// up: the clipboard, the paste and the activation work on it again, and nothing reaches the old one.
TEST(WaylandWithdrawnGlobalTest, ASeatOfferedAgainServesTheClipboardAndTheKeyboardAgain) {
  FakeCompositor compositor;
  auto connection = compositor.connect();
  ASSERT_TRUE(connection);
  auto roundtrip = [&] { connection->call<bool>([&] { return connection->roundtrip(); }); };
  auto clipboard = make_wayland_clipboard(connection);
  auto input = make_wayland_input(connection, nullptr, "");
  ASSERT_TRUE(clipboard && input);
  connection->start();
  compositor.withdraw("wl_seat");
  roundtrip();
  EXPECT_FALSE(clipboard->write_text("gone", false).has_value());
  EXPECT_FALSE(input->send_paste());

  compositor.offer_again("wl_seat");
  roundtrip();
  compositor.heard();
  EXPECT_TRUE(clipboard->write_text("copy", false).has_value());
  auto window = input->focused_window();
  ASSERT_TRUE(window);
  EXPECT_TRUE(input->activate(*window));
  EXPECT_TRUE(input->send_paste());
  roundtrip();
  const auto heard = compositor.heard();
  for (const char* request : {"zwlr_data_control_device_v1.set_selection", "zwlr_foreign_toplevel_handle_v1.activate",
                              "zwp_virtual_keyboard_v1.key"})
    EXPECT_TRUE(std::ranges::find(heard, request) != heard.end()) << request;
  EXPECT_EQ(compositor.strays(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quorin::platform::linux_desktop

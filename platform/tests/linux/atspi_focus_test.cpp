// The active accessible window, against a private bus with a stand-in registry and applications:
// from the activate and deactivate events, and from the windows' states where an application
// sent no event for its window.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "atspi/atspi_focus.h"

namespace quorin::platform::linux_desktop {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

constexpr const char* kXml = R"xml(<node>
  <interface name="org.a11y.Bus"><method name="GetAddress"><arg type="s" direction="out"/></method></interface>
  <interface name="org.a11y.atspi.Registry"><method name="RegisterEvent"><arg type="s" direction="in"/></method></interface>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetChildren"><arg type="a(so)" direction="out"/></method>
    <method name="GetState"><arg type="au" direction="out"/></method>
    <property name="Name" type="s" access="read"/>
  </interface>
  <interface name="org.a11y.atspi.Application"><property name="ToolkitName" type="s" access="read"/></interface>
</node>)xml";

GDBusConnection* connect(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Turns the main context until `done`, for at most `limit`.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Turns the main context for `span`, for what should not happen.
void spin_for(std::chrono::milliseconds span) {
  spin_until([] { return false; }, span);
}

// Objects on one connection, each answering the interfaces' calls from `Node`.
class Peer {
 public:
  struct Node {
    std::vector<std::pair<std::string, std::string>> children;
    bool active{false};
    std::string name;
  };

  explicit Peer(const std::string& address)
      : bus_(connect(address)), info_(g_dbus_node_info_new_for_xml(kXml, nullptr)) {}
  ~Peer() {
    for (auto id : registrations_) g_dbus_connection_unregister_object(bus_, id);
    g_dbus_node_info_unref(info_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  std::string name() const { return g_dbus_connection_get_unique_name(bus_); }
  Node& node(const std::string& path) {
    if (!nodes_.contains(path))
      for (int i = 0; info_->interfaces[i]; ++i)
        registrations_.push_back(g_dbus_connection_register_object(bus_, path.c_str(), info_->interfaces[i], &kVtable,
                                                                   this, nullptr, nullptr));
    return nodes_[path];
  }
  void own(const char* well_known) {
    g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "RequestName", g_variant_new("(su)", well_known, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                -1, nullptr, nullptr);
  }
  void emit(const std::string& path, const char* member) {
    g_dbus_connection_emit_signal(bus_, nullptr, path.c_str(), "org.a11y.atspi.Event.Window", member,
                                  g_variant_new_parsed("('', 0, 0, <0>, @a{sv} {})"), nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

  std::string address;  // what org.a11y.Bus answers
  int registered{0};    // events asked of the registry
  int answered{0};      // calls and property reads

 private:
  static void on_call(GDBusConnection*, const char*, const char* path, const char*, const char* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<Peer*>(data);
    ++self->answered;
    const auto& node = self->nodes_[path];
    if (g_strcmp0(method, "GetAddress") == 0)
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", self->address.c_str()));
    if (g_strcmp0(method, "RegisterEvent") == 0) {
      ++self->registered;
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (g_strcmp0(method, "GetState") == 0) {
      GVariantBuilder words;
      g_variant_builder_init(&words, G_VARIANT_TYPE("au"));
      g_variant_builder_add(&words, "u", node.active ? 1u << 1 : 0u);
      g_variant_builder_add(&words, "u", 0u);
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(au)", &words));
    }
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("a(so)"));
    for (const auto& [name, child] : node.children)
      g_variant_builder_add(&children, "(so)", name.c_str(), child.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(so))", &children));
  }
  static GVariant* on_property(GDBusConnection*, const char*, const char* path, const char*, const char* property,
                               GError**, gpointer data) {
    auto* self = static_cast<Peer*>(data);
    ++self->answered;
    return g_variant_new_string(g_strcmp0(property, "ToolkitName") == 0 ? "GTK" : self->nodes_[path].name.c_str());
  }
  static constexpr GDBusInterfaceVTable kVtable{&Peer::on_call, &Peer::on_property, nullptr, {}};

  GDBusConnection* bus_;
  GDBusNodeInfo* info_;
  std::map<std::string, Node> nodes_;
  std::vector<unsigned> registrations_;
};

class AtspiFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dbus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(dbus_);
    address_ = g_test_dbus_get_bus_address(dbus_);
    // One bus serves as the session's and the accessibility bus.
    registry_ = std::make_unique<Peer>(address_);
    registry_->address = address_;
    registry_->node("/org/a11y/bus");
    registry_->node("/org/a11y/atspi/registry");
    registry_->node(kRoot);
    registry_->own("org.a11y.Bus");
    registry_->own("org.a11y.atspi.Registry");
    session_ = connect(address_);
  }
  void TearDown() override {
    focus_.reset();
    apps_.clear();
    registry_.reset();
    g_object_unref(session_);
    g_test_dbus_down(dbus_);
    g_object_unref(dbus_);
  }

  // An application with one window titled `title`, listed by the registry.
  Peer& application(const std::string& title, bool active) {
    auto& app = *apps_.emplace_back(std::make_unique<Peer>(address_));
    app.node(kRoot) = {{{app.name(), "/org/a11y/atspi/accessible/1"}}, false, "notes"};
    app.node("/org/a11y/atspi/accessible/1") = {{}, active, title};
    registry_->node(kRoot).children.emplace_back(app.name(), kRoot);
    return app;
  }

  void follow() {
    focus_ = std::make_unique<AtspiFocus>(session_);
    ASSERT_TRUE(spin_until([&] { return registry_->registered == 2; }));
  }

  std::string active_title() {
    auto active = focus_->active();
    return active ? active->title : "";
  }

  GTestDBus* dbus_{nullptr};
  std::string address_;
  std::unique_ptr<Peer> registry_;
  std::vector<std::unique_ptr<Peer>> apps_;
  GDBusConnection* session_{nullptr};
  std::unique_ptr<AtspiFocus> focus_;
};

TEST_F(AtspiFocusTest, TheActivatedWindowIsKnownWithItsProcessAndApplication) {
  follow();
  auto& app = application("Draft", false);
  spin_for(500ms);
  EXPECT_FALSE(focus_->active());
  app.emit("/org/a11y/atspi/accessible/1", "Activate");
  ASSERT_TRUE(spin_until([&] { return focus_->active().has_value(); }));
  auto active = *focus_->active();
  EXPECT_EQ(active.title, "Draft");
  EXPECT_EQ(active.application, "notes");
  EXPECT_EQ(active.toolkit, "GTK");
  EXPECT_EQ(active.pid, static_cast<std::uint32_t>(getpid()));
  app.emit("/org/a11y/atspi/accessible/1", "Deactivate");
  ASSERT_TRUE(spin_until([&] { return !focus_->active(); }));
}

// An application sends the events only once the registry told it someone listens: a window it
// activated before that, or before the program followed the bus, is found from its state.
TEST_F(AtspiFocusTest, AWindowThatToldNothingIsFoundFromItsState) {
  application("Open before", true);
  follow();
  ASSERT_TRUE(spin_until([&] { return active_title() == "Open before"; }));

  // The focus leaves it for an application that joins the bus with its window already active.
  apps_[0]->node("/org/a11y/atspi/accessible/1").active = false;
  application("Just opened", true);
  apps_[0]->emit("/org/a11y/atspi/accessible/1", "Deactivate");
  ASSERT_TRUE(spin_until([&] { return active_title() == "Just opened"; }));

  // An application that joins while nothing accessible has the focus.
  apps_[1]->node("/org/a11y/atspi/accessible/1").active = false;
  apps_[1]->emit("/org/a11y/atspi/accessible/1", "Deactivate");
  ASSERT_TRUE(spin_until([&] { return !focus_->active(); }));
  spin_for(2500ms);  // the sweeps that deactivation started find nothing
  ASSERT_FALSE(focus_->active());
  application("Opened later", true);
  ASSERT_TRUE(spin_until([&] { return active_title() == "Opened later"; }));
}

// A window told of by its own event stays the active one, though another still says it is active.
TEST_F(AtspiFocusTest, AWindowKnownFromItsEventIsNotTakenOverByAStaleState) {
  application("Stale", true);
  auto& app = application("Chosen", false);
  focus_ = std::make_unique<AtspiFocus>(session_);
  ASSERT_TRUE(spin_until([&] { return registry_->registered == 2; }));
  app.emit("/org/a11y/atspi/accessible/1", "Activate");
  spin_for(2500ms);
  EXPECT_EQ(active_title(), "Chosen");
}

// An application that tells of its windows is believed over their states, which can lag behind:
// the focus left a window whose state still says it is active.
TEST_F(AtspiFocusTest, AnApplicationsEventsOutrankItsWindowsStates) {
  follow();
  auto& app = application("Left", false);
  app.emit("/org/a11y/atspi/accessible/1", "Activate");
  ASSERT_TRUE(spin_until([&] { return active_title() == "Left"; }));
  app.node("/org/a11y/atspi/accessible/1").active = true;
  app.emit("/org/a11y/atspi/accessible/1", "Deactivate");
  ASSERT_TRUE(spin_until([&] { return !focus_->active(); }));
  spin_for(2500ms);
  EXPECT_FALSE(focus_->active());
}

// The follower may go at any step of following the bus: the answers to the calls it had on their
// way arrive after it and find nothing of it (under ASan, a use after free where they did).
TEST_F(AtspiFocusTest, AnswersArrivingAfterTheFollowerWentAreDropped) {
  auto& app = application("Open before", true);
  auto answered = [&] { return registry_->answered + app.answered; };
  follow();
  ASSERT_TRUE(spin_until([&] { return active_title() == "Open before"; }));
  // The bus's address, the registrations, the sweep's children and state, the window's names.
  const int steps = answered();
  ASSERT_GE(steps, 8);
  for (int step = 1; step <= steps; ++step) {
    const int before = answered();
    focus_ = std::make_unique<AtspiFocus>(session_);
    ASSERT_TRUE(spin_until([&] { return answered() - before >= step; })) << step;
    focus_.reset();  // with the answer to that step on its way
    spin_for(400ms);
  }
}

}  // namespace
}  // namespace quorin::platform::linux_desktop

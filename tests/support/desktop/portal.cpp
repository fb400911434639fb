#include "portal.h"

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace quorin::testing::desktop {

namespace {

constexpr const char* kBackendName = "org.freedesktop.impl.portal.desktop.quorintest";
constexpr const char* kDesktopName = "quorin-test";

// The process that owns `name` on the session bus; 0 when none.
guint32 owner_pid(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!reply) return 0;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid;
}

}  // namespace

std::expected<std::unique_ptr<DesktopPortal>, std::string> DesktopPortal::start() {
  std::unique_ptr<DesktopPortal> p(new DesktopPortal);
  char folder[] = "/tmp/quorin-portal-XXXXXX";
  if (!mkdtemp(folder)) return std::unexpected("no folder for the portal");
  p->dir_ = folder;
  std::ofstream(p->dir_ / "quorin-test.portal")
      << "[portal]\nDBusName=" << kBackendName << "\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;"
      << "org.freedesktop.impl.portal.RemoteDesktop;\n"
      << "UseIn=" << kDesktopName << "\n";
  if (auto backend = p->start_backend(); !backend) return std::unexpected(backend.error());
  if (auto frontend = p->start_frontend(); !frontend) return std::unexpected(frontend.error());
  return p;
}

void DesktopPortal::end_backend() { backend_.reset(); }

std::expected<void, std::string> DesktopPortal::start_backend() {
  backend_ = std::make_unique<Child>(
      std::vector<std::string>{"env", "ASAN_OPTIONS=detect_leaks=0", QUORIN_PORTAL_BACKEND, kBackendName});
  if (backend_->read_line(kReadyLimit) != "ready") return std::unexpected("the portal backend did not start");
  return {};
}

std::expected<void, std::string> DesktopPortal::restart_frontend() {
  frontend_.reset();
  return start_frontend();
}

// The frontend reads the portals folder and the desktop's name once, at its start.
std::expected<void, std::string> DesktopPortal::start_frontend() {
  frontend_ = std::make_unique<Child>(std::vector<std::string>{"env", "XDG_DESKTOP_PORTAL_DIR=" + dir_.string(),
                                                               std::string("XDG_CURRENT_DESKTOP=") + kDesktopName,
                                                               "/usr/libexec/xdg-desktop-portal", "--replace"});
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::unexpected("no session bus");
  const auto until = std::chrono::steady_clock::now() + kReadyLimit;
  bool owned = false;
  while (!owned && std::chrono::steady_clock::now() < until) {
    owned = owner_pid(bus, "org.freedesktop.portal.Desktop") == static_cast<guint32>(frontend_->pid());
    if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  g_object_unref(bus);
  if (!owned) return std::unexpected("the portal frontend did not take the bus name");
  return {};
}

// The backend alone, owning the frontend's name.
std::expected<std::unique_ptr<DesktopPortal>, std::string> DesktopPortal::in_frontends_place(const char* mode) {
  std::unique_ptr<DesktopPortal> p(new DesktopPortal);
  p->backend_ = std::make_unique<Child>(std::vector<std::string>{
      "env", "ASAN_OPTIONS=detect_leaks=0", QUORIN_PORTAL_BACKEND, "org.freedesktop.portal.Desktop", mode});
  if (p->backend_->read_line(kReadyLimit) != "ready") return std::unexpected("the portal backend did not start");
  return p;
}

std::expected<std::unique_ptr<DesktopPortal>, std::string> DesktopPortal::start_remote_desktop_v2() {
  return in_frontends_place("--public-remote-desktop");
}

std::expected<std::unique_ptr<DesktopPortal>, std::string> DesktopPortal::start_public_shortcuts() {
  return in_frontends_place("--public-shortcuts");
}

DesktopPortal::~DesktopPortal() {
  frontend_.reset();
  backend_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> DesktopPortal::command(const std::string& line) {
  std::vector<std::string> lines;
  if (!backend_ || !backend_->send(line)) return lines;
  while (auto next = backend_->read_line()) {
    if (*next == "done") break;
    lines.push_back(*next);
  }
  return lines;
}

std::string DesktopPortal::answer(const std::string& line, const std::string& prefix) {
  for (const auto& l : command(line))
    if (l.starts_with(prefix)) return l;
  return "";
}

}  // namespace quorin::testing::desktop

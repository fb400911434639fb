#pragma once
// The desktop portal of a test session: Debian's xdg-desktop-portal frontend on the session bus,
// in place of any other, with the test backend (tests/fakes/portal-backend) behind it for the
// global shortcuts. Both end with the object.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child.h"

namespace quorin::testing::desktop {

class DesktopPortal {
 public:
  static std::expected<std::unique_ptr<DesktopPortal>, std::string> start();
  // The backend alone in the frontend's place, serving the public remote desktop interface at
  // version 2 (with restore tokens), which Debian's frontend does not speak yet.
  static std::expected<std::unique_ptr<DesktopPortal>, std::string> start_remote_desktop_v2();
  // The backend alone in the frontend's place, serving the public global shortcuts interface in
  // ways the frontend never does (signals of any type, handles of its own choosing).
  static std::expected<std::unique_ptr<DesktopPortal>, std::string> start_public_shortcuts();
  ~DesktopPortal();

  // The backend ends, as one that crashed: Debian's frontend goes on, and keeps its sessions.
  void end_backend();
  // A new backend under the same name, knowing nothing of the sessions of the one before.
  std::expected<void, std::string> start_backend();
  // The frontend ends and a new one takes its name, as the desktop restarts it.
  std::expected<void, std::string> restart_frontend();

  // A command to the backend (see its main.cpp): the lines it printed for it.
  std::vector<std::string> command(const std::string& line);
  // The line of `command(line)` that starts with `prefix`; empty when none.
  std::string answer(const std::string& line, const std::string& prefix);

 private:
  DesktopPortal() = default;
  static std::expected<std::unique_ptr<DesktopPortal>, std::string> in_frontends_place(const char* mode);
  std::expected<void, std::string> start_frontend();
  std::filesystem::path dir_;
  std::unique_ptr<Child> backend_;
  std::unique_ptr<Child> frontend_;
};

}  // namespace quorin::testing::desktop

#pragma once
// The public global shortcuts part of the test portal backend (public_shortcuts.cpp).
#include <gio/gio.h>

#include <string>

namespace portal_backend {

// Serves org.freedesktop.portal.GlobalShortcuts on `bus` at the portal's path, in place of the
// frontend: every request is granted at once, by a Response signal to its caller.
void serve_public_shortcuts(GDBusConnection* bus);

// Its commands, one a line; false for a verb of another part:
//   handle string|path         the type of CreateSession's "session_handle" from now on
//   requests predicted|elsewhere   the handle requests answer on: the one the caller's token
//                              names, or one of the backend's own
//   signal MEMBER ARGS         emits MEMBER to the caller with ARGS in GVariant's text form,
//                              SESSION standing for the session's path
bool public_shortcuts_command(const std::string& verb, const std::string& a, const std::string& b);

}  // namespace portal_backend

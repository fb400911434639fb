#pragma once
// The remote desktop part of the test portal backend (remote_desktop.cpp).
#include <gio/gio.h>

#include <string>

namespace portal_backend {

// Serves org.freedesktop.impl.portal.RemoteDesktop on `bus` at the portal's path, behind the
// frontend; with `public_side`, the public org.freedesktop.portal.RemoteDesktop at its version 2
// instead, as a newer frontend offers it (Debian's 1.16 speaks version 1, without restore tokens):
// requests answer by Response signals to their caller, sessions are their caller's alone, and a
// session started with a persist mode gives a restore token, which lets one later start through
// without asking and is then spent.
void serve_remote_desktop(GDBusConnection* bus, bool public_side);

// The interface `name` as Debian describes it in its D-Bus interfaces folder.
GDBusInterfaceInfo* load_interface(const char* name);

// Its commands, one a line; false for a verb of another part:
//   remote-answer METHOD CODE   how CreateSession, SelectDevices or Start answer from now on;
//                               "remote-answer Start wait" holds each start, as a user who has
//                               not answered the desktop's dialog yet
//   remote-consent CODE         answers the held starts, and those after, with CODE
//   revoke                      ends every remote desktop session, as the user's revoking does
//   forget                      drops every remote desktop session without a word, as a portal
//                               that lost them does: their keys are refused from then on
//   remote                      prints "asked N" (starts that asked the user), "restored N" (starts
//                               a token let through), "sessions N", "keys +Control_L ..." and
//                               "given TOKEN" (the last restore token given), "waiting N"
//                               (starts held) and "parent WINDOW" (the parent window of the
//                               last start behind the frontend)
bool remote_desktop_command(const std::string& verb, const std::string& a, const std::string& b);

}  // namespace portal_backend

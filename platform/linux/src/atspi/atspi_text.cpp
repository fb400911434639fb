#include "atspi/atspi_text.h"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace quorin::platform::linux_desktop {

namespace {

// A slow or hung application must never hold the caller for long.
constexpr int kCallTimeoutMs = 500;
constexpr const char* kRootPath = "/org/a11y/atspi/accessible/root";

struct VariantFree {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantFree>;

Variant call(GDBusConnection* bus, const char* name, const char* path, const char* interface, const char* method,
             GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name, path, interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return Variant(reply);
}

std::optional<std::uint32_t> connection_pid(GDBusConnection* bus, const char* name) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid;
}

// The unique names on the bus (one a connection); none when the bus does not answer.
std::optional<std::vector<std::string>> unique_names(GDBusConnection* bus) {
  auto reply =
      call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr, "(as)");
  if (!reply) return std::nullopt;
  GVariantIter* it = nullptr;
  g_variant_get(reply.get(), "(as)", &it);
  std::vector<std::string> names;
  const char* name = nullptr;
  while (g_variant_iter_next(it, "&s", &name))
    if (name[0] == ':') names.emplace_back(name);
  g_variant_iter_free(it);
  return names;
}

// A match rule for GetMatches: the object in that state (the focused control, the active
// window), whatever its attributes, role or interfaces.
GVariant* state_rule(AtspiStateType state) {
  GVariantBuilder states;
  g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
  gint32 bits[2] = {0, 0};
  bits[state / 32] |= 1 << (state % 32);
  for (auto b : bits) g_variant_builder_add(&states, "i", b);
  return g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL,
                       nullptr, ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE);
}

// The application's first object in that state: its bus name and object path.
std::optional<std::pair<std::string, std::string>> first_in_state(GDBusConnection* bus, const char* app,
                                                                  AtspiStateType state) {
  auto matches =
      call(bus, app, kRootPath, "org.a11y.atspi.Collection", "GetMatches",
           g_variant_new("(@(aiia{ss}iaiiasib)uib)", state_rule(state), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE),
           "(a(so))");
  if (!matches) return std::nullopt;
  GVariantIter* it = nullptr;
  g_variant_get(matches.get(), "(a(so))", &it);
  const char* name = nullptr;
  const char* object = nullptr;
  std::optional<std::pair<std::string, std::string>> found;
  if (g_variant_iter_next(it, "(&s&o)", &name, &object) && *name && *object) found.emplace(name, object);
  g_variant_iter_free(it);
  return found;
}

std::optional<gint32> text_int(GDBusConnection* bus, const std::string& name, const std::string& path,
                               const char* property) {
  auto reply = call(bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", "org.a11y.atspi.Text", property), "(v)");
  if (!reply) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  Variant value(inner);
  if (!g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) return std::nullopt;
  return g_variant_get_int32(inner);
}

std::optional<std::string> text_range(GDBusConnection* bus, const std::string& name, const std::string& path,
                                      gint32 start, gint32 end) {
  auto reply =
      call(bus, name.c_str(), path.c_str(), "org.a11y.atspi.Text", "GetText", g_variant_new("(ii)", start, end), "(s)");
  if (!reply) return std::nullopt;
  const char* text = nullptr;
  g_variant_get(reply.get(), "(&s)", &text);
  return std::string(text);
}

}  // namespace

AtspiText::~AtspiText() {
  if (bus_) g_object_unref(bus_);
}

// The accessibility bus, whose address the session bus names; connected again after it closed.
GDBusConnection* AtspiText::bus() {
  if (bus_ && !g_dbus_connection_is_closed(bus_)) return bus_;
  if (bus_) g_object_unref(bus_);
  bus_ = nullptr;
  // A bus started again hands out its unique names afresh.
  cached_pid_ = 0;
  name_pids_.clear();
  GError* error = nullptr;
  GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (!session) return nullptr;
  auto reply = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  g_object_unref(session);
  if (!reply) return nullptr;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_clear_error(&error);
  if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  return bus_;
}

// The bus name under which the process exposes its accessible objects.
std::optional<std::string> AtspiText::application(std::uint32_t pid) {
  GDBusConnection* b = bus();
  if (!b) return std::nullopt;
  if (cached_pid_ == pid && connection_pid(b, cached_name_.c_str()) == pid) return cached_name_;
  auto names = unique_names(b);
  if (!names) return std::nullopt;
  std::optional<std::string> found;
  std::unordered_map<std::string, std::uint32_t> listed;
  for (const auto& name : *names) {
    std::optional<std::uint32_t> owner;
    if (auto known = name_pids_.find(name); known != name_pids_.end())
      owner = known->second;
    else if (!found)
      owner = connection_pid(b, name.c_str());
    if (!owner) continue;
    listed.emplace(name, *owner);
    if (*owner == pid && !found) found = name;
  }
  name_pids_ = std::move(listed);
  if (found) {
    cached_pid_ = pid;
    cached_name_ = *found;
  }
  return found;
}

std::optional<std::uint32_t> AtspiText::active_window_pid(const std::string& title) {
  std::lock_guard lock(m_);
  GDBusConnection* b = bus();
  if (!b || title.empty()) return std::nullopt;
  auto names = unique_names(b);
  if (!names) return std::nullopt;
  std::optional<std::uint32_t> found;
  int matches = 0;
  for (const auto& name : *names) {
    if (name == g_dbus_connection_get_unique_name(b)) continue;
    auto active = first_in_state(b, name.c_str(), ATSPI_STATE_ACTIVE);
    if (!active) continue;
    std::string window_name;
    auto value = call(b, active->first.c_str(), active->second.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)");
    if (value) {
      GVariant* inner = nullptr;
      g_variant_get(value.get(), "(v)", &inner);
      Variant held(inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) window_name = g_variant_get_string(inner, nullptr);
    }
    if (window_name != title) continue;
    ++matches;
    found = connection_pid(b, name.c_str());
  }
  // Two applications each showing an active window of that title: neither is known to be it.
  if (matches != 1) return std::nullopt;
  return found;
}

std::optional<AtspiText::Focused> AtspiText::focused_control(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  auto app = application(pid);
  if (!app) return std::nullopt;
  GDBusConnection* b = bus_;
  auto match = first_in_state(b, app->c_str(), ATSPI_STATE_FOCUSED);
  if (!match) return std::nullopt;
  Focused f;
  f.owner = std::move(match->first);
  f.path = std::move(match->second);

  auto role = call(b, f.owner.c_str(), f.path.c_str(), "org.a11y.atspi.Accessible", "GetRole", nullptr, "(u)");
  if (!role) return std::nullopt;
  guint32 role_id = 0;
  g_variant_get(role.get(), "(u)", &role_id);
  f.password = role_id == ATSPI_ROLE_PASSWORD_TEXT;
  return f;
}

bool AtspiText::focused_is_password(std::uint32_t pid) {
  std::lock_guard lock(m_);
  auto focused = focused_control(pid);
  return focused && focused->password;
}

std::optional<FocusedText> AtspiText::focused_text(std::uint32_t pid) {
  std::lock_guard lock(m_);
  auto focused = focused_control(pid);
  if (!focused || focused->password) return std::nullopt;
  GDBusConnection* b = bus_;
  const std::string& owner = focused->owner;
  const std::string& path = focused->path;

  auto selections = call(b, owner.c_str(), path.c_str(), "org.a11y.atspi.Text", "GetNSelections", nullptr, "(i)");
  if (!selections) return std::nullopt;  // not a text control
  gint32 n = 0;
  g_variant_get(selections.get(), "(i)", &n);
  if (n > 1) return std::nullopt;
  auto count = text_int(b, owner, path, "CharacterCount");
  if (!count || *count < 0) return std::nullopt;
  gint32 start = 0, end = 0;
  if (n == 1) {
    auto range =
        call(b, owner.c_str(), path.c_str(), "org.a11y.atspi.Text", "GetSelection", g_variant_new("(i)", 0), "(ii)");
    if (!range) return std::nullopt;
    g_variant_get(range.get(), "(ii)", &start, &end);
  } else {
    auto caret = text_int(b, owner, path, "CaretOffset");
    if (!caret) return std::nullopt;
    start = end = *caret;
  }
  if (start > end) std::swap(start, end);
  start = std::clamp(start, 0, *count);
  end = std::clamp(end, 0, *count);

  FocusedText out;
  out.control = owner + path;
  constexpr auto limit = static_cast<gint32>(kFocusedTextLimit);
  if (*count > limit) {
    auto selected = text_range(b, owner, path, start, std::min(end, start + limit));
    if (!selected) return std::nullopt;
    out.selected = std::move(*selected);
    out.whole = false;
    return out;
  }
  auto whole = text_range(b, owner, path, 0, *count);
  if (!whole) return std::nullopt;
  const char* text = whole->c_str();
  if (g_utf8_strlen(text, static_cast<gssize>(whole->size())) < end) return std::nullopt;  // changed meanwhile
  const char* at_start = g_utf8_offset_to_pointer(text, start);
  const char* at_end = g_utf8_offset_to_pointer(text, end);
  const char* text_end = text + whole->size();
  out.before.assign(text, at_start);
  out.selected.assign(at_start, at_end);
  out.after.assign(at_end, text_end);
  return out;
}

}  // namespace quorin::platform::linux_desktop

#include "session/dictation_service.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "quorin/platform/linux/instance_client.h"

namespace quorin::platform::linux_desktop {

namespace {

// The callers kept of a command: more than any sender follows.
constexpr std::size_t kMostCallers = 16;

GDBusInterfaceInfo* interface_info(const std::string& name) {
  const std::string xml = "<node><interface name='" + name + "'><method name='" + kDictationMethod +
                          "'><arg type='s' direction='in'/><arg type='x' direction='in'/>"
                          "<arg type='x' direction='in'/><arg type='x' direction='in'/>"
                          "<arg type='x' direction='in'/><arg type='a(xx)' direction='in'/>"
                          "<arg type='s' direction='out'/></method></interface></node>";
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
  if (!node) return nullptr;
  GDBusInterfaceInfo* info = g_dbus_interface_info_ref(node->interfaces[0]);
  g_dbus_node_info_unref(node);
  return info;
}

}  // namespace

DictationClocks dictation_clocks() {
  timespec boot{};
  clock_gettime(CLOCK_BOOTTIME, &boot);
  const std::int64_t hz = sysconf(_SC_CLK_TCK);
  return {static_cast<std::int64_t>(boot.tv_sec) * hz + static_cast<std::int64_t>(boot.tv_nsec) * hz / 1'000'000'000,
          dictation_deadline(std::chrono::steady_clock::now())};
}

bool DictationService::serve(GDBusConnection* bus, const std::string& application_id, Take take) {
  stop();
  GDBusInterfaceInfo* info = interface_info(dictation_interface(application_id));
  if (!info) return false;
  static const GDBusInterfaceVTable vtable{&DictationService::on_call, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(bus, application_object_path(application_id).c_str(), info, &vtable,
                                                    this, nullptr, nullptr);
  g_dbus_interface_info_unref(info);
  if (!registration_) return false;
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  take_ = std::move(take);
  return true;
}

void DictationService::stop() {
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  registration_ = 0;
  g_clear_object(&bus_);
}

std::optional<DictationOutcome> DictationService::answer(GVariant* parameters) {
  const char* name = nullptr;
  gint64 deadline = 0;
  DictationIssue issue;
  GVariantIter* callers = nullptr;
  g_variant_get(parameters, "(&sxxxxa(xx))", &name, &deadline, &issue.started_ticks, &issue.process, &issue.made,
                &callers);
  DictationProcess caller;
  while (issue.callers.size() < kMostCallers &&
         g_variant_iter_next(callers, "(xx)", &caller.started_ticks, &caller.process))
    issue.callers.push_back(caller);
  g_variant_iter_free(callers);
  const auto command = parse_dictation_command(name);
  if (!command) return std::nullopt;
  if (dictation_deadline_passed(deadline)) {
    std::fprintf(stderr, "a dictation command came after its sender gave up: dropped\n");
    return DictationOutcome::late;
  }
  const auto clocks = dictation_clocks();
  if (!order_.take(*command, issue, clocks)) {
    std::fprintf(stderr, "a start sent before the last stop came after it: dropped\n");
    return DictationOutcome::superseded;
  }
  std::optional<std::chrono::steady_clock::time_point> made;
  if (issue.made > 0)
    made = std::chrono::steady_clock::time_point(std::chrono::microseconds(std::min(issue.made, clocks.now)));
  return take_ ? take_(*command, made) : DictationOutcome::busy;
}

void DictationService::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
  // The bus has checked the arguments against the interface; the method is its only one.
  const auto outcome = static_cast<DictationService*>(self)->answer(parameters);
  if (!outcome)
    return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                      "not a dictation command");
  const std::string name(kDictationOutcomeNames[static_cast<std::size_t>(*outcome)]);
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", name.c_str()));
}

}  // namespace quorin::platform::linux_desktop

#include "quorin/platform/linux/instance_client.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorin::platform::linux_desktop {

namespace {

constexpr int kReplyLimitMs = 5000;

// The call a GApplication makes to activate an action of its primary copy:
// org.gtk.Actions.Activate(s name, av parameter, a{sv} platform data).
DBusMessage* activate_call(const std::string& name, const std::string& path, const char* argument) {
  DBusMessage* m = dbus_message_new_method_call(name.c_str(), path.c_str(), "org.gtk.Actions", "Activate");
  if (!m) return nullptr;
  // Never starts a program: where no copy runs, the command says so.
  dbus_message_set_auto_start(m, FALSE);
  const char* action = kDictationAction;
  DBusMessageIter args, parameters, parameter, platform_data;
  dbus_message_iter_init_append(m, &args);
  bool built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &action) &&
               dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "v", &parameters) &&
               dbus_message_iter_open_container(&parameters, DBUS_TYPE_VARIANT, "s", &parameter) &&
               dbus_message_iter_append_basic(&parameter, DBUS_TYPE_STRING, &argument) &&
               dbus_message_iter_close_container(&parameters, &parameter) &&
               dbus_message_iter_close_container(&args, &parameters) &&
               dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &platform_data) &&
               dbus_message_iter_close_container(&args, &platform_data);
  if (built) return m;
  dbus_message_unref(m);
  return nullptr;
}

}  // namespace

std::string application_object_path(std::string_view application_id) {
  // As GApplication forms it: dots become slashes and dashes underscores.
  std::string path = "/";
  for (char c : application_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// The reference D-Bus library rather than GIO: it starts no threads and no type system, which
// halves what a command costs before the running copy has it.
std::expected<void, InstanceError> send_dictation_command(std::string_view application_id, DictationCommand command) {
  DBusError error;
  dbus_error_init(&error);
  auto failed = [&](InstanceFailure failure) {
    InstanceError out{failure, error.message ? error.message : ""};
    dbus_error_free(&error);
    return std::unexpected(out);
  };
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) return failed(InstanceFailure::unreachable);
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  const std::string argument(dictation_command_name(command));
  DBusMessage* call =
      activate_call(std::string(application_id), application_object_path(application_id), argument.c_str());
  DBusMessage* reply = call ? dbus_connection_send_with_reply_and_block(bus, call, kReplyLimitMs, &error) : nullptr;
  if (call) dbus_message_unref(call);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  if (reply) {
    dbus_message_unref(reply);
    return {};
  }
  const bool absent = dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
                      dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER);
  return failed(absent ? InstanceFailure::not_running : InstanceFailure::unreachable);
}

std::string replace_process(const std::filesystem::path& program, char** argv) {
  execv(program.c_str(), argv);
  return std::strerror(errno);
}

}  // namespace quorin::platform::linux_desktop

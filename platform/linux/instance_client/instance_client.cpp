#include "quorin/platform/linux/instance_client.h"

#include "quorin/platform/linux/process_start.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace quorin::platform::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;

// The running copy's dictation method (session/dictation_service.h): the command's name, its
// deadline and when it was made; the copy answers with what it did.
DBusMessage* command_call(const std::string& name, const char* argument, DictationDeadline deadline,
                          DictationIssue issue) {
  const std::string path = application_object_path(name), interface = dictation_interface(name);
  DBusMessage* m = dbus_message_new_method_call(name.c_str(), path.c_str(), interface.c_str(), kDictationMethod);
  if (!m) return nullptr;
  // Never starts a program: where no copy runs, the command says so.
  dbus_message_set_auto_start(m, FALSE);
  const dbus_int64_t until = deadline, started = issue.started_ticks, process = issue.process, made = issue.made;
  DBusMessageIter args, callers, caller;
  bool built = dbus_message_append_args(m, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INT64, &until, DBUS_TYPE_INT64,
                                        &started, DBUS_TYPE_INT64, &process, DBUS_TYPE_INT64, &made, DBUS_TYPE_INVALID);
  dbus_message_iter_init_append(m, &args);
  built = built && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "(xx)", &callers);
  for (const auto& c : issue.callers) {
    const dbus_int64_t ticks = c.started_ticks, id = c.process;
    built = built && dbus_message_iter_open_container(&callers, DBUS_TYPE_STRUCT, nullptr, &caller) &&
            dbus_message_iter_append_basic(&caller, DBUS_TYPE_INT64, &ticks) &&
            dbus_message_iter_append_basic(&caller, DBUS_TYPE_INT64, &id) &&
            dbus_message_iter_close_container(&callers, &caller);
  }
  if (built && dbus_message_iter_close_container(&args, &callers)) return m;
  dbus_message_unref(m);
  return nullptr;
}

// What the copy's answer says it did; a copy that answers otherwise did not take the command.
std::expected<void, InstanceFailure> outcome_of(DBusMessage* reply) {
  const char* name = nullptr;
  auto outcome = dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)
                     ? enum_named<DictationOutcome>(kDictationOutcomeNames, name)
                     : std::nullopt;
  switch (outcome.value_or(DictationOutcome::late)) {
    case DictationOutcome::taken:
      return {};
    case DictationOutcome::superseded:
      return std::unexpected(InstanceFailure::superseded);
    case DictationOutcome::busy:
      return std::unexpected(InstanceFailure::busy);
    case DictationOutcome::late:
      break;
  }
  return std::unexpected(InstanceFailure::no_answer);
}

// One command's way through the bus, on a thread of its own: the library's calls block, and a bus
// that accepts and never answers would hold the launcher for as long as it likes.
struct Attempt {
  std::mutex mutex;
  std::condition_variable ended;
  bool connected{false};
  std::optional<std::expected<void, InstanceFailure>> result;
};

std::expected<void, InstanceFailure> send_blocking(const std::string& application_id, DictationCommand command,
                                                   Clock::time_point began, Clock::time_point until, Attempt& attempt) {
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  if (!bus) {
    dbus_error_free(&error);
    return std::unexpected(InstanceFailure::no_session);
  }
  {
    std::lock_guard lock(attempt.mutex);
    attempt.connected = true;
  }
  dbus_connection_set_exit_on_disconnect(bus, FALSE);
  const std::string argument(dictation_command_name(command));
  auto issue = this_process_issue();
  issue.made = dictation_deadline(began);
  DBusMessage* call =
      command_call(application_id, argument.c_str(), dictation_deadline(until - kDictationAnswerMargin), issue);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  DBusMessage* reply =
      call ? dbus_connection_send_with_reply_and_block(bus, call, static_cast<int>(std::max<long>(left, 1)), &error)
           : nullptr;
  if (call) dbus_message_unref(call);
  dbus_connection_close(bus);
  dbus_connection_unref(bus);
  const bool absent = dbus_error_has_name(&error, DBUS_ERROR_SERVICE_UNKNOWN) ||
                      dbus_error_has_name(&error, DBUS_ERROR_NAME_HAS_NO_OWNER);
  dbus_error_free(&error);
  if (reply) {
    auto outcome = outcome_of(reply);
    dbus_message_unref(reply);
    return outcome;
  }
  return std::unexpected(absent ? InstanceFailure::not_running : InstanceFailure::no_answer);
}

}  // namespace

DictationIssue process_issue(std::string_view stat) {
  long long process = 0;
  std::istringstream head{std::string(stat.substr(0, stat.find(' ')))};
  auto started = stat_start_time(stat);
  if (!started || !(head >> process) || process <= 0) return {};
  return {static_cast<std::int64_t>(*started), process};
}

namespace {

std::string read_stat(const std::string& process) {
  std::ifstream in("/proc/" + process + "/stat");
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How far up the processes that started a command are followed: a script's shell, the terminal
// or binding that ran it and what ran those.
constexpr int kCallerDepth = 8;

}  // namespace

DictationIssue this_process_issue() {
  std::string stat = read_stat("self");
  auto issue = process_issue(stat);
  for (int depth = 0; issue.known() && depth < kCallerDepth; ++depth) {
    auto parent = stat_parent(stat);
    if (!parent || *parent <= 1) break;
    stat = read_stat(std::to_string(*parent));
    auto caller = process_issue(stat);
    if (!caller.known()) break;
    issue.callers.push_back(caller.sender());
  }
  return issue;
}

std::string dictation_interface(std::string_view application_id) { return std::string(application_id) + ".Dictation"; }

std::string application_object_path(std::string_view application_id) {
  // As GApplication forms it: dots become slashes and dashes underscores.
  std::string path = "/";
  for (char c : application_id) path += c == '.' ? '/' : c == '-' ? '_' : c;
  return path;
}

// The reference D-Bus library rather than GIO: it starts no type system, which halves what a
// command costs before the running copy has it.
std::expected<void, InstanceFailure> send_dictation_command(std::string_view application_id, DictationCommand command,
                                                            std::chrono::milliseconds limit) {
  const auto began = Clock::now(), until = began + limit;
  auto attempt = std::make_shared<Attempt>();
  // Left behind when the limit passes: the process ends soon after with the failure said.
  std::thread([attempt, id = std::string(application_id), command, began, until] {
    auto result = send_blocking(id, command, began, until, *attempt);
    std::lock_guard lock(attempt->mutex);
    attempt->result = result;
    attempt->ended.notify_all();
  }).detach();
  std::unique_lock lock(attempt->mutex);
  if (attempt->ended.wait_until(lock, until, [&] { return attempt->result.has_value(); })) return *attempt->result;
  return std::unexpected(attempt->connected ? InstanceFailure::no_answer : InstanceFailure::no_session);
}

std::string replace_process(const std::filesystem::path& program, char** argv) {
  execv(program.c_str(), argv);
  return std::strerror(errno);
}

}  // namespace quorin::platform::linux_desktop

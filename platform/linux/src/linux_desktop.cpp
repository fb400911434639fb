#include "linux_desktop.h"

#include <gdk/gdkwayland.h>
#include <glib-unix.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <utility>

#include "mechanisms.h"
#include "portal/portal_keyboard.h"
#include "process_tuning.h"
#include "quorin/platform/linux/instance_client.h"
#include "shared/main_thread.h"

namespace quorin::platform::linux_desktop {

namespace {

// Start-up, the pages' first load included, is over within about a second on a quiet machine and
// three on a loaded one.
constexpr guint kStartupSettledSeconds = 5;
// How long the desktop portal has to open a shortcuts session; one that has not answered by then
// is left, and the command line serves. Nothing waits for it, and at login the portal may itself
// still be starting.
constexpr auto kPortalAnswerLimit = std::chrono::seconds(30);
// How long the desktop's dialogs wait for the program's window to show before they go without it
// (a start in the background shows none).
constexpr auto kParentLimit = std::chrono::seconds(5);

// Globals a test desktop hides from the program, to see it take its next mechanism: a
// comma-separated list of interface names.
std::vector<std::string> hidden_wayland_globals() {
  std::vector<std::string> names;
  const char* list = g_getenv("QUORIN_TEST_HIDDEN_WAYLAND_GLOBALS");
  for (std::string_view rest = list ? list : ""; !rest.empty();) {
    const auto end = rest.find(',');
    names.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return names;
}

// What a portal's state reads as in the desktop's answers: the first pair that names it, else
// `otherwise`.
template <class From, class To, std::size_t N>
To answer_of(From from, const std::pair<From, To> (&pairs)[N], To otherwise) {
  for (const auto& [state, answer] : pairs)
    if (state == from) return answer;
  return otherwise;
}

constexpr std::pair<PortalShortcutRegistrar::Refusal, ShortcutsAnswer> kShortcutsAnswers[] = {
    {PortalShortcutRegistrar::Refusal::declined, ShortcutsAnswer::declined},
    {PortalShortcutRegistrar::Refusal::failed, ShortcutsAnswer::failed},
    {PortalShortcutRegistrar::Refusal::silent, ShortcutsAnswer::silent},
};
constexpr std::pair<PortalKeyboard::State, PasteConsent> kPasteConsents[] = {
    {PortalKeyboard::State::granted, PasteConsent::granted},
    {PortalKeyboard::State::refused, PasteConsent::refused},
    {PortalKeyboard::State::failed, PasteConsent::failed},
};

// The shortcuts row of the mechanisms, from the portal's session.
void take_portal_answer(const PortalShortcutRegistrar& portal, DesktopMechanisms& m) {
  m.shortcuts = portal.state() == PortalShortcutRegistrar::State::ready ? Mechanism::portal_shortcuts : Mechanism::none;
  m.shortcuts_answer =
      portal.asking() ? ShortcutsAnswer::asking : answer_of(portal.refusal(), kShortcutsAnswers, ShortcutsAnswer::none);
}

}  // namespace

LinuxDesktop::LinuxDesktop(const DesktopOptions& options) : application_id_(options.application_id), windows_(options) {
  offers_.wayland = GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
  if (offers_.wayland) compositor_ = WaylandConnection::open(hidden_wayland_globals());
  if (compositor_) offers_.globals = compositor_->offers();
  offers_.x_display = g_getenv("DISPLAY") != nullptr;
  mechanisms_ = mechanism::choose(offers_);
  wayland_ = offers_.wayland;
  clipboard_ = mechanism::make_clipboard(mechanisms_.clipboard, compositor_);
  GDBusConnection* bus = wayland_ ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr) : nullptr;
  // Whether the desktop portal can send the paste keystroke is known once it answers (see
  // keyboard_changed()).
  auto input =
      mechanism::make_input(mechanisms_, compositor_, bus, {options.load_desktop_token, options.save_desktop_token},
                            [this] { keyboard_changed(); });
  input_ = std::move(input.input);
  portal_keyboard_ = std::move(input.portal_keyboard);
  const portal::ParentWindow parent = [this](auto done) { windows_.portal_parent(std::move(done), kParentLimit); };
  if (portal_keyboard_) portal_keyboard_->set_parent_window(parent);
  // What failed to start serves nothing.
  if (!clipboard_) mechanisms_.clipboard = Mechanism::none;
  if (!input_) mechanisms_.focus = mechanisms_.paste = Mechanism::none;
  if (compositor_) compositor_->start();
  if (bus) {
    portal_shortcuts_ = std::make_unique<PortalShortcutRegistrar>(
        bus, options.product_name, [this] { portal_changed(); }, kPortalAnswerLimit);
    portal_shortcuts_->set_parent_window(parent);
    g_object_unref(bus);
    mechanisms_.shortcuts_answer = ShortcutsAnswer::asking;
  }
}

// Until the portal answers, what is registered waits in its registrar and is bound once it does.
ShortcutRegistrar* LinuxDesktop::shortcuts() {
  if (!wayland_) return &shortcuts_;
  const bool gone = !portal_shortcuts_ || portal_shortcuts_->state() == PortalShortcutRegistrar::State::unavailable;
  return gone ? nullptr : portal_shortcuts_.get();
}

void LinuxDesktop::portal_changed() {
  DesktopMechanisms now;
  {
    std::lock_guard lock(mechanisms_mutex_);
    const auto before = mechanisms_;
    take_portal_answer(*portal_shortcuts_, mechanisms_);
    assigned_ = portal_shortcuts_->assigned();
    now = mechanisms_;
    // Whenever the command line takes over: the portal's answer at start, a refused first bind, the
    // session's end.
    if ((before.shortcuts_answer == ShortcutsAnswer::asking || before.shortcuts != Mechanism::none) &&
        now.shortcuts == Mechanism::none && now.shortcuts_answer != ShortcutsAnswer::asking)
      g_message(now.shortcuts_answer == ShortcutsAnswer::silent
                    ? "the desktop portal did not answer for global shortcuts: dictation through the command line"
                    : "no global shortcuts from the desktop portal: dictation through the command line");
  }
  if (mechanisms_changed_) mechanisms_changed_();
}

// Once the portal says it offers remote control, it sends the paste keystroke: its session is asked
// for at once, and the user's consent is not waited for.
void LinuxDesktop::keyboard_changed() {
  const auto state = portal_keyboard_->state();
  if (keyboard_chosen_ || state == PortalKeyboard::State::probing || state == PortalKeyboard::State::unavailable)
    return;
  keyboard_chosen_ = true;
  {
    std::lock_guard lock(mechanisms_mutex_);
    offers_.portal_keyboard = true;
    mechanisms_.paste = mechanism::choose(offers_).paste;
  }
  portal_keyboard_->start();
  if (mechanisms_changed_) mechanisms_changed_();
}

std::vector<AssignedShortcut> LinuxDesktop::assigned_shortcuts() {
  std::lock_guard lock(mechanisms_mutex_);
  return assigned_;
}

PasteConsent LinuxDesktop::paste_consent() {
  if (mechanisms().paste != Mechanism::portal_keyboard) return PasteConsent::not_needed;
  return answer_of(portal_keyboard_->state(), kPasteConsents, PasteConsent::asking);
}

void LinuxDesktop::ask_paste_consent() {
  if (mechanisms().paste != Mechanism::portal_keyboard) return;
  // At once on the loop's thread, so that the answer read next already says the desktop asks.
  run_on_main([keyboard = portal_keyboard_] { keyboard->ask_again(); });
}

LinuxDesktop::~LinuxDesktop() {
  if (single_instance_) g_object_unref(single_instance_);
  if (loop_) g_main_loop_unref(loop_);
}

bool LinuxDesktop::claim_single_instance(std::string identifier, std::function<void()> on_second_copy,
                                         DictationHandler on_dictation) {
  const bool unique = static_cast<bool>(on_second_copy);
  second_copy_ = std::move(on_second_copy);
  single_instance_ = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(single_instance_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     auto* d = static_cast<LinuxDesktop*>(self);
                     if (d->second_copy_) d->second_copy_();
                   }),
                   this);
  // The commands "--dictation <command>" sends from another process, on the connection the
  // application registers with (the shared session bus) before it holds the name, so that none
  // finds the name without them. The bus keeps them to the user's own session.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    dictation_.serve(bus, identifier, std::move(on_dictation));
    g_object_unref(bus);
  }
  GError* error = nullptr;
  // Without a session bus there is nobody to ask: this copy goes on alone.
  if (!g_application_register(single_instance_, nullptr, &error)) {
    g_clear_error(&error);
    dictation_.stop();
    return true;
  }
  if (!g_application_get_is_remote(single_instance_)) return true;
  dictation_.stop();
  if (!unique) return true;
  g_application_activate(single_instance_);
  if (GDBusConnection* bus = g_application_get_dbus_connection(single_instance_))
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  return false;
}

std::expected<int, std::string> LinuxDesktop::run(std::function<std::expected<void, std::string>()> setup) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  auto on_signal = +[](gpointer self) -> gboolean {
    static_cast<LinuxDesktop*>(self)->request_exit();
    return G_SOURCE_CONTINUE;
  };
  guint sources[] = {g_unix_signal_add(SIGTERM, on_signal, this), g_unix_signal_add(SIGINT, on_signal, this),
                     g_unix_signal_add(SIGHUP, on_signal, this)};
  // This thread owns the loop's context from here on, so GTK work from setup runs in place.
  g_main_context_acquire(g_main_context_default());
  // The end of the session asks for the same orderly quit as a termination signal.
  session_.start(application_id_, [this] { request_exit(); });
  auto result = setup();
  // Start-up's passing allocations (the pages' files, the stores' first reads) leave freed heap
  // behind that the idle program never reuses: it goes back once start-up has settled, with the
  // code only start-up ran.
  g_timeout_add_seconds(
      kStartupSettledSeconds,
      +[](gpointer) -> gboolean {
        release_startup_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  if (result && !exiting_.load()) g_main_loop_run(loop_);
  windows_.finish_requests();
  g_main_context_release(g_main_context_default());
  for (auto id : sources) g_source_remove(id);
  if (!result) return std::unexpected(result.error());
  return exit_code_.load();
}

void LinuxDesktop::post(std::function<void()> task) { queue_on_main(std::move(task)); }

void LinuxDesktop::exit(int code) {
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  dialogs_.close_all();
  run_on_main([this] {
    if (loop_) g_main_loop_quit(loop_);
  });
}

}  // namespace quorin::platform::linux_desktop

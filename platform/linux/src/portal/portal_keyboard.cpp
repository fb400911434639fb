#include "portal/portal_keyboard.h"

#include <X11/keysym.h>

#include <algorithm>

#include "portal/portal_request.h"
#include "shared/paste_keys.h"

namespace quorin::platform::linux_desktop {

namespace {

constexpr guint32 kKeyboard = 1;  // the device type of the keyboard
constexpr guint32 kPersistUntilRevoked = 2;
constexpr auto kPasteMargin = std::chrono::seconds(2);  // past the limit, for the keys themselves
// Start-up waits for this answer: a portal that does not give it soon is taken to have none.
constexpr auto kProbeLimit = std::chrono::seconds(5);

// A request's options: its handle token, and what `more` adds.
GVariant* request_options(const std::string& token, const std::function<void(GVariantBuilder&)>& more = {}) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  if (more) more(b);
  return g_variant_builder_end(&b);
}

// Only a cancelled request is a refusal; a granted one that brought no keyboard is a failure too.
PortalKeyboard::State outcome_of(portal::Response response) {
  return response == portal::Response::cancelled ? PortalKeyboard::State::refused : PortalKeyboard::State::failed;
}

}  // namespace

std::vector<std::pair<std::int32_t, bool>> paste_keysyms(bool terminal) {
  std::vector<std::pair<std::int32_t, bool>> keys;
  for (const auto [key, pressed] : paste_key_order(terminal))
    keys.emplace_back(for_key<std::int32_t>(key, XK_Control_L, XK_Shift_L, XK_v), pressed);
  return keys;
}

// One paste asked for. Its keys go only if they are sent before the paste gave up waiting: a
// late consent must not paste the text into whatever has the focus by then.
struct PortalKeyboard::Paste {
  bool terminal;
  std::promise<bool> done;
  std::atomic_flag claimed;  // by the sending, or by the giving up, whichever comes first

  void fail() { done.set_value(false); }
};

// One chord on its way: the keys go one after the other, each once the portal took the one
// before.
struct PortalKeyboard::Send {
  PortalKeyboard* owner;
  std::string session;
  std::vector<std::pair<std::int32_t, bool>> keys;
  std::size_t next{0};
  std::shared_ptr<Paste> paste;
};

PortalKeyboard::PortalKeyboard(GDBusConnection* bus, Tokens tokens, std::function<void()> changed,
                               std::chrono::milliseconds limit)
    : bus_(static_cast<GDBusConnection*>(g_object_ref(bus))),
      tokens_(std::move(tokens)),
      changed_(std::move(changed)),
      limit_(limit),
      cancel_(g_cancellable_new()) {
  g_dbus_connection_call(
      bus_, portal::kName, portal::kPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", kPortalRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
      static_cast<int>(std::min(limit_, std::chrono::milliseconds(kProbeLimit)).count()), cancel_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        g_clear_error(&error);
        if (!gone) static_cast<PortalKeyboard*>(data)->probed(reply);
        if (reply) g_variant_unref(reply);
      },
      this);
  watch_ = std::make_unique<portal::NameWatch>(
      bus_, [this] { portal_gone(); },
      [this] {
        if (std::exchange(revive_, false)) begin();
      });
}

PortalKeyboard::~PortalKeyboard() {
  watch_.reset();
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  end_session();
  for (auto& paste : waiting_) paste->fail();
  g_object_unref(bus_);
}

void PortalKeyboard::probed(GVariant* reply) {
  GVariant* value = nullptr;
  if (reply) g_variant_get(reply, "(v)", &value);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) version_ = g_variant_get_uint32(value);
  if (value) g_variant_unref(value);
  set_state(version_ > 0 ? State::idle : State::unavailable);
  if (version_ == 0) {
    for (auto& paste : waiting_) paste->fail();
    waiting_.clear();
  } else if (start_wanted_ || !waiting_.empty()) {
    begin();
  }
}

void PortalKeyboard::start() {
  if (state_ == State::probing) start_wanted_ = true;
  if (state_ == State::idle) begin();
}

void PortalKeyboard::ask_again() {
  if (state_ == State::probing || state_ == State::unavailable) return;
  end_session();
  begin();
}

void PortalKeyboard::begin() {
  ++generation_;
  revive_ = false;
  set_state(State::asking);
  const std::string session_token = portal::new_token();
  portal::request(
      bus_, kPortalRemoteDesktop, "CreateSession",
      [&](const std::string& token) {
        return g_variant_new("(@a{sv})", request_options(token, [&](GVariantBuilder& b) {
                               g_variant_builder_add(&b, "{sv}", "session_handle_token",
                                                     g_variant_new_string(session_token.c_str()));
                             }));
      },
      [this, g = generation_](portal::Response response, GVariant* results) { created(g, response, results); }, limit_,
      cancel_);
}

void PortalKeyboard::created(unsigned generation, portal::Response response, GVariant* results) {
  const auto handle = portal::session_handle(results);
  // A session asked for before the user asked again is not kept open.
  if (generation != generation_) {
    if (handle) portal::close_session(bus_, *handle);
    return;
  }
  if (!handle) return fail("no remote control session", outcome_of(response));
  session_ = *handle;
  // The desktop ends the session where the user takes the consent back.
  closed_ = g_dbus_connection_signal_subscribe(
      bus_, portal::kName, "org.freedesktop.portal.Session", "Closed", session_.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
        auto* k = static_cast<PortalKeyboard*>(data);
        g_dbus_connection_signal_unsubscribe(k->bus_, std::exchange(k->closed_, 0));
        k->session_.clear();
        k->fail("the desktop ended keyboard access", State::refused);
      },
      this, nullptr);
  std::string restore = version_ >= 2 && tokens_.load ? tokens_.load() : "";
  token_sent_ = !restore.empty();
  portal::request(
      bus_, kPortalRemoteDesktop, "SelectDevices",
      [&](const std::string& token) {
        return g_variant_new(
            "(o@a{sv})", session_.c_str(), request_options(token, [&](GVariantBuilder& b) {
              g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(kKeyboard));
              // Older portals refuse options they do not know.
              if (version_ < 2) return;
              g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
              if (!restore.empty())
                g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(restore.c_str()));
            }));
      },
      [this, g = generation_](portal::Response response, GVariant*) { selected(g, response); }, limit_, cancel_);
}

void PortalKeyboard::selected(unsigned generation, portal::Response response) {
  if (generation != generation_) return;
  if (response != portal::Response::granted || session_.empty())
    return fail("the keyboard was not offered", outcome_of(response));
  // The desktop may ask the user here, who takes the time it takes, in a dialog of the program's
  // window.
  portal::with_parent(parent_, cancel_, [this, generation](const std::string& parent) {
    if (generation != generation_) return;
    portal::request(
        bus_, kPortalRemoteDesktop, "Start",
        [&](const std::string& token) {
          return g_variant_new("(os@a{sv})", session_.c_str(), parent.c_str(), request_options(token));
        },
        [this, generation](portal::Response response, GVariant* results) { started(generation, response, results); },
        limit_, cancel_, portal::Wait::for_user);
  });
}

void PortalKeyboard::started(unsigned generation, portal::Response response, GVariant* results) {
  if (generation != generation_) return;
  // A token works once: the one sent is spent whatever the answer, and the desktop's new one
  // takes its place.
  const gchar* restore = nullptr;
  if (response == portal::Response::granted && version_ >= 2)
    g_variant_lookup(results, "restore_token", "&s", &restore);
  if (tokens_.save && (restore || token_sent_)) tokens_.save(restore ? restore : "");
  token_sent_ = false;
  guint32 devices = 0;
  if (response != portal::Response::granted || !g_variant_lookup(results, "devices", "u", &devices) ||
      !(devices & kKeyboard))
    return fail(response == portal::Response::cancelled ? "the user refused keyboard access" : "no keyboard access",
                outcome_of(response));
  set_state(State::granted);
  for (auto& paste : std::exchange(waiting_, {})) queue(std::move(paste));
}

void PortalKeyboard::fail(const char* why, State state) {
  g_message("the desktop portal gives no keyboard for the paste: %s", why);
  end_session();
  set_state(state);
  for (auto& paste : waiting_) paste->fail();
  waiting_.clear();
}

void PortalKeyboard::end_session() {
  ++generation_;
  if (closed_) g_dbus_connection_signal_unsubscribe(bus_, std::exchange(closed_, 0));
  if (!session_.empty()) portal::close_session(bus_, session_);
  session_.clear();
}

// The session, or the request for it, went with the frontend, which is not there to close it: the
// pastes meanwhile wait for the session a frontend taking the name gives.
void PortalKeyboard::portal_gone() {
  if (state_ != State::asking && state_ != State::granted) return;
  g_message("the desktop portal ended, and the keyboard session with it");
  ++generation_;
  if (closed_) g_dbus_connection_signal_unsubscribe(bus_, std::exchange(closed_, 0));
  session_.clear();
  revive_ = true;
  set_state(State::asking);
}

// A key refused for the session it names: the portal no longer knows it.
void PortalKeyboard::renew(const std::string& session) {
  if (session != session_ || state_ != State::granted) return;
  g_message("the desktop portal no longer knows the keyboard session: a new one is asked for");
  end_session();
  begin();
}

void PortalKeyboard::set_state(State state) {
  state_ = state;
  if (changed_) changed_();
}

bool PortalKeyboard::paste(bool terminal) {
  struct Job {
    PortalKeyboard* owner;
    GCancellable* cancel;
    std::shared_ptr<Paste> paste;
  };
  auto paste = std::make_shared<Paste>(terminal);
  auto answer = paste->done.get_future();
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        if (!g_cancellable_is_cancelled(job->cancel))
          job->owner->queue(std::move(job->paste));
        else
          job->paste->fail();
        return G_SOURCE_REMOVE;
      },
      new Job{this, static_cast<GCancellable*>(g_object_ref(cancel_)), paste},
      +[](gpointer data) {
        auto* job = static_cast<Job*>(data);
        g_object_unref(job->cancel);
        delete job;
      });
  // Keys already on their way finish within their calls' limits.
  if (answer.wait_for(limit_ + kPasteMargin) != std::future_status::ready && !paste->claimed.test_and_set())
    return false;
  return answer.get();
}

void PortalKeyboard::queue(std::shared_ptr<Paste> paste) {
  switch (state_.load()) {
    case State::granted:
      if (paste->claimed.test_and_set()) return;  // it gave up
      return send(std::make_shared<Send>(Send{this, session_, paste_keysyms(paste->terminal), 0, std::move(paste)}));
    case State::idle:
      begin();
      [[fallthrough]];
    case State::probing:
    case State::asking:
      waiting_.push_back(std::move(paste));
      return;
    case State::unavailable:
    case State::refused:
    case State::failed:
      // A refusal stands until the user asks again.
      paste->fail();
  }
}

void PortalKeyboard::send(std::shared_ptr<Send> send) {
  const auto [keysym, pressed] = send->keys[send->next];
  GVariantBuilder o;
  g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
  g_dbus_connection_call(
      bus_, portal::kName, portal::kPath, kPortalRemoteDesktop, "NotifyKeyboardKeysym",
      g_variant_new("(o@a{sv}iu)", send->session.c_str(), g_variant_builder_end(&o), keysym, pressed ? 1u : 0u),
      nullptr, G_DBUS_CALL_FLAGS_NONE, static_cast<int>(limit_.count()), cancel_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::shared_ptr<Send> send(std::move(*static_cast<std::shared_ptr<Send>*>(data)));
        delete static_cast<std::shared_ptr<Send>*>(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error && !gone) g_message("the desktop portal refused a key of the paste: %s", error->message);
        const bool ok = !error;
        // The frontend answers a session it does not know so ("Invalid session").
        const bool dead = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) && send->next == 0;
        g_clear_error(&error);
        if (dead) send->owner->renew(send->session);
        if (!ok) return send->paste->fail();
        if (++send->next == send->keys.size()) return send->paste->done.set_value(true);
        send->owner->send(std::move(send));
      },
      new std::shared_ptr<Send>(send));
}

namespace {

class PortalPasteInput final : public SyntheticInput {
 public:
  PortalPasteInput(std::unique_ptr<SyntheticInput> inner, std::shared_ptr<PortalKeyboard> keyboard)
      : inner_(std::move(inner)), keyboard_(std::move(keyboard)) {}

  std::optional<TargetWindow> focused_window() override { return inner_->focused_window(); }
  std::optional<std::uint64_t> process_start_time(std::uint32_t pid) override {
    return inner_->process_start_time(pid);
  }
  bool still_exists(const TargetWindow& target) override { return inner_->still_exists(target); }
  bool modifiers_held() override { return inner_->modifiers_held(); }
  bool activate(const TargetWindow& target) override { return inner_->activate(target); }
  bool send_paste() override {
    if (keyboard_->state() == PortalKeyboard::State::unavailable) return inner_->send_paste();
    auto target = inner_->focused_window();
    auto app = target ? inner_->app_name(*target) : std::nullopt;
    return keyboard_->paste(app && is_terminal_app_id(*app));
  }
  bool tap_key(std::uint32_t key) override { return inner_->tap_key(key); }
  std::optional<std::string> window_title(const TargetWindow& target) override { return inner_->window_title(target); }
  std::optional<std::string> app_name(const TargetWindow& target) override { return inner_->app_name(target); }
  std::optional<FocusedText> focused_text(const TargetWindow& target) override { return inner_->focused_text(target); }
  bool focused_is_password(const TargetWindow& target) override { return inner_->focused_is_password(target); }

 private:
  std::unique_ptr<SyntheticInput> inner_;
  std::shared_ptr<PortalKeyboard> keyboard_;
};

}  // namespace

std::unique_ptr<SyntheticInput> make_portal_paste_input(std::unique_ptr<SyntheticInput> inner,
                                                        std::shared_ptr<PortalKeyboard> keyboard) {
  if (!inner || !keyboard) return inner;
  return std::make_unique<PortalPasteInput>(std::move(inner), std::move(keyboard));
}

}  // namespace quorin::platform::linux_desktop

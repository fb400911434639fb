#include "atspi/atspi_focus.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <vector>

#include "quorin/platform/linux/process_start.h"

namespace quorin::platform::linux_desktop {

namespace {

constexpr int kAskTimeoutMs = 500;
constexpr unsigned kSweepAfterMs = 300;
constexpr unsigned kSweepAgainMs = 1700;
constexpr std::uint32_t kStateActive = 1u << 1;  // the first word of an accessible's state set
constexpr const char* kAccessibleRoot = "/org/a11y/atspi/accessible/root";

// Whether an asynchronous call ended because its owner went (its cancellable was cancelled).
bool cancelled(GError* error) {
  const bool gone = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  g_clear_error(&error);
  return gone;
}

// Calls `method` without waiting; `then` hears the reply (null on an error or no answer), unless
// `cancel` was cancelled first.
void ask(GDBusConnection* bus, GCancellable* cancel, const std::string& name, const std::string& path,
         const char* interface, const char* method, GVariant* args, const char* reply_type,
         std::function<void(GVariant*)> then) {
  g_dbus_connection_call(
      bus, name.c_str(), path.c_str(), interface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kAskTimeoutMs, cancel,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(GVariant*)>> then(static_cast<std::function<void(GVariant*)>*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (!cancelled(error)) (*then)(reply);
        if (reply) g_variant_unref(reply);
      },
      new std::function<void(GVariant*)>(std::move(then)));
}

// A string property; empty where the object has none.
void ask_string(GDBusConnection* bus, GCancellable* cancel, const std::string& name, const std::string& path,
                const char* interface, const char* property, std::function<void(std::string)> then) {
  ask(bus, cancel, name, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, property),
      "(v)", [then = std::move(then)](GVariant* reply) {
        std::string value;
        if (reply) {
          GVariant* inner = nullptr;
          g_variant_get(reply, "(v)", &inner);
          if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING)) value = g_variant_get_string(inner, nullptr);
          g_variant_unref(inner);
        }
        then(std::move(value));
      });
}

// Children of an accessible object, as (bus name, path) pairs; none on an error.
void ask_children(GDBusConnection* bus, GCancellable* cancel, const std::string& name, const std::string& path,
                  std::function<void(std::vector<std::pair<std::string, std::string>>)> then) {
  ask(bus, cancel, name, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))",
      [then = std::move(then)](GVariant* reply) {
        std::vector<std::pair<std::string, std::string>> children;
        if (reply) {
          GVariantIter* iter = nullptr;
          const char* child_name = nullptr;
          const char* child_path = nullptr;
          g_variant_get(reply, "(a(so))", &iter);
          while (g_variant_iter_next(iter, "(&s&o)", &child_name, &child_path))
            children.emplace_back(child_name, child_path);
          g_variant_iter_free(iter);
        }
        then(std::move(children));
      });
}

// Whether an accessible object's state holds "active"; not on an error.
void ask_active(GDBusConnection* bus, GCancellable* cancel, const std::string& name, const std::string& path,
                std::function<void(bool)> then) {
  ask(bus, cancel, name, path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)",
      [then = std::move(then)](GVariant* reply) {
        std::uint32_t first = 0;
        if (reply) {
          GVariantIter* words = nullptr;
          g_variant_get(reply, "(au)", &words);
          g_variant_iter_next(words, "u", &first);
          g_variant_iter_free(words);
        }
        then((first & kStateActive) != 0);
      });
}

}  // namespace

AtspiFocus::AtspiFocus(GDBusConnection* session) : cancel_(g_cancellable_new()) {
  if (!session) return;
  // The session bus starts the accessibility bus where nothing has yet.
  g_dbus_connection_call(
      session, kAtspiBusName, "/org/a11y/bus", kAtspiBusName, "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
      G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (cancelled(error)) return;
        if (!reply) return g_message("no accessibility bus: the focused application is known only for X11 windows");
        auto* self = static_cast<AtspiFocus*>(data);
        const char* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        g_dbus_connection_new_for_address(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, self->cancel_,
            +[](GObject*, GAsyncResult* result, gpointer data) {
              GError* error = nullptr;
              GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
              if (cancelled(error) || !bus) return;
              static_cast<AtspiFocus*>(data)->connected(bus);
            },
            self);
        g_variant_unref(reply);
      },
      this);
}

AtspiFocus::~AtspiFocus() {
  g_cancellable_cancel(cancel_);
  g_object_unref(cancel_);
  if (sweep_timer_) g_source_remove(sweep_timer_);
  if (!bus_) return;
  g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  g_dbus_connection_signal_unsubscribe(bus_, joined_subscription_);
  g_object_unref(bus_);
}

void AtspiFocus::connected(GDBusConnection* bus) {
  bus_ = bus;
  g_dbus_connection_set_exit_on_close(bus_, FALSE);
  subscription_ = g_dbus_connection_signal_subscribe(
      bus_, nullptr, "org.a11y.atspi.Event.Window", nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char* sender, const char* path, const char*, const char* member, GVariant*,
          gpointer data) {
        auto* self = static_cast<AtspiFocus*>(data);
        if (!sender || !path) return;
        {
          std::lock_guard lock(self->m_);
          ++self->events_;
          self->heard_.insert(sender);
        }
        if (g_strcmp0(member, "Activate") == 0) self->activated(sender, path);
        if (g_strcmp0(member, "Deactivate") == 0) self->deactivated(sender, path);
      },
      this, nullptr);
  // Accessible applications send only the events some listener asked the registry for; a bus
  // started just now may not have started its registry yet. Once it answered the last, it has
  // both. An application sends them only once it has heard of that from the registry: a window it
  // activated before (it was starting, or this program was) told nothing, and is found by its
  // state instead.
  joined_subscription_ = g_dbus_connection_signal_subscribe(
      bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer data) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        g_variant_get(args, "(&s&s&s)", &name, &old_owner, &new_owner);
        auto* self = static_cast<AtspiFocus*>(data);
        if (*new_owner == '\0') {
          std::lock_guard lock(self->m_);
          self->heard_.erase(name);
        }
        if (*old_owner == '\0') self->look_for_active();
      },
      this, nullptr);
  auto followed = +[](GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (cancelled(error) || !reply) return;
    g_variant_unref(reply);
    g_message("the focused application is followed through the accessibility bus");
    static_cast<AtspiFocus*>(data)->look_for_active();
  };
  for (const char* event : {"window:activate", "window:deactivate"}) {
    const bool last = g_strcmp0(event, "window:deactivate") == 0;
    g_dbus_connection_call(bus_, "org.a11y.atspi.Registry", "/org/a11y/atspi/registry", "org.a11y.atspi.Registry",
                           "RegisterEvent", g_variant_new("(s)", event), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
                           last ? followed : nullptr, last ? this : nullptr);
  }
}

// Where no window is known to be active, the state of every accessible window is read shortly
// after, and again a little later for an application too busy to have taken the focus yet.
void AtspiFocus::look_for_active() {
  {
    std::lock_guard lock(m_);
    if (active_ || pending_) return;
    sweeps_left_ = 2;
  }
  if (!sweep_timer_) sweep_after(kSweepAfterMs);
}

void AtspiFocus::sweep_after(unsigned ms) {
  auto tick = +[](gpointer data) -> gboolean {
    auto* self = static_cast<AtspiFocus*>(data);
    self->sweep_timer_ = 0;
    self->sweep();
    bool again = false;
    {
      std::lock_guard lock(self->m_);
      again = --self->sweeps_left_ > 0;
    }
    if (again) self->sweep_after(kSweepAgainMs);
    return G_SOURCE_REMOVE;
  };
  // Removed with the object.
  sweep_timer_ = g_timeout_add(ms, tick, this);
}

// An active window of an application that has sent no event is taken as though it had just been
// activated, unless an event came meanwhile.
void AtspiFocus::sweep() {
  unsigned seen_events = 0;
  {
    std::lock_guard lock(m_);
    if (active_ || pending_) return;
    seen_events = events_;
  }
  ask_children(bus_, cancel_, "org.a11y.atspi.Registry", kAccessibleRoot, [this, seen_events](auto applications) {
    for (const auto& [application, root] : applications) {
      {
        // Its events tell of its windows, and its states may lag behind them.
        std::lock_guard lock(m_);
        if (heard_.contains(application)) continue;
      }
      ask_children(bus_, cancel_, application, root, [this, seen_events](auto windows) {
        for (const auto& [name, path] : windows) {
          ask_active(bus_, cancel_, name, path, [this, seen_events, name, path](bool active) {
            if (!active) return;
            {
              std::lock_guard lock(m_);
              if (events_ != seen_events || active_ || pending_) return;
            }
            activated(name, path);
          });
        }
      });
    }
  });
}

std::uint64_t AtspiFocus::id_of(const std::string& sender, const std::string& path) {
  auto [it, added] = ids_.try_emplace({sender, path}, 0);
  if (added) it->second = ++last_id_;
  return it->second;
}

// The window's process, title and application are read one after the other; it counts as the
// active window once all have answered, unless another event came meanwhile.
void AtspiFocus::activated(const std::string& sender, const std::string& path) {
  unsigned generation = 0;
  auto w = std::make_shared<AccessibleWindow>();
  {
    std::lock_guard lock(m_);
    generation = ++generation_;
    w->id = pending_ = id_of(sender, path);
  }
  auto commit = [this, generation, w] {
    std::lock_guard lock(m_);
    if (generation_ != generation) return;
    pending_ = 0;
    active_ = *w;
    seen_[w->id] = *w;
  };
  auto toolkit = [this, sender, w, commit](std::string application) {
    w->application = std::move(application);
    ask_string(bus_, cancel_, sender, kAccessibleRoot, "org.a11y.atspi.Application", "ToolkitName",
               [w, commit](std::string toolkit) {
                 w->toolkit = std::move(toolkit);
                 commit();
               });
  };
  auto application = [this, sender, w, toolkit](std::string title) {
    w->title = std::move(title);
    ask_string(bus_, cancel_, sender, kAccessibleRoot, "org.a11y.atspi.Accessible", "Name", toolkit);
  };
  ask(bus_, cancel_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()), "(u)",
      [this, sender, path, w, application](GVariant* reply) {
        if (!reply) return;
        g_variant_get(reply, "(u)", &w->pid);
        w->process_start = linux_desktop::process_start_time(w->pid).value_or(0);
        if (w->process_start == 0) return;
        ask_string(bus_, cancel_, sender, path, "org.a11y.atspi.Accessible", "Name", application);
      });
}

void AtspiFocus::deactivated(const std::string& sender, const std::string& path) {
  {
    std::lock_guard lock(m_);
    auto known = ids_.find({sender, path});
    if (known == ids_.end()) return;
    const auto id = known->second;
    if (id == pending_) {
      ++generation_;
      pending_ = 0;
    }
    if (active_ && active_->id == id) active_.reset();
  }
  look_for_active();  // where that left no window known
}

std::optional<AccessibleWindow> AtspiFocus::active() const {
  std::lock_guard lock(m_);
  return active_;
}

std::optional<AccessibleWindow> AtspiFocus::window(std::uint64_t id) const {
  std::lock_guard lock(m_);
  auto it = seen_.find(id);
  if (it == seen_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quorin::platform::linux_desktop

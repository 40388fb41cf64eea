#include "platform/notifications/linux/freedesktop_notification_presenter.h"

#include <gio/gio.h>

#include <coroutine>
#include <cstring>
#include <utility>

#include "core/build_settings.h"
#include "platform/notifications/activation_token.h"

namespace quorvel::platform {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that does not answer must not hold a notification back for the bus's 25 s.
constexpr int kCallTimeoutMs = 10000;
// The action a server invokes when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";
constexpr const char* kOpenLabel = "Abrir";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using AsyncResultPtr = std::unique_ptr<GAsyncResult, ObjectUnref>;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Awaits one GIO asynchronous call. `start` begins it with the cancellable, callback and
// callback data given; the coroutine resumes (on the main context the call was made from) with
// its result. A coroutine destroyed meanwhile cancels the call and is never resumed.
template <typename Start>
class AsyncResultAwaiter {
 public:
  explicit AsyncResultAwaiter(Start start, GCancellable* cancellable)
      : start_(std::move(start)), cancellable_(cancellable) {}
  AsyncResultAwaiter(const AsyncResultAwaiter&) = delete;
  AsyncResultAwaiter& operator=(const AsyncResultAwaiter&) = delete;
  ~AsyncResultAwaiter() {
    if (state_ && !state_->result) state_->waiting = {};
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    state_ = std::make_shared<State>();
    state_->waiting = waiting;
    // The callback owns one reference to the state until it runs; GIO always calls it.
    auto data = std::make_unique<std::shared_ptr<State>>(state_);
    start_(cancellable_, &AsyncResultAwaiter::finished, data.release());
  }
  AsyncResultPtr await_resume() { return std::move(state_->result); }

 private:
  struct State {
    std::coroutine_handle<> waiting;
    AsyncResultPtr result;
  };

  static void finished(GObject*, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(data));
    const std::shared_ptr<State> state = *owned;
    if (!state->waiting) return;
    state->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    core::detail::resumeNow(std::exchange(state->waiting, {}));
  }

  Start start_;
  GCancellable* cancellable_;
  std::shared_ptr<State> state_;
};

GVariant* notifyParameters(const std::string& appName, const std::string& desktopEntry,
                           const NotificationContent& content, guint32 replaces) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kDefaultAction);
  g_variant_builder_add(&actions, "s", kOpenLabel);

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                        g_variant_new_string(desktopEntry.c_str()));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  // Without this hint the server plays its own default sound.
  if (!content.sound)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

  return g_variant_new("(susssasa{sv}i)", appName.c_str(), replaces, desktopEntry.c_str(),
                       content.title.c_str(), content.body.c_str(), &actions, &hints, -1);
}

}  // namespace

void FreedesktopNotificationPresenter::ConnectionUnref::operator()(
    GDBusConnection* connection) const {
  g_object_unref(connection);
}

void FreedesktopNotificationPresenter::CancellableUnref::operator()(
    GCancellable* cancellable) const {
  g_object_unref(cancellable);
}

std::shared_ptr<FreedesktopNotificationPresenter> FreedesktopNotificationPresenter::create(
    std::string appName, std::string desktopEntry) {
  return std::make_shared<FreedesktopNotificationPresenter>(Private{}, std::move(appName),
                                                            std::move(desktopEntry));
}

FreedesktopNotificationPresenter::FreedesktopNotificationPresenter(Private, std::string appName,
                                                                   std::string desktopEntry)
    : appName_(std::move(appName)),
      desktopEntry_(std::move(desktopEntry)),
      cancellable_(g_cancellable_new()) {}

FreedesktopNotificationPresenter::~FreedesktopNotificationPresenter() {
  g_cancellable_cancel(cancellable_.get());
  if (connection_) {
    if (actionSubscription_)
      g_dbus_connection_signal_unsubscribe(connection_.get(), actionSubscription_);
    if (closedSubscription_)
      g_dbus_connection_signal_unsubscribe(connection_.get(), closedSubscription_);
    if (tokenSubscription_)
      g_dbus_connection_signal_unsubscribe(connection_.get(), tokenSubscription_);
  }
}

core::Task<GDBusConnection*> FreedesktopNotificationPresenter::connection() {
  if (connection_) co_return connection_.get();
  auto self = shared_from_this();
  auto start = [](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, callback, data);
  };
  AsyncResultAwaiter<decltype(start)> getting(start, cancellable_.get());
  AsyncResultPtr result = co_await getting;
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result.get(), &raw);
  ErrorPtr error(raw);
  if (!bus) throw NotificationError("no session bus");
  // Another show may have connected meanwhile; the bus connection is shared anyway.
  if (connection_) {
    g_object_unref(bus);
  } else {
    connection_.reset(bus);
    subscribe();
  }
  co_return connection_.get();
}

void FreedesktopNotificationPresenter::subscribe() {
  const auto onSignal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* name, GVariant* parameters, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<FreedesktopNotificationPresenter>*>(data);
    if (auto self = weak->lock()) self->signalled(name, parameters);
  };
  const auto release = [](gpointer data) {
    const std::unique_ptr<std::weak_ptr<FreedesktopNotificationPresenter>> owned(
        static_cast<std::weak_ptr<FreedesktopNotificationPresenter>*>(data));
  };
  // Matching on the server's bus name makes the bus deliver only what the server itself sent.
  for (auto [signal, subscription] : {std::pair{"ActionInvoked", &actionSubscription_},
                                      std::pair{"NotificationClosed", &closedSubscription_},
                                      std::pair{"ActivationToken", &tokenSubscription_}}) {
    auto data = std::make_unique<std::weak_ptr<FreedesktopNotificationPresenter>>(weak_from_this());
    *subscription = g_dbus_connection_signal_subscribe(
        connection_.get(), kBusName, kInterface, signal, kObjectPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, onSignal, data.release(), release);
  }
}

void FreedesktopNotificationPresenter::signalled(const char* name, void* parameters) {
  auto* values = static_cast<GVariant*>(parameters);
  if (std::strcmp(name, "ActionInvoked") == 0 &&
      g_variant_is_of_type(values, G_VARIANT_TYPE("(us)"))) {
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(values, "(u&s)", &id, &action);
    // A token counts only for the click it was sent for, and only once.
    std::string token;
    if (activation_ && activation_->first == id) token = std::move(activation_->second);
    activation_.reset();
    if (std::strcmp(action, kDefaultAction) == 0 && clicked_) {
      auto clicked = clicked_;
      const ActivationTokenScope scope(std::move(token));
      clicked(id);
    }
  } else if (std::strcmp(name, "ActivationToken") == 0 &&
             g_variant_is_of_type(values, G_VARIANT_TYPE("(us)"))) {
    // Sent just before the click it belongs to (notification servers of version 1.2).
    guint32 id = 0;
    const gchar* token = nullptr;
    g_variant_get(values, "(u&s)", &id, &token);
    activation_.emplace(id, token);
  } else if (std::strcmp(name, "NotificationClosed") == 0 &&
             g_variant_is_of_type(values, G_VARIANT_TYPE("(uu)"))) {
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(values, "(uu)", &id, &reason);
    if (closed_) {
      auto closed = closed_;
      closed(id);
    }
  }
}

core::Task<NotificationPresenter::Id> FreedesktopNotificationPresenter::show(
    NotificationContent content, std::optional<Id> replaces) {
  auto self = shared_from_this();
  auto connecting = connection();
  GDBusConnection* bus = co_await std::move(connecting);
  GVariant* parameters = notifyParameters(appName_, desktopEntry_, content, replaces.value_or(0));
  auto start = [bus, parameters](GCancellable* cancellable, GAsyncReadyCallback callback,
                                 gpointer data) {
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "Notify", parameters,
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable, callback, data);
  };
  AsyncResultAwaiter<decltype(start)> calling(start, cancellable_.get());
  AsyncResultPtr result = co_await calling;
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_finish(bus, result.get(), &raw));
  ErrorPtr error(raw);
  if (!reply) throw NotificationError("the notification server refused the notification");
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  co_return id;
}

void FreedesktopNotificationPresenter::close(Id id) {
  if (!connection_) return;
  g_dbus_connection_call(connection_.get(), kBusName, kObjectPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                         nullptr, nullptr, nullptr);
}

void FreedesktopNotificationPresenter::setHandlers(std::function<void(Id)> clicked,
                                                   std::function<void(Id)> closed) {
  clicked_ = std::move(clicked);
  closed_ = std::move(closed);
}

std::shared_ptr<ScheduledNotificationCenter> makeDesktopNotificationCenter(
    const core::BuildSettings& settings, NotificationPermissionPrompt prompt) {
  auto presenter = FreedesktopNotificationPresenter::create(
      "Quorvel", settings.valueOr(core::setting::appIdentifier, "app.quorvel.desktop"));
  return ScheduledNotificationCenter::create(
      std::move(presenter), ScheduledNotificationCenter::defaultStatePath(), std::move(prompt));
}

}  // namespace quorvel::platform

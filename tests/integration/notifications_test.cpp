// Against the notification daemon stand-in (python3-dbusmock's notification_daemon template,
// with the "actions" capability) that scripts/test starts on the session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/build_settings.h"
#include "core/task.h"
#include "core/uuid.h"
#include "gui/gui_support.h"
#include "platform/notifications/activation_token.h"
#include "platform/notifications/gtk/notification_permission_dialog.h"
#include "platform/notifications/linux/freedesktop_notification_presenter.h"
#include "platform/notifications/scheduled_notification_center.h"
#include "workspace/notifications/native_workspace_notifications.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using Id = NotificationPresenter::Id;
namespace fs = std::filesystem;

constexpr const char* kDaemon = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kMock = "org.freedesktop.DBus.Mock";

// Deleter so that a unique_ptr drops the GObject reference it holds, such as the session
// connection returned by g_bus_get_sync, when it goes out of scope.
struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;
// Deleter for GVariant references, such as D-Bus replies and the children taken from them, which
// come back owned by the caller.
struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Runs the default main context until `done` holds; false after five seconds.
bool spinUntil(const std::function<bool()>& done) {
  // Measured on the steady clock, so a change of wall time cannot stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // `done` is checked before the deadline, so a condition that already holds returns true at once,
  // even after the five seconds.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A non-blocking iteration returns false when nothing was dispatched; sleeping 1 ms then keeps
    // the wait from spinning a core at full speed.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Drives a task to its end on the default main context and hands back its value; the task only
// makes progress while spinUntil iterates that context.
template <typename T>
T await(core::Task<T> task) {
  std::optional<T> result;
  // The task and the output pointer are parameters, not captures, so they are moved into the
  // coroutine's frame and outlive the temporary lambda object; `result` lives in this frame and is
  // written through the pointer.
  core::detach([](core::Task<T> inner, std::optional<T>* out) -> core::Task<void> {
    out->emplace(co_await std::move(inner));
  }(std::move(task), &result));
  EXPECT_TRUE(spinUntil([&] { return result.has_value(); }));
  return std::move(*result);
}

// The same for tasks without a value: a flag set after the inner task resumes stands in for the
// result.
void await(core::Task<void> task) {
  bool done = false;
  core::detach([](core::Task<void> inner, bool* finished) -> core::Task<void> {
    co_await std::move(inner);
    *finished = true;
  }(std::move(task), &done));
  EXPECT_TRUE(spinUntil([&] { return done; }));
}

// The daemon stand-in's own controls: the calls it received, and signals sent in its name.
class DaemonStandIn {
 public:
  DaemonStandIn() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {}

  bool running() const {
    // Asks the bus itself whether anyone owns the server's name, with a 2 s bound.
    VariantPtr owner(g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kDaemon), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    gboolean has = FALSE;
    // A failed call leaves `has` false, so an unreachable bus reads as no server.
    if (owner) g_variant_get(owner.get(), "(b)", &has);
    return has;
  }
  void clearCalls() { call("ClearCalls", nullptr); }
  // The arguments of every call of `method`, oldest first.
  std::vector<VariantPtr> calls(const char* method) {
    std::vector<VariantPtr> found;
    // Each entry of the reply's list is a recorded call; its child 1 is the call's arguments, an
    // array of variants that argument() unboxes.
    VariantPtr reply = call("GetMethodCalls", g_variant_new("(s)", method));
    // A failed call has already been reported by call(); an empty list follows.
    if (!reply) return found;
    VariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      VariantPtr entry(g_variant_get_child_value(list.get(), i));
      found.emplace_back(g_variant_get_child_value(entry.get(), 1));
    }
    return found;
  }
  void emit(const char* signal, GVariant* arguments) {
    GVariantBuilder values;
    g_variant_builder_init(&values, G_VARIANT_TYPE("av"));
    // Sinks the floating value from g_variant_new, so a caller may pass a fresh value inline;
    // `held` releases it when emit returns.
    VariantPtr held(g_variant_ref_sink(arguments));
    for (gsize i = 0; i < g_variant_n_children(held.get()); ++i) {
      VariantPtr value(g_variant_get_child_value(held.get(), i));
      g_variant_builder_add(&values, "v", value.get());
    }
    // The signature of the arguments without the tuple's parentheses.
    std::string signature = g_variant_get_type_string(held.get());
    // For arguments built as "(us)" the signature sent is "us".
    signature = signature.substr(1, signature.size() - 2);
    // The builder is passed by address and consumed by g_variant_new as the "av" array.
    call("EmitSignal", g_variant_new("(sssav)", kInterface, signal, signature.c_str(), &values));
  }

 private:
  // A failure is recorded as a test failure and a null reply returned; the reply's type is not
  // checked, so callers rely on knowing its shape.
  VariantPtr call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus_.get(), kDaemon, kPath, kMock, method,
                                                 parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                                                 nullptr, &error));
    EXPECT_EQ(error, nullptr) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return reply;
  }

  ConnectionPtr bus_;
};

// One argument of a recorded call (an array of variants).
VariantPtr argument(GVariant* arguments, gsize index) {
  // Recorded arguments are boxed as variants; the box is dropped and the owned inner value
  // returned.
  VariantPtr boxed(g_variant_get_child_value(arguments, index));
  return VariantPtr(g_variant_get_variant(boxed.get()));
}

std::string stringArgument(GVariant* arguments, gsize index) {
  // The pointer into the temporary variant is copied into the std::string before the VariantPtr is
  // freed at the end of the full expression.
  return g_variant_get_string(argument(arguments, index).get(), nullptr);
}

// Keeps the ids the desktop gave, so that the test can click them.
class RecordingPresenter final : public NotificationPresenter {
 public:
  explicit RecordingPresenter(std::shared_ptr<NotificationPresenter> inner)
      : inner_(std::move(inner)) {}
  // The id is appended only once the desktop has answered, so `ids` lists shown notifications in
  // the order their ids came back.
  core::Task<Id> show(NotificationContent content, std::optional<Id> replaces) override {
    auto showing = inner_->show(std::move(content), replaces);
    const Id id = co_await std::move(showing);
    ids.push_back(id);
    co_return id;
  }
  // Closing and the handlers pass straight through, so clicks and closes still come from the real
  // presenter.
  void close(Id id) override { inner_->close(id); }
  void setHandlers(std::function<void(Id)> clicked, std::function<void(Id)> closed) override {
    inner_->setHandlers(std::move(clicked), std::move(closed));
  }
  std::vector<Id> ids;

 private:
  std::shared_ptr<NotificationPresenter> inner_;
};

class DesktopNotificationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(daemon.running()) << "no notification daemon on the session bus";
    daemon.clearCalls();
    std::string pattern = (fs::temp_directory_path() / "quorvel-desktop-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place in `pattern`'s buffer and returns that same buffer,
    // from which the path is built.
    folder = ::mkdtemp(pattern.data());
    presenter = std::make_shared<RecordingPresenter>(
        FreedesktopNotificationPresenter::create("Quorvel", appId));
    // The third argument is a coroutine that always answers true, so the authorization asked for
    // below is granted without a window.
    center = ScheduledNotificationCenter::create(
        presenter, folder / "notifications.json",
        []() -> core::Task<std::optional<bool>> { co_return true; });
    notifications = std::make_unique<workspace::NativeWorkspaceNotifications>(center);
    // Records each link opened and, beside it, the activation token current at that moment.
    notifications->setOpenHandler([this](const core::Url& url) {
      opened.push_back(url.toString());
      tokens.push_back(currentActivationToken());
    });
    EXPECT_TRUE(await(center->requestAuthorization()));
  }
  void TearDown() override {
    // The workspace notifications were built on the center and go first; the error_code keeps a
    // failed removal of the folder from throwing.
    notifications.reset();
    center.reset();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Each call spins the main loop until the center has listed what it still counts as delivered.
  std::size_t delivered() { return await(center->deliveredNotifications()).size(); }

  // Empty when the build sets no identifier; the tests then compare against the empty string.
  const std::string appId = core::compiledBuildSettings().valueOr(core::setting::appIdentifier, "");
  DaemonStandIn daemon;
  fs::path folder;
  std::shared_ptr<RecordingPresenter> presenter;
  std::shared_ptr<ScheduledNotificationCenter> center;
  std::unique_ptr<workspace::NativeWorkspaceNotifications> notifications;
  std::vector<std::string> opened;
  // The activation token current while each link was opened.
  std::vector<std::string> tokens;
};

TEST_F(DesktopNotificationsTest, ANotificationReachesTheDesktopAndItsClickOpensTheWorkspace) {
  const std::string id = core::Uuid::random().lower();
  await(notifications->notify(id, "task", std::nullopt));

  const auto calls = daemon.calls("Notify");
  ASSERT_EQ(calls.size(), 1u);
  GVariant* notify = calls[0].get();
  // The server's Notify call has eight arguments: application name, id to replace, icon, summary,
  // body, actions, hints and timeout.
  ASSERT_EQ(g_variant_n_children(notify), 8u);
  EXPECT_EQ(stringArgument(notify, 0), "Quorvel");
  // Zero replaces nothing: a notification shown for the first time.
  EXPECT_EQ(g_variant_get_uint32(argument(notify, 1).get()), 0u);
  EXPECT_EQ(stringArgument(notify, 2), appId);
  EXPECT_EQ(stringArgument(notify, 3), "Hay novedades en tus tareas");
  EXPECT_EQ(stringArgument(notify, 4), "Abre Quorvel para consultar los detalles en tu despacho.");
  const VariantPtr actions = argument(notify, 5);
  gsize count = 0;
  // Actions come as key and label pairs, so a single action gives two words; only the container is
  // freed, the strings belong to the variant.
  const gchar** words = g_variant_get_strv(actions.get(), &count);
  ASSERT_GE(count, 2u);
  EXPECT_STREQ(words[0], "default");
  g_free(words);
  const VariantPtr hints = argument(notify, 6);
  const gchar* entry = nullptr;
  // "&s" borrows the string from `hints`, which stays alive for the comparison below.
  ASSERT_TRUE(g_variant_lookup(hints.get(), "desktop-entry", "&s", &entry));
  EXPECT_EQ(entry, appId);
  EXPECT_FALSE(g_variant_lookup(hints.get(), "suppress-sound", "b", nullptr));

  ASSERT_EQ(presenter->ids.size(), 1u);
  // The click is sent in the server's name with the id the desktop handed back.
  daemon.emit("ActionInvoked", g_variant_new("(us)", presenter->ids[0], "default"));
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  EXPECT_EQ(opened, std::vector<std::string>{"quorvel://open/notifications"});
}

// The activation token a notification server sends just before a click goes with that click
// alone, so that the window it brings forward can pass it on to the desktop.
TEST_F(DesktopNotificationsTest, AClickCarriesTheActivationTokenSentForIt) {
  await(notifications->notify(core::Uuid::random().lower(), "task", std::nullopt));
  ASSERT_EQ(presenter->ids.size(), 1u);
  // The same notification serves every case, so each case's click must open the workspace again.
  const Id shown = presenter->ids[0];
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, GVariant*>> signals;
    std::string token;
  };
  const std::vector<Case> cases = {
      {"a token, then the click",
       {{"ActivationToken", g_variant_new("(us)", shown, "token-1")},
        {"ActionInvoked", g_variant_new("(us)", shown, "default")}},
       "token-1"},
      {"no token", {{"ActionInvoked", g_variant_new("(us)", shown, "default")}}, ""},
      {"a token for another notification",
       {{"ActivationToken", g_variant_new("(us)", shown + 100, "token-2")},
        {"ActionInvoked", g_variant_new("(us)", shown, "default")}},
       ""},
      {"a token spent on another action",
       {{"ActivationToken", g_variant_new("(us)", shown, "token-3")},
        {"ActionInvoked", g_variant_new("(us)", shown, "other")},
        {"ActionInvoked", g_variant_new("(us)", shown, "default")}},
       ""},
  };
  // `opened` and `tokens` are cleared per case, so each case expects exactly one opening with its
  // own token.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    tokens.clear();
    for (const auto& [signal, values] : c.signals) daemon.emit(signal, values);
    ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
    // After the opening, pending events are drained so that anything late, such as a second
    // opening, shows up in the checks.
    spinUntil([] { return !g_main_context_pending(nullptr); });
    EXPECT_EQ(tokens, std::vector<std::string>{c.token});
    // No token stays current once its click is handled, so one cannot leak into the next case.
    EXPECT_EQ(currentActivationToken(), "");
  }
}

TEST_F(DesktopNotificationsTest, OnlyTheDaemonCanReportAClick) {
  await(notifications->notify(core::Uuid::random().lower(), "news", std::nullopt));
  ASSERT_EQ(presenter->ids.size(), 1u);
  const Id shown = presenter->ids[0];

  // Another peer sends the same signal straight to the application.
  GError* error = nullptr;
  // A connection of its own to the session bus, so the bus stamps the signal with a sender other
  // than the server.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(address, nullptr);
  ConnectionPtr intruder(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  g_free(address);
  ASSERT_TRUE(intruder) << (error ? error->message : "");
  // The shared session connection, whose unique name the stray signal is addressed to.
  ConnectionPtr ours(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(g_dbus_connection_emit_signal(
      intruder.get(), g_dbus_connection_get_unique_name(ours.get()), kPath, kInterface,
      "ActionInvoked", g_variant_new("(us)", shown, "default"), nullptr));
  // Flushed so that the stray signal has left before the server's signals are sent.
  g_dbus_connection_flush_sync(intruder.get(), nullptr, nullptr);
  // A click on another action is not a click on the notification.
  daemon.emit("ActionInvoked", g_variant_new("(us)", shown, "other"));
  daemon.emit("ActionInvoked", g_variant_new("(us)", shown, "default"));
  ASSERT_TRUE(spinUntil([&] { return !opened.empty(); }));
  spinUntil([] { return !g_main_context_pending(nullptr); });
  // One opening only: neither the stray signal nor the other action counted as a click.
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(DesktopNotificationsTest, ClearingClosesWhatTheDesktopShows) {
  await(notifications->notify(core::Uuid::random().lower(), "matter", std::nullopt));
  ASSERT_EQ(presenter->ids.size(), 1u);
  ASSERT_EQ(delivered(), 1u);

  notifications->removeAllNotifications();
  ASSERT_TRUE(spinUntil([&] { return !daemon.calls("CloseNotification").empty(); }));
  const auto closes = daemon.calls("CloseNotification");
  ASSERT_EQ(closes.size(), 1u);
  // The stand-in declares the id signed; the server's interface has it unsigned.
  const VariantPtr closed = argument(closes[0].get(), 0);
  // Either signedness is read into a gint64, which holds every int32 and uint32 value alike.
  const gint64 id = g_variant_is_of_type(closed.get(), G_VARIANT_TYPE_INT32)
                        ? g_variant_get_int32(closed.get())
                        : g_variant_get_uint32(closed.get());
  EXPECT_EQ(id, presenter->ids[0]);
  EXPECT_EQ(delivered(), 0u);
}

TEST_F(DesktopNotificationsTest, ANotificationTheDesktopClosedIsNoLongerDelivered) {
  await(notifications->notify(core::Uuid::random().lower(), "deadline", std::nullopt));
  ASSERT_EQ(delivered(), 1u);
  // The server reports the notification closed, with a reason code, and the center must drop it
  // from what it delivered.
  daemon.emit("NotificationClosed", g_variant_new("(uu)", presenter->ids[0], 2u));
  // Each poll of delivered() itself spins the loop while it waits for the center's answer.
  ASSERT_TRUE(spinUntil([&] { return delivered() == 0; }));
}

TEST(DesktopEntryTest, TheApplicationIsRegisteredForItsOwnLinks) {
  const std::string appId = core::compiledBuildSettings().valueOr(core::setting::appIdentifier, "");
  const fs::path entry = QUORVEL_DESKTOP_ENTRY;
  // The notification server finds the application by this name.
  EXPECT_EQ(entry.filename().string(), appId + ".desktop");
  // GKeyFile is a plain struct freed with g_key_file_free, not a GObject, hence its own deleter.
  const std::unique_ptr<GKeyFile, decltype(&g_key_file_free)> owned(g_key_file_new(),
                                                                    &g_key_file_free);
  GKeyFile* file = owned.get();
  ASSERT_TRUE(g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr));
  // A missing key reads as the empty string, so an absent field fails the comparison instead of
  // building a string from null.
  const auto text = [&](const char* key) {
    gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string copy = value ? value : "";
    g_free(value);
    return copy;
  };
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_TYPE), "Application");
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_NAME), "Quorvel");
  // The link arrives as the one argument.
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_EXEC), "quorvel %u");
  // The desktop entry lists MIME types each ended by a semicolon.
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_MIME_TYPE), "x-scheme-handler/quorvel;");
  EXPECT_EQ(text(G_KEY_FILE_DESKTOP_KEY_ICON), appId);
}

// Only a visible window counts, so a dismissed dialog reads as gone even while its object lives
// on.
Gtk::Window* permissionWindow() {
  for (auto* window : Gtk::Window::list_toplevels()) {
    if (std::string(window->get_name()) == "notification-permission" && window->get_visible()) {
      return window;
    }
  }
  return nullptr;
}

// Depth first, the root before its children; a match of the wrong type gives null and its children
// are not searched.
template <typename T>
T* findNamed(Gtk::Widget& root, const std::string& name) {
  if (std::string(root.get_name()) == name) return dynamic_cast<T*>(&root);
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed<T>(*child, name)) return found;
  }
  return nullptr;
}

// Under the test session's X server.
TEST(NotificationPermissionDialogTest, TheAnswerIsThePersonsChoice) {
  ASSERT_TRUE(g_getenv("DISPLAY")) << "needs the test session's X server";
  gtk_init();
  // Lets gtkmm wrap GTK's own widgets as the C++ types that list_toplevels and findNamed hand
  // back.
  Gtk::init_gtkmm_internals();
  const struct {
    const char* what;
    std::function<void(Gtk::Window&)> act;
    std::optional<bool> answer;
  } cases[] = {
      {"allow",
       [](Gtk::Window& window) {
         // Activating the button acts as a press on it.
         gtk_widget_activate(
             findNamed<Gtk::Widget>(window, "notification-permission-allow")->gobj());
       },
       true},
      {"refuse",
       [](Gtk::Window& window) {
         gtk_widget_activate(
             findNamed<Gtk::Widget>(window, "notification-permission-refuse")->gobj());
       },
       false},
      {"close", [](Gtk::Window& window) { window.close(); }, std::nullopt},
      {"escape", [](Gtk::Window&) { quorvel::testing::pressKeys("Escape"); }, std::nullopt},
  };
  // One prompt for all cases, so each later case also shows that it can be asked again after the
  // previous answer.
  const auto prompt = makeNotificationPermissionPrompt();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The outer optional tells whether the prompt has answered; the inner one is the answer, empty
    // when the window was dismissed without a choice.
    std::optional<std::optional<bool>> answer;
    core::detach([](core::Task<std::optional<bool>> asking,
                    std::optional<std::optional<bool>>* out) -> core::Task<void> {
      out->emplace(co_await std::move(asking));
    }(prompt(), &answer));
    ASSERT_TRUE(spinUntil([] { return permissionWindow() != nullptr; }));
    auto* window = permissionWindow();
    auto* heading = findNamed<Gtk::Label>(*window, "notification-permission-heading");
    ASSERT_TRUE(heading);
    EXPECT_EQ(heading->get_text(), "Quorvel quiere enviarte notificaciones");
    c.act(*window);
    ASSERT_TRUE(spinUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, c.answer);
    // The window must go away after every kind of answer.
    EXPECT_TRUE(spinUntil([] { return permissionWindow() == nullptr; }));
  }
}

}  // namespace
}  // namespace quorvel::platform

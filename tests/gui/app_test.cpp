// The application as it runs: the Gtk::Application in this process with its one window, links
// handed over by the desktop to the running instance, notification clicks coming back from the
// notification server, and the protection over the web view.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk/quorvel_app.h"
#include "core/async/task_scope.h"
#include "core/build_settings.h"
#include "core/task.h"
#include "core/uuid.h"
#include "gui/gui_support.h"
#include "test_environment.h"
#include "workspace/lock/protection_panel.h"
#include "workspace/lock/scene_phase.h"
#include "workspace/navigation/native_workspace_link.h"
#include "workspace/notifications/native_workspace_notifications.h"
#include "workspace/webkit/webkit_gtk_engine.h"

// From gdk/x11/gdkx.h, whose X11 macros clash with the test framework's names.
extern "C" {
GType gdk_x11_surface_get_type(void);
unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
}

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using workspace::NativeWorkspaceLink;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One application for the whole suite: it owns the application identifier on the session bus
// and the process-wide notification owner, as the real process does.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::hasDisplay()) return;
    testing::startGtk();
    server_ = std::make_unique<testing::StandinServer>();
    // The built binary forwards a link to the instance with its own identifier, so this one
    // takes the same.
    const std::string app(
        core::compiledBuildSettings().valueOr(core::setting::appIdentifier, "app.quorvel.desktop"));
    const std::string widgets = "group.app.quorvel.widgets.gui-" + std::to_string(getpid());
    settings_ =
        std::make_unique<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::backendURL), server_->origin()},
            {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), app},
            {std::string(core::setting::widgetGroup), widgets},
            {std::string(core::setting::sessionAccessGroup),
             app + ".gui-" + std::to_string(getpid())},
            {std::string(core::setting::widgetAccessGroup), widgets},
        });
    app_ = QuorvelApp::create(*settings_);
    registered_ = app_->register_application() && !app_->is_remote();
    if (registered_) app_->activate();
  }

  static void TearDownTestSuite() {
    // The window goes before the server it talks to.
    app_.reset();
    testing::drainMainLoop();
    server_.reset();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    ASSERT_TRUE(registered_) << "another instance holds the application identifier";
    ASSERT_NE(app().window(), nullptr);
    ASSERT_TRUE(testing::iterateUntil([] { return app().window()->get_mapped(); }));
    model().pendingNativeLink.reset();
    model().pendingNotice.reset();
    ASSERT_TRUE(testing::iterateUntil(sceneSettled)) << "the window's focus never settled";
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    if (!registered_) return;
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_) << "GLib logged a critical message";
  }

  static workspace::FullWorkspaceModel& model() { return app().window()->model(); }

  // Whether the window's scene phase agrees with the focus of the application's windows. A
  // focus loss counts only once it has lasted a moment, so right after a window of the previous
  // test closed the phase may still say active: on a loaded machine the window would then be
  // shielded in the middle of the next test.
  static bool sceneSettled() {
    const auto phase = app().window()->scenePhase().phase();
    if (phase == workspace::ScenePhase::background) return true;
    bool anyActive = false;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
      auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i));
      anyActive =
          anyActive || (gtk_widget_get_visible(GTK_WIDGET(window)) && gtk_window_is_active(window));
      g_object_unref(window);
    }
    return (phase == workspace::ScenePhase::active) == anyActive;
  }

  static bool pendingLinkIs(NativeWorkspaceLink link) { return model().pendingNativeLink == link; }

  static inline std::unique_ptr<testing::StandinServer> server_;
  static inline std::unique_ptr<core::TableBuildSettings> settings_;
  static inline Glib::RefPtr<QuorvelApp> app_;
  static QuorvelApp& app() { return *app_; }
  static inline bool registered_ = false;
  int criticalsBefore_ = 0;
};

// Runs `argv` to its end with `environment` added; returns its exit status.
int runToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& add) {
  std::vector<std::string> environment;
  for (char** entry = g_get_environ(); entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (!add.contains(name)) environment.push_back(text);
  }
  for (const auto& [name, value] : add) environment.push_back(name + "=" + value);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  int status = -1;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), env.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  return g_spawn_check_wait_status(status, nullptr) ? 0 : status;
}

// Asks for the person's decision through the application's own prompt and answers "Permitir"
// when it shows; a decision taken earlier in this session is kept instead.
core::Task<void> askForNotifications(std::shared_ptr<std::optional<bool>> answer) {
  auto& owner = workspace::NativeWorkspaceNotifications::shared();
  auto asking = owner.center()->requestAuthorization();
  *answer = co_await asking;
}

core::Task<void> showNotification(std::string id, std::shared_ptr<bool> done) {
  auto showing = workspace::NativeWorkspaceNotifications::shared().notify(id, "task", std::nullopt);
  co_await showing;
  *done = true;
}

GtkWidget* findNamed(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

GtkWidget* findToplevelNamed(const char* name) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (gtk_widget_get_visible(window) && g_strcmp0(gtk_widget_get_name(window), name) == 0) {
      return window;
    }
  }
  return nullptr;
}

VariantPtr callMock(const char* method, GVariant* parameters, const GVariantType* reply) {
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return nullptr;
  }
  VariantPtr result(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.DBus.Mock", method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, 10000,
      nullptr, &error));
  if (!result) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return result;
}

// The server's id of the last notification it was asked to show with `summary` for the
// desktop entry `entry`: the mock numbers new notifications 1, 2, ... in the order it gets them.
// A property of the window's X11 window, as xprop prints it.
std::string x11Property(Gtk::Window& window, const char* name) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  if (!surface || !G_TYPE_CHECK_INSTANCE_TYPE(surface, gdk_x11_surface_get_type())) return {};
  const std::string command =
      "xprop -id " + std::to_string(gdk_x11_surface_get_xid(surface)) + " " + name;
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, read);
    ::pclose(pipe);
  }
  return output;
}

std::optional<guint32> shownNotificationId(const std::string& summary, const std::string& entry) {
  auto calls = callMock("GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"));
  if (!calls) return std::nullopt;
  VariantPtr list(g_variant_get_child_value(calls.get(), 0));
  std::optional<guint32> found;
  guint32 next = 1;
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    VariantPtr call(g_variant_get_child_value(list.get(), i));
    const gchar* method = nullptr;
    GVariant* rawArgs = nullptr;
    guint64 time = 0;
    g_variant_get(call.get(), "(t&s@av)", &time, &method, &rawArgs);
    VariantPtr args(rawArgs);
    if (g_strcmp0(method, "Notify") != 0 || g_variant_n_children(args.get()) < 7) continue;
    auto arg = [&](gsize n) {
      VariantPtr boxed(g_variant_get_child_value(args.get(), n));
      return VariantPtr(g_variant_get_variant(boxed.get()));
    };
    if (g_variant_get_uint32(arg(1).get()) != 0) continue;
    const guint32 id = next++;
    const std::string shownSummary = g_variant_get_string(arg(3).get(), nullptr);
    const gchar* shownEntry = nullptr;
    auto hints = arg(6);
    if (shownSummary == summary &&
        g_variant_lookup(hints.get(), "desktop-entry", "&s", &shownEntry) && entry == shownEntry) {
      found = id;
    }
  }
  return found;
}

// Saves what `window` shows now as "<name>.png" among the artefacts.
bool saveWindowScreenshot(GtkWidget* window, const std::string& name) {
  const int width = gtk_widget_get_width(window);
  const int height = gtk_widget_get_height(window);
  std::unique_ptr<GdkPaintable, ObjectUnref> paintable(gtk_widget_paintable_new(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node == nullptr) return false;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  std::unique_ptr<GdkTexture, ObjectUnref> texture(
      gsk_renderer_render_texture(renderer, node, nullptr));
  gsk_render_node_unref(node);
  const auto file = testing::artifactsFolder() / (name + ".png");
  return texture && gdk_texture_save_to_png(texture.get(), file.c_str());
}

TEST_F(AppTest, ALinkOpenedOnTheDesktopReachesTheRunningWindow) {
  // The desktop entry of the built binary, the default handler of the application's scheme.
  testing::TempDir home;
  const auto data = home.path() / "data";
  const auto config = home.path() / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const std::string id(settings_->valueOr(core::setting::appIdentifier, ""));
  {
    std::ofstream entry(data / "applications" / (id + ".desktop"));
    entry << "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" << QUORVEL_APP_PATH
          << " %u\nTerminal=false\nMimeType=x-scheme-handler/quorvel;\n";
    std::ofstream list(config / "mimeapps.list");
    list << "[Default Applications]\nx-scheme-handler/quorvel=" << id << ".desktop\n";
  }

  // gio runs the binary, which hands the link to this instance over the session bus. The main
  // loop must run meanwhile to answer it, so the launcher runs on its own thread.
  std::optional<int> status;
  std::thread launcher([&] {
    status = runToEnd({"gio", "open", "quorvel://open/tasks"},
                      {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}});
  });
  const bool reached =
      testing::iterateUntil([] { return pendingLinkIs(NativeWorkspaceLink::tasks); });
  launcher.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reached) << "the running window did not get the link";
  EXPECT_EQ(app().get_windows().size(), 1u) << "a link opens no second window";
}

TEST_F(AppTest, AClickOnANotificationOpensTheNotificationsPage) {
  core::TaskScope tasks;
  auto answer = std::make_shared<std::optional<bool>>();
  tasks.spawn(askForNotifications(answer));
  ASSERT_TRUE(testing::iterateUntil(
      [&] { return answer->has_value() || findToplevelNamed("notification-permission"); }));
  if (GtkWidget* prompt = findToplevelNamed("notification-permission")) {
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(prompt)), GTK_WINDOW(app().window()->gobj()))
        << "the prompt belongs to the workspace window";
    GtkWidget* allow = findNamed(prompt, "notification-permission-allow");
    ASSERT_NE(allow, nullptr);
    gtk_widget_activate(allow);
  }
  ASSERT_TRUE(testing::iterateUntil([&] { return answer->has_value(); }));
  ASSERT_EQ(*answer, std::optional<bool>(true));

  auto shown = std::make_shared<bool>(false);
  tasks.spawn(showNotification(core::Uuid::random().lower(), shown));
  ASSERT_TRUE(testing::iterateUntil([&] { return *shown; }));
  const std::string entry(settings_->valueOr(core::setting::appIdentifier, ""));
  const auto id = shownNotificationId("Hay novedades en tus tareas", entry);
  ASSERT_TRUE(id.has_value()) << "the notification server was not asked to show it";

  // The person clicks it on the desktop, which sends an activation token for the click first.
  callMock("EmitSignal",
           g_variant_new_parsed("('org.freedesktop.Notifications', 'ActivationToken', 'us', "
                                "[<%u>, <'quorvel-click-token'>])",
                                *id),
           nullptr);
  callMock("EmitSignal",
           g_variant_new_parsed("('org.freedesktop.Notifications', 'ActionInvoked', 'us', "
                                "[<%u>, <'default'>])",
                                *id),
           nullptr);
  EXPECT_TRUE(
      testing::iterateUntil([] { return pendingLinkIs(NativeWorkspaceLink::notifications); }));
  // The window passes the token on as it comes forward (on X11, as its startup id).
  EXPECT_TRUE(testing::iterateUntil([] {
    return x11Property(*app().window(), "_NET_STARTUP_ID").find("\"quorvel-click-token\"") !=
           std::string::npos;
  })) << x11Property(*app().window(), "_NET_STARTUP_ID");
}

TEST_F(AppTest, TheProtectionCoversTheWebViewWhileLockedAndLocksTheStoreToo) {
  auto& window = *app().window();
  auto& view = window.protectedView();
  GtkWidget* web = workspace::webViewWidget(*model().web.get());
  // Without a window manager the window may never get the focus, and an inactive window is
  // shielded, not offering to unlock: the lock is what is drawn here.
  model().shielded = false;
  model().locked = false;
  ASSERT_TRUE(gtk_widget_is_ancestor(web, GTK_WIDGET(view.gobj())))
      << "the open window hosts the model's web view under the protection";

  model().locked = true;
  ASSERT_TRUE(testing::iterateUntil([&] { return view.panel() != nullptr; }));
  EXPECT_TRUE(view.isProtected());
  EXPECT_TRUE(app().store()->locked.get()) << "locking the window locks the native screens";
  EXPECT_EQ(gtk_widget_get_parent(web), nullptr) << "locked, the page is in no window";
  EXPECT_EQ(gtk_widget_get_opacity(web), 0);
  EXPECT_FALSE(gtk_widget_get_can_target(web));
  EXPECT_FALSE(gtk_widget_get_can_focus(web));
  EXPECT_TRUE(gtk_widget_is_ancestor(GTK_WIDGET(view.panel()->gobj()), GTK_WIDGET(view.gobj())));
  // The panel fades in; the picture is taken once its unlock button shows fully. The panel is
  // looked up each time: the protection replaces it when what it shows changes.
  const std::string unlockName(workspace::unlockButtonIdentifier);
  EXPECT_TRUE(testing::iterateUntil([&] {
    if (view.panel() == nullptr) return false;
    GtkWidget* panel = GTK_WIDGET(view.panel()->gobj());
    GtkWidget* unlock = findNamed(panel, unlockName.c_str());
    if (unlock == nullptr) return false;
    for (GtkWidget* w = unlock; w != panel; w = gtk_widget_get_parent(w)) {
      if (gtk_widget_get_opacity(w) < 1) return false;
    }
    return gtk_widget_get_mapped(unlock) != FALSE;
  }));
  EXPECT_FALSE(model().shielded.get());
  // Let the window lay out and draw what changed before it is pictured.
  EXPECT_TRUE(testing::waitForFrame(GTK_WIDGET(window.gobj())));
  EXPECT_TRUE(saveWindowScreenshot(GTK_WIDGET(window.gobj()), "app-locked-window"));

  // Open again: the protection goes with the lock.
  model().locked = false;
  model().shielded = false;
  EXPECT_TRUE(testing::iterateUntil([&] { return view.panel() == nullptr; }));
  EXPECT_TRUE(gtk_widget_is_ancestor(web, GTK_WIDGET(view.gobj())));
  EXPECT_TRUE(gtk_widget_get_can_target(web));
}

TEST_F(AppTest, ALockedDesktopSessionShieldsTheWindowAndLocksTheStoreAtOnce) {
  // A screen saver on its own connection, as the desktop's would be.
  GError* error = nullptr;
  std::unique_ptr<gchar, decltype(&g_free)> address(
      g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_free);
  ASSERT_TRUE(address) << error->message;
  std::unique_ptr<GDBusConnection, ObjectUnref> saver(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  ASSERT_TRUE(saver) << error->message;
  VariantPtr owned(g_dbus_connection_call_sync(
      saver.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", "org.gnome.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error));
  ASSERT_TRUE(owned) << error->message;
  auto setActive = [&](bool active) {
    g_dbus_connection_emit_signal(saver.get(), nullptr, "/org/gnome/ScreenSaver",
                                  "org.gnome.ScreenSaver", "ActiveChanged",
                                  g_variant_new("(b)", active), nullptr);
    g_dbus_connection_flush_sync(saver.get(), nullptr, nullptr);
  };

  auto& store = *app().store();
  store.locked = false;
  store.privacyShield = false;
  store.leftAt = std::nullopt;
  setActive(true);
  ASSERT_TRUE(testing::iterateUntil(
      [&] { return app().window()->scenePhase().phase() == workspace::ScenePhase::background; }));
  EXPECT_TRUE(model().shielded.get());
  EXPECT_TRUE(store.locked.get());
  EXPECT_TRUE(store.privacyShield.get());
  EXPECT_TRUE(store.leftAt.get().has_value());

  setActive(false);
  EXPECT_TRUE(testing::iterateUntil(
      [&] { return app().window()->scenePhase().phase() != workspace::ScenePhase::background; }));
  EXPECT_TRUE(store.locked.get()) << "only the person unlocks the store again";
}

}  // namespace
}  // namespace quorvel::app

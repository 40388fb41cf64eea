// The application's window on the stand-in as a desktop really treats it: the screen saver
// locks the session, the machine goes to sleep, the window is minimised, the keyboard goes to
// another application for a moment, or "Bloquear despacho" locks it, while the user is halfway
// through something. Whatever was typed or asked for is still there, or answered, afterwards.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/workspace_environment.h"
#include "app/gtk/workspace_window.h"
#include "core/build_settings.h"
#include "core/task.h"
#include "gui/gui_support.h"
#include "gui/login_manager_standin.h"
#include "gui/standin_store.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "standin/seed.h"
#include "store/workspace_store.h"
#include "test_environment.h"
#include "workspace/engine/web_script_values.h"

// Last: Xlib's macros would break the headers above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>

namespace quorvel::app {
namespace {

namespace demo = standin::demo;
using quorvel::testing::iterateUntil;
using namespace std::chrono_literals;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The desktop's screen saver on a connection of its own to the session bus, as GNOME's is.
class ScreenSaverStandIn {
 public:
  ScreenSaverStandIn() {
    GError* error = nullptr;
    std::unique_ptr<gchar, decltype(&g_free)> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error), &g_free);
    if (!address) {
      fail(error);
      return;
    }
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus_) {
      fail(error);
      return;
    }
    GVariant* owned = g_dbus_connection_call_sync(
        bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.gnome.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!owned) {
      fail(error);
      return;
    }
    g_variant_unref(owned);
  }

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  void setActive(bool active) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, "/org/gnome/ScreenSaver",
                                  "org.gnome.ScreenSaver", "ActiveChanged",
                                  g_variant_new("(b)", active), nullptr);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }

 private:
  void fail(GError* error) {
    error_ = error ? error->message : "no session bus";
    if (error) g_error_free(error);
  }

  std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
  std::string error_;
};

// The shown widget named `name` under `root`.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (!root || !gtk_widget_get_visible(root)) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// The shown widget named `name` in any of this process's windows.
GtkWidget* shownAnywhere(const std::string& name) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
    g_object_unref(window);
    if (GtkWidget* found = findNamed(window, name)) return found;
  }
  return nullptr;
}

GtkWindow* windowOf(GtkWidget* widget) {
  return widget ? GTK_WINDOW(gtk_widget_get_root(widget)) : nullptr;
}

std::string textOf(GtkWidget* field) {
  return field ? gtk_editable_get_text(GTK_EDITABLE(field)) : "";
}

// Whether the keyboard focus of `field`'s window is in `field`.
bool holdsKeyboard(GtkWidget* field) {
  if (!field) return false;
  GtkWidget* focus = gtk_root_get_focus(gtk_widget_get_root(field));
  return focus && (focus == field || gtk_widget_is_ancestor(focus, field));
}

// Types `text` on the X server's keyboard, key by key as a person does, into the window that has
// the keyboard focus. Letters, digits and "-" (a US keyboard, as Xvfb's).
void typeKeys(const std::string& text) {
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeyCode shift = XKeysymToKeycode(x, XK_Shift_L);
  for (const char c : text) {
    KeySym symbol = NoSymbol;
    if (c == '-') {
      symbol = XK_minus;
    } else {
      const char name[2] = {c, '\0'};
      symbol = XStringToKeysym(name);
    }
    ASSERT_NE(symbol, static_cast<KeySym>(NoSymbol)) << c;
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper) XTestFakeKeyEvent(x, shift, True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(x, symbol);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
    if (upper) XTestFakeKeyEvent(x, shift, False, CurrentTime);
  }
  XSync(x, False);
}

// Gives `window` the keyboard on the X server at once, as a window manager does when the user
// clicks back into it (Xvfb has none).
void giveKeyboardTo(GtkWindow* window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
  ASSERT_NE(surface, nullptr);
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  XSetInputFocus(x, gdk_x11_surface_get_xid(surface), RevertToParent, CurrentTime);
  XSync(x, False);
  ASSERT_TRUE(iterateUntil([&] { return gtk_window_is_active(window) == TRUE; }, 10s));
}

class AwayAndBackGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!quorvel::testing::hasDisplay()) return;
    // Before GTK starts: nothing in the process may have reached a system bus yet.
    login_ = std::make_unique<quorvel::testing::LoginManagerStandIn>();
    quorvel::testing::startGtk();
    saver_ = std::make_unique<ScreenSaverStandIn>();
  }
  static void TearDownTestSuite() {
    saver_.reset();
    login_.reset();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    ASSERT_TRUE(login_->ready()) << login_->error();
    ASSERT_TRUE(saver_->ready()) << saver_->error();
    login_->setLockedHint(false);
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    criticals_ = quorvel::testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    store_.reset();
    quorvel::testing::drainMainLoop();
    server_.reset();
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals_) << "GLib logged a critical";
    }
  }

  // The application's window with its shell, the scanner and the native screens on the native
  // store. The device's owner is always recognised.
  void openWindow() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string app =
        "app.quorvel.desktop.away-" + std::to_string(getpid()) + "." + std::string(info->name());
    settings_ =
        std::make_unique<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::backendURL), server_->origin()},
            {std::string(core::setting::extraCA),
             (quorvel::testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), app},
            {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::sessionAccessGroup), app},
            {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::makerSite), "https://quorvel.es"},
        });
    auto environment = makeWorkspaceEnvironment(*settings_);
    environment.authenticateDeviceOwner = []() -> core::Task<bool> { co_return true; };
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
    workspace::ShellSheets sheets;
    sheets.scanner = services::scanner::makeScannerSheet;
    addNativeScreens(sheets, *settings_, store_, environment.externalOpener);
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets));
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    ASSERT_TRUE(quorvel::testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }));
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  std::string uri() { return model().web.get()->uri().value_or(""); }

  std::string evaluate(const std::string& script) {
    auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
    model().web.get()->evaluateJavaScript(
        script, core::OnceCallback<workspace::JavaScriptResult>(
                    [result](workspace::JavaScriptResult r) { *result = r; },
                    workspace::JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    const auto value = result->value_or(workspace::JavaScriptResult{}).value;
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // The web sign-in of the demo user, landing on the firm's dashboard.
  void signInToTheWorkspace() {
    ASSERT_EQ(uri(), server_->origin() + "/login");
    evaluate("document.querySelector('input[name=email]').value = '" +
             std::string(demo::demoEmail) +
             "'; document.querySelector('input[name=password]').value = '" +
             std::string(demo::password) + "'; document.forms[0].submit(); 'ok'");
    ASSERT_TRUE(iterateUntil([&] {
      return uri().ends_with("/dashboard") && !model().loading.get();
    })) << uri();
  }

  // The native store's sign-in with the second factor.
  void signInTheStore() {
    runTask(store_->signIn(std::string(demo::demoEmail), std::string(demo::password)));
    runTask(store_->verifyCode(quorvel::testing::demoCodeNow()));
    ASSERT_TRUE(store_->signedIn.get());
  }

  void runTask(core::Task<void> task) {
    bool done = false;
    core::detach([](core::Task<void> inner, bool* finished) -> core::Task<void> {
      try {
        co_await std::move(inner);
      } catch (...) {
      }
      *finished = true;
    }(std::move(task), &done));
    ASSERT_TRUE(iterateUntil([&] { return done; }));
  }

  // "Vista de consulta" from the options menu, with the keyboard.
  GtkWidget* openNativeScreens() {
    gtk_widget_activate_action(GTK_WIDGET(window_->gobj()), "shell.native-screens", nullptr);
    GtkWidget* root = nullptr;
    iterateUntil([&] { return (root = shownAnywhere("native-root")) != nullptr; });
    if (root) quorvel::testing::focusWindow(windowOf(root));
    return root;
  }

  // Another application takes the keyboard and keeps it until the window is shielded (the
  // focus away for good, not for the moment GTK lets pass).
  void awayToAnotherApplication() {
    quorvel::testing::focusAnotherApplication();
    ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }, 10s));
  }

  static inline std::unique_ptr<quorvel::testing::LoginManagerStandIn> login_;
  static inline std::unique_ptr<ScreenSaverStandIn> saver_;
  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::unique_ptr<core::TableBuildSettings> settings_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceWindow> window_;
  int criticals_ = 0;
};

// What is typed in "Correo profesional" stays when the keyboard goes to another application and
// comes back, for a moment or for longer, and the keys typed afterwards land after it.
TEST_F(AwayAndBackGuiTest, TheSignInKeepsWhatWasTypedAndTheKeyboardAcrossAWindowSwitch) {
  ASSERT_NO_FATAL_FAILURE(openWindow());
  GtkWidget* root = openNativeScreens();
  ASSERT_NE(root, nullptr);
  GtkWindow* sheet = windowOf(root);
  ASSERT_TRUE(iterateUntil([&] { return findNamed(root, "login-email") != nullptr; }));
  GtkWidget* email = findNamed(root, "login-email");
  ASSERT_TRUE(gtk_widget_grab_focus(email));

  struct Way {
    const char* name;
    std::function<void()> away;
  };
  const Way ways[] = {
      {"for a moment",
       [&] {
         quorvel::testing::focusAnotherApplication();
         ASSERT_TRUE(iterateUntil([&] { return !gtk_window_is_active(sheet); }, 10s));
       }},
      {"until the window is shielded", [&] { awayToAnotherApplication(); }},
  };
  std::string expected;
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    email = findNamed(root, "login-email");
    const std::string before = expected + "abc";
    ASSERT_NO_FATAL_FAILURE(typeKeys("abc"));
    ASSERT_TRUE(iterateUntil([&] { return textOf(email) == before; }, 10s)) << textOf(email);
    ASSERT_NO_FATAL_FAILURE(way.away());
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(sheet));
    ASSERT_TRUE(iterateUntil([&] { return !store_->privacyShield.get(); }, 10s));
    email = findNamed(root, "login-email");
    ASSERT_NE(email, nullptr);
    EXPECT_TRUE(holdsKeyboard(email));
    expected = before + "def";
    ASSERT_NO_FATAL_FAILURE(typeKeys("def"));
    EXPECT_TRUE(iterateUntil([&] { return textOf(email) == expected; }, 10s)) << textOf(email);
    expected = textOf(email);
  }
}

}  // namespace
}  // namespace quorvel::app

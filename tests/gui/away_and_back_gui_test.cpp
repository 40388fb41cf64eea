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
#include <tuple>
#include <vector>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/workspace_environment.h"
#include "app/gtk/workspace_window.h"
#include "app/screens/new_task_model.h"
#include "core/build_settings.h"
#include "core/task.h"
#include "gui/gui_support.h"
#include "gui/login_manager_standin.h"
#include "gui/run_task.h"
#include "gui/screen_saver_standin.h"
#include "gui/standin_store.h"
#include "gui/window_test_support.h"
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
using quorvel::testing::runTask;
using quorvel::testing::ScreenSaverStandIn;
using namespace std::chrono_literals;

// The stand-in on a port that it keeps, with its data, when it is stopped and started again: a
// server that is down for a while.
class RestartableStandin {
 public:
  RestartableStandin() {
    start();
    port_ = server_->port();
  }
  ~RestartableStandin() { stop(); }

  void stop() { server_.reset(); }
  void start() {
    standin::ServerOptions options;
    options.port = port_;
    options.certFile = quorvel::testing::localCerts() / "standin.pem";
    options.keyFile = quorvel::testing::localCerts() / "standin.key";
    options.dataDir = data_.path() / "standin";
    server_ = std::make_unique<standin::Server>(std::move(options));
    server_->start();
  }
  std::string origin() const { return "https://localhost:" + std::to_string(port_); }

 private:
  quorvel::testing::TempDir data_;
  int port_ = 0;
  std::unique_ptr<standin::Server> server_;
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

// Whether a person could see `widget`: drawn, and nothing around it made transparent.
bool seen(GtkWidget* widget) {
  if (!widget || !gtk_widget_is_drawable(widget)) return false;
  for (GtkWidget* at = widget; at; at = gtk_widget_get_parent(at)) {
    if (gtk_widget_get_opacity(at) == 0) return false;
  }
  return true;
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

// Presses and releases `symbol` on the X server's keyboard, with Shift held when asked, into
// the window that has the keyboard focus.
void tap(KeySym symbol, bool shift = false) {
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const KeyCode shiftKey = XKeysymToKeycode(x, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(x, shiftKey, True, CurrentTime);
  const KeyCode code = XKeysymToKeycode(x, symbol);
  XTestFakeKeyEvent(x, code, True, CurrentTime);
  XTestFakeKeyEvent(x, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(x, shiftKey, False, CurrentTime);
  XSync(x, False);
}

// Types `text` key by key as a person does: letters, digits, "-" and spaces (a US keyboard, as
// Xvfb's).
void typeKeys(const std::string& text) {
  for (const char c : text) {
    KeySym symbol = NoSymbol;
    if (c == '-') {
      symbol = XK_minus;
    } else if (c == ' ') {
      symbol = XK_space;
    } else {
      const char name[2] = {c, '\0'};
      symbol = XStringToKeysym(name);
    }
    ASSERT_NE(symbol, static_cast<KeySym>(NoSymbol)) << c;
    tap(symbol, c >= 'A' && c <= 'Z');
  }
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
    server_ = std::make_unique<RestartableStandin>();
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
        quorvel::testing::windowSettings(server_->origin(), app, "group.app.quorvel.widgets",
                                         /*nativeStore=*/true);
    auto environment = makeWorkspaceEnvironment(*settings_);
    environment.authenticateDeviceOwner = []() -> core::Task<bool> { co_return true; };
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = makeStore();
    workspace::ShellSheets sheets;
    sheets.scanner = services::scanner::makeScannerSheet;
    addNativeScreens(sheets, *settings_, store_, environment.externalOpener);
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets));
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    ASSERT_TRUE(quorvel::testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }));
  }

  // The native store on the stand-in, as makeStandinStore makes it.
  std::shared_ptr<store::WorkspaceStore> makeStore() {
    store::BackendConfig config;
    config.projectURL = server_->origin();
    config.publicKey = "standin-public-key";
    auto transport = std::make_shared<store::CurlHttpTransport>(
        core::HttpClient(quorvel::testing::localCerts() / "ca.pem"));
    store::WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<store::BackendClient>(
        config, std::make_shared<store::MemorySessionStorage>(), transport,
        std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {}));
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = transport;
    dependencies.workspaceOrigin = server_->origin();
    return store::WorkspaceStore::create(std::move(dependencies));
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  std::string uri() { return model().web.get()->uri().value_or(""); }

  std::string evaluate(const std::string& script) {
    return quorvel::testing::evaluatedText(*model().web.get(), script);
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

  // The window going out of sight and coming back, each as the desktop does it. `away` returns
  // once the window has heard it; `back` once it is usable again (unlocked by its owner when it
  // was locked).
  struct Way {
    std::string name;
    std::function<void()> away;
    std::function<void()> back;
  };
  std::vector<Way> waysAway() {
    const auto inBackground = [this] {
      ASSERT_TRUE(iterateUntil(
          [&] { return window_->scenePhase().phase() == workspace::ScenePhase::background; }, 10s));
    };
    return {
        {"the screen saver locks the session",
         [this, inBackground] {
           saver_->setActive(true);
           inBackground();
         },
         [this] {
           saver_->setActive(false);
           comeBack();
         }},
        {"the session is locked",
         [this, inBackground] {
           login_->setLockedHint(true);
           inBackground();
         },
         [this] {
           login_->setLockedHint(false);
           comeBack();
         }},
        {"the machine sleeps",
         [this, inBackground] {
           login_->prepareForSleep(true);
           inBackground();
         },
         [this] {
           login_->prepareForSleep(false);
           comeBack();
         }},
        {"the window is minimised",
         [this, inBackground] {
           window_->minimize();
           window_->set_visible(false);
           inBackground();
         },
         [this] {
           window_->set_visible(true);
           comeBack();
         }},
        {"Bloquear despacho",
         [this] {
           gtk_widget_activate_action(GTK_WIDGET(window_->gobj()), "shell.lock", nullptr);
           ASSERT_TRUE(model().locked.get());
         },
         [this] { comeBack(); }},
    };
  }

  // The keyboard back in the window; the window unlocked by its owner when it is locked.
  void comeBack() {
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(window_->gobj()));
    ASSERT_TRUE(iterateUntil(
        [&] { return window_->scenePhase().phase() == workspace::ScenePhase::active; }, 10s));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, 10s));
    if (!model().locked.get()) return;
    GtkWidget* unlock = nullptr;
    ASSERT_TRUE(iterateUntil([&] { return (unlock = shownAnywhere("workspace-unlock")); }));
    g_signal_emit_by_name(unlock, "clicked");
    ASSERT_TRUE(iterateUntil([&] { return !model().locked.get() && !model().opening.get(); }));
  }

  // A page of the firm, loaded.
  void openPage(const std::string& path) {
    evaluate("location.href = '/workspace/" + std::string(demo::firmMartin) + "/" + path +
             "'; 'ok'");
    ASSERT_TRUE(iterateUntil([&] {
      return !model().loading.get() &&
             evaluate(
                 "document.readyState === 'complete' ? location.pathname + location.search "
                 ": ''")
                 .ends_with(path);
    })) << uri();
  }

  // Presses the page's button on a later turn, so that a dialog it opens holds no script up.
  void pressOnPage(const std::string& id) {
    evaluate("setTimeout(function () { document.getElementById('" + id + "').click(); }, 0); 'ok'");
  }

  // What `window` shows now, among the artefacts as "<name>.png" (the last case's stays).
  void snapshot(GtkWidget* window, const std::string& name) {
    EXPECT_TRUE(iterateUntil([&] { return quorvel::testing::saveWindowImage(window, name); }, 10s))
        << name;
  }

  static inline std::unique_ptr<quorvel::testing::LoginManagerStandIn> login_;
  static inline std::unique_ptr<ScreenSaverStandIn> saver_;
  std::unique_ptr<RestartableStandin> server_;
  std::shared_ptr<core::TableBuildSettings> settings_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceWindow> window_;
  int criticals_ = 0;
};

// What is typed in "Correo profesional" stays when the keyboard goes to another application and
// comes back, for a moment or until the shield covers the sign-in, and the keys typed afterwards
// land where the caret was.
TEST_F(AwayAndBackGuiTest, TheSignInKeepsWhatWasTypedAndTheKeyboardAcrossAWindowSwitch) {
  ASSERT_NO_FATAL_FAILURE(openWindow());
  GtkWidget* root = openNativeScreens();
  ASSERT_NE(root, nullptr);
  GtkWindow* sheet = windowOf(root);
  ASSERT_TRUE(iterateUntil([&] { return findNamed(root, "login-email") != nullptr; }));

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
      {"until the shield covers the sign-in",
       [&] {
         awayToAnotherApplication();
         ASSERT_TRUE(iterateUntil([&] { return findNamed(root, "privacy-shield") != nullptr; }));
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    GtkWidget* email = findNamed(root, "login-email");
    ASSERT_NE(email, nullptr);
    gtk_editable_set_text(GTK_EDITABLE(email), "");
    ASSERT_TRUE(gtk_widget_grab_focus(email));
    // "abc" typed, the caret moved back before the "c".
    ASSERT_NO_FATAL_FAILURE(typeKeys("abc"));
    tap(XK_Left);
    ASSERT_TRUE(iterateUntil(
        [&] {
          return textOf(email) == "abc" && gtk_editable_get_position(GTK_EDITABLE(email)) == 2;
        },
        10s))
        << textOf(email);

    ASSERT_NO_FATAL_FAILURE(way.away());
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(sheet));
    ASSERT_TRUE(iterateUntil([&] { return findNamed(root, "privacy-shield") == nullptr; }, 10s));
    email = findNamed(root, "login-email");
    ASSERT_NE(email, nullptr);
    EXPECT_TRUE(holdsKeyboard(email));
    snapshot(GTK_WIDGET(sheet), "away-sign-in-kept");
    ASSERT_NO_FATAL_FAILURE(typeKeys("def"));
    EXPECT_TRUE(iterateUntil([&] { return textOf(email) == "abdefc"; }, 10s)) << textOf(email);
  }
}

// "Escanear documento", then the window goes away and comes back: the scanner sheet is gone, and
// the page that waited for the document hears that the scan was cancelled instead of waiting for
// ever.
TEST_F(AwayAndBackGuiTest, AScanTheWindowDroppedIsAnsweredAsCancelled) {
  ASSERT_NO_FATAL_FAILURE(openWindow());
  ASSERT_NO_FATAL_FAILURE(signInToTheWorkspace());
  ASSERT_NO_FATAL_FAILURE(openPage("documentos?scan=1"));
  const auto pageResult = [&] {
    return evaluate("document.getElementById('resultado-escaneo').innerText");
  };
  for (const auto& way : waysAway()) {
    SCOPED_TRACE(way.name);
    evaluate("document.getElementById('resultado-escaneo').innerText = ''; 'ok'");
    evaluate("document.getElementById('escanear').click(); 'ok'");
    ASSERT_TRUE(iterateUntil([&] { return shownAnywhere("document-scan") != nullptr; }));
    ASSERT_EQ(pageResult(), "Esperando el documento de la aplicación…");

    ASSERT_NO_FATAL_FAILURE(way.away());
    EXPECT_TRUE(iterateUntil([&] { return shownAnywhere("document-scan") == nullptr; }));
    EXPECT_FALSE(model().scanRequest.get());
    ASSERT_NO_FATAL_FAILURE(way.back());
    EXPECT_TRUE(iterateUntil([&] { return pageResult() == "Escaneo cancelado."; })) << pageResult();
  }
}

// A page's prompt with an answer typed and part of it selected: whichever way the window goes
// away and comes back, the prompt shows again with that text and that selection, and the next
// keys and Return send what the user typed, not the page's default.
TEST_F(AwayAndBackGuiTest, APromptKeepsWhatWasTypedAndItsSelection) {
  ASSERT_NO_FATAL_FAILURE(openWindow());
  ASSERT_NO_FATAL_FAILURE(signInToTheWorkspace());
  ASSERT_NO_FATAL_FAILURE(openPage("pruebas"));
  auto& shell = window_->shellView();
  pressOnPage("pregunta");
  ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() && shell.dialogAlert()->entry(); }));
  const auto field = [&]() -> GtkWidget* {
    auto* alert = shell.dialogAlert();
    return alert && alert->entry() ? GTK_WIDGET(alert->entry()->gobj()) : nullptr;
  };
  ASSERT_EQ(textOf(field()), "EXP-2025-001");
  ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(GTK_WINDOW(shell.dialogAlert()->gobj())));
  ASSERT_TRUE(holdsKeyboard(field()));
  const auto selection = [&] {
    int start = 0;
    int end = 0;
    gtk_editable_get_selection_bounds(GTK_EDITABLE(field()), &start, &end);
    return std::tuple(start, end, gtk_editable_get_position(GTK_EDITABLE(field())));
  };
  // The page's default comes selected: what is typed replaces it.
  EXPECT_EQ(selection(), std::tuple(0, 12, 12));
  ASSERT_NO_FATAL_FAILURE(typeKeys("MI-TEXTO-123"));
  ASSERT_TRUE(iterateUntil([&] { return textOf(field()) == "MI-TEXTO-123"; }, 10s))
      << textOf(field());
  // "123" selected with the keyboard.
  for (int i = 0; i < 3; ++i) tap(XK_Left, true);
  ASSERT_TRUE(iterateUntil(
      [&] {
        const auto [start, end, caret] = selection();
        return start == 9 && end == 12;
      },
      10s));
  const auto selected = selection();

  auto ways = waysAway();
  ways.insert(ways.begin(), Way{"the keyboard in another application",
                                [&] { awayToAnotherApplication(); }, [&] { comeBack(); }});
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    ASSERT_NO_FATAL_FAILURE(way.away());
    // Nothing of the page shows meanwhile.
    EXPECT_EQ(shell.dialogAlert(), nullptr);
    ASSERT_NO_FATAL_FAILURE(way.back());
    ASSERT_TRUE(iterateUntil([&] { return field() != nullptr; }));
    EXPECT_EQ(textOf(field()), "MI-TEXTO-123");
    EXPECT_EQ(selection(), selected);
    // The keyboard goes to the prompt as the desktop gives it to a window that comes back.
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(GTK_WINDOW(shell.dialogAlert()->gobj())));
    EXPECT_TRUE(holdsKeyboard(field()));
    EXPECT_EQ(selection(), selected);
    snapshot(GTK_WIDGET(shell.dialogAlert()->gobj()), "away-prompt-kept");
  }

  ASSERT_NO_FATAL_FAILURE(typeKeys("999"));
  ASSERT_TRUE(iterateUntil([&] { return textOf(field()) == "MI-TEXTO-999"; }, 10s))
      << textOf(field());
  tap(XK_Return);
  EXPECT_TRUE(iterateUntil([&] {
    return shell.dialogAlert() == nullptr &&
           evaluate("document.getElementById('respuesta').value") == "MI-TEXTO-999";
  }));
}

// "Nueva tarea" with a title typed, the server down, "Guardar", and the window goes away at once:
// when the user is back, "Nueva tarea" shows the title and why it was not saved; once the server
// is up, "Guardar" saves it and the next new task starts empty.
TEST_F(AwayAndBackGuiTest, ANewTaskWhoseSaveFailedIsThereWhenTheUserComesBack) {
  ASSERT_NO_FATAL_FAILURE(openWindow());
  ASSERT_NO_FATAL_FAILURE(signInTheStore());
  // The native screens, unlocked by the owner when the store is locked, on the firm's tasks.
  const auto showTasks = [&]() -> GtkWidget* {
    GtkWidget* root = openNativeScreens();
    if (!root) return nullptr;
    if (iterateUntil([&] {
          return findNamed(root, "lock-screen") || findNamed(root, "native-workspace");
        }) &&
        findNamed(root, "lock-screen")) {
      deviceOwner_->script(platform::DeviceOwnerResult::success());
      g_signal_emit_by_name(findNamed(root, "unlock"), "clicked");
    }
    GtkWidget* section = nullptr;
    if (!iterateUntil([&] { return (section = findNamed(root, "section-Tareas")); }))
      return nullptr;
    gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(section)),
                            GTK_LIST_BOX_ROW(section));
    GtkWidget* button = nullptr;
    iterateUntil([&] { return (button = findNamed(root, "new-task")); });
    return button;
  };
  const auto openNewTask = [&]() -> GtkWidget* {
    GtkWidget* button = showTasks();
    if (!button) return nullptr;
    g_signal_emit_by_name(button, "clicked");
    GtkWidget* title = nullptr;
    iterateUntil([&] { return (title = shownAnywhere("new-task-title")); });
    if (title) giveKeyboardTo(windowOf(title));
    return title;
  };
  const std::string failure =
      "No se pudo confirmar el guardado. Actualiza las tareas antes de volver a intentarlo.";

  // The keyboard in another application: the sheet stays, and its title is hidden behind the
  // shield; back, the keyboard is in the title again and the next keys go after what was typed.
  {
    GtkWidget* title = openNewTask();
    ASSERT_NE(title, nullptr);
    ASSERT_NO_FATAL_FAILURE(typeKeys("Preparar"));
    ASSERT_TRUE(iterateUntil([&] { return textOf(title) == "Preparar"; }, 10s)) << textOf(title);
    ASSERT_NO_FATAL_FAILURE(awayToAnotherApplication());
    EXPECT_TRUE(iterateUntil([&] { return !seen(title); }, 10s));
    snapshot(GTK_WIDGET(windowOf(title)), "away-new-task-shielded");
    ASSERT_NO_FATAL_FAILURE(giveKeyboardTo(windowOf(title)));
    ASSERT_TRUE(iterateUntil([&] { return seen(title) && !store_->privacyShield.get(); }, 10s));
    EXPECT_TRUE(holdsKeyboard(title));
    ASSERT_NO_FATAL_FAILURE(typeKeys(" vista"));
    EXPECT_TRUE(iterateUntil([&] { return textOf(title) == "Preparar vista"; }, 10s))
        << textOf(title);
    GtkWidget* cancel = shownAnywhere("new-task-cancel");
    ASSERT_NE(cancel, nullptr);
    g_signal_emit_by_name(cancel, "clicked");
    ASSERT_TRUE(iterateUntil([&] { return shownAnywhere("new-task-sheet") == nullptr; }));
  }

  for (const auto& way : waysAway()) {
    SCOPED_TRACE(way.name);
    GtkWidget* title = openNewTask();
    ASSERT_NE(title, nullptr);
    ASSERT_EQ(textOf(title), "");
    ASSERT_TRUE(holdsKeyboard(title));
    ASSERT_NO_FATAL_FAILURE(typeKeys("Preparar vista"));
    ASSERT_TRUE(iterateUntil([&] { return textOf(title) == "Preparar vista"; }, 10s))
        << textOf(title);

    server_->stop();
    tap(XK_Return);
    // Saving: "Guardar" waits.
    GtkWidget* save = shownAnywhere("new-task-save");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(iterateUntil([&] { return !gtk_widget_is_sensitive(save); }, 10s));
    ASSERT_NO_FATAL_FAILURE(way.away());
    EXPECT_TRUE(iterateUntil([&] { return shownAnywhere("new-task-sheet") == nullptr; }));
    ASSERT_NO_FATAL_FAILURE(way.back());
    // The server comes back only once the save has failed (it may still be trying a connection
    // of the stopped server): the form the sheet left, looked up as a sheet would.
    const char probe = 'p';
    auto kept = NewTaskModel::open(store_, std::nullopt, &probe, {}, {},
                                   std::chrono::year_month_day(2026y / 3 / 1));
    ASSERT_TRUE(iterateUntil([&] { return !kept->busy(); }));
    kept->release(&probe);
    kept.reset();
    server_->start();

    title = openNewTask();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(textOf(title), "Preparar vista");
    GtkWidget* error = nullptr;
    ASSERT_TRUE(iterateUntil([&] { return (error = shownAnywhere("new-task-error")); }));
    EXPECT_EQ(gtk_label_get_text(GTK_LABEL(error)), failure);
    snapshot(GTK_WIDGET(windowOf(title)), "away-new-task-kept");
    // Saved now: the sheet goes, and the next new task starts empty.
    ASSERT_TRUE(holdsKeyboard(title));
    tap(XK_Return);
    ASSERT_TRUE(iterateUntil([&] { return shownAnywhere("new-task-sheet") == nullptr; }));
    title = openNewTask();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(textOf(title), "");
    tap(XK_Escape);
    ASSERT_TRUE(iterateUntil([&] { return shownAnywhere("new-task-sheet") == nullptr; }));
  }
}

}  // namespace
}  // namespace quorvel::app

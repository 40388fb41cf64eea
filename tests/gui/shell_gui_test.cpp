// The window's shell on WebKitGTK with the stand-in's workspace: the opening panel, the toolbar
// and options menu, the page's dialogs answered through the shell's alerts, the popup sheet,
// the lock and the shield, and the message of a failed load. Screenshots go to the artefacts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <iostream>
#include <memory>
#include <string>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/accessible_tree.h"
#include "gui/gui_support.h"
#include "gui/https_page_server.h"
#include "gui/window_test_support.h"
#include "platform/device_auth/gtk/owner_prompt_window.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "standin/seed.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;

// Whether a web view under `root` has finished loading its page (false while there is none).
bool pageLoadedUnder(GtkWidget* root) {
  if (WEBKIT_IS_WEB_VIEW(root)) {
    auto* view = WEBKIT_WEB_VIEW(root);
    return webkit_web_view_get_uri(view) != nullptr && !webkit_web_view_is_loading(view);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (pageLoadedUnder(child)) return true;
  }
  return false;
}

class NoOpener final : public workspace::ExternalOpener {
 public:
  void open(const std::string&, std::function<void()>) override {}
};

class ShellGuiTest : public testing::StandinSuiteTest {
 protected:
  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_);
  }

  void openWindow(const std::string& origin, workspace::ShellSheets sheets = {},
                  std::shared_ptr<core::Clock> clock = nullptr) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string app =
        "app.quorvel.desktop.shell-" + std::to_string(getpid()) + "." + std::string(info->name());
    settings_ = testing::windowSettings(origin, app, "group.app.quorvel.widgets");
    auto environment = testing::windowEnvironment(settings_);
    if (clock) environment.clock = std::move(clock);
    environment.externalOpener = std::make_shared<NoOpener>();
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment), nullptr, std::move(sheets));
    window_->present();
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WorkspaceShellView& view() { return window_->shellView(); }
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

  void snapshot(const std::string& name) {
    testing::drainMainLoop();
    EXPECT_TRUE(testing::waitForFrame(GTK_WIDGET(window_->gobj()))) << name;
    // Under load the window may not have drawn yet: try again on the next frames.
    EXPECT_TRUE(
        iterateUntil([&] { return testing::saveWindowImage(GTK_WIDGET(window_->gobj()), name); },
                     std::chrono::seconds(5)))
        << name;
  }

  void snapshotOf(Gtk::Window& window, const std::string& name) {
    EXPECT_TRUE(testing::waitForFrame(GTK_WIDGET(window.gobj()))) << name;
    EXPECT_TRUE(testing::saveWindowImage(GTK_WIDGET(window.gobj()), name)) << name;
  }

  void signInAndOpenChecks() {
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    ASSERT_EQ(uri(), server_->origin() + "/login");
    evaluate("document.querySelector('input[name=email]').value = '" +
             std::string(standin::demo::demoEmail) +
             "'; document.querySelector('input[name=password]').value = '" +
             std::string(standin::demo::password) + "'; document.forms[0].submit(); 'ok'");
    const std::string firm =
        server_->origin() + "/workspace/" + std::string(standin::demo::firmMartin) + "/";
    ASSERT_TRUE(iterateUntil([&] { return uri() == firm + "dashboard" && !model().loading.get(); }))
        << uri();
    evaluate("location.href = '/workspace/" + std::string(standin::demo::firmMartin) +
             "/pruebas'; 'ok'");
    ASSERT_TRUE(iterateUntil([&] { return uri() == firm + "pruebas" && !model().loading.get(); }))
        << uri();
  }

  // Xvfb has no window manager to hand the focus back to the window when an alert goes.
  // Without a window manager presenting alone may leave the window inactive, and so shielded.
  void refocus() {
    EXPECT_TRUE(testing::focusWindow(window_->gobj()));
    iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5));
  }

  // Presses keys in `window` once it has the keyboard focus.
  void pressIn(Gtk::Window& window, const std::string& keys) {
    ASSERT_TRUE(testing::focusWindow(window.gobj())) << keys;
    testing::pressKeys(keys);
  }

  // How many print dialogs opened while `act` ran; each is cancelled. Printing asks modally
  // while the key is handled, so a dialog the key opens is over when pressKeys returns.
  int printDialogsDuring(const std::function<void()>& act) {
    struct Watch {
      int seen = 0;
    } watch;
    const guint timer = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
          GListModel* toplevels = gtk_window_get_toplevels();
          for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
            g_object_unref(window);
            if (G_TYPE_CHECK_INSTANCE_TYPE(window, g_type_from_name("GtkPrintUnixDialog")) &&
                gtk_widget_get_visible(window)) {
              ++static_cast<Watch*>(data)->seen;
              G_GNUC_BEGIN_IGNORE_DEPRECATIONS
              gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_CANCEL);
              G_GNUC_END_IGNORE_DEPRECATIONS
            }
          }
          return G_SOURCE_CONTINUE;
        },
        &watch);
    act();
    g_source_remove(timer);
    return watch.seen;
  }

  // Presses `key` (Tab or Shift+Tab) and waits until it has moved the keyboard. In the page the
  // key goes on to the page's process, behind the keys before it: the page's focus moves, or the
  // page hands the keyboard back to the window, which it says before it answers a script.
  void tab(const std::string& key) {
    GtkWidget* web = workspace::webViewWidget(*model().web.get());
    const auto inPage = [&] {
      auto* focus = window_->get_focus();
      return focus && (focus->gobj() == web || gtk_widget_is_ancestor(focus->gobj(), web));
    };
    if (!inPage()) {
      testing::pressKeys(key);
      return;
    }
    evaluate("window.quorvelBeforeTab = document.activeElement; 0");
    testing::pressKeys(key);
    EXPECT_TRUE(iterateUntil([&] {
      return !inPage() || evaluate("document.activeElement !== window.quorvelBeforeTab") == "true";
    })) << key;
  }

  // Presses the page's button on a later turn, so that its dialog does not hold the script up.
  void click(const std::string& id) {
    refocus();
    evaluate("setTimeout(function () { document.getElementById('" + id + "').click(); }, 0); 'ok'");
  }

  std::shared_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> window_;
  int criticalsBefore_ = 0;
};

TEST_F(ShellGuiTest, OpeningNormalLockedAndShielded) {
  openWindow(server_->origin());
  auto& shell = view();
  ASSERT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
  // While opening: the panel is up, the menu unavailable, reload still there.
  if (model().opening.get() && !model().shielded.get() && !model().locked.get()) {
    ASSERT_TRUE(shell.openingPanel());
    EXPECT_EQ(shell.openingPanel()->get_name(), "workspace-opening");
    EXPECT_FALSE(shell.optionsButton().get_sensitive());
    EXPECT_FALSE(shell.loadingBar().get_visible());
    snapshot("shell-opening");
  }
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  EXPECT_FALSE(shell.openingPanel());
  EXPECT_TRUE(shell.optionsButton().get_sensitive());
  EXPECT_EQ(shell.backButton().get_name(), "workspace-back");
  EXPECT_EQ(shell.refreshButton().get_tooltip_text(), "Actualizar el despacho");
  EXPECT_EQ(shell.optionsButton().get_tooltip_text(), "Opciones de la app");
  snapshot("shell-normal");

  // The options menu, open.
  shell.optionsButton().popup();
  ASSERT_TRUE(shell.optionsButton().get_popover());
  ASSERT_TRUE(testing::waitForFrame(GTK_WIDGET(shell.optionsButton().get_popover()->gobj())));
  snapshot("shell-options-menu");
  // The menu is a surface of its own: the window's picture leaves it out.
  auto* menu = shell.optionsButton().get_popover();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->get_mapped());
  EXPECT_TRUE(testing::saveWindowImage(GTK_WIDGET(menu->gobj()), "shell-options-menu-open"));
  shell.optionsButton().popdown();

  ASSERT_TRUE(shell.actions()->has_action("lock"));
  EXPECT_TRUE(shell.actions()->get_action_enabled("lock"));
  shell.actions()->activate_action("lock");
  EXPECT_TRUE(model().locked.get());
  EXPECT_FALSE(shell.optionsButton().get_sensitive());
  EXPECT_FALSE(shell.refreshButton().get_sensitive());
  snapshot("shell-locked");

  model().locked = false;
  model().sceneBecameInactive();
  ASSERT_TRUE(model().shielded.get());
  snapshot("shell-shielded");
}

TEST_F(ShellGuiTest, PageDialogsAreShownAnsweredAndThePageGoesOn) {
  openWindow(server_->origin());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  auto& shell = view();
  const auto answer = [&] { return evaluate("document.getElementById('respuesta').value"); };

  click("aviso");
  ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() != nullptr; }));
  auto* alert = shell.dialogAlert();
  EXPECT_EQ(alert->heading(), "Mensaje del despacho");
  EXPECT_EQ(alert->body(), "Documento guardado.");
  EXPECT_FALSE(alert->button("Cancelar"));
  snapshotOf(*alert, "shell-page-alert");
  ASSERT_TRUE(alert->press("Aceptar"));
  ASSERT_TRUE(iterateUntil([&] { return answer() == "aviso cerrado"; })) << answer();

  click("confirmacion");
  ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() != nullptr; }));
  snapshotOf(*shell.dialogAlert(), "shell-page-confirm");
  ASSERT_TRUE(shell.dialogAlert()->press("Cancelar"));
  ASSERT_TRUE(iterateUntil([&] { return answer() == "no"; })) << answer();

  click("pregunta");
  ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() != nullptr; }));
  ASSERT_TRUE(shell.dialogAlert()->entry());
  EXPECT_EQ(shell.dialogAlert()->entry()->get_text(), "EXP-2025-001");
  shell.dialogAlert()->entry()->set_text("EXP-2025-777");
  snapshotOf(*shell.dialogAlert(), "shell-page-prompt");
  ASSERT_TRUE(shell.dialogAlert()->press("Aceptar"));
  ASSERT_TRUE(iterateUntil([&] { return answer() == "EXP-2025-777"; })) << answer();

  // Closed without a button: no value.
  click("pregunta");
  ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() != nullptr; }));
  shell.dialogAlert()->close();
  ASSERT_TRUE(iterateUntil([&] { return answer() == "cancelada"; })) << answer();

  // A popup shows in its sheet and closes.
  click("abrir-noticia");
  ASSERT_TRUE(iterateUntil([&] {
    return shell.sheet(workspace::SheetKind::popup) != nullptr && model().popup.get() &&
           model().popup.get()->uri().has_value() && !model().popup.get()->uri()->empty();
  }));
  auto* sheet = shell.sheet(workspace::SheetKind::popup);
  ASSERT_TRUE(sheet->button("Cerrar"));
  ASSERT_TRUE(sheet->button("Imprimir o PDF"));
  EXPECT_TRUE(iterateUntil([&] { return pageLoadedUnder(GTK_WIDGET(sheet->gobj())); }));
  snapshotOf(*sheet, "shell-popup-sheet");
  g_signal_emit_by_name(sheet->button("Cerrar")->gobj(), "clicked");
  EXPECT_FALSE(model().popup.get());
  EXPECT_FALSE(shell.sheet(workspace::SheetKind::popup));
}

TEST_F(ShellGuiTest, TheModelsMessageShowsInItsAlertAndClearsWhenAccepted) {
  openWindow(server_->origin());
  auto& shell = view();
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  refocus();
  model().message =
      std::string("No se pudo cargar el despacho. Comprueba la conexión y vuelve a intentarlo.");
  ASSERT_TRUE(iterateUntil([&] { return shell.messageAlert() != nullptr; }));
  auto* alert = shell.messageAlert();
  EXPECT_EQ(alert->heading(), "Quorvel");
  EXPECT_EQ(alert->body(),
            "No se pudo cargar el despacho. Comprueba la conexión y vuelve a intentarlo.");
  snapshotOf(*alert, "shell-message-alert");
  ASSERT_TRUE(alert->press("Aceptar"));
  EXPECT_EQ(model().message.get(), "");
  EXPECT_TRUE(iterateUntil([&] { return shell.messageAlert() == nullptr; }));
}

// A loopback port nobody listens on now (the system hands it out once and it is let go).
int freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

TEST_F(ShellGuiTest, AFailedLoadSaysSoAndTheToolbarReloadRecovers) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string origin = "https://localhost:" + std::to_string(port);
  openWindow(origin);
  // Every address the view says it shows: a load that failed before it committed shows none.
  std::vector<std::string> shown;
  const auto watched = model().web.get();
  auto watching = watched->observe(workspace::WebViewProperty::uri,
                                   [&] { shown.push_back(watched->uri().value_or("")); });
  auto& shell = view();
  ASSERT_TRUE(iterateUntil([&] { return shell.messageAlert() != nullptr; }));
  auto* alert = shell.messageAlert();
  EXPECT_EQ(alert->body(),
            "No se pudo cargar el despacho. Comprueba la conexión y vuelve a intentarlo.");
  EXPECT_FALSE(model().opening.get());
  snapshotOf(*alert, "shell-load-failed");
  ASSERT_TRUE(alert->press("Aceptar"));
  ASSERT_TRUE(iterateUntil([&] { return shell.messageAlert() == nullptr; }));

  // The server is back: the toolbar's reload opens the workspace.
  testing::HttpsPageServer server(testing::localCerts() / "standin.pem",
                                  testing::localCerts() / "standin.key",
                                  "<title>Despacho</title><p>De vuelta</p>", port);
  refocus();
  // A shielded window ignores the reload.
  ASSERT_FALSE(model().shielded.get());
  ASSERT_TRUE(shell.refreshButton().get_sensitive());
  // Pressed at once: a view still naming the failed address would reload nothing.
  EXPECT_EQ(uri(), "");
  for (const auto& address : shown) EXPECT_EQ(address, "");
  shell.refreshButton().activate();
  ASSERT_TRUE(iterateUntil([&] { return server.requests() > 0 && !model().loading.get(); }))
      << server.requests() << " requests, loading " << model().loading.get() << ", " << uri();
  EXPECT_EQ(uri(), origin + "/");
  EXPECT_EQ(model().message.get(), "");
  EXPECT_EQ(shell.messageAlert(), nullptr);
  snapshot("shell-reloaded");
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

TEST_F(ShellGuiTest, TheOpeningPanelPictureIsTakenWhileTheWorkspaceOpens) {
  // A server that takes the connection and never answers: the window stays opening.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  openWindow("https://localhost:" + std::to_string(ntohs(address.sin_port)));
  auto& shell = view();
  ASSERT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
  ASSERT_TRUE(model().opening.get());
  ASSERT_TRUE(shell.openingPanel());
  ASSERT_TRUE(iterateUntil([&] { return shell.openingPanel()->get_mapped(); }));
  EXPECT_FALSE(shell.optionsButton().get_sensitive());
  EXPECT_FALSE(shell.loadingBar().get_visible());
  snapshot("shell-opening");
  // The picture shows the opening panel: it was still up when taken.
  EXPECT_TRUE(model().opening.get());
  ASSERT_TRUE(shell.openingPanel());
  EXPECT_TRUE(shell.openingPanel()->get_mapped());
  window_.reset();
  testing::drainMainLoop();
  close(fd);
}

TEST_F(ShellGuiTest, TheMenuShowsEachItemWithItsSymbolAndShortcut) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  auto& shell = view();
  struct Row {
    const char* label;
    const char* icon;
    bool shortcut;
  };
  const Row rows[] = {
      {"Escanear documento", "scanner-symbolic", false},
      {"Escanear DNI o NIE", "contact-new-symbolic", false},
      {"Imprimir o PDF", "printer-symbolic", true},
      {"Apariencia", "applications-graphics-symbolic", false},
      {"Actualizaciones", "software-update-available-symbolic", false},
      {"Notificaciones", "preferences-system-notifications-symbolic", false},
      {"Conectar widgets", "view-grid-symbolic", false},
      {"Desconectar widgets", "window-close-symbolic", false},
      {"Bloquear despacho", "system-lock-screen-symbolic", false},
      {"Eliminar mi cuenta", "avatar-default-symbolic", false},
      {"Vista de consulta", "view-app-grid-symbolic", false},
      {"Cerrar sesión aquí", "system-log-out-symbolic", false},
      {"Atrás", "go-previous-symbolic", true},
      {"Adelante", "go-next-symbolic", true},
      {"Actualizar despacho", "view-refresh-symbolic", true},
      {"Cerrar ventana", "window-close-symbolic", true},
      {"Salir de Quorvel", "application-exit-symbolic", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto* item = shell.menuItem(row.label);
    ASSERT_TRUE(item);
    auto* content = item->get_child();
    ASSERT_TRUE(content);
    auto* icon = dynamic_cast<Gtk::Image*>(content->get_first_child());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->get_icon_name(), row.icon);
    auto* name = icon->get_next_sibling();
    ASSERT_TRUE(name);
    auto* keys = dynamic_cast<Gtk::Label*>(name->get_next_sibling());
    EXPECT_EQ(keys != nullptr, row.shortcut);
  }
  auto keysOf = [&](const char* label) -> std::string {
    auto* item = shell.menuItem(label);
    if (!item || !item->get_child()) return "";
    auto* keys = dynamic_cast<Gtk::Label*>(item->get_child()->get_last_child());
    return keys ? std::string(keys->get_text()) : "";
  };
  EXPECT_EQ(keysOf("Imprimir o PDF"), "Ctrl+P");
  EXPECT_EQ(keysOf("Actualizar despacho"), "Ctrl+R");
  EXPECT_EQ(keysOf("Cerrar ventana"), "Ctrl+W");
  EXPECT_EQ(keysOf("Salir de Quorvel"), "Ctrl+Q");
  EXPECT_EQ(keysOf("Atrás"), "Ctrl+[");
  EXPECT_EQ(keysOf("Adelante"), "Ctrl+]");
  // Only one widget item at a time: without a connection, "Conectar widgets".
  shell.optionsButton().popup();
  ASSERT_TRUE(shell.optionsButton().get_popover());
  ASSERT_TRUE(testing::waitForFrame(GTK_WIDGET(shell.optionsButton().get_popover()->gobj())));
  EXPECT_TRUE(shell.menuItem("Conectar widgets")->get_mapped());
  EXPECT_FALSE(shell.menuItem("Desconectar widgets")->get_visible());
  EXPECT_TRUE(shell.menuItem("Imprimir o PDF")->get_mapped());
  EXPECT_TRUE(shell.menuItem("Imprimir o PDF")->get_child()->get_first_child()->get_mapped());
  auto* menu = shell.optionsButton().get_popover();
  ASSERT_TRUE(menu);
  EXPECT_TRUE(testing::saveWindowImage(GTK_WIDGET(menu->gobj()), "shell-options-menu-symbols"));
  shell.optionsButton().popdown();
}

// The options menu fits a screen 768 pixels high with the window at its top: "Salir de Quorvel"
// shows without scrolling the menu. The submenu "Más opciones" fits as well.
TEST_F(ShellGuiTest, TheOptionsMenuFitsAScreen768High) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  auto& shell = view();
  auto* menu = shell.optionsButton().get_popover();
  ASSERT_TRUE(menu);
  shell.optionsButton().popup();
  ASSERT_TRUE(testing::waitForFrame(GTK_WIDGET(menu->gobj())));
  graphene_rect_t button;
  ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(shell.optionsButton().gobj()),
                                        GTK_WIDGET(window_->gobj()), &button));
  const int below = static_cast<int>(button.origin.y + button.size.height);
  int minimum = 0;
  int natural = 0;
  int baseline = 0;
  menu->measure(Gtk::Orientation::VERTICAL, -1, minimum, natural, baseline, baseline);
  EXPECT_LE(below + natural, 768) << "menu " << natural << " under " << below;
  EXPECT_TRUE(testing::saveWindowImage(GTK_WIDGET(menu->gobj()), "shell-options-menu-height"));
  // Every item is still in the menu, by its name.
  for (const char* label :
       {"Escanear documento", "Escanear DNI o NIE", "Imprimir o PDF", "Apariencia",
        "Actualizaciones", "Notificaciones", "Conectar widgets", "Bloquear despacho",
        "Eliminar mi cuenta", "Vista de consulta", "Cerrar sesión aquí", "Atrás", "Adelante",
        "Actualizar despacho", "Cerrar ventana", "Salir de Quorvel"}) {
    EXPECT_TRUE(shell.menuItem(label)) << label;
  }
  EXPECT_TRUE(shell.menuItem("Salir de Quorvel")->get_mapped());
  shell.optionsButton().popdown();
}

TEST_F(ShellGuiTest, ShortcutsFollowTheGuardsOfTheirItems) {
  openWindow(server_->origin());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  auto& shell = view();
  const std::string firm =
      server_->origin() + "/workspace/" + std::string(standin::demo::firmMartin) + "/";

  // Covered in each way: Ctrl+P, like the menu, does nothing; Ctrl+R, like the toolbar's
  // reload, does nothing while locked or shielded.
  struct Cover {
    const char* name;
    bool locked, shielded, opening;
  };
  for (const auto& cover :
       {Cover{"opening", false, false, true}, Cover{"locked", true, false, false},
        Cover{"shielded", false, true, false}}) {
    SCOPED_TRACE(cover.name);
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    model().locked = cover.locked;
    model().opening = cover.opening;
    model().shielded = cover.shielded;
    EXPECT_FALSE(shell.optionsButton().get_sensitive());
    EXPECT_EQ(printDialogsDuring([&] { testing::pressKeys("<Control>p"); }), 0);
    if (cover.locked || cover.shielded) {
      testing::pressKeys("<Control>r");
      // A reload starts in the page's process, later: this second only bounds how long we look
      // for one.
      EXPECT_FALSE(iterateUntil([&] { return model().loading.get(); }, std::chrono::seconds(1)));
    }
    model().locked = false;
    model().opening = false;
    model().shielded = false;
  }

  // Usable: Ctrl+P opens the print dialog, Ctrl+[ goes back and Ctrl+] forward. The shield
  // goes a moment after the window has the keyboard again (the print dialog took it).
  ASSERT_TRUE(testing::focusWindow(window_->gobj()));
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }));
  EXPECT_EQ(printDialogsDuring([&] { testing::pressKeys("<Control>p"); }), 1);
  ASSERT_TRUE(testing::focusWindow(window_->gobj()));
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get() && model().canGoBack.get(); }));
  // The address can change before the load starts: the page itself says when it is there.
  const auto shows = [&](const std::string& page) {
    return uri() == firm + page && !model().loading.get() &&
           evaluate("location.href") == firm + page;
  };
  testing::pressKeys("<Control>bracketleft");
  EXPECT_TRUE(iterateUntil([&] { return shows("dashboard"); })) << uri();
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get() && model().canGoForward.get(); }));
  testing::pressKeys("<Control>bracketright");
  EXPECT_TRUE(iterateUntil([&] { return shows("pruebas"); })) << uri();
}

class ShellCloseKeysTest : public ShellGuiTest,
                           public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(CtrlWAndCtrlQ, ShellCloseKeysTest,
                         ::testing::Values("<Control>w", "<Control>q"));

TEST_P(ShellCloseKeysTest, CloseTheWindowAsItsCloseButtonDoes) {
  const std::string keys = GetParam();
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  int closeRequests = 0;
  window_->signal_close_request().connect(
      [&] {
        ++closeRequests;
        return false;
      },
      false);
  pressIn(*window_, keys);
  EXPECT_TRUE(iterateUntil([&] { return closeRequests > 0; }));
  EXPECT_EQ(closeRequests, 1);
  // The close button's way ends with the window gone.
  EXPECT_TRUE(iterateUntil([&] { return !window_->gobj() || !window_->get_visible(); },
                           std::chrono::seconds(5)));
}

TEST_F(ShellGuiTest, EscapeAnswersEveryAlertWithItsCancelRole) {
  openWindow(server_->origin());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  auto& shell = view();
  const auto answer = [&] { return evaluate("document.getElementById('respuesta').value"); };

  // The model's message: its one button.
  refocus();
  model().message = std::string("Este enlace no está disponible en la app.");
  ASSERT_TRUE(iterateUntil([&] { return shell.messageAlert() != nullptr; }));
  pressIn(*shell.messageAlert(), "Escape");
  EXPECT_TRUE(iterateUntil([&] { return model().message.get().empty(); }));
  EXPECT_EQ(model().message.get(), "");
  EXPECT_TRUE(iterateUntil([&] { return shell.messageAlert() == nullptr; }));

  // The page's dialogs: an alert is acknowledged, a confirm refused, a prompt cancelled.
  struct Row {
    const char* button;
    const char* answer;
  };
  for (const auto& row :
       {Row{"aviso", "aviso cerrado"}, Row{"confirmacion", "no"}, Row{"pregunta", "cancelada"}}) {
    SCOPED_TRACE(row.button);
    click(row.button);
    ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() != nullptr; }));
    pressIn(*shell.dialogAlert(), "Escape");
    EXPECT_TRUE(iterateUntil([&] { return answer() == row.answer; })) << answer();
    EXPECT_FALSE(model().scriptDialog.get());
  }

  // The forget confirmation: cancelled, nothing forgotten.
  refocus();
  window_->shell().confirmForget = true;
  ASSERT_TRUE(iterateUntil([&] { return shell.forgetAlert() != nullptr; }));
  pressIn(*shell.forgetAlert(), "Escape");
  EXPECT_TRUE(iterateUntil([&] { return !window_->shell().confirmForget.get(); }));
  EXPECT_FALSE(model().forgetting());
  EXPECT_EQ(uri(), server_->origin() + "/workspace/" + std::string(standin::demo::firmMartin) +
                       "/pruebas");
}

TEST_F(ShellGuiTest, EscapeClosesTheSheetsAndCancelsTheScanner) {
  workspace::ShellSheets sheets;
  const auto content = [](const char* text) {
    return [text](std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
      auto label = std::make_unique<Gtk::Label>(text);
      label->set_size_request(320, 200);
      return label;
    };
  };
  sheets.appearance = content("Apariencia de la app");
  sheets.updateSettings = content("Actualizaciones");
  sheets.nativeScreens = content("Vista de consulta");
  sheets.scanner = services::scanner::makeScannerSheet;
  openWindow(server_->origin(), std::move(sheets));
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  auto& shell = view();
  auto& state = window_->shell();

  struct Row {
    workspace::SheetKind kind;
    core::Tracked<bool>* shown;
  };
  for (const auto& row : {Row{workspace::SheetKind::appearance, &state.showAppearance},
                          Row{workspace::SheetKind::updates, &state.showUpdates},
                          Row{workspace::SheetKind::native, &state.showNative}}) {
    SCOPED_TRACE(static_cast<int>(row.kind));
    refocus();
    *row.shown = true;
    ASSERT_TRUE(iterateUntil([&] { return shell.sheet(row.kind) != nullptr; }));
    pressIn(*shell.sheet(row.kind), "Escape");
    EXPECT_TRUE(iterateUntil([&] { return !row.shown->get(); }));
    EXPECT_TRUE(iterateUntil([&] { return shell.sheet(row.kind) == nullptr; }));
  }

  // The scanner sheet: Escape is its "Cancelar", and the request ends with no result.
  refocus();
  model().scanRequest = workspace::NativeScanRequest{"5b8f6a8e-3c52-4d2a-9f0e-3b1f7a9c2d10", false};
  ASSERT_TRUE(iterateUntil([&] { return shell.sheet(workspace::SheetKind::scanner) != nullptr; }));
  snapshotOf(*shell.sheet(workspace::SheetKind::scanner), "shell-scanner-sheet");
  pressIn(*shell.sheet(workspace::SheetKind::scanner), "Escape");
  EXPECT_TRUE(iterateUntil([&] { return !model().scanRequest.get(); }));
  EXPECT_TRUE(iterateUntil([&] { return shell.sheet(workspace::SheetKind::scanner) == nullptr; }));
}

TEST_F(ShellGuiTest, ThePopupClosesOnBackgroundLockAndForget) {
  openWindow(server_->origin());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  auto& shell = view();
  const auto openPopup = [&] {
    click("abrir-noticia");
    return iterateUntil([&] { return shell.sheet(workspace::SheetKind::popup) != nullptr; });
  };
  const std::function<void()> ways[] = {
      // Minimised: the background phase.
      [&] {
        window_->minimize();
        window_->set_visible(false);
        iterateUntil([&] { return model().shielded.get() && !model().popup.get(); },
                     std::chrono::seconds(5));
        window_->set_visible(true);
      },
      // "Bloquear despacho".
      [&] { window_->shell().lock(); },
      [&] {
        window_->shell().confirmForget = true;
        ASSERT_TRUE(iterateUntil([&] { return shell.forgetAlert() != nullptr; }));
        ASSERT_TRUE(shell.forgetAlert()->press("Eliminar acceso"));
      },
  };
  const char* names[] = {"background", "lock", "forget"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    if (i > 0) {
      model().locked = false;
      refocus();
    }
    ASSERT_TRUE(openPopup());
    ways[i]();
    EXPECT_TRUE(iterateUntil([&] { return !model().popup.get(); }));
    EXPECT_TRUE(iterateUntil([&] { return shell.sheet(workspace::SheetKind::popup) == nullptr; }));
    if (i == 2) {
      EXPECT_TRUE(iterateUntil([&] { return !model().forgetting(); }));
    }
  }
}

TEST_F(ShellGuiTest, FocusLostToAnotherApplicationForMoreThanAMinuteLocks) {
  struct Row {
    std::chrono::seconds away;
    bool locks;
  };
  for (const auto& row :
       {Row{std::chrono::seconds(59), false}, Row{std::chrono::seconds(61), true}}) {
    SCOPED_TRACE(row.away.count());
    auto clock = std::make_shared<core::FakeClock>();
    openWindow(server_->origin(), {}, clock);
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }));
    // Another application takes the keyboard: the window is inactive, not in the background.
    testing::focusAnotherApplication();
    ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(window_->get_visible());
    EXPECT_FALSE(model().locked.get());
    clock->advance(row.away);
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));
    EXPECT_EQ(model().locked.get(), row.locks);
    EXPECT_EQ(view().protectedView().panel() != nullptr, row.locks);
    if (row.locks) snapshot("shell-locked-after-focus-away");
    window_.reset();
    testing::drainMainLoop();
  }
}

TEST_F(ShellGuiTest, TheOwnerPromptNamesTheAccountShowsTheCheckAndCancelsOnEscape) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  platform::GtkOwnerPromptFactory prompts([this]() -> Gtk::Window* { return window_.get(); });
  int cancelled = 0;
  auto prompt = prompts.open("Abrir tu despacho en Quorvel", "Cuenta del equipo: Ana Ruiz (ana)",
                             "Cancelar", [&] { ++cancelled; });
  ASSERT_TRUE(prompt);
  Gtk::Window* window = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    for (auto* w : Gtk::Window::list_toplevels()) {
      if (w->get_name() == "device-owner-prompt" && w->get_visible()) window = w;
    }
    return window != nullptr;
  }));
  const auto find = [&](const char* name) -> Gtk::Widget* {
    std::function<Gtk::Widget*(Gtk::Widget*)> walk = [&](Gtk::Widget* w) -> Gtk::Widget* {
      if (!w) return nullptr;
      if (w->get_name() == name) return w;
      for (auto* c = w->get_first_child(); c; c = c->get_next_sibling()) {
        if (auto* found = walk(c)) return found;
      }
      return nullptr;
    };
    return walk(window);
  };
  auto* account = dynamic_cast<Gtk::Label*>(find("device-owner-account"));
  ASSERT_TRUE(account);
  EXPECT_EQ(account->get_text(), "Cuenta del equipo: Ana Ruiz (ana)");
  EXPECT_TRUE(account->get_mapped());
  auto* checking = find("device-owner-checking");
  ASSERT_TRUE(checking);
  EXPECT_FALSE(checking->get_visible());

  std::string answered;
  prompt->ask("Contraseña", true, [&](std::string answer) { answered = std::move(answer); });
  auto* entry = dynamic_cast<Gtk::Editable*>(find("device-owner-answer"));
  ASSERT_TRUE(entry);
  entry->set_text("secreta");
  snapshotOf(*window, "owner-prompt-typed");
  auto* accept = dynamic_cast<Gtk::Button*>(find("device-owner-accept"));
  ASSERT_TRUE(accept);
  g_signal_emit_by_name(accept->gobj(), "clicked");
  EXPECT_EQ(answered, "secreta");
  // While the system checks: the progress and its text, nothing to press but "Cancelar".
  EXPECT_TRUE(checking->get_visible());
  auto* checkingText = dynamic_cast<Gtk::Label*>(checking->get_last_child());
  ASSERT_TRUE(checkingText);
  EXPECT_EQ(checkingText->get_text(), "Comprobando la contraseña…");
  EXPECT_FALSE(accept->get_sensitive());
  snapshotOf(*window, "owner-prompt-checking");

  pressIn(*window, "Escape");
  EXPECT_TRUE(iterateUntil([&] { return cancelled > 0; }));
  EXPECT_EQ(cancelled, 1);
  prompt.reset();
  testing::drainMainLoop();
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// What the keyboard focus is on: the widget and its ancestors' names and types.
std::string focusPath(Gtk::Window& window) {
  std::string path;
  for (auto* w = window.get_focus(); w; w = w->get_parent()) {
    path += std::string(G_OBJECT_TYPE_NAME(w->gobj())) + "#" + std::string(w->get_name()) +
            (w->get_mapped() ? "" : "(unmapped)") + " < ";
  }
  return path.empty() ? "nothing" : path;
}

TEST_F(ShellGuiTest, KeyboardFocusStaysVisibleThroughTwentyFiveTabs) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  ASSERT_TRUE(testing::focusWindow(window_->gobj()));
  GtkWidget* web = workspace::webViewWidget(*model().web.get());
  ASSERT_TRUE(web);
  int onTheToolbar = 0;
  for (int press = 1; press <= 25; ++press) {
    SCOPED_TRACE(::testing::Message() << "Tab " << press << ": " << focusPath(*window_));
    tab("Tab");
    auto* focus = window_->get_focus();
    ASSERT_TRUE(focus);
    if (focus->gobj() == web) {
      // In the page: one of its elements has the focus and the page draws its ring, or none
      // has yet and the window draws one round the page.
      if (evaluate("document.hasFocus() && document.activeElement !== document.body") != "true") {
        EXPECT_TRUE(gtk_widget_has_visible_focus(web));
        EXPECT_TRUE(gtk_widget_has_css_class(web, "quorvel-web"));
      }
      continue;
    }
    // Outside the page: a control of the window the user can see, with its focus ring.
    EXPECT_FALSE(gtk_widget_is_ancestor(focus->gobj(), web)) << "hidden inside the web view";
    EXPECT_TRUE(focus->get_mapped());
    EXPECT_GT(focus->get_width(), 0);
    for (auto* w = focus; w; w = w->get_parent()) EXPECT_GT(w->get_opacity(), 0);
    EXPECT_TRUE(window_->get_focus_visible());
    ++onTheToolbar;
  }
  // The focus went round the page and the window's own controls.
  EXPECT_GT(onTheToolbar, 0);
  snapshot("shell-keyboard-focus");
}

// Which stop of the window the keyboard is on: a toolbar control by its name, or the page.
std::string stopOf(Gtk::Window& window, workspace::WorkspaceShellView& shell, GtkWidget* web) {
  auto* focus = window.get_focus();
  if (!focus) return "nothing";
  GtkWidget* widget = focus->gobj();
  if (widget == web || gtk_widget_is_ancestor(widget, web)) return "page";
  const std::pair<Gtk::Widget*, const char*> controls[] = {
      {&shell.backButton(), "Atrás"},
      {&shell.forwardButton(), "Adelante"},
      {&shell.refreshButton(), "Actualizar despacho"},
      {&shell.optionsButton(), "Opciones de la app"}};
  for (const auto& [control, name] : controls) {
    if (widget == control->gobj() || gtk_widget_is_ancestor(widget, control->gobj())) {
      // Seen where it is: the window draws focus rings and this control shows its own.
      EXPECT_TRUE(window.get_focus_visible()) << name;
      EXPECT_TRUE(gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_FOCUS_VISIBLE) << name;
      EXPECT_TRUE(focus->get_mapped()) << name;
      return name;
    }
  }
  return focusPath(window);
}

// The stops that Tab (or Shift+Tab) reaches after leaving the page, up to the page again.
// `press` presses the key and waits until the page, where it had the keyboard, has handled it.
std::vector<std::string> stopsAfterThePage(Gtk::Window& window,
                                           workspace::WorkspaceShellView& shell, GtkWidget* web,
                                           const std::function<void()>& press) {
  gtk_widget_grab_focus(web);
  for (int count = 0; count < 60 && stopOf(window, shell, web) == "page"; ++count) press();
  std::vector<std::string> stops;
  for (int count = 0; count < 6; ++count) {
    stops.push_back(stopOf(window, shell, web));
    if (stops.back() == "page") break;
    press();
  }
  return stops;
}

// Tab from the page goes through the toolbar from its start and back into the page, Shift+Tab
// the other way; a button with nothing to do ("Atrás" on the first page) is passed by.
TEST_F(ShellGuiTest, TabGoesThroughTheToolbarInItsOrder) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  auto& shell = view();
  GtkWidget* web = workspace::webViewWidget(*model().web.get());
  ASSERT_TRUE(web);
  ASSERT_TRUE(testing::focusWindow(window_->gobj()));
  ASSERT_FALSE(shell.backButton().get_sensitive());
  using Stops = std::vector<std::string>;
  const auto forward = [&] { tab("Tab"); };
  const auto backward = [&] { tab("<Shift>Tab"); };
  EXPECT_EQ(stopsAfterThePage(*window_, shell, web, forward),
            (Stops{"Actualizar despacho", "Opciones de la app", "page"}));
  EXPECT_EQ(stopsAfterThePage(*window_, shell, web, backward),
            (Stops{"Opciones de la app", "Actualizar despacho", "page"}));

  signInAndOpenChecks();
  refocus();
  ASSERT_TRUE(iterateUntil([&] { return shell.backButton().get_sensitive(); }));
  EXPECT_EQ(stopsAfterThePage(*window_, shell, web, forward),
            (Stops{"Atrás", "Actualizar despacho", "Opciones de la app", "page"}));
  EXPECT_EQ(stopsAfterThePage(*window_, shell, web, backward),
            (Stops{"Opciones de la app", "Actualizar despacho", "Atrás", "page"}));
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// Every fault a screen reader meets under `widget`, as one failure message.
::testing::AssertionResult readsEveryControl(Gtk::Widget& widget) {
  const auto faults = testing::accessibilityFaults(GTK_WIDGET(widget.gobj()));
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << testing::describe(faults);
}

GtkAccessibleRole roleOf(Gtk::Widget& widget) {
  return gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget.gobj()));
}

// The toolbar, the options menu and the lock read every control by its name. The lock is a
// dialog named by its title that takes the keyboard, so that a screen reader announces it.
TEST_F(ShellGuiTest, AScreenReaderReadsTheToolbarTheMenuAndTheLock) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  auto& shell = view();
  EXPECT_TRUE(readsEveryControl(*window_));

  shell.optionsButton().popup();
  auto* menu = shell.optionsButton().get_popover();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(testing::waitForFrame(GTK_WIDGET(menu->gobj())));
  EXPECT_EQ(testing::accessibleName(GTK_WIDGET(menu->gobj())), "Opciones de la app");
  EXPECT_TRUE(readsEveryControl(*menu));
  shell.optionsButton().popdown();

  refocus();
  shell.actions()->activate_action("lock");
  ASSERT_TRUE(model().locked.get());
  auto* panel = shell.protectedView().panel();
  ASSERT_TRUE(panel);
  ASSERT_TRUE(iterateUntil([&] { return panel->get_mapped(); }));
  EXPECT_EQ(roleOf(*panel), GTK_ACCESSIBLE_ROLE_DIALOG);
  EXPECT_EQ(testing::accessibleName(GTK_WIDGET(panel->gobj())), "Tu despacho, protegido");
  auto* focus = window_->get_focus();
  ASSERT_TRUE(focus);
  EXPECT_EQ(std::string(focus->get_name()), "workspace-unlock");
  EXPECT_EQ(testing::accessibleName(focus->gobj()), "Desbloquear despacho");
  EXPECT_TRUE(readsEveryControl(*window_));
}

// Every alert is an alert dialog that reads its message with its title, whichever answer holds
// the focus; the prompt's field is named.
TEST_F(ShellGuiTest, EveryAlertIsAnAlertDialogThatReadsItsMessage) {
  openWindow(server_->origin());
  ASSERT_NO_FATAL_FAILURE(signInAndOpenChecks());
  auto& shell = view();

  refocus();
  model().message = std::string("Este enlace no está disponible en la app.");
  ASSERT_TRUE(iterateUntil([&] { return shell.messageAlert() != nullptr; }));
  auto* message = shell.messageAlert();
  EXPECT_EQ(roleOf(*message), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
  EXPECT_EQ(testing::accessibleName(GTK_WIDGET(message->gobj())), "Quorvel");
  EXPECT_EQ(testing::accessibleDescription(GTK_WIDGET(message->gobj())),
            "Este enlace no está disponible en la app.");
  EXPECT_TRUE(readsEveryControl(*message));
  ASSERT_TRUE(message->press("Aceptar"));

  // The page's alert, confirm and prompt.
  for (const char* button : {"aviso", "confirmacion", "pregunta"}) {
    SCOPED_TRACE(button);
    click(button);
    ASSERT_TRUE(iterateUntil([&] { return shell.dialogAlert() != nullptr; }));
    auto* alert = shell.dialogAlert();
    EXPECT_EQ(roleOf(*alert), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
    EXPECT_EQ(testing::accessibleName(GTK_WIDGET(alert->gobj())), "Mensaje del despacho");
    EXPECT_FALSE(alert->body().empty());
    EXPECT_EQ(testing::accessibleDescription(GTK_WIDGET(alert->gobj())), alert->body());
    EXPECT_TRUE(readsEveryControl(*alert));
    alert->close();
    ASSERT_TRUE(iterateUntil([&] { return !model().scriptDialog.get(); }));
  }

  refocus();
  window_->shell().confirmForget = true;
  ASSERT_TRUE(iterateUntil([&] { return shell.forgetAlert() != nullptr; }));
  EXPECT_EQ(roleOf(*shell.forgetAlert()), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
  EXPECT_TRUE(readsEveryControl(*shell.forgetAlert()));
  window_->shell().confirmForget = false;
}

// The device-owner prompt is an alert dialog that reads its reason; its field is named by the
// system's question, and a refused answer is read out.
TEST_F(ShellGuiTest, TheOwnerPromptNamesItsFieldAndReadsOutARefusal) {
  openWindow(server_->origin());
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  platform::GtkOwnerPromptFactory prompts([this]() -> Gtk::Window* { return window_.get(); });
  auto prompt = prompts.open("Abrir tu despacho en Quorvel", "Cuenta del equipo: Ana Ruiz (ana)",
                             "Cancelar", [] {});
  ASSERT_TRUE(prompt);
  Gtk::Window* window = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    for (auto* w : Gtk::Window::list_toplevels()) {
      if (w->get_name() == "device-owner-prompt" && w->get_visible()) window = w;
    }
    return window != nullptr;
  }));
  EXPECT_EQ(roleOf(*window), GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
  EXPECT_EQ(testing::accessibleDescription(GTK_WIDGET(window->gobj())),
            "Abrir tu despacho en Quorvel");
  prompt->ask("Contraseña", true, [](std::string) {});
  Gtk::Widget* answer = nullptr;
  for (const auto& element : testing::accessibleTree(GTK_WIDGET(window->gobj()))) {
    if (std::string(gtk_widget_get_name(element.widget)) == "device-owner-answer") {
      answer = Glib::wrap(element.widget);
    }
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(testing::accessibleName(answer->gobj()), "Contraseña");
  // The keyboard is in the field (on GTK's text inside it).
  auto* focus = window->get_focus();
  ASSERT_TRUE(focus);
  EXPECT_TRUE(focus == answer || focus->is_ancestor(*answer));
  EXPECT_TRUE(readsEveryControl(*window));

  prompt->showMessage("Contraseña incorrecta. Inténtalo de nuevo.", true);
  Gtk::Widget* message = nullptr;
  for (const auto& element : testing::accessibleTree(GTK_WIDGET(window->gobj()))) {
    if (element.role == GTK_ACCESSIBLE_ROLE_ALERT) message = Glib::wrap(element.widget);
  }
  ASSERT_TRUE(message);
  EXPECT_EQ(std::string(message->get_name()), "device-owner-message");
  EXPECT_EQ(testing::accessibleName(message->gobj()), "Contraseña incorrecta. Inténtalo de nuevo.");
  prompt.reset();
  testing::drainMainLoop();
}

// A sheet is a dialog named by its title; closed from the keyboard, it gives the keyboard back
// to the window's content, from where Tab reaches the toolbar.
TEST_F(ShellGuiTest, AClosedSheetGivesTheKeyboardBackToTheWindow) {
  workspace::ShellSheets sheets;
  sheets.updateSettings = [](std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
    auto label = std::make_unique<Gtk::Label>("Actualizaciones");
    label->set_size_request(320, 200);
    return label;
  };
  openWindow(server_->origin(), std::move(sheets));
  ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
  auto& shell = view();
  refocus();
  window_->unset_focus();
  window_->shell().showUpdates = true;
  ASSERT_TRUE(iterateUntil([&] { return shell.sheet(workspace::SheetKind::updates) != nullptr; }));
  auto* sheet = shell.sheet(workspace::SheetKind::updates);
  EXPECT_EQ(roleOf(*sheet), GTK_ACCESSIBLE_ROLE_DIALOG);
  EXPECT_EQ(testing::accessibleName(GTK_WIDGET(sheet->gobj())), "Actualizaciones");
  EXPECT_TRUE(readsEveryControl(*sheet));
  pressIn(*sheet, "Escape");
  ASSERT_TRUE(iterateUntil([&] { return shell.sheet(workspace::SheetKind::updates) == nullptr; }));
  auto* focus = window_->get_focus();
  ASSERT_TRUE(focus);
  EXPECT_TRUE(focus->is_ancestor(shell.protectedView()));
}

}  // namespace
}  // namespace quorvel::app

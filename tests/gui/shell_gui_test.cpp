// The window's shell on WebKitGTK with the stand-in's workspace: the opening panel, the toolbar
// and options menu, the page's dialogs answered through the shell's alerts, the popup sheet,
// the lock and the shield, and the message of a failed load. Screenshots go to the artefacts.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "gui/https_page_server.h"
#include "standin/seed.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/keyring_session_storage.h"
#include "workspace/web_script_values.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;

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

  void openWindow(const std::string& origin) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string app =
        "app.quorvel.desktop.shell-" + std::to_string(getpid()) + "." + std::string(info->name());
    settings_ =
        std::make_shared<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), origin},
            {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), app},
            {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::sessionAccessGroup), app},
            {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
        });
    workspace::WebKitGtkEngineOptions options;
    options.extensionsDirectory = workspace::webProcessExtensionsDirectory();
    options.extraCAPath = settings_->valueOr(core::setting::extraCA, "");
    workspace::WorkspaceEnvironment environment;
    environment.engine = std::make_shared<workspace::WebKitGtkEngine>(options);
    environment.sessionStorage = std::make_shared<workspace::KeyringSessionStorage>(
        store::SecureSessionStorage(store::sharedSecuritySessionKeychain(), *settings_));
    environment.widgetConnection = std::make_shared<store::KeychainWidgetConnectionStore>(
        store::sharedSecuritySessionKeychain(), *settings_, core::systemClock());
    environment.clock = std::make_shared<core::SystemClock>();
    environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
    environment.buildSettings = settings_;
    environment.externalOpener = std::make_shared<NoOpener>();
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment));
    window_->present();
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WorkspaceShellView& view() { return window_->shellView(); }
  std::string uri() { return model().web.get()->uri().value_or(""); }

  std::string evaluate(const std::string& script) {
    auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
    model().web.get()->evaluateJavaScript(
        script, workspace::OnceCallback<workspace::JavaScriptResult>(
                    [result](workspace::JavaScriptResult r) { *result = r; },
                    workspace::JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    const auto value = result->value_or(workspace::JavaScriptResult{}).value;
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  void snapshot(const std::string& name) {
    testing::drainMainLoop();
    iterateUntil([] { return false; }, std::chrono::seconds(1));
    // Under load the window may not have drawn yet: try again on the next frames.
    EXPECT_TRUE(
        iterateUntil([&] { return testing::saveWindowImage(GTK_WIDGET(window_->gobj()), name); },
                     std::chrono::seconds(5)))
        << name;
  }

  void snapshotOf(Gtk::Window& window, const std::string& name) {
    iterateUntil([&] { return window.get_mapped(); });
    iterateUntil([] { return false; }, std::chrono::seconds(1));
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
  void refocus() {
    window_->present();
    iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5));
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
  iterateUntil([] { return false; }, std::chrono::seconds(1));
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
  iterateUntil([] { return false; }, std::chrono::seconds(2));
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
  ASSERT_TRUE(shell.refreshButton().get_sensitive());
  shell.refreshButton().activate();
  ASSERT_TRUE(iterateUntil([&] { return server.requests() > 0 && !model().loading.get(); }));
  EXPECT_EQ(uri(), origin + "/");
  EXPECT_EQ(model().message.get(), "");
  EXPECT_EQ(shell.messageAlert(), nullptr);
  snapshot("shell-reloaded");
}

}  // namespace
}  // namespace quorvel::app

// The window with its model on WebKitGTK, the real keyring and the stand-in's demo workspace:
// what the user would see across a restart, where links go, and what reaches the model from
// the page.

#include <gtest/gtest.h>
#include <gtk/gtkunixprint.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "gui/window_test_support.h"
#include "platform/widgets/widget_center.h"
#include "standin/crypto.h"
#include "standin/seed.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/gtk/shell_alert_window.h"
#include "workspace/recording_opener.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;
using workspace::WebViewId;
using workspace::testing::RecordingOpener;

class WorkspaceAppTest : public testing::StandinSuiteTest {
 protected:
  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Keyring items of this test only.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string app =
        "app.quorvel.desktop.gui-" + std::to_string(getpid()) + "." + std::string(info->name());
    // Tests that run at the same time (and the shell's) must not share the widget item either.
    const std::string widgets = "group.app.quorvel.widgets-gui-" + std::to_string(getpid()) + "." +
                                std::string(info->name());
    settings_ = testing::windowSettings(server_->origin(), app, widgets);
    keyring_ = std::make_shared<workspace::KeyringSessionStorage>(
        store::SecureSessionStorage(store::sharedSecuritySessionKeychain(), *settings_));
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    testing::drainMainLoop();
    if (settings_) {
      EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_);
    }
  }

  // A window as the application opens it, with a recording link opener and message hooks.
  void openWindow() {
    auto environment = testing::windowEnvironment(settings_);
    environment.sessionStorage = keyring_;
    opener_ = std::make_shared<RecordingOpener>();
    environment.externalOpener = opener_;
    widgetCenter_ = std::make_shared<platform::CountingWidgetCenter>();
    environment.widgetCenter = widgetCenter_;
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment));
    window_->present();
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WebView& web() { return *model().web.get(); }
  GtkWidget* widget() { return workspace::webViewWidget(web()); }
  std::string uri() { return web().uri().value_or(""); }

  workspace::JavaScriptResult evaluate(workspace::WebView& view, const std::string& script) {
    return testing::evaluateIn(view, script);
  }

  // Waits for the first load the window starts by itself.
  void waitForFirstLoad() {
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get(); }));
    ASSERT_TRUE(iterateUntil([&] { return !model().loading.get(); }));
    ASSERT_EQ(model().message.get(), "");
  }

  // Signs in through the workspace's own form and waits for the firm's dashboard.
  void signInThroughThePage() { signInAs(standin::demo::demoEmail, dashboardUrl()); }

  // Signs in as `email` and waits for the page the workspace opens then.
  void signInAs(std::string_view email, const std::string& landing) {
    ASSERT_EQ(uri(), server_->origin() + "/login");
    evaluate(web(), "document.querySelector('input[name=email]').value = '" + std::string(email) +
                        "'; document.querySelector('input[name=password]').value = '" +
                        std::string(standin::demo::password) + "'; document.forms[0].submit();");
    ASSERT_TRUE(iterateUntil([&] { return uri() == landing && !model().loading.get(); })) << uri();
  }

  // Waits until the main frame shows the document of `url`, completely loaded. The window's
  // address changes when a load is asked for, before the old document goes: a script run before
  // then runs in the old document, and the navigation cancels whatever it started.
  void waitForDocument(const std::string& url) {
    ASSERT_TRUE(iterateUntil([&] {
      return uri() == url && !model().loading.get() &&
             evaluate(web(), "document.readyState + ' ' + location.href").value ==
                 "complete " + url;
    })) << uri();
  }

  void openChecksPage() {
    evaluate(web(),
             "location.href = '/workspace/" + std::string(standin::demo::firmMartin) + "/pruebas'");
    ASSERT_TRUE(iterateUntil([&] { return uri() == checksUrl() && !model().loading.get(); }))
        << uri();
  }

  std::string firmUrl(const std::string& page) const {
    return server_->origin() + "/workspace/" + std::string(standin::demo::firmMartin) + "/" + page;
  }
  std::string dashboardUrl() const { return firmUrl("dashboard"); }
  std::string checksUrl() const { return firmUrl("pruebas"); }

  std::optional<std::string> savedSnapshot() {
    return keyring_->retrieve(model().cookieStorageKey());
  }

  std::shared_ptr<core::TableBuildSettings> settings_;
  std::shared_ptr<workspace::KeyringSessionStorage> keyring_;
  std::shared_ptr<RecordingOpener> opener_;
  std::shared_ptr<platform::CountingWidgetCenter> widgetCenter_;
  std::unique_ptr<WorkspaceWindow> window_;
  int criticalsBefore_ = 0;
};

TEST_F(WorkspaceAppTest, TheWebSignInSurvivesARestartThroughTheKeyring) {
  openWindow();
  waitForFirstLoad();
  EXPECT_FALSE(model().locked.get());
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  // The sign-in cookie reached the keyring.
  ASSERT_TRUE(iterateUntil([&] { return model().hadWebSession; }));
  const auto saved = savedSnapshot();
  ASSERT_TRUE(saved.has_value());
  const auto entries = nlohmann::json::parse(*saved);
  ASSERT_EQ(entries.size(), 1u) << *saved;
  EXPECT_EQ(entries[0]["name"], "sb-standin-auth-token");
  EXPECT_TRUE(testing::saveScreenshot(widget(), "workspace-signed-in"));

  // A new launch: the saved cookie goes back into a fresh session, and the window stays locked
  // until the device owner unlocks it.
  window_.reset();
  testing::drainMainLoop();
  openWindow();
  ASSERT_TRUE(iterateUntil([&] { return model().locked.get(); }));
  EXPECT_FALSE(model().loading.get());
  EXPECT_FALSE(model().opening.get());
  EXPECT_FALSE(web().uri().has_value());
  EXPECT_TRUE(model().hadWebSession);

  // What an unlock then does: the workspace opens signed in, without the sign-in page.
  model().startFirstLoad();
  ASSERT_TRUE(iterateUntil([&] { return !model().loading.get() && web().uri().has_value(); }));
  EXPECT_EQ(uri(), dashboardUrl());
  EXPECT_EQ(evaluate(web(), "document.title").value, "Quorvel — Espacio de trabajo");
  EXPECT_TRUE(testing::saveScreenshot(widget(), "workspace-restored-after-restart"));

  // Signing out in the page clears the cookie: the snapshot is retired and the session ends.
  evaluate(web(), "document.querySelector('form[action=\"/logout\"]').submit()");
  ASSERT_TRUE(iterateUntil([&] {
    return model().sessionEndedRevision.get() == 1 && uri() == server_->origin() + "/login";
  }));
  EXPECT_FALSE(savedSnapshot().has_value());
}

// A widget's link that comes while the page signs out belongs to the account that signed out:
// the window says it needs a sign-in, and the next account lands on its own dashboard, not on
// the first account's firm.
TEST_F(WorkspaceAppTest, AWidgetLinkDuringTheSignOutDoesNotFollowTheNextAccount) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_TRUE(iterateUntil([&] { return model().hadWebSession; }));
  model().sceneBecameActive();

  evaluate(web(), "document.querySelector('form[action=\"/logout\"]').submit()");
  ASSERT_TRUE(iterateUntil([&] {
    return model().sessionEndedRevision.get() == 1 && uri() == server_->origin() + "/login" &&
           !model().loading.get();
  }));
  model().openIncomingURL("quorvel://widget/" + std::string(standin::demo::firmMartin) +
                          "/deadlines");
  EXPECT_EQ(model().message.get(),
            "No se pudo abrir el enlace porque no hay ninguna sesión iniciada. Inicia sesión y "
            "vuelve a abrirlo.");
  if (!model().message.get().empty()) {
    ASSERT_TRUE(iterateUntil([&] { return window_->shellView().messageAlert() != nullptr; }));
    auto* alert = window_->shellView().messageAlert();
    EXPECT_EQ(alert->body(), model().message.get());
    iterateUntil([&] { return alert->get_mapped(); });
    testing::saveWindowImage(GTK_WIDGET(alert->gobj()), "link-needs-sign-in");
    ASSERT_TRUE(alert->press("Aceptar"));
    ASSERT_TRUE(iterateUntil([&] { return model().message.get().empty(); }));
  }

  const std::string costa =
      server_->origin() + "/workspace/" + std::string(standin::demo::firmCosta) + "/dashboard";
  ASSERT_NO_FATAL_FAILURE(signInAs(standin::demo::anaEmail, costa));
  // The sign-in is saved and what follows a finished load (a waiting link) has run.
  ASSERT_TRUE(iterateUntil([&] { return model().hadWebSession && model().pendingTasks() == 0; }));
  ASSERT_NO_FATAL_FAILURE(waitForDocument(costa));
  EXPECT_EQ(evaluate(web(), "document.querySelector('h1').textContent").value, "Inicio");
  EXPECT_FALSE(model().pendingNativeLink);
  EXPECT_EQ(uri(), costa);
  EXPECT_TRUE(testing::saveScreenshot(widget(), "link-not-carried-to-next-account"));
}

// A tapped notice whose record does not exist (the stand-in knows no notices and answers 404):
// the window says so, stays on the page the user was on, and a later link opens.
TEST_F(WorkspaceAppTest, ANoticeThatCannotBeOpenedIsSaidAndLaterLinksStillOpen) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_TRUE(iterateUntil([&] { return model().hadWebSession; }));
  ASSERT_NO_FATAL_FAILURE(waitForDocument(dashboardUrl()));
  model().sceneBecameActive();

  model().openIncomingURL("quorvel://notice/" + std::string(standin::demo::firmMartin) +
                          "/TEST/00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(iterateUntil([&] { return !model().message.get().empty(); }));
  EXPECT_EQ(model().message.get(),
            "No se pudo abrir el aviso. Puede que se haya eliminado o que ya no tengas acceso a "
            "él.");
  ASSERT_NO_FATAL_FAILURE(waitForDocument(dashboardUrl()));
  ASSERT_TRUE(iterateUntil([&] { return window_->shellView().messageAlert() != nullptr; }));
  auto* alert = window_->shellView().messageAlert();
  EXPECT_EQ(alert->body(), model().message.get());
  iterateUntil([&] { return alert->get_mapped(); });
  testing::saveWindowImage(GTK_WIDGET(alert->gobj()), "notice-unavailable");
  ASSERT_TRUE(alert->press("Aceptar"));
  ASSERT_TRUE(iterateUntil([&] { return model().message.get().empty(); }));

  model().openIncomingURL("quorvel://open/tasks");
  ASSERT_NO_FATAL_FAILURE(waitForDocument(firmUrl("tareas")));
  EXPECT_EQ(model().message.get(), "");
}

// The window has no address bar: the test page is reached from the sections bar of a workspace
// page, as a user would follow it.
TEST_F(WorkspaceAppTest, TheTestPageIsReachedFromTheSectionsBar) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(waitForDocument(dashboardUrl()));
  EXPECT_TRUE(testing::saveScreenshot(widget(), "workspace-sections-bar"));

  const auto followed = evaluate(web(),
                                 "(function () {"
                                 "  for (const link of document.querySelectorAll('nav a')) {"
                                 "    if (link.textContent === 'Pruebas de la aplicación') {"
                                 "      link.click();"
                                 "      return 'followed';"
                                 "    }"
                                 "  }"
                                 "  return 'no link';"
                                 "})()");
  EXPECT_EQ(followed.value, "followed");
  ASSERT_NO_FATAL_FAILURE(waitForDocument(checksUrl()));
  EXPECT_EQ(evaluate(web(), "document.querySelector('h1').textContent").value,
            "Pruebas de la aplicación");
  EXPECT_TRUE(testing::saveScreenshot(widget(), "workspace-checks-from-sections-bar"));
}

TEST_F(WorkspaceAppTest, LinksThatLeaveTheWorkspaceGoToTheDesktopAndNeverIntoTheWindow) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());

  const std::string outside = server_->otherOrigin() + "/pruebas/fuera";
  struct Case {
    const char* element;
    std::optional<std::string> opened;
    std::string message;
    std::optional<std::string> popupTitle;
  };
  const Case cases[] = {
      {"enlace-externo", outside, "", std::nullopt},
      {"enlace-externo-ventana", outside, "", std::nullopt},
      {"abrir-otro-sitio", outside, "", std::nullopt},
      {"enlace-correo", "mailto:secretaria@despacho.test", "", std::nullopt},
      {"enlace-telefono", "tel:+34910000000", "", std::nullopt},
      {"enlace-sin-cifrar", std::nullopt, std::string(workspace::workspace_text::linkUnavailable),
       std::nullopt},
      {"abrir-noticia", std::nullopt, "", "Actualidad jurídica"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.element);
    opener_->opened.clear();
    model().message = std::string();
    model().popup = nullptr;
    model().popupTitle = std::string("Documento");

    evaluate(web(), std::string("document.getElementById('") + c.element + "').click()");
    ASSERT_TRUE(iterateUntil([&] {
      return !opener_->opened.empty() || !model().message.get().empty() || model().popup.get();
    }));
    // One more round trip through the page: nothing else follows.
    EXPECT_EQ(evaluate(web(), "location.href").value, checksUrl());
    EXPECT_EQ(uri(), checksUrl());
    EXPECT_FALSE(model().loading.get());
    EXPECT_EQ(opener_->opened,
              c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{});
    EXPECT_EQ(model().message.get(), c.message);
    EXPECT_EQ(model().popup.get() != nullptr, c.popupTitle.has_value());
    if (c.popupTitle) {
      EXPECT_EQ(model().popupTitle.get(), *c.popupTitle);
    }
  }
  EXPECT_TRUE(testing::saveScreenshot(widget(), "workspace-checks-page"));
}

// A link to another site that no application of the computer opens: the alert says so, and
// does not call the link unavailable in the app.
TEST_F(WorkspaceAppTest, ALinkNoApplicationOpensSaysSoInTheAlert) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  evaluate(web(), "document.getElementById('enlace-externo').click()");
  ASSERT_TRUE(iterateUntil([&] { return !opener_->failures.empty(); }));
  EXPECT_EQ(opener_->opened, std::vector<std::string>{server_->otherOrigin() + "/pruebas/fuera"});
  // The desktop found no application for the link.
  opener_->failures.front()();
  workspace::ShellAlert* alert = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    for (auto* window : Gtk::Window::list_toplevels()) {
      auto* shown = dynamic_cast<workspace::ShellAlert*>(window);
      if (shown && shown->get_mapped()) alert = shown;
    }
    return alert != nullptr;
  }));
  EXPECT_EQ(alert->body(), "Ninguna aplicación de este ordenador puede abrir el enlace.");
  // A picture when the alert has drawn already.
  testing::saveWindowImage(GTK_WIDGET(alert->gobj()), "workspace-link-no-application");
  ASSERT_TRUE(alert->press("Aceptar"));
  ASSERT_TRUE(iterateUntil([&] { return model().message.get().empty(); }));
  EXPECT_EQ(uri(), checksUrl());
}

TEST_F(WorkspaceAppTest, DownloadsLeaveThePageAsItIsAndWriteNothing) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  int downloads = 0;
  WebKitNetworkSession* session = webkit_web_view_get_network_session(WEBKIT_WEB_VIEW(widget()));
  const gulong watching =
      g_signal_connect(session, "download-started",
                       G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload*, gpointer count) {
                         ++*static_cast<int*>(count);
                       }),
                       &downloads);

  // A response the page cannot show, and a link with a download attribute.
  for (const char* element : {"enlace-archivo", "enlace-descarga"}) {
    SCOPED_TRACE(element);
    const int before = downloads;
    evaluate(web(), std::string("document.getElementById('") + element + "').click()");
    ASSERT_TRUE(iterateUntil([&] { return downloads > before && !model().loading.get(); }));
    EXPECT_EQ(evaluate(web(), "location.href").value, checksUrl());
    EXPECT_EQ(uri(), checksUrl());
    EXPECT_EQ(model().message.get(), "");
    EXPECT_TRUE(opener_->opened.empty());
  }
  g_signal_handler_disconnect(session, watching);
  testing::drainMainLoop();
  // Nothing was saved on the user's behalf.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(g_get_home_dir())) {
    const auto name = entry.path().filename();
    EXPECT_TRUE(name != "expediente.zip" && name != "nota.txt") << entry.path();
  }
}

// The page's "appearance" message changes the window's theme, locked or not, but only from
// the workspace view's own main frame: what the engine says of each sender decides.
TEST_F(WorkspaceAppTest, OnlyTheWorkspaceMainFrameReachesTheModel) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  evaluate(web(), "document.getElementById('abrir-noticia').click()");
  ASSERT_TRUE(iterateUntil([&] {
    const auto& popup = model().popup.get();
    return popup && popup->uri().has_value();
  }));
  auto popup = model().popup.get();
  ASSERT_FALSE(model().darkAppearance.get());

  // Each post waits for the application's reply, by which time the model has had the message.
  const std::string dark = "{action: 'appearance', theme: 'dark', preference: 'dark'}";
  struct Sender {
    const char* name;
    workspace::WebView* view;
    std::string script;
    bool admitted;
  };
  const Sender senders[] = {
      {"same-origin frame", &web(),
       "await document.getElementById('marco-propio').contentWindow.webkit.messageHandlers"
       ".quorvel.postMessage(" +
           dark + ");",
       false},
      {"popup", popup.get(),
       "await window.webkit.messageHandlers.quorvel.postMessage(" + dark + ");", false},
      {"main frame", &web(),
       "await window.webkit.messageHandlers.quorvel.postMessage(" + dark + ");", true},
  };
  for (const auto& sender : senders) {
    SCOPED_TRACE(sender.name);
    auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
    sender.view->callAsyncJavaScript(sender.script, nlohmann::json::object(),
                                     core::OnceCallback<workspace::JavaScriptResult>(
                                         [result](workspace::JavaScriptResult r) { *result = r; },
                                         workspace::JavaScriptResult{}));
    ASSERT_TRUE(iterateUntil([&] { return result->has_value(); }));
    ASSERT_TRUE((*result)->ok);
    EXPECT_EQ(model().darkAppearance.get(), sender.admitted);
  }
  // The frame of another origin never loaded inside the workspace: it is still blank.
  EXPECT_EQ(
      evaluate(web(), "document.getElementById('marco-ajeno').contentWindow.location.href").value,
      "about:blank");
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// The window's own toplevel of a type other than the workspace window, when one is shown.
GtkWidget* toplevelOf(GType type) {
  if (type == 0) return nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(window)) return window;
  }
  return nullptr;
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Saves what a window (the workspace window or a dialog) shows now among the artefacts.
bool saveWindowScreenshot(GtkWidget* window, const std::string& name) {
  const int width = gtk_widget_get_width(window);
  const int height = gtk_widget_get_height(window);
  std::unique_ptr<GdkPaintable, Unref> paintable(gtk_widget_paintable_new(window));
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  if (node == nullptr) return false;
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(window));
  std::unique_ptr<GdkTexture, Unref> texture(gsk_renderer_render_texture(renderer, node, nullptr));
  gsk_render_node_unref(node);
  const auto file = testing::artifactsFolder() / (name + ".png");
  return texture && gdk_texture_save_to_png(texture.get(), file.c_str());
}

class WindowCommandsTest : public WorkspaceAppTest {
 protected:
  void activate(const char* action) {
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window_->gobj()),
                                           (std::string("shell.") + action).c_str(), nullptr));
  }
};

TEST_F(WindowCommandsTest, ADownloadIsOfferedInTheSaveDialogAndWrittenWhereChosen) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  model().sceneBecameActive();
  evaluate(web(), "document.getElementById('enlace-descarga').click()");
  ASSERT_TRUE(iterateUntil([&] { return model().showExport.get(); })) << model().message.get();
  EXPECT_EQ(model().exportName.get(), "nota.txt");
  ASSERT_TRUE(model().exportFile.get());
  const auto offeredFile = *model().exportFile.get();
  std::ifstream offeredStream(offeredFile, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(offeredStream)),
                          std::istreambuf_iterator<char>());
  EXPECT_FALSE(bytes.empty());

  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (dialog = toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  Glib::ustring offered = gtk_file_chooser_get_current_name(chooser);
  EXPECT_EQ(offered, "nota.txt");
  EXPECT_TRUE(testing::waitForFrame(dialog));
  EXPECT_TRUE(saveWindowScreenshot(dialog, "download-save-dialog"));
  const auto folder =
      std::filesystem::path(g_get_tmp_dir()) / ("quorvel-export-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  GFile* target = g_file_new_for_path(folder.c_str());
  gtk_file_chooser_set_current_folder(chooser, target, nullptr);
  g_object_unref(target);
  gtk_file_chooser_set_current_name(chooser, "copia de la nota.txt");
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  G_GNUC_END_IGNORE_DEPRECATIONS

  ASSERT_TRUE(iterateUntil([&] { return !model().showExport.get(); }));
  std::ifstream written(folder / "copia de la nota.txt", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(content, bytes);
  EXPECT_FALSE(model().exportFile.get());
  EXPECT_FALSE(std::filesystem::exists(offeredFile.parent_path())) << "the waiting file stayed";
  EXPECT_EQ(model().message.get(), "");
  std::filesystem::remove_all(folder);
}

// A widget of `root`'s tree that is a button labelled `label`.
GtkWidget* buttonLabelled(GtkWidget* root, const char* label) {
  if (GTK_IS_BUTTON(root)) {
    const char* text = gtk_button_get_label(GTK_BUTTON(root));
    if (text && std::string(text) == label) return root;
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = buttonLabelled(child, label)) return found;
  }
  return nullptr;
}

// What the stand-in serves for the checks page's two download links.
const std::string servedNote =
    "Nota del expediente EXP-2025-001: presentar el escrito antes del viernes.\n";
const std::string servedArchive = std::string("PK\x05\x06") + std::string(18, '\0');

std::string fileContent(const std::filesystem::path& file) {
  std::ifstream read(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The save dialog on screen offering `name`, once there is one.
GtkWidget* saveDialogOffering(const std::string& name) {
  GtkWidget* shown = nullptr;
  iterateUntil([&] {
    shown = toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return shown && Glib::ustring(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(shown))) ==
                        Glib::ustring(name);
  });
  return shown;
}

// Saves into `folder` under the name the dialog offers.
void saveInto(GtkWidget* dialog, const std::filesystem::path& folder) {
  GFile* target = g_file_new_for_path(folder.c_str());
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), target, nullptr);
  g_object_unref(target);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}
G_GNUC_END_IGNORE_DEPRECATIONS

// The second of two downloads finishes while the save dialog of the first is open: it waits,
// and its own dialog follows once the first is answered. Each file saved holds the bytes the
// server sent for it. GTK's own texts in the dialog are Spanish although this test runs with
// LANGUAGE asking for English first.
TEST_F(WindowCommandsTest, TwoDownloadsFinishedCloseTogetherAreOfferedOneAfterTheOther) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  model().sceneBecameActive();
  evaluate(web(), "document.getElementById('enlace-descarga').click()");
  GtkWidget* first = saveDialogOffering("nota.txt");
  ASSERT_TRUE(first);
  EXPECT_TRUE(buttonLabelled(first, "_Guardar")) << "the save button in GTK's Spanish";
  EXPECT_TRUE(buttonLabelled(first, "_Cancelar"));

  // The second link, a moment later: its download runs and finishes behind the open dialog.
  evaluate(web(),
           "setTimeout(function () { document.getElementById('enlace-archivo').click(); }, 200);"
           " 'ok'");
  ASSERT_TRUE(iterateUntil([&] { return !model().activeDownloads.empty(); }));
  ASSERT_TRUE(iterateUntil([&] { return model().activeDownloads.empty(); }));
  // Nothing marks when a second dialog would have replaced the first: look for a while.
  testing::lookForUnwantedEffect(std::chrono::seconds(1));
  EXPECT_TRUE(model().downloads.empty());
  EXPECT_EQ(model().message.get(), "");
  EXPECT_EQ(toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG), first);
  EXPECT_EQ(saveDialogOffering("nota.txt"), first) << "the first dialog was replaced";
  EXPECT_EQ(model().exportName.get(), "nota.txt");

  const auto folder =
      std::filesystem::path(g_get_tmp_dir()) / ("quorvel-export-2-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  saveInto(first, folder);
  GtkWidget* second = saveDialogOffering("expediente.zip");
  ASSERT_TRUE(second) << "the second download was not offered";
  EXPECT_TRUE(testing::waitForFrame(second));
  EXPECT_TRUE(saveWindowScreenshot(second, "download-save-dialog-second"));
  saveInto(second, folder);
  ASSERT_TRUE(iterateUntil([&] { return !model().showExport.get(); }));
  // Nothing marks when a third dialog would have come: look for a while.
  testing::lookForUnwantedEffect(std::chrono::seconds(1));
  EXPECT_FALSE(model().showExport.get()) << "a third dialog opened";
  EXPECT_EQ(fileContent(folder / "nota.txt"), servedNote);
  EXPECT_EQ(fileContent(folder / "expediente.zip"), servedArchive);
  EXPECT_EQ(model().message.get(), "");
  std::filesystem::remove_all(folder);
}

// A save dialog the window closes as it comes up (the window went away at that moment) leaves
// no window of GTK's behind: GTK's file chooser, destroyed while it still reads its folder, puts
// up "No se pudo mostrar el contenido de la carpeta" with no parent.
TEST_F(WindowCommandsTest, ASaveDialogClosedAsItComesUpLeavesNoWindowBehind) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  model().sceneBecameActive();
  // Right after the dialog is made, before the main loop turns once.
  bool closed = false;
  auto away = model().showExport.subscribe([&](const bool& shown) {
    if (!shown || closed) return;
    closed = true;
    window_->shell().scenePhaseChanged(workspace::ScenePhase::background);
  });
  evaluate(web(), "document.getElementById('enlace-descarga').click()");
  ASSERT_TRUE(iterateUntil([&] { return closed; }));
  away.cancel();
  EXPECT_FALSE(model().showExport.get());
  // Long enough for the folder to be read and an error window to come up; nothing marks when
  // it would have.
  testing::lookForUnwantedEffect(std::chrono::seconds(2));
  EXPECT_FALSE(toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG));
  // None of the window's own windows is a GTK message window.
  GtkWidget* stray = toplevelOf(GTK_TYPE_MESSAGE_DIALOG);
  EXPECT_FALSE(stray) << "a window of GTK's own stayed on screen";
  if (stray) gtk_window_destroy(GTK_WINDOW(stray));

  // Back in front, the download is offered again.
  model().sceneBecameActive();
  GtkWidget* again = saveDialogOffering("nota.txt");
  ASSERT_TRUE(again);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_dialog_response(GTK_DIALOG(again), GTK_RESPONSE_CANCEL);
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_TRUE(iterateUntil([&] { return !model().showExport.get(); }));
}

// The user's download folder as the desktop names it ($XDG_CONFIG_HOME/user-dirs.dirs), for
// the life of a test; made unless `made` is false. (GLib keeps a folder it once read when a
// later reading names none, so a test cannot take the name away again.)
class DownloadFolderSetting {
 public:
  explicit DownloadFolderSetting(const std::filesystem::path& folder, bool made = true)
      : file_(std::filesystem::path(g_get_user_config_dir()) / "user-dirs.dirs") {
    std::filesystem::create_directories(file_.parent_path());
    if (made) std::filesystem::create_directories(folder);
    std::ofstream(file_) << "XDG_DOWNLOAD_DIR=\"" << folder.string() << "\"\n";
    g_reload_user_special_dirs_cache();
  }
  ~DownloadFolderSetting() {
    std::filesystem::remove(file_);
    g_reload_user_special_dirs_cache();
  }
  DownloadFolderSetting(const DownloadFolderSetting&) = delete;
  DownloadFolderSetting& operator=(const DownloadFolderSetting&) = delete;

 private:
  std::filesystem::path file_;
};

// The save dialog has a Spanish title of its own and starts in the user's download folder, or
// in the home folder when that is not there; never in the folder the program was started from.
TEST_F(WindowCommandsTest, TheSaveDialogIsTitledAndStartsInTheDownloadFolder) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  model().sceneBecameActive();
  const std::filesystem::path home = g_get_home_dir();
  const auto downloads = home / "Descargas";
  struct Case {
    bool made;
    std::filesystem::path folder;
  };
  for (const auto& c : {Case{true, downloads}, Case{false, home}}) {
    SCOPED_TRACE(c.folder);
    std::filesystem::remove_all(downloads);
    DownloadFolderSetting setting(downloads, c.made);
    evaluate(web(), "document.getElementById('enlace-descarga').click()");
    GtkWidget* dialog = saveDialogOffering("nota.txt");
    ASSERT_TRUE(dialog);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Guardar descarga");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // The dialog takes the folder as it comes up.
    GFile* shown = nullptr;
    iterateUntil(
        [&] {
          return (shown = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog))) != nullptr;
        },
        std::chrono::seconds(10));
    ASSERT_TRUE(shown);
    char* path = g_file_get_path(shown);
    EXPECT_EQ(std::filesystem::path(path ? path : ""), c.folder);
    g_free(path);
    g_object_unref(shown);
    if (c.made) {
      EXPECT_TRUE(testing::waitForFrame(dialog));
      EXPECT_TRUE(saveWindowScreenshot(dialog, "download-save-dialog-folder"));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_TRUE(iterateUntil([&] { return !model().showExport.get(); }));
  }
  std::filesystem::remove_all(downloads);
}

// Another program's window for the hand to drag a link out of: a label offering the link as
// text/uri-list, as a browser's address does.
class LinkSource {
 public:
  explicit LinkSource(const std::string& link) : window_(GTK_WINDOW(gtk_window_new())) {
    gtk_window_set_default_size(window_, 160, 80);
    label_ = gtk_label_new("Enlace");
    GtkDragSource* source = gtk_drag_source_new();
    const std::string list = link + "\r\n";
    GBytes* bytes = g_bytes_new(list.data(), list.size());
    GdkContentProvider* content = gdk_content_provider_new_for_bytes("text/uri-list", bytes);
    gtk_drag_source_set_content(source, content);
    g_object_unref(content);
    g_bytes_unref(bytes);
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    g_signal_connect(source, "drag-begin", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gpointer self) {
                       static_cast<LinkSource*>(self)->began = true;
                     }),
                     this);
    g_signal_connect(source, "drag-end",
                     G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean, gpointer self) {
                       static_cast<LinkSource*>(self)->ended = true;
                     }),
                     this);
    gtk_widget_add_controller(label_, GTK_EVENT_CONTROLLER(source));
    gtk_window_set_child(window_, label_);
    gtk_window_present(window_);
  }
  ~LinkSource() { gtk_window_destroy(window_); }
  LinkSource(const LinkSource&) = delete;
  LinkSource& operator=(const LinkSource&) = delete;

  GtkWindow* window() { return window_; }
  // Presses on the link and moves the hand until the drag has begun.
  bool takeLink() {
    if (!iterateUntil([&] { return gtk_widget_get_mapped(label_) == TRUE; })) return false;
    testing::raiseWindow(window_);
    testing::movePointerTo(label_, 40, 20);
    testing::pressPointer();
    for (int step = 1; step <= 6 && !began; ++step) {
      testing::movePointerTo(label_, 40 + 8 * step, 20 + 4 * step);
    }
    return iterateUntil([&] { return began; });
  }

  bool began = false;
  bool ended = false;

 private:
  GtkWindow* window_;
  GtkWidget* label_ = nullptr;
};

class DroppedLinkTest : public WorkspaceAppTest {
 protected:
  // Moves the hand over the web view in a few steps, as a drag over it goes.
  void dragOverWorkspace(double from) {
    for (double at = from; at < from + 60; at += 15) testing::movePointerTo(widget(), at, at);
  }
};

// A link from another program is dragged over the window while it is shielded; the window
// becomes active during the drag, and the link is dropped on the workspace. The web view never
// saw that drag come in: it must not be handed its drop (WebKitGTK aborted on it). The program
// goes on, nothing is opened, and the workspace takes the pointer and the keyboard again.
TEST_F(DroppedLinkTest, ALinkDraggedInBehindTheShieldAndDroppedOnceActiveIsRefused) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  const std::string before = uri();
  GtkWindow* window = window_->gobj();

  LinkSource source(firmUrl("tareas"));
  // The keyboard is with another program; the hand takes the link from the window above.
  testing::focusAnotherApplication();
  ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }, std::chrono::seconds(5)));
  ASSERT_TRUE(source.takeLink());
  dragOverWorkspace(200);
  EXPECT_TRUE(model().shielded.get());

  // The desktop gives the window the keyboard during the drag, as a window manager does.
  testing::focusWindow(window);
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));

  dragOverWorkspace(300);
  testing::releasePointer();
  ASSERT_TRUE(iterateUntil([&] { return source.ended; }, std::chrono::seconds(10)));
  // Nothing marks when a refused drop would have opened or loaded something: look for a while.
  testing::lookForUnwantedEffect(std::chrono::seconds(2));
  EXPECT_EQ(uri(), before);
  EXPECT_FALSE(model().loading.get());
  EXPECT_TRUE(opener_->opened.empty());
  EXPECT_EQ(model().message.get(), "");
  // Reachable again once the drag is over, the keyboard with the page.
  EXPECT_TRUE(gtk_widget_is_sensitive(widget()));
  EXPECT_TRUE(gtk_widget_get_can_target(widget()));
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  EXPECT_TRUE(focus && (focus == widget() || gtk_widget_is_ancestor(focus, widget())));
  EXPECT_TRUE(testing::saveScreenshot(widget(), "dropped-link-refused"));
}

// The other way round: a link is dragged over the open workspace, the window is shielded during
// the drag and the link dropped. The shield refuses the drop, and the web view is left knowing
// that the drag went (it would otherwise hold on to it and fail every later drag). The next link
// dragged over the active window reaches the page as before: it opens the workspace page.
TEST_F(DroppedLinkTest, ALinkDraggedOverTheWorkspaceWhenTheShieldComesIsRefused) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  const std::string before = uri();
  {
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));
    LinkSource source(firmUrl("plazos"));
    ASSERT_TRUE(source.takeLink());
    dragOverWorkspace(200);
    testing::focusAnotherApplication();
    ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }, std::chrono::seconds(5)));
    dragOverWorkspace(300);
    testing::releasePointer();
    ASSERT_TRUE(iterateUntil([&] { return source.ended; }, std::chrono::seconds(10)));
    // Nothing marks when a refused drop would have opened something: look for a while.
    testing::lookForUnwantedEffect(std::chrono::seconds(2));
    EXPECT_EQ(uri(), before);
    EXPECT_TRUE(opener_->opened.empty());
    // Still out of the pointer's reach now that the drag is over.
    EXPECT_FALSE(gtk_widget_get_can_target(widget()));
  }

  ASSERT_TRUE(testing::focusWindow(window_->gobj()));
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));
  LinkSource next(firmUrl("agenda"));
  ASSERT_TRUE(next.takeLink());
  dragOverWorkspace(200);
  testing::releasePointer();
  ASSERT_TRUE(iterateUntil([&] { return next.ended; }, std::chrono::seconds(10)));
  EXPECT_TRUE(iterateUntil([&] { return uri() == firmUrl("agenda") && !model().loading.get(); }))
      << uri();
  EXPECT_TRUE(opener_->opened.empty());
}

// The window locks while a link is dragged over the open workspace: the web view saw the drag
// come in, so it stays in the window, hidden and under the lock, until the drag has ended (taken
// away under it, it would never hear that the drag left). The drop is refused; then the page
// leaves the window. Unlocked, it is back, and the next link dragged over it reaches it.
TEST_F(DroppedLinkTest, ALinkDraggedOverTheWorkspaceWhenTheLockComesIsRefused) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  const std::string before = uri();
  GtkWidget* locked = GTK_WIDGET(window_->protectedView().gobj());
  {
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));
    LinkSource source(firmUrl("plazos"));
    ASSERT_TRUE(source.takeLink());
    dragOverWorkspace(200);
    window_->shell().lock();
    ASSERT_TRUE(model().locked.get());
    EXPECT_TRUE(gtk_widget_is_ancestor(widget(), locked));
    dragOverWorkspace(300);
    testing::releasePointer();
    ASSERT_TRUE(iterateUntil([&] { return source.ended; }, std::chrono::seconds(10)));
    EXPECT_TRUE(iterateUntil([&] { return gtk_widget_get_root(widget()) == nullptr; }));
    EXPECT_EQ(uri(), before);
    EXPECT_TRUE(opener_->opened.empty());
  }

  model().locked = false;
  EXPECT_TRUE(gtk_widget_is_ancestor(widget(), locked));
  ASSERT_TRUE(testing::focusWindow(window_->gobj()));
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5)));
  LinkSource next(firmUrl("agenda"));
  ASSERT_TRUE(next.takeLink());
  dragOverWorkspace(200);
  testing::releasePointer();
  ASSERT_TRUE(iterateUntil([&] { return next.ended; }, std::chrono::seconds(10)));
  EXPECT_TRUE(iterateUntil([&] { return uri() == firmUrl("agenda") && !model().loading.get(); }))
      << uri();
  EXPECT_TRUE(opener_->opened.empty());
}

TEST_F(WindowCommandsTest, PrintFromTheMenuOpensThePrintDialog) {
  openWindow();
  waitForFirstLoad();
  model().sceneBecameActive();
  bool seen = false;
  // The print dialog runs its own loop: the test answers it from inside.
  struct Watch {
    bool* seen;
  } watch{&seen};
  const guint timer = g_timeout_add(
      200,
      +[](gpointer data) -> gboolean {
        GtkWidget* dialog = toplevelOf(g_type_from_name("GtkPrintUnixDialog"));
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        *static_cast<Watch*>(data)->seen = true;
        saveWindowScreenshot(dialog, "print-dialog");
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
      },
      &watch);
  activate("print");
  if (!seen) g_source_remove(timer);
  EXPECT_TRUE(seen);
  EXPECT_EQ(model().message.get(), "");
}

// A widget of `root`'s tree of the given type.
GtkWidget* descendantOf(GtkWidget* root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = descendantOf(child, type)) return found;
  }
  return nullptr;
}

// Printing to a file proposes a file in the user's download folder, not in the folder the
// program was started from. The print dialog runs its own loop: the test picks GTK's printer to
// a file from inside, reads what it would write, and cancels.
TEST_F(WindowCommandsTest, PrintingToAFileProposesTheDownloadFolder) {
  const auto downloads = std::filesystem::path(g_get_home_dir()) / "Descargas";
  DownloadFolderSetting setting(downloads);
  openWindow();
  waitForFirstLoad();
  model().sceneBecameActive();
  struct Watch {
    std::optional<std::string> output;
    bool picked = false;
    int ticks = 0;
    bool answered = false;
  } watch;
  const guint timer = g_timeout_add(
      200,
      +[](gpointer data) -> gboolean {
        auto& watch = *static_cast<Watch*>(data);
        GtkWidget* dialog = toplevelOf(g_type_from_name("GtkPrintUnixDialog"));
        if (dialog == nullptr) return G_SOURCE_CONTINUE;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        // A guard against a hang only: the dialog is cancelled after ten seconds whatever it
        // showed.
        if (++watch.ticks > 50) {
          watch.answered = true;
          gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
          return G_SOURCE_REMOVE;
        }
        if (!watch.picked) {
          // The printers arrive one by one; the printer to a file is GTK's virtual one.
          auto* list = GTK_COLUMN_VIEW(descendantOf(dialog, GTK_TYPE_COLUMN_VIEW));
          GtkSelectionModel* printers = list ? gtk_column_view_get_model(list) : nullptr;
          const guint count = printers ? g_list_model_get_n_items(G_LIST_MODEL(printers)) : 0;
          for (guint i = 0; i < count && !watch.picked; ++i) {
            auto* item = g_list_model_get_item(G_LIST_MODEL(printers), i);
            if (GTK_IS_PRINTER(item) && gtk_printer_is_virtual(GTK_PRINTER(item))) {
              watch.picked = gtk_selection_model_select_item(printers, i, TRUE);
            }
            if (item) g_object_unref(item);
          }
          return G_SOURCE_CONTINUE;
        }
        GtkPrintSettings* settings =
            gtk_print_unix_dialog_get_settings(GTK_PRINT_UNIX_DIALOG(dialog));
        const char* uri = gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI);
        if (uri) watch.output = uri;
        g_object_unref(settings);
        if (!watch.output) return G_SOURCE_CONTINUE;
        watch.answered = true;
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
      },
      &watch);
  activate("print");
  if (!watch.answered) g_source_remove(timer);
  ASSERT_TRUE(watch.output) << "no printer to a file was offered";
  char* path = g_filename_from_uri(watch.output->c_str(), nullptr, nullptr);
  ASSERT_TRUE(path) << *watch.output;
  const std::filesystem::path proposed(path);
  g_free(path);
  EXPECT_EQ(proposed.parent_path(), downloads) << *watch.output;
  EXPECT_EQ(proposed.filename(), "salida.pdf");
  EXPECT_EQ(model().message.get(), "");
  std::filesystem::remove_all(downloads);
}

TEST_F(WindowCommandsTest, ForgettingThisDeviceReturnsToTheSignInPageWithoutTheSavedAccess) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_TRUE(iterateUntil([&] { return savedSnapshot().has_value(); }));
  model().sceneBecameActive();
  const auto before = web().id();
  activate("forget");
  ASSERT_TRUE(window_->shell().confirmForget.get());
  window_->shell().forget();
  ASSERT_TRUE(iterateUntil([&] {
    return web().id() != before && uri() == server_->origin() + "/login" && !model().loading.get();
  })) << uri();
  EXPECT_FALSE(model().locked.get());
  EXPECT_FALSE(savedSnapshot().has_value());
  EXPECT_EQ(model().message.get(), "");
  EXPECT_TRUE(testing::saveScreenshot(widget(), "forget-back-to-sign-in"));
}

// The page's own request from inside the workspace, through WebKit's asynchronous script call.
// The demo user has a second factor: the service asks for it first and the verification page
// opens; once the page's session is verified, connecting again keeps the connection in the
// keyring, and the token it holds opens the firm's counters.
TEST_F(WindowCommandsTest, ConnectingTheWidgetsFollowsTheSecondFactorAndKeepsTheConnection) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  model().sceneBecameActive();
  store::KeychainWidgetConnectionStore stored(store::sharedSecuritySessionKeychain(), *settings_,
                                              core::systemClock());
  stored.remove();

  activate("connect-widgets");
  const std::string verification =
      server_->origin() + "/cuenta/verificar?firm=" + std::string(standin::demo::firmMartin);
  ASSERT_NO_FATAL_FAILURE(waitForDocument(verification));
  EXPECT_EQ(model().message.get(),
            "Confirma el segundo factor de tu cuenta en la pantalla de verificación. Después, "
            "vuelve a conectar los widgets desde las opciones de la app.");
  EXPECT_FALSE(model().connectingWidgets);
  EXPECT_FALSE(stored.load().has_value());
  EXPECT_TRUE(testing::saveScreenshot(widget(), "widgets-second-factor"));

  // The user types the authenticator's code; the service goes back to the firm.
  const std::string code =
      standin::totpCode(*standin::base32Decode(standin::demo::totpSecret), std::time(nullptr) / 30);
  evaluate(web(), "document.querySelector('input[name=code]').value = '" + code +
                      "'; document.forms[0].submit();");
  ASSERT_NO_FATAL_FAILURE(waitForDocument(dashboardUrl()));

  model().message = std::string();
  activate("connect-widgets");
  ASSERT_TRUE(iterateUntil([&] { return !model().connectingWidgets; }));
  EXPECT_EQ(model().message.get(),
            "Widgets conectados. Añádelos desde la galería de Widgets de Quorvel. Muestran solo "
            "contadores, sin nombres ni documentos. Se desconectan al bloquear el despacho o "
            "cerrar sesión.");
  // The widget host comes up with its gallery.
  EXPECT_EQ(widgetCenter_->galleries, 1);
  EXPECT_EQ(uri(), dashboardUrl());
  // The shell tells the user in its alert.
  ASSERT_TRUE(iterateUntil([&] { return window_->shellView().messageAlert() != nullptr; }));
  auto* alert = window_->shellView().messageAlert();
  EXPECT_EQ(alert->body(), model().message.get());
  EXPECT_TRUE(testing::waitForFrame(GTK_WIDGET(alert->gobj())));
  EXPECT_TRUE(testing::saveWindowImage(GTK_WIDGET(alert->gobj()), "widgets-connected"));

  // What the keyring holds, read back through a store of its own.
  const auto connection = stored.load();
  ASSERT_TRUE(connection.has_value());
  EXPECT_EQ(connection->firmId.lower(), standin::demo::firmMartin);
  EXPECT_TRUE(store::isWidgetToken(connection->token)) << connection->token;
  const auto lifetime = connection->expiresAt - core::systemClock().now();
  EXPECT_GT(lifetime, std::chrono::hours(24 * 29));
  EXPECT_LE(lifetime, std::chrono::hours(24 * 30));
  auto counters = std::make_shared<std::optional<workspace::JavaScriptResult>>();
  web().callAsyncJavaScript(
      "const r = await fetch('/api/widgets/device', {headers: {Authorization: 'Bearer ' + "
      "token}}); return r.status;",
      {{"token", connection->token}},
      core::OnceCallback<workspace::JavaScriptResult>(
          [counters](workspace::JavaScriptResult r) { *counters = r; },
          workspace::JavaScriptResult{}));
  ASSERT_TRUE(iterateUntil([&] { return counters->has_value(); }));
  ASSERT_TRUE((*counters)->ok);
  EXPECT_EQ((*counters)->value, 200);
  stored.remove();
}

}  // namespace
}  // namespace quorvel::app

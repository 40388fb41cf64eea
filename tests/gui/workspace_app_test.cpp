// The window with its model on WebKitGTK, the real keyring and the stand-in's demo workspace:
// what the user would see across a restart, where links go, and what reaches the model from
// the page.

#include <gtest/gtest.h>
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
    settings_ =
        std::make_shared<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), app},
            {std::string(core::setting::widgetGroup), widgets},
            {std::string(core::setting::sessionAccessGroup), app},
            {std::string(core::setting::widgetAccessGroup), widgets},
        });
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
    workspace::WebKitGtkEngineOptions options;
    options.extensionsDirectory = workspace::webProcessExtensionsDirectory();
    options.extraCAPath = settings_->valueOr(core::setting::extraCA, "");
    workspace::WorkspaceEnvironment environment;
    environment.engine = std::make_shared<workspace::WebKitGtkEngine>(options);
    environment.sessionStorage = keyring_;
    environment.widgetConnection = std::make_shared<store::KeychainWidgetConnectionStore>(
        store::sharedSecuritySessionKeychain(), *settings_, core::systemClock());
    environment.clock = std::make_shared<core::SystemClock>();
    environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
    environment.buildSettings = settings_;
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
    auto result = std::make_shared<std::optional<workspace::JavaScriptResult>>();
    view.evaluateJavaScript(script, core::OnceCallback<workspace::JavaScriptResult>(
                                        [result](workspace::JavaScriptResult r) { *result = r; },
                                        workspace::JavaScriptResult{}));
    iterateUntil([&] { return result->has_value(); });
    return result->value_or(workspace::JavaScriptResult{});
  }

  // Waits for the first load the window starts by itself.
  void waitForFirstLoad() {
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get(); }));
    ASSERT_TRUE(iterateUntil([&] { return !model().loading.get(); }));
    ASSERT_EQ(model().message.get(), "");
  }

  // Signs in through the workspace's own form and waits for the firm's dashboard.
  void signInThroughThePage() {
    ASSERT_EQ(uri(), server_->origin() + "/login");
    evaluate(web(), "document.querySelector('input[name=email]').value = '" +
                        std::string(standin::demo::demoEmail) +
                        "'; document.querySelector('input[name=password]').value = '" +
                        std::string(standin::demo::password) + "'; document.forms[0].submit();");
    ASSERT_TRUE(iterateUntil([&] { return uri() == dashboardUrl() && !model().loading.get(); }))
        << uri();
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
  ASSERT_TRUE(model().exportData.get());
  const std::string bytes = *model().exportData.get();
  EXPECT_FALSE(bytes.empty());

  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (dialog = toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  Glib::ustring offered = gtk_file_chooser_get_current_name(chooser);
  EXPECT_EQ(offered, "nota.txt");
  testing::iterateUntil([] { return false; }, std::chrono::seconds(1));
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
  EXPECT_FALSE(model().exportData.get());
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

// The second of two downloads finishes while the save dialog of the first is open: the dialog
// follows, and the bytes saved are those of the name it shows. GTK's own texts in the dialog
// are Spanish although this test runs with LANGUAGE asking for English first.
TEST_F(WindowCommandsTest, TheSaveDialogFollowsADownloadThatFinishesWhileItIsOpen) {
  openWindow();
  waitForFirstLoad();
  ASSERT_NO_FATAL_FAILURE(signInThroughThePage());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  model().sceneBecameActive();
  evaluate(web(), "document.getElementById('enlace-descarga').click()");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (dialog = toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG)); }));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_EQ(Glib::ustring(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog))), "nota.txt");
  G_GNUC_END_IGNORE_DEPRECATIONS
  EXPECT_TRUE(buttonLabelled(dialog, "_Guardar")) << "the save button in GTK's Spanish";
  EXPECT_TRUE(buttonLabelled(dialog, "_Cancelar"));

  evaluate(web(), "document.getElementById('enlace-archivo').click()");
  ASSERT_TRUE(iterateUntil([&] { return model().exportName.get() == "expediente.zip"; }));
  ASSERT_TRUE(model().exportData.get());
  const std::string zip = *model().exportData.get();
  ASSERT_EQ(zip.substr(0, 4), "PK\x05\x06");
  GtkWidget* reopened = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    reopened = toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return reopened &&
           Glib::ustring(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(reopened))) ==
               "expediente.zip";
    G_GNUC_END_IGNORE_DEPRECATIONS
  })) << "the dialog still offers the first download";
  testing::iterateUntil([] { return false; }, std::chrono::seconds(1));
  EXPECT_TRUE(saveWindowScreenshot(reopened, "download-save-dialog-second"));

  const auto folder =
      std::filesystem::path(g_get_tmp_dir()) / ("quorvel-export-2-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  auto* chooser = GTK_FILE_CHOOSER(reopened);
  GFile* target = g_file_new_for_path(folder.c_str());
  gtk_file_chooser_set_current_folder(chooser, target, nullptr);
  g_object_unref(target);
  gtk_dialog_response(GTK_DIALOG(reopened), GTK_RESPONSE_ACCEPT);
  G_GNUC_END_IGNORE_DEPRECATIONS
  ASSERT_TRUE(iterateUntil([&] { return !model().showExport.get(); }));
  std::ifstream written(folder / "expediente.zip", std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(content, zip);
  EXPECT_FALSE(std::filesystem::exists(folder / "nota.txt"));
  EXPECT_EQ(model().message.get(), "");
  std::filesystem::remove_all(folder);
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
  iterateUntil([&] { return alert->get_mapped(); });
  iterateUntil([] { return false; }, std::chrono::seconds(1));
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

// The native screens in a window of their own under Xvfb, on the in-process stand-in: sign in
// with the second factor, see the firm's sidebar, today and the account, in light and dark.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <unistd.h>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/screens/root_view.h"
#include "app/gtk/workspace_environment.h"
#include "app/gtk/workspace_window.h"
#include "core/build_settings.h"
#include "core/http_client.h"
#include "gui/standin_store.h"
#include "gui_support.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "store/workspace_store.h"
#include "test_environment.h"

namespace quorvel::app {
namespace {

using quorvel::testing::artifactsFolder;
using quorvel::testing::iterateUntil;
namespace demo = standin::demo;

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (!root) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// Saves what `widget` draws now as "<name>.png" among the artefacts.
bool saveWidgetScreenshot(GtkWidget* shown, const std::string& name) {
  iterateUntil([] { return false; }, std::chrono::seconds(1));
  // The whole window, whose background lies under the screens.
  GtkWidget* widget = GTK_WIDGET(gtk_widget_get_root(shown));
  const int width = gtk_widget_get_width(widget);
  const int height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  bool saved = false;
  if (node) {
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    graphene_rect_t bounds =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    const auto file = artifactsFolder() / (name + ".png");
    saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return saved;
}

void typeInto(GtkWidget* field, const std::string& text) {
  ASSERT_NE(field, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(field), text.c_str());
}

void click(GtkWidget* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(gtk_widget_is_sensitive(button));
  g_signal_emit_by_name(button, "clicked");
}

class NativeScreensGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (quorvel::testing::hasDisplay()) quorvel::testing::startGtk();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
  }

  void TearDown() override {
    window_.reset();
    root_.reset();
    workspaceWindow_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (auto settings = Gtk::Settings::get_default()) {
      settings->property_gtk_application_prefer_dark_theme() = false;
    }
  }

  void show() {
    ScreenEnvironment environment;
    environment.links = SiteLinks{server_->origin(), "https://quorvel.es", "privacidad@quorvel.es"};
    root_ = std::make_unique<RootView>(
        store_, [] {}, std::move(environment));
    window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(root_->gobj()), 1000, 760);
  }

  GtkWidget* named(const std::string& name) { return findNamed(rootWidget(), name); }
  GtkWidget* rootWidget() { return root_ ? GTK_WIDGET(root_->gobj()) : sheetRoot_; }
  bool waitFor(const std::string& name) {
    return iterateUntil([&] { return named(name) != nullptr; }, std::chrono::seconds(30));
  }

  void signInWithCode() {
    ASSERT_NE(rootWidget(), nullptr);
    ASSERT_TRUE(waitFor("login-screen"));
    typeInto(named("login-email"), std::string(demo::demoEmail));
    GtkWidget* password = named("login-password");
    typeInto(password, std::string(demo::password));
    saveWidgetScreenshot(rootWidget(), "native-sign-in");
    click(named("login-sign-in"));
    ASSERT_TRUE(waitFor("login-code"));
    typeInto(named("login-code"), quorvel::testing::demoCodeNow());
    saveWidgetScreenshot(rootWidget(), "native-code-step");
    click(named("login-verify"));
    ASSERT_TRUE(waitFor("native-workspace"));
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
  std::unique_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> workspaceWindow_;
  GtkWidget* sheetRoot_ = nullptr;
};

// The application's window with its shell: "Vista de consulta" from the options menu opens the
// native screens in a sheet.
TEST_F(NativeScreensGuiTest, TheOptionsMenuOpensTheNativeScreensInASheet) {
  const std::string app = "app.quorvel.desktop.native-test-" + std::to_string(getpid());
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
  workspace::ShellSheets sheets;
  addNativeScreens(sheets, *settings_, store_, environment.externalOpener);
  workspaceWindow_ =
      std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets));
  workspaceWindow_->present();
  iterateUntil([&] { return !workspaceWindow_->model().opening.get(); }, std::chrono::seconds(60));

  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(workspaceWindow_->gobj()),
                                         "shell.native-screens", nullptr));
  // The sheet is a window of its own, above the workspace.
  ASSERT_TRUE(iterateUntil(
      [&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
          auto* window = GTK_WIDGET(g_list_model_get_item(windows, i));
          g_object_unref(window);
          if (GtkWidget* root = findNamed(window, "native-root")) {
            sheetRoot_ = root;
            return true;
          }
        }
        return false;
      },
      std::chrono::seconds(30)));
  ASSERT_STREQ(gtk_window_get_title(GTK_WINDOW(gtk_widget_get_root(sheetRoot_))),
               "Vista de consulta");
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-opened"));
  // The sheet is one of the application's windows: no shield while it has the focus.
  EXPECT_TRUE(iterateUntil([&] { return !store_->privacyShield.get(); }, std::chrono::seconds(10)));
  signInWithCode();
  ASSERT_TRUE(waitFor("today-card-tasks"));
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-today"));
  GtkWidget* row = named("section-Mi cuenta");
  ASSERT_NE(row, nullptr);
  gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
  ASSERT_TRUE(waitFor("account-view"));
  EXPECT_TRUE(saveWidgetScreenshot(sheetRoot_, "native-sheet-account"));
}

TEST_F(NativeScreensGuiTest, SignInWithTheSecondFactorThenTodayAndTheAccount) {
  show();
  signInWithCode();
  ASSERT_TRUE(store_->currentFirm());
  GtkWidget* title = named("sidebar-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(title))), store_->currentFirm()->name);

  ASSERT_TRUE(waitFor("today-card-tasks"));
  EXPECT_NE(named("today-card-deadlines"), nullptr);
  EXPECT_NE(named("today-footnote"), nullptr);
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-today-light"));

  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-today-dark"));
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = false;

  // The account, through the sidebar.
  GtkWidget* row = named("section-Mi cuenta");
  ASSERT_NE(row, nullptr);
  gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
  ASSERT_TRUE(waitFor("account-view"));
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-account-light"));
  Gtk::Settings::get_default()->property_gtk_application_prefer_dark_theme() = true;
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-account-dark"));

  // Lock now: the lock screen covers the workspace; unlocking brings it back.
  click(named("account-lock-now"));
  ASSERT_TRUE(waitFor("lock-screen"));
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-lock-dark"));
  deviceOwner_->script(platform::DeviceOwnerResult::success());
  click(named("unlock"));
  ASSERT_TRUE(waitFor("native-workspace"));
  // A fresh workspace starts on today again.
  EXPECT_TRUE(waitFor("today-view"));
}

TEST_F(NativeScreensGuiTest, TheShieldCoversTheSignInScreen) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  store_->privacyShield = true;
  ASSERT_TRUE(waitFor("privacy-shield"));
  EXPECT_TRUE(saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-shield"));
  store_->privacyShield = false;
  EXPECT_TRUE(iterateUntil([&] { return named("privacy-shield") == nullptr; }));
}

}  // namespace
}  // namespace quorvel::app

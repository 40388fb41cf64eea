// The native screens in a window of their own under Xvfb, on the in-process stand-in: sign in
// with the second factor, see the firm's sidebar, today and the account, in light and dark.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/settings.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/screens/root_view.h"
#include "core/http_client.h"
#include "gui_support.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/crypto.h"
#include "standin/seed.h"
#include "store/workspace_store.h"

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
    if (!quorvel::testing::hasDisplay()) GTEST_SKIP() << "no display";
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    store::BackendConfig config;
    config.projectURL = server_->origin();
    config.publicKey = "standin-public-key";
    auto transport = std::make_shared<store::CurlHttpTransport>(
        core::HttpClient(quorvel::testing::localCerts() / "ca.pem"));
    store::WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<store::BackendClient>(
        config, std::make_shared<store::MemorySessionStorage>(), transport,
        std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {}));
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = transport;
    dependencies.workspaceOrigin = server_->origin();
    store_ = store::WorkspaceStore::create(std::move(dependencies));
  }

  void TearDown() override {
    window_.reset();
    root_.reset();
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

  GtkWidget* named(const std::string& name) { return findNamed(GTK_WIDGET(root_->gobj()), name); }
  bool waitFor(const std::string& name) {
    return iterateUntil([&] { return named(name) != nullptr; }, std::chrono::seconds(30));
  }

  void signInWithCode() {
    ASSERT_TRUE(waitFor("login-screen"));
    typeInto(named("login-email"), std::string(demo::demoEmail));
    GtkWidget* password = named("login-password");
    typeInto(password, std::string(demo::password));
    saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-sign-in");
    click(named("login-sign-in"));
    ASSERT_TRUE(waitFor("login-code"));
    const std::string code =
        standin::totpCode(*standin::base32Decode(demo::totpSecret), std::time(nullptr) / 30);
    typeInto(named("login-code"), code);
    saveWidgetScreenshot(GTK_WIDGET(root_->gobj()), "native-code-step");
    click(named("login-verify"));
    ASSERT_TRUE(waitFor("native-workspace"));
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
};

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

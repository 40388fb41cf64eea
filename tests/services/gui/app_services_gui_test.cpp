// The update banner, the updates sheet and the appearance sheet as the application's window
// hosts them, against the in-process stand-in.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/gtk/quorvel_app.h"
#include "core/build_settings.h"
#include "gui/gui_support.h"
#include "services/appearance/workspace_appearance_model.h"
#include "services/updates/desktop_updates.h"
#include "test_environment.h"

namespace quorvel::app {
namespace {

// Depth-first search that checks the widget itself first and then each child subtree in order. It
// returns the first widget whose name matches, or null.
GtkWidget* findNamed(GtkWidget* widget, const char* name) {
  if (g_strcmp0(gtk_widget_get_name(widget), name) == 0) return widget;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// The visible toplevel that holds a widget of that name.
GtkWidget* windowHolding(const char* name) {
  // The list model belongs to GTK. g_list_model_get_item adds a reference, which is dropped at
  // once because the toplevel list keeps the window alive. Only visible windows count.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (gtk_widget_get_visible(window) && findNamed(window, name)) return window;
  }
  return nullptr;
}

// Emits "clicked" directly, so the handlers run at once without any pointer or keyboard input.
void click(GtkWidget* button) {
  g_signal_emit_by_name(button, "clicked");
}

// Returns false for an unallocated widget, an empty render node, a failed render or a failed
// write. On success the PNG goes to the artifacts folder.
bool saveWindowScreenshot(GtkWidget* widget, const std::string& name) {
  const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
  if (width <= 0 || height <= 0) return false;
  // The paintable draws the widget at its current width and height into the snapshot.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // The node holds what was drawn, so the paintable can be released.
  g_object_unref(paintable);
  if (!node) return false;
  // Uses the renderer of the widget's native surface, with bounds covering the whole allocation
  // from its origin.
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  const auto file = testing::artifactsFolder() / (name + ".png");
  // The short-circuit skips the save when rendering gave no texture.
  const bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
  if (texture) g_object_unref(texture);
  return saved;
}

// The windows have followed what changed and drawn it.
void settle() {
  EXPECT_TRUE(testing::settleWindows());
}

class AppServicesTest : public ::testing::Test {
 protected:
  // One application, server and settings table serve every test in the suite. Without a display
  // this returns early, and SetUp then skips each test. The pid suffix gives each process its own
  // application identifier and access groups.
  static void SetUpTestSuite() {
    if (!testing::hasDisplay()) return;
    testing::startGtk();
    server_ = std::make_unique<testing::StandinServer>();
    const std::string suffix = ".services-gui-" + std::to_string(getpid());
    settings_ =
        std::make_unique<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::backendURL), server_->origin()},
            {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), "app.quorvel.desktop" + suffix},
            {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets" + suffix},
            {std::string(core::setting::sessionAccessGroup), "app.quorvel.desktop" + suffix},
            {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets" + suffix},
        });
    // Activation happens only when registration succeeded and this instance is primary. Otherwise
    // registered_ stays false and every test fails in SetUp.
    app_ = QuorvelApp::create(*settings_);
    registered_ = app_->register_application() && !app_->is_remote();
    if (registered_) app_->activate();
  }

  static void TearDownTestSuite() {
    // The application goes first, then pending main-loop work is run off, and only then is the
    // server stopped.
    app_.reset();
    testing::drainMainLoop();
    server_.reset();
  }

  // Each test waits for the main window to be mapped before looking for its widgets.
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    ASSERT_TRUE(registered_);
    ASSERT_NE(app_->window(), nullptr);
    ASSERT_TRUE(testing::iterateUntil([] { return app_->window()->get_mapped(); }));
  }

  static GtkWidget* window() { return GTK_WIDGET(app_->window()->gobj()); }

  static inline std::unique_ptr<testing::StandinServer> server_;
  static inline std::unique_ptr<core::TableBuildSettings> settings_;
  static inline Glib::RefPtr<QuorvelApp> app_;
  static inline bool registered_ = false;
};

// The banner is a revealer named "update-notice". Its card stays unmapped until an update is
// found, and the "later" button hides it again. A build without the banner skips the test.
TEST_F(AppServicesTest, TheWindowShowsTheUpdateBannerAndMasTardeHidesIt) {
  auto& updates = services::DesktopUpdates::shared();
  // This build carries no signer key: the driver stays unconfigured, and the banner is shown
  // for a found update all the same.
  EXPECT_FALSE(updates.configured());
  GtkWidget* banner = findNamed(window(), "update-notice");
  // The shell hosts the banner only with the window's guarded install command.
  if (!banner) GTEST_SKIP() << "this build's window has no install command yet";
  GtkWidget* card = findNamed(banner, "update-notice-card");
  ASSERT_NE(card, nullptr);
  EXPECT_FALSE(gtk_widget_get_mapped(card));

  // Hands an update straight to the shared driver. The test then waits for the revealer to finish
  // revealing before it reads the label.
  updates.handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(
      testing::iterateUntil([&] { return gtk_revealer_get_child_revealed(GTK_REVEALER(banner)); }));
  GtkWidget* version = findNamed(banner, "update-notice-version");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(version)), "Versión 2.4.1");
  settle();
  EXPECT_TRUE(saveWindowScreenshot(window(), "app-update-banner"));

  GtkWidget* later = findNamed(banner, "update-notice-later");
  ASSERT_NE(later, nullptr);
  click(later);
  EXPECT_TRUE(testing::iterateUntil([&] { return !gtk_widget_get_mapped(card); }));
}

// An update found while the window is locked waits: nothing but the lock's own controls shows
// over the lock. Once the window is usable again the banner shows.
TEST_F(AppServicesTest, AnUpdateFoundWhileLockedWaitsForTheUnlock) {
  // Sets the window model's lock flags directly, then checks that an update found under the lock
  // maps neither the card nor the install button.
  auto& updates = services::DesktopUpdates::shared();
  GtkWidget* banner = findNamed(window(), "update-notice");
  if (!banner) GTEST_SKIP() << "this build's window has no install command yet";
  GtkWidget* card = findNamed(banner, "update-notice-card");
  GtkWidget* install = findNamed(banner, "update-notice-install");
  ASSERT_TRUE(card && install);
  auto& model = app_->window()->model();
  auto& protection = app_->window()->protectedView();
  // Without a window manager the window may never get the focus, and an inactive window is
  // shielded: the lock is what is drawn here.
  model.shielded = false;
  model.locked = true;
  // Waits for the lock panel to exist, so that the update is found while the lock is actually
  // shown.
  ASSERT_TRUE(testing::iterateUntil([&] { return protection.panel() != nullptr; }));

  updates.handleFoundUpdate({"43", "2.4.2"});
  settle();
  EXPECT_FALSE(gtk_widget_get_mapped(card));
  EXPECT_FALSE(gtk_widget_get_mapped(install));
  EXPECT_TRUE(saveWindowScreenshot(window(), "app-update-found-while-locked"));

  // Both flags are cleared, because an unfocused window would otherwise stay shielded and keep the
  // banner hidden.
  model.locked = false;
  model.shielded = false;
  ASSERT_TRUE(testing::iterateUntil([&] { return gtk_widget_get_mapped(card); }));
  GtkWidget* version = findNamed(banner, "update-notice-version");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(version)), "Versión 2.4.2");
  settle();
  EXPECT_TRUE(saveWindowScreenshot(window(), "app-update-banner-after-unlock"));
  // Hides the card through the driver, with no click.
  updates.dismissUpdate();
  EXPECT_TRUE(testing::iterateUntil([&] { return !gtk_widget_get_mapped(card); }));
}

// The updates action is enabled only once the workspace has opened. Activating it shows a separate
// toplevel named "update-settings", and a width above 0 means that toplevel has been laid out.
TEST_F(AppServicesTest, TheUpdatesSheetSaysThisBuildIsNotConfigured) {
  // Like the menu, the item is there once the workspace has opened.
  ASSERT_TRUE(testing::iterateUntil(
      [] { return app_->window()->shellView().actions()->get_action_enabled("updates"); }));
  ASSERT_TRUE(gtk_widget_activate_action(window(), "shell.updates", nullptr));
  GtkWidget* sheet = nullptr;
  ASSERT_TRUE(testing::iterateUntil([&] {
    sheet = windowHolding("update-settings");
    return sheet && gtk_widget_get_mapped(sheet) && gtk_widget_get_width(sheet) > 0;
  }));
  GtkWidget* check = findNamed(sheet, "update-settings-check");
  GtkWidget* status = findNamed(sheet, "update-settings-status");
  ASSERT_TRUE(check && status);
  // The status label is read right after the click with no wait, so the check must set it
  // synchronously.
  click(check);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(status)),
               "Las actualizaciones del instalador todavía no están configuradas en esta "
               "compilación.");
  settle();
  EXPECT_TRUE(saveWindowScreenshot(sheet, "app-update-settings"));
  click(findNamed(sheet, "update-settings-done"));
  EXPECT_TRUE(testing::iterateUntil([] { return !windowHolding("update-settings"); }));
}

// Clicking a preset card drives the shared model. Each step waits for the chosen preset to be
// selected and for changing to drop, and only then checks the window's icon name and the PNG
// placed in the user's hicolor theme.
TEST_F(AppServicesTest, TheAppearanceSheetChangesTheWindowIcon) {
  // Like the menu, the item is there once the workspace has opened.
  ASSERT_TRUE(testing::iterateUntil(
      [] { return app_->window()->shellView().actions()->get_action_enabled("appearance"); }));
  ASSERT_TRUE(gtk_widget_activate_action(window(), "shell.appearance", nullptr));
  GtkWidget* sheet = nullptr;
  ASSERT_TRUE(testing::iterateUntil([&] {
    sheet = windowHolding("app-icon-sheet");
    return sheet && gtk_widget_get_mapped(sheet) && gtk_widget_get_width(sheet) > 0;
  }));
  GtkWidget* gold = findNamed(sheet, "app-icon-gold");
  ASSERT_NE(gold, nullptr);
  click(gold);
  auto& model = services::WorkspaceAppearanceModel::shared();
  ASSERT_TRUE(testing::iterateUntil([&] {
    return model.selected.get() == services::WorkspaceIconPreset::gold && !model.changing.get();
  }));
  EXPECT_EQ(model.status.get(), "Icono dorado aplicado.");
  // The preset is our application's icon in the user's icon theme, where the desktop looks it
  // up; the window keeps that name.
  const std::string name = settings_->valueOr(core::setting::appIdentifier, "");
  EXPECT_STREQ(gtk_window_get_icon_name(GTK_WINDOW(window())), name.c_str());
  const auto placed = std::filesystem::path(g_get_user_data_dir()) / "icons" / "hicolor" / "48x48" /
                      "apps" / (name + ".png");
  EXPECT_TRUE(std::filesystem::exists(placed)) << placed;
  settle();
  EXPECT_TRUE(saveWindowScreenshot(sheet, "app-appearance-sheet"));

  click(findNamed(sheet, "app-icon-classic"));
  ASSERT_TRUE(testing::iterateUntil([&] {
    return model.selected.get() == services::WorkspaceIconPreset::classic && !model.changing.get();
  }));
  // Choosing classic removes the placed PNG.
  EXPECT_FALSE(std::filesystem::exists(placed));
  click(findNamed(sheet, "app-icon-done"));
  EXPECT_TRUE(testing::iterateUntil([] { return !windowHolding("app-icon-sheet"); }));
}

// After a preset is applied, the sheet still shows all it holds without scrolling: the
// confirmation line and, under it, the note that tells what the desktop shows of the preset.
TEST_F(AppServicesTest, TheAppearanceSheetFitsItsConfirmationAndItsNote) {
  // The sheet is opened the same way as in the previous test, and then onyx is chosen so that the
  // status line shows under the cards.
  ASSERT_TRUE(testing::iterateUntil(
      [] { return app_->window()->shellView().actions()->get_action_enabled("appearance"); }));
  ASSERT_TRUE(gtk_widget_activate_action(window(), "shell.appearance", nullptr));
  GtkWidget* sheet = nullptr;
  ASSERT_TRUE(testing::iterateUntil([&] {
    sheet = windowHolding("app-icon-sheet");
    return sheet && gtk_widget_get_mapped(sheet) && gtk_widget_get_width(sheet) > 0;
  }));
  GtkWidget* note = findNamed(sheet, "app-icon-note");
  ASSERT_NE(note, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(note)),
               "La selección cambia el icono de la barra de tareas y del lanzador, y se recupera "
               "al abrir la app. El gestor de archivos también la muestra si dibuja el lanzador "
               "con el icono del tema; el archivo del icono instalado no cambia.");
  click(findNamed(sheet, "app-icon-onyx"));
  auto& model = services::WorkspaceAppearanceModel::shared();
  ASSERT_TRUE(testing::iterateUntil([&] {
    return model.selected.get() == services::WorkspaceIconPreset::onyx && !model.changing.get();
  }));
  GtkWidget* status = findNamed(sheet, "app-icon-status");
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(testing::iterateUntil([&] { return gtk_widget_get_mapped(status); }));
  settle();
  EXPECT_TRUE(saveWindowScreenshot(sheet, "app-appearance-sheet-confirmed"));
  for (GtkWidget* line : {status, note}) {
    SCOPED_TRACE(gtk_widget_get_name(line));
    graphene_rect_t bounds;
    // Bounds are taken in the sheet's coordinates, so each line must start at or below 0 and end
    // within the sheet's height.
    ASSERT_TRUE(gtk_widget_compute_bounds(line, sheet, &bounds));
    EXPECT_GE(bounds.origin.y, 0);
    EXPECT_LE(bounds.origin.y + bounds.size.height, gtk_widget_get_height(sheet));
  }
  // The nearest scrolled window above the note. Its vertical offset staying 0 and the note ending
  // within its height mean nothing has to scroll.
  GtkWidget* scroller = gtk_widget_get_ancestor(note, GTK_TYPE_SCROLLED_WINDOW);
  ASSERT_NE(scroller, nullptr);
  EXPECT_EQ(
      gtk_adjustment_get_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller))),
      0);
  graphene_rect_t noteBounds;
  ASSERT_TRUE(gtk_widget_compute_bounds(note, scroller, &noteBounds));
  EXPECT_LE(noteBounds.origin.y + noteBounds.size.height, gtk_widget_get_height(scroller));

  // The shared model is set back to classic before the sheet is closed.
  click(findNamed(sheet, "app-icon-classic"));
  ASSERT_TRUE(testing::iterateUntil([&] {
    return model.selected.get() == services::WorkspaceIconPreset::classic && !model.changing.get();
  }));
  click(findNamed(sheet, "app-icon-done"));
  EXPECT_TRUE(testing::iterateUntil([] { return !windowHolding("app-icon-sheet"); }));
}

}  // namespace
}  // namespace quorvel::app

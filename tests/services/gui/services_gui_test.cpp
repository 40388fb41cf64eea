// The device services' widgets in real windows: the update banner and sheet, the appearance
// sheet in light and dark, and the window icon a preset puts on an X11 window.
#include <gdkmm/pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "gui/accessible_tree.h"
#include "gui/gui_support.h"
#include "services/appearance/fake_icon_applier.h"
#include "services/appearance/gtk/window_icon_applier.h"
#include "services/appearance/gtk/workspace_appearance_view.h"
#include "services/appearance/workspace_appearance_model.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/fake_updater_controller.h"
#include "services/updates/gtk/desktop_update_notice.h"
#include "services/updates/gtk/desktop_update_settings.h"
#include "services/updates/gtk/release_updater_gtk.h"
#include "test_environment.h"

// From gdk/x11/gdkx.h, whose X11 macros clash with the test framework's names.
extern "C" {
GType gdk_x11_surface_get_type(void);
unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);
}

namespace quorvel::services {
namespace {

bool isX11Surface(GdkSurface* surface) {
  return surface && G_TYPE_CHECK_INSTANCE_TYPE(surface, gdk_x11_surface_get_type());
}

namespace fs = std::filesystem;
using testing::iterateUntil;

// Renders what `widget` shows into "<name>.png" among the artefacts.
bool saveWidgetScreenshot(Gtk::Widget& widget, const std::string& name) {
  // A widget that has not been allocated yet has a zero size, so there is nothing to render and
  // the function returns false, which fails the caller's EXPECT_TRUE.
  const int width = widget.get_width(), height = widget.get_height();
  if (width <= 0 || height <= 0) return false;
  // The paintable draws the widget's current contents; snapshotting it at the widget's own size
  // records render nodes without touching the widget's real drawing.
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  // Freeing the snapshot to a node consumes the snapshot; the node is null when nothing was drawn,
  // and the paintable is released first because it is not needed after this.
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return false;
  // Rendering uses the renderer of the widget's native window, so the widget must already sit in a
  // realized window; the bounds from 0,0 to width,height make a texture of exactly the widget's
  // size.
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  // The node is released whether or not a texture came out, and the texture is released after
  // saving whether or not the PNG write succeeded.
  gsk_render_node_unref(node);
  const auto file = testing::artifactsFolder() / (name + ".png");
  // `saved` is false when rendering gave no texture or when the PNG could not be written into the
  // artefacts folder.
  const bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
  if (texture) g_object_unref(texture);
  return saved;
}

// Searches depth-first, the root before its children, by widget name rather than by label; the
// first widget with that name ends the search, and if it is not a Button the cast gives nullptr.
Gtk::Button* findButton(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == Glib::ustring(name)) return dynamic_cast<Gtk::Button*>(&root);
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findButton(*child, name)) return found;
  }
  return nullptr;
}

// The same depth-first search by widget name as findButton, returning the first match whatever its
// type.
Gtk::Widget* findWidget(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == Glib::ustring(name)) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findWidget(*child, name)) return found;
  }
  return nullptr;
}

// What a pointer click does, without the press animation's delay.
void click(Gtk::Button* button) {
  // Emitting "clicked" runs the button's handlers synchronously, so a counter bumped by the
  // handler can be checked on the very next line.
  g_signal_emit_by_name(button->gobj(), "clicked");
}

// Whether a screen reader reads `widget` as unavailable.
bool readsDisabled(Gtk::Widget& widget) {
  // The check returns null when the DISABLED state holds with the expected value TRUE, and an
  // allocated message otherwise; after g_free the pointer is only compared against null, never
  // read.
  char* mismatch = gtk_test_accessible_check_state(GTK_ACCESSIBLE(widget.gobj()),
                                                   GTK_ACCESSIBLE_STATE_DISABLED, TRUE);
  g_free(mismatch);
  return mismatch == nullptr;
}

// The windows have followed what changed and drawn it.
void settle() {
  // Wrapped in EXPECT so a window that does not settle is recorded as a failure while the test
  // goes on.
  EXPECT_TRUE(testing::settleWindows());
}

// The toplevel of this process with that widget name.
GtkWidget* windowNamed(const char* name) {
  // The list model belongs to GTK; each item fetched from it carries a new reference, which is
  // dropped at once because the toplevel list keeps its own reference to the window.
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    // g_strcmp0 accepts a widget without a name; the first toplevel whose name matches is
    // returned, and nullptr when none does.
    if (g_strcmp0(gtk_widget_get_name(window), name) == 0) return window;
  }
  return nullptr;
}

// Every test needs a display and skips without one; GTK is started before any widget is built, and
// the count of logged GTK criticals is taken so TearDown can fail a test that logged new ones even
// when its assertions passed.
class ServicesGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    testing::startGtk();
    core::setMainExecutor(nullptr);
    // TearDown compares against this count, so a critical logged anywhere between SetUp and
    // TearDown fails the test.
    criticalsBefore_ = testing::loggedCriticals();
  }
  void TearDown() override { EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_); }

  int criticalsBefore_ = 0;

  // The build settings the update driver reads: the workspace origin, the release feed and the key
  // that signs releases.
  core::TableBuildSettings settings_{
      {{std::string(core::setting::workspaceOrigin), "https://localhost:8443"},
       {std::string(core::setting::releaseFeedURL), "https://localhost:8443/api/releases/linux"},
       {std::string(core::setting::releaseSignerKey),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}};
  // Shared between the fixture and every fake controller the factory makes, so a test drives the
  // updater through record_->delegate and watches it through counters such as informationChecks.
  std::shared_ptr<FakeUpdaterController::Record> record_ =
      std::make_shared<FakeUpdaterController::Record>();
};

TEST_F(ServicesGuiTest, TheBannerShowsTheFoundVersionAndMasTardeHidesIt) {
  // configure() runs before the window is shown, and the later assertion on record_->delegate
  // depends on it having run.
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  int installs = 0;
  Gtk::Overlay overlay;
  Gtk::Label workspace("Espacio de trabajo");
  overlay.set_child(workspace);
  // The notice's install action only counts presses here, so the test sees whether "Actualizar
  // ahora" reaches it.
  DesktopUpdateNotice notice(updates, [&] { ++installs; });
  overlay.add_overlay(notice);
  // The overlay is placed in a real 900 by 600 toplevel; before any news the notice stays hidden.
  testing::ShownWindow window(GTK_WIDGET(overlay.gobj()), 900, 600);
  settle();
  EXPECT_FALSE(notice.shown());

  ASSERT_TRUE(record_->delegate);
  // The found update carries two strings; the second, "2.4.1", is what the notice shows, as
  // "Versión 2.4.1".
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  // The banner appears through an animated reveal, so the test polls until the child is revealed
  // rather than checking at once.
  ASSERT_TRUE(iterateUntil([&] { return notice.get_child_revealed(); }));
  EXPECT_EQ(notice.versionText(), "Versión 2.4.1");
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(overlay, "update-banner"));

  auto* install = findButton(notice, "update-notice-install");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->get_label(), "Actualizar ahora");
  // The click runs the install action synchronously, so `installs` is already 1 on the next line.
  click(install);
  EXPECT_EQ(installs, 1);

  auto* later = findButton(notice, "update-notice-later");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->get_label(), "Más tarde");
  // "Más tarde" clears `updates.available` at once, while the banner's hiding is animated and
  // therefore polled.
  click(later);
  EXPECT_FALSE(updates.available.get());
  EXPECT_TRUE(iterateUntil([&] { return !notice.shown(); }));
}

// The window hides the banner over the lock and the shield: an update found meanwhile does not
// show it; it shows once the window shows the banner again, read by a screen reader as an alert
// with the news.
TEST_F(ServicesGuiTest, TheBannerWaitsWhileTheWindowHidesIt) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  Gtk::Overlay overlay;
  Gtk::Label workspace("Tu despacho, protegido");
  overlay.set_child(workspace);
  DesktopUpdateNotice notice(updates, [] {});
  overlay.add_overlay(notice);
  testing::ShownWindow window(GTK_WIDGET(overlay.gobj()), 900, 600);
  auto* card = findWidget(notice, "update-notice-card");
  ASSERT_NE(card, nullptr);
  // Before any news the card is kept out of the accessibility tree, so a screen reader meets
  // nothing there.
  EXPECT_TRUE(testing::hiddenFromAccessibility(card->gobj()));

  // Hiding the notice stands for the window covering it with the lock or the shield.
  notice.set_visible(false);
  ASSERT_TRUE(record_->delegate);
  // The update is found while the notice is hidden; after settling, the notice must neither have
  // made itself visible nor show the card.
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  settle();
  EXPECT_FALSE(notice.get_visible());
  EXPECT_FALSE(notice.shown());
  // An unmapped install button means nothing of the banner can be reached while it is hidden.
  EXPECT_FALSE(findButton(notice, "update-notice-install")->get_mapped());
  EXPECT_TRUE(testing::hiddenFromAccessibility(card->gobj()));

  // No second found update is sent: the update found while hidden is kept, and showing the notice
  // again is enough to reveal it.
  notice.set_visible(true);
  ASSERT_TRUE(iterateUntil([&] { return notice.shown(); }));
  EXPECT_TRUE(findButton(notice, "update-notice-install")->get_mapped());
  EXPECT_EQ(notice.versionText(), "Versión 2.4.1");
  // The ALERT role makes a screen reader announce the card when it appears, reading its name and
  // then the version as its description.
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(card->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  EXPECT_FALSE(testing::hiddenFromAccessibility(card->gobj()));
  EXPECT_EQ(testing::accessibleName(card->gobj()), "Una nueva versión de Quorvel");
  EXPECT_EQ(testing::accessibleDescription(card->gobj()), "Versión 2.4.1");

  // Hidden again (the window locked once more) it leaves the tree, and comes back with it.
  notice.set_visible(false);
  // After settling, the hidden card has left the accessibility tree again; showing the notice once
  // more brings it back.
  settle();
  EXPECT_TRUE(testing::hiddenFromAccessibility(card->gobj()));
  notice.set_visible(true);
  ASSERT_TRUE(iterateUntil([&] { return notice.shown(); }));
  EXPECT_FALSE(testing::hiddenFromAccessibility(card->gobj()));
}

TEST_F(ServicesGuiTest, TheUpdatesSheetChecksShowsTheStatusAndCloses) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  int dismissed = 0;
  DesktopUpdateSettings sheet(updates, [&] { ++dismissed; });
  // No configure() call here: the sheet being shown is what starts the driver and its first check.
  testing::ShownWindow window(GTK_WIDGET(sheet.gobj()), 480, 300);
  // Showing the sheet configures the driver, whose start-up check then runs.
  ASSERT_TRUE(iterateUntil([&] { return record_->informationChecks == 1; }));
  // Ending the start-up check with the no-update-found error leaves the sheet idle, with the
  // status line still hidden.
  record_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  auto* status = findWidget(sheet, "update-settings-status");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->get_visible());

  auto* check = findButton(sheet, "update-settings-check");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->get_label(), "Buscar actualizaciones");
  // The click changes the label to "Comprobando…" synchronously and shows the status line with the
  // Linux checking text.
  click(check);
  EXPECT_EQ(check->get_label(), "Comprobando…");
  // Disabled, or waiting with the keyboard on it.
  EXPECT_TRUE(!check->get_sensitive() || readsDisabled(*check));
  EXPECT_TRUE(status->get_visible());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(status)->get_text(), "Comprobando la versión de Linux…");

  // The found update ends the check: the button is enabled and no longer read as unavailable, and
  // the status line announces the new version.
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  EXPECT_TRUE(check->get_sensitive());
  EXPECT_FALSE(readsDisabled(*check));
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(status)->get_text(),
            "Hay una nueva versión de Linux disponible.");
  settle();
  // The screenshot is taken after settling so it shows the final status text.
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "update-settings"));

  auto* done = findButton(sheet, "update-settings-done");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->get_label(), "Listo");
  // "Listo" calls the sheet's dismiss action exactly once.
  click(done);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(ServicesGuiTest, TheAppearanceSheetInLightAndDark) {
  core::MemoryUserDefaults defaults;
  auto icon = std::make_shared<FakeIconApplier>();
  WorkspaceAppearanceModel model(defaults, icon, false);
  int dismissed = 0;
  // The default Gtk::Settings is shared by the whole process, so the dark preference set here
  // reaches every window and is reset at the end of the test.
  auto settings = Gtk::Settings::get_default();
  // The light preference is set before the sheet is built so the sheet starts in light.
  settings->property_gtk_application_prefer_dark_theme() = false;
  WorkspaceAppearanceView sheet(model, [&] { ++dismissed; });
  testing::ShownWindow window(GTK_WIDGET(sheet.gobj()), 540, 720);
  // The model restores its saved choice asynchronously; the sheet is checked only after it has.
  ASSERT_TRUE(iterateUntil([&] { return model.restored(); }));
  EXPECT_FALSE(sheet.dark());

  auto* gold = findButton(sheet, "app-icon-gold");
  ASSERT_NE(gold, nullptr);
  for (const char* name : {"app-icon-classic", "app-icon-light", "app-icon-onyx"}) {
    EXPECT_NE(findButton(sheet, name), nullptr) << name;
  }
  auto* status = findWidget(sheet, "app-icon-status");
  auto* progress = findWidget(sheet, "app-icon-progress");
  ASSERT_TRUE(status && progress);
  EXPECT_FALSE(status->get_visible());

  // With `hold` set the fake applier stops inside the change until release(), which lets the test
  // look at the sheet while the icon is being applied.
  icon->hold = true;
  click(gold);
  ASSERT_TRUE(iterateUntil([&] { return icon->holding(); }));
  EXPECT_TRUE(progress->get_visible());
  // While a change runs, the chosen card is disabled and the progress indicator shows.
  EXPECT_FALSE(gold->get_sensitive());
  // Releasing lets the change finish; `changing` going false marks the end, after which the card
  // is enabled again, the progress hides and the status line shows.
  icon->release();
  ASSERT_TRUE(iterateUntil([&] { return !model.changing.get(); }));
  EXPECT_TRUE(gold->get_sensitive());
  EXPECT_FALSE(progress->get_visible());
  EXPECT_TRUE(status->get_visible());
  EXPECT_EQ(model.status.get(), "Icono dorado aplicado.");
  // The "qa-selected" CSS class marks the card that is currently applied.
  EXPECT_TRUE(gold->has_css_class("qa-selected"));
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "appearance-sheet-light"));

  settings->property_gtk_application_prefer_dark_theme() = true;
  // The sheet follows the changed preference on its own, so its dark() flag is polled.
  ASSERT_TRUE(iterateUntil([&] { return sheet.dark(); }));
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "appearance-sheet-dark"));
  // Back to light so later tests that read the process-wide setting start from the same state.
  settings->property_gtk_application_prefer_dark_theme() = false;

  auto* done = findButton(sheet, "app-icon-done");
  ASSERT_NE(done, nullptr);
  click(done);
  EXPECT_EQ(dismissed, 1);
}

// In a sheet wider than it needs, the content stays at most 600 wide, centred.
TEST_F(ServicesGuiTest, TheAppearanceSheetsContentStopsAt600) {
  core::MemoryUserDefaults defaults;
  WorkspaceAppearanceModel model(defaults, std::make_shared<FakeIconApplier>(), false);
  WorkspaceAppearanceView sheet(model, [] {});
  // The window is 1000 wide, well beyond the 600 the content may take.
  testing::ShownWindow window(GTK_WIDGET(sheet.gobj()), 1000, 720);
  ASSERT_TRUE(iterateUntil([&] { return model.restored(); }));
  settle();
  auto* content = findWidget(sheet, "app-icon-content");
  ASSERT_NE(content, nullptr);
  // A widget's width leaves out its margins.
  EXPECT_EQ(content->get_width() + content->get_margin_start() + content->get_margin_end(), 600);
  graphene_rect_t bounds;
  // The bounds are in the sheet's coordinates and cover the widget without its margins, so the
  // margins are subtracted again below to measure the free space on each side.
  ASSERT_TRUE(gtk_widget_compute_bounds(content->gobj(), GTK_WIDGET(sheet.gobj()), &bounds));
  // The left gap is the free space before the start margin; the right gap is what remains between
  // the end margin and the sheet's right edge.
  const double left = bounds.origin.x - content->get_margin_start();
  const double right =
      sheet.get_width() - (bounds.origin.x + bounds.size.width) - content->get_margin_end();
  // The two gaps may differ by up to 16 points before the content counts as off-centre.
  EXPECT_NEAR(left, right, 16) << "centred (a scroll bar may take a few points on the right)";
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "appearance-sheet-wide"));
}

// Whether a screen reader meets a control named `name` under `root`.
bool readsControl(Gtk::Widget& root, const std::string& name) {
  // An element counts only when it is interactive and its accessible name matches exactly, so a
  // plain label with the same text does not.
  for (const auto& element : testing::accessibleTree(GTK_WIDGET(root.gobj()))) {
    if (element.interactive && element.name == name) return true;
  }
  return false;
}

// The window shows the banner whether or not there is news: with none, a screen reader meets
// none of its buttons either.
TEST_F(ServicesGuiTest, TheBannerIsReadOnlyWhileItAnnouncesAVersion) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  Gtk::Overlay overlay;
  Gtk::Label workspace("Espacio de trabajo");
  overlay.set_child(workspace);
  DesktopUpdateNotice notice(updates, [] {});
  overlay.add_overlay(notice);
  testing::ShownWindow window(GTK_WIDGET(overlay.gobj()), 900, 600);
  // The notice is made visible with no news, as the window does; its buttons must still stay out
  // of a screen reader's reach.
  notice.set_visible(true);
  settle();
  EXPECT_FALSE(readsControl(overlay, "Actualizar ahora"));
  EXPECT_FALSE(readsControl(overlay, "Más tarde"));
  // No accessibility faults are allowed in the notice, neither while it is empty nor while it
  // announces a version.
  auto faults = testing::accessibilityFaults(GTK_WIDGET(notice.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);

  ASSERT_TRUE(record_->delegate);
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(iterateUntil([&] { return notice.get_child_revealed(); }));
  EXPECT_TRUE(readsControl(overlay, "Actualizar ahora"));
  EXPECT_TRUE(readsControl(overlay, "Más tarde"));
  faults = testing::accessibilityFaults(GTK_WIDGET(notice.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);

  // After "Más tarde" the banner closes; showing the notice again with no news must not bring its
  // buttons back to a screen reader.
  click(findButton(notice, "update-notice-later"));
  ASSERT_TRUE(iterateUntil([&] { return !notice.get_child_revealed(); }));
  notice.set_visible(true);
  settle();
  EXPECT_FALSE(readsControl(overlay, "Actualizar ahora"));
}

// From the keyboard: Space checks and the keyboard stays on the button, which reads unavailable
// and takes no second press while it checks; the answer is a line read out as it changes.
TEST_F(ServicesGuiTest, TheUpdatesSheetKeepsTheFocusAndReadsOutTheAnswer) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  DesktopUpdateSettings sheet(updates, [] {});
  testing::ShownWindow shown(GTK_WIDGET(sheet.gobj()), 480, 300);
  // The first check is the one the sheet starts when shown; it is ended as no-update-found so the
  // sheet is idle before the keys are pressed.
  ASSERT_TRUE(iterateUntil([&] { return record_->informationChecks == 1; }));
  record_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  auto faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);

  auto* window = dynamic_cast<Gtk::Window*>(sheet.get_root());
  ASSERT_NE(window, nullptr);
  auto* check = findButton(sheet, "update-settings-check");
  auto* done = findButton(sheet, "update-settings-done");
  ASSERT_TRUE(check && done);
  // The button takes the focus first and the window is then made active, so the synthesized keys
  // reach the focused button.
  ASSERT_TRUE(check->grab_focus());
  ASSERT_TRUE(testing::focusWindow(window->gobj()));
  // The keys go through real input events, so the start of the check is polled for up to 5
  // seconds.
  testing::pressKeys("space");
  ASSERT_TRUE(iterateUntil([&] { return updates.checking.get(); }, std::chrono::seconds(5)));
  // The keyboard stays on the button while it checks, which is why the test asks whether it reads
  // as disabled rather than whether it is insensitive.
  EXPECT_EQ(window->get_focus(), check);
  EXPECT_TRUE(readsDisabled(*check));
  testing::pressKeys("space");
  testing::pressKeys("Return");
  // Two checks in all: the one from start-up and the first Space; the Space and Return pressed
  // during the check add none.
  EXPECT_EQ(record_->informationChecks, 2) << "a second check while one runs";

  auto* status = findWidget(sheet, "update-settings-status");
  ASSERT_NE(status, nullptr);
  // The status line's ALERT role makes the changing answer read out, and its accessible name
  // follows the visible text.
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(status->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  EXPECT_EQ(testing::accessibleName(status->gobj()), "Comprobando la versión de Linux…");
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  // When the answer arrives, the keyboard is still on the check button and the button is usable
  // again.
  EXPECT_EQ(window->get_focus(), check);
  EXPECT_TRUE(check->get_sensitive());
  EXPECT_FALSE(readsDisabled(*check));
  EXPECT_EQ(testing::accessibleName(status->gobj()), "Hay una nueva versión de Linux disponible.");
  faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);
}

// Return presses "Buscar actualizaciones" when it has the keyboard; anywhere else it closes the
// sheet.
TEST_F(ServicesGuiTest, ReturnOnTheCheckButtonChecksAndElsewhereCloses) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  int dismissed = 0;
  DesktopUpdateSettings sheet(updates, [&] { ++dismissed; });
  testing::ShownWindow shown(GTK_WIDGET(sheet.gobj()), 480, 300);
  ASSERT_TRUE(iterateUntil([&] { return record_->informationChecks == 1; }));
  record_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  auto* window = dynamic_cast<Gtk::Window*>(sheet.get_root());
  auto* check = findButton(sheet, "update-settings-check");
  auto* done = findButton(sheet, "update-settings-done");
  ASSERT_TRUE(window && check && done);

  ASSERT_TRUE(check->grab_focus());
  ASSERT_TRUE(testing::focusWindow(window->gobj()));
  // Return with the focus on the check button starts a second check, 1 becoming 2, and does not
  // close the sheet.
  testing::pressKeys("Return");
  EXPECT_TRUE(
      iterateUntil([&] { return record_->informationChecks == 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(dismissed, 0);
  // Ending this check leaves the sheet idle before Return is tried on another button.
  record_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});

  ASSERT_TRUE(done->grab_focus());
  ASSERT_TRUE(testing::focusWindow(window->gobj()));
  // With the focus on "Listo" Return closes the sheet and starts no check, so the count stays at
  // 2.
  testing::pressKeys("Return");
  EXPECT_TRUE(iterateUntil([&] { return dismissed == 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(record_->informationChecks, 2);
}

// The updater's own window: "Cancelar" and Escape stop the install and close it; hidden while
// the install runs, it comes forward again when asked; a message closes without cancelling.
TEST_F(ServicesGuiTest, TheInstallWindowCancelsAndComesForward) {
  // The driver builds its own toplevel, which the test finds among the process's windows by its
  // widget name.
  auto driver = makeUpdateWindow(nullptr);
  int cancels = 0;
  driver->showDownloading({"42", "2.4.1"}, [&] { ++cancels; });
  GtkWidget* window = nullptr;
  // The window is waited for until it is mapped and has a width, so the image taken below is not
  // empty.
  ASSERT_TRUE(iterateUntil([&] {
    window = windowNamed("release-updater");
    return window && gtk_widget_get_mapped(window) && gtk_widget_get_width(window) > 0;
  }));
  settle();
  // Wrapping the existing window gives a C++ handle to search its widgets by name.
  auto* root = Glib::wrap(GTK_WINDOW(window));
  auto* cancel = findButton(*root, "release-updater-cancel");
  auto* close = findButton(*root, "release-updater-close");
  ASSERT_TRUE(cancel && close);
  EXPECT_EQ(cancel->get_label(), "Cancelar");
  EXPECT_TRUE(cancel->get_mapped());
  // While downloading only "Cancelar" shows; the close button stays hidden.
  EXPECT_FALSE(close->get_visible());
  EXPECT_TRUE(testing::saveWindowImage(window, "update-install-window"));

  ASSERT_TRUE(testing::focusWindow(GTK_WINDOW(window)));
  // "Cancelar" holds the initial focus, so Escape and Return act on the window from the start.
  EXPECT_EQ(root->get_focus(), cancel);
  // Escape cancels the install and hides the window, calling the cancel action once.
  testing::pressKeys("Escape");
  EXPECT_TRUE(iterateUntil([&] { return !gtk_widget_get_visible(window); }));
  EXPECT_EQ(cancels, 1);

  // Showing the download again reuses the same window, which maps again.
  driver->showDownloading({"42", "2.4.1"}, [&] { ++cancels; });
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(window); }));
  // A click cancels and hides the window synchronously, so its visibility is checked without
  // waiting; the count reaches 2.
  click(cancel);
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_EQ(cancels, 2);

  // Put away while it runs ("Actualizar ahora" then asks for it).
  driver->showDownloading({"42", "2.4.1"}, [&] { ++cancels; });
  // Hiding by hand while the install runs stands for the user putting the window away;
  // bringForward maps it again without cancelling.
  gtk_widget_set_visible(window, FALSE);
  settle();
  driver->bringForward();
  EXPECT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(window); }));
  EXPECT_EQ(cancels, 2);

  // A failure message swaps "Cancelar" for the close button at once.
  driver->showInstallFailed("No se pudo instalar la actualización. Se conserva la versión actual.");
  EXPECT_FALSE(cancel->get_visible());
  EXPECT_TRUE(close->get_visible());
  ASSERT_TRUE(testing::focusWindow(GTK_WINDOW(window)));
  // Escape now only closes: the cancel count stays at 2.
  testing::pressKeys("Escape");
  EXPECT_TRUE(iterateUntil([&] { return !gtk_widget_get_visible(window); }));
  EXPECT_EQ(cancels, 2);
  // Nothing runs: asking for it again brings nothing up.
  driver->bringForward();
  settle();
  EXPECT_FALSE(gtk_widget_get_visible(window));

  // Another install held the installation while this one tried: said in full, with "Aceptar".
  driver->showDownloading({"42", "2.4.1"}, [&] { ++cancels; });
  // A failure right after downloading shows the window with the message in full and the close
  // button.
  driver->showInstallFailed(
      "Otra instalación de Quorvel está en curso. Inténtalo de nuevo más tarde.");
  ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(window); }));
  settle();
  auto* text = dynamic_cast<Gtk::Label*>(findWidget(*root, "release-updater-text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->get_text(),
            "Otra instalación de Quorvel está en curso. Inténtalo de nuevo más tarde.");
  EXPECT_TRUE(close->get_mapped());
  EXPECT_FALSE(cancel->get_visible());
  EXPECT_TRUE(testing::saveWindowImage(window, "update-install-busy"));
  // No cancellation is counted for the failure either.
  EXPECT_EQ(cancels, 2);
}

// Every card is read by its name; the error line is an alert; a card chosen from the keyboard
// keeps the keyboard while the icon changes (reading unavailable, taking no second press) and the
// other cards wait disabled.
TEST_F(ServicesGuiTest, TheAppearanceSheetReadsItsCardsAndKeepsTheFocus) {
  core::MemoryUserDefaults defaults;
  auto icon = std::make_shared<FakeIconApplier>();
  WorkspaceAppearanceModel model(defaults, icon, false);
  WorkspaceAppearanceView sheet(model, [] {});
  testing::ShownWindow shown(GTK_WIDGET(sheet.gobj()), 540, 720);
  ASSERT_TRUE(iterateUntil([&] { return model.restored(); }));
  auto faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);
  for (const auto& [name, reads] :
       std::vector<std::pair<std::string, std::string>>{{"app-icon-classic", "Icono Clásico"},
                                                        {"app-icon-gold", "Icono Dorado"},
                                                        {"app-icon-light", "Icono Luz"},
                                                        {"app-icon-onyx", "Icono Grafito y oro"}}) {
    auto* card = findButton(sheet, name);
    ASSERT_NE(card, nullptr) << name;
    EXPECT_EQ(testing::accessibleName(GTK_WIDGET(card->gobj())), reads);
  }

  auto* window = dynamic_cast<Gtk::Window*>(sheet.get_root());
  ASSERT_NE(window, nullptr);
  auto* gold = findButton(sheet, "app-icon-gold");
  auto* done = findButton(sheet, "app-icon-done");
  ASSERT_TRUE(gold && done);
  icon->hold = true;
  ASSERT_TRUE(gold->grab_focus());
  ASSERT_TRUE(testing::focusWindow(window->gobj()));
  testing::pressKeys("space");
  ASSERT_TRUE(iterateUntil([&] { return icon->holding(); }));
  EXPECT_EQ(window->get_focus(), gold);
  EXPECT_TRUE(readsDisabled(*gold));
  auto* light = findButton(sheet, "app-icon-light");
  ASSERT_NE(light, nullptr);
  EXPECT_FALSE(light->get_sensitive());
  testing::pressKeys("space");
  EXPECT_EQ(icon->applied.size(), 1u) << "a second change while one runs";
  icon->release();
  ASSERT_TRUE(iterateUntil([&] { return !model.changing.get(); }));
  EXPECT_EQ(window->get_focus(), gold);
  EXPECT_FALSE(readsDisabled(*gold));
  EXPECT_TRUE(light->get_sensitive());

  auto* status = findWidget(sheet, "app-icon-status");
  auto* error = findWidget(sheet, "app-icon-error");
  ASSERT_TRUE(status && error);
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(error->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  EXPECT_EQ(testing::accessibleName(status->gobj()), "Icono dorado aplicado.");
  faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);
}

// Runs xprop on the window's X11 id and returns everything it prints for _NET_WM_ICON; without a
// surface, on a non-X11 surface or when popen fails, the string is empty.
std::string windowIconProperty(Gtk::Window& window) {
  auto surface = window.get_surface();
  if (!surface || !isX11Surface(surface->gobj())) return {};
  const auto xid = gdk_x11_surface_get_xid(surface->gobj());
  // xprop prints a line starting with "_NET_WM_ICON(CARDINAL)" when the property is set, which is
  // what the tests look for.
  const std::string command = "xprop -id " + std::to_string(xid) + " _NET_WM_ICON";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // The property can be long, so the output is read in 64 KiB pieces until fread returns
    // nothing.
    std::array<char, 65536> buffer;
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      output.append(buffer.data(), read);
    }
    ::pclose(pipe);
  }
  return output;
}

// Applies a preset as the model does, on the main loop, and waits for it to end.
bool applyPreset(WindowIconApplier& applier, WorkspaceIconPreset preset) {
  bool done = false;
  // The applier, the preset and the flag are passed as coroutine parameters instead of captures,
  // because a coroutine lambda's captures die with the lambda object while its parameters live in
  // the coroutine frame.
  core::spawn([](WindowIconApplier& a, WorkspaceIconPreset p, bool& d) -> core::Task<void> {
    co_await a.apply(p);
    d = true;
  }(applier, preset, done));
  // The main loop is spun until the task sets the flag; false means iterateUntil gave up before
  // the change ended.
  return iterateUntil([&] { return done; });
}

TEST_F(ServicesGuiTest, APresetChangesTheWindowIcon) {
  // mkdtemp creates the folder and rewrites the X characters in place, so `pattern` then holds its
  // path.
  char pattern[] = "/tmp/quorvel-icons.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  WindowIconApplier applier("app.quorvel.desktop", folder);
  Gtk::Label content("Quorvel");
  testing::ShownWindow shown(GTK_WIDGET(content.gobj()), 400, 300);
  auto* window = dynamic_cast<Gtk::Window*>(content.get_root());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return window->get_surface() != nullptr; }));
  // The icon is read through xprop, which needs an X11 window, so other backends skip.
  if (!isX11Surface(window->get_surface()->gobj())) GTEST_SKIP() << "not X11";
  // The property before any preset is kept, so the test can tell that gold changed it.
  const std::string before = windowIconProperty(*window);

  ASSERT_TRUE(applyPreset(applier, WorkspaceIconPreset::gold));
  // The gold preset writes a 48 by 48 PNG named after the application into the applier's folder.
  EXPECT_TRUE(fs::exists(folder / "hicolor/48x48/apps/app.quorvel.desktop.png"));
  // The window keeps our application's icon name; what the name finds changed.
  EXPECT_EQ(window->get_icon_name(), "app.quorvel.desktop");
  std::string gold;
  ASSERT_TRUE(iterateUntil(
      [&] {
        gold = windowIconProperty(*window);
        // The property is polled for up to 10 seconds until it is set and differs from what it was
        // before.
        return gold.find("_NET_WM_ICON(CARDINAL)") != std::string::npos && gold != before;
      },
      std::chrono::seconds(10)))
      << before.substr(0, 200) << " / " << gold.substr(0, 200);

  ASSERT_TRUE(applyPreset(applier, WorkspaceIconPreset::onyx));
  // Onyx must change the property again, away from the gold one.
  EXPECT_TRUE(
      iterateUntil([&] { return windowIconProperty(*window) != gold; }, std::chrono::seconds(10)));

  ASSERT_TRUE(applyPreset(applier, WorkspaceIconPreset::classic));
  EXPECT_EQ(window->get_icon_name(), "app.quorvel.desktop");
  // The classic preset removes the PNG the gold preset placed.
  EXPECT_FALSE(fs::exists(folder / "hicolor/48x48/apps/app.quorvel.desktop.png"));
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing at the end of the test.
  fs::remove_all(folder, ignored);
}

// What a shell does to draw our launcher: look the application's icon name up in a fresh icon
// theme, the user's folder first. After "Dorado" it finds our masked icon at the sizes shells
// draw; after "Clásico" the installed one, with nothing of ours left. A cache of the user's
// folder, where there is one, stays valid; none is made where there is none.
TEST_F(ServicesGuiTest, APresetIsWhatTheIconThemeFindsForTheApplicationsName) {
  // The cache tool is needed for the run with a cache; the test fails when it is not on the path.
  gchar* tool = g_find_program_in_path("gtk-update-icon-cache");
  ASSERT_NE(tool, nullptr) << "gtk-update-icon-cache is missing (scripts/packages.txt)";
  const std::string cacheTool = tool;
  g_free(tool);
  const std::string name = "app.quorvel.lookup";
  const std::vector<int> sizes = {16, 24, 32, 48, 64, 96, 128, 256};
  // The whole scenario runs twice, once without and once with an icon cache in the user's folder.
  for (const bool withCache : {false, true}) {
    SCOPED_TRACE(withCache ? "with a cache" : "without a cache");
    char pattern[] = "/tmp/quorvel-icon-lookup.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    // The user's icon folder and an installed prefix stand in for the two places a shell searches.
    const fs::path user = root / "data" / "icons";
    const fs::path installed = root / "prefix" / "share" / "icons";
    const fs::path installedIcon = installed / "hicolor" / "scalable" / "apps" / (name + ".svg");
    fs::create_directories(installedIcon.parent_path());
    // A scalable SVG in the installed prefix is the icon every size falls back to.
    std::ofstream(installedIcon)
        << "<svg xmlns='http://www.w3.org/2000/svg' width='64' "
           "height='64'><rect width='64' height='64' fill='#1d2733'/></svg>";
    // Someone else's icon in the user's folder stays.
    const fs::path theirs = user / "hicolor" / "48x48" / "apps" / "org.example.Other.png";
    fs::create_directories(theirs.parent_path());
    std::ofstream(theirs) << "not ours";
    const fs::path cache = user / "hicolor" / "icon-theme.cache";
    if (withCache) {
      // -q keeps the tool quiet, -f forces writing the cache and -t lets it work without an
      // index.theme in the folder.
      const std::string command = cacheTool + " -q -f -t " + (user / "hicolor").string();
      ASSERT_EQ(std::system(command.c_str()), 0);
      ASSERT_TRUE(fs::exists(cache));
    }
    // The folder looks untouched for an hour, as a shell last saw it.
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Set an hour back, a later touch is newer than hourAgo plus 30 minutes, which is still half
    // an hour in the past.
    fs::last_write_time(user / "hicolor", hourAgo);

    // A new theme for every lookup keeps one answer from being cached for the next; the user's
    // folder is searched first, then the installed prefix, then the system folder, and an empty
    // path means nothing was found.
    const auto lookup = [&](int size) {
      GtkIconTheme* theme = gtk_icon_theme_new();
      const std::string first = user.string(), second = installed.string();
      const char* path[] = {first.c_str(), second.c_str(), "/usr/share/icons", nullptr};
      gtk_icon_theme_set_search_path(theme, path);
      gtk_icon_theme_set_theme_name(theme, "hicolor");
      GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, name.c_str(), nullptr, size, 1,
                                                          GTK_TEXT_DIR_NONE, GtkIconLookupFlags{});
      GFile* file = icon ? gtk_icon_paintable_get_file(icon) : nullptr;
      gchar* found = file ? g_file_get_path(file) : nullptr;
      const fs::path answer = found ? fs::path(found) : fs::path();
      g_free(found);
      if (file) g_object_unref(file);
      if (icon) g_object_unref(icon);
      g_object_unref(theme);
      return answer;
    };

    // The applier gets both the user's folder it writes to and the installed folder whose icon it
    // masks.
    WindowIconApplier applier(name, user, installed);
    ASSERT_TRUE(applyPreset(applier, WorkspaceIconPreset::gold));
    for (const int size : sizes) {
      SCOPED_TRACE(size);
      const std::string folder = std::to_string(size) + "x" + std::to_string(size);
      // For size 32, for example, the expected answer is
      // user/hicolor/32x32/apps/app.quorvel.lookup.png.
      EXPECT_EQ(lookup(size), user / "hicolor" / folder / "apps" / (name + ".png"));
    }
    // The masked form: transparent outside the rounded square, opaque inside.
    auto placed = Gdk::Pixbuf::create_from_file((user / "hicolor/256x256/apps" / (name + ".png")));
    ASSERT_TRUE(placed);
    ASSERT_EQ(placed->get_width(), 256);
    ASSERT_TRUE(placed->get_has_alpha());
    // Alpha is the fourth byte of each pixel: with a rowstride of 1024 and 4 channels, pixel
    // (128,128) is at byte 128*1024 + 128*4 + 3 = 131587.
    const auto alphaAt = [&](int x, int y) {
      return placed->get_pixels()[y * placed->get_rowstride() + x * placed->get_n_channels() + 3];
    };
    // The corner lies outside the rounded square and is transparent; the centre lies inside and is
    // opaque.
    EXPECT_EQ(alphaAt(4, 4), 0);
    EXPECT_EQ(alphaAt(128, 128), 255);
    EXPECT_GT(fs::last_write_time(user / "hicolor"), hourAgo + std::chrono::minutes(30))
        << "the theme folder is touched for the shell to notice";
    // A cache exists afterwards only when one was made at the start; where there was one, it is no
    // older than the touched folder.
    EXPECT_EQ(fs::exists(cache), withCache);
    if (withCache) {
      EXPECT_GE(fs::last_write_time(cache), fs::last_write_time(user / "hicolor"));
    }

    // Removing files leaves the theme folder's own time alone: only touching it tells the shell.
    fs::last_write_time(user / "hicolor", hourAgo);
    // Classic must leave every size finding the installed SVG again.
    ASSERT_TRUE(applyPreset(applier, WorkspaceIconPreset::classic));
    for (const int size : sizes) {
      SCOPED_TRACE(size);
      EXPECT_EQ(lookup(size), installedIcon);
    }
    // Removing our icons touches the theme folder once more, so it again ends up newer than half
    // an hour ago.
    EXPECT_GT(fs::last_write_time(user / "hicolor"), hourAgo + std::chrono::minutes(30));
    std::vector<std::string> ours;
    // Any file whose name without its last extension equals the application's name counts as ours;
    // for example "app.quorvel.lookup.png" has the stem "app.quorvel.lookup".
    for (const auto& entry : fs::recursive_directory_iterator(user)) {
      if (entry.path().stem() == name) ours.push_back(entry.path().string());
    }
    EXPECT_EQ(ours, std::vector<std::string>{});
    // The other application's icon in the same folder must survive the classic preset.
    EXPECT_TRUE(fs::exists(theirs));
    EXPECT_EQ(fs::exists(cache), withCache);
    if (withCache) {
      EXPECT_GE(fs::last_write_time(cache), fs::last_write_time(user / "hicolor"));
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
}

// A versioned installation's icon is in its own share/icons, which no desktop searches: a window
// still shows the installed icon from the start, and again after the classic preset.
TEST_F(ServicesGuiTest, WindowsShowTheInstallationsOwnIconFromTheStart) {
  char pattern[] = "/tmp/quorvel-installed-icons.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path root = pattern;
  // The installed icons sit in a versioned prefix of their own.
  const fs::path icons = root / "versions" / "0.2.0-2" / "share" / "icons";
  fs::create_directories(icons / "hicolor" / "scalable" / "apps");
  std::ofstream(icons / "hicolor" / "scalable" / "apps" / "app.quorvel.versioned.svg")
      << "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>"
         "<rect width='64' height='64' rx='14' fill='#1d2733'/></svg>";
  WindowIconApplier applier("app.quorvel.versioned", root / "data" / "icons", icons);
  // Windows are set to show the installed icon before any window exists, which is what the test
  // checks.
  applier.showOnWindows();
  Gtk::Label content("Quorvel");
  testing::ShownWindow shown(GTK_WIDGET(content.gobj()), 400, 300);
  auto* window = dynamic_cast<Gtk::Window*>(content.get_root());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return window->get_surface() != nullptr; }));
  if (!isX11Surface(window->get_surface()->gobj())) GTEST_SKIP() << "not X11";
  // True once xprop reports an icon on the window.
  const auto hasIcon = [&] {
    return windowIconProperty(*window).find("_NET_WM_ICON(CARDINAL)") != std::string::npos;
  };
  EXPECT_TRUE(iterateUntil(hasIcon, std::chrono::seconds(10)))
      << windowIconProperty(*window).substr(0, 200);

  // After the classic preset the window keeps the application's icon name and still shows an icon.
  ASSERT_TRUE(applyPreset(applier, WorkspaceIconPreset::classic));
  EXPECT_EQ(window->get_icon_name(), "app.quorvel.versioned");
  EXPECT_TRUE(iterateUntil(hasIcon, std::chrono::seconds(10)));
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace quorvel::services

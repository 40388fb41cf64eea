// The device services' widgets in real windows: the update banner and sheet, the appearance
// sheet in light and dark, and the window icon a preset puts on an X11 window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/settings.h>
#include <gtkmm/window.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "gui/accessible_tree.h"
#include "gui/gui_support.h"
#include "gui/keyboard_input.h"
#include "services/appearance/fake_icon_applier.h"
#include "services/appearance/gtk/window_icon_applier.h"
#include "services/appearance/gtk/workspace_appearance_view.h"
#include "services/appearance/workspace_appearance_model.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/fake_updater_controller.h"
#include "services/updates/gtk/desktop_update_notice.h"
#include "services/updates/gtk/desktop_update_settings.h"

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
  const int width = widget.get_width(), height = widget.get_height();
  if (width <= 0 || height <= 0) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return false;
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
  const graphene_rect_t bounds =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
  gsk_render_node_unref(node);
  const auto file = testing::artifactsFolder() / (name + ".png");
  const bool saved = texture && gdk_texture_save_to_png(texture, file.c_str());
  if (texture) g_object_unref(texture);
  return saved;
}

Gtk::Button* findButton(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == Glib::ustring(name)) return dynamic_cast<Gtk::Button*>(&root);
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findButton(*child, name)) return found;
  }
  return nullptr;
}

Gtk::Widget* findWidget(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == Glib::ustring(name)) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findWidget(*child, name)) return found;
  }
  return nullptr;
}

// What a pointer click does, without the press animation's delay.
void click(Gtk::Button* button) {
  g_signal_emit_by_name(button->gobj(), "clicked");
}

void settle() {
  iterateUntil([] { return false; }, std::chrono::seconds(1));
}

class ServicesGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::hasDisplay()) GTEST_SKIP() << "no display";
    testing::startGtk();
    core::setMainExecutor(nullptr);
  }

  core::TableBuildSettings settings_{
      {{std::string(core::setting::workspaceOrigin), "https://localhost:8443"},
       {std::string(core::setting::releaseFeedURL), "https://localhost:8443/api/releases/linux"},
       {std::string(core::setting::releaseSignerKey),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}};
  std::shared_ptr<FakeUpdaterController::Record> record_ =
      std::make_shared<FakeUpdaterController::Record>();
};

TEST_F(ServicesGuiTest, TheBannerShowsTheFoundVersionAndMasTardeHidesIt) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  int installs = 0;
  Gtk::Overlay overlay;
  Gtk::Label workspace("Espacio de trabajo");
  overlay.set_child(workspace);
  DesktopUpdateNotice notice(updates, [&] { ++installs; });
  overlay.add_overlay(notice);
  testing::ShownWindow window(GTK_WIDGET(overlay.gobj()), 900, 600);
  settle();
  EXPECT_FALSE(notice.get_visible());

  ASSERT_TRUE(record_->delegate);
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(iterateUntil([&] { return notice.get_child_revealed(); }));
  EXPECT_EQ(notice.versionText(), "Versión 2.4.1");
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(overlay, "update-banner"));

  auto* install = findButton(notice, "update-notice-install");
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->get_label(), "Actualizar ahora");
  click(install);
  EXPECT_EQ(installs, 1);

  auto* later = findButton(notice, "update-notice-later");
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->get_label(), "Más tarde");
  click(later);
  EXPECT_FALSE(updates.available.get());
  EXPECT_TRUE(iterateUntil([&] { return !notice.get_visible(); }));
}

TEST_F(ServicesGuiTest, TheUpdatesSheetChecksShowsTheStatusAndCloses) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  int dismissed = 0;
  DesktopUpdateSettings sheet(updates, [&] { ++dismissed; });
  testing::ShownWindow window(GTK_WIDGET(sheet.gobj()), 480, 300);
  // Showing the sheet configures the driver, whose start-up check then runs.
  ASSERT_TRUE(iterateUntil([&] { return record_->informationChecks == 1; }));
  record_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  auto* status = findWidget(sheet, "update-settings-status");
  ASSERT_NE(status, nullptr);
  EXPECT_FALSE(status->get_visible());

  auto* check = findButton(sheet, "update-settings-check");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->get_label(), "Buscar actualizaciones");
  click(check);
  EXPECT_EQ(check->get_label(), "Comprobando…");
  EXPECT_FALSE(check->get_sensitive());
  EXPECT_TRUE(status->get_visible());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(status)->get_text(), "Comprobando la versión de Linux…");

  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  EXPECT_TRUE(check->get_sensitive());
  EXPECT_EQ(dynamic_cast<Gtk::Label*>(status)->get_text(),
            "Hay una nueva versión de Linux disponible.");
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "update-settings"));

  auto* done = findButton(sheet, "update-settings-done");
  ASSERT_NE(done, nullptr);
  EXPECT_EQ(done->get_label(), "Listo");
  click(done);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(ServicesGuiTest, TheAppearanceSheetInLightAndDark) {
  core::MemoryUserDefaults defaults;
  auto icon = std::make_shared<FakeIconApplier>();
  WorkspaceAppearanceModel model(defaults, icon, false);
  int dismissed = 0;
  auto settings = Gtk::Settings::get_default();
  settings->property_gtk_application_prefer_dark_theme() = false;
  WorkspaceAppearanceView sheet(model, [&] { ++dismissed; });
  testing::ShownWindow window(GTK_WIDGET(sheet.gobj()), 540, 720);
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

  icon->hold = true;
  click(gold);
  ASSERT_TRUE(iterateUntil([&] { return icon->holding(); }));
  EXPECT_TRUE(progress->get_visible());
  EXPECT_FALSE(gold->get_sensitive());
  icon->release();
  ASSERT_TRUE(iterateUntil([&] { return !model.changing.get(); }));
  EXPECT_TRUE(gold->get_sensitive());
  EXPECT_FALSE(progress->get_visible());
  EXPECT_TRUE(status->get_visible());
  EXPECT_EQ(model.status.get(), "Icono dorado aplicado.");
  EXPECT_TRUE(gold->has_css_class("qa-selected"));
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "appearance-sheet-light"));

  settings->property_gtk_application_prefer_dark_theme() = true;
  ASSERT_TRUE(iterateUntil([&] { return sheet.dark(); }));
  settle();
  EXPECT_TRUE(saveWidgetScreenshot(sheet, "appearance-sheet-dark"));
  settings->property_gtk_application_prefer_dark_theme() = false;

  auto* done = findButton(sheet, "app-icon-done");
  ASSERT_NE(done, nullptr);
  click(done);
  EXPECT_EQ(dismissed, 1);
}

// Whether a screen reader meets a control named `name` under `root`.
bool readsControl(Gtk::Widget& root, const std::string& name) {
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
  notice.set_visible(true);
  settle();
  EXPECT_FALSE(readsControl(overlay, "Actualizar ahora"));
  EXPECT_FALSE(readsControl(overlay, "Más tarde"));
  auto faults = testing::accessibilityFaults(GTK_WIDGET(notice.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);

  ASSERT_TRUE(record_->delegate);
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(iterateUntil([&] { return notice.get_child_revealed(); }));
  EXPECT_TRUE(readsControl(overlay, "Actualizar ahora"));
  EXPECT_TRUE(readsControl(overlay, "Más tarde"));
  faults = testing::accessibilityFaults(GTK_WIDGET(notice.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);

  click(findButton(notice, "update-notice-later"));
  ASSERT_TRUE(iterateUntil([&] { return !notice.get_child_revealed(); }));
  notice.set_visible(true);
  settle();
  EXPECT_FALSE(readsControl(overlay, "Actualizar ahora"));
}

// From the keyboard: Space checks, the focus waits on "Listo" while the button is disabled and
// comes back; the answer is a line read out as it changes.
TEST_F(ServicesGuiTest, TheUpdatesSheetKeepsTheFocusAndReadsOutTheAnswer) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  DesktopUpdateSettings sheet(updates, [] {});
  testing::ShownWindow shown(GTK_WIDGET(sheet.gobj()), 480, 300);
  ASSERT_TRUE(iterateUntil([&] { return record_->informationChecks == 1; }));
  record_->delegate->handleAbortedCheck({std::string(updaterErrorDomain), noUpdateFoundCode});
  auto faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);

  auto* window = dynamic_cast<Gtk::Window*>(sheet.get_root());
  ASSERT_NE(window, nullptr);
  auto* check = findButton(sheet, "update-settings-check");
  auto* done = findButton(sheet, "update-settings-done");
  ASSERT_TRUE(check && done);
  ASSERT_TRUE(check->grab_focus());
  ASSERT_TRUE(testing::typeKeys(GTK_WIDGET(window->gobj()), "space"));
  ASSERT_TRUE(iterateUntil([&] { return updates.checking.get(); }, std::chrono::seconds(5)));
  EXPECT_FALSE(check->get_sensitive());
  EXPECT_EQ(window->get_focus(), done);

  auto* status = findWidget(sheet, "update-settings-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(status->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  EXPECT_EQ(testing::accessibleName(status->gobj()), "Comprobando la versión de Linux…");
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  EXPECT_EQ(window->get_focus(), check);
  EXPECT_EQ(testing::accessibleName(status->gobj()), "Hay una nueva versión de Linux disponible.");
  faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);
}

// Every card is read by its name; the error line is an alert; a card chosen from the keyboard
// keeps the focus on "Listo" while the icon changes and gets it back.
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
  ASSERT_TRUE(testing::typeKeys(GTK_WIDGET(window->gobj()), "space"));
  ASSERT_TRUE(iterateUntil([&] { return icon->holding(); }));
  EXPECT_FALSE(gold->get_sensitive());
  EXPECT_EQ(window->get_focus(), done);
  icon->release();
  ASSERT_TRUE(iterateUntil([&] { return !model.changing.get(); }));
  EXPECT_EQ(window->get_focus(), gold);

  auto* status = findWidget(sheet, "app-icon-status");
  auto* error = findWidget(sheet, "app-icon-error");
  ASSERT_TRUE(status && error);
  EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(error->gobj())),
            GTK_ACCESSIBLE_ROLE_ALERT);
  EXPECT_EQ(testing::accessibleName(status->gobj()), "Icono dorado aplicado.");
  faults = testing::accessibilityFaults(GTK_WIDGET(sheet.gobj()));
  EXPECT_TRUE(faults.empty()) << testing::describe(faults);
}

std::string windowIconProperty(Gtk::Window& window) {
  auto surface = window.get_surface();
  if (!surface || !isX11Surface(surface->gobj())) return {};
  const auto xid = gdk_x11_surface_get_xid(surface->gobj());
  const std::string command = "xprop -id " + std::to_string(xid) + " _NET_WM_ICON";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    std::array<char, 65536> buffer;
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
      output.append(buffer.data(), read);
    }
    ::pclose(pipe);
  }
  return output;
}

TEST_F(ServicesGuiTest, APresetChangesTheWindowIcon) {
  char pattern[] = "/tmp/quorvel-icons.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  WindowIconApplier applier("app.quorvel.desktop", folder);
  Gtk::Label content("Quorvel");
  testing::ShownWindow shown(GTK_WIDGET(content.gobj()), 400, 300);
  auto* window = dynamic_cast<Gtk::Window*>(content.get_root());
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return window->get_surface() != nullptr; }));
  if (!isX11Surface(window->get_surface()->gobj())) GTEST_SKIP() << "not X11";
  const std::string before = windowIconProperty(*window);

  auto executor = core::mainExecutor();
  bool done = false;
  core::spawn([](WindowIconApplier& a, bool& d) -> core::Task<void> {
    co_await a.apply(WorkspaceIconPreset::gold);
    d = true;
  }(applier, done));
  ASSERT_TRUE(iterateUntil([&] { return done; }));
  EXPECT_TRUE(fs::exists(folder / "hicolor/256x256/apps/app.quorvel.desktop-preset-gold.png"));
  EXPECT_EQ(window->get_icon_name(), "app.quorvel.desktop-preset-gold");
  std::string gold;
  ASSERT_TRUE(iterateUntil(
      [&] {
        gold = windowIconProperty(*window);
        return gold.find("_NET_WM_ICON(CARDINAL)") != std::string::npos && gold != before;
      },
      std::chrono::seconds(10)))
      << before.substr(0, 200) << " / " << gold.substr(0, 200);

  done = false;
  core::spawn([](WindowIconApplier& a, bool& d) -> core::Task<void> {
    co_await a.apply(WorkspaceIconPreset::onyx);
    d = true;
  }(applier, done));
  ASSERT_TRUE(iterateUntil([&] { return done; }));
  EXPECT_TRUE(
      iterateUntil([&] { return windowIconProperty(*window) != gold; }, std::chrono::seconds(10)));

  done = false;
  core::spawn([](WindowIconApplier& a, bool& d) -> core::Task<void> {
    co_await a.apply(WorkspaceIconPreset::classic);
    d = true;
  }(applier, done));
  ASSERT_TRUE(iterateUntil([&] { return done; }));
  EXPECT_EQ(window->get_icon_name(), "app.quorvel.desktop");
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
}  // namespace quorvel::services

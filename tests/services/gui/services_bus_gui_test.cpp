// The update banner over the accessibility bus: while it shows, a screen reader meets it as an
// alert named by its title with the version as its description (GTK 4.8 can put a role given to
// a derived class on the bus as a filler); while the window hides it, not at all.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>

#include <memory>
#include <string>

#include "core/build_settings.h"
#include "core/executor.h"
#include "gui/atspi_bus.h"
#include "gui/gui_support.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/fake_updater_controller.h"
#include "services/updates/gtk/desktop_update_notice.h"
#include "test_environment.h"

namespace quorvel::services {
namespace {

using testing::AtspiBus;
using testing::BusNode;

class ServicesBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::startGtk();
    if (testing::hasDisplay()) bus_ = std::make_unique<AtspiBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
    core::setMainExecutor(nullptr);
  }

  static inline std::unique_ptr<AtspiBus> bus_;
  core::TableBuildSettings settings_{
      {{std::string(core::setting::workspaceOrigin), "https://localhost:8443"},
       {std::string(core::setting::releaseFeedURL), "https://localhost:8443/api/releases/linux"},
       {std::string(core::setting::releaseSignerKey),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}};
  std::shared_ptr<FakeUpdaterController::Record> record_ =
      std::make_shared<FakeUpdaterController::Record>();
};

TEST_F(ServicesBusTest, TheBannerIsAnAlertNamedByItsNewsWhileItShows) {
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  Gtk::Overlay overlay;
  Gtk::Label workspace("Espacio de trabajo");
  overlay.set_child(workspace);
  DesktopUpdateNotice notice(updates, [] {});
  overlay.add_overlay(notice);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_title(GTK_WINDOW(window), "Prueba del aviso");
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 600);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(overlay.gobj()));
  gtk_window_present(GTK_WINDOW(window));
  ASSERT_TRUE(testing::focusWindow(GTK_WINDOW(window)));
  auto shown = bus_->window("Prueba del aviso");
  ASSERT_TRUE(shown) << bus_->problem();
  EXPECT_FALSE(testing::findFirst(*shown, [](const BusNode& n) {
    return n.name == "Una nueva versión de Quorvel";
  })) << testing::dump(*shown);

  ASSERT_TRUE(record_->delegate);
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(testing::iterateUntil([&] { return notice.shown(); }));
  const BusNode* banner = nullptr;
  for (int attempt = 0; attempt < 20 && !banner; ++attempt) {
    shown = bus_->window("Prueba del aviso");
    ASSERT_TRUE(shown);
    banner = testing::findFirst(*shown, [](const BusNode& n) { return n.role == "alert"; });
  }
  ASSERT_NE(banner, nullptr) << testing::dump(*shown);
  EXPECT_EQ(banner->name, "Una nueva versión de Quorvel");
  EXPECT_EQ(banner->description, "Versión 2.4.1");
  EXPECT_TRUE(testing::findFirst(*banner, [](const BusNode& n) {
    return n.role == "push button" && n.name == "Actualizar ahora";
  })) << testing::dump(*banner);

  // Hidden by the window (locked): out of the tree again.
  notice.set_visible(false);
  testing::iterateUntil([] { return false; }, std::chrono::seconds(1));
  shown = bus_->window("Prueba del aviso");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(testing::findFirst(*shown, [](const BusNode& n) { return n.role == "alert"; }))
      << testing::dump(*shown);
  gtk_window_set_child(GTK_WINDOW(window), nullptr);
  gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace quorvel::services

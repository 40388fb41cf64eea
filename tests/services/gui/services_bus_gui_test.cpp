// The device services' lines over the accessibility bus: the update banner is met as an alert
// named by its title with the version as its description (GTK 4.8 can put a role given to a
// derived class on the bus as a filler) while it shows, and not at all while the window hides
// it; the banner, the scanner's paste error and the appearance sheet's confirmation are heard
// as they show, although no screen reader has read them before.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "gui/atspi_bus.h"
#include "gui/gui_support.h"
#include "platform/gtk/accessible.h"
#include "services/appearance/fake_icon_applier.h"
#include "services/appearance/gtk/workspace_appearance_view.h"
#include "services/appearance/workspace_appearance_model.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/fake_updater_controller.h"
#include "services/updates/gtk/desktop_update_notice.h"
#include "test_environment.h"

namespace quorvel::services {
namespace {

using testing::AtspiBus;
using testing::BusEvent;
using testing::BusNode;
using testing::iterateUntil;

// Whether the bus reported `text` as the name or description of an element, or as its changed
// text: what a screen reader hears when a line shows.
bool reports(const BusEvent& event, const std::string& text) {
  const bool nameOrText =
      event.type.rfind("object:property-change:accessible-name", 0) == 0 ||
      event.type.rfind("object:property-change:accessible-description", 0) == 0 ||
      event.type.rfind("object:text-changed:insert", 0) == 0;
  return nameOrText && event.data == text;
}

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name() == Glib::ustring(name) && root.get_mapped()) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

// The windows have drawn what changed; the bus, read next, takes in every event sent until then.
void settle() {
  EXPECT_TRUE(testing::settleWindows());
}

// A window of plain GTK for a widget under test, closed with the test.
struct TestWindow {
  TestWindow(const char* title, Gtk::Widget& child) {
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 720);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(child.gobj()));
    gtk_window_present(GTK_WINDOW(window));
  }
  ~TestWindow() {
    gtk_window_set_child(GTK_WINDOW(window), nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  GtkWindow* get() const { return GTK_WINDOW(window); }

  GtkWidget* window = gtk_window_new();
};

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

  // Whether the bus reports `text` within the wait, from a control whose name begins with `from`.
  ::testing::AssertionResult hears(const std::string& text, const std::string& from = {},
                                   std::chrono::seconds limit = std::chrono::seconds(10)) {
    if (bus_->waitForEvent(
            [&](const BusEvent& e) { return reports(e, text) && e.name.rfind(from, 0) == 0; },
            limit)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the bus did not report \"" << text << "\""
                                         << (from.empty() ? "" : " from «" + from + "»")
                                         << testing::describeEvents(bus_->history());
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
  settle();
  shown = bus_->window("Prueba del aviso");
  ASSERT_TRUE(shown);
  EXPECT_FALSE(testing::findFirst(*shown, [](const BusNode& n) { return n.role == "alert"; }))
      << testing::dump(*shown);
  gtk_window_set_child(GTK_WINDOW(window), nullptr);
  gtk_window_destroy(GTK_WINDOW(window));
}

// The banner is heard as it shows: carried by the control with the keyboard while it shows, given
// back as it goes. An update found while the window hides the banner (locked, shielded) is not
// heard until the window shows it; each time it shows again it is heard again.
TEST_F(ServicesBusTest, TheBannerIsHeardEachTimeTheWindowShowsIt) {
  constexpr const char* title = "Prueba del aviso oído";
  constexpr const char* news = "Una nueva versión de Quorvel. Versión 2.4.1";
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  Gtk::Overlay overlay;
  Gtk::Button workspace("Espacio de trabajo");
  overlay.set_child(workspace);
  DesktopUpdateNotice notice(updates, [] {});
  overlay.add_overlay(notice);
  TestWindow window(title, overlay);
  ASSERT_TRUE(testing::focusWindow(window.get()));
  ASSERT_TRUE(workspace.grab_focus());
  ASSERT_TRUE(bus_->window(title)) << bus_->problem();

  // Found while the window hides it: nothing shows and nothing is heard.
  notice.set_visible(false);
  bus_->forgetEvents();
  ASSERT_TRUE(record_->delegate);
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  settle();
  EXPECT_FALSE(notice.shown());
  EXPECT_FALSE(hears(news, {}, std::chrono::seconds(2)));

  notice.set_visible(true);
  ASSERT_TRUE(iterateUntil([&] { return notice.shown(); }));
  EXPECT_TRUE(hears(news, "Espacio de trabajo"));
  // The whole window with the banner on it: every control named, the banner an alert line.
  const BusNode* banner = nullptr;
  std::optional<BusNode> shown;
  for (int attempt = 0; attempt < 20 && !banner; ++attempt) {
    shown = bus_->window(title);
    ASSERT_TRUE(shown);
    banner = testing::findFirst(*shown, [](const BusNode& n) { return n.role == "alert"; });
  }
  ASSERT_NE(banner, nullptr) << testing::dump(*shown);
  const auto faults = testing::busFaults(*shown);
  EXPECT_TRUE(faults.empty()) << faults.front() << "\n" << testing::dump(*shown);

  // Hidden by the window again (locked) and shown again (unlocked): heard again.
  notice.set_visible(false);
  settle();
  bus_->forgetEvents();
  notice.set_visible(true);
  ASSERT_TRUE(iterateUntil([&] { return notice.shown(); }));
  EXPECT_TRUE(hears(news, "Espacio de trabajo"));

  // "Más tarde": the control gets its own description back.
  bus_->forgetEvents();
  auto* later = findNamed(notice, "update-notice-later");
  ASSERT_NE(later, nullptr);
  g_signal_emit_by_name(later->gobj(), "clicked");
  EXPECT_TRUE(bus_->waitForEvent([](const BusEvent& e) {
    return e.type.rfind("object:property-change:accessible-description", 0) == 0 &&
           e.data.empty() && e.name == "Espacio de trabajo";
  })) << testing::describeEvents(bus_->history());
}

// The news is heard once from the control that has the keyboard, which is not what it is about:
// once the keyboard moves on, that control is read by its own hint again (also when the keyboard
// comes back, while the banner still shows), and the news is not heard again.
TEST_F(ServicesBusTest, TheBannersNewsLeavesTheControlAsTheKeyboardMovesOn) {
  constexpr const char* title = "Prueba del aviso y la pista";
  constexpr const char* news = "Una nueva versión de Quorvel. Versión 2.4.1";
  DesktopUpdates updates(settings_, FakeUpdaterController::factory(record_));
  updates.configure();
  Gtk::Overlay overlay;
  Gtk::Box row(Gtk::Orientation::HORIZONTAL, 6);
  Gtk::Button refresh("Actualizar despacho");
  platform::setAccessibleDescription(refresh, "Actualizar el despacho");
  Gtk::Button next("Opciones de la app");
  row.append(refresh);
  row.append(next);
  row.set_valign(Gtk::Align::START);
  overlay.set_child(row);
  DesktopUpdateNotice notice(updates, [] {});
  overlay.add_overlay(notice);
  TestWindow window(title, overlay);
  ASSERT_TRUE(testing::focusWindow(window.get()));
  ASSERT_TRUE(refresh.grab_focus());
  ASSERT_TRUE(bus_->window(title)) << bus_->problem();
  const auto described = [&](const std::string& name) -> std::string {
    auto shown = bus_->window(title);
    if (!shown) return "(no window)";
    const auto* node = testing::findFirst(
        *shown, [&](const BusNode& n) { return n.role == "push button" && n.name == name; });
    return node ? node->description : "(no " + name + ")";
  };
  EXPECT_EQ(described("Actualizar despacho"), "Actualizar el despacho");

  bus_->forgetEvents();
  ASSERT_TRUE(record_->delegate);
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  ASSERT_TRUE(iterateUntil([&] { return notice.shown(); }));
  EXPECT_TRUE(hears(news, "Actualizar despacho"));

  ASSERT_TRUE(next.grab_focus());
  EXPECT_TRUE(
      iterateUntil([&] { return described("Actualizar despacho") == "Actualizar el despacho"; },
                   std::chrono::seconds(10)))
      << described("Actualizar despacho");
  ASSERT_TRUE(refresh.grab_focus());
  ASSERT_TRUE(notice.shown());
  EXPECT_EQ(described("Actualizar despacho"), "Actualizar el despacho");
  EXPECT_EQ(described("Opciones de la app"), "");
  int heard = 0;
  for (const auto& event : bus_->history()) heard += reports(event, news);
  EXPECT_EQ(heard, 1) << testing::describeEvents(bus_->history());
}

// "Pegar del portapapeles" with nothing to paste: the error is heard from the button the keyboard
// is given back to, each time it shows.
TEST_F(ServicesBusTest, TheScannersPasteErrorIsHeard) {
  scanner::DocumentScannerView view(
      workspace::NativeScanRequest{"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", false},
      [](std::optional<workspace::NativeScanResult>) {});
  TestWindow window("Prueba del escáner", view);
  ASSERT_TRUE(testing::focusWindow(window.get()));
  ASSERT_TRUE(bus_->window("Prueba del escáner")) << bus_->problem();
  struct Case {
    const char* what;
    std::function<void()> copy;
  };
  const Case cases[] = {
      {"nothing copied", [&] { view.get_clipboard()->unset_content(); }},
      {"only text copied", [&] { view.get_clipboard()->set_text("solo texto"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.copy();
    auto* paste = dynamic_cast<Gtk::MenuButton*>(findNamed(view, "document-scan-paste"));
    ASSERT_NE(paste, nullptr);
    paste->popup();
    ASSERT_TRUE(iterateUntil([&] { return paste->get_popover()->get_mapped(); }));
    auto* pasteNow = findNamed(view, "document-scan-paste-now");
    ASSERT_NE(pasteNow, nullptr);
    ASSERT_TRUE(pasteNow->grab_focus());
    bus_->forgetEvents();
    g_signal_emit_by_name(pasteNow->gobj(), "clicked");
    EXPECT_TRUE(hears("No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo.",
                      "Pegar documento copiado"));
    ASSERT_TRUE(iterateUntil([&] { return !view.model().busy.get(); }));
  }
}

// The appearance sheet's first confirmation is heard from the card the keyboard is on.
TEST_F(ServicesBusTest, TheFirstAppearanceConfirmationIsHeard) {
  core::MemoryUserDefaults defaults;
  auto icon = std::make_shared<FakeIconApplier>();
  WorkspaceAppearanceModel model(defaults, icon, false);
  WorkspaceAppearanceView sheet(model, [] {});
  TestWindow window("Prueba de la apariencia", sheet);
  ASSERT_TRUE(iterateUntil([&] { return model.restored(); }));
  ASSERT_TRUE(testing::focusWindow(window.get()));
  ASSERT_TRUE(bus_->window("Prueba de la apariencia")) << bus_->problem();
  auto* gold = findNamed(sheet, "app-icon-gold");
  ASSERT_NE(gold, nullptr);
  ASSERT_TRUE(gold->grab_focus());
  settle();
  bus_->forgetEvents();
  testing::pressKeys("space");
  ASSERT_TRUE(iterateUntil([&] { return model.status.get() == "Icono dorado aplicado."; }));
  EXPECT_TRUE(hears("Icono dorado aplicado.", "Icono Dorado"));
}

}  // namespace
}  // namespace quorvel::services

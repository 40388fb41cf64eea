// The native surfaces outside the shell's toolbar and the native screens, as a screen reader
// reads them from the AT-SPI bus: the scanner sheet (empty, reviewing a document, its paste
// pop-over open), the appearance sheet, the updates sheet and the install window, the
// "Vista de consulta" sheet, and the protection and opening panels over the window. No control
// is nameless, read by a type or read twice over, and no alert is anything but a dialog.

#include <gdkmm/contentprovider.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "gui/atspi_bus.h"
#include "gui/bus_walk.h"
#include "gui/gui_support.h"
#include "platform/notifications/memory_notification_center.h"
#include "services/appearance/fake_icon_applier.h"
#include "services/appearance/gtk/workspace_appearance_view.h"
#include "services/scanner/gtk/document_scanner_view.h"
#include "services/scanner/scanner_fixtures.h"
#include "services/scanner/scanner_gui_support.h"
#include "services/updates/desktop_updates.h"
#include "services/updates/fake_updater_controller.h"
#include "services/updates/gtk/desktop_update_settings.h"
#include "services/updates/gtk/release_updater_gtk.h"
#include "test_environment.h"
#include "workspace/gtk/shell_alert_window.h"
#include "workspace/gtk/workspace_shell_view.h"
#include "workspace/notifications/native_workspace_notifications.h"
#include "workspace/window_fixture.h"

namespace quorvel::surfaces_bus {
namespace {

namespace gui = quorvel::testing;
using gui::AtspiBus;
using gui::BusEvent;
using gui::BusNode;
using gui::iterateUntil;

// The windows have drawn what changed; the bus, read next, takes in every event sent until then.
void settle() {
  EXPECT_TRUE(gui::settleWindows());
}

// The toplevel of this process with that widget name.
GtkWidget* windowNamed(const char* name) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = static_cast<GtkWidget*>(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (g_strcmp0(gtk_widget_get_name(window), name) == 0) return window;
  }
  return nullptr;
}

bool holds(const BusNode& root, const std::string& role, const std::string& name) {
  return gui::findFirst(root, [&](const BusNode& node) {
           return node.role == role && node.name == name;
         }) != nullptr;
}

bool focusIn(const BusEvent& event) {
  return event.type == "object:state-changed:focused" && event.detail1 == 1;
}

// Where the focus events took the keyboard, in order; the same control given the focus again
// (GTK does so when a window gets the keyboard back) counts once.
std::vector<std::string> focusMoves(const std::vector<BusEvent>& events) {
  std::vector<std::string> moves;
  for (const auto& event : events) {
    if (!focusIn(event)) continue;
    const std::string node = event.role + " «" + event.name + "»";
    if (moves.empty() || moves.back() != node) moves.push_back(node);
  }
  return moves;
}

// The controls that say they have the keyboard, in every window of the application.
std::vector<std::string> focusedNodes(const BusNode& application) {
  std::vector<std::string> nodes;
  for (const auto* node : gui::findAll(application, [](const BusNode& n) {
         return n.has("focused") && n.role != "frame" && n.role != "dialog";
       })) {
    nodes.push_back(node->role + " «" + node->name + "»");
  }
  return nodes;
}

class SurfacesBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    gui::startGtk();
    if (gui::hasDisplay()) bus_ = std::make_unique<AtspiBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(gui::hasDisplay());
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
    criticalsBefore_ = gui::loggedCriticals();
  }
  void TearDown() override {
    if (window_) {
      window_->unset_child();
      window_->destroy();
      window_.reset();
    }
    gui::drainMainLoop();
    if (!IsSkipped()) {
      EXPECT_EQ(gui::loggedCriticals(), criticalsBefore_);
    }
  }

  // A window that lets go of its content before it goes: declared after the content, it goes
  // first.
  struct Holder {
    std::unique_ptr<Gtk::Window> window = std::make_unique<Gtk::Window>();
    ~Holder() {
      window->unset_child();
      window->destroy();
      gui::drainMainLoop();
    }
  };

  // `content` alone in `holder`'s window titled `title`, shown and focused.
  static void show(Holder& holder, Gtk::Widget& content, const char* title, int width, int height) {
    holder.window->set_title(title);
    holder.window->set_default_size(width, height);
    holder.window->set_child(content);
    holder.window->present();
    ASSERT_TRUE(iterateUntil([&] { return content.get_mapped(); }));
    ASSERT_TRUE(gui::focusWindow(holder.window->gobj()));
    settle();
  }

  // The window titled `title` as the bus has it now.
  std::optional<BusNode> read(const std::string& title) {
    settle();
    return bus_->window(title);
  }

  static inline std::unique_ptr<AtspiBus> bus_;
  std::unique_ptr<Gtk::Window> window_;
  int criticalsBefore_ = 0;
};

TEST_F(SurfacesBusTest, TheScannerSheetEmptyReviewingAndWithItsPasteMenuOpen) {
  std::vector<std::optional<workspace::NativeScanResult>> completions;
  services::scanner::DocumentScannerView view(
      workspace::NativeScanRequest{"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", true},
      [&](std::optional<workspace::NativeScanResult> result) {
        completions.push_back(std::move(result));
      });
  Holder holder;
  ASSERT_NO_FATAL_FAILURE(show(holder, view, "Escáner", 760, 900));
  auto empty = read("Escáner");
  ASSERT_TRUE(empty) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*empty)) << "empty";
  EXPECT_TRUE(holds(*empty, "push button", "Abrir archivo")) << gui::dump(*empty);

  auto* paste = dynamic_cast<Gtk::MenuButton*>(gui::findNamed(view, "document-scan-paste"));
  ASSERT_NE(paste, nullptr);
  paste->popup();
  ASSERT_TRUE(iterateUntil([&] { return paste->get_popover()->get_mapped(); }));
  auto menu = read("Escáner");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(gui::readsEveryControl(*menu)) << "paste pop-over";
  EXPECT_TRUE(holds(*menu, "push button", "Pegar del portapapeles")) << gui::dump(*menu);
  paste->popdown();

  const auto png = gui::makeTextPng({"DOCUMENTO NACIONAL DE IDENTIDAD", "DNI 12345678Z"});
  view.get_clipboard()->set_content(
      Gdk::ContentProvider::create("image/png", Glib::Bytes::create(png.data(), png.size())));
  auto* pasteNow = gui::findNamed(view, "document-scan-paste-now");
  ASSERT_NE(pasteNow, nullptr);
  g_signal_emit_by_name(pasteNow->gobj(), "clicked");
  ASSERT_TRUE(iterateUntil([&] { return gui::readFinished(&view); }, std::chrono::seconds(60)));
  ASSERT_EQ(view.model().error.get(), "");
  auto* review = gui::findNamed(view, "document-scan-review");
  ASSERT_NE(review, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return review->is_drawable(); }));
  auto reviewing = read("Escáner");
  ASSERT_TRUE(reviewing);
  EXPECT_TRUE(gui::readsEveryControl(*reviewing)) << "reviewing";
  EXPECT_TRUE(gui::findFirst(*reviewing, [](const BusNode& node) {
    return node.hasText && node.text.find("12345678Z") != std::string::npos;
  })) << gui::dump(*reviewing);
}

TEST_F(SurfacesBusTest, TheAppearanceSheet) {
  core::setMainExecutor(nullptr);
  core::MemoryUserDefaults defaults;
  services::WorkspaceAppearanceModel model(defaults, std::make_shared<services::FakeIconApplier>(),
                                           false);
  services::WorkspaceAppearanceView sheet(model, [] {});
  Holder holder;
  ASSERT_NO_FATAL_FAILURE(show(holder, sheet, "Apariencia", 540, 720));
  ASSERT_TRUE(iterateUntil([&] { return model.restored(); }));
  auto shown = read("Apariencia");
  ASSERT_TRUE(shown) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*shown));
  EXPECT_TRUE(holds(*shown, "push button", "Listo")) << gui::dump(*shown);
}

// A preset chosen from the keyboard: the keyboard stays on its card while the icon changes (no
// move to "Listo" and back), and the card alone says it has it.
TEST_F(SurfacesBusTest, APresetChosenFromTheKeyboardKeepsItsCardFocused) {
  core::setMainExecutor(nullptr);
  core::MemoryUserDefaults defaults;
  services::WorkspaceAppearanceModel model(defaults, std::make_shared<services::FakeIconApplier>(),
                                           false);
  services::WorkspaceAppearanceView sheet(model, [] {});
  Holder holder;
  ASSERT_NO_FATAL_FAILURE(show(holder, sheet, "Apariencia", 540, 720));
  ASSERT_TRUE(iterateUntil([&] { return model.restored(); }));
  auto* gold = gui::findNamed(sheet, "app-icon-gold");
  ASSERT_NE(gold, nullptr);
  ASSERT_TRUE(gold->grab_focus());
  settle();
  bus_->forgetEvents();
  gui::pressKeys("space");
  ASSERT_TRUE(iterateUntil([&] {
    return model.selected.get() == services::WorkspaceIconPreset::gold && !model.changing.get();
  }));
  settle();
  const auto events = bus_->takeEvents();
  EXPECT_EQ(focusMoves(events), std::vector<std::string>{}) << gui::describeEvents(events);
  auto window = read("Apariencia");
  ASSERT_TRUE(window);
  EXPECT_EQ(focusedNodes(*window), std::vector<std::string>{"push button «Icono Dorado»"})
      << gui::dump(*window);
}

// "Pegar del portapapeles" with nothing copied, twice in a row: each time the menu closes and the
// keyboard goes back to the button that opened it, once, and stays there while the paste is
// tried and fails.
TEST_F(SurfacesBusTest, AFailedPasteGivesTheKeyboardBackToItsButtonOnce) {
  services::scanner::DocumentScannerView view(
      workspace::NativeScanRequest{"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", false},
      [](std::optional<workspace::NativeScanResult>) {});
  Holder holder;
  ASSERT_NO_FATAL_FAILURE(show(holder, view, "Escáner", 760, 900));
  auto* paste = dynamic_cast<Gtk::MenuButton*>(gui::findNamed(view, "document-scan-paste"));
  ASSERT_NE(paste, nullptr);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    view.get_clipboard()->unset_content();
    paste->popup();
    ASSERT_TRUE(iterateUntil([&] { return paste->get_popover()->get_mapped(); }));
    auto* pasteNow = gui::findNamed(view, "document-scan-paste-now");
    ASSERT_NE(pasteNow, nullptr);
    ASSERT_TRUE(pasteNow->grab_focus());
    settle();
    bus_->forgetEvents();
    gui::pressKeys("Return");
    ASSERT_TRUE(iterateUntil(
        [&] { return !view.model().busy.get() && !view.model().error.get().empty(); }));
    settle();
    const auto events = bus_->takeEvents();
    const auto moves = focusMoves(events);
    ASSERT_EQ(moves.size(), 1u) << gui::describeEvents(events);
    EXPECT_TRUE(moves[0].ends_with("«Pegar documento copiado»")) << moves[0];
    auto window = read("Escáner");
    ASSERT_TRUE(window);
    EXPECT_EQ(focusedNodes(*window), moves) << gui::dump(*window);
  }
}

class UpdatesBusTest : public SurfacesBusTest {
 protected:
  void SetUp() override {
    SurfacesBusTest::SetUp();
    core::setMainExecutor(nullptr);
  }
  core::TableBuildSettings settings_{
      {{std::string(core::setting::workspaceOrigin), "https://localhost:8443"},
       {std::string(core::setting::releaseFeedURL), "https://localhost:8443/api/releases/linux"},
       {std::string(core::setting::releaseSignerKey),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}};
  std::shared_ptr<services::FakeUpdaterController::Record> record_ =
      std::make_shared<services::FakeUpdaterController::Record>();
};

TEST_F(UpdatesBusTest, TheUpdatesSheetBeforeAndAfterACheck) {
  services::DesktopUpdates updates(settings_, services::FakeUpdaterController::factory(record_));
  services::DesktopUpdateSettings sheet(updates, [] {});
  Holder holder;
  ASSERT_NO_FATAL_FAILURE(show(holder, sheet, "Actualizaciones", 480, 300));
  // The start-up check finds nothing.
  ASSERT_TRUE(iterateUntil([&] { return record_->informationChecks == 1; }));
  record_->delegate->handleAbortedCheck(
      {std::string(services::updaterErrorDomain), services::noUpdateFoundCode});
  auto idle = read("Actualizaciones");
  ASSERT_TRUE(idle) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*idle)) << "before a check";
  EXPECT_EQ(gui::readByType(*idle), std::vector<std::string>{}) << gui::dump(*idle);
  EXPECT_TRUE(holds(*idle, "push button", "Buscar actualizaciones")) << gui::dump(*idle);

  auto* check = gui::findNamed(sheet, "update-settings-check");
  ASSERT_NE(check, nullptr);
  g_signal_emit_by_name(check->gobj(), "clicked");
  record_->delegate->handleFoundUpdate({"42", "2.4.1"});
  auto found = read("Actualizaciones");
  ASSERT_TRUE(found);
  EXPECT_TRUE(gui::readsEveryControl(*found, gui::MessageLines::allowed)) << "after a check";
}

TEST_F(UpdatesBusTest, TheInstallWindowWhileItDownloadsAndAfterAFailure) {
  auto driver = services::makeUpdateWindow(nullptr);
  driver->showDownloading({"42", "2.4.1"}, [] {});
  GtkWidget* window = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    window = windowNamed("release-updater");
    return window && gtk_widget_get_mapped(window) && gtk_widget_get_width(window) > 0;
  }));
  ASSERT_TRUE(gui::focusWindow(GTK_WINDOW(window)));
  const std::string title = gtk_window_get_title(GTK_WINDOW(window));
  auto downloading = read(title);
  ASSERT_TRUE(downloading) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*downloading)) << "downloading";
  EXPECT_EQ(gui::readByType(*downloading), std::vector<std::string>{}) << gui::dump(*downloading);
  EXPECT_TRUE(holds(*downloading, "push button", "Cancelar")) << gui::dump(*downloading);
  // A dialog read with its message (not a frame whose message is a label only).
  EXPECT_EQ(downloading->role, "dialog");
  EXPECT_EQ(downloading->name, "Quorvel");
  EXPECT_EQ(downloading->description, "Descargando e instalando Quorvel 2.4.1…");

  // The message changes in the open window: heard once, with the answer that takes the keyboard.
  bus_->forgetEvents();
  const std::string failure =
      "No se pudo instalar la actualización. Se conserva la versión actual.";
  driver->showInstallFailed(failure);
  auto failed = read(title);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(gui::readsEveryControl(*failed)) << "failed";
  EXPECT_EQ(failed->description, failure);
  const auto* focused = gui::focusedElement(*failed);
  ASSERT_NE(focused, nullptr) << gui::dump(*failed);
  EXPECT_EQ(focused->name, "Aceptar");
  int heard = 0;
  for (const auto& event : bus_->history()) {
    heard += event.type.rfind("object:property-change:accessible-description", 0) == 0 &&
             event.data == failure && event.name == "Aceptar";
  }
  EXPECT_EQ(heard, 1) << gui::describeEvents(bus_->history());
  gtk_widget_set_visible(window, FALSE);
}

// The shell's view over a scripted window: the panels over the workspace and the sheet that
// holds the native screens.
class ShellSurfacesBusTest : public SurfacesBusTest {
 protected:
  void TearDown() override {
    view_.reset();
    shell_.reset();
    SurfacesBusTest::TearDown();
  }

  workspace::FullWorkspaceModel& open() {
    auto& model = fx_.open();
    shell_ = std::make_unique<workspace::WorkspaceShell>(model, nullptr, workspace::ShellCommands{},
                                                         workspace::ShellServices{}, nullptr);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_title("Quorvel");
    window_->set_default_size(900, 700);
    workspace::ShellSheets sheets;
    sheets.nativeScreens = [](std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
      auto label = std::make_unique<Gtk::Label>("Inicio");
      label->set_size_request(320, 480);
      return label;
    };
    view_ = std::make_unique<workspace::WorkspaceShellView>(*window_, *shell_, std::move(sheets),
                                                            nullptr);
    window_->present();
    EXPECT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
    EXPECT_TRUE(gui::focusWindow(window_->gobj()));
    return model;
  }

  workspace::testing::WindowFixture fx_;
  std::unique_ptr<workspace::WorkspaceShell> shell_;
  std::unique_ptr<workspace::WorkspaceShellView> view_;
};

TEST_F(ShellSurfacesBusTest, TheOpeningPanelTheLockAndTheShield) {
  auto& model = open();
  model.opening = true;
  ASSERT_TRUE(iterateUntil([&] { return view_->openingPanel() != nullptr; }));
  auto opening = read("Quorvel");
  ASSERT_TRUE(opening) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*opening)) << "opening";

  model.opening = false;
  ASSERT_TRUE(iterateUntil([&] { return view_->openingPanel() == nullptr; }));
  fx_.lockCommand();
  auto locked = read("Quorvel");
  ASSERT_TRUE(locked);
  EXPECT_TRUE(gui::readsEveryControl(*locked)) << "locked";
  // The unlock button's mark, its progress while the check runs, and its mark again after a
  // failure: decoration the button's name says, never read by a toolkit type.
  const auto unlockReadByName = [](const BusNode& window, const std::string& name) {
    const auto* button = gui::findFirst(
        window, [&](const BusNode& n) { return n.role == "push button" && n.name == name; });
    if (!button) return ::testing::AssertionFailure() << "no button " << name;
    const auto types = gui::readByType(*button);
    if (types.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << types.front() << "\n" << gui::dump(*button);
  };
  EXPECT_TRUE(unlockReadByName(*locked, "Desbloquear despacho"));
  fx_.pressUnlock();
  auto checking = read("Quorvel");
  ASSERT_TRUE(checking);
  EXPECT_TRUE(unlockReadByName(*checking, "Comprobando acceso…"));
  fx_.answerOwner(workspace::testing::Answer::fails);
  ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() != nullptr; }));
  ASSERT_TRUE(view_->messageAlert()->press("Aceptar"));
  ASSERT_TRUE(iterateUntil([&] { return view_->messageAlert() == nullptr; }));
  auto failed = read("Quorvel");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(gui::readsEveryControl(*failed)) << "after a failed unlock";
  EXPECT_TRUE(unlockReadByName(*failed, "Desbloquear despacho"));
  fx_.pressUnlock();
  fx_.answerOwner(workspace::testing::Answer::yes);

  model.sceneBecameInactive();
  auto shielded = read("Quorvel");
  ASSERT_TRUE(shielded);
  EXPECT_TRUE(gui::readsEveryControl(*shielded)) << "shielded";
  model.sceneBecameActive();
}

TEST_F(ShellSurfacesBusTest, TheSheetOfTheNativeScreens) {
  auto& model = open();
  model.opening = false;
  shell_->showNative = true;
  ASSERT_TRUE(iterateUntil([&] { return view_->sheet(workspace::SheetKind::native) != nullptr; }));
  auto sheet = read("Vista de consulta");
  ASSERT_TRUE(sheet) << bus_->problem();
  EXPECT_TRUE(gui::readsEveryControl(*sheet));
  EXPECT_EQ(gui::readByType(*sheet), std::vector<std::string>{}) << gui::dump(*sheet);
  EXPECT_TRUE(holds(*sheet, "push button", "Volver al despacho completo")) << gui::dump(*sheet);
  shell_->showNative = false;
  ASSERT_TRUE(iterateUntil([&] { return view_->sheet(workspace::SheetKind::native) == nullptr; }));
}

}  // namespace
}  // namespace quorvel::surfaces_bus

namespace quorvel::surfaces_bus {
namespace {

class MenuFocusBusTest : public SurfacesBusTest {
 protected:
  void TearDown() override {
    view_.reset();
    shell_.reset();
    SurfacesBusTest::TearDown();
  }

  void open() {
    auto& model = fx_.open();
    model.opening = false;
    notifications_ =
        std::make_unique<workspace::NativeWorkspaceNotifications>(center_, core::systemClock());
    workspace::ShellCommands commands;
    commands.resetWorkspaceSession = []() -> core::Task<void> { co_return; };
    commands.syncRemoteNotifications = []() -> core::Task<void> { co_return; };
    commands.navigateBack = [] {};
    commands.navigateForward = [] {};
    commands.reloadWorkspace = [] {};
    shell_ = std::make_unique<workspace::WorkspaceShell>(
        model, nullptr, commands, workspace::ShellServices{}, notifications_.get());
    window_ = std::make_unique<Gtk::Window>();
    window_->set_title("Quorvel");
    window_->set_default_size(900, 700);
    workspace::ShellSheets sheets;
    sheets.nativeScreens = [](std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
      auto box = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
      box->append(*Gtk::make_managed<Gtk::Button>("Hoy"));
      box->set_size_request(320, 480);
      return box;
    };
    sheets.appearance = [this](std::function<void()> dismiss) -> std::unique_ptr<Gtk::Widget> {
      return std::make_unique<services::WorkspaceAppearanceView>(appearance_, dismiss);
    };
    sheets.updateSettings = [this](std::function<void()> dismiss) -> std::unique_ptr<Gtk::Widget> {
      return std::make_unique<services::DesktopUpdateSettings>(updates_, dismiss);
    };
    view_ = std::make_unique<workspace::WorkspaceShellView>(*window_, *shell_, std::move(sheets),
                                                            nullptr);
    window_->present();
    EXPECT_TRUE(iterateUntil([&] { return window_->get_mapped(); }));
    EXPECT_TRUE(gui::focusWindow(window_->gobj()));
  }

  workspace::testing::WindowFixture fx_;
  std::shared_ptr<platform::MemoryNotificationCenter> center_ =
      std::make_shared<platform::MemoryNotificationCenter>();
  std::unique_ptr<workspace::NativeWorkspaceNotifications> notifications_;
  core::MemoryUserDefaults defaults_;
  services::WorkspaceAppearanceModel appearance_{
      defaults_, std::make_shared<services::FakeIconApplier>(), false};
  core::TableBuildSettings settings_{
      {{std::string(core::setting::workspaceOrigin), "https://localhost:8443"},
       {std::string(core::setting::releaseFeedURL), "https://localhost:8443/api/releases/linux"},
       {std::string(core::setting::releaseSignerKey),
        "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}}};
  std::shared_ptr<services::FakeUpdaterController::Record> record_ =
      std::make_shared<services::FakeUpdaterController::Record>();
  services::DesktopUpdates updates_{settings_, services::FakeUpdaterController::factory(record_)};
  std::unique_ptr<workspace::WorkspaceShell> shell_;
  std::unique_ptr<workspace::WorkspaceShellView> view_;
};

GtkWidget* menuEntry(GtkWidget* root, const std::string& text) {
  if (!root) return nullptr;
  if (std::string(G_OBJECT_TYPE_NAME(root)) == "GtkModelButton") {
    gchar* shown = nullptr;
    g_object_get(root, "text", &shown, nullptr);
    const bool match = shown && text == shown;
    g_free(shown);
    if (match) return root;
  }
  for (auto* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto* found = menuEntry(child, text)) return found;
  }
  return nullptr;
}

Gtk::Window* shownOver(Gtk::Window& main) {
  for (auto* w : Gtk::Window::list_toplevels()) {
    if (w != &main && w->get_visible() && w->get_transient_for() == &main) return w;
  }
  return nullptr;
}

// Each item of the options menu that opens a sheet or an alert, chosen from the keyboard: the
// menu closes and gives the keyboard to its button, then the sheet or alert takes it, one move
// each, on named controls; one control has the keyboard then. Closed with Escape, the keyboard
// is back on the menu's button, which says so.
TEST_F(MenuFocusBusTest, WhatTheMenuOpensTakesTheKeyboardFromItsButtonAndGivesItBack) {
  open();
  const std::string button = "push button «Opciones de la app»";
  struct Case {
    std::string submenu;
    std::string item;
    std::vector<std::string> takes;  // the control the sheet or alert focuses (names it has)
  };
  const std::vector<Case> cases{
      {"Más opciones", "Cerrar sesión aquí", {"push button «Cancelar»"}},
      {"Más opciones", "Vista de consulta", {"push button «Hoy»"}},
      {"", "Apariencia", {"push button «Listo»"}},
      // The check starts as the sheet shows: the button is renamed while it runs.
      {"",
       "Actualizaciones",
       {"push button «Buscar actualizaciones»", "push button «Comprobando…»"}},
      {"", "Notificaciones", {"push button «Aceptar»"}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.item);
    ASSERT_TRUE(gui::focusWindow(window_->gobj()));
    view_->optionsButton().popup();
    auto* menu = view_->optionsButton().get_popover();
    ASSERT_TRUE(iterateUntil([&] { return menu->get_mapped(); }));
    if (!row.submenu.empty()) {
      GtkWidget* entry = menuEntry(GTK_WIDGET(menu->gobj()), row.submenu);
      ASSERT_NE(entry, nullptr);
      g_signal_emit_by_name(entry, "clicked");
    }
    auto* item = view_->menuItem(row.item);
    ASSERT_TRUE(item);
    ASSERT_TRUE(iterateUntil([&] { return item->get_mapped(); }));
    ASSERT_TRUE(item->grab_focus());
    settle();
    bus_->forgetEvents();
    // As Return on the item does.
    item->activate();
    Gtk::Window* opened = nullptr;
    ASSERT_TRUE(iterateUntil([&] {
      fx_.h.executor->runUntilIdle();
      return (opened = shownOver(*window_)) != nullptr;
    }));
    // A desktop's window manager gives the new window the keyboard; Xvfb has none.
    ASSERT_TRUE(gui::focusWindow(opened->gobj()));
    const auto taken = [&](const BusEvent& e) {
      return focusIn(e) && std::find(row.takes.begin(), row.takes.end(),
                                     e.role + " «" + e.name + "»") != row.takes.end();
    };
    ASSERT_TRUE(bus_->waitForEvent(taken)) << gui::describeEvents(bus_->history());
    settle();
    auto events = bus_->takeEvents();
    for (const auto& event : events) {
      if (focusIn(event)) {
        EXPECT_NE(event.name, "") << gui::describe(event);
      }
    }
    auto moves = focusMoves(events);
    ASSERT_EQ(moves.size(), 2u) << gui::describeEvents(events);
    EXPECT_EQ(moves[0], button) << gui::describeEvents(events);
    EXPECT_THAT(row.takes, ::testing::Contains(moves[1])) << gui::describeEvents(events);
    auto application = bus_->application();
    ASSERT_TRUE(application);
    EXPECT_EQ(focusedNodes(*application), std::vector<std::string>{moves[1]})
        << gui::dump(*application);

    bus_->forgetEvents();
    gui::pressKeys("Escape");
    ASSERT_TRUE(iterateUntil([&] { return shownOver(*window_) == nullptr; }));
    // The window manager gives the main window the keyboard back.
    ASSERT_TRUE(gui::focusWindow(window_->gobj()));
    EXPECT_TRUE(bus_->waitForEvent([&](const BusEvent& e) {
      return focusIn(e) && e.role + " «" + e.name + "»" == button;
    })) << gui::describeEvents(bus_->history());
    application = bus_->application();
    ASSERT_TRUE(application);
    EXPECT_EQ(focusedNodes(*application), std::vector<std::string>{button})
        << gui::dump(*application);
  }
}

// "Atrás" pressed back to the first page turns disabled: the keyboard goes to "Adelante", the
// way back, with its focus event, rather than to nowhere.
TEST_F(MenuFocusBusTest, AtrasTurnedDisabledGivesTheKeyboardToAdelante) {
  open();
  auto& model = fx_.model();
  model.canGoBack = true;
  model.canGoForward = false;
  ASSERT_TRUE(iterateUntil([&] { return view_->backButton().is_sensitive(); }));
  ASSERT_TRUE(view_->backButton().grab_focus());
  settle();
  bus_->forgetEvents();
  // The page went back to the first one.
  model.canGoBack = false;
  model.canGoForward = true;
  EXPECT_TRUE(bus_->waitForEvent([](const BusEvent& e) {
    return focusIn(e) && e.name == "Adelante";
  })) << gui::describeEvents(bus_->history());
  settle();
  EXPECT_EQ(focusMoves(bus_->takeEvents()), std::vector<std::string>{"push button «Adelante»"});
  auto application = bus_->application();
  ASSERT_TRUE(application);
  EXPECT_EQ(focusedNodes(*application), std::vector<std::string>{"push button «Adelante»"});
}

}  // namespace
}  // namespace quorvel::surfaces_bus

// The native sign-in, lock and new-task screens as a screen reader and a keyboard-only user meet
// them, read from the AT-SPI bus: every control named, Return submits the fields, and each
// failure line is reported on the bus the first time it shows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "app/gtk/screens/new_task_sheet.h"
#include "app/gtk/screens/root_view.h"
#include "gui/atspi_bus.h"
#include "gui/gui_support.h"
#include "gui/standin_store.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"

namespace quorvel::app {
namespace {

using testing::AtspiBus;
using testing::BusEvent;
using testing::BusNode;
using testing::iterateUntil;
namespace demo = standin::demo;

constexpr const char* windowTitle = "Pantallas nativas";

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (!root) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// Whether the bus reported `text` as the name or description of an element, or as its changed
// text: what a screen reader hears when a line shows.
bool reports(const BusEvent& event, const std::string& text) {
  const bool nameOrText =
      event.type.rfind("object:property-change:accessible-name", 0) == 0 ||
      event.type.rfind("object:property-change:accessible-description", 0) == 0 ||
      event.type.rfind("object:text-changed:insert", 0) == 0;
  return nameOrText && event.data == text;
}

class NativeBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing::startGtk();
    if (testing::hasDisplay()) bus_ = std::make_unique<AtspiBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
    server_ = std::make_unique<testing::StandinServer>();
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = testing::makeStandinStore(*server_, deviceOwner_);
    criticals_ = testing::loggedCriticals();
  }

  void TearDown() override {
    sheet_.reset();
    window_.reset();
    root_.reset();
    testing::drainMainLoop();
    if (!IsSkipped()) {
      EXPECT_EQ(testing::loggedCriticals(), criticals_);
    }
  }

  void show() {
    ScreenEnvironment environment;
    environment.links = SiteLinks{server_->origin(), "https://quorvel.es", "privacidad@quorvel.es"};
    root_ = std::make_unique<RootView>(
        store_, [] {}, std::move(environment));
    window_ = std::make_unique<testing::ShownWindow>(GTK_WIDGET(root_->gobj()), 1000, 760);
    gtk_window_set_title(window(), windowTitle);
    ASSERT_TRUE(testing::focusWindow(window()));
  }

  GtkWindow* window() { return GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(root_->gobj()))); }
  GtkWidget* named(const std::string& name) { return findNamed(GTK_WIDGET(root_->gobj()), name); }
  bool waitFor(const std::string& name) {
    return iterateUntil([&] { return named(name) != nullptr; }, std::chrono::seconds(30));
  }

  // Types into `field` and presses Return there, from the keyboard.
  void typeAndReturn(const std::string& field, const std::string& text) {
    GtkWidget* widget = named(field);
    ASSERT_NE(widget, nullptr) << field;
    gtk_editable_set_text(GTK_EDITABLE(widget), text.c_str());
    ASSERT_TRUE(testing::focusWindow(window()));
    ASSERT_TRUE(gtk_widget_grab_focus(widget));
    testing::drainMainLoop();
    testing::pressKeys("Return");
  }

  ::testing::AssertionResult hears(const std::string& text) {
    if (bus_->waitForEvent([&](const BusEvent& e) { return reports(e, text); })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the bus did not report \"" << text << "\""
                                         << testing::describeEvents(bus_->history());
  }

  ::testing::AssertionResult noFaults() {
    auto shown = bus_->window(windowTitle);
    if (!shown) return ::testing::AssertionFailure() << "the window is not on the bus";
    const auto faults = testing::busFaults(*shown);
    if (faults.empty()) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    for (const auto& fault : faults) failure << "\n  " << fault;
    return failure << "\n" << testing::dump(*shown);
  }

  static inline std::unique_ptr<AtspiBus> bus_;
  std::unique_ptr<testing::StandinServer> server_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<RootView> root_;
  std::unique_ptr<testing::ShownWindow> window_;
  std::unique_ptr<Gtk::Window> sheet_;
  int criticals_ = 0;
};

// Sign-in from the keyboard: Return in the password and in the code field submits, and the
// first failure of the screen is heard as it shows.
TEST_F(NativeBusTest, ReturnSubmitsTheSignInAndTheFirstFailureIsHeard) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  EXPECT_TRUE(noFaults());

  gtk_editable_set_text(GTK_EDITABLE(named("login-email")), std::string(demo::demoEmail).c_str());
  bus_->forgetEvents();
  typeAndReturn("login-password", "no-es-la-clave");
  ASSERT_TRUE(waitFor("login-error"));
  EXPECT_TRUE(
      hears("No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la "
            "web."));

  ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
  typeAndReturn("login-password", std::string(demo::password));
  ASSERT_TRUE(waitFor("login-code"));
  EXPECT_TRUE(noFaults());
  ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
  typeAndReturn("login-code", testing::demoCodeNow());
  ASSERT_TRUE(waitFor("native-workspace"));
}

// The lock's failure line is heard the first time it shows; the lock screen's controls are
// named.
TEST_F(NativeBusTest, TheLocksFailureIsHeardWhenItFirstShows) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  gtk_editable_set_text(GTK_EDITABLE(named("login-email")), std::string(demo::demoEmail).c_str());
  typeAndReturn("login-password", std::string(demo::password));
  ASSERT_TRUE(waitFor("login-code"));
  typeAndReturn("login-code", testing::demoCodeNow());
  ASSERT_TRUE(waitFor("native-workspace"));

  store_->locked = true;
  ASSERT_TRUE(waitFor("lock-screen"));
  EXPECT_TRUE(noFaults());
  bus_->forgetEvents();
  deviceOwner_->script(platform::DeviceOwnerResult::failed("huella no reconocida"));
  g_signal_emit_by_name(named("unlock"), "clicked");
  ASSERT_TRUE(waitFor("lock-message"));
  EXPECT_TRUE(hears("No se pudo desbloquear. Puedes volver a iniciar sesión."));
}

// "Nueva tarea" opens with the keyboard in its title, and a failed save is heard.
TEST_F(NativeBusTest, NewTaskTakesTheTitleFromTheKeyboardAndItsSaveFailureIsHeard) {
  show();
  sheet_ = makeNewTaskSheet(store_, std::nullopt, Glib::wrap(window(), false), [] {});
  ASSERT_TRUE(sheet_);
  ASSERT_TRUE(testing::focusWindow(sheet_->gobj()));
  GtkWidget* title = findNamed(GTK_WIDGET(sheet_->gobj()), "new-task-title");
  ASSERT_NE(title, nullptr);
  // Typing right after it opens lands in the title.
  testing::pressKeys("a");
  ASSERT_TRUE(
      iterateUntil([&] { return gtk_editable_get_text(GTK_EDITABLE(title)) == std::string("a"); },
                   std::chrono::seconds(5)))
      << "typed into " << gtk_editable_get_text(GTK_EDITABLE(title));

  // Nobody is signed in: the save fails.
  bus_->forgetEvents();
  testing::pressKeys("Return");
  ASSERT_TRUE(iterateUntil(
      [&] { return findNamed(GTK_WIDGET(sheet_->gobj()), "new-task-error") != nullptr; }));
  EXPECT_TRUE(hears(
      "No se pudo confirmar el guardado. Actualiza las tareas antes de volver a intentarlo."));
}

// The labels' texts under `root`'s widgets named `name`, in order.
void labelTexts(GtkWidget* root, const std::string& name, bool inside,
                std::vector<std::string>& texts) {
  const bool here = inside || name == gtk_widget_get_name(root);
  if (here && GTK_IS_LABEL(root)) {
    const std::string text = gtk_label_get_text(GTK_LABEL(root));
    if (!text.empty()) texts.push_back(text);
  }
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    labelTexts(child, name, here, texts);
  }
}

// Behind the privacy shield a screen reader, or any program reading the bus, meets the shield
// alone: neither the firm's name nor a record of today's list, as while locked.
TEST_F(NativeBusTest, BehindTheShieldTheFirmsScreensAreOffTheBus) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  gtk_editable_set_text(GTK_EDITABLE(named("login-email")), std::string(demo::demoEmail).c_str());
  typeAndReturn("login-password", std::string(demo::password));
  ASSERT_TRUE(waitFor("login-code"));
  typeAndReturn("login-code", testing::demoCodeNow());
  ASSERT_TRUE(waitFor("native-workspace"));
  ASSERT_TRUE(waitFor("today-row"));
  ASSERT_TRUE(store_->currentFirm());
  std::vector<std::string> firmTexts{store_->currentFirm()->name};
  labelTexts(GTK_WIDGET(root_->gobj()), "today-row", false, firmTexts);
  ASSERT_GE(firmTexts.size(), 2u) << "no record in today's list";
  const auto readsFirmText = [&](const BusNode& node) {
    for (const auto& text : firmTexts) {
      if (node.name == text || node.text == text) return true;
    }
    return false;
  };
  // Whether the window, read anew from the bus, holds a text of the firm's.
  const auto busReadsTheFirm = [&] {
    const auto shown = bus_->window(windowTitle);
    return shown && findFirst(*shown, readsFirmText) != nullptr;
  };
  const auto busReadsTheShield = [&] {
    const auto shown = bus_->window(windowTitle);
    return shown && findFirst(*shown, [](const BusNode& node) {
                      return node.name == "Despacho protegido" || node.text == "Despacho protegido";
                    }) != nullptr;
  };
  ASSERT_TRUE(iterateUntil(busReadsTheFirm, std::chrono::seconds(20)));

  // The application went inactive.
  store_->privacyShield = true;
  ASSERT_TRUE(waitFor("privacy-shield"));
  if (!iterateUntil([&] { return !busReadsTheFirm(); }, std::chrono::seconds(20))) {
    const auto shown = bus_->window(windowTitle);
    ADD_FAILURE() << "the bus still reads the firm behind the shield:\n"
                  << (shown ? testing::dump(*shown) : std::string());
  }
  EXPECT_TRUE(busReadsTheShield());

  // Back: the screens are read again.
  store_->privacyShield = false;
  EXPECT_TRUE(iterateUntil(busReadsTheFirm, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace quorvel::app

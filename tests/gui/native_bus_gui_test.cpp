// The native sign-in, lock and new-task screens as a screen reader and a keyboard-only user meet
// them, read from the AT-SPI bus: every control named, Return submits the fields, and each
// failure line is reported on the bus the first time it shows.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/gtk/screens/login_view.h"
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

// How many characters a field holds, whatever it hands out.
guint typedLength(GtkWidget* field) {
  GtkEditable* text = gtk_editable_get_delegate(GTK_EDITABLE(field));
  return gtk_entry_buffer_get_length(gtk_text_get_buffer(GTK_TEXT(text)));
}

std::string bullets(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += "\u25CF";
  return text;
}

// The firm's password never reaches the accessibility bus: typed, refused, typed again and
// accepted, the field's events and its text carry bullets only (one inserted for each key), and
// no event of the application carries either password.
TEST_F(NativeBusTest, TheSignInPasswordStaysOffTheBus) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  gtk_editable_set_text(GTK_EDITABLE(named("login-email")), std::string(demo::demoEmail).c_str());
  GtkWidget* field = named("login-password");
  ASSERT_NE(field, nullptr);
  const std::string wrong = "no-es-la-clave";
  const std::string right(demo::password);
  const auto fieldOnTheBus = [&]() -> std::optional<BusNode> {
    auto shown = bus_->window(windowTitle);
    if (!shown) return std::nullopt;
    const auto* node =
        testing::findFirst(*shown, [](const BusNode& n) { return n.role == "password text"; });
    if (!node) return std::nullopt;
    return *node;
  };
  bus_->forgetEvents();

  for (const auto& password : {wrong, right}) {
    ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get() && typedLength(field) == 0; }));
    ASSERT_TRUE(testing::focusWindow(window()));
    ASSERT_TRUE(gtk_widget_grab_focus(field));
    // As a screen reader does on the focus: GTK reports the changes of what has been read.
    ASSERT_TRUE(fieldOnTheBus());
    testing::typeKeys(password);
    ASSERT_TRUE(iterateUntil([&] { return typedLength(field) == password.size(); },
                             std::chrono::seconds(20)))
        << typedLength(field);
    const auto node = fieldOnTheBus();
    ASSERT_TRUE(node) << testing::dump(*bus_->window(windowTitle));
    EXPECT_EQ(node->name, "Contraseña");
    EXPECT_EQ(node->text, bullets(password.size()));
    testing::pressKeys("Return");
    // The sign-in empties the field when it returns: the deletion is heard as bullets too.
    EXPECT_TRUE(bus_->waitForEvent(
        [&](const BusEvent& e) {
          return e.type == "object:text-changed:delete" && e.role == "password text" &&
                 e.data == bullets(password.size());
        },
        std::chrono::seconds(30)))
        << testing::describeEvents(bus_->history());
  }
  ASSERT_TRUE(waitFor("login-code"));

  int inserted = 0;
  for (const auto& event : bus_->history()) {
    for (const auto& password : {wrong, right}) {
      for (const auto* carried : {&event.data, &event.name, &event.description}) {
        EXPECT_EQ(carried->find(password), std::string::npos) << testing::describe(event);
      }
    }
    if (event.role != "password text" || event.type.rfind("object:text-changed:", 0) != 0) continue;
    BusNode carried;
    carried.text = event.data;
    EXPECT_FALSE(testing::readsTypedText(carried)) << testing::describe(event);
    if (event.type == "object:text-changed:insert") {
      EXPECT_EQ(event.data, "\u25CF") << testing::describe(event);
      ++inserted;
    }
  }
  EXPECT_EQ(inserted, static_cast<int>(wrong.size() + right.size()))
      << testing::describeEvents(bus_->history());
}

// GTK's reveal icon still shows the password: while shown, the field draws and reads it as
// typed (the user chose to show it); hidden again, it hands out bullets.
TEST_F(NativeBusTest, TheSignInPasswordShowsWhileRevealed) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  GtkWidget* field = named("login-password");
  ASSERT_NE(field, nullptr);
  ASSERT_TRUE(gtk_widget_grab_focus(field));
  testing::typeKeys("clave7");
  ASSERT_TRUE(iterateUntil([&] { return typedLength(field) == 6; }, std::chrono::seconds(20)));
  EXPECT_EQ(std::string(gtk_editable_get_text(GTK_EDITABLE(field))), bullets(6));
  GtkWidget* eye = nullptr;
  for (auto* part = gtk_widget_get_first_child(field); part;
       part = gtk_widget_get_next_sibling(part))
    if (GTK_IS_IMAGE(part) && gtk_widget_get_mapped(part)) eye = part;
  ASSERT_NE(eye, nullptr);
  const auto click = [&] {
    testing::raiseWindow(window());
    testing::movePointerTo(eye, gtk_widget_get_width(eye) / 2.0, gtk_widget_get_height(eye) / 2.0);
    testing::pressPointer();
    testing::releasePointer();
  };
  const auto busText = [&]() -> std::string {
    auto shown = bus_->window(windowTitle);
    if (!shown) return "(no window)";
    const auto* node =
        testing::findFirst(*shown, [](const BusNode& n) { return n.role == "password text"; });
    return node ? node->text : "(no field)";
  };

  click();
  ASSERT_TRUE(iterateUntil(
      [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(field))) == "clave7"; },
      std::chrono::seconds(10)))
      << gtk_editable_get_text(GTK_EDITABLE(field));
  EXPECT_EQ(busText(), "clave7");
  testing::saveWidgetScreenshot(GTK_WIDGET(window()), "sign-in-password-revealed");
  // Typed while shown, the text stays as typed; the model has it all.
  testing::typeKeys("x");
  ASSERT_TRUE(iterateUntil([&] { return typedLength(field) == 7; }, std::chrono::seconds(10)));
  auto* login = dynamic_cast<LoginView*>(root_->screen());
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->model().password.get(), "clave7x");

  click();
  ASSERT_TRUE(iterateUntil(
      [&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(field))) == bullets(7); },
      std::chrono::seconds(10)))
      << gtk_editable_get_text(GTK_EDITABLE(field));
  EXPECT_EQ(busText(), bullets(7));
}

// A failure is heard once, as it shows: the keys typed while it stays send it again neither as
// the field's description nor as the error line's name, in the credentials and in the code step.
TEST_F(NativeBusTest, AFailureIsHeardOnceWhileItStays) {
  show();
  ASSERT_TRUE(waitFor("login-screen"));
  gtk_editable_set_text(GTK_EDITABLE(named("login-email")), std::string(demo::demoEmail).c_str());
  struct Step {
    const char* field;
    std::string submitted;
    std::string typedAfter;
    std::string heard;
  };
  const Step steps[] = {
      {"login-password", "no-es-la-clave", "otra-clave-13",
       "No se pudo iniciar sesión. Revisa tus datos o utiliza la recuperación de cuenta en la "
       "web."},
      {"login-code", "000000", "12345",
       "No se pudo verificar el código. Comprueba el código actual de tu autenticador."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.field);
    if (std::string(step.field) == "login-code") {
      typeAndReturn("login-password", std::string(demo::password));
      ASSERT_TRUE(waitFor("login-code"));
    }
    ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
    bus_->forgetEvents();
    typeAndReturn(step.field, step.submitted);
    ASSERT_TRUE(hears(step.heard));
    ASSERT_TRUE(iterateUntil([&] { return !store_->busy.get(); }));
    // What the failure sends as it shows: the line's name and the field's description, once.
    const auto carries = [](const BusEvent& e) {
      return e.type.rfind("object:property-change:accessible-name", 0) == 0 ||
             e.type.rfind("object:property-change:accessible-description", 0) == 0;
    };
    // (GTK reports no name for a line a screen reader has not read yet: the first time, only
    // the field's description.)
    std::map<std::string, int> sent;
    for (const auto& event : bus_->history()) {
      if (carries(event) && event.data == step.heard) ++sent[event.type + " " + event.role];
    }
    EXPECT_FALSE(sent.empty()) << testing::describeEvents(bus_->history());
    for (const auto& [what, times] : sent) EXPECT_EQ(times, 1) << what;

    const size_t before = bus_->history().size();
    GtkWidget* field = named(step.field);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(gtk_widget_grab_focus(field));
    testing::typeKeys(step.typedAfter);
    const auto inserted = [&] {
      size_t count = 0;
      const auto& events = bus_->history();
      for (size_t i = before; i < events.size(); ++i)
        count += events[i].type == "object:text-changed:insert";
      return count;
    };
    ASSERT_TRUE(iterateUntil([&] { return inserted() >= step.typedAfter.size(); },
                             std::chrono::seconds(30)))
        << testing::describeEvents(bus_->history());
    EXPECT_TRUE(named("login-error")) << "the failure no longer shows";
    const auto& events = bus_->history();
    for (size_t i = before; i < events.size(); ++i) {
      EXPECT_FALSE(carries(events[i])) << testing::describe(events[i]);
    }
  }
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

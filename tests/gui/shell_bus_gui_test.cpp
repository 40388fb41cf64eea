// The window's shell as a screen reader and a keyboard-only user meet it, read from the AT-SPI
// bus: the toolbar and options menu named, every alert a dialog read with its message and its
// answer focused, and the keyboard back on a shown control of the window whenever an alert,
// sheet or pop-over goes.

#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/atspi_bus.h"
#include "gui/focus_events.h"
#include "gui/gui_support.h"
#include "gui/window_test_support.h"
#include "platform/device_auth/gtk/owner_prompt_window.h"
#include "platform/gtk/accessible.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/gtk/shell_alert_window.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using testing::AtspiBus;
using testing::BusEvent;
using testing::BusNode;
using testing::iterateUntil;

class NoOpener final : public workspace::ExternalOpener {
 public:
  void open(const std::string&, std::function<void()>) override {}
};

class ShellBusTest : public testing::StandinSuiteTest {
 protected:
  static void SetUpTestSuite() {
    StandinSuiteTest::SetUpTestSuite();
    if (testing::hasDisplay()) bus_ = std::make_unique<AtspiBus>();
  }
  static void TearDownTestSuite() {
    bus_.reset();
    StandinSuiteTest::TearDownTestSuite();
  }

  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_);
  }

  void openWindow(workspace::ShellSheets sheets = {}) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string app =
        "app.quorvel.desktop.shellbus-" + std::to_string(getpid()) + "." + info->name();
    settings_ = testing::windowSettings(server_->origin(), app, "group.app.quorvel.widgets");
    auto environment = testing::windowEnvironment(settings_);
    environment.externalOpener = std::make_shared<NoOpener>();
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment), nullptr, std::move(sheets));
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    refocus();
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  workspace::WorkspaceShellView& view() { return window_->shellView(); }

  // Xvfb has no window manager to give the window the keyboard back when a window over it goes;
  // a desktop's does.
  void refocus() {
    EXPECT_TRUE(testing::focusWindow(window_->gobj()));
    iterateUntil([&] { return !model().shielded.get(); }, std::chrono::seconds(5));
  }

  void evaluate(const std::string& script) {
    bool done = false;
    model().web.get()->evaluateJavaScript(
        script,
        core::OnceCallback<workspace::JavaScriptResult>(
            [&done](workspace::JavaScriptResult) { done = true; }, workspace::JavaScriptResult{}));
    iterateUntil([&] { return done; });
  }

  // The main window on the bus: the frame of this test's window.
  std::optional<BusNode> mainWindow() {
    return bus_->window([](const BusNode& node) { return node.role == "frame"; });
  }

  // The focused control of the main window as GTK has it: shown, enabled, in the window.
  ::testing::AssertionResult keyboardOnAShownControl() {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_->gobj()));
    if (!focus) return ::testing::AssertionFailure() << "nothing has the keyboard";
    if (!gtk_widget_get_mapped(focus) || !gtk_widget_is_sensitive(focus)) {
      return ::testing::AssertionFailure()
             << G_OBJECT_TYPE_NAME(focus) << " #" << gtk_widget_get_name(focus)
             << " has the keyboard but is not shown or not enabled";
    }
    return ::testing::AssertionSuccess();
  }

  static inline std::unique_ptr<AtspiBus> bus_;
  std::shared_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> window_;
  int criticalsBefore_ = 0;
};

::testing::AssertionResult noFaults(const BusNode& root) {
  const auto faults = testing::busFaults(root);
  if (faults.empty()) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure();
  for (const auto& fault : faults) failure << "\n  " << fault;
  return failure << "\n" << testing::dump(root);
}

bool isFocusOn(const BusEvent& event, const std::string& name) {
  return event.type == "object:state-changed:focused" && event.detail1 == 1 && event.name == name;
}

// Every alert of the shell reaches the bus as a dialog named by its title, described by its
// message, with its answer focused and that focus reported.
TEST_F(ShellBusTest, EveryAlertIsADialogReadWithItsMessageAndItsFocusedAnswer) {
  openWindow();
  auto& shell = view();
  struct Case {
    std::string what;
    std::function<void()> open;
    std::function<workspace::ShellAlert*()> alert;
    std::string title;
    std::string message;
    std::string focused;
  };
  const std::vector<Case> cases{
      {"the model's message",
       [&] { model().message = std::string("No se pudo cargar el despacho."); },
       [&] { return shell.messageAlert(); }, "Quorvel", "No se pudo cargar el despacho.",
       "Aceptar"},
      {"the page's alert", [&] { evaluate("setTimeout(() => alert('Documento guardado.'), 0)"); },
       [&] { return shell.dialogAlert(); }, "Mensaje del despacho", "Documento guardado.",
       "Aceptar"},
      {"the page's confirm",
       [&] { evaluate("setTimeout(() => confirm('¿Borrar el borrador?'), 0)"); },
       [&] { return shell.dialogAlert(); }, "Mensaje del despacho", "¿Borrar el borrador?",
       "Aceptar"},
      {"the forget question", [&] { window_->shell().confirmForget = true; },
       [&] { return shell.forgetAlert(); }, "¿Eliminar el acceso guardado en este dispositivo?",
       "Se borra la sesión local. Los datos del despacho se conservan. Para revocar otras sesiones "
       "utiliza las opciones de seguridad de tu cuenta.",
       "Cancelar"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.what);
    refocus();
    bus_->forgetEvents();
    row.open();
    ASSERT_TRUE(iterateUntil([&] { return row.alert() != nullptr; }));
    auto* alert = row.alert();
    auto dialog = bus_->window([&](const BusNode& node) {
      return node.name == row.title && testing::findFirst(node, [&](const BusNode& n) {
               return n.role == "push button" && n.name == row.focused;
             });
    });
    ASSERT_TRUE(dialog) << testing::dump(*bus_->application());
    EXPECT_EQ(dialog->role, "dialog");
    EXPECT_EQ(dialog->description, row.message);
    // A desktop's window manager gives the alert the keyboard; Xvfb has none.
    ASSERT_TRUE(testing::focusWindow(alert->gobj()));
    EXPECT_TRUE(noFaults(*dialog));
    // Its answer has the keyboard, and the bus said so once the dialog was there.
    const auto* focused = testing::focusedElement(*dialog);
    ASSERT_NE(focused, nullptr) << testing::dump(*dialog);
    EXPECT_EQ(focused->name, row.focused);
    EXPECT_TRUE(bus_->waitForEvent([&](const BusEvent& e) { return isFocusOn(e, row.focused); }))
        << testing::describeEvents(bus_->history());
    // Escape answers it; the keyboard is back in the window.
    ASSERT_TRUE(testing::focusWindow(alert->gobj()));
    testing::pressKeys("Escape");
    ASSERT_TRUE(iterateUntil([&] { return row.alert() == nullptr; }));
    refocus();
    EXPECT_TRUE(keyboardOnAShownControl());
  }
}

}  // namespace
}  // namespace quorvel::app

namespace quorvel::app {
namespace {

// The model button of GTK's menu whose text is `text` (a submenu's entry), or null.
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

// Options menu → an item (in a submenu or not) → the window it opens → closed from the keyboard:
// the keyboard is back on the menu's button, a shown control, from where Tab goes on.
TEST_F(ShellBusTest, WhatTheOptionsMenuOpensGivesTheKeyboardBackToTheMenuButton) {
  workspace::ShellSheets sheets;
  sheets.updateSettings = [](std::function<void()>) -> std::unique_ptr<Gtk::Widget> {
    auto label = std::make_unique<Gtk::Label>("Actualizaciones");
    label->set_size_request(320, 200);
    return label;
  };
  openWindow(std::move(sheets));
  auto& shell = view();
  struct Case {
    std::string submenu;
    std::string item;
    std::function<Gtk::Window*()> opened;
    std::string key;
  };
  const std::vector<Case> cases{
      {"Más opciones", "Cerrar sesión aquí", [&] { return shell.forgetAlert(); }, "Escape"},
      {"Más opciones", "Cerrar sesión aquí", [&] { return shell.forgetAlert(); }, "Return"},
      {"", "Actualizaciones", [&] { return shell.sheet(workspace::SheetKind::updates); }, "Escape"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.item + " then " + row.key);
    refocus();
    shell.optionsButton().popup();
    auto* menu = shell.optionsButton().get_popover();
    ASSERT_TRUE(iterateUntil([&] { return menu->get_mapped(); }));
    if (!row.submenu.empty()) {
      GtkWidget* entry = menuEntry(GTK_WIDGET(menu->gobj()), row.submenu);
      ASSERT_NE(entry, nullptr);
      g_signal_emit_by_name(entry, "clicked");
    }
    auto* item = shell.menuItem(row.item);
    ASSERT_TRUE(item);
    ASSERT_TRUE(iterateUntil([&] { return item->get_mapped(); }));
    ASSERT_TRUE(item->grab_focus());
    // As Return on the item does.
    item->activate();
    ASSERT_TRUE(iterateUntil([&] { return row.opened() != nullptr; }));
    // "Return" presses the focused answer: "Cancelar".
    ASSERT_TRUE(testing::focusWindow(row.opened()->gobj()));
    testing::pressKeys(row.key);
    ASSERT_TRUE(iterateUntil([&] { return row.opened() == nullptr; }));
    EXPECT_FALSE(window_->shell().confirmForget.get());
    refocus();
    ASSERT_TRUE(keyboardOnAShownControl());
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window_->gobj()));
    GtkWidget* options = GTK_WIDGET(shell.optionsButton().gobj());
    EXPECT_TRUE(focus == options || gtk_widget_is_ancestor(focus, options))
        << G_OBJECT_TYPE_NAME(focus) << " #" << gtk_widget_get_name(focus);
    auto main = mainWindow();
    ASSERT_TRUE(main);
    const auto* focused = testing::focusedElement(*main);
    ASSERT_NE(focused, nullptr) << testing::dump(*main);
    EXPECT_EQ(focused->name.rfind("Opciones de la app", 0), 0u) << focused->name;
    // No dead end: Tab moves on to another shown control.
    testing::pressKeys("Tab");
    EXPECT_TRUE(
        iterateUntil([&] { return gtk_root_get_focus(GTK_ROOT(window_->gobj())) != focus; }));
    EXPECT_TRUE(keyboardOnAShownControl());
    EXPECT_NE(gtk_root_get_focus(GTK_ROOT(window_->gobj())), focus);
  }
}

// The control of the protection panel with `styleClass`, or null.
GtkWidget* panelButton(GtkWidget* root, const char* styleClass) {
  if (!root) return nullptr;
  if (GTK_IS_BUTTON(root) && gtk_widget_has_css_class(root, styleClass)) return root;
  for (auto* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (auto* found = panelButton(child, styleClass)) return found;
  }
  return nullptr;
}

// Forgetting this device's access, asked for from the options menu or from the protection
// panel's "Volver a conectarme", and confirmed: the window locks while the old page is torn down
// and opens again on a new one. The keyboard ends on the new page, and every move on the way is
// heard from a named control in the window; none from the lock's panel, which is gone before a
// screen reader could ask what it announced.
TEST_F(ShellBusTest, AForgetEndsOnTheNewPageWithEveryFocusOnTheWayNamed) {
  openWindow();
  auto& shell = view();
  struct Case {
    std::string from;
    std::function<void()> ask;
  };
  const std::vector<Case> cases{
      // The menu has closed and given the keyboard back to its button.
      {"the options menu",
       [&] {
         ASSERT_TRUE(shell.optionsButton().grab_focus());
         ASSERT_TRUE(
             gtk_widget_activate_action(GTK_WIDGET(window_->gobj()), "shell.forget", nullptr));
       }},
      {"the protection panel",
       [&] {
         window_->shell().lock();
         ASSERT_TRUE(iterateUntil([&] { return shell.protectedView().panel() != nullptr; }));
         GtkWidget* reconnect =
             panelButton(GTK_WIDGET(shell.protectedView().panel()->gobj()), "quorvel-reconnect");
         ASSERT_NE(reconnect, nullptr);
         ASSERT_TRUE(gtk_widget_grab_focus(reconnect));
         g_signal_emit_by_name(reconnect, "clicked");
       }},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.from);
    refocus();
    ASSERT_NO_FATAL_FAILURE(row.ask());
    ASSERT_TRUE(iterateUntil([&] { return shell.forgetAlert() != nullptr; }));
    ASSERT_TRUE(testing::focusWindow(shell.forgetAlert()->gobj()));
    // Only what the answer sets off counts.
    testing::focusEventsSoFar(*bus_, window_->gobj());
    bus_->forgetEvents();
    const auto* oldWeb = model().web.get().get();
    ASSERT_TRUE(shell.forgetAlert()->press("Eliminar acceso"));
    // As the alert goes, a desktop's window manager gives the main window the keyboard back;
    // Xvfb has none (without it the window would read as left, and shield itself).
    ASSERT_TRUE(testing::focusWindow(window_->gobj()));
    ASSERT_TRUE(iterateUntil([&] {
      return !model().forgetting() && model().web.get().get() != oldWeb && !model().locked.get() &&
             !model().opening.get() && !model().loading.get();
    }));
    GtkWidget* page = workspace::webViewWidget(*model().web.get());
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(page); }));
    const auto focus = testing::focusEventsSoFar(*bus_, window_->gobj());
    EXPECT_TRUE(testing::everyFocusNamedAndPlaced(focus));
    // Nothing of the lock's panel, which goes with the old page however quickly a screen reader
    // asks.
    for (const auto& event : focus) {
      EXPECT_NE(event.name, "Desbloquear despacho") << testing::describeEvents(focus);
      EXPECT_NE(event.name, "Volver a conectarme") << testing::describeEvents(focus);
    }
    ASSERT_FALSE(focus.empty());
    // The page, read by its title once it has one.
    const auto& last = focus.back();
    EXPECT_EQ(last.role, "filler") << testing::describeEvents(focus);
    EXPECT_TRUE(last.name == "Despacho" || last.name == "Quorvel \u2014 Iniciar sesi\u00f3n")
        << testing::describeEvents(focus);
    EXPECT_FALSE(last.parentRole.empty()) << testing::describeEvents(focus);
  }
}

// While another application has the keyboard the window is shielded: the shield has nothing to
// operate and takes the keyboard to nothing nameless, and back, the keyboard is on the page
// again.
TEST_F(ShellBusTest, TheShieldTakesTheKeyboardToNothingNamelessAndGivesThePageBack) {
  openWindow();
  GtkWidget* page = workspace::webViewWidget(*model().web.get());
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(gtk_widget_grab_focus(page));
  testing::focusEventsSoFar(*bus_, window_->gobj());
  bus_->forgetEvents();
  testing::focusAnotherApplication();
  ASSERT_TRUE(iterateUntil(
      [&] { return model().shielded.get() && view().protectedView().panel() != nullptr; }));
  auto focus = testing::focusEventsSoFar(*bus_, window_->gobj());
  EXPECT_TRUE(testing::everyFocusNamedAndPlaced(focus));

  bus_->forgetEvents();
  refocus();
  ASSERT_TRUE(iterateUntil([&] { return view().protectedView().panel() == nullptr; }));
  EXPECT_TRUE(iterateUntil([&] { return gtk_widget_has_focus(page); }));
  focus = testing::focusEventsSoFar(*bus_, window_->gobj());
  EXPECT_TRUE(testing::everyFocusNamedAndPlaced(focus));
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().role, "filler") << testing::describeEvents(focus);
}

// The toolbar and the options menu with its submenu: every control read by a Spanish name.
TEST_F(ShellBusTest, TheToolbarAndTheOptionsMenuAreReadByName) {
  openWindow();
  auto& shell = view();
  auto main = mainWindow();
  ASSERT_TRUE(main);
  EXPECT_TRUE(noFaults(*main));
  shell.optionsButton().popup();
  auto* menu = shell.optionsButton().get_popover();
  ASSERT_TRUE(iterateUntil([&] { return menu->get_mapped(); }));
  main = mainWindow();
  ASSERT_TRUE(main);
  ASSERT_TRUE(testing::findFirst(*main, [](const BusNode& n) {
    return n.name == "Imprimir o PDF";
  })) << testing::dump(*main);
  EXPECT_TRUE(noFaults(*main));
  GtkWidget* entry = menuEntry(GTK_WIDGET(menu->gobj()), "Más opciones");
  ASSERT_NE(entry, nullptr);
  g_signal_emit_by_name(entry, "clicked");
  ASSERT_TRUE(iterateUntil([&] { return shell.menuItem("Cerrar sesión aquí")->get_mapped(); }));
  main = mainWindow();
  ASSERT_TRUE(main);
  EXPECT_TRUE(
      testing::findFirst(*main, [](const BusNode& n) { return n.name == "Cerrar sesión aquí"; }));
  EXPECT_TRUE(noFaults(*main));
  shell.optionsButton().popdown();
}

// The page is read by its title, or as "Despacho" without one, never by the widget's type. While
// the workspace is locked it is "Despacho" whatever the page calls itself: a title may name a
// client.
TEST_F(ShellBusTest, ThePageIsReadByItsTitleAndNotWhileLocked) {
  openWindow();
  auto* web = WEBKIT_WEB_VIEW(workspace::webViewWidget(*model().web.get()));
  ASSERT_NE(web, nullptr);
  const auto retitle = [&](const std::string& title) {
    evaluate("document.title = '" + title + "'");
    ASSERT_TRUE(iterateUntil([&] {
      const char* now = webkit_web_view_get_title(web);
      return title == (now ? now : "");
    }));
  };
  const auto named = [](const std::string& name) {
    return [name](const BusEvent& e) {
      return e.type.rfind("object:property-change:accessible-name", 0) == 0 && e.data == name;
    };
  };

  retitle("Expediente 2024/17");
  bus_->forgetEvents();
  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(web)));
  EXPECT_TRUE(bus_->waitForEvent([](const BusEvent& e) {
    return isFocusOn(e, "Expediente 2024/17");
  })) << testing::describeEvents(bus_->history());
  retitle("");
  EXPECT_TRUE(bus_->waitForEvent(named("Despacho"))) << testing::describeEvents(bus_->history());
  auto main = mainWindow();
  ASSERT_TRUE(main);
  EXPECT_FALSE(testing::findFirst(*main, [](const BusNode& n) {
    return n.name.find("WebKit") != std::string::npos;
  })) << testing::dump(*main);

  retitle("Expediente 2024/17");
  window_->shell().lock();
  ASSERT_TRUE(iterateUntil([&] { return model().locked.get(); }));
  retitle("Cliente secreto");
  main = mainWindow();
  ASSERT_TRUE(main);
  EXPECT_FALSE(testing::findFirst(*main, [](const BusNode& n) {
    return n.name.find("secreto") != std::string::npos;
  })) << testing::dump(*main);
  for (const auto& event : bus_->history()) {
    EXPECT_EQ(event.data.find("secreto"), std::string::npos) << testing::describe(event);
    EXPECT_EQ(event.name.find("secreto"), std::string::npos) << testing::describe(event);
  }
}

// A toolbar button that carried a message (a line that showed while it had the keyboard) is read
// by its own hint again afterwards, not by nothing: as the message goes, and as the keyboard moves
// on from news that was not about it.
TEST_F(ShellBusTest, AToolbarButtonGetsItsHintBackAfterCarryingAMessage) {
  openWindow();
  auto& refresh = view().refreshButton();
  const auto hint = [&]() -> std::string {
    auto main = mainWindow();
    if (!main) return "(no window)";
    const auto* node = testing::findFirst(*main, [](const BusNode& n) {
      return n.role == "push button" && n.name == "Actualizar despacho";
    });
    return node ? node->description : "(no button)";
  };
  ASSERT_EQ(hint(), "Actualizar el despacho");
  using Hold = platform::MessageCarrier::Hold;
  for (const auto hold : {Hold::whileShown, Hold::untilFocusMoves}) {
    SCOPED_TRACE(hold == Hold::whileShown ? "while it shows" : "until the keyboard moves");
    refocus();
    ASSERT_TRUE(refresh.grab_focus());
    platform::MessageCarrier carrier(hold);
    carrier.carry(refresh, "Una nueva versión de Quorvel. Versión 2.4.1");
    EXPECT_TRUE(
        iterateUntil([&] { return hint() == "Una nueva versión de Quorvel. Versión 2.4.1"; },
                     std::chrono::seconds(10)))
        << hint();
    if (hold == Hold::whileShown) {
      carrier.carry(refresh, {});
    } else {
      ASSERT_TRUE(view().optionsButton().grab_focus());
    }
    EXPECT_TRUE(
        iterateUntil([&] { return hint() == "Actualizar el despacho"; }, std::chrono::seconds(10)))
        << hint();
  }
}

// The device owner's prompt: a dialog read with its reason, its field a password field named by
// the system's question whose typed value the bus never carries (neither its text nor its
// events), Return answers with what was typed.
TEST_F(ShellBusTest, TheOwnerPromptIsADialogWithAPasswordField) {
  openWindow();
  platform::GtkOwnerPromptFactory prompts([this]() -> Gtk::Window* { return window_.get(); });
  auto prompt = prompts.open("Abrir tu despacho en Quorvel", "Cuenta del equipo: Ana Ruiz (ana)",
                             "Cancelar", [] {});
  ASSERT_TRUE(prompt);
  std::string answered;
  prompt->ask("Contraseña", true, [&](std::string answer) { answered = std::move(answer); });
  auto dialog = bus_->window(
      [](const BusNode& node) { return node.description == "Abrir tu despacho en Quorvel"; });
  ASSERT_TRUE(dialog) << testing::dump(*bus_->application());
  EXPECT_EQ(dialog->role, "dialog");
  EXPECT_TRUE(noFaults(*dialog));
  const auto* field = testing::focusedElement(*dialog);
  ASSERT_NE(field, nullptr) << testing::dump(*dialog);
  EXPECT_EQ(field->role, "password text");
  EXPECT_EQ(field->name, "Contraseña");

  Gtk::Window* window = nullptr;
  for (auto* w : Gtk::Window::list_toplevels()) {
    if (w->get_name() == "device-owner-prompt" && w->get_visible()) window = w;
  }
  ASSERT_TRUE(window);
  ASSERT_TRUE(testing::focusWindow(window->gobj()));
  bus_->forgetEvents();
  for (const char* key : {"s", "e", "c", "r", "e", "t", "a", "BackSpace", "a"})
    testing::pressKeys(key);
  // What a screen reader hears while the field changes: a bullet for each character typed,
  // never the character. The last key's bullet comes after what the earlier keys said.
  int heard = 0;
  EXPECT_TRUE(bus_->waitForEvent([&](const BusEvent& e) {
    return e.type == "object:text-changed:insert" && e.data == "\u25CF" && ++heard == 8;
  })) << testing::describeEvents(bus_->history());
  int bullets = 0;
  for (const auto& event : bus_->history()) {
    BusNode carried;
    carried.text = event.data;
    EXPECT_FALSE(testing::readsTypedText(carried)) << testing::describe(event);
    if (event.type == "object:text-changed:insert" && event.data == "\u25CF") ++bullets;
  }
  EXPECT_EQ(bullets, 8) << testing::describeEvents(bus_->history());
  dialog = bus_->window(
      [](const BusNode& node) { return node.description == "Abrir tu despacho en Quorvel"; });
  ASSERT_TRUE(dialog);
  field = testing::findFirst(*dialog, [](const BusNode& n) { return n.role == "password text"; });
  ASSERT_NE(field, nullptr) << testing::dump(*dialog);
  EXPECT_EQ(field->name, "Contraseña");
  EXPECT_TRUE(field->hasText);
  EXPECT_EQ(field->text, "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF");
  EXPECT_FALSE(testing::readsTypedText(*field)) << field->text;
  testing::pressKeys("Return");
  EXPECT_TRUE(iterateUntil([&] { return answered == "secreta"; }, std::chrono::seconds(5)))
      << answered;

  // Refused, the system asks again: the answer typed then is as silent, and the wiped first one
  // was heard as bullets only.
  answered.clear();
  prompt->ask("Contraseña", true, [&](std::string answer) { answered = std::move(answer); });
  ASSERT_TRUE(testing::focusWindow(window->gobj()));
  testing::typeKeys("otra7clave");
  testing::pressKeys("Return");
  EXPECT_TRUE(iterateUntil([&] { return answered == "otra7clave"; }, std::chrono::seconds(10)))
      << answered;
  EXPECT_TRUE(bus_->waitForEvent([](const BusEvent& e) {
    return e.type == "object:text-changed:delete" && e.role == "password text" &&
           e.data == "\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF\u25CF";
  })) << testing::describeEvents(bus_->history());
  for (const auto& event : bus_->history()) {
    for (const char* typed : {"secreta", "otra7clave"}) {
      for (const auto* carried : {&event.data, &event.name, &event.description}) {
        EXPECT_EQ(carried->find(typed), std::string::npos) << testing::describe(event);
      }
    }
    if (event.role != "password text" || event.type.rfind("object:text-changed:", 0) != 0) continue;
    BusNode carried;
    carried.text = event.data;
    EXPECT_FALSE(testing::readsTypedText(carried)) << testing::describe(event);
  }
  prompt.reset();
  testing::drainMainLoop();
}

}  // namespace
}  // namespace quorvel::app

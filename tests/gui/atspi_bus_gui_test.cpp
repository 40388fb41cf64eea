// The AT-SPI reader itself, on a small window of plain GTK widgets: what it finds on the bus is
// what the window shows, and each fault it looks for is found.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gui/accessible_tree.h"
#include "gui/atspi_bus.h"
#include "gui/gui_support.h"

namespace quorvel::testing {
namespace {

// One probe for the whole suite, since starting it spawns a process and waits for its ready line.
// bus_ stays null without a display, so SetUp checks the display before reading bus_.
class AtspiBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    startGtk();
    if (hasDisplay()) bus_ = std::make_unique<AtspiBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(hasDisplay());
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
  }

  static inline std::unique_ptr<AtspiBus> bus_;
};

// Destroying the window on scope exit, even after a failed assertion, keeps one test's windows
// from lingering in the trees a later test reads.
struct Window {
  GtkWidget* window = gtk_window_new();
  ~Window() { gtk_window_destroy(GTK_WINDOW(window)); }
};

TEST_F(AtspiBusTest, ReadsTheWindowAndFindsEachFault) {
  Window shown;
  gtk_window_set_title(GTK_WINDOW(shown.window), "Prueba del lector");
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  auto* named = gtk_button_new_with_label("Aceptar");
  auto* iconOnly = gtk_button_new_from_icon_name("edit-copy-symbolic");
  auto* entry = gtk_entry_new();
  auto* password = gtk_password_entry_new();
  // A line of the alert role: read where it is, no fault (an alert window is, below).
  auto* alert = GTK_WIDGET(g_object_new(GTK_TYPE_LABEL, "label", "Aviso", "accessible-role",
                                        GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_accessible_update_property(GTK_ACCESSIBLE(entry), GTK_ACCESSIBLE_PROPERTY_LABEL, "Nombre",
                                 -1);
  gtk_accessible_update_property(GTK_ACCESSIBLE(password), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                 "Contraseña", -1);
  for (auto* child : {named, iconOnly, entry, password, alert}) gtk_box_append(GTK_BOX(box), child);
  gtk_window_set_child(GTK_WINDOW(shown.window), box);
  gtk_window_present(GTK_WINDOW(shown.window));
  // The window must hold the keyboard focus for focusedElement to find the grabbed button.
  ASSERT_TRUE(focusWindow(GTK_WINDOW(shown.window)));
  gtk_widget_grab_focus(named);

  // Retries until a child of the application bears this title or 20 seconds pass.
  auto window = bus_->window("Prueba del lector");
  ASSERT_TRUE(window) << bus_->problem();
  EXPECT_EQ(window->role, "frame");

  const auto* button = findFirst(*window, [](const BusNode& n) { return n.name == "Aceptar"; });
  ASSERT_NE(button, nullptr) << dump(*window);
  EXPECT_EQ(button->role, "push button");
  const auto* focused = focusedElement(*window);
  ASSERT_NE(focused, nullptr) << dump(*window);
  EXPECT_EQ(focused->name, "Aceptar");

  // GTK 4.8 offers a password field's typed text on the bus: the check sees it.
  gtk_editable_set_text(GTK_EDITABLE(password), "secreto1");
  // The earlier BusNode is a snapshot, so the tree is read again to see the new text.
  window = bus_->window("Prueba del lector");
  ASSERT_TRUE(window);
  const auto* secret =
      findFirst(*window, [](const BusNode& n) { return n.role == "password text"; });
  ASSERT_NE(secret, nullptr) << dump(*window);
  EXPECT_TRUE(readsTypedText(*secret)) << secret->text;

  // GTK 4.8 reads a nameless button by its image's type.
  const auto faults = busFaults(*window);
  // Only the icon-only button fails: the entries carry labels, and the alert-role label is neither
  // interactive nor a window.
  ASSERT_EQ(faults.size(), 1u) << dump(*window) << describe(faults);
  EXPECT_NE(faults[0].find("push button \u00abGtkImage\u00bb: read by its type name"),
            std::string::npos)
      << faults[0];
  ASSERT_TRUE(findFirst(*window, [](const BusNode& n) { return n.role == "alert"; }))
      << dump(*window);

  // A window of the alert role: an alert no screen reader reads as a dialog.
  Window alertWindow{
      GTK_WIDGET(g_object_new(GTK_TYPE_WINDOW, "title", "Aviso suelto", "accessible-role",
                              GTK_ACCESSIBLE_ROLE_ALERT, nullptr))};
  gtk_window_set_child(GTK_WINDOW(alertWindow.window), gtk_button_new_with_label("Entendido"));
  gtk_window_present(GTK_WINDOW(alertWindow.window));
  // A second top-level window, so it becomes another child of the application.
  const auto alertShown = bus_->window("Aviso suelto");
  ASSERT_TRUE(alertShown) << bus_->problem();
  const auto alertFaults = busFaults(*alertShown);
  ASSERT_EQ(alertFaults.size(), 1u) << dump(*alertShown) << describe(alertFaults);
  EXPECT_NE(alertFaults[0].find("an alert that is not a dialog"), std::string::npos)
      << alertFaults[0];
  const auto application = bus_->application();
  ASSERT_TRUE(application);
  // Two lines: the icon-only button in the first window and the alert-role window.
  EXPECT_EQ(busFaults(*application).size(), 2u) << dump(*application);
}

TEST_F(AtspiBusTest, HearsFocusAndNameChanges) {
  Window shown;
  gtk_window_set_title(GTK_WINDOW(shown.window), "Prueba de eventos");
  auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  auto* first = gtk_button_new_with_label("Primero");
  auto* second = gtk_button_new_with_label("Segundo");
  auto* line = gtk_label_new("");
  for (auto* child : {first, second, line}) gtk_box_append(GTK_BOX(box), child);
  gtk_window_set_child(GTK_WINDOW(shown.window), box);
  gtk_window_present(GTK_WINDOW(shown.window));
  ASSERT_TRUE(focusWindow(GTK_WINDOW(shown.window)));
  ASSERT_TRUE(bus_->window("Prueba de eventos"));

  // Focus events from presenting the window are dropped first, so only the grab below can match.
  // detail1 == 1 means the focused state was set.
  bus_->forgetEvents();
  gtk_widget_grab_focus(second);
  auto focus = bus_->waitForEvent([](const BusEvent& e) {
    return e.type == "object:state-changed:focused" && e.detail1 == 1 && e.name == "Segundo";
  });
  EXPECT_TRUE(focus) << describeEvents(bus_->history());

  // Forgotten again so that the focus events above cannot match this wait.
  bus_->forgetEvents();
  gtk_label_set_text(GTK_LABEL(line), "No se pudo guardar.");
  auto changed = bus_->waitForEvent([](const BusEvent& e) {
    // A prefix test, so a type carrying more after the property name still matches.
    return e.type.rfind("object:property-change:accessible-name", 0) == 0 &&
           e.data == "No se pudo guardar.";
  });
  EXPECT_TRUE(changed) << describeEvents(bus_->history());
}

}  // namespace
}  // namespace quorvel::testing

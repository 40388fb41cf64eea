// The native screens as a screen reader reads them over the AT-SPI bus, on the in-process
// stand-in: today, a record list with its rows, a record's page, the new task, the account with
// its firm picker's options, the legal AI and the sidebar. No control is nameless, read by a
// type or read twice over, and a record's page is read without the list behind it. The list's
// load failure and the legal AI's are heard as they show.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/workspace_view.h"
#include "core/task.h"
#include "gui/atspi_bus.h"
#include "gui/focus_events.h"
#include "gui/gui_support.h"
#include "gui/run_task.h"
#include "gui/standin_store.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "store/workspace_store.h"
#include "test_environment.h"
#include "workspace/linux/gio_external_opener.h"

namespace quorvel::app {
namespace {

namespace demo = standin::demo;
using quorvel::testing::BusNode;
using quorvel::testing::iterateUntil;
using quorvel::testing::runTask;

constexpr const char* windowTitle = "Pantallas nativas";

GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (!root || !gtk_widget_get_visible(root)) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

// The bus's faults, and every control whose hint repeats its name (read twice over).
::testing::AssertionResult readsEveryControl(const BusNode& window) {
  auto faults = quorvel::testing::busFaults(window);
  for (const auto* node : quorvel::testing::findAll(window, [](const BusNode& node) {
         return quorvel::testing::interactiveRole(node.role) && !node.name.empty() &&
                node.description == node.name;
       })) {
    faults.push_back(quorvel::testing::describe(*node) + ": read twice over");
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  std::string text;
  for (const auto& fault : faults) text += "\n  " + fault;
  return ::testing::AssertionFailure() << text << "\n" << quorvel::testing::dump(window);
}

class ScreensBusGuiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    quorvel::testing::startGtk();
    if (quorvel::testing::hasDisplay()) bus_ = std::make_unique<quorvel::testing::AtspiBus>();
  }
  static void TearDownTestSuite() { bus_.reset(); }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    QUORVEL_SKIP_WITHOUT(bus_->running(), "the accessibility bus (" + bus_->problem() + ")");
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    store_ = quorvel::testing::makeStandinStore(
        *server_, std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>());
    runTask(store_->signIn(std::string(demo::demoEmail), std::string(demo::password)));
    runTask(store_->verifyCode(quorvel::testing::demoCodeNow()));
    ASSERT_TRUE(store_->signedIn.get());
    ScreenEnvironment environment{defaultSectionScreens(), SiteLinks{server_->origin(), "", ""},
                                  std::make_shared<workspace::GioExternalOpener>()};
    view_ = std::make_unique<WorkspaceView>(
        store_, [] {}, std::move(environment));
    window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(view_->gobj()), 1180, 800);
    gtk_window_set_title(GTK_WINDOW(gtk_widget_get_root(root())), windowTitle);
    ASSERT_TRUE(quorvel::testing::focusWindow(GTK_WINDOW(gtk_widget_get_root(root()))));
  }

  void TearDown() override {
    window_.reset();
    view_.reset();
    store_.reset();
    server_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  GtkWidget* root() { return GTK_WIDGET(view_->gobj()); }
  GtkWidget* named(const std::string& name) { return findNamed(root(), name); }
  // What the bus reads follows the screens once they have drawn what changed.
  static void settle() { EXPECT_TRUE(quorvel::testing::settleWindows()); }

  std::optional<BusNode> window(const char* title = windowTitle) { return bus_->window(title); }

  static inline std::unique_ptr<quorvel::testing::AtspiBus> bus_;
  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceView> view_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
};

TEST_F(ScreensBusGuiTest, EveryScreenIsReadByTheNamesOfItsControls) {
  ASSERT_TRUE(iterateUntil([&] { return named("today-card-tasks") != nullptr; }));
  settle();
  auto today = window();
  ASSERT_TRUE(today) << bus_->problem();
  EXPECT_TRUE(readsEveryControl(*today)) << "today";
  // The sidebar's sections are read by their titles.
  for (const char* section : {"Inicio", "Tareas", "Mi cuenta"}) {
    EXPECT_TRUE(quorvel::testing::findFirst(*today, [&](const BusNode& node) {
      return node.role == "list item" && node.name == section;
    })) << section;
  }

  view_->model().section = store::WorkspaceSection::tasks;
  ASSERT_TRUE(iterateUntil([&] {
    GtkWidget* count = named("record-count");
    return count && !named("records-loading") &&
           std::string(gtk_label_get_text(GTK_LABEL(count))).starts_with("200 registros");
  }));
  settle();
  auto list = window();
  ASSERT_TRUE(list);
  EXPECT_TRUE(readsEveryControl(*list)) << "record list";
  const auto* search = quorvel::testing::findFirst(
      *list, [](const BusNode& node) { return node.name == "Buscar en los registros cargados"; });
  EXPECT_NE(search, nullptr) << "the search field is not read by its prompt";
  const auto* rows = quorvel::testing::findFirst(
      *list, [](const BusNode& node) { return node.role == "list" && node.name == "Tareas"; });
  ASSERT_NE(rows, nullptr) << "the list is not named";
  EXPECT_EQ(rows->children.size(), 200u);
  for (const auto& row : rows->children) {
    EXPECT_EQ(row.role, "list item");
    EXPECT_FALSE(row.name.empty());
  }

  // A record's page, alone: none of the list's rows is read behind it.
  const std::string firstRow = rows->children.empty() ? "" : rows->children.front().name;
  GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(named("record-rows")), 0);
  ASSERT_NE(first, nullptr);
  g_signal_emit_by_name(named("record-rows"), "row-activated", first);
  ASSERT_TRUE(iterateUntil([&] { return named("record-detail") != nullptr; }));
  settle();
  auto detail = window();
  ASSERT_TRUE(detail);
  EXPECT_TRUE(readsEveryControl(*detail)) << "detail";
  EXPECT_FALSE(quorvel::testing::findFirst(*detail, [&](const BusNode& node) {
    return node.role == "list item" && node.name == firstRow;
  })) << "the list is read behind the record's page";
  EXPECT_FALSE(quorvel::testing::findFirst(*detail, [](const BusNode& node) {
    return node.name == "Buscar en los registros cargados";
  })) << "the list's search field is read behind the record's page";
  view_->detail().pop();
  ASSERT_TRUE(iterateUntil([&] { return named("record-detail") == nullptr; }));

  // The new task.
  g_signal_emit_by_name(named("new-task"), "clicked");
  GtkWidget* sheet = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    for (auto* shown : Gtk::Window::list_toplevels())
      if (shown->get_name().raw() == "new-task-sheet" && shown->get_visible())
        sheet = GTK_WIDGET(shown->gobj());
    return sheet != nullptr;
  }));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(findNamed(sheet, "new-task-dated")), TRUE);
  settle();
  auto task = window("Nueva tarea");
  ASSERT_TRUE(task);
  EXPECT_TRUE(readsEveryControl(*task)) << "new task";
  const auto* date = quorvel::testing::findFirst(*task, [](const BusNode& node) {
    return node.role == "text" && node.name == "Fecha registrada";
  });
  ASSERT_NE(date, nullptr) << quorvel::testing::dump(*task);
  EXPECT_TRUE(date->hasText);
  EXPECT_EQ(date->text.size(), 10u) << date->text;
  g_signal_emit_by_name(findNamed(sheet, "new-task-cancel"), "clicked");
  ASSERT_TRUE(iterateUntil([&] { return !gtk_widget_get_visible(sheet); }));

  // The account, with the firm picker's options shown.
  view_->model().section = store::WorkspaceSection::settings;
  ASSERT_TRUE(iterateUntil([&] { return named("account-view") != nullptr; }));
  GtkWidget* picker = named("account-firm-picker");
  ASSERT_NE(picker, nullptr);
  g_signal_emit_by_name(picker, "activate");
  settle();
  auto account = window();
  ASSERT_TRUE(account);
  EXPECT_TRUE(readsEveryControl(*account)) << "account";
  for (const char* firm : {"Martín & Asociados Abogados", "Bufete Ortega Legal"}) {
    EXPECT_TRUE(quorvel::testing::findFirst(
        *account,
        [&](const BusNode& node) { return node.role == "list item" && node.name == firm; }))
        << firm << quorvel::testing::dump(*account);
  }
  if (GtkWidget* popover = gtk_widget_get_last_child(picker); GTK_IS_POPOVER(popover))
    gtk_popover_popdown(GTK_POPOVER(popover));

  view_->model().section = store::WorkspaceSection::ai;
  ASSERT_TRUE(iterateUntil([&] { return named("ai-column") != nullptr; }));
  settle();
  auto ai = window();
  ASSERT_TRUE(ai);
  EXPECT_TRUE(readsEveryControl(*ai)) << "legal AI";
}

// A keyboard user's way through a record list, in the window of the native screens: a record
// opened and left again with "Atrás" (the list loads again as it comes back), then a new task
// typed and saved. Each move of the keyboard is heard from a named control in the window, never
// from one already gone, and it ends where the user acted: on the record's title, back on the
// same record's row, and back on "Nueva tarea".
TEST_F(ScreensBusGuiTest, TheKeyboardThroughARecordAndANewTaskLandsOnlyOnNamedControls) {
  namespace gui = quorvel::testing;
  GtkWindow* main = GTK_WINDOW(gtk_widget_get_root(root()));
  view_->model().section = store::WorkspaceSection::tasks;
  const auto listLoaded = [&] {
    GtkWidget* count = named("record-count");
    return count && !named("records-loading") &&
           std::string(gtk_label_get_text(GTK_LABEL(count))).starts_with("200 registros");
  };
  ASSERT_TRUE(iterateUntil(listLoaded));
  const auto rowAt = [&](int index) -> GtkWidget* {
    GtkWidget* rows = named("record-rows");
    return rows ? GTK_WIDGET(gtk_list_box_get_row_at_index(GTK_LIST_BOX(rows), index)) : nullptr;
  };
  // The rows as the bus reads them, in order.
  const auto rowNames = [&] {
    std::vector<std::string> names;
    auto shown = window();
    if (!shown) return names;
    const auto* rows = gui::findFirst(
        *shown, [](const BusNode& node) { return node.role == "list" && node.name == "Tareas"; });
    if (!rows) return names;
    for (const auto& item : rows->children) names.push_back(item.name);
    return names;
  };
  const auto listed = rowNames();
  ASSERT_GT(listed.size(), 3u);
  // A row inside the list, with rows before and after it.
  ASSERT_NE(rowAt(2), nullptr);
  ASSERT_TRUE(gui::focusWindow(main));
  ASSERT_TRUE(gtk_widget_grab_focus(rowAt(2)));
  auto focus = gui::focusEventsSoFar(*bus_, main);
  ASSERT_FALSE(focus.empty());
  const gui::BusEvent row = focus.back();
  ASSERT_EQ(row.role, "list item") << gui::describeEvents(focus);
  ASSERT_FALSE(row.name.empty());

  // Return opens the record: the keyboard is on its title.
  bus_->forgetEvents();
  gui::pressKeys("Return");
  ASSERT_TRUE(iterateUntil([&] {
    GtkWidget* title = named("record-title");
    return title && gtk_widget_has_focus(title);
  }));
  focus = gui::focusEventsSoFar(*bus_, main);
  EXPECT_TRUE(gui::everyFocusNamedAndPlaced(focus));
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().role, "label") << gui::describeEvents(focus);
  EXPECT_TRUE(row.name.starts_with(focus.back().name)) << gui::describeEvents(focus);

  // "Atrás": back on the row it was opened from, once the list has loaded again.
  GtkWidget* secondBefore = rowAt(1);
  GtkWidget* back = named("navigation-back");
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(gtk_widget_grab_focus(back));
  gui::focusEventsSoFar(*bus_, main);
  bus_->forgetEvents();
  gui::pressKeys("Return");
  ASSERT_TRUE(iterateUntil([&] {
    return named("record-detail") == nullptr && listLoaded() && rowAt(1) != nullptr &&
           rowAt(1) != secondBefore;
  }));
  ASSERT_NE(rowAt(2), nullptr);
  EXPECT_TRUE(gtk_widget_has_focus(rowAt(2)));
  focus = gui::focusEventsSoFar(*bus_, main);
  EXPECT_TRUE(gui::everyFocusNamedAndPlaced(focus));
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().role + " \u00ab" + focus.back().name + "\u00bb",
            "list item \u00ab" + row.name + "\u00bb")
      << gui::describeEvents(focus);
  EXPECT_EQ(rowNames(), listed);

  // "Nueva tarea", a title typed, Return: saved, the sheet goes and the list loads again.
  ASSERT_TRUE(gtk_widget_grab_focus(named("new-task")));
  gui::focusEventsSoFar(*bus_, main);
  bus_->forgetEvents();
  gui::pressKeys("Return");
  GtkWidget* sheet = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    for (auto* shown : Gtk::Window::list_toplevels())
      if (shown->get_name().raw() == "new-task-sheet" && shown->get_visible())
        sheet = GTK_WIDGET(shown->gobj());
    return sheet != nullptr;
  }));
  ASSERT_TRUE(gui::focusWindow(GTK_WINDOW(sheet)));
  gui::typeKeys("Revisar el informe");
  ASSERT_TRUE(iterateUntil([&] {
    return gtk_editable_get_text(GTK_EDITABLE(findNamed(sheet, "new-task-title"))) ==
           std::string("Revisar el informe");
  }));
  secondBefore = rowAt(1);
  gui::pressKeys("Return");
  ASSERT_TRUE(iterateUntil([&] { return !gtk_widget_get_visible(sheet); }));
  // A desktop's window manager gives the main window the keyboard back; Xvfb has none.
  ASSERT_TRUE(gui::focusWindow(main));
  ASSERT_TRUE(iterateUntil([&] { return listLoaded() && rowAt(1) != secondBefore; }));
  focus = gui::focusEventsSoFar(*bus_, main);
  EXPECT_TRUE(gui::everyFocusNamedAndPlaced(focus));
  // Back on "Nueva tarea" (heard as the window manager gives the window the keyboard back, which
  // here the test does, or not at all when the window never lost it).
  EXPECT_TRUE(gtk_widget_has_focus(named("new-task")));
  auto shown = window();
  ASSERT_TRUE(shown);
  const auto* focused = gui::focusedElement(*shown);
  ASSERT_NE(focused, nullptr) << gui::dump(*shown);
  EXPECT_EQ(focused->role + " \u00ab" + focused->name + "\u00bb",
            "push button \u00abNueva tarea\u00bb");
}

// The list's load failure is heard as it shows, from the control with the keyboard (the line was
// never read before).
TEST_F(ScreensBusGuiTest, TheListsLoadFailureIsHeard) {
  view_->model().section = store::WorkspaceSection::tasks;
  ASSERT_TRUE(iterateUntil([&] {
    GtkWidget* count = named("record-count");
    return count && !named("records-loading") &&
           std::string(gtk_label_get_text(GTK_LABEL(count))).starts_with("200 registros");
  }));
  GtkWidget* search = named("record-search");
  ASSERT_NE(search, nullptr);
  ASSERT_TRUE(gtk_widget_grab_focus(search));
  settle();
  ASSERT_TRUE(window());

  // The server is gone: the next load fails.
  server_.reset();
  bus_->forgetEvents();
  quorvel::testing::pressKeys("<Control>r");
  const std::string failure =
      "No se pudieron cargar los registros. Comprueba la conexión y tus permisos.";
  EXPECT_TRUE(bus_->waitForEvent(
      [&](const quorvel::testing::BusEvent& e) {
        return e.type.rfind("object:property-change:accessible-description", 0) == 0 &&
               e.data == failure && e.name == "Buscar en los registros cargados";
      },
      std::chrono::seconds(30)))
      << quorvel::testing::describeEvents(bus_->history());
  EXPECT_TRUE(named("record-list-error"));
}

// The legal AI's failure is heard as it shows, although its line was never read before.
TEST_F(ScreensBusGuiTest, TheLegalAisFailureIsHeard) {
  ASSERT_TRUE(iterateUntil([&] { return named("today-card-tasks") != nullptr; }));
  ASSERT_TRUE(window());
  // The server is gone: the assistant's state cannot be asked for.
  server_.reset();
  bus_->forgetEvents();
  view_->model().section = store::WorkspaceSection::ai;
  const std::string failure =
      "No se pudo consultar la IA. Comprueba tu conexión o su configuración en la web.";
  EXPECT_TRUE(bus_->waitForEvent(
      [&](const quorvel::testing::BusEvent& e) {
        return e.type.rfind("object:property-change:accessible-description", 0) == 0 &&
               e.data == failure;
      },
      std::chrono::seconds(30)))
      << quorvel::testing::describeEvents(bus_->history());
  EXPECT_TRUE(named("ai-error"));
}

}  // namespace
}  // namespace quorvel::app

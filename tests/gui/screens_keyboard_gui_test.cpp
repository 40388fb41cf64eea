// The native screens from the keyboard and as a screen reader meets them, on the in-process
// stand-in: the record list's rows, search field and Escape, the way back from a record, the
// sidebar's single Tab stop, the new task's date field, and the names of every control.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/calendar.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/listbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/window.h>

#include <unistd.h>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/native_screens_sheet.h"
#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/workspace_view.h"
#include "app/gtk/workspace_environment.h"
#include "app/gtk/workspace_window.h"
#include "core/build_settings.h"
#include "core/task.h"
#include "gui/accessible_tree.h"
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
using quorvel::testing::iterateUntil;
using quorvel::testing::pressKeys;
using quorvel::testing::runTask;

// The shown widget named `name` under `root`.
GtkWidget* findNamed(GtkWidget* root, const std::string& name) {
  if (!root || !gtk_widget_get_visible(root)) return nullptr;
  if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root)) return root;
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    if (GtkWidget* found = findNamed(child, name)) return found;
  }
  return nullptr;
}

void collectOfType(GtkWidget* root, GType type, std::vector<GtkWidget*>& into) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type)) into.push_back(root);
  for (GtkWidget* child = gtk_widget_get_first_child(root); child;
       child = gtk_widget_get_next_sibling(child)) {
    collectOfType(child, type, into);
  }
}

GtkWidget* focusOf(GtkWidget* widget) {
  GtkRoot* root = gtk_widget_get_root(widget);
  return root ? gtk_root_get_focus(root) : nullptr;
}

bool within(GtkWidget* widget, GtkWidget* ancestor) {
  return widget && ancestor && (widget == ancestor || gtk_widget_is_ancestor(widget, ancestor));
}

// The index of the list box row that is `focus`, inside `list`; -1 if it is none.
int rowIndexIn(GtkWidget* focus, GtkWidget* list) {
  return focus && GTK_IS_LIST_BOX_ROW(focus) && within(focus, list)
             ? gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus))
             : -1;
}

std::string describeFocus(GtkWidget* focus) {
  if (!focus) return "nothing";
  return std::string(G_OBJECT_TYPE_NAME(focus)) + " #" + gtk_widget_get_name(focus) + " '" +
         quorvel::testing::accessibleName(focus) + "'";
}

// Every fault a screen reader meets under `widget`, and every element read twice over (its
// hint repeats its name).
::testing::AssertionResult readsEveryControl(GtkWidget* widget) {
  auto faults = quorvel::testing::accessibilityFaults(widget);
  for (const auto& element : quorvel::testing::accessibleTree(widget)) {
    const auto description = quorvel::testing::accessibleDescription(element.widget);
    if (!element.name.empty() && description == element.name)
      faults.push_back(
          quorvel::testing::roleName(element.role) + " '" + element.name +
          "' is read twice (its hint repeats its name): " + G_OBJECT_TYPE_NAME(element.widget));
  }
  if (faults.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << quorvel::testing::describe(faults);
}

// A fresh stand-in for each case: a second-factor code counts once.
class ScreensKeyboardGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    quorvel::testing::startGtk();
    server_ = std::make_unique<quorvel::testing::StandinServer>();
    ASSERT_TRUE(accessibleTreeReadable()) << "run with GTK_A11Y=test";
    deviceOwner_ = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    store_ = quorvel::testing::makeStandinStore(*server_, deviceOwner_);
    runTask(store_->signIn(std::string(demo::demoEmail), std::string(demo::password)));
    runTask(store_->verifyCode(quorvel::testing::demoCodeNow()));
    ASSERT_TRUE(store_->signedIn.get());
    criticals_ = quorvel::testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    view_.reset();
    workspaceWindow_.reset();
    store_.reset();
    server_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals_) << "GLib logged a critical";
    }
  }

  static bool accessibleTreeReadable() { return quorvel::testing::accessibleTreeReadable(); }

  // The native workspace in a window of its own, with the keyboard.
  void showWorkspace() {
    ScreenEnvironment environment{defaultSectionScreens(), SiteLinks{server_->origin(), "", ""},
                                  std::make_shared<workspace::GioExternalOpener>()};
    view_ = std::make_unique<WorkspaceView>(
        store_, [] {}, std::move(environment));
    window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(view_->gobj()), 1180, 800);
    ASSERT_TRUE(quorvel::testing::focusWindow(GTK_WINDOW(gtk_widget_get_root(root()))));
  }

  GtkWidget* root() { return GTK_WIDGET(view_->gobj()); }
  GtkWidget* named(const std::string& name) { return findNamed(root(), name); }

  // The tasks' list, loaded.
  void showTasks() {
    view_->model().section = store::WorkspaceSection::tasks;
    ASSERT_TRUE(iterateUntil([&] { return listLoaded(); }));
  }

  bool listLoaded() {
    GtkWidget* count = named("record-count");
    return count && !named("records-loading") &&
           std::string(gtk_label_get_text(GTK_LABEL(count))).starts_with("200 registros");
  }

  GtkListBox* rows() { return GTK_LIST_BOX(named("record-rows")); }

  Gtk::Window* shownWindow(const std::string& name) {
    for (auto* window : Gtk::Window::list_toplevels())
      if (window->get_name().raw() == name && window->get_visible()) return window;
    return nullptr;
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceView> view_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
  std::unique_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> workspaceWindow_;
  int criticals_ = 0;
};

// Each row is read by its record's title and key fields, the search field by its prompt and the
// list by its title; a record's page alone is in the tree while it shows.
TEST_F(ScreensKeyboardGuiTest, TheRecordListIsReadByItsRowsAndOnlyTheShownPageIsInTheTree) {
  showWorkspace();
  showTasks();
  GtkWidget* search = named("record-search");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(quorvel::testing::accessibleName(search), "Buscar en los registros cargados");
  EXPECT_EQ(quorvel::testing::accessibleName(GTK_WIDGET(rows())), "Tareas");

  int count = 0;
  for (GtkListBoxRow* row = gtk_list_box_get_row_at_index(rows(), 0); row;
       row = gtk_list_box_get_row_at_index(rows(), ++count)) {
    // The row shows its title first, then its key fields: it is read the same way.
    std::vector<GtkWidget*> labels;
    collectOfType(GTK_WIDGET(row), GTK_TYPE_LABEL, labels);
    ASSERT_GE(labels.size(), 1u);
    std::string expected = gtk_label_get_text(GTK_LABEL(labels[0]));
    if (labels.size() > 1) expected += std::string(", ") + gtk_label_get_text(GTK_LABEL(labels[1]));
    const auto name = quorvel::testing::accessibleName(GTK_WIDGET(row));
    ASSERT_FALSE(name.empty()) << "row " << count;
    EXPECT_TRUE(name.starts_with(expected)) << "row " << count << ": " << name;
  }
  EXPECT_EQ(count, 200);
  EXPECT_TRUE(readsEveryControl(root())) << "list";

  GtkListBoxRow* first = gtk_list_box_get_row_at_index(rows(), 0);
  ASSERT_NE(first, nullptr);
  g_signal_emit_by_name(rows(), "row-activated", first);
  ASSERT_TRUE(iterateUntil([&] { return named("record-detail") != nullptr; }));
  ASSERT_TRUE(quorvel::testing::waitForFrame(root()));
  for (const auto& element : quorvel::testing::accessibleTree(root())) {
    EXPECT_FALSE(within(element.widget, GTK_WIDGET(rows())))
        << "the list behind the detail is read: " << element.name;
    EXPECT_FALSE(within(element.widget, search)) << "the list's search field is read";
  }
  EXPECT_TRUE(readsEveryControl(root())) << "detail";
}

// "Atrás" gives the keyboard back to the row that was opened, also once the list has loaded
// again.
TEST_F(ScreensKeyboardGuiTest, BackPutsTheKeyboardOnTheRowThatWasOpened) {
  showWorkspace();
  showTasks();
  GtkListBoxRow* opened = gtk_list_box_get_row_at_index(rows(), 5);
  ASSERT_NE(opened, nullptr);
  const auto openedName = quorvel::testing::accessibleName(GTK_WIDGET(opened));
  ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(opened)));
  pressKeys("Return");
  ASSERT_TRUE(iterateUntil([&] { return named("record-detail") != nullptr; }));
  GtkWidget* back = named("navigation-back");
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(gtk_widget_grab_focus(back));
  pressKeys("Return");
  ASSERT_TRUE(iterateUntil([&] { return named("record-detail") == nullptr && listLoaded(); }));
  EXPECT_TRUE(iterateUntil([&] { return rowIndexIn(focusOf(root()), GTK_WIDGET(rows())) == 5; }));
  ASSERT_TRUE(quorvel::testing::waitForFrame(root()));
  GtkWidget* focus = focusOf(root());
  ASSERT_NE(focus, nullptr);
  ASSERT_TRUE(GTK_IS_LIST_BOX_ROW(focus)) << describeFocus(focus);
  EXPECT_TRUE(within(focus, GTK_WIDGET(rows())));
  EXPECT_EQ(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus)), 5);
  EXPECT_EQ(quorvel::testing::accessibleName(focus), openedName);
}

// A record's page opens with the keyboard on its title, where a second Return changes nothing
// (not on "Marcar completada", which it would press); Tab goes on to the page's first control.
TEST_F(ScreensKeyboardGuiTest, ARecordOpensOnItsTitle) {
  showWorkspace();
  struct Case {
    store::WorkspaceSection section;
    const char* list;
    const char* firstControl;
  };
  for (const auto& c : {Case{store::WorkspaceSection::tasks, "Tareas", "task-toggle"},
                        Case{store::WorkspaceSection::matters, "Expedientes", "matter-tasks"}}) {
    SCOPED_TRACE(c.firstControl);
    view_->model().section = c.section;
    ASSERT_TRUE(iterateUntil([&] {
      return named("record-rows") && !named("records-loading") &&
             quorvel::testing::accessibleName(GTK_WIDGET(rows())) == c.list &&
             gtk_list_box_get_row_at_index(rows(), 0) != nullptr;
    }));
    GtkListBoxRow* row = gtk_list_box_get_row_at_index(rows(), 0);
    ASSERT_TRUE(gtk_widget_grab_focus(GTK_WIDGET(row)));
    pressKeys("Return");
    ASSERT_TRUE(iterateUntil([&] { return named("record-detail") != nullptr; }));
    ASSERT_TRUE(iterateUntil([&] { return named(c.firstControl) != nullptr; }));
    GtkWidget* title = named("record-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(focusOf(root()), title) << describeFocus(focusOf(root()));
    GtkWidget* pages = gtk_widget_get_ancestor(named("record-detail"), GTK_TYPE_STACK);
    ASSERT_NE(pages, nullptr);
    ASSERT_TRUE(iterateUntil([&] { return !gtk_stack_get_transition_running(GTK_STACK(pages)); }));
    quorvel::testing::saveWidgetScreenshot(gtk_widget_get_ancestor(root(), GTK_TYPE_WINDOW),
                                           std::string("record-opened-on-title-") + c.list);
    // Nothing of the title is selected, and Return there does nothing.
    EXPECT_FALSE(gtk_label_get_selection_bounds(GTK_LABEL(title), nullptr, nullptr));
    const std::string label = quorvel::testing::accessibleName(named(c.firstControl));
    pressKeys("Return");
    EXPECT_EQ(focusOf(root()), title) << describeFocus(focusOf(root()));
    EXPECT_EQ(quorvel::testing::accessibleName(named(c.firstControl)), label);
    pressKeys("Tab");
    EXPECT_TRUE(iterateUntil([&] { return focusOf(root()) == named(c.firstControl); }));
    EXPECT_EQ(focusOf(root()), named(c.firstControl)) << describeFocus(focusOf(root()));
    GtkWidget* back = named("navigation-back");
    ASSERT_NE(back, nullptr);
    g_signal_emit_by_name(back, "clicked");
    ASSERT_TRUE(iterateUntil([&] { return named("record-detail") == nullptr; }));
  }
}

// Tab enters the sections on the chosen one and leaves them at once; the arrows move without
// choosing; Return chooses.
TEST_F(ScreensKeyboardGuiTest, TheSidebarIsOneTabStopWhoseArrowsMoveAndReturnChooses) {
  showWorkspace();
  ASSERT_TRUE(iterateUntil([&] { return named("today-view") != nullptr; }));
  GtkWidget* sections = named("workspace-sections");
  ASSERT_NE(sections, nullptr);
  const auto chosen = [&] { return view_->model().section.get(); };
  ASSERT_EQ(chosen(), store::WorkspaceSection::today);
  gtk_root_set_focus(gtk_widget_get_root(root()), nullptr);

  pressKeys("Tab");
  EXPECT_TRUE(iterateUntil([&] { return rowIndexIn(focusOf(root()), sections) >= 0; }));
  GtkWidget* focus = focusOf(root());
  ASSERT_TRUE(focus && GTK_IS_LIST_BOX_ROW(focus) && within(focus, sections))
      << describeFocus(focus);
  EXPECT_EQ(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus)), 0);

  pressKeys("Down");
  pressKeys("Down");
  EXPECT_TRUE(iterateUntil([&] { return rowIndexIn(focusOf(root()), sections) == 2; }));
  focus = focusOf(root());
  ASSERT_TRUE(focus && GTK_IS_LIST_BOX_ROW(focus)) << describeFocus(focus);
  EXPECT_EQ(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus)), 2);
  EXPECT_EQ(chosen(), store::WorkspaceSection::today) << "an arrow chose a section";
  EXPECT_NE(named("today-view"), nullptr);
  pressKeys("Up");
  EXPECT_TRUE(iterateUntil([&] { return rowIndexIn(focusOf(root()), sections) == 1; }));
  focus = focusOf(root());
  ASSERT_TRUE(focus && GTK_IS_LIST_BOX_ROW(focus)) << describeFocus(focus);
  EXPECT_EQ(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus)), 1);

  // Tab leaves the list for the detail column, choosing nothing on its way.
  pressKeys("Tab");
  EXPECT_TRUE(iterateUntil([&] { return !within(focusOf(root()), sections); }));
  focus = focusOf(root());
  EXPECT_FALSE(within(focus, sections)) << describeFocus(focus);
  EXPECT_EQ(chosen(), store::WorkspaceSection::today) << "Tab chose a section";

  // Back in, the keyboard lands on the chosen section.
  pressKeys("<Shift>Tab");
  for (int i = 0; i < 20 && !within(focusOf(root()), sections); ++i) pressKeys("<Shift>Tab");
  focus = focusOf(root());
  ASSERT_TRUE(focus && GTK_IS_LIST_BOX_ROW(focus) && within(focus, sections))
      << describeFocus(focus);
  EXPECT_EQ(gtk_list_box_row_get_index(GTK_LIST_BOX_ROW(focus)), 0);
  EXPECT_EQ(chosen(), store::WorkspaceSection::today);

  pressKeys("Down");
  pressKeys("Return");
  const auto second = store::allWorkspaceSections.at(1);
  EXPECT_TRUE(iterateUntil([&] { return chosen() == second; }, std::chrono::seconds(10)));
  EXPECT_TRUE(within(focusOf(root()), sections)) << describeFocus(focusOf(root()));
}

// Escape in the search field empties it; a second Escape closes the sheet ("Vista de consulta").
TEST_F(ScreensKeyboardGuiTest, EscapeEmptiesTheSearchThenClosesTheSheet) {
  const std::string app = "app.quorvel.desktop.keyboard-test-" + std::to_string(getpid());
  settings_ =
      std::make_unique<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
          {std::string(core::setting::workspaceOrigin), server_->origin()},
          {std::string(core::setting::backendURL), server_->origin()},
          {std::string(core::setting::extraCA),
           (quorvel::testing::localCerts() / "ca.pem").string()},
          {std::string(core::setting::appIdentifier), app},
          {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
          {std::string(core::setting::sessionAccessGroup), app},
          {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
          {std::string(core::setting::makerSite), "https://quorvel.es"},
      });
  auto environment = makeWorkspaceEnvironment(*settings_);
  workspace::ShellSheets sheets;
  addNativeScreens(sheets, *settings_, store_, environment.externalOpener);
  workspaceWindow_ =
      std::make_unique<WorkspaceWindow>(std::move(environment), store_, std::move(sheets));
  workspaceWindow_->present();
  iterateUntil([&] { return !workspaceWindow_->model().opening.get(); }, std::chrono::seconds(60));
  // The options button is read once: its tooltip is no second reading of its name.
  GtkWidget* options = findNamed(GTK_WIDGET(workspaceWindow_->gobj()), "workspace-options");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(quorvel::testing::accessibleName(options), "Opciones de la app");
  EXPECT_EQ(quorvel::testing::accessibleDescription(options), "");
  ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(workspaceWindow_->gobj()),
                                         "shell.native-screens", nullptr));
  GtkWidget* sheetRoot = nullptr;
  const auto findSheet = [&](const char* name = "native-root") -> GtkWidget* {
    for (auto* window : Gtk::Window::list_toplevels()) {
      if (!window->get_visible()) continue;
      if (GtkWidget* found = findNamed(GTK_WIDGET(window->gobj()), name)) return found;
    }
    return nullptr;
  };
  ASSERT_TRUE(iterateUntil([&] { return findSheet() != nullptr; }));
  // The window starts locked, and the native screens with it.
  if (GtkWidget* unlock = findNamed(findSheet(), "unlock")) {
    deviceOwner_->script(platform::DeviceOwnerResult::success());
    g_signal_emit_by_name(unlock, "clicked");
  }
  ASSERT_TRUE(iterateUntil([&] { return (sheetRoot = findSheet("native-workspace")) != nullptr; }));
  GtkWindow* sheet = GTK_WINDOW(gtk_widget_get_root(sheetRoot));
  ASSERT_TRUE(quorvel::testing::focusWindow(sheet));
  GtkWidget* row = findNamed(sheetRoot, "section-Tareas");
  ASSERT_NE(row, nullptr);
  gtk_list_box_select_row(GTK_LIST_BOX(gtk_widget_get_parent(row)), GTK_LIST_BOX_ROW(row));
  GtkWidget* search = nullptr;
  ASSERT_TRUE(
      iterateUntil([&] { return (search = findNamed(sheetRoot, "record-search")) != nullptr; }));
  ASSERT_TRUE(gtk_widget_grab_focus(search));
  // The entry tells its search a moment after the text changes.
  bool searched = false;
  const gulong handler = g_signal_connect_swapped(
      search, "search-changed", G_CALLBACK(+[](bool* flag) { *flag = true; }), &searched);
  gtk_editable_set_text(GTK_EDITABLE(search), "contrato");
  EXPECT_TRUE(iterateUntil([&] { return searched; }));
  g_signal_handler_disconnect(search, handler);
  ASSERT_TRUE(quorvel::testing::waitForFrame(search));

  pressKeys("Escape");
  EXPECT_TRUE(iterateUntil([&] { return *gtk_editable_get_text(GTK_EDITABLE(search)) == '\0'; }));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(search)), "");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(sheet))) << "the first Escape closed the sheet";

  pressKeys("Escape");
  EXPECT_TRUE(iterateUntil([&] { return findSheet() == nullptr; }, std::chrono::seconds(10)))
      << "the second Escape left the sheet open";
}

// The date can be typed and read in a field named "Fecha registrada", in step with the calendar;
// a day that does not exist is refused as an empty title is. The form's rows are no stops.
TEST_F(ScreensKeyboardGuiTest, TheNewTaskDateIsAFieldInStepWithTheCalendar) {
  showWorkspace();
  showTasks();
  GtkWidget* add = named("new-task");
  ASSERT_NE(add, nullptr);
  g_signal_emit_by_name(add, "clicked");
  Gtk::Window* sheet = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (sheet = shownWindow("new-task-sheet")) != nullptr; }));
  GtkWidget* form = GTK_WIDGET(sheet->gobj());
  ASSERT_TRUE(quorvel::testing::focusWindow(GTK_WINDOW(form)));

  // From the title, Tab goes straight to "Añadir fecha": no row in between.
  GtkWidget* title = findNamed(form, "new-task-title");
  GtkWidget* dated = findNamed(form, "new-task-dated");
  ASSERT_NE(title, nullptr);
  ASSERT_NE(dated, nullptr);
  ASSERT_TRUE(gtk_widget_grab_focus(title));
  pressKeys("Tab");
  EXPECT_TRUE(iterateUntil([&] { return within(focusOf(form), dated); }))
      << describeFocus(focusOf(form));
  gtk_check_button_set_active(GTK_CHECK_BUTTON(dated), TRUE);
  ASSERT_TRUE(quorvel::testing::waitForFrame(form));

  GtkWidget* field = findNamed(form, "new-task-date-text");
  auto* calendar = dynamic_cast<Gtk::Calendar*>(Glib::wrap(findNamed(form, "new-task-date")));
  ASSERT_NE(field, nullptr);
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(quorvel::testing::accessibleName(field), "Fecha registrada");
  // Today, as the calendar shows it.
  const auto today = Glib::DateTime::create_now_local();
  char expected[16];
  std::snprintf(expected, sizeof expected, "%02d/%02d/%04d", today.get_day_of_month(),
                today.get_month(), today.get_year());
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(field)), expected);
  EXPECT_TRUE(readsEveryControl(form));

  GtkWidget* save = findNamed(form, "new-task-save");
  ASSERT_NE(save, nullptr);
  gtk_editable_set_text(GTK_EDITABLE(title), "Presentar el escrito de conclusiones");
  ASSERT_TRUE(quorvel::testing::waitForFrame(form));
  ASSERT_TRUE(gtk_widget_get_sensitive(save));

  // Typed: the calendar follows, and the calendar's own hint says the day.
  gtk_editable_set_text(GTK_EDITABLE(field), "5/3/2026");
  ASSERT_TRUE(quorvel::testing::waitForFrame(form));
  auto shown = calendar->get_date();
  EXPECT_EQ(shown.get_year(), 2026);
  EXPECT_EQ(shown.get_month(), 3);
  EXPECT_EQ(shown.get_day_of_month(), 5);
  EXPECT_EQ(quorvel::testing::accessibleDescription(GTK_WIDGET(calendar->gobj())),
            "5 de marzo de 2026");
  EXPECT_TRUE(gtk_widget_get_sensitive(save));

  // Picked on the calendar: the field follows.
  calendar->select_day(Glib::DateTime::create_local(2026, 4, 17, 12, 0, 0));
  g_signal_emit_by_name(calendar->gobj(), "day-selected");
  ASSERT_TRUE(quorvel::testing::waitForFrame(form));
  EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(field)), "17/04/2026");

  // Days that do not exist, or are not days, are refused until a real one is typed.
  for (const char* wrong : {"31/02/2026", "17/13/2026", "mañana", "17/04/26", ""}) {
    SCOPED_TRACE(wrong);
    gtk_editable_set_text(GTK_EDITABLE(field), wrong);
    // A frame after the text, and what was queued with it, mark that the calendar stayed.
    ASSERT_TRUE(quorvel::testing::waitForFrame(form));
    quorvel::testing::drainMainLoop();
    EXPECT_FALSE(gtk_widget_get_sensitive(save));
    EXPECT_TRUE(gtk_widget_has_css_class(field, "error"));
    shown = calendar->get_date();
    EXPECT_EQ(shown.get_month(), 4) << "a refused day moved the calendar";
  }
  gtk_editable_set_text(GTK_EDITABLE(field), "18-04-2026");
  ASSERT_TRUE(quorvel::testing::waitForFrame(form));
  EXPECT_TRUE(gtk_widget_get_sensitive(save));
  EXPECT_FALSE(gtk_widget_has_css_class(field, "error"));
  EXPECT_EQ(calendar->get_date().get_day_of_month(), 18);

  // The calendar's arrows are read by what they do.
  std::vector<GtkWidget*> arrows;
  collectOfType(GTK_WIDGET(calendar->gobj()), GTK_TYPE_BUTTON, arrows);
  std::vector<std::string> names;
  for (auto* arrow : arrows) names.push_back(quorvel::testing::accessibleName(arrow));
  EXPECT_EQ(names, (std::vector<std::string>{"Mes anterior", "Mes siguiente", "Año anterior",
                                             "Año siguiente"}));
  EXPECT_TRUE(readsEveryControl(form));

  // Not kept: Escape is refused once a title is typed, so "Cancelar" closes it.
  g_signal_emit_by_name(findNamed(form, "new-task-cancel"), "clicked");
  ASSERT_TRUE(iterateUntil([&] { return shownWindow("new-task-sheet") == nullptr; }));
}

// Today, the account with its firm picker's options, the legal AI and the sidebar are read by
// the names of their controls, none twice over.
TEST_F(ScreensKeyboardGuiTest, EveryScreenIsReadByNamesNotTypes) {
  showWorkspace();
  ASSERT_TRUE(iterateUntil([&] { return named("today-card-tasks") != nullptr; }));
  ASSERT_TRUE(quorvel::testing::waitForFrame(root()));
  EXPECT_TRUE(readsEveryControl(root())) << "today";
  std::vector<GtkWidget*> cells;
  collectOfType(named("today-shortcuts"), GTK_TYPE_FLOW_BOX_CHILD, cells);
  ASSERT_FALSE(cells.empty());
  for (auto* cell : cells) {
    EXPECT_NE(quorvel::testing::accessibleName(cell), "GtkFlowBoxChild");
    EXPECT_FALSE(quorvel::testing::accessibleName(cell).empty());
  }

  view_->model().section = store::WorkspaceSection::settings;
  ASSERT_TRUE(iterateUntil([&] { return named("account-view") != nullptr; }));
  ASSERT_TRUE(quorvel::testing::waitForFrame(root()));
  EXPECT_TRUE(readsEveryControl(root())) << "account";
  // Every list item of the account is named.
  std::vector<GtkWidget*> items;
  collectOfType(named("account-view"), GTK_TYPE_LIST_BOX_ROW, items);
  EXPECT_EQ(items.size(), 13u);
  for (auto* item : items) EXPECT_FALSE(quorvel::testing::accessibleName(item).empty());
  // The picker's button is named with the chosen firm as its hint; its options by their names.
  GtkWidget* picker = named("account-firm-picker");
  ASSERT_NE(picker, nullptr);
  GtkWidget* button = gtk_widget_get_first_child(picker);
  ASSERT_TRUE(button && GTK_IS_TOGGLE_BUTTON(button));
  EXPECT_EQ(quorvel::testing::accessibleName(button), "Despacho activo");
  EXPECT_EQ(quorvel::testing::accessibleDescription(button), "Martín & Asociados Abogados");
  g_signal_emit_by_name(picker, "activate");
  std::vector<GtkWidget*> popovers;
  collectOfType(picker, GTK_TYPE_POPOVER, popovers);
  ASSERT_EQ(popovers.size(), 1u);
  ASSERT_TRUE(quorvel::testing::waitForFrame(popovers[0]));
  std::vector<std::string> options;
  for (const auto& element : quorvel::testing::accessibleTree(popovers[0]))
    if (element.role == GTK_ACCESSIBLE_ROLE_LIST_ITEM) options.push_back(element.name);
  EXPECT_EQ(options,
            (std::vector<std::string>{"Martín & Asociados Abogados", "Bufete Ortega Legal"}));
  EXPECT_TRUE(readsEveryControl(popovers[0])) << "firm options";
  gtk_popover_popdown(GTK_POPOVER(popovers[0]));

  view_->model().section = store::WorkspaceSection::ai;
  ASSERT_TRUE(iterateUntil([&] { return named("ai-column") != nullptr; }));
  ASSERT_TRUE(quorvel::testing::waitForFrame(root()));
  EXPECT_TRUE(readsEveryControl(root())) << "legal AI";
  struct Named {
    const char* widget;
    const char* name;
  };
  for (const auto& [widget, name] :
       {Named{"ai-source-section", nullptr}, Named{"ai-method", "Método jurídico y privacidad"}}) {
    GtkWidget* expander = named(widget);
    ASSERT_NE(expander, nullptr) << widget;
    const auto read = quorvel::testing::accessibleName(expander);
    EXPECT_FALSE(read.empty() || read.starts_with("Gtk") || read.starts_with("gtkmm")) << read;
    if (name) {
      EXPECT_EQ(read, name);
    }
  }
  GtkWidget* mode = named("ai-mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(quorvel::testing::accessibleName(gtk_widget_get_first_child(mode)),
            "Enfoque de la respuesta");
  EXPECT_TRUE(quorvel::testing::accessibleName(named("ai-consent")).starts_with("He revisado"));
}

}  // namespace
}  // namespace quorvel::app

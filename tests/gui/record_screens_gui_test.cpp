// The record screens and the legal AI screen in the native workspace under Xvfb, against the
// stand-in's demo firm: list the tasks, load more, open one and toggle it, create a task and
// find it, ask the legal AI and read the stand-in's draft. Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/calendar.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/expander.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/workspace_view.h"
#include "core/clock.h"
#include "core/task.h"
#include "gui/gui_support.h"
#include "gui/run_task.h"
#include "gui/standin_store.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "store/backend/backend_client.h"
#include "store/backend/http_transport.h"
#include "store/backend/session_storage.h"
#include "store/workspace_store.h"
#include "test_certificates.h"
#include "test_environment.h"
#include "workspace/linux/gio_external_opener.h"

namespace quorvel::app {
namespace {

namespace demo = standin::demo;
using quorvel::testing::iterateUntil;
using quorvel::testing::runTask;

Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
  if (root.get_name().raw() == name) return &root;
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    if (!child->get_visible()) continue;
    if (auto* found = findNamed(*child, name)) return found;
  }
  return nullptr;
}

template <typename T>
T* named(Gtk::Widget& root, const std::string& name) {
  return dynamic_cast<T*>(findNamed(root, name));
}

// What the widget draws, rendered by its window's renderer.
bool saveWidgetShot(Gtk::Widget& widget, const std::string& name) {
  if (!quorvel::testing::waitForFrame(widget.gobj())) return false;
  const int width = widget.get_width();
  const int height = widget.get_height();
  if (width <= 0 || height <= 0) return false;
  GdkPaintable* paintable = gtk_widget_paintable_new(widget.gobj());
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  g_object_unref(paintable);
  if (!node) return false;
  GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget.gobj()));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, nullptr);
  gsk_render_node_unref(node);
  const auto file = quorvel::testing::artifactsFolder() / (name + ".png");
  const bool saved = gdk_texture_save_to_png(texture, file.c_str());
  g_object_unref(texture);
  return saved;
}

// Every text the labels under `root` show, one a line.
std::string labelsIn(Gtk::Widget& root) {
  std::string texts;
  if (auto* label = dynamic_cast<Gtk::Label*>(&root)) texts += label->get_text() + "\n";
  for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
    texts += labelsIn(*child);
  }
  return texts;
}

std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* label = named<Gtk::Label>(root, name);
  return label ? std::string(label->get_text()) : std::string();
}

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The desktop's file chooser dialog shown now, if any (GTK's own without a portal).
GtkFileChooser* shownFileChooser() {
  std::unique_ptr<GListModel, ObjectUnref> toplevels(
      G_LIST_MODEL(g_object_ref(gtk_window_get_toplevels())));
  for (guint i = 0; i < g_list_model_get_n_items(toplevels.get()); ++i) {
    std::unique_ptr<GObject, ObjectUnref> window(
        G_OBJECT(g_list_model_get_item(toplevels.get(), i)));
    if (GTK_IS_FILE_CHOOSER(window.get()) && gtk_widget_get_visible(GTK_WIDGET(window.get())))
      return GTK_FILE_CHOOSER(window.get());
  }
  return nullptr;
}

// A shown window of ours by its widget name.
Gtk::Window* shownWindow(const std::string& name) {
  for (auto* window : Gtk::Window::list_toplevels())
    if (window->get_name().raw() == name && window->get_visible()) return window;
  return nullptr;
}

std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RecordScreensGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(quorvel::testing::hasDisplay());
    quorvel::testing::startGtk();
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
    criticals_ = quorvel::testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    view_.reset();
    store_.reset();
    if (!IsSkipped()) {
      EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals_) << "GLib logged a critical";
    }
  }

  void click(const std::string& name) {
    auto* button = named<Gtk::Button>(*view_, name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->get_sensitive()) << name;
    g_signal_emit_by_name(button->gobj(), "clicked");
  }

  // Opens the row at `index` of the shown list and waits for its detail.
  void openRow(int index) {
    auto* rows = named<Gtk::ListBox>(*view_, "record-rows");
    ASSERT_TRUE(rows);
    auto* row = rows->get_row_at_index(index);
    ASSERT_TRUE(row);
    // As a click or the keyboard would: the row has the focus when it is activated.
    row->grab_focus();
    g_signal_emit_by_name(rows->gobj(), "row-activated", row->gobj());
    ASSERT_TRUE(iterateUntil([&] { return findNamed(*view_, "record-detail") != nullptr; }));
  }

  // The records of a table as the store lists them (the first page).
  std::vector<store::LegalRecord> firstPage(const std::string& table) {
    std::vector<store::LegalRecord> rows;
    bool done = false;
    core::detach([](std::shared_ptr<store::WorkspaceStore> store, std::string table,
                    std::vector<store::LegalRecord>* out, bool* finished) -> core::Task<void> {
      try {
        *out = co_await store->records(std::move(table), std::nullopt, std::nullopt);
      } catch (...) {
      }
      *finished = true;
    }(store_, table, &rows, &done));
    iterateUntil([&] { return done; });
    return rows;
  }

  // The records of a table for one matter as the store lists them (the first page).
  std::vector<store::LegalRecord> ofMatter(const std::string& table, core::Uuid matter) {
    std::vector<store::LegalRecord> rows;
    bool done = false;
    core::detach([](std::shared_ptr<store::WorkspaceStore> store, std::string table,
                    core::Uuid matter, std::vector<store::LegalRecord>* out,
                    bool* finished) -> core::Task<void> {
      try {
        *out = co_await store->records(std::move(table), std::nullopt, matter);
      } catch (...) {
      }
      *finished = true;
    }(store_, table, matter, &rows, &done));
    iterateUntil([&] { return done; });
    return rows;
  }

  // The page the record screens show on top.
  Gtk::Widget* topPage() {
    std::function<Gtk::Stack*(Gtk::Widget&)> stackIn = [&](Gtk::Widget& root) -> Gtk::Stack* {
      if (auto* stack = dynamic_cast<Gtk::Stack*>(&root)) return stack;
      for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = stackIn(*child)) return found;
      }
      return nullptr;
    };
    auto* stack = stackIn(view_->detail());
    return stack ? stack->get_visible_child() : nullptr;
  }

  Gtk::Window& window() { return *dynamic_cast<Gtk::Window*>(view_->get_root()); }

  // A record opened from its row puts the keyboard on its title; then its page is drawn.
  void waitForOpenedRecord() {
    iterateUntil([&] {
      auto* title = named<Gtk::Label>(*view_, "record-title");
      return title && title->has_focus();
    });
    waitForSettledScreen();
  }

  // Once a file chooser shows a folder, drawn.
  static void waitForChooserFolder(GtkFileChooser* chooser) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_TRUE(iterateUntil([chooser] {
      std::unique_ptr<GFile, ObjectUnref> folder(gtk_file_chooser_get_current_folder(chooser));
      return folder != nullptr;
    }));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(chooser)));
  }

  void openSection(store::WorkspaceSection section) {
    view_->model().section = section;
    waitForSettledScreen();
  }

  // Once the shown screen is drawn, done moving in, and its list (if it has one) has loaded.
  void waitForSettledScreen() {
    // The view rebuilds its screens on an idle turn of the loop; a new list starts its load as
    // it is shown.
    quorvel::testing::drainMainLoop();
    EXPECT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(view_->gobj())));
    EXPECT_TRUE(iterateUntil([&] {
      return !transitionRunsUnder(*view_) && findNamed(*view_, "records-loading") == nullptr;
    }));
  }

  static bool transitionRunsUnder(Gtk::Widget& root) {
    if (auto* stack = dynamic_cast<Gtk::Stack*>(&root); stack && stack->get_transition_running())
      return true;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
      if (transitionRunsUnder(*child)) return true;
    }
    return false;
  }

  bool waitForText(const std::string& name, const std::string& text) {
    return iterateUntil([&] { return labelText(*view_, name) == text; });
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceView> view_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
  int criticals_ = 0;
};

TEST_F(RecordScreensGuiTest, TasksListDetailToggleAndNewTask) {
  openSection(store::WorkspaceSection::tasks);
  ASSERT_TRUE(waitForText("record-count", "200 registros cargados · 200 coincidencias"));
  EXPECT_TRUE(named<Gtk::Button>(*view_, "load-more"));
  EXPECT_TRUE(saveWidgetShot(*view_, "record-list-tasks"));

  click("load-more");
  ASSERT_TRUE(waitForText("record-count", "230 registros cargados · 230 coincidencias"));
  EXPECT_FALSE(named<Gtk::Button>(*view_, "load-more"));

  // Open the first task and switch it.
  auto* rows = named<Gtk::ListBox>(*view_, "record-rows");
  ASSERT_TRUE(rows);
  g_signal_emit_by_name(rows->gobj(), "row-activated", rows->get_row_at_index(0)->gobj());
  ASSERT_TRUE(iterateUntil([&] { return named<Gtk::Button>(*view_, "task-toggle") != nullptr; }));
  EXPECT_EQ(view_->detail().depth(), 2u);
  click("task-toggle");
  ASSERT_TRUE(iterateUntil([&] {
    const auto text = labelText(*view_, "task-confirmation");
    return text == "Tarea completada y guardada" || text == "Tarea pendiente y guardada";
  }));
  EXPECT_TRUE(saveWidgetShot(*dynamic_cast<Gtk::Window*>(view_->get_root()), "record-detail-task"));

  // Back to the list, which loads its first page again.
  view_->detail().pop();
  ASSERT_TRUE(waitForText("record-count", "200 registros cargados · 200 coincidencias"));

  // A new task, found in the list.
  click("new-task");
  Gtk::Window* sheet = nullptr;
  ASSERT_TRUE(iterateUntil([&] {
    for (auto* window : Gtk::Window::list_toplevels())
      if (window->get_name().raw() == "new-task-sheet" && window->get_visible()) sheet = window;
    return sheet != nullptr;
  }));
  auto* title = named<Gtk::Entry>(*sheet, "new-task-title");
  ASSERT_TRUE(title);
  title->set_text("Preparar la vista del recurso de apelación de Quintanilla");
  auto* dated = named<Gtk::CheckButton>(*sheet, "new-task-dated");
  ASSERT_TRUE(dated);
  dated->set_active(true);
  EXPECT_TRUE(saveWidgetShot(*sheet, "new-task-sheet"));
  auto* save = named<Gtk::Button>(*sheet, "new-task-save");
  ASSERT_TRUE(save && save->get_sensitive());
  g_signal_emit_by_name(save->gobj(), "clicked");
  ASSERT_TRUE(iterateUntil([&] { return !sheet->get_visible(); }));

  // The sheet's save reloads the first page; "Cargar más" during that load would be dropped.
  ASSERT_TRUE(iterateUntil([&] {
    return !findNamed(*view_, "records-loading") &&
           labelText(*view_, "record-count").starts_with("200 ");
  }));
  click("load-more");
  ASSERT_TRUE(waitForText("record-count", "231 registros cargados · 231 coincidencias"));
  auto* search = named<Gtk::SearchEntry>(*view_, "record-search");
  ASSERT_TRUE(search);
  search->set_text("QUINTANILLA");
  ASSERT_TRUE(waitForText("record-count", "231 registros cargados · 1 coincidencias"));
  EXPECT_TRUE(saveWidgetShot(*view_, "record-list-new-task-found"));
}

TEST_F(RecordScreensGuiTest, LegalAiDraftFromTheStandin) {
  openSection(store::WorkspaceSection::ai);
  ASSERT_TRUE(iterateUntil([&] {
    return labelText(*view_, "ai-status").find("consultas disponibles") != std::string::npos;
  }));
  auto* question = named<Gtk::TextView>(*view_, "ai-question");
  ASSERT_TRUE(question);
  question->get_buffer()->set_text(
      "¿Qué plazo hay para contestar a una demanda de juicio verbal por reclamación de cantidad?");
  auto* consent = named<Gtk::CheckButton>(*view_, "ai-consent");
  ASSERT_TRUE(consent);
  consent->set_active(true);
  click("ai-send");
  ASSERT_TRUE(iterateUntil([&] { return findNamed(*view_, "ai-answer") != nullptr; }));
  auto* answer = findNamed(*view_, "ai-answer");
  ASSERT_TRUE(answer);
  // The stand-in's draft names itself.
  bool found = false;
  std::function<void(Gtk::Widget&)> scan = [&](Gtk::Widget& widget) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget);
        label &&
        std::string(label->get_text()).find("servidor de demostración") != std::string::npos)
      found = true;
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling())
      scan(*child);
  };
  scan(*answer);
  EXPECT_TRUE(found);
  EXPECT_EQ(std::string(question->get_buffer()->get_text()), "");
  EXPECT_FALSE(consent->get_active());
  EXPECT_TRUE(saveWidgetShot(*view_, "legal-ai-answer"));
}

// The search field shows its prompt (set without a GLib critical), and a record's page opens
// with its title selectable but not selected.
TEST_F(RecordScreensGuiTest, TheSearchPromptShowsAndADetailOpensWithNothingSelected) {
  const int criticals = quorvel::testing::loggedCriticals();
  openSection(store::WorkspaceSection::tasks);
  ASSERT_TRUE(waitForText("record-count", "200 registros cargados · 200 coincidencias"));
  auto* search = named<Gtk::SearchEntry>(*view_, "record-search");
  ASSERT_TRUE(search);
  gchar* prompt = nullptr;
  g_object_get(search->gobj(), "placeholder-text", &prompt, nullptr);
  ASSERT_NE(prompt, nullptr);
  EXPECT_STREQ(prompt, "Buscar en los registros cargados");
  g_free(prompt);
  EXPECT_EQ(quorvel::testing::loggedCriticals(), criticals);
  EXPECT_TRUE(saveWidgetShot(*view_, "record-list-search-prompt"));

  openRow(0);
  waitForOpenedRecord();
  auto* title = named<Gtk::Label>(*view_, "record-title");
  ASSERT_TRUE(title);
  EXPECT_TRUE(title->get_selectable());
  int start = 0;
  int end = 0;
  EXPECT_FALSE(title->get_selection_bounds(start, end)) << start << "–" << end;
  EXPECT_TRUE(saveWidgetShot(window(), "record-detail-opened"));
}

// A record opened from the keyboard puts the keyboard on its title, which no key changes (the
// page's first control may complete a task), with nothing of it selected; with controls or
// without.
TEST_F(RecordScreensGuiTest, AnOpenedRecordPutsTheKeyboardOnItsTitle) {
  struct Case {
    store::WorkspaceSection section;
    const char* control;  // the page's first control, if it has one
  };
  const Case cases[] = {
      {store::WorkspaceSection::tasks, "task-toggle"},
      {store::WorkspaceSection::matters, "matter-tasks"},
      {store::WorkspaceSection::clients, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.section));
    openSection(c.section);
    ASSERT_TRUE(iterateUntil([&] {
      auto* rows = named<Gtk::ListBox>(*view_, "record-rows");
      return rows && rows->get_row_at_index(0);
    }));
    openRow(0);
    waitForOpenedRecord();
    auto* title = named<Gtk::Label>(*view_, "record-title");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->get_selectable());
    int start = 0;
    int end = 0;
    EXPECT_FALSE(title->get_selection_bounds(start, end));
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window().gobj()));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(gtk_widget_is_drawable(focus)) << G_OBJECT_TYPE_NAME(focus);
    EXPECT_TRUE(gtk_widget_is_sensitive(focus));
    EXPECT_TRUE(title->has_focus())
        << G_OBJECT_TYPE_NAME(focus) << " " << gtk_widget_get_name(focus);
    if (c.control) {
      EXPECT_TRUE(findNamed(*view_, c.control));
    }
    EXPECT_TRUE(saveWidgetShot(
        window(), std::string("record-detail-keyboard-") + (c.control ? c.control : "texts")));
    view_->detail().pop();
    waitForSettledScreen();
  }
}

// Every link of a matter's page to a table leads to that table's records of that matter: as many
// as the store has for it (fewer than the whole table), the first one first, under the link's
// title.
TEST_F(RecordScreensGuiTest, EachLinkOfAMattersPageListsThatTablesRecordsOfTheMatter) {
  const auto matters = firstPage("matters");
  ASSERT_FALSE(matters.empty());
  // The first matter with records in every linked table.
  int index = -1;
  for (std::size_t i = 0; i < matters.size() && index < 0; ++i) {
    bool everywhere = true;
    for (const char* table : {"tasks", "deadlines", "documents"}) {
      everywhere = everywhere && !ofMatter(table, matters[i].id).empty();
    }
    if (everywhere) index = static_cast<int>(i);
  }
  ASSERT_GE(index, 0) << "no matter with tasks, deadlines and documents in the stand-in";
  const auto& matter = matters[static_cast<std::size_t>(index)];
  struct Link {
    const char* control;
    const char* table;
    const char* title;
  };
  const Link links[] = {
      {"matter-tasks", "tasks", "Tareas del expediente"},
      {"matter-deadlines", "deadlines", "Plazos del expediente"},
      {"matter-documents", "documents", "Documentos del expediente"},
  };
  openSection(store::WorkspaceSection::matters);
  ASSERT_TRUE(iterateUntil([&] {
    auto* rows = named<Gtk::ListBox>(*view_, "record-rows");
    return rows && rows->get_row_at_index(index);
  }));
  openRow(index);
  for (const auto& link : links) {
    SCOPED_TRACE(link.control);
    const auto expected = ofMatter(link.table, matter.id);
    const auto whole = firstPage(link.table);
    ASSERT_LT(expected.size(), whole.size()) << "the matter holds the whole table";
    const auto depth = view_->detail().depth();
    auto* page = topPage();
    ASSERT_TRUE(page);
    auto* button = named<Gtk::Button>(*page, link.control);
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button->gobj(), "clicked");
    ASSERT_TRUE(iterateUntil([&] { return view_->detail().depth() == depth + 1; }));
    EXPECT_EQ(view_->detail().title(), link.title);
    const std::string count = std::to_string(expected.size()) + " registros cargados · " +
                              std::to_string(expected.size()) + " coincidencias";
    EXPECT_TRUE(iterateUntil([&] {
      auto* list = topPage();
      return list && labelText(*list, "record-count") == count;
    })) << labelText(*topPage(), "record-count")
        << " instead of " << count;
    auto* rows = named<Gtk::ListBox>(*topPage(), "record-rows");
    ASSERT_TRUE(rows);
    auto* first = rows->get_row_at_index(0);
    ASSERT_TRUE(first);
    const auto& row = expected.front();
    const std::string title = row.title.value_or(row.name.value_or(row.number.value_or("")));
    EXPECT_NE(labelsIn(*first).find(title), std::string::npos) << labelsIn(*first);
    view_->detail().pop();
    ASSERT_TRUE(iterateUntil([&] { return view_->detail().depth() == depth; }));
  }
}

// In a wide window the legal AI column stops at 950 and a record's page at 900; at the default
// width the sidebar shows the firm's name whole, and the user cannot drag it past 320.
TEST_F(RecordScreensGuiTest, ColumnsAndTheSidebarKeepTheirWidths) {
  ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(view_->gobj())));
  auto* title = named<Gtk::Label>(*view_, "sidebar-title");
  ASSERT_TRUE(title);
  EXPECT_EQ(std::string(title->get_text()), "Martín & Asociados Abogados");
  EXPECT_FALSE(pango_layout_is_ellipsized(title->get_layout()->gobj()));
  EXPECT_EQ(pango_layout_get_line_count(title->get_layout()->gobj()), 1)
      << "sidebar " << view_->get_position();
  EXPECT_GE(view_->get_position(), 230);
  EXPECT_LE(view_->get_position(), 320);
  view_->set_position(400);
  EXPECT_EQ(view_->get_position(), 320);

  // The same view in a window as wide as the screen, with the sidebar at its narrowest.
  window_.reset();
  window_ = std::make_unique<quorvel::testing::ShownWindow>(GTK_WIDGET(view_->gobj()), 1280, 800);
  view_->set_position(230);
  openSection(store::WorkspaceSection::ai);
  ASSERT_TRUE(iterateUntil([&] { return findNamed(*view_, "ai-column") != nullptr; }));
  ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(view_->gobj())));
  // A widget's width leaves out its margins.
  auto outerWidth = [](Gtk::Widget& widget) {
    return widget.get_width() + widget.get_margin_start() + widget.get_margin_end();
  };
  auto* column = findNamed(*view_, "ai-column");
  ASSERT_TRUE(column);
  ASSERT_GT(view_->detail().get_width(), 950);
  EXPECT_EQ(outerWidth(*column), 950);
  EXPECT_TRUE(saveWidgetShot(window(), "legal-ai-wide"));

  openSection(store::WorkspaceSection::matters);
  ASSERT_TRUE(
      iterateUntil([&] { return labelText(*view_, "record-count").ends_with(" coincidencias"); }));
  openRow(0);
  waitForSettledScreen();
  auto* page = findNamed(*view_, "record-detail-page");
  ASSERT_TRUE(page);
  EXPECT_EQ(outerWidth(*page), 900);
  EXPECT_TRUE(saveWidgetShot(window(), "record-detail-wide"));
}

// The new-task sheet: its fields under visible labels, the calendar on today, and no closing by
// the window's own means while a title is typed or a save runs.
TEST_F(RecordScreensGuiTest, TheNewTaskSheetLabelsItsFieldsAndRefusesToCloseWithATitle) {
  openSection(store::WorkspaceSection::tasks);
  ASSERT_TRUE(waitForText("record-count", "200 registros cargados · 200 coincidencias"));
  click("new-task");
  Gtk::Window* sheet = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (sheet = shownWindow("new-task-sheet")) != nullptr; }));
  EXPECT_EQ(labelText(*sheet, "new-task-title-label"), "Qué hay que hacer");
  EXPECT_FALSE(findNamed(*sheet, "new-task-date-label"));
  auto* dated = named<Gtk::CheckButton>(*sheet, "new-task-dated");
  ASSERT_TRUE(dated);
  dated->set_active(true);
  ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(sheet->gobj())));
  EXPECT_EQ(labelText(*sheet, "new-task-date-label"), "Fecha registrada");
  // The typed day's field shows its format, word for word, while it is empty.
  auto* dateText = named<Gtk::Entry>(*sheet, "new-task-date-text");
  ASSERT_TRUE(dateText);
  EXPECT_EQ(dateText->get_placeholder_text(), "dd/mm/aaaa");
  auto* calendar = named<Gtk::Calendar>(*sheet, "new-task-date");
  ASSERT_TRUE(calendar);
  const auto today = Glib::DateTime::create_now_local();
  const auto shown = calendar->get_date();
  EXPECT_EQ(shown.get_year(), today.get_year());
  EXPECT_EQ(shown.get_month(), today.get_month());
  EXPECT_EQ(shown.get_day_of_month(), today.get_day_of_month());
  EXPECT_EQ(calendar->property_year().get_value(), today.get_year());
  EXPECT_EQ(calendar->property_month().get_value(), today.get_month() - 1);
  EXPECT_TRUE(saveWidgetShot(*sheet, "new-task-sheet-labelled"));

  // With nothing typed the window's close button closes the sheet.
  sheet->close();
  ASSERT_TRUE(iterateUntil([&] { return !sheet->get_visible(); }));
  click("new-task");
  ASSERT_TRUE(iterateUntil([&] { return (sheet = shownWindow("new-task-sheet")) != nullptr; }));

  // A title of spaces is still a title: the sheet stays.
  auto* title = named<Gtk::Entry>(*sheet, "new-task-title");
  ASSERT_TRUE(title);
  title->set_text("  ");
  sheet->close();
  // The sheet would go at once: a frame drawn after the request, and what was queued with it,
  // mark that it did not.
  ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(sheet->gobj())));
  quorvel::testing::drainMainLoop();
  EXPECT_TRUE(sheet->get_visible());

  // While the save runs the sheet stays too; the save itself closes it.
  title->set_text("Revisar el informe pericial de Quintanilla");
  auto* save = named<Gtk::Button>(*sheet, "new-task-save");
  ASSERT_TRUE(save && save->get_sensitive());
  g_signal_emit_by_name(save->gobj(), "clicked");
  EXPECT_FALSE(save->get_sensitive());
  sheet->close();
  EXPECT_TRUE(sheet->get_visible());
  ASSERT_TRUE(iterateUntil([&] { return !sheet->get_visible(); }));
}

// The legal AI's answer focus, source import and conversation export, as a user drives them.
TEST_F(RecordScreensGuiTest, LegalAiModeImportAndExport) {
  openSection(store::WorkspaceSection::ai);
  ASSERT_TRUE(iterateUntil([&] {
    return labelText(*view_, "ai-status").find("consultas disponibles") != std::string::npos;
  }));

  // The picker changes the answer focus: the study note appears and the consent is cleared.
  auto* consent = named<Gtk::CheckButton>(*view_, "ai-consent");
  ASSERT_TRUE(consent);
  consent->set_active(true);
  auto* mode = named<Gtk::DropDown>(*view_, "ai-mode");
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->get_selected(), 0u);
  EXPECT_FALSE(findNamed(*view_, "ai-study-note"));
  mode->set_selected(5);
  ASSERT_TRUE(iterateUntil([&] { return findNamed(*view_, "ai-study-note") != nullptr; }));
  EXPECT_FALSE(consent->get_active());
  mode->set_selected(0);
  ASSERT_TRUE(iterateUntil([&] { return findNamed(*view_, "ai-study-note") == nullptr; }));

  // A picked text file becomes the source, labelled with its name.
  auto* section = named<Gtk::Expander>(*view_, "ai-source-section");
  ASSERT_TRUE(section);
  section->set_expanded(true);
  ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(section->gobj())));
  quorvel::testing::TempDir folder;
  const std::string sourceText =
      "Sentencia de la Audiencia Provincial sobre la resolución del contrato de arrendamiento "
      "por falta de pago de las rentas pactadas.\n";
  const auto sourceFile = folder.path() / "sentencia-arrendamiento.txt";
  std::ofstream(sourceFile, std::ios::binary) << sourceText;
  // The dialog opens on the working folder, here the test's own: choosing the file then loads
  // no other folder (a folder load cut short makes GTK's chooser answer with an error).
  const auto workingFolder = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  click("ai-import");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (chooser = shownFileChooser()) != nullptr; }));
  std::filesystem::current_path(workingFolder);
  ASSERT_TRUE(quorvel::testing::waitForFrame(GTK_WIDGET(chooser)));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  std::unique_ptr<GFile, ObjectUnref> picked(g_file_new_for_path(sourceFile.c_str()));
  ASSERT_TRUE(gtk_file_chooser_set_file(chooser, picked.get(), nullptr));
  ASSERT_TRUE(iterateUntil([&] {
    std::unique_ptr<GListModel, ObjectUnref> files(gtk_file_chooser_get_files(chooser));
    return files && g_list_model_get_n_items(files.get()) == 1;
  }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  auto* source = named<Gtk::TextView>(*view_, "ai-source");
  ASSERT_TRUE(source);
  ASSERT_TRUE(iterateUntil([&] { return source->get_buffer()->get_text().raw() == sourceText; }));
  EXPECT_EQ(labelText(*view_, "ai-source-name"), "sentencia-arrendamiento.txt");

  // One answer, then its export: the file is named .txt and holds the conversation as text.
  const std::string question =
      "¿Qué plazo hay para contestar a una demanda de juicio verbal por reclamación de cantidad?";
  auto* asked = named<Gtk::TextView>(*view_, "ai-question");
  ASSERT_TRUE(asked);
  asked->get_buffer()->set_text(question);
  consent->set_active(true);
  click("ai-send");
  ASSERT_TRUE(iterateUntil([&] { return findNamed(*view_, "ai-answer") != nullptr; }));
  std::filesystem::current_path(folder.path());
  click("ai-export");
  ASSERT_TRUE(iterateUntil([&] { return (chooser = shownFileChooser()) != nullptr; }));
  std::filesystem::current_path(workingFolder);
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Quorvel - Conversación jurídica.txt");
  g_free(name);
  // Saved with that name: the dialog opens on the working folder, here the test's own.
  const auto exported = folder.path() / "Quorvel - Conversación jurídica.txt";
  ASSERT_TRUE(iterateUntil([&] {
    std::unique_ptr<GFile, ObjectUnref> target(gtk_file_chooser_get_file(chooser));
    std::unique_ptr<GFile, ObjectUnref> wanted(g_file_new_for_path(exported.c_str()));
    return target && g_file_equal(target.get(), wanted.get());
  }));
  waitForChooserFolder(chooser);
  // "Guardar", as the user presses it: the dialog checks the name before it answers.
  auto* saveButton = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(saveButton, nullptr);
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(saveButton)), "Guardar");
  g_signal_emit_by_name(saveButton, "clicked");
  ASSERT_TRUE(iterateUntil([&] { return std::filesystem::exists(exported); }));
  // Nothing marks when the save's end would have shown an error: look for a while.
  quorvel::testing::lookForUnwantedEffect(std::chrono::seconds(1));
  EXPECT_EQ(readFile(exported),
            "QUORVEL · Propuestas para revisión profesional\n\n" + question +
                "\n\nBorrador orientativo del servidor de demostración (analysis).\n\nPregunta: " +
                question +
                "\n\nDatos pendientes:\nHechos relevantes del caso\nExpediente relacionado"
                "\n\nRevisión:\nVerificar la normativa aplicable y su vigencia\nRevisar los "
                "plazos procesales\nContrastar con la jurisprudencia reciente");
  EXPECT_FALSE(findNamed(*view_, "ai-error"));
}

// The save dialog of a document's latest version proposes the record's title with the
// extension of the version's type.
TEST_F(RecordScreensGuiTest, TheDocumentExportProposesTheTitleWithItsExtension) {
  const auto documents = firstPage("documents");
  ASSERT_FALSE(documents.empty());
  const auto& document = documents.front();
  ASSERT_TRUE(document.title);
  standin::StoredVersion stored;
  stored.firmId = std::string(demo::firmMartin);
  stored.documentId = document.id.lower();
  stored.version = 90;
  stored.storagePath = stored.firmId + "/" + stored.documentId + "/v90-escrito.pdf";
  stored.mimeType = "application/pdf";
  stored.bytes = "%PDF-1.4\n% escrito de demostración\n";
  server_->server().addDocumentVersion(stored);

  openSection(store::WorkspaceSection::documents);
  ASSERT_TRUE(
      iterateUntil([&] { return labelText(*view_, "record-count").ends_with(" coincidencias"); }));
  openRow(0);
  ASSERT_EQ(labelText(*view_, "record-title"), *document.title);
  click("export-latest");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(iterateUntil([&] { return (chooser = shownFileChooser()) != nullptr; }));
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), *document.title + ".pdf");
  g_free(name);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(iterateUntil([] { return shownFileChooser() == nullptr; }));
  // A cancelled dialog is silent.
  EXPECT_FALSE(findNamed(*view_, "detail-error"));
}

}  // namespace
}  // namespace quorvel::app

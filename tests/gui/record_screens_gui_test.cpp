// The record screens and the legal AI screen in the native workspace under Xvfb, against the
// stand-in's demo firm: list the tasks, load more, open one and toggle it, create a task and
// find it, ask the legal AI and read the stand-in's draft. Screenshots go to the artefacts.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/gtk/screens/navigation_stack.h"
#include "app/gtk/screens/screen_environment.h"
#include "app/gtk/screens/workspace_view.h"
#include "core/clock.h"
#include "core/task.h"
#include "gui/gui_support.h"
#include "gui/standin_store.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "store/backend/backend_client.h"
#include "store/backend/http_transport.h"
#include "store/backend/session_storage.h"
#include "store/workspace_store.h"
#include "test_environment.h"
#include "workspace/linux/gio_external_opener.h"

namespace quorvel::app {
namespace {

namespace demo = standin::demo;
using quorvel::testing::iterateUntil;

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
  iterateUntil([] { return false; }, std::chrono::seconds(1));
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

std::string labelText(Gtk::Widget& root, const std::string& name) {
  auto* label = named<Gtk::Label>(root, name);
  return label ? std::string(label->get_text()) : std::string();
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
  }

  void TearDown() override {
    window_.reset();
    view_.reset();
    store_.reset();
  }

  void runTask(core::Task<void> task) {
    bool done = false;
    core::detach([](core::Task<void> inner, bool* finished) -> core::Task<void> {
      try {
        co_await std::move(inner);
      } catch (...) {
      }
      *finished = true;
    }(std::move(task), &done));
    ASSERT_TRUE(iterateUntil([&] { return done; }));
  }

  void click(const std::string& name) {
    auto* button = named<Gtk::Button>(*view_, name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->get_sensitive()) << name;
    g_signal_emit_by_name(button->gobj(), "clicked");
  }

  void openSection(store::WorkspaceSection section) {
    view_->model().section = section;
    iterateUntil([] { return false; }, std::chrono::seconds(1));
  }

  bool waitForText(const std::string& name, const std::string& text) {
    return iterateUntil([&] { return labelText(*view_, name) == text; });
  }

  std::unique_ptr<quorvel::testing::StandinServer> server_;
  std::shared_ptr<store::WorkspaceStore> store_;
  std::unique_ptr<WorkspaceView> view_;
  std::unique_ptr<quorvel::testing::ShownWindow> window_;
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
  iterateUntil([] { return false; }, std::chrono::seconds(1));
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

}  // namespace
}  // namespace quorvel::app

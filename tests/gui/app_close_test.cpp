// Closing the application's one window ends the application: its run loop returns by itself
// and no window of ours stays behind, after the alerts and sheets it showed too, and with a
// sheet still open over it.

#include <glib.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gtk/quorvel_app.h"
#include "core/build_settings.h"
#include "gui/gui_support.h"
#include "workspace/gtk/workspace_shell_view.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;

// Set in the process that runs one case's application.
constexpr const char* caseVariable = "QUORVEL_APP_CLOSE_CASE";

// Presses `keys` in `window` once it has the keyboard focus.
void pressIn(Gtk::Window& window, const std::string& keys) {
  ASSERT_TRUE(testing::focusWindow(window.gobj())) << keys;
  testing::pressKeys(keys);
}

// Shows the appearance sheet over the window; returns it.
workspace::ShellSheet* showAppearance(WorkspaceWindow& window) {
  window.shell().showAppearance = true;
  auto& view = window.shellView();
  iterateUntil([&] {
    auto* sheet = view.sheet(workspace::SheetKind::appearance);
    return sheet && sheet->get_mapped();
  });
  return view.sheet(workspace::SheetKind::appearance);
}

struct CloseCase {
  const char* name;
  // Closes the application's window, the way the case says.
  std::function<void(QuorvelApp&, WorkspaceWindow&)> close;
  // What the case checks once the application has ended.
  std::function<void()> afterwards = nullptr;
};

void closeWithCtrlW(QuorvelApp&, WorkspaceWindow& window) {
  pressIn(window, "<Control>w");
}

// What the title bar's close button and the desktop's Close do.
void closeByRequest(QuorvelApp&, WorkspaceWindow& window) {
  window.close();
}

// An alert and a sheet, each shown and answered with Escape, then Ctrl+W.
void closeAfterAlertAndSheet(QuorvelApp&, WorkspaceWindow& window) {
  auto& view = window.shellView();
  ASSERT_TRUE(testing::focusWindow(window.gobj()));
  window.shell().confirmForget = true;
  ASSERT_TRUE(iterateUntil([&] { return view.forgetAlert() && view.forgetAlert()->get_mapped(); }));
  pressIn(*view.forgetAlert(), "Escape");
  ASSERT_TRUE(iterateUntil([&] { return view.forgetAlert() == nullptr; }));

  ASSERT_TRUE(testing::focusWindow(window.gobj()));
  auto* sheet = showAppearance(window);
  ASSERT_NE(sheet, nullptr);
  pressIn(*sheet, "Escape");
  ASSERT_TRUE(
      iterateUntil([&] { return view.sheet(workspace::SheetKind::appearance) == nullptr; }));

  pressIn(window, "<Control>w");
}

// The desktop closes the window while a sheet is still shown over it.
void closeUnderAnOpenSheet(QuorvelApp&, WorkspaceWindow& window) {
  ASSERT_TRUE(testing::focusWindow(window.gobj()));
  ASSERT_NE(showAppearance(window), nullptr);
  window.close();
}

// Something else still holds the application (a task, a window of its own that outlives the
// main one); closing the main window ends it all the same, as Ctrl+Q does.
void closeWhileHeld(QuorvelApp& app, WorkspaceWindow& window) {
  app.hold();
  pressIn(window, "<Control>w");
}

// The print dialog of Ctrl+P, while it is shown.
GtkWidget* printDialog() {
  const GType type = g_type_from_name("GtkPrintUnixDialog");
  if (type == 0) return nullptr;
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_mapped(window)) return window;
  }
  return nullptr;
}

// What became of the print dialog in the case below.
struct PrintWatch {
  GtkWindow* window = nullptr;
  bool shown = false;
  std::optional<int> response;
  // The dialog was still there long after its window closed, and the test had to answer it.
  bool stayed = false;
  int ticks = 0;
} printWatch;

// The print dialog is open (Ctrl+P) when the desktop closes the window behind it. The dialog
// runs a loop of its own: the window is closed from inside it.
void closeWhilePrinting(QuorvelApp&, WorkspaceWindow& window) {
  window.model().sceneBecameActive();
  printWatch = PrintWatch{};
  printWatch.window = window.gobj();
  g_timeout_add(
      100,
      +[](gpointer) -> gboolean {
        auto& watch = printWatch;
        GtkWidget* dialog = printDialog();
        if (!watch.shown) {
          if (dialog == nullptr) return ++watch.ticks < 300 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
          watch.shown = true;
          watch.ticks = 0;
          g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkWidget*, int response, gpointer) {
                             printWatch.response = response;
                           }),
                           nullptr);
          gtk_window_close(watch.window);
          return G_SOURCE_CONTINUE;
        }
        if (dialog == nullptr) return G_SOURCE_REMOVE;
        // A guard against a hang only: well after the window went, the dialog is answered here.
        if (++watch.ticks < 100) return G_SOURCE_CONTINUE;
        watch.stayed = true;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        G_GNUC_END_IGNORE_DEPRECATIONS
        return G_SOURCE_REMOVE;
      },
      nullptr);
  pressIn(window, "<Control>p");
}

void printEndedAsCancelled() {
  EXPECT_TRUE(printWatch.shown) << "Ctrl+P showed no print dialog";
  EXPECT_FALSE(printWatch.stayed) << "the print dialog stayed after its window closed";
  EXPECT_EQ(printWatch.response, GTK_RESPONSE_CANCEL);
  EXPECT_EQ(printDialog(), nullptr);
}

class AppCloseTest : public testing::StandinSuiteTest,
                     public ::testing::WithParamInterface<CloseCase> {
 protected:
  // Runs a new application (its own identifier on the session bus) through its real run loop.
  // Once its window shows the workspace, the case closes the window. Fails if the loop has not
  // ended by itself a while later, naming the windows still registered.
  void runAndClose(const CloseCase& row) {
    const std::string id = "app.quorvel.desktop.close-" + std::to_string(getpid());
    const core::TableBuildSettings settings(std::map<std::string, std::string, std::less<>>{
        {std::string(core::setting::workspaceOrigin), server_->origin()},
        {std::string(core::setting::backendURL), server_->origin()},
        {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
        {std::string(core::setting::appIdentifier), id},
        {std::string(core::setting::widgetGroup), id + ".widgets"},
        {std::string(core::setting::sessionAccessGroup), id},
        {std::string(core::setting::widgetAccessGroup), id + ".widgets"},
    });
    auto app = QuorvelApp::create(settings);
    bool closed = false;
    bool forced = false;
    std::string leftOpen;
    sigc::connection watchdog;
    app->signal_activate().connect(
        [&] {
          if (closed) return;
          closed = true;
          Glib::signal_idle().connect_once([&] {
            openAndClose(*app, row);
            if (::testing::Test::HasFatalFailure()) {
              app->quit();
              return;
            }
            // Past this the loop must end on its own; a hang is a failure, not a stuck test.
            watchdog = Glib::signal_timeout().connect_seconds(
                [&] {
                  forced = true;
                  for (const auto* left : app->get_windows()) {
                    leftOpen += " \"" + std::string(left->get_title()) + "\"";
                    leftOpen += left->get_visible() ? " (shown)" : " (hidden)";
                  }
                  app->quit();
                  return false;
                },
                20);
          });
        },
        true);
    char program[] = "quorvel";
    char* argv[] = {program, nullptr};
    const int criticals = testing::loggedCriticals();
    app->run(1, argv);
    watchdog.disconnect();
    if (row.afterwards) row.afterwards();
    EXPECT_TRUE(closed) << "the application never activated";
    EXPECT_FALSE(forced) << "the application still ran after its window closed; registered:"
                         << (leftOpen.empty() ? " none" : leftOpen);
    EXPECT_TRUE(app->get_windows().empty());
    app.reset();
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticals) << "GLib logged a critical while closing";
  }

  // Waits for the window to show the workspace, then closes it.
  static void openAndClose(QuorvelApp& app, const CloseCase& row) {
    auto* window = app.window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(iterateUntil([&] {
      return window->get_mapped() && !window->model().opening.get() &&
             !window->model().loading.get();
    })) << "the workspace never opened";
    row.close(app, *window);
  }

  // Runs this case again in a process of its own, as the program runs one application per
  // process (the process-wide services are made for the first one); returns its output.
  static std::string runCaseAlone(int& status) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::vector<char*> args{const_cast<char*>("/proc/self/exe"), const_cast<char*>(filter.c_str()),
                            const_cast<char*>("--gtest_color=no"), nullptr};
    std::unique_ptr<char*, void (*)(char**)> environment(
        g_environ_setenv(g_get_environ(), caseVariable, "1", TRUE), g_strfreev);
    char* out = nullptr;
    char* err = nullptr;
    GError* error = nullptr;
    status = -1;
    if (!g_spawn_sync(nullptr, args.data(), environment.get(), G_SPAWN_DEFAULT, nullptr, nullptr,
                      &out, &err, &status, &error)) {
      std::string message = error->message;
      g_error_free(error);
      return message;
    }
    std::string output = std::string(out ? out : "") + (err ? err : "");
    g_free(out);
    g_free(err);
    return output;
  }
};

TEST_P(AppCloseTest, ClosingTheWindowEndsTheApplication) {
  if (std::getenv(caseVariable)) {
    runAndClose(GetParam());
    return;
  }
  int status = -1;
  const std::string output = runCaseAlone(status);
  EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AppCloseTest,
    ::testing::Values(CloseCase{"CtrlW", closeWithCtrlW}, CloseCase{"CloseRequest", closeByRequest},
                      CloseCase{"AfterAlertAndSheet", closeAfterAlertAndSheet},
                      CloseCase{"UnderAnOpenSheet", closeUnderAnOpenSheet},
                      CloseCase{"WhileHeld", closeWhileHeld},
                      CloseCase{"WhilePrinting", closeWhilePrinting, printEndedAsCancelled}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::app

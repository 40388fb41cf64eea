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
    app->run(1, argv);
    watchdog.disconnect();
    EXPECT_TRUE(closed) << "the application never activated";
    EXPECT_FALSE(forced) << "the application still ran after its window closed; registered:"
                         << (leftOpen.empty() ? " none" : leftOpen);
    EXPECT_TRUE(app->get_windows().empty());
    app.reset();
    testing::drainMainLoop();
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

INSTANTIATE_TEST_SUITE_P(Paths, AppCloseTest,
                         ::testing::Values(CloseCase{"CtrlW", closeWithCtrlW},
                                           CloseCase{"CloseRequest", closeByRequest},
                                           CloseCase{"AfterAlertAndSheet", closeAfterAlertAndSheet},
                                           CloseCase{"UnderAnOpenSheet", closeUnderAnOpenSheet},
                                           CloseCase{"WhileHeld", closeWhileHeld}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::app

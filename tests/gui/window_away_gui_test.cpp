// The window going away while the save dialog offers a download, through the desktop's own
// events: the screen saver's lock on the session bus, the login manager's LockedHint and
// PrepareForSleep (a stand-in on a system bus of this program's own, made before GTK starts),
// a minimise, the window's own lock, and another application holding the keyboard for over a
// minute.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "gui/login_manager_standin.h"
#include "gui/screen_saver_standin.h"
#include "gui/window_test_support.h"
#include "platform/widgets/widget_center.h"
#include "standin/seed.h"
#include "store/linux/secure_session_storage_keychain.h"
#include "store/widget_connection_store.h"
#include "test_environment.h"
#include "workspace/cookies/keyring_session_storage.h"
#include "workspace/engine/web_script_values.h"
#include "workspace/recording_opener.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using quorvel::testing::ScreenSaverStandIn;
using testing::iterateUntil;

// The visible toplevel of `type`, when one is shown.
GtkWidget* toplevelOf(GType type) {
  GListModel* toplevels = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
    auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
    g_object_unref(window);
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(window)) return window;
  }
  return nullptr;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS
// The save dialog on screen offering `name`, once there is one.
GtkWidget* saveDialogOffering(const std::string& name) {
  GtkWidget* shown = nullptr;
  iterateUntil([&] {
    shown = toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG);
    return shown && Glib::ustring(gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(shown))) ==
                        Glib::ustring(name);
  });
  return shown;
}

// Saves as `file`, its whole path typed into the name field as a person may.
void saveAs(GtkWidget* dialog, const std::filesystem::path& file) {
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_current_name(chooser, file.c_str());
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
}
G_GNUC_END_IGNORE_DEPRECATIONS

std::string fileContent(const std::filesystem::path& file) {
  std::ifstream read(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
}

// What the stand-in serves for the checks page's download link.
const std::string servedNote =
    "Nota del expediente EXP-2025-001: presentar el escrito antes del viernes.\n";

class WindowAwayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::hasDisplay()) return;
    // Before GTK starts: nothing may have reached a system bus yet.
    login_ = std::make_unique<testing::LoginManagerStandIn>();
    testing::startGtk();
    server_ = std::make_unique<testing::StandinServer>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    login_.reset();
  }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    ASSERT_TRUE(login_->ready()) << login_->error();
    const std::string app = "app.quorvel.desktop.away-" + std::to_string(getpid());
    const std::string widgets = "group.app.quorvel.widgets-away-" + std::to_string(getpid());
    settings_ = testing::windowSettings(server_->origin(), app, widgets);
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    window_.reset();
    testing::drainMainLoop();
    if (settings_) {
      EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_);
    }
  }

  // The window as the application opens it, brought to the demo firm's checks page.
  void openChecksPage() {
    auto environment = testing::windowEnvironment(settings_);
    environment.clock = clock_;
    environment.externalOpener = std::make_shared<workspace::testing::RecordingOpener>();
    environment.widgetCenter = std::make_shared<platform::CountingWidgetCenter>();
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment));
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return !model().opening.get() && !model().loading.get(); }));
    ASSERT_EQ(uri(), server_->origin() + "/login");
    evaluate("document.querySelector('input[name=email]').value = '" +
             std::string(standin::demo::demoEmail) +
             "'; document.querySelector('input[name=password]').value = '" +
             std::string(standin::demo::password) + "'; document.forms[0].submit();");
    const std::string firm =
        server_->origin() + "/workspace/" + std::string(standin::demo::firmMartin);
    ASSERT_TRUE(iterateUntil([&] {
      return uri() == firm + "/dashboard" && !model().loading.get();
    })) << uri();
    evaluate("location.href = '/workspace/" + std::string(standin::demo::firmMartin) + "/pruebas'");
    ASSERT_TRUE(iterateUntil([&] { return uri() == firm + "/pruebas" && !model().loading.get(); }))
        << uri();
  }

  workspace::FullWorkspaceModel& model() { return window_->model(); }
  std::string uri() { return model().web.get()->uri().value_or(""); }

  void evaluate(const std::string& script) { testing::evaluateIn(*model().web.get(), script); }

  void activate(const char* action) {
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(window_->gobj()),
                                           (std::string("shell.") + action).c_str(), nullptr));
  }

  static inline std::unique_ptr<testing::LoginManagerStandIn> login_;
  static inline std::unique_ptr<testing::StandinServer> server_;
  std::shared_ptr<core::TableBuildSettings> settings_;
  // The time away the window reads; moved on by the test.
  std::shared_ptr<core::FakeClock> clock_ = std::make_shared<core::FakeClock>();
  std::unique_ptr<WorkspaceWindow> window_;
  int criticalsBefore_ = 0;
};

// Each of the desktop's ways of taking the window away closes the save dialog, and none loses
// the download: it is offered again once the window is back, unlocked and active, and is then
// saved byte for byte.
TEST_F(WindowAwayTest, ADownloadOfferedWhenTheWindowGoesAwayIsOfferedAgainOnItsReturn) {
  auto* login = login_.get();
  ScreenSaverStandIn saver;
  ASSERT_TRUE(saver.ready());
  ASSERT_NO_FATAL_FAILURE(openChecksPage());
  GtkWindow* window = window_->gobj();
  ASSERT_TRUE(testing::focusWindow(window));
  ASSERT_TRUE(iterateUntil([&] { return !model().shielded.get(); }));
  evaluate("document.getElementById('enlace-descarga').click()");
  ASSERT_TRUE(saveDialogOffering("nota.txt"));

  struct Way {
    const char* name;
    std::function<void()> away;
    std::function<void()> back;
  };
  const Way ways[] = {
      {"the screen saver locks the session", [&] { saver.setActive(true); },
       [&] { saver.setActive(false); }},
      {"the session's LockedHint", [&] { login->setLockedHint(true); },
       [&] { login->setLockedHint(false); }},
      {"the machine goes to sleep", [&] { login->prepareForSleep(true); },
       [&] { login->prepareForSleep(false); }},
      {"the window is minimised", [&] { ASSERT_TRUE(testing::minimizeWindow(window)); },
       [&] { ASSERT_TRUE(testing::restoreWindow(window)); }},
      {"\"Bloquear despacho\"", [&] { activate("lock"); }, [&] { model().locked = false; }},
      // Another application has the keyboard for over a minute: the dialog stays open while
      // the window is only hidden, and closes as the lock comes on the return.
      {"another application for over a minute",
       [&] {
         testing::focusAnotherApplication();
         ASSERT_TRUE(iterateUntil([&] { return model().shielded.get(); }));
         clock_->advance(std::chrono::seconds(61));
         ASSERT_TRUE(testing::focusWindow(window));
         ASSERT_TRUE(iterateUntil([&] { return model().locked.get(); }));
       },
       [&] { model().locked = false; }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    way.away();
    ASSERT_TRUE(iterateUntil([&] {
      return !model().showExport.get() && !toplevelOf(GTK_TYPE_FILE_CHOOSER_DIALOG);
    })) << "the save dialog stayed open";
    EXPECT_TRUE(model().shielded.get() || model().locked.get());
    way.back();
    ASSERT_TRUE(testing::focusWindow(window));
    ASSERT_TRUE(saveDialogOffering("nota.txt")) << "the download was not offered again";
    EXPECT_EQ(model().message.get(), "");
  }

  const auto folder =
      std::filesystem::path(g_get_tmp_dir()) / ("quorvel-export-away-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  GtkWidget* last = saveDialogOffering("nota.txt");
  ASSERT_TRUE(last);
  saveAs(last, folder / "nota.txt");
  ASSERT_TRUE(iterateUntil([&] { return !model().showExport.get(); }));
  EXPECT_EQ(fileContent(folder / "nota.txt"), servedNote);
  EXPECT_FALSE(toplevelOf(GTK_TYPE_MESSAGE_DIALOG)) << "a window of GTK's own stayed on screen";
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quorvel::app

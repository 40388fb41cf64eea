// The application as it runs: the Gtk::Application in this process with its one window, links
// handed over by the desktop to the running instance, notification clicks coming back from the
// notification server, and the protection over the web view.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/gtk/quorvel_app.h"
#include "core/build_settings.h"
#include "gui/gui_support.h"
#include "workspace/native_workspace_link.h"
#include "workspace/native_workspace_notifications.h"
#include "workspace/task_scope.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

namespace fs = std::filesystem;
using workspace::NativeWorkspaceLink;

struct VariantUnref {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// One application for the whole suite: it owns the application identifier on the session bus
// and the process-wide notification owner, as the real process does.
class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::hasDisplay()) return;
    testing::startGtk();
    server_ = std::make_unique<testing::StandinServer>();
    // The built binary forwards a link to the instance with its own identifier, so this one
    // takes the same.
    const std::string app(
        core::compiledBuildSettings().valueOr(core::setting::appIdentifier, "app.quorvel.desktop"));
    const std::string widgets = "group.app.quorvel.widgets.gui-" + std::to_string(getpid());
    settings_ = new core::TableBuildSettings({
        {std::string(core::setting::workspaceOrigin), server_->origin()},
        {std::string(core::setting::backendURL), server_->origin()},
        {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
        {std::string(core::setting::appIdentifier), app},
        {std::string(core::setting::widgetGroup), widgets},
        {std::string(core::setting::sessionAccessGroup), app + ".gui-" + std::to_string(getpid())},
        {std::string(core::setting::widgetAccessGroup), widgets},
    });
    // Kept to the end of the process, never released.
    app_ = new Glib::RefPtr<QuorvelApp>(QuorvelApp::create(*settings_));
    registered_ = (*app_)->register_application() && !(*app_)->is_remote();
    if (registered_) (*app_)->activate();
  }

  static void TearDownTestSuite() {
    // The application, its window and the server stay until the process ends: the
    // notification owner lives as long as the process and refers to them.
  }

  void SetUp() override {
    if (!testing::hasDisplay()) GTEST_SKIP() << "needs an X display (scripts/test provides Xvfb)";
    ASSERT_TRUE(registered_) << "another instance holds the application identifier";
    ASSERT_NE(app().window(), nullptr);
    ASSERT_TRUE(testing::iterateUntil([] { return app().window()->get_mapped(); }));
    model().pendingNativeLink.reset();
    model().pendingNotice.reset();
  }

  static workspace::FullWorkspaceModel& model() { return app().window()->model(); }

  static bool pendingLinkIs(NativeWorkspaceLink link) { return model().pendingNativeLink == link; }

  static inline std::unique_ptr<testing::StandinServer> server_;
  static inline core::TableBuildSettings* settings_ = nullptr;
  static inline Glib::RefPtr<QuorvelApp>* app_ = nullptr;
  static QuorvelApp& app() { return **app_; }
  static inline bool registered_ = false;
};

// Runs `argv` to its end with `environment` added; returns its exit status.
int runToEnd(const std::vector<std::string>& argv, const std::map<std::string, std::string>& add) {
  std::vector<std::string> environment;
  for (char** entry = g_get_environ(); entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto name = text.substr(0, text.find('='));
    if (!add.contains(name)) environment.push_back(text);
  }
  for (const auto& [name, value] : add) environment.push_back(name + "=" + value);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);
  int status = -1;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), env.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                    nullptr, nullptr, &status, &error)) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  return g_spawn_check_wait_status(status, nullptr) ? 0 : status;
}

TEST_F(AppTest, ALinkOpenedOnTheDesktopReachesTheRunningWindow) {
  // The desktop entry of the built binary, the default handler of the application's scheme.
  testing::TempDir home;
  const auto data = home.path() / "data";
  const auto config = home.path() / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const std::string id(settings_->valueOr(core::setting::appIdentifier, ""));
  {
    std::ofstream entry(data / "applications" / (id + ".desktop"));
    entry << "[Desktop Entry]\nType=Application\nName=Quorvel\nExec=" << QUORVEL_APP_PATH
          << " %u\nTerminal=false\nMimeType=x-scheme-handler/quorvel;\n";
    std::ofstream list(config / "mimeapps.list");
    list << "[Default Applications]\nx-scheme-handler/quorvel=" << id << ".desktop\n";
  }

  // gio runs the binary, which hands the link to this instance over the session bus. The main
  // loop must run meanwhile to answer it, so the launcher runs on its own thread.
  std::optional<int> status;
  std::thread launcher([&] {
    status = runToEnd({"gio", "open", "quorvel://open/tasks"},
                      {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}});
  });
  const bool reached =
      testing::iterateUntil([] { return pendingLinkIs(NativeWorkspaceLink::tasks); });
  launcher.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(reached) << "the running window did not get the link";
  EXPECT_EQ(app().get_windows().size(), 1u) << "a link opens no second window";
}

}  // namespace
}  // namespace quorvel::app

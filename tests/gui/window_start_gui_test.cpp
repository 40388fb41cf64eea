// What the window leaves out of its way to the first frame: its first-display work (the update
// driver, the saved sign-in and then the first load, the icon preset) starts once the first frame
// is on screen, and the stored widget connection is read when the options menu opens, not while
// the window is built.

#include <gdkmm/frameclock.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gtk/workspace_window.h"
#include "core/clock.h"
#include "core/user_defaults.h"
#include "gui/gui_support.h"
#include "platform/keychain/memory_keychain.h"
#include "store/widget_connection_store.h"
#include "workspace/keyring_session_storage.h"
#include "workspace/webkit/webkit_gtk_engine.h"

namespace quorvel::app {
namespace {

using testing::iterateUntil;

class NoOpener final : public workspace::ExternalOpener {
 public:
  void open(const std::string&, std::function<void()>) override {}
};

// Counts the reads of the stored widget connection; nothing is stored.
class CountingWidgetConnection final : public store::WidgetConnectionStoring {
 public:
  std::optional<store::WidgetConnection> load() override {
    ++loads;
    return std::nullopt;
  }
  void save(const store::WidgetConnection&) override {}
  void remove() override {}
  std::atomic<int> loads{0};
};

class WindowStartTest : public testing::StandinSuiteTest {
 protected:
  void SetUp() override {
    StandinSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    criticalsBefore_ = testing::loggedCriticals();
  }

  void TearDown() override {
    if (window_) {
      auto clock = window_->get_frame_clock();
      if (clock && afterPaint_ != 0) g_signal_handler_disconnect(clock->gobj(), afterPaint_);
    }
    window_.reset();
    testing::drainMainLoop();
    EXPECT_EQ(testing::loggedCriticals(), criticalsBefore_);
  }

  // The window as the application makes it, with a keyring in memory and `sheets`; `frames`
  // counts the frames it painted.
  void open(workspace::ShellSheets sheets) {
    settings_ =
        std::make_shared<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), server_->origin()},
            {std::string(core::setting::extraCA), (testing::localCerts() / "ca.pem").string()},
            {std::string(core::setting::appIdentifier), "app.quorvel.desktop.start-test"},
            {std::string(core::setting::widgetGroup), "group.app.quorvel.widgets"},
            {std::string(core::setting::sessionAccessGroup), "app.quorvel.desktop.start-test"},
            {std::string(core::setting::widgetAccessGroup), "group.app.quorvel.widgets"},
        });
    workspace::WebKitGtkEngineOptions options;
    options.extensionsDirectory = workspace::webProcessExtensionsDirectory();
    options.extraCAPath = settings_->valueOr(core::setting::extraCA, "");
    workspace::WorkspaceEnvironment environment;
    environment.engine = std::make_shared<workspace::WebKitGtkEngine>(options);
    environment.sessionStorage = std::make_shared<workspace::KeyringSessionStorage>(
        store::SecureSessionStorage(std::make_shared<platform::MemoryKeychain>(), *settings_));
    environment.widgetConnection = widgets_;
    environment.clock = std::make_shared<core::SystemClock>();
    environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
    environment.buildSettings = settings_;
    environment.externalOpener = std::make_shared<NoOpener>();
    window_ = std::make_unique<WorkspaceWindow>(std::move(environment), nullptr, std::move(sheets));
    window_->signal_realize().connect([this] {
      afterPaint_ = g_signal_connect_swapped(window_->get_frame_clock()->gobj(), "after-paint",
                                             G_CALLBACK(+[](WindowStartTest* test, GdkFrameClock*) {
                                               if (test->frames_++ == 0) {
                                                 test->loadedAtFirstFrame_ =
                                                     test->window_->model().loaded;
                                               }
                                             }),
                                             this);
    });
    window_->present();
  }

  std::shared_ptr<CountingWidgetConnection> widgets_ = std::make_shared<CountingWidgetConnection>();
  std::shared_ptr<core::TableBuildSettings> settings_;
  std::unique_ptr<WorkspaceWindow> window_;
  int frames_ = 0;
  std::optional<bool> loadedAtFirstFrame_;
  gulong afterPaint_ = 0;
  int criticalsBefore_ = 0;
};

TEST_F(WindowStartTest, TheFirstDisplayWorkWaitsForTheFirstFrame) {
  // Each records how many frames the window had painted when it ran.
  std::vector<std::pair<std::string, int>> ran;
  workspace::ShellSheets sheets;
  sheets.configureUpdates = [&] { ran.emplace_back("updates", frames_); };
  sheets.restoreAppearance = [&] { ran.emplace_back("icon preset", frames_); };
  open(std::move(sheets));
  ASSERT_TRUE(iterateUntil([&] { return ran.size() == 2; }));
  ASSERT_EQ(ran[0].first, "updates");
  ASSERT_EQ(ran[1].first, "icon preset");
  for (const auto& [what, frames] : ran) EXPECT_GE(frames, 1) << what << " ran before any frame";
  EXPECT_TRUE(window_->painted());
  // The first frame showed the opening panel before the first load was asked for.
  ASSERT_TRUE(loadedAtFirstFrame_.has_value());
  EXPECT_FALSE(*loadedAtFirstFrame_);
  // The sign-in restore came first: the first load had started by then.
  EXPECT_TRUE(window_->model().loaded) << window_->model().message.get();
}

TEST_F(WindowStartTest, TheWidgetConnectionIsReadWhenTheMenuOpens) {
  open({});
  auto& model = window_->model();
  // The menu is available once the opening panel has gone.
  ASSERT_TRUE(iterateUntil([&] { return frames_ >= 1 && !model.opening.get(); }));
  ASSERT_FALSE(model.locked.get()) << model.message.get();
  EXPECT_EQ(widgets_->loads.load(), 0) << "the window read the widget connection while starting";

  auto& options = window_->shellView().optionsButton();
  ASSERT_TRUE(options.get_sensitive());
  options.popup();
  auto* menu = options.get_popover();
  ASSERT_NE(menu, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return menu->get_mapped(); }));
  EXPECT_EQ(widgets_->loads.load(), 1);
  // Nothing stored: only the item that connects is offered.
  auto* connect = window_->shellView().menuItem("Conectar widgets");
  auto* disconnect = window_->shellView().menuItem("Desconectar widgets");
  ASSERT_NE(connect, nullptr);
  ASSERT_NE(disconnect, nullptr);
  EXPECT_TRUE(connect->get_visible());
  EXPECT_FALSE(disconnect->get_visible());
  options.popdown();
}

}  // namespace
}  // namespace quorvel::app

// The window's scene phase against a login manager stand-in (python3-dbusmock's logind template)
// on a private system bus of its own, under the session's X server.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/gui_support.h"
#include "gui/login_manager_standin.h"
#include "test_environment.h"
#include "workspace/gtk/gtk_scene_phase_source.h"

namespace quorvel::workspace {
namespace {

using testing::iterateUntil;
using namespace std::chrono_literals;

using testing::LoginManagerStandIn;

class ScenePhaseBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::hasDisplay()) return;
    // Before GTK starts: nothing may have reached the real system bus yet.
    login_ = std::make_unique<LoginManagerStandIn>();
    testing::startGtk();
  }
  static void TearDownTestSuite() { login_.reset(); }

  void SetUp() override {
    QUORVEL_SKIP_WITHOUT_DISPLAY(testing::hasDisplay());
    ASSERT_TRUE(login_->ready()) << login_->error();
    login_->setLockedHint(false);
    window_ = std::make_unique<Gtk::Window>();
    window_->set_default_size(400, 300);
    window_->present();
    ASSERT_TRUE(iterateUntil([&] { return window_->is_active(); }, 10s));
  }

  void TearDown() override {
    phases_ = {};
    source_.reset();
    window_.reset();
    testing::drainMainLoop();
  }

  GtkScenePhaseSource& start() {
    source_ = std::make_unique<GtkScenePhaseSource>(*window_);
    phases_ = source_->observe([this](ScenePhase phase) { seen_.push_back(phase); });
    return *source_;
  }

  static std::unique_ptr<LoginManagerStandIn> login_;
  std::unique_ptr<Gtk::Window> window_;
  std::unique_ptr<GtkScenePhaseSource> source_;
  core::Subscription phases_;
  std::vector<ScenePhase> seen_;
};

std::unique_ptr<LoginManagerStandIn> ScenePhaseBusTest::login_;

TEST_F(ScenePhaseBusTest, TheSessionsLockedHintSendsTheWindowAwayAndBack) {
  // Locked before the window starts: the first reading counts.
  login_->setLockedHint(true);
  auto& source = start();
  ASSERT_TRUE(iterateUntil([&] { return source.facts().sessionLocked; }, 10s));
  EXPECT_EQ(source.phase(), ScenePhase::background);

  // The hint is a lasting state: each change is followed, both ways, any number of times.
  for (const bool locked : {false, true, false}) {
    SCOPED_TRACE(locked ? "locked" : "unlocked");
    login_->setLockedHint(locked);
    ASSERT_TRUE(iterateUntil([&] { return source.facts().sessionLocked == locked; }, 10s));
    EXPECT_EQ(source.phase(), locked ? ScenePhase::background : ScenePhase::active);
  }
  EXPECT_EQ(seen_, (std::vector<ScenePhase>{ScenePhase::background, ScenePhase::active,
                                            ScenePhase::background, ScenePhase::active}));
}

TEST_F(ScenePhaseBusTest, SleepIsDelayedUntilTheWindowHasGoneAway) {
  auto& source = start();
  ASSERT_TRUE(iterateUntil([&] { return login_->delayHeld(); }, 10s));

  // When the window hears of the sleep, the delay is still held: time away is noted first.
  std::optional<bool> heldWhenAway;
  auto away = source.observe([&](ScenePhase phase) {
    if (phase == ScenePhase::background) heldWhenAway = login_->delayHeld();
  });
  login_->prepareForSleep(true);
  ASSERT_TRUE(iterateUntil([&] { return heldWhenAway.has_value(); }, 10s));
  EXPECT_TRUE(*heldWhenAway);
  EXPECT_TRUE(source.facts().sleeping);
  // Then it is given back, so the machine can sleep.
  EXPECT_TRUE(iterateUntil([&] { return !login_->delayHeld(); }, 10s));

  // Awake again: back in front, with a new delay for the next sleep.
  login_->prepareForSleep(false);
  ASSERT_TRUE(iterateUntil([&] { return !source.facts().sleeping; }, 10s));
  EXPECT_EQ(source.phase(), ScenePhase::active);
  EXPECT_TRUE(iterateUntil([&] { return login_->delayHeld(); }, 10s));
  ASSERT_EQ(login_->inhibitors().size(), 1u);
}

TEST_F(ScenePhaseBusTest, AModalDialogOfTheApplicationKeepsTheWindowActive) {
  auto& source = start();
  ASSERT_EQ(source.phase(), ScenePhase::active);

  Gtk::Window dialog;
  dialog.set_transient_for(*window_);
  dialog.set_modal(true);
  dialog.set_default_size(200, 100);
  dialog.present();
  ASSERT_TRUE(iterateUntil([&] { return dialog.is_active() && !window_->is_active(); }, 10s));
  // Well past the moment a real loss of focus would count; nothing marks that moment.
  testing::lookForUnwantedEffect(1s);
  EXPECT_EQ(source.phase(), ScenePhase::active);
  EXPECT_TRUE(source.facts().focused);

  dialog.set_visible(false);
  window_->present();
  ASSERT_TRUE(iterateUntil([&] { return window_->is_active(); }, 10s));
  testing::lookForUnwantedEffect(1s);
  EXPECT_EQ(source.phase(), ScenePhase::active);
  EXPECT_TRUE(seen_.empty()) << "the phase changed " << seen_.size() << " times";
}

}  // namespace
}  // namespace quorvel::workspace

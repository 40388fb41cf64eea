/*
 * Tests the root and lock screen models against the store from ScreenTest. The root picks sign-in,
 * lock or workspace from the store's signedIn and locked fields, and shows the privacy shield
 * whenever the store asks for it. The lock tests first script the device-owner authenticator's
 * answer and call unlock. They then run the manual executor until the store changes and check the
 * prompt the authenticator got, the failure sentence, and that signing out clears it. One test
 * destroys the lock model before the authenticator answers, to show the unlock still completes.
 */
#include "app/screens/root_screens.h"

#include <gtest/gtest.h>

#include "app/screen_test_support.h"

namespace quorvel::app {
namespace {

using namespace testing;
using platform::DeviceOwnerResult;

// LockModel shows this same sentence after a failed check and after a cancelled one.
constexpr const char* kUnlockFailed = "No se pudo desbloquear. Puedes volver a iniciar sesión.";

// An empty subclass, so these tests get the fixture's executor, fake backend and store_ under
// their own suite name.
class RootScreensTest : public ScreenTest {};

TEST_F(RootScreensTest, TheStoreChoosesTheScreen) {
  RootModel root(store_);
  struct Case {
    bool signedIn;
    bool locked;
    RootScreen screen;
  };
  // Covers all four combinations: signed out always gives sign-in, so locked matters only once
  // signed in.
  const Case cases[] = {{false, false, RootScreen::signIn},
                        {false, true, RootScreen::signIn},
                        {true, true, RootScreen::lock},
                        {true, false, RootScreen::workspace}};
  for (const auto& c : cases) {
    store_->signedIn = c.signedIn;
    store_->locked = c.locked;
    // Streaming both flags names the failing row, e.g. "01" for signed out and locked.
    EXPECT_EQ(root.screen(), c.screen) << c.signedIn << c.locked;
  }
}

TEST_F(RootScreensTest, TheShieldFollowsTheStoreOverAnyScreen) {
  RootModel root(store_);
  // Taken before the change, so the later check proves that setting privacyShield bumped the
  // model's revision.
  const auto revision = root.revision.get();
  store_->privacyShield = true;
  EXPECT_TRUE(root.shieldShown());
  EXPECT_GT(root.revision.get(), revision);
  // The shield still shows once the root would pick the lock screen, so it does not depend on the
  // chosen screen.
  store_->signedIn = true;
  store_->locked = true;
  EXPECT_TRUE(root.shieldShown());
  store_->privacyShield = false;
  EXPECT_FALSE(root.shieldShown());
  EXPECT_EQ(RootModel::shieldTitle, "Quorvel");
  EXPECT_EQ(RootModel::shieldLabel, "Despacho protegido");
  EXPECT_EQ(RootModel::shieldSymbol, "lock.fill");
}

TEST_F(RootScreensTest, ARestoredSessionOpensOnTheLockScreen) {
  // A second store on the same session storage signs in and leaves a saved session for store_ to
  // restore; a restored session comes back locked, not in the workspace.
  auto earlier = makeStore();
  executor_->runTask(earlier->db->signInWithPassword(kEmail, kPassword));
  RootModel root(store_);
  executor_->runTask(store_->restore());
  EXPECT_EQ(root.screen(), RootScreen::lock);
}

TEST_F(RootScreensTest, TheLockScreenUnlocksThroughTheStore) {
  signIn();
  store_->locked = true;
  RootModel root(store_);
  LockModel lock(store_);
  EXPECT_EQ(LockModel::title, "Tu despacho, protegido");
  EXPECT_EQ(LockModel::subtitle, "Confirma tu identidad para continuar.");
  EXPECT_EQ(LockModel::unlockTitle, "Desbloquear");
  EXPECT_EQ(LockModel::signOutTitle, "Volver a iniciar sesión");
  EXPECT_EQ(LockModel::symbol, "lock.shield");

  // Sets the answer the next device-owner request gets; here it succeeds at once.
  deviceOwner_->script(DeviceOwnerResult::success());
  lock.unlock();
  // Unlocking is asynchronous, so the executor runs until the root sees the store unlocked.
  EXPECT_TRUE(executor_->runUntil([&] { return root.screen() == RootScreen::workspace; }));
  ASSERT_EQ(deviceOwner_->requests().size(), 1u);
  EXPECT_EQ(deviceOwner_->requests()[0].reason, "Acceder a la información de tu despacho");
  EXPECT_EQ(deviceOwner_->requests()[0].cancelTitle, "Cancelar");
}

TEST_F(RootScreensTest, AFailedOrCancelledUnlockShowsTheSentenceAndSignOutClearsIt) {
  // Both non-success outcomes must give the same sentence and leave the lock screen up.
  for (auto result : {DeviceOwnerResult::failed("no"), DeviceOwnerResult::cancelled()}) {
    // Each outcome gets a fresh store, so the first pass's sign-out and message do not leak into
    // the second.
    store_ = makeStore();
    signIn();
    store_->locked = true;
    RootModel root(store_);
    LockModel lock(store_);
    deviceOwner_->script(result);
    lock.unlock();
    EXPECT_TRUE(executor_->runUntil([&] { return !lock.message().empty(); }));
    EXPECT_EQ(lock.message(), kUnlockFailed);
    EXPECT_EQ(root.screen(), RootScreen::lock);

    lock.signOut();
    EXPECT_TRUE(executor_->runUntil([&] { return root.screen() == RootScreen::signIn; }));
    // Waits for the fake backend to drop the session as well; this wait's result is not asserted.
    executor_->runUntil([&] { return service_->liveSessions() == 0; });
    EXPECT_EQ(lock.message(), "");
  }
}

TEST_F(RootScreensTest, AnEarlierMessageShowsOnTheLockScreen) {
  // The lock model reads the store's message, so a sentence set before the model exists shows at
  // once.
  store_->message = "Mensaje anterior";
  LockModel lock(store_);
  EXPECT_EQ(lock.message(), "Mensaje anterior");
}

TEST_F(RootScreensTest, AnUnlockThatEndsAfterTheLockScreenWentAwayStillUnlocks) {
  signIn();
  store_->locked = true;
  auto lock = std::make_unique<LockModel>(store_);
  lock->unlock();
  // Waits until the authenticator holds the request unanswered, so the model can be destroyed in
  // the middle of the check.
  ASSERT_TRUE(executor_->runUntil([&] { return deviceOwner_->waiting() == 1; }));
  lock.reset();
  // The answer arrives after the model is gone, yet it still reaches the store.
  deviceOwner_->resolve(DeviceOwnerResult::success());
  EXPECT_TRUE(executor_->runUntil([&] { return !store_->locked.get(); }));
}

}  // namespace
}  // namespace quorvel::app

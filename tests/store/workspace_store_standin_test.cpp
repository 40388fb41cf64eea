// The workspace store against the stand-in server over HTTPS: sign-in with and without the
// second factor, memberships from the REST interface, restore at the next launch, sign-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/standin_fixture.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

namespace demo = standin::demo;

class WorkspaceStoreStandinTest : public standin::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    clock_ = std::make_shared<core::FakeClock>(
        core::Clock::WallTime(std::chrono::seconds(standin::testing::kStartTime)),
        core::Clock::AwayTime(std::chrono::hours(1)));
    executor_ = std::make_shared<core::ManualExecutor>(clock_);
    scope_ = std::make_unique<core::ScopedMainExecutor>(executor_);
    transport_ = std::make_shared<CurlHttpTransport>(
        core::HttpClient(standin::testing::certDir() / "ca.pem"));
  }

  void TearDown() override {
    scope_.reset();
    StandinTest::TearDown();
  }

  // A store as one launch of the application makes it.
  std::shared_ptr<WorkspaceStore> launch() {
    BackendConfig config;
    config.projectURL = "https://localhost:" + std::to_string(server_->port());
    config.publicKey = "standin-public-key";
    WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<BackendClient>(config, storage_, transport_, clock_);
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = transport_;
    dependencies.clock = clock_;
    return WorkspaceStore::create(std::move(dependencies));
  }

  void run(core::Task<void> task) { executor_->runTask(std::move(task)); }

  std::shared_ptr<core::FakeClock> clock_;
  std::shared_ptr<core::ManualExecutor> executor_;
  std::unique_ptr<core::ScopedMainExecutor> scope_;
  std::shared_ptr<MemorySessionStorage> storage_ = std::make_shared<MemorySessionStorage>();
  std::shared_ptr<const HttpTransport> transport_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_ =
      std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
};

TEST_F(WorkspaceStoreStandinTest, SignInWithTheSecondFactorThenRestoreAtTheNextLaunch) {
  auto store = launch();
  run(store->signIn(std::string(demo::demoEmail), std::string(demo::password)));
  EXPECT_EQ(store->factorID.get(), demo::factorDemo);
  EXPECT_FALSE(store->signedIn.get());

  run(store->verifyCode(totp()));
  EXPECT_EQ(store->message.get(), "");
  ASSERT_TRUE(store->signedIn.get());
  EXPECT_FALSE(store->locked.get());
  // Active memberships only, oldest first: the removed one is left out.
  ASSERT_EQ(store->memberships.get().size(), 2u);
  EXPECT_EQ(store->memberships.get()[0].firmId.lower(), demo::firmMartin);
  EXPECT_EQ(store->memberships.get()[1].firmId.lower(), demo::firmOrtega);
  EXPECT_EQ(store->memberships.get()[1].role, "VIEWER");
  EXPECT_EQ(store->currentFirm()->name, "Martín & Asociados Abogados");

  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_TRUE(relaunched->signedIn.get());
  EXPECT_TRUE(relaunched->locked.get());
  EXPECT_FALSE(relaunched->factorID.get());
  EXPECT_EQ(relaunched->memberships.get().size(), 2u);

  deviceOwner_->script(platform::DeviceOwnerResult::success());
  run(relaunched->unlockWorkspace());
  EXPECT_FALSE(relaunched->locked.get());
}

TEST_F(WorkspaceStoreStandinTest, ASignInWithoutSecondFactorAndItsSignOut) {
  auto store = launch();
  run(store->signIn(std::string(demo::anaEmail), std::string(demo::password)));
  ASSERT_TRUE(store->signedIn.get());
  ASSERT_EQ(store->memberships.get().size(), 1u);
  EXPECT_EQ(store->currentFirm()->name, "Asesoría Costa Norte");

  run(store->signOut());
  EXPECT_EQ(store->message.get(), "");
  EXPECT_FALSE(store->signedIn.get());

  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_FALSE(relaunched->signedIn.get());
}

TEST_F(WorkspaceStoreStandinTest, ARestoredSessionThatStillNeedsTheCodeAsksForIt) {
  auto store = launch();
  run(store->signIn(std::string(demo::demoEmail), std::string(demo::password)));
  ASSERT_TRUE(store->factorID.get());

  auto relaunched = launch();
  run(relaunched->restore());
  EXPECT_EQ(relaunched->factorID.get(), demo::factorDemo);
  EXPECT_FALSE(relaunched->signedIn.get());
  EXPECT_FALSE(relaunched->locked.get());
  run(relaunched->verifyCode(totp()));
  EXPECT_TRUE(relaunched->signedIn.get());
}

}  // namespace
}  // namespace quorvel::store

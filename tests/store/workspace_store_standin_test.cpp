// The workspace store against the stand-in server over HTTPS: sign-in with and without the
// second factor, memberships from the REST interface, restore at the next launch, sign-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "store/standin_client_fixture.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

namespace demo = standin::demo;

class WorkspaceStoreStandinTest : public testing::StandinClientTest {
 protected:
  // A store as one launch of the application makes it.
  std::shared_ptr<WorkspaceStore> launch() {
    WorkspaceStoreDependencies dependencies;
    dependencies.db = makeClient();
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = transport_;
    dependencies.clock = clock_;
    return WorkspaceStore::create(std::move(dependencies));
  }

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

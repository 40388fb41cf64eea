/*
 * Builds the shared fixture for screen tests, in which one manual executor drives the fake backend
 * service, the store's clock and all asynchronous work. The constructor registers a user with an
 * empty factor list and the firms of kTwoFirms before it creates store_. makeStore wires a
 * BackendClient to the shared session storage and fake service, so a later store sees a session
 * saved by an earlier one. The helpers build membership rows and store types, and sign in
 * synchronously by running the sign-in task to its end.
 */
#pragma once

// A store for the screens' tests on the in-memory backend, whose fields a test sets directly
// or drives through the backend, and helpers to read what a screen model shows.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/uuid.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "store/fake_backend_service.h"
#include "store/store_test_support.h"
#include "store/workspace_store.h"
#include "workspace/navigation/external_opener.h"

namespace quorvel::app::testing {

inline constexpr const char* kUserId = "4f1c2a8e-1111-4b2c-9d3e-aaaaaaaaaaaa";
inline constexpr const char* kFactorId = "9b0d7c6e-2222-4f1a-8e2d-bbbbbbbbbbbb";
inline constexpr const char* kFirmA = "0a000000-0000-4000-8000-00000000000a";
inline constexpr const char* kFirmB = "0b000000-0000-4000-8000-00000000000b";
inline constexpr const char* kEmail = "ana@despacho.test";
inline constexpr const char* kPassword = "clave";

// Dereferences the parse result without checking it, so only well-formed literals such as the
// constants above may be passed.
inline core::Uuid uuid(const char* text) {
  return *core::Uuid::parse(text);
}

// A membership row in the backend's shape, with the firm nested under "firms"; the role defaults
// to OWNER.
inline nlohmann::json membershipRow(const char* id, const char* firmId, const char* name,
                                    const char* role = "OWNER") {
  return {
      {"id", id}, {"firm_id", firmId}, {"role", role}, {"firms", {{"id", firmId}, {"name", name}}}};
}

// Two memberships, the second one STAFF, given to the fixture's user as its firms.
inline const nlohmann::json kTwoFirms = nlohmann::json::array({
    membershipRow("1a000000-0000-4000-8000-000000000001", kFirmA, "Despacho Alba"),
    membershipRow("1b000000-0000-4000-8000-000000000002", kFirmB, "Bufete Berro", "STAFF"),
});

// Parses the same JSON that membershipRow builds, so expected values in tests match what the store
// itself parses.
inline store::Membership membership(const char* id, const char* firmId, const char* name,
                                    const char* role = "OWNER") {
  return store::Membership::fromJson(membershipRow(id, firmId, name, role));
}

// Keeps every address it is asked to open.
class RecordingOpener final : public workspace::ExternalOpener {
 public:
  // The completion callback is dropped, so nothing that waits on it ever runs.
  void open(const std::string& uri, std::function<void()>) override { opened.push_back(uri); }
  std::vector<std::string> opened;
};

class ScreenTest : public ::testing::Test {
 protected:
  // scope_ and service_ both take executor_, which declaration order builds before them.
  ScreenTest()
      : executor_(std::make_shared<core::ManualExecutor>()),
        scope_(executor_),
        service_(
            std::make_shared<store::testing::FakeBackendService>(executor_->clock(), executor_)),
        storage_(std::make_shared<store::MemorySessionStorage>()),
        deviceOwner_(std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>()) {
    // The user must exist in the fake service before any store signs in.
    setUser(nlohmann::json::array());
    store_ = makeStore();
  }

  void setUser(nlohmann::json factors) {
    // Always the same id, email and password, with the given factors and both firms.
    service_->addUser({kUserId, kEmail, kPassword, std::move(factors), kTwoFirms});
  }

  std::shared_ptr<store::WorkspaceStore> makeStore() {
    store::BackendConfig config;
    // Points the client at the fake service's origin and key, and service_ is also the transport,
    // so all traffic stays in-process.
    config.projectURL = store::testing::FakeBackendService::origin;
    config.publicKey = store::testing::FakeBackendService::publicKey;
    store::WorkspaceStoreDependencies dependencies;
    // Each store made here shares storage_ and service_, which is how a saved session passes from
    // one store to the next.
    dependencies.db =
        std::make_shared<store::BackendClient>(config, storage_, service_, executor_->clock());
    dependencies.deviceOwner = deviceOwner_;
    dependencies.transport = service_;
    dependencies.clock = executor_->clock();
    return store::WorkspaceStore::create(std::move(dependencies));
  }

  // Signed in with the two firms of the fake backend, the first selected.
  void signIn() {
    // runTask drives the executor until the sign-in task finishes, so the check below sees its
    // result.
    executor_->runTask(store_->signIn(kEmail, kPassword));
    // An ASSERT in a helper returns only from signIn; the calling test carries on after a failure.
    ASSERT_TRUE(store_->signedIn.get());
  }

  void settle() { executor_->runUntilIdle(); }

  std::shared_ptr<core::ManualExecutor> executor_;
  core::ScopedMainExecutor scope_;
  std::shared_ptr<store::testing::FakeBackendService> service_;
  std::shared_ptr<store::MemorySessionStorage> storage_;
  std::shared_ptr<platform::ScriptedDeviceOwnerAuthenticator> deviceOwner_;
  // Tests that need a fresh store replace it with makeStore.
  std::shared_ptr<store::WorkspaceStore> store_;
};

}  // namespace quorvel::app::testing

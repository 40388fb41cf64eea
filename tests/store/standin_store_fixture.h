#pragma once

// A workspace store signed in against the in-process stand-in server, which logs the requests
// it receives so that tests can check what went over the wire.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "request_target.h"
#include "standin/standin_fixture.h"
#include "store/native_error.h"
#include "store/workspace_store.h"

namespace quorvel::store::testing {

namespace demo = standin::demo;

// A transport that counts the body bytes the network hands to streaming readers.
class CountingTransport final : public HttpTransport {
 public:
  explicit CountingTransport(std::shared_ptr<const HttpTransport> inner)
      : inner_(std::move(inner)) {}
  core::HttpResponse perform(const core::HttpRequest& request) const override {
    return inner_->perform(request);
  }
  core::HttpResponse performStreaming(const core::HttpRequest& request,
                                      const core::HttpBodySink& sink) const override {
    return inner_->performStreaming(request, [this, &sink](std::string_view chunk) {
      streamed_ += chunk.size();
      return sink(chunk);
    });
  }
  std::uint64_t streamed() const { return streamed_.load(); }
  void reset() { streamed_ = 0; }

 private:
  std::shared_ptr<const HttpTransport> inner_;
  mutable std::atomic<std::uint64_t> streamed_{0};
};

class StandinStoreTest : public standin::testing::StandinTest {
 protected:
  void SetUp() override {
    StandinTest::SetUp();
    restartRecording();

    clock_ = std::make_shared<core::FakeClock>(
        core::Clock::WallTime(std::chrono::seconds(standin::testing::kStartTime)),
        core::Clock::AwayTime(std::chrono::hours(1)));
    executor_ = std::make_shared<core::ManualExecutor>(clock_);
    scope_ = std::make_unique<core::ScopedMainExecutor>(executor_);
    transport_ = std::make_shared<CountingTransport>(std::make_shared<CurlHttpTransport>(
        core::HttpClient(standin::testing::certDir() / "ca.pem")));
  }

  void TearDown() override {
    store_.reset();
    scope_.reset();
    StandinTest::TearDown();
  }

  std::string origin() const { return "https://localhost:" + std::to_string(server_->port()); }

  // A store as one launch of the application makes it, sharing this test's session storage.
  std::shared_ptr<WorkspaceStore> launch() {
    BackendConfig config;
    config.projectURL = origin();
    config.publicKey = "standin-public-key";
    WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<BackendClient>(config, storage_, transport_, clock_);
    dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    dependencies.transport = transport_;
    dependencies.workspaceOrigin = origin();
    dependencies.clock = clock_;
    return WorkspaceStore::create(std::move(dependencies));
  }

  // The demo user, signed in with the second factor: owner of the Martín firm (selected) and
  // viewer of the Ortega firm. The request log starts empty afterwards.
  void signInDemo() {
    store_ = launch();
    run(store_->signIn(std::string(demo::demoEmail), std::string(demo::password)));
    run(store_->verifyCode(totp()));
    ASSERT_TRUE(store_->signedIn.get());
    ASSERT_EQ(store_->selectedFirm.get(), firm(demo::firmMartin));
    server_->clearReceivedRequests();
    transport_->reset();
  }

  template <typename T>
  T run(core::Task<T> task) {
    return executor_->runTask(std::move(task));
  }

  // The text of the NativeError the task fails with; a failure of the test otherwise.
  template <typename T>
  std::string nativeFailure(core::Task<T> task) {
    try {
      run(std::move(task));
    } catch (const NativeError& error) {
      return error.text();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "not a NativeError: " << error.what();
      return {};
    }
    ADD_FAILURE() << "the operation succeeded";
    return {};
  }

  static core::Uuid firm(std::string_view text) { return *core::Uuid::parse(text); }

  std::vector<standin::ReceivedRequest> requests() const { return server_->receivedRequests(); }

  // The logged requests whose path begins with `prefix`.
  std::vector<standin::ReceivedRequest> requestsTo(std::string_view prefix) const {
    std::vector<standin::ReceivedRequest> matching;
    for (auto& request : requests()) {
      if (request.target.starts_with(prefix)) matching.push_back(std::move(request));
    }
    return matching;
  }

  std::string accessToken() { return run(store_->db->session()).accessToken; }

  std::shared_ptr<core::FakeClock> clock_;
  std::shared_ptr<core::ManualExecutor> executor_;
  std::unique_ptr<core::ScopedMainExecutor> scope_;
  std::shared_ptr<MemorySessionStorage> storage_ = std::make_shared<MemorySessionStorage>();
  std::shared_ptr<CountingTransport> transport_;
  std::shared_ptr<WorkspaceStore> store_;
};

}  // namespace quorvel::store::testing

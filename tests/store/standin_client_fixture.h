#pragma once

// The stand-in server over HTTPS on loopback, with a fake clock and a manual main executor, for
// the store's clients as one launch of the application makes them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "core/executor.h"
#include "core/http_client.h"
#include "standin/standin_fixture.h"
#include "store/backend/backend_client.h"
#include "store/backend/session_storage.h"

namespace quorvel::store::testing {

class StandinClientTest : public standin::testing::StandinTest {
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

  // A backend client over this test's session storage, as the next launch makes it.
  std::shared_ptr<BackendClient> makeClient() {
    BackendConfig config;
    config.projectURL = "https://localhost:" + std::to_string(server_->port());
    config.publicKey = "standin-public-key";
    return std::make_shared<BackendClient>(config, storage_, transport_, clock_);
  }

  template <typename T>
  T run(core::Task<T> task) {
    return executor_->runTask(std::move(task));
  }

  std::shared_ptr<core::FakeClock> clock_;
  std::shared_ptr<core::ManualExecutor> executor_;
  std::unique_ptr<core::ScopedMainExecutor> scope_;
  std::shared_ptr<MemorySessionStorage> storage_ = std::make_shared<MemorySessionStorage>();
  std::shared_ptr<const HttpTransport> transport_;
};

}  // namespace quorvel::store::testing

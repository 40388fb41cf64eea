// Every request of the store that carries the session's bearer token refuses to follow a
// redirect: a loopback server answers each with a 3xx that points at a second server, which
// must never be reached.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

constexpr const char* kFirm = "3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f11";
constexpr const char* kToken = "session-access-token";

// A plain HTTP server on a free loopback port, serving until destroyed.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::function<void(httplib::Server&)>& routes) {
    routes(server_);
    // Each answer ends its connection: one the client kept for its next request would hold the
    // stop for the library's keep-alive time.
    server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& response) {
      response.set_header("Connection", "close");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    for (int i = 0; i < 5000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~LoopbackServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class CredentialRedirectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    elsewhere_ = std::make_unique<LoopbackServer>([this](httplib::Server& server) {
      auto record = [this](const httplib::Request&, httplib::Response& res) {
        ++reachedElsewhere_;
        res.set_content("[]", "application/json");
      };
      server.Get(".*", record);
      server.Post(".*", record);
      server.Patch(".*", record);
    });
    const std::string away = elsewhere_->origin() + "/landing";
    project_ = std::make_unique<LoopbackServer>([this, away](httplib::Server& server) {
      auto redirect = [this, away](int status) {
        return [this, away, status](const httplib::Request& req, httplib::Response& res) {
          noteToken(req);
          res.status = status;
          res.set_header("Location", away);
        };
      };
      // The version row is served so that the download is attempted.
      server.Get("/rest/v1/document_versions", [this](const httplib::Request& req,
                                                      httplib::Response& res) {
        noteToken(req);
        res.set_content(R"([{"id":"9b0c1d2e-3f4a-4b5c-8d6e-7f8091a2b3c4","storage_path":"a/b.pdf",)"
                        R"("mime_type":"application/pdf","size_bytes":10,"version":1}])",
                        "application/json");
      });
      server.Get("/rest/v1/.*", redirect(302));
      server.Patch("/rest/v1/.*", redirect(307));
      server.Post("/rest/v1/.*", redirect(303));
      server.Get("/storage/v1/.*", redirect(302));
      server.Get("/api/native/ai/settings", redirect(307));
      server.Post("/api/native/ai/draft", redirect(308));
    });

    clock_ = std::make_shared<core::FakeClock>();
    executor_ = std::make_shared<core::ManualExecutor>(clock_);
    scope_ = std::make_unique<core::ScopedMainExecutor>(executor_);

    auto sessionStorage = std::make_shared<MemorySessionStorage>();
    BackendConfig config;
    config.projectURL = project_->origin();
    config.publicKey = "public-key";
    AuthSession session;
    session.accessToken = kToken;
    session.refreshToken = "refresh";
    session.expiresAt =
        std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch()).count() +
        3600;
    session.user.id = *core::Uuid::parse("0b7e4c2a-5f1d-4a9e-8c3b-6d2f1e0a9b8c");
    session.user.email = "demo@quorvel.test";
    sessionStorage->store(config.storageKey, session.toJson().dump());

    auto transport = std::make_shared<CurlHttpTransport>(core::HttpClient());
    WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<BackendClient>(config, sessionStorage, transport, clock_);
    dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    dependencies.transport = transport;
    dependencies.workspaceOrigin = project_->origin();
    dependencies.clock = clock_;
    store_ = WorkspaceStore::create(std::move(dependencies));

    Membership owner;
    owner.firmId = *core::Uuid::parse(kFirm);
    owner.role = "OWNER";
    store_->memberships = std::vector<Membership>{owner};
    store_->selectedFirm = owner.firmId;
  }

  void TearDown() override {
    store_.reset();
    scope_.reset();
    project_.reset();
    elsewhere_.reset();
  }

  void noteToken(const httplib::Request& req) {
    std::scoped_lock lock(mutex_);
    lastToken_ = req.get_header_value("Authorization");
  }
  std::string takeLastToken() {
    std::scoped_lock lock(mutex_);
    return std::exchange(lastToken_, std::string());
  }

  std::unique_ptr<LoopbackServer> elsewhere_;
  std::unique_ptr<LoopbackServer> project_;
  std::atomic<int> reachedElsewhere_{0};
  std::mutex mutex_;
  std::string lastToken_;  // of the last request the project received
  std::shared_ptr<core::FakeClock> clock_;
  std::shared_ptr<core::ManualExecutor> executor_;
  std::unique_ptr<core::ScopedMainExecutor> scope_;
  std::shared_ptr<WorkspaceStore> store_;
};

TEST_F(CredentialRedirectsTest, NoRequestWithTheBearerTokenFollowsARedirect) {
  const auto id = *core::Uuid::parse("6a0d6b5e-1f2c-4d3b-9a8e-7c6b5a4d3e2f");
  AiRequest request;
  request.firmId = *core::Uuid::parse(kFirm);
  request.id = id;
  request.action = "legal_chat";
  LegalRecord task;
  task.id = id;

  const std::pair<const char*, std::function<core::Task<void>()>> operations[] = {
      {"records",
       [&]() -> core::Task<void> {
         co_await store_->records("tasks", std::nullopt, std::nullopt);
       }},
      {"document download", [&]() -> core::Task<void> { co_await store_->latestDocument(id); }},
      {"notification read", [&] { return store_->markNotificationRead(id); }},
      {"task toggle", [&] { return store_->toggleTask(task); }},
      {"task creation", [&] { return store_->createTask("Tarea", std::nullopt, std::nullopt); }},
      {"AI settings", [&]() -> core::Task<void> { co_await store_->aiSettings(); }},
      {"AI draft", [&]() -> core::Task<void> { co_await store_->draft(request); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_ANY_THROW(executor_->runTask(operation()));
    EXPECT_EQ(reachedElsewhere_.load(), 0);
    EXPECT_EQ(takeLastToken(), std::string("Bearer ") + kToken);
  }
}

}  // namespace
}  // namespace quorvel::store

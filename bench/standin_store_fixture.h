// The stand-in on a fresh data folder and a workspace store signed in to it as the owner of the
// demo firm, for benchmarks that time the store against a real server over HTTPS on loopback.
// Needs the local certificates (scripts/setup).
#pragma once

#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "store/workspace_store.h"

namespace quorvel::bench {

// Built from the source-directory macro, so the benchmark finds the certificates wherever it is
// run from. The server's certificate and key and the CA file that both clients verify against all
// come from this folder.
inline const std::filesystem::path kCerts =
    std::filesystem::path(QUORVEL_SOURCE_DIR) / ".local/certs";

class StandinStoreFixture {
 public:
  // `transport` carries the store's requests; a plain libcurl one when none is given.
  explicit StandinStoreFixture(const std::string& name,
                               std::shared_ptr<const store::HttpTransport> transport = nullptr) {
    // mkdtemp replaces the six X's in place with a unique suffix, which is why the string's
    // writable buffer is passed. For example, name "tasks" gives a folder such as
    // /tmp/tasks.ab12Cd.
    std::string pattern = "/tmp/" + name + ".XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    work_ = pattern;
    options_.certFile = kCerts / "standin.pem";
    options_.keyFile = kCerts / "standin.key";
    // The server's data lives inside the work folder, so the destructor's single remove_all clears
    // it too.
    options_.dataDir = work_ / "data";
    server_ = std::make_unique<standin::Server>(options_);
    // origin() below reads the server's port, so the server is made and started before the backend
    // config is filled in.
    server_->start();
    scope_ = std::make_unique<core::ScopedMainExecutor>(executor_);

    // Wraps the process-wide system clock in a shared_ptr whose deleter does nothing, so the
    // store's shared owners never delete it.
    auto clock =
        std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {});
    if (!transport) {
      transport = std::make_shared<store::CurlHttpTransport>(core::HttpClient(kCerts / "ca.pem"));
    }
    store::BackendConfig config;
    config.projectURL = origin();
    config.publicKey = options_.publicKey;
    store::WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<store::BackendClient>(
        config, std::make_shared<store::MemorySessionStorage>(), transport, clock);
    dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    // The backend client and the store share this one transport object, whether it was given or
    // made here.
    dependencies.transport = transport;
    dependencies.workspaceOrigin = origin();
    dependencies.clock = clock;
    store_ = store::WorkspaceStore::create(std::move(dependencies));
    // runTask drives the sign-in on the manual executor until it completes. As a result, the
    // constructor either returns signed in or throws.
    executor_->runTask(
        store_->signIn(std::string(standin::demo::anaEmail), std::string(standin::demo::password)));
    if (!store_->signedIn.get()) throw std::runtime_error("the sign-in failed");
  }

  // Tears down in the reverse order of construction: store, executor scope, server, then the
  // folder. The error_code overload keeps a failed delete from throwing out of the destructor.
  ~StandinStoreFixture() {
    store_.reset();
    scope_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }

  StandinStoreFixture(const StandinStoreFixture&) = delete;
  StandinStoreFixture& operator=(const StandinStoreFixture&) = delete;

  std::string origin() const { return "https://localhost:" + std::to_string(server_->port()); }
  // Dereferences the selected firm without a check, so it is only valid after sign-in has selected
  // one.
  std::string firm() const { return store_->selectedFirm.get()->lower(); }

  // Adds tasks through the REST interface in one request, numbered from `existing` to `total`.
  void addTasks(std::size_t existing, std::size_t total) {
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = existing; i < total; ++i) {
      rows.push_back({{"firm_id", firm()}, {"title", "Tarea de prueba " + std::to_string(i)}});
    }
    if (rows.empty()) return;
    httplib::SSLClient client("localhost", server_->port());
    client.set_ca_cert_path((kCerts / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    // The bearer token comes from the store's current session, fetched by running session() to
    // completion.
    const auto token = executor_->runTask(store_->db->session()).accessToken;
    httplib::Headers headers = {{"apikey", options_.publicKey},
                                {"Authorization", "Bearer " + token}};
    auto res = client.Post("/rest/v1/tasks", headers, rows.dump(), "application/json");
    // Any status other than 201, or no response at all, counts as failure.
    if (!res || res->status != 201) throw std::runtime_error("the tasks were not added");
  }

  standin::Server& server() { return *server_; }

  // Public, so benchmarks can drive the store's own tasks on the same executor the fixture signed
  // in with.
  std::shared_ptr<core::ManualExecutor> executor_ = std::make_shared<core::ManualExecutor>();
  std::shared_ptr<store::WorkspaceStore> store_;

 private:
  std::filesystem::path work_;
  standin::ServerOptions options_;
  std::unique_ptr<standin::Server> server_;
  std::unique_ptr<core::ScopedMainExecutor> scope_;
};

}  // namespace quorvel::bench

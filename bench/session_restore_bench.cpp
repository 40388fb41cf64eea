// Time to restore a saved session at launch against the stand-in server on loopback: a new
// store reads the stored session, has the server confirm the user, checks the assurance level
// and loads the memberships: three HTTPS requests, each on a fresh connection. Goal: p95 <= 300 ms
// on loopback. Needs the local certificates (scripts/setup).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

const std::filesystem::path kCerts = std::filesystem::path(QUORVEL_SOURCE_DIR) / ".local/certs";

void BM_RestoreSavedSession(benchmark::State& state) {
  char pattern[] = "/tmp/quorvel-restore-bench.XXXXXX";
  if (!mkdtemp(pattern)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path work = pattern;
  standin::ServerOptions options;
  options.certFile = kCerts / "standin.pem";
  options.keyFile = kCerts / "standin.key";
  options.dataDir = work / "data";
  auto server = std::make_unique<standin::Server>(options);
  server->start();

  auto executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor scope(executor);
  auto clock = std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {});
  auto storage = std::make_shared<MemorySessionStorage>();
  auto transport = std::make_shared<CurlHttpTransport>(core::HttpClient(kCerts / "ca.pem"));
  BackendConfig config;
  config.projectURL = "https://localhost:" + std::to_string(server->port());
  config.publicKey = options.publicKey;

  auto launch = [&] {
    WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<BackendClient>(config, storage, transport, clock);
    dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    dependencies.transport = transport;
    dependencies.clock = clock;
    return WorkspaceStore::create(std::move(dependencies));
  };
  executor->runTask(
      launch()->signIn(std::string(standin::demo::anaEmail), std::string(standin::demo::password)));

  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto store = launch();
    executor->runTask(store->restore());
    if (!store->signedIn.get()) {
      state.SkipWithError("the saved session was not restored");
      break;
    }
    millis.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(millis.begin(), millis.end());
  if (!millis.empty()) {
    state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
  }
  server.reset();
  std::filesystem::remove_all(work);
}
BENCHMARK(BM_RestoreSavedSession)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace quorvel::store

BENCHMARK_MAIN();

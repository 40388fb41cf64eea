// The store's record paging and document download against the in-process stand-in server over
// HTTPS on loopback. Needs the local certificates (scripts/setup).
//
// BM_PageThroughThousandTasks: one firm with 1,000 tasks, read page after page (200 rows each,
// keyset on the id) until a page comes back short: six requests, each on a fresh connection.
//
// BM_DownloadLargestDocument: the newest version of a document of exactly 5 MiB (the largest
// the store accepts): the version query and the streamed download. `peak_growth_MiB` is how far
// the process's resident memory rose above where it stood before the call, at its highest
// (the kernel's high-water mark, reset before each call); `copies` is that rise over the body's
// size. The in-process server streams the object from its file, so the rise is the client's:
// about one copy of the body means the download never holds it twice.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "standin_store_fixture.h"
#include "store/workspace_store.h"

namespace quorvel::store {
namespace {

constexpr std::size_t kTasks = 1000;
constexpr std::size_t kDocumentBytes = 5'242'880;

// A kilobyte figure of /proc/self/status ("VmRSS", "VmHWM").
std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// Resets the resident-memory high-water mark to the current figure.
bool resetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The stand-in on a fresh data folder and a store signed in as the owner of the small firm,
// the only firm of that user.
class Fixture : public bench::StandinStoreFixture {
 public:
  Fixture() : StandinStoreFixture("quorvel-store-records-bench") {}

  // Adds tasks through the REST interface in one request until the firm has `total`.
  void fillTasks(std::size_t total) { addTasks(allTasks().size(), total); }

  std::vector<LegalRecord> allTasks(std::size_t* requests = nullptr) {
    std::vector<LegalRecord> rows;
    std::optional<core::Uuid> after;
    while (true) {
      auto page = executor_->runTask(store_->records("tasks", after, std::nullopt));
      if (requests) ++*requests;
      rows.insert(rows.end(), page.begin(), page.end());
      if (page.size() < 200) return rows;
      after = page.back().id;
    }
  }

  core::Uuid addLargestDocument() {
    auto documents = executor_->runTask(store_->records("documents", std::nullopt, std::nullopt));
    if (documents.empty()) throw std::runtime_error("the firm has no document");
    standin::StoredVersion version;
    version.firmId = firm();
    version.documentId = documents.front().id.lower();
    version.version = 1000;
    version.storagePath = firm() + "/" + version.documentId + "/v1000-expediente.pdf";
    version.bytes = std::string(kDocumentBytes, 'x');
    server().addDocumentVersion(version);
    return documents.front().id;
  }
};

void BM_PageThroughThousandTasks(benchmark::State& state) {
  Fixture fixture;
  fixture.fillTasks(kTasks);
  std::size_t requests = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    requests = 0;
    rows = fixture.allTasks(&requests).size();
  }
  if (rows != kTasks) state.SkipWithError("the firm does not have 1,000 tasks");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["peak_RSS_MiB"] = static_cast<double>(statusKiB("VmHWM")) / 1024.0;
}
BENCHMARK(BM_PageThroughThousandTasks)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

void BM_DownloadLargestDocument(benchmark::State& state) {
  Fixture fixture;
  const auto document = fixture.addLargestDocument();
  double growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool reset = resetPeak();
    const auto before = statusKiB("VmRSS");
    state.ResumeTiming();
    {
      auto [version, bytes] = fixture.executor_->runTask(fixture.store_->latestDocument(document));
      if (bytes.size() != kDocumentBytes) state.SkipWithError("the document came back cut");
      benchmark::DoNotOptimize(bytes.data());
    }
    state.PauseTiming();
    if (reset) growth = std::max(growth, static_cast<double>(statusKiB("VmHWM") - before));
    state.ResumeTiming();
  }
  state.counters["body_MiB"] = static_cast<double>(kDocumentBytes) / (1024.0 * 1024.0);
  state.counters["peak_growth_MiB"] = growth / 1024.0;
  state.counters["copies"] = growth * 1024.0 / static_cast<double>(kDocumentBytes);
}
BENCHMARK(BM_DownloadLargestDocument)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace quorvel::store

BENCHMARK_MAIN();

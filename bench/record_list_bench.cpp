// The record list's model against the in-process stand-in server over HTTPS on loopback. Needs
// the local certificates (scripts/setup).
//
// BM_RecordListFirstPage: a task list shown afresh: the first page of 200 rows loaded, then the
// rows the view draws (filtered and presented).
//
// BM_RecordListThousandRowWalk: a firm with 1,000 tasks walked with "Cargar más registros" until
// a page comes back short (five more pages after the first), then a search over the loaded rows.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screens/record_list_model.h"
#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "platform/device_auth/scripted_device_owner_authenticator.h"
#include "standin/seed.h"
#include "standin/server.h"
#include "store/workspace_store.h"

namespace quorvel::app {
namespace {

const std::filesystem::path kCerts = std::filesystem::path(QUORVEL_SOURCE_DIR) / ".local/certs";
constexpr std::size_t kTasks = 1000;

std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// The stand-in on a fresh data folder and a store signed in as the owner of the small firm.
class Fixture {
 public:
  Fixture() {
    char pattern[] = "/tmp/quorvel-record-list-bench.XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    work_ = pattern;
    options_.certFile = kCerts / "standin.pem";
    options_.keyFile = kCerts / "standin.key";
    options_.dataDir = work_ / "data";
    server_ = std::make_unique<standin::Server>(options_);
    server_->start();
    scope_ = std::make_unique<core::ScopedMainExecutor>(executor_);

    auto clock =
        std::shared_ptr<const core::Clock>(&core::systemClock(), [](const core::Clock*) {});
    auto transport =
        std::make_shared<store::CurlHttpTransport>(core::HttpClient(kCerts / "ca.pem"));
    store::BackendConfig config;
    config.projectURL = origin();
    config.publicKey = options_.publicKey;
    store::WorkspaceStoreDependencies dependencies;
    dependencies.db = std::make_shared<store::BackendClient>(
        config, std::make_shared<store::MemorySessionStorage>(), transport, clock);
    dependencies.deviceOwner = std::make_shared<platform::ScriptedDeviceOwnerAuthenticator>();
    dependencies.transport = transport;
    dependencies.workspaceOrigin = origin();
    dependencies.clock = clock;
    store_ = store::WorkspaceStore::create(std::move(dependencies));
    executor_->runTask(
        store_->signIn(std::string(standin::demo::anaEmail), std::string(standin::demo::password)));
    if (!store_->signedIn.get()) throw std::runtime_error("the sign-in failed");
  }

  ~Fixture() {
    store_.reset();
    scope_.reset();
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }

  std::string origin() const { return "https://localhost:" + std::to_string(server_->port()); }
  std::string firm() const { return store_->selectedFirm.get()->lower(); }

  // Adds tasks through the REST interface in one request until the firm has `total`.
  void fillTasks(std::size_t total) {
    auto walk = list();
    load(*walk);
    nlohmann::json rows = nlohmann::json::array();
    for (std::size_t i = walk->rows().size(); i < total; ++i) {
      rows.push_back({{"firm_id", firm()}, {"title", "Tarea de prueba " + std::to_string(i)}});
    }
    if (rows.empty()) return;
    httplib::SSLClient client("localhost", server_->port());
    client.set_ca_cert_path((kCerts / "ca.pem").c_str());
    client.enable_server_certificate_verification(true);
    const auto token = executor_->runTask(store_->db->session()).accessToken;
    httplib::Headers headers = {{"apikey", options_.publicKey},
                                {"Authorization", "Bearer " + token}};
    auto res = client.Post("/rest/v1/tasks", headers, rows.dump(), "application/json");
    if (!res || res->status != 201) throw std::runtime_error("the tasks were not added");
  }

  std::shared_ptr<RecordListModel> list() {
    return RecordListModel::create(store_, "tasks", "Tareas", std::nullopt);
  }

  // The first page, then "Cargar más registros" until the last page; returns the presses.
  std::size_t load(RecordListModel& model) {
    executor_->runTask(model.loadRecords(false));
    std::size_t presses = 0;
    while (model.hasMore()) {
      executor_->runTask(model.loadRecords(true));
      ++presses;
    }
    return presses;
  }

  std::shared_ptr<core::ManualExecutor> executor_ = std::make_shared<core::ManualExecutor>();
  std::shared_ptr<store::WorkspaceStore> store_;

 private:
  std::filesystem::path work_;
  standin::ServerOptions options_;
  std::unique_ptr<standin::Server> server_;
  std::unique_ptr<core::ScopedMainExecutor> scope_;
};

void BM_RecordListFirstPage(benchmark::State& state) {
  Fixture fixture;
  fixture.fillTasks(kTasks);
  std::size_t shown = 0;
  for (auto _ : state) {
    auto model = fixture.list();
    fixture.executor_->runTask(model->loadRecords(false));
    shown = 0;
    for (const auto& row : model->filteredRows()) {
      auto presented = presentRecordRow(row, model->rowSymbol());
      benchmark::DoNotOptimize(presented.title.data());
      ++shown;
    }
  }
  if (shown != RecordListModel::pageSize) state.SkipWithError("the first page is not full");
  state.counters["rows"] = static_cast<double>(shown);
}
BENCHMARK(BM_RecordListFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_RecordListThousandRowWalk(benchmark::State& state) {
  Fixture fixture;
  fixture.fillTasks(kTasks);
  std::size_t rows = 0;
  std::size_t presses = 0;
  std::size_t matches = 0;
  for (auto _ : state) {
    auto model = fixture.list();
    presses = fixture.load(*model);
    rows = model->rows().size();
    model->setSearch("tarea de PRUEBA 99");
    matches = model->filteredRows().size();
  }
  if (rows != kTasks) state.SkipWithError("the firm does not have 1,000 tasks");
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["presses"] = static_cast<double>(presses);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["peak_RSS_MiB"] = static_cast<double>(statusKiB("VmHWM")) / 1024.0;
}
BENCHMARK(BM_RecordListThousandRowWalk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10);

}  // namespace
}  // namespace quorvel::app

BENCHMARK_MAIN();

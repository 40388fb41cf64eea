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
#include "standin_store_fixture.h"
#include "store/workspace_store.h"

namespace quorvel::app {
namespace {

constexpr std::size_t kTasks = 1000;

std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

// The stand-in with a store signed in as the owner of the small firm.
class Fixture : public bench::StandinStoreFixture {
 public:
  Fixture() : StandinStoreFixture("quorvel-record-list-bench") {}

  // Adds tasks through the REST interface in one request until the firm has `total`.
  void fillTasks(std::size_t total) {
    auto walk = list();
    load(*walk);
    addTasks(walk->rows().size(), total);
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

// Finished downloads waiting for the save dialog, as a page that downloads from many hidden
// frames at once leaves them: each waits as its file in its private folder, so the process's
// memory stays where it was however many wait. The window model over the scripted engine; the
// files go to a folder under the temporary directory.
//
// BM_WaitingDownloads/<count>/<MiB>: `count` downloads of `MiB` each finish one after the other
// behind the first save dialog. Counters: `rss_growth_MiB`, the growth of the process's resident
// memory from before the first download to when the last one waits (the files themselves are
// on disk or in the page cache, not in the process); `waiting`, the downloads waiting, the one
// offered included.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "core/build_settings.h"
#include "core/clock.h"
#include "core/executor.h"
#include "core/user_defaults.h"
#include "core/uuid.h"
#include "store/backend/session_storage.h"
#include "store/widget_connection_store.h"
#include "workspace/engine/fake_web_engine.h"
#include "workspace/full_workspace_model.h"

namespace quorvel::workspace {
namespace {

class NoWidgetConnection final : public store::WidgetConnectionStoring {
 public:
  std::optional<store::WidgetConnection> load() override { return std::nullopt; }
  void save(const store::WidgetConnection&) override {}
  void remove() override {}
};

class NoOpener final : public ExternalOpener {
 public:
  void open(const std::string&, std::function<void()>) override {}
};

std::int64_t residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return -1;
}

void BM_WaitingDownloads(benchmark::State& state) {
  const auto count = state.range(0);
  const auto mebibytes = state.range(1);
  const auto root =
      std::filesystem::temp_directory_path() / ("quorvel-waiting-" + core::Uuid::random().lower());
  auto clock = std::make_shared<core::FakeClock>();
  core::ScopedMainExecutor executor{std::make_shared<core::ManualExecutor>(clock)};
  const std::string chunk(1024 * 1024, 'd');
  std::int64_t growth = 0;
  std::size_t waiting = 0;
  for (auto _ : state) {
    auto engine = std::make_shared<FakeWebEngine>();
    WorkspaceEnvironment environment;
    environment.engine = engine;
    environment.sessionStorage = std::make_shared<store::MemorySessionStorage>();
    environment.widgetConnection = std::make_shared<NoWidgetConnection>();
    environment.clock = clock;
    environment.userDefaults = std::make_shared<core::MemoryUserDefaults>();
    environment.buildSettings =
        std::make_shared<core::TableBuildSettings>(std::map<std::string, std::string, std::less<>>{
            {std::string(core::setting::workspaceOrigin), "https://quorvel.test"}});
    environment.externalOpener = std::make_shared<NoOpener>();
    environment.downloadsDirectory = root / "downloads";
    FullWorkspaceModel model(std::move(environment));
    auto& web = *engine->view(model.web.get()->id());
    model.opening = false;

    const auto before = residentKiB();
    for (std::int64_t i = 0; i < count; ++i) {
      auto download = web.startDownload();
      download->decideDestination(mebibytes * 1024 * 1024,
                                  "documento-" + std::to_string(i) + ".pdf");
      for (std::int64_t part = 0; part < mebibytes; ++part) download->receive(chunk);
      download->finish();
    }
    growth = residentKiB() - before;
    waiting = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root / "downloads")) {
      if (entry.is_directory()) ++waiting;
    }
    benchmark::DoNotOptimize(model.showExport.get());
  }
  std::filesystem::remove_all(root);
  state.counters["rss_growth_MiB"] = static_cast<double>(growth) / 1024.0;
  state.counters["waiting"] = static_cast<double>(waiting);
}

// Fifteen documents of 45 MB, as a page of many hidden frames may start, and a few.
BENCHMARK(BM_WaitingDownloads)
    ->Args({15, 45})
    ->Args({4, 45})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel::workspace

BENCHMARK_MAIN();

// Removing a staging folder that a refused or killed install left (`removeTree`), by the shape of
// the tree, made in a fresh folder under $TMPDIR (or /tmp) outside the timing:
//
// BM_RemoveWideFolder: 100,001 empty files in one folder (one more than a release may hold).
// BM_RemoveDeepTree/<levels>: a chain of folders <levels> deep with a file at the bottom; at
// 2,100 levels the file's path is past the system's 4,096 bytes.
//
// `peak_growth_MiB` is how far the process's peak resident memory (VmHWM, reset before each
// removal) rose above where it stood; `peak_MiB` is that peak. Goal: the removal's memory does
// not grow with the number of entries of a folder or the depth of the tree.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "services/updates/release_installation.h"

namespace {

namespace fs = std::filesystem;

std::int64_t statusKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field + ":")) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

void resetPeak() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

fs::path freshFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quorvel-removal-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

bool makeWide(const fs::path& tree, int files) {
  if (::mkdir(tree.c_str(), 0700) != 0) return false;
  const int folder = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return false;
  bool made = true;
  for (int i = 0; made && i < files; ++i) {
    const int file = ::openat(folder, ("file-" + std::to_string(i)).c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    made = file >= 0 && ::close(file) == 0;
  }
  ::close(folder);
  return made;
}

// Made one folder at a time relative to the one above: the path is too long for its name.
bool makeDeep(const fs::path& tree, int levels) {
  if (::mkdir(tree.c_str(), 0700) != 0) return false;
  int folder = ::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; folder >= 0 && i < levels; ++i) {
    const int next = ::mkdirat(folder, "d", 0700) == 0
                         ? ::openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                         : -1;
    ::close(folder);
    folder = next;
  }
  if (folder < 0) return false;
  const int file = ::openat(folder, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ::close(folder);
  return file >= 0 && ::close(file) == 0;
}

template <typename Make>
void measureRemoval(benchmark::State& state, Make make) {
  const fs::path folder = freshFolder();
  if (folder.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const fs::path tree = folder / "tree";
  double growth = 0;
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!make(tree)) {
      state.SkipWithError("cannot make the tree");
      break;
    }
    resetPeak();
    const auto before = statusKiB("VmHWM");
    state.ResumeTiming();
    const bool removed = quorvel::services::removeTree(tree);
    state.PauseTiming();
    const auto after = statusKiB("VmHWM");
    growth = std::max(growth, static_cast<double>(after - before) / 1024.0);
    peak = std::max(peak, static_cast<double>(after) / 1024.0);
    if (!removed) {
      state.SkipWithError("not removed");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["peak_growth_MiB"] = growth;
  state.counters["peak_MiB"] = peak;
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

void BM_RemoveWideFolder(benchmark::State& state) {
  measureRemoval(state, [](const fs::path& tree) { return makeWide(tree, 100001); });
}
BENCHMARK(BM_RemoveWideFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RemoveDeepTree(benchmark::State& state) {
  const int levels = static_cast<int>(state.range(0));
  measureRemoval(state, [levels](const fs::path& tree) { return makeDeep(tree, levels); });
}
BENCHMARK(BM_RemoveDeepTree)->Arg(1000)->Arg(2100)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();

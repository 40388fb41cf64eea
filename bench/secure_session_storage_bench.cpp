// Latency of the session storage's operations on the real keyring, off the main thread. Each
// operation is several keyring calls under the storage's lock. Goal: p95 <= 10 ms per operation
// once the Secret Service session is open. Needs an unlocked keyring on the session bus, for
// example:
//   dbus-run-session -- sh -c 'printf throwaway |
//     gnome-keyring-daemon --unlock --components=secrets >/dev/null;
//     build/main/bench/secure_session_storage_bench'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/build_settings.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "store/secure_session_storage.h"

namespace quorvel::store {
namespace {

const std::string appId = "bench.quorvel.session." + std::to_string(std::random_device{}());

const core::TableBuildSettings& benchSettings() {
  static const core::TableBuildSettings settings(std::map<std::string, std::string, std::less<>>{
      {std::string(core::setting::appIdentifier), appId},
      {std::string(core::setting::widgetGroup), "group." + appId},
      {std::string(core::setting::sessionAccessGroup), "TEAM42." + appId},
      {std::string(core::setting::widgetAccessGroup), "TEAM42.group." + appId}});
  return settings;
}

// About the size of a signed-in session with its tokens.
const std::string sessionBytes(2048, '\x5a');

SecureSessionStorage openStorage() {
  SecureSessionStorage storage(std::make_shared<platform::SecretServiceKeychain>(),
                               benchSettings());
  (void)storage.retrieve("warm-up");  // opens the Secret Service session
  return storage;
}

// Benchmarks leave no items behind: tombstones included.
void cleanUp(const SecureSessionStorage& storage) {
  for (const auto& service : {appId + ".session", appId + ".session.retired"}) {
    (void)storage.backend()->remove({.itemClass = platform::KeychainItemClass::genericPassword,
                                     .service = service,
                                     .useDataProtectionKeychain = true});
  }
}

// Times each call of `operation` (what `before` does is not timed) and reports the 95th
// percentile next to the mean.
void measure(benchmark::State& state, const std::function<void(int)>& operation,
             const std::function<void(int)>& before = {}) {
  std::vector<double> millis;
  int round = 0;
  for (auto _ : state) {
    try {
      if (before) before(round);
      auto start = std::chrono::steady_clock::now();
      operation(round);
      std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
      state.SetIterationTime(elapsed.count());
      millis.push_back(elapsed.count() * 1000.0);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    ++round;
  }
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

// Replacing the stored session, as every token refresh does.
void storeSession(benchmark::State& state) {
  auto storage = openStorage();
  storage.store("store", sessionBytes);
  measure(state, [&](int round) { storage.store("store", sessionBytes + std::to_string(round)); });
  cleanUp(storage);
}

void retrieveSession(benchmark::State& state) {
  auto storage = openStorage();
  storage.store("retrieve", sessionBytes);
  measure(state, [&](int) {
    if (storage.retrieve("retrieve") != sessionBytes) throw std::runtime_error("wrong bytes");
  });
  cleanUp(storage);
}

// Retiring a stored session, as signing out does.
void removeSession(benchmark::State& state) {
  auto storage = openStorage();
  measure(
      state, [&](int) { storage.remove("remove"); },
      [&](int) { storage.store("remove", sessionBytes); });
  cleanUp(storage);
}

BENCHMARK(storeSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(retrieveSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(removeSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace quorvel::store

BENCHMARK_MAIN();

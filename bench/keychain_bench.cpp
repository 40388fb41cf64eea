// Latency of keyring operations through the Secret Service keychain, off the main thread.
// Goal: p95 <= 10 ms per operation once the session is open. Needs an unlocked keyring on the
// session bus, for example:
//   dbus-run-session -- sh -c 'printf throwaway |
//     gnome-keyring-daemon --unlock --components=secrets >/dev/null;
//     build/main/bench/keychain_bench'

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/keychain/linux/secret_service_keychain.h"

namespace quorvel::platform {
namespace {

KeychainQuery benchQuery(const std::string& account) {
  static const std::string service = "bench.keychain." + std::to_string(std::random_device{}());
  return {.itemClass = KeychainItemClass::genericPassword,
          .service = service,
          .account = account,
          .accessGroup = "team.app.quorvel",
          .useDataProtectionKeychain = true};
}

// Times each call of `operation` (what `before` and `after` do is not timed) and reports the
// 95th percentile next to the mean.
void measure(benchmark::State& state, const std::function<KeychainStatus(int)>& operation,
             const std::function<void(int)>& before = {},
             const std::function<void(int)>& after = {}) {
  std::vector<double> millis;
  int round = 0;
  for (auto _ : state) {
    if (before) before(round);
    auto start = std::chrono::steady_clock::now();
    KeychainStatus status = operation(round);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (after) after(round);
    ++round;
    if (status != errSecSuccess) {
      state.SkipWithError(("keychain status " + std::to_string(status)).c_str());
      return;
    }
    state.SetIterationTime(elapsed.count());
    millis.push_back(elapsed.count() * 1000.0);
  }
  if (millis.empty()) return;
  std::sort(millis.begin(), millis.end());
  state.counters["p95_ms"] = millis[std::min(millis.size() - 1, millis.size() * 95 / 100)];
}

KeychainQuery withData(KeychainQuery query, const std::string& data) {
  query.valueData = data;
  query.accessibility = KeychainAccessibility::whenUnlockedThisDeviceOnly;
  return query;
}

const std::string sessionBytes(2048, '\x5a');

void readItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  keychain.add(withData(benchQuery("read"), sessionBytes));
  auto query = benchQuery("read");
  query.returnData = true;
  query.matchLimit = KeychainMatchLimit::one;
  measure(state, [&](int) {
    auto answer = keychain.copyMatching(query);
    return answer.data() && *answer.data() == sessionBytes ? answer.status : errSecParam;
  });
  keychain.remove(benchQuery("read"));
}

void updateItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  keychain.add(withData(benchQuery("update"), sessionBytes));
  measure(state, [&](int round) {
    return keychain.update(benchQuery("update"),
                           {.valueData = sessionBytes + std::to_string(round)});
  });
  keychain.remove(benchQuery("update"));
}

// Add and remove each leave the keyring as small as the application keeps it.
void addItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  keychain.copyMatching(benchQuery("warm-up"));  // opens the session
  measure(
      state, [&](int) { return keychain.add(withData(benchQuery("add"), sessionBytes)); }, {},
      [&](int) { keychain.remove(benchQuery("add")); });
}

void removeItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  measure(
      state, [&](int) { return keychain.remove(benchQuery("remove")); },
      [&](int) { keychain.add(withData(benchQuery("remove"), sessionBytes)); });
}

BENCHMARK(readItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(updateItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(addItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(removeItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace quorvel::platform

BENCHMARK_MAIN();

// Latency of keyring operations through the Secret Service keychain, off the main thread, each
// timed alternately with the plain libsecret call closest to it (read with a lookup, update and
// add with a store, remove with a clear). Goal: p95 <= 10 ms per operation once the session is
// open, and each at most 1.5 times its plain call. Needs an unlocked keyring on the session bus:
// bench/run-keyring-bench sets one up.

#include <benchmark/benchmark.h>

#include <random>
#include <stdexcept>
#include <string>

#include "linux/keyring_bench_support.h"
#include "platform/keychain/linux/secret_service_keychain.h"

namespace quorvel::platform {
namespace {

using bench::compare;
using bench::PlainKeyring;

const std::string service = "bench.keychain." + std::to_string(std::random_device{}());
const std::string group = "team.app.quorvel";

KeychainQuery benchQuery(const std::string& account) {
  return {.itemClass = KeychainItemClass::genericPassword,
          .service = service,
          .account = account,
          .accessGroup = group,
          .useDataProtectionKeychain = true};
}

KeychainQuery withData(KeychainQuery query, const std::string& data) {
  query.valueData = data;
  query.accessibility = KeychainAccessibility::whenUnlockedThisDeviceOnly;
  return query;
}

void check(KeychainStatus status) {
  if (status != errSecSuccess)
    throw std::runtime_error("keychain status " + std::to_string(status));
}

const std::string sessionBytes(2048, '\x5a');

// The plain calls' items live under a service of their own.
PlainKeyring plainKeyring() {
  PlainKeyring plain(service + ".plain", group);
  plain.store("warm-up", sessionBytes);  // opens its session
  plain.clear("warm-up");
  return plain;
}

void readItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  auto plain = plainKeyring();
  keychain.add(withData(benchQuery("read"), sessionBytes));
  plain.store("read", sessionBytes);
  auto query = benchQuery("read");
  query.returnData = true;
  query.matchLimit = KeychainMatchLimit::one;
  compare(state, {[&](int) {
            auto answer = keychain.copyMatching(query);
            check(answer.data() && *answer.data() == sessionBytes ? answer.status : errSecParam);
          }},
          {[&](int) {
            if (plain.lookup("read") != sessionBytes) throw std::runtime_error("wrong bytes");
          }});
  keychain.remove(benchQuery("read"));
  plain.clear("read");
}

void updateItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  auto plain = plainKeyring();
  keychain.add(withData(benchQuery("update"), sessionBytes));
  plain.store("update", sessionBytes);
  compare(state, {[&](int round) {
            check(keychain.update(benchQuery("update"),
                                  {.valueData = sessionBytes + std::to_string(round)}));
          }},
          {[&](int round) { plain.store("update", sessionBytes + std::to_string(round)); }});
  keychain.remove(benchQuery("update"));
  plain.clear("update");
}

// Add and remove each leave the keyring as small as the application keeps it.
void addItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  auto plain = plainKeyring();
  keychain.copyMatching(benchQuery("warm-up"));  // opens the session
  compare(state,
          {[&](int) { check(keychain.add(withData(benchQuery("add"), sessionBytes))); },
           [&](int) { keychain.remove(benchQuery("add")); }},
          {[&](int) { plain.store("add", sessionBytes); }, [&](int) { plain.clear("add"); }});
  keychain.remove(benchQuery("add"));
  plain.clear("add");
}

void removeItem(benchmark::State& state) {
  SecretServiceKeychain keychain;
  auto plain = plainKeyring();
  compare(state,
          {[&](int) { check(keychain.remove(benchQuery("remove"))); },
           [&](int) { keychain.add(withData(benchQuery("remove"), sessionBytes)); }},
          {[&](int) { plain.clear("remove"); }, [&](int) { plain.store("remove", sessionBytes); }});
}

BENCHMARK(readItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(updateItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(addItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(removeItem)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
}  // namespace quorvel::platform

BENCHMARK_MAIN();

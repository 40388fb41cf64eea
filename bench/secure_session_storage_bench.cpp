// Latency of the session storage's operations on the real keyring, off the main thread, each
// timed alternately with the one plain libsecret call it stands for (retrieve with a lookup,
// store with a store that replaces, remove with a clear). Goal: each operation at most 1.5
// times its plain call, and p95 <= 10 ms, once the Secret Service session is open. Needs an
// unlocked keyring on the session bus: bench/run-keyring-bench sets one up.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/build_settings.h"
#include "linux/keyring_bench_support.h"
#include "platform/keychain/linux/secret_service_keychain.h"
#include "store/secure_session_storage.h"

namespace quorvel::store {
namespace {

using bench::compare;
using bench::PlainKeyring;

const std::string appId = "bench.quorvel.session." + std::to_string(std::random_device{}());
const std::string sessionGroup = "TEAM42." + appId;

const core::TableBuildSettings& benchSettings() {
  static const core::TableBuildSettings settings(std::map<std::string, std::string, std::less<>>{
      {std::string(core::setting::appIdentifier), appId},
      {std::string(core::setting::widgetGroup), "group." + appId},
      {std::string(core::setting::sessionAccessGroup), sessionGroup},
      {std::string(core::setting::widgetAccessGroup), "TEAM42.group." + appId}});
  return settings;
}

// About the size of a signed-in session with its tokens.
const std::string sessionBytes(2048, '\x5a');

// The plain calls' items live under a service of their own, beside the storage's.
PlainKeyring plainKeyring() {
  PlainKeyring plain(appId + ".plain", sessionGroup);
  plain.store("warm-up", sessionBytes);  // opens its session
  plain.clear("warm-up");
  return plain;
}

SecureSessionStorage openStorage() {
  SecureSessionStorage storage(std::make_shared<platform::SecretServiceKeychain>(),
                               benchSettings());
  (void)storage.retrieve("warm-up");  // opens the Secret Service session
  return storage;
}

// Benchmarks leave no items behind: tombstones and the plain calls' items included.
void cleanUp(const SecureSessionStorage& storage) {
  for (const auto& service : {appId + ".session", appId + ".session.retired", appId + ".plain"}) {
    (void)storage.backend()->remove({.itemClass = platform::KeychainItemClass::genericPassword,
                                     .service = service,
                                     .useDataProtectionKeychain = true});
  }
}

// Replacing the stored session, as every token refresh does.
void storeSession(benchmark::State& state) {
  auto storage = openStorage();
  auto plain = plainKeyring();
  storage.store("store", sessionBytes);
  plain.store("store", sessionBytes);
  compare(state, {[&](int round) { storage.store("store", sessionBytes + std::to_string(round)); }},
          {[&](int round) { plain.store("store", sessionBytes + std::to_string(round)); }});
  cleanUp(storage);
}

void retrieveSession(benchmark::State& state) {
  auto storage = openStorage();
  auto plain = plainKeyring();
  storage.store("retrieve", sessionBytes);
  plain.store("retrieve", sessionBytes);
  compare(state, {[&](int) {
            if (storage.retrieve("retrieve") != sessionBytes)
              throw std::runtime_error("wrong bytes");
          }},
          {[&](int) {
            if (plain.lookup("retrieve") != sessionBytes) throw std::runtime_error("wrong bytes");
          }});
  cleanUp(storage);
}

// Retiring a stored session, as signing out does.
void removeSession(benchmark::State& state) {
  auto storage = openStorage();
  auto plain = plainKeyring();
  compare(
      state,
      {[&](int) { storage.remove("remove"); }, [&](int) { storage.store("remove", sessionBytes); }},
      {[&](int) { plain.clear("remove"); }, [&](int) { plain.store("remove", sessionBytes); }});
  cleanUp(storage);
}

// The same, beside the two plain calls that a retirement cannot do without: writing the
// tombstone and clearing the live item (each rewrites the keyring's file).
void removeSessionBesideStoreAndClear(benchmark::State& state) {
  auto storage = openStorage();
  auto plain = plainKeyring();
  const std::string marker(SecureSessionStorage::tombstoneMarker);
  compare(
      state,
      {[&](int) { storage.remove("retire"); }, [&](int) { storage.store("retire", sessionBytes); }},
      {[&](int) {
         plain.store("retire.tombstone", marker);
         plain.clear("retire");
       },
       [&](int) {
         plain.clear("retire.tombstone");
         plain.store("retire", sessionBytes);
       }});
  cleanUp(storage);
}

BENCHMARK(storeSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(retrieveSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(removeSession)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(removeSessionBesideStoreAndClear)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace
}  // namespace quorvel::store

BENCHMARK_MAIN();

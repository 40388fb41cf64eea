#pragma once

// What the keyring benchmarks share: the plain libsecret calls they are compared with, a count
// of the D-Bus messages a call costs, and a timing loop that alternates our call with the plain
// one, iteration by iteration, so that both see the same load.

#include <benchmark/benchmark.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::bench {

// The schema the keychain writes under, so that plain calls and ours search alike.
inline const SecretSchema* keychainSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "app.quorvel.Keychain";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"access_group", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// The plain libsecret calls (default service, its own kept session), one item each.
class PlainKeyring {
 public:
  PlainKeyring(std::string service, std::string group)
      : service_(std::move(service)), group_(std::move(group)) {}

  void store(const std::string& account, const std::string& data) const {
    GError* error = nullptr;
    SecretValue* value =
        secret_value_new(data.data(), static_cast<gssize>(data.size()), "application/octet-stream");
    secret_password_store_binary_sync(keychainSchema(), SECRET_COLLECTION_DEFAULT, "bench", value,
                                      nullptr, &error, "service", service_.c_str(), "account",
                                      account.c_str(), "access_group", group_.c_str(), nullptr);
    secret_value_unref(value);
    check(error, "plain store");
  }

  std::string lookup(const std::string& account) const {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        keychainSchema(), nullptr, &error, "service", service_.c_str(), "account", account.c_str(),
        "access_group", group_.c_str(), nullptr);
    check(error, "plain lookup");
    if (!value) throw std::runtime_error("plain lookup found nothing");
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string data(bytes, length);
    secret_value_unref(value);
    return data;
  }

  void clear(const std::string& account) const {
    GError* error = nullptr;
    secret_password_clear_sync(keychainSchema(), nullptr, &error, "service", service_.c_str(),
                               "account", account.c_str(), "access_group", group_.c_str(), nullptr);
    check(error, "plain clear");
  }

 private:
  static void check(GError* error, const char* what) {
    if (!error) return;
    std::string message = std::string(what) + ": " + error->message;
    g_error_free(error);
    throw std::runtime_error(message);
  }

  std::string service_;
  std::string group_;
};

// Counts every message, sent or received, on the shared session-bus connection that libsecret
// uses; replies, errors and signals included.
class MessageCounter {
 public:
  MessageCounter() : connection_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    if (connection_) filter_ = g_dbus_connection_add_filter(connection_, &count, this, nullptr);
  }
  ~MessageCounter() {
    if (connection_) {
      g_dbus_connection_remove_filter(connection_, filter_);
      g_object_unref(connection_);
    }
  }
  MessageCounter(const MessageCounter&) = delete;
  MessageCounter& operator=(const MessageCounter&) = delete;

  long long seen() const { return seen_.load(); }

 private:
  static GDBusMessage* count(GDBusConnection*, GDBusMessage* message, gboolean, gpointer self) {
    static_cast<MessageCounter*>(self)->seen_.fetch_add(1);
    return message;
  }

  GDBusConnection* connection_;
  guint filter_ = 0;
  std::atomic<long long> seen_ = 0;
};

// One side of a comparison: what is timed, and what prepares it untimed.
struct Side {
  std::function<void(int round)> run;
  std::function<void(int round)> before = {};
};

// Times `ours` and `plain` alternately (which goes first alternates too). The benchmark's time
// is ours; counters give both means, their ratio, our 95th percentile and messages per call
// (a signal that arrives late counts towards the next call).
inline void compare(benchmark::State& state, const Side& ours, const Side& plain) {
  MessageCounter counter;
  std::vector<double> oursMs, plainMs;
  long long oursMessages = 0, plainMessages = 0;
  auto timed = [&](const Side& side, int round, std::vector<double>& millis, long long& messages) {
    if (side.before) side.before(round);
    long long seenBefore = counter.seen();
    auto start = std::chrono::steady_clock::now();
    side.run(round);
    std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    millis.push_back(elapsed.count());
    messages += counter.seen() - seenBefore;
    return elapsed.count();
  };
  int round = 0;
  for (auto _ : state) {
    try {
      double mine = 0;
      if (round % 2 == 0) {
        mine = timed(ours, round, oursMs, oursMessages);
        timed(plain, round, plainMs, plainMessages);
      } else {
        timed(plain, round, plainMs, plainMessages);
        mine = timed(ours, round, oursMs, oursMessages);
      }
      state.SetIterationTime(mine / 1000.0);
    } catch (const std::exception& error) {
      state.SkipWithError(error.what());
      return;
    }
    ++round;
  }
  if (oursMs.empty()) return;
  auto mean = [](const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return sum / static_cast<double>(v.size());
  };
  auto p95 = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 95 / 100)];
  };
  const auto n = static_cast<double>(oursMs.size());
  state.counters["ours_ms"] = mean(oursMs);
  state.counters["plain_ms"] = mean(plainMs);
  state.counters["ratio"] = mean(oursMs) / mean(plainMs);
  state.counters["p95_ms"] = p95(oursMs);
  state.counters["msgs"] = static_cast<double>(oursMessages) / n;
  state.counters["plain_msgs"] = static_cast<double>(plainMessages) / n;
}

}  // namespace quorvel::bench

#pragma once

#include "standin/crypto.h"
#include "standin/seed.h"
#include "standin/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

namespace quorvel::standin::testing {

// 2025-03-03T11:06:40Z: the fake clock's start; seeded dates are relative to it.
inline constexpr std::int64_t kStartTime = 1741000000;

inline std::filesystem::path sourceDir() {
  if (const char* env = std::getenv("QUORVEL_SOURCE_DIR"); env && *env) return env;
  return QUORVEL_DEFAULT_SOURCE_DIR;
}

inline std::filesystem::path certDir() {
  return sourceDir() / ".local" / "certs";
}

// The options of a test's server on `dataDir`.
inline ServerOptions testServerOptions(const std::filesystem::path& dataDir,
                                       std::function<std::int64_t()> clock) {
  ServerOptions o;
  o.certFile = certDir() / "standin.pem";
  o.keyFile = certDir() / "standin.key";
  o.dataDir = dataDir;
  o.clock = std::move(clock);
  // Every test signs in on a server of its own: the interactive cost would make the hashing
  // most of a test's work.
  o.passwordCost = PasswordCost::minimum;
  return o;
}

// A data folder as a fresh server seeds it at the fake clock's start, made once per test
// program: each test starts on a copy, which costs a fraction of seeding again.
class SeededData {
 public:
  static const std::filesystem::path& folder() {
    static const SeededData seeded;
    return seeded.data_;
  }

  ~SeededData() {
    std::error_code ignored;
    std::filesystem::remove_all(work_, ignored);
  }
  SeededData(const SeededData&) = delete;
  SeededData& operator=(const SeededData&) = delete;

 private:
  SeededData() {
    char pattern[] = "/tmp/quorvel-standin-seed.XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
    work_ = pattern;
    data_ = work_ / "data";
    Server(testServerOptions(data_, [] { return kStartTime; })).start();
  }

  std::filesystem::path work_;
  std::filesystem::path data_;
};

// A server on an ephemeral port with a fresh data folder and a clock the test moves.
class StandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(certDir() / "standin.pem"))
        << "no local certificates in " << certDir() << "; run scripts/setup";
    char pattern[] = "/tmp/quorvel-standin-test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDir_ = pattern;
    dataDir_ = workDir_ / "data";
    ASSERT_EQ(now_.load(), kStartTime) << "the seeded data is of the clock's start";
    std::filesystem::copy(SeededData::folder(), dataDir_, std::filesystem::copy_options::recursive);
    startServer();
  }

  void TearDown() override {
    server_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(workDir_, ignored);
  }

  ServerOptions options() {
    return testServerOptions(dataDir_, [this] { return now_.load(); });
  }

  void startServer() {
    server_ = std::make_unique<Server>(options());
    server_->start();
  }

  void restartServer() {
    server_.reset();
    startServer();
  }

  // Starts the server again over the same (now seeded) data, with the request log on.
  void restartRecording() {
    server_.reset();
    auto recording = options();
    recording.recordRequests = true;
    server_ = std::make_unique<Server>(recording);
    server_->start();
  }

  // A client that verifies the server against the local certificate authority.
  std::unique_ptr<httplib::SSLClient> client() {
    auto c = std::make_unique<httplib::SSLClient>("localhost", server_->port());
    c->set_ca_cert_path((certDir() / "ca.pem").c_str());
    c->enable_server_certificate_verification(true);
    c->set_follow_location(false);
    return c;
  }

  void advance(std::int64_t seconds) { now_ += seconds; }

  // Headers of a backend request: the public key, and the bearer token when one is given.
  static httplib::Headers backendHeaders(const std::string& token = "") {
    httplib::Headers h = {{"apikey", "standin-public-key"}};
    if (!token.empty()) h.emplace("Authorization", "Bearer " + token);
    return h;
  }

  httplib::Result postJson(const std::string& path, const nlohmann::json& body,
                           const std::string& token = "") {
    return client()->Post(path, backendHeaders(token), body.dump(), "application/json");
  }

  // A password sign-in through the auth API; the answer's JSON (empty on failure).
  nlohmann::json passwordGrant(std::string_view email = demo::demoEmail,
                               std::string_view password = demo::password) {
    auto res =
        postJson("/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}});
    if (!res || res->status != 200) return {};
    return nlohmann::json::parse(res->body);
  }

  // The demo authenticator's code for the current time step moved by `offset` steps.
  std::string totp(int offset = 0) {
    return totpCode(*base32Decode(demo::totpSecret), now_.load() / 30 + offset);
  }

  // A session of the demo user raised to aal2 through challenge and verify.
  nlohmann::json secondFactorSession() {
    auto first = passwordGrant();
    auto token = first.value("access_token", "");
    std::string factor(demo::factorDemo);
    auto challenge =
        postJson("/auth/v1/factors/" + factor + "/challenge", nlohmann::json::object(), token);
    if (!challenge || challenge->status != 200) return {};
    auto id = nlohmann::json::parse(challenge->body).value("id", "");
    auto verify = postJson("/auth/v1/factors/" + factor + "/verify",
                           {{"challenge_id", id}, {"code", totp()}}, token);
    if (!verify || verify->status != 200) return {};
    return nlohmann::json::parse(verify->body);
  }

  std::atomic<std::int64_t> now_{kStartTime};
  std::filesystem::path workDir_;
  std::filesystem::path dataDir_;
  std::unique_ptr<Server> server_;
};

// "name=value" of a Set-Cookie header, for sending back in "Cookie".
inline std::string cookiePair(const httplib::Result& res) {
  auto header = res->get_header_value("Set-Cookie");
  return header.substr(0, header.find(';'));
}

inline nlohmann::json bodyOf(const httplib::Result& res) {
  return nlohmann::json::parse(res->body, nullptr, false);
}

}  // namespace quorvel::standin::testing

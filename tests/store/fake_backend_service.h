#pragma once

// An in-process imitation of the hosted backend's authentication and REST endpoints, used as
// the backend client's HTTP transport. It answers on the worker threads that call it, keeps
// its own sessions with rotating refresh tokens, and can fail or hold a request so that tests
// can script what happens while the client waits.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/executor.h"
#include "core/http_client.h"
#include "store/backend/http_transport.h"

namespace quorvel::store::testing {

inline std::string base64Url(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
  }
  return out;
}

inline std::string makeAccessToken(const nlohmann::json& claims) {
  return base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(claims.dump()) + ".c2ln";
}

class FakeBackendService final : public HttpTransport {
 public:
  static constexpr const char* origin = "https://backend.test";
  static constexpr const char* publicKey = "test-public-key";
  static constexpr const char* validCode = "123456";

  struct User {
    std::string id;
    std::string email;
    std::string password;
    nlohmann::json factors = nlohmann::json::array();
    nlohmann::json memberships = nlohmann::json::array();
  };

  struct Recorded {
    core::HttpMethod method;
    std::string url;
    core::HttpHeaders headers;
    std::string body;
    std::chrono::milliseconds timeout;
    bool allowRedirects;

    std::string path() const { return url.substr(std::string_view(origin).size()); }
    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [key, value] : headers) {
        if (key == name) return value;
      }
      return std::nullopt;
    }
  };

  explicit FakeBackendService(std::shared_ptr<core::FakeClock> clock,
                              std::shared_ptr<core::Executor> executor)
      : clock_(std::move(clock)), executor_(std::move(executor)) {}

  void addUser(User user) {
    std::scoped_lock lock(mutex_);
    users_[user.id] = std::move(user);
  }
  void setMemberships(const std::string& userId, nlohmann::json rows) {
    std::scoped_lock lock(mutex_);
    users_.at(userId).memberships = std::move(rows);
  }
  void setAccessTokenLifetime(std::int64_t seconds) {
    std::scoped_lock lock(mutex_);
    lifetime_ = seconds;
  }

  // The next request whose path starts with `pathPrefix` fails: with `status` and `body`, or,
  // when status is 0, without an answer (the connection fails).
  void failNext(std::string pathPrefix, long status = 0, nlohmann::json body = nullptr) {
    std::scoped_lock lock(mutex_);
    failures_.push_back({std::move(pathPrefix), status, std::move(body)});
  }
  // The next request whose path starts with `pathPrefix` waits, before it is answered, until
  // `release` is called.
  void holdNext(std::string pathPrefix) {
    std::scoped_lock lock(mutex_);
    holds_.push_back(std::move(pathPrefix));
  }
  // Lets the oldest held request go on; does nothing while none is held.
  void release() {
    std::scoped_lock lock(mutex_);
    releases_ = std::min(releases_ + 1, holdTickets_);
    changed_.notify_all();
  }
  std::size_t heldCount() const {
    std::scoped_lock lock(mutex_);
    return held_;
  }

  std::vector<Recorded> requests() const {
    std::scoped_lock lock(mutex_);
    return requests_;
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.path());
    return out;
  }
  std::size_t count(std::string_view pathPrefix) const {
    std::size_t n = 0;
    for (const auto& path : paths()) n += path.starts_with(pathPrefix) ? 1 : 0;
    return n;
  }
  bool sessionAlive(const std::string& accessToken) const {
    std::scoped_lock lock(mutex_);
    auto claims = claimsOf(accessToken);
    return claims && sessions_.contains(claims->value("session_id", ""));
  }
  std::size_t liveSessions() const {
    std::scoped_lock lock(mutex_);
    return sessions_.size();
  }

  core::HttpResponse perform(const core::HttpRequest& request) const override {
    std::unique_lock lock(mutex_);
    const std::string path = request.url.substr(std::string_view(origin).size());
    requests_.push_back({request.method, request.url, request.headers, request.body,
                         request.timeout, request.allowRedirects});
    for (auto it = holds_.begin(); it != holds_.end(); ++it) {
      if (path.starts_with(*it)) {
        holds_.erase(it);
        const auto ticket = ++holdTickets_;
        ++held_;
        executor_->post([] {});  // wakes a test waiting for the hold
        changed_.wait(lock, [&] { return releases_ >= ticket; });
        --held_;
        break;
      }
    }
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
      if (path.starts_with(it->pathPrefix)) {
        auto failure = *it;
        failures_.erase(it);
        if (failure.status == 0) throw core::HttpError(core::HttpErrorKind::cannotConnect);
        return respond(failure.status, failure.body);
      }
    }
    if (headerOf(request, "apikey") != publicKey) {
      return respond(401, {{"message", "Invalid API key"}});
    }
    return route(request, path);
  }

 private:
  struct Failure {
    std::string pathPrefix;
    long status;
    nlohmann::json body;
  };
  struct Session {
    std::string userId;
    std::string aal = "aal1";
    nlohmann::json amr;
  };

  static std::optional<std::string> headerOf(const core::HttpRequest& request,
                                             std::string_view name) {
    for (const auto& [key, value] : request.headers) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  static core::HttpResponse respond(long status, const nlohmann::json& body) {
    core::HttpResponse response;
    response.status = status;
    if (!body.is_null()) response.body = body.dump();
    return response;
  }
  static core::HttpResponse authError(long status, const char* code) {
    return respond(status, {{"code", status}, {"error_code", code}, {"msg", code}});
  }

  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->now().time_since_epoch())
        .count();
  }

  static std::optional<nlohmann::json> claimsOf(const std::string& token) {
    const auto first = token.find('.');
    const auto second = token.find('.', first + 1);
    if (first == std::string::npos || second == std::string::npos) return std::nullopt;
    // Decoding our own base64url back.
    const std::string payload = token.substr(first + 1, second - first - 1);
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : payload) {
      const auto index = alphabet.find(c);
      if (index == std::string_view::npos) return std::nullopt;
      buffer = (buffer << 6) | static_cast<unsigned>(index);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        bytes += static_cast<char>((buffer >> bits) & 0xFF);
      }
    }
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    return json;
  }

  nlohmann::json userJson(const User& user) const {
    nlohmann::json value = {{"id", user.id}, {"email", user.email}, {"aud", "authenticated"}};
    if (!user.factors.empty()) value["factors"] = user.factors;
    return value;
  }

  nlohmann::json answerFor(const std::string& sessionId) const {
    const auto& session = sessions_.at(sessionId);
    const auto expiresAt = now() + lifetime_;
    const nlohmann::json claims = {{"sub", session.userId}, {"session_id", sessionId},
                                   {"aal", session.aal},    {"amr", session.amr},
                                   {"exp", expiresAt},      {"role", "authenticated"}};
    const std::string refresh = "refresh-" + std::to_string(++counter_);
    refreshTokens_[refresh] = {sessionId, false};
    return {{"access_token", makeAccessToken(claims)},
            {"token_type", "bearer"},
            {"expires_in", lifetime_},
            {"expires_at", expiresAt},
            {"refresh_token", refresh},
            {"user", userJson(users_.at(session.userId))}};
  }

  // The session of a request's bearer token, or an error answer.
  std::optional<std::string> sessionOf(const core::HttpRequest& request,
                                       core::HttpResponse& refusal) const {
    auto header = headerOf(request, "Authorization");
    if (!header || !header->starts_with("Bearer ")) {
      refusal = authError(401, "no_authorization");
      return std::nullopt;
    }
    auto claims = claimsOf(header->substr(7));
    if (!claims || claims->value("exp", std::int64_t{0}) <= now()) {
      refusal = authError(403, "bad_jwt");
      return std::nullopt;
    }
    auto sessionId = claims->value("session_id", "");
    if (!sessions_.contains(sessionId)) {
      refusal = authError(403, "session_not_found");
      return std::nullopt;
    }
    return sessionId;
  }

  core::HttpResponse route(const core::HttpRequest& request, const std::string& path) const {
    const auto body =
        nlohmann::json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (path == "/auth/v1/token?grant_type=password") {
      for (const auto& [id, user] : users_) {
        if (user.email == body.value("email", "") && user.password == body.value("password", "")) {
          const std::string sessionId = "session-" + std::to_string(++counter_);
          sessions_[sessionId] = {
              id, "aal1", nlohmann::json::array({{{"method", "password"}, {"timestamp", now()}}})};
          return respond(200, answerFor(sessionId));
        }
      }
      return authError(400, "invalid_credentials");
    }
    if (path == "/auth/v1/token?grant_type=refresh_token") {
      auto found = refreshTokens_.find(body.value("refresh_token", ""));
      if (found == refreshTokens_.end()) return authError(400, "refresh_token_not_found");
      const std::string sessionId = found->second.first;
      if (found->second.second) {
        // A spent token presented again: every token of the session is revoked.
        for (auto& entry : refreshTokens_) {
          if (entry.second.first == sessionId) entry.second.second = true;
        }
        return authError(400, "refresh_token_already_used");
      }
      found->second.second = true;
      if (!sessions_.contains(sessionId)) return authError(400, "session_not_found");
      return respond(200, answerFor(sessionId));
    }
    core::HttpResponse refusal;
    auto sessionId = sessionOf(request, refusal);
    if (!sessionId) return refusal;
    const auto& session = sessions_.at(*sessionId);
    const auto& user = users_.at(session.userId);
    if (path == "/auth/v1/user" && request.method == core::HttpMethod::get) {
      return respond(200, userJson(user));
    }
    if (path.starts_with("/auth/v1/factors/")) {
      const auto rest = path.substr(std::string_view("/auth/v1/factors/").size());
      const auto slash = rest.find('/');
      const auto factorId = rest.substr(0, slash);
      const auto action = rest.substr(slash + 1);
      bool known = false;
      for (const auto& factor : user.factors) known = known || factor.value("id", "") == factorId;
      if (!known) return authError(404, "mfa_factor_not_found");
      if (action == "challenge") {
        const std::string challengeId = "challenge-" + std::to_string(++counter_);
        challenges_.insert(challengeId);
        return respond(200, {{"id", challengeId}, {"type", "totp"}});
      }
      if (action == "verify") {
        if (!challenges_.contains(body.value("challenge_id", ""))) {
          return authError(422, "mfa_factor_not_found");
        }
        if (body.value("code", "") != validCode) return authError(422, "mfa_verification_failed");
        auto& elevated = sessions_.at(*sessionId);
        elevated.aal = "aal2";
        elevated.amr.insert(elevated.amr.begin(),
                            nlohmann::json::object({{"method", "totp"}, {"timestamp", now()}}));
        return respond(200, answerFor(*sessionId));
      }
    }
    if (path.starts_with("/auth/v1/logout")) {
      sessions_.erase(*sessionId);
      return respond(204, nullptr);
    }
    if (path.starts_with("/rest/v1/memberships?")) return respond(200, user.memberships);
    return respond(404, {{"message", "not found"}});
  }

  std::shared_ptr<core::FakeClock> clock_;
  std::shared_ptr<core::Executor> executor_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, User> users_;
  std::int64_t lifetime_ = 3600;
  mutable std::map<std::string, Session> sessions_;
  mutable std::map<std::string, std::pair<std::string, bool>> refreshTokens_;
  mutable std::set<std::string> challenges_;
  mutable std::uint64_t counter_ = 0;
  mutable std::vector<Failure> failures_;
  mutable std::vector<std::string> holds_;
  mutable std::uint64_t holdTickets_ = 0;
  mutable std::uint64_t releases_ = 0;
  mutable std::size_t held_ = 0;
  mutable std::vector<Recorded> requests_;
};

}  // namespace quorvel::store::testing

#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/uuid.h"

namespace quorvel::store {

// A second-factor method registered for the user.
struct AuthFactor {
  std::string id;
  std::string factorType;  // "totp", "phone", ...
  std::string status;      // "verified" or "unverified"
  std::string friendlyName;

  bool verified() const { return status == "verified"; }
  friend bool operator==(const AuthFactor&, const AuthFactor&) = default;
};

struct AuthUser {
  core::Uuid id;
  std::string email;
  std::vector<AuthFactor> factors;

  // Reads the service's user object; throws BackendError(invalidResponse).
  static AuthUser fromJson(const nlohmann::json& value);
  nlohmann::json toJson() const;
};

struct AuthSession {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType = "bearer";
  std::int64_t expiresAt = 0;  // Unix seconds
  AuthUser user;

  // Reads a token answer of the service (or a stored session). `now` fills in the expiry when
  // the answer only gives "expires_in". Throws BackendError(invalidResponse).
  static AuthSession fromJson(const nlohmann::json& value,
                              std::chrono::system_clock::time_point now);
  nlohmann::json toJson() const;
};

// One way the session's user proved who they are ("password", "totp"), from the token's "amr".
struct AuthMethodReference {
  std::string method;
  std::int64_t timestamp = 0;
  friend bool operator==(const AuthMethodReference&, const AuthMethodReference&) = default;
};

struct AssuranceLevel {
  std::optional<std::string> currentLevel;  // "aal1", "aal2"
  std::optional<std::string> nextLevel;     // "aal2" once the user has a verified factor
  std::vector<AuthMethodReference> currentAuthenticationMethods;
};

// The user's factors, all of them and the verified TOTP ones.
struct FactorList {
  std::vector<AuthFactor> all;
  std::vector<AuthFactor> totp;
};

// The claims of an access token that the client reads. The token is not verified here: the
// service checks it on every request; the client only needs to know what it says.
struct AccessTokenClaims {
  std::optional<std::string> aal;
  std::vector<AuthMethodReference> amr;

  // Throws BackendError(invalidResponse) for a token that is not a readable JWT.
  static AccessTokenClaims decode(const std::string& token);
};

AssuranceLevel assuranceLevelOf(const AuthSession& session);
FactorList factorListOf(const AuthUser& user);

}  // namespace quorvel::store

#pragma once

#include "standin/context.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::standin {

struct AccessClaims {
  std::string userId;
  std::string email;
  std::string sessionId;
  std::string aal;
  std::string role;
  std::int64_t expiresAt = 0;
};

enum class TokenProblem { None, Malformed, BadSignature, Expired, Revoked };

struct TokenCheck {
  std::optional<AccessClaims> claims;  // set when problem is None
  TokenProblem problem = TokenProblem::None;
};

// Signature (HS256 with the data folder's secret), form and expiry of an access token.
// Says nothing about whether its session still exists.
TokenCheck checkAccessToken(const Context& ctx, std::string_view token);
// Whether a session is live: not signed out, and not revoked by the reuse of a refresh token.
bool sessionExists(Context& ctx, const std::string& sessionId);
// checkAccessToken, with a valid token of an ended session answered as Revoked.
TokenCheck checkLiveAccessToken(Context& ctx, std::string_view token);

// The user's id when the e-mail (any letter case) and password match; none otherwise.
std::optional<std::string> userIdForPassword(Context& ctx, std::string_view email,
                                             std::string_view password);

// A GoTrue token answer: access_token, token_type, expires_in, expires_at, refresh_token, user.
using TokenAnswer = nlohmann::json;

// A new session at level aal1 after a password check.
TokenAnswer startPasswordSession(Context& ctx, const std::string& userId);

enum class RefreshProblem { None, NotFound, AlreadyUsed };
struct RefreshOutcome {
  std::optional<TokenAnswer> answer;
  RefreshProblem problem = RefreshProblem::None;
};
// Rotates a refresh token: the presented one is revoked and a new one issued. Presenting a
// revoked token again is taken as theft: every token of that session is revoked.
RefreshOutcome refreshSession(Context& ctx, std::string_view refreshToken);

// Raises a session to aal2 after a verified second factor and issues fresh tokens.
TokenAnswer elevateSession(Context& ctx, const std::string& sessionId, const std::string& method);

// Ends one session (its refresh tokens go with it).
void endSession(Context& ctx, const std::string& sessionId);

nlohmann::json userJson(Context& ctx, const std::string& userId);

// Checks a six-digit code of a TOTP factor at the current, previous or next 30-second step. A
// step at or before the last accepted one is refused, so that a code works once; an accepted
// code records its step.
bool consumeTotpCode(Context& ctx, const std::string& factorId, std::string_view code);
// The user's first verified TOTP factor.
std::optional<std::string> verifiedTotpFactor(Context& ctx, const std::string& userId);
bool hasVerifiedFactor(Context& ctx, const std::string& userId);

// Active memberships of a user: firm ids (lower case) with their role, oldest first.
struct MemberFirm {
  std::string firmId;
  std::string firmName;
  std::string role;
};
std::vector<MemberFirm> memberFirms(Context& ctx, const std::string& userId);
std::optional<MemberFirm> memberFirm(Context& ctx, const std::string& userId,
                                     const std::string& firmId);
bool isWriteRole(std::string_view role);

}  // namespace quorvel::standin

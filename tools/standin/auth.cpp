#include "standin/auth.h"
#include "standin/http_util.h"

#include "standin/crypto.h"
#include "standin/schema.h"

#include <algorithm>

namespace quorvel::standin {
namespace {

using nlohmann::json;

std::string signJwt(const Context& ctx, const json& claims) {
  static const std::string header = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  auto signingInput = header + "." + base64UrlEncode(claims.dump());
  return signingInput + "." + base64UrlEncode(hmacSha256(ctx.jwtSecret, signingInput));
}

std::string newRefreshToken(Context& ctx, const std::string& sessionId) {
  auto token = randomToken(32);
  ctx.db->run(
      "INSERT INTO auth_refresh_tokens (token_hash, session_id, revoked, created_at) "
      "VALUES (?, ?, 0, ?)",
      {sha256Hex(token), sessionId, isoZulu(ctx.now())});
  return token;
}

TokenAnswer answerFor(Context& ctx, const std::string& sessionId, const std::string& refresh) {
  auto session = ctx.db->queryOne(
      "SELECT s.user_id, s.aal, s.amr, u.email FROM auth_sessions s "
      "JOIN auth_users u ON u.id = s.user_id WHERE s.id = ?",
      {sessionId});
  if (!session) throw std::runtime_error("session vanished");
  auto userId = text((*session)[0]);
  auto now = ctx.now();
  auto expiresAt = now + ctx.options.accessTokenLifetime;
  json claims = {{"aud", "authenticated"},
                 {"exp", expiresAt},
                 {"iat", now},
                 {"iss", ctx.origin + "/auth/v1"},
                 {"sub", userId},
                 {"email", text((*session)[3])},
                 {"phone", ""},
                 {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                 {"user_metadata", json::object()},
                 {"role", "authenticated"},
                 {"aal", text((*session)[1])},
                 {"amr", json::parse(text((*session)[2]))},
                 {"session_id", sessionId},
                 {"is_anonymous", false}};
  return {{"access_token", signJwt(ctx, claims)},
          {"token_type", "bearer"},
          {"expires_in", ctx.options.accessTokenLifetime},
          {"expires_at", expiresAt},
          {"refresh_token", refresh},
          {"user", userJson(ctx, userId)}};
}

}  // namespace

TokenCheck checkAccessToken(const Context& ctx, std::string_view token) {
  TokenCheck check;
  auto first = token.find('.');
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    check.problem = TokenProblem::Malformed;
    return check;
  }
  auto header = base64UrlDecode(token.substr(0, first));
  auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = base64UrlDecode(token.substr(second + 1));
  if (!header || !payload || !signature) {
    check.problem = TokenProblem::Malformed;
    return check;
  }
  auto headerJson = parseUntrustedJson(*header);
  auto claims = parseUntrustedJson(*payload);
  if (!headerJson.is_object() || !claims.is_object()) {
    check.problem = TokenProblem::Malformed;
    return check;
  }
  auto expected = hmacSha256(ctx.jwtSecret, token.substr(0, second));
  if (headerJson.value("alg", "") != "HS256" || !constantTimeEquals(expected, *signature)) {
    check.problem = TokenProblem::BadSignature;
    return check;
  }
  auto field = [&](const char* key) {
    auto it = claims.find(key);
    return it != claims.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto exp = claims.find("exp");
  if (exp == claims.end() || !exp->is_number_integer() || exp->get<std::int64_t>() <= ctx.now()) {
    check.problem = TokenProblem::Expired;
    return check;
  }
  AccessClaims c;
  c.userId = field("sub");
  c.email = field("email");
  c.sessionId = field("session_id");
  c.aal = field("aal");
  c.role = field("role");
  c.expiresAt = exp->get<std::int64_t>();
  if (!canonicalUuid(c.userId)) {
    check.problem = TokenProblem::Malformed;
    return check;
  }
  check.claims = std::move(c);
  return check;
}

bool sessionExists(Context& ctx, const std::string& sessionId) {
  // A session whose refresh tokens were all revoked (a used one presented again) has ended too.
  return ctx.db
      ->queryOne(
          "SELECT 1 FROM auth_sessions s WHERE s.id = ? AND EXISTS (SELECT 1 FROM "
          "auth_refresh_tokens t WHERE t.session_id = s.id AND t.revoked = 0)",
          {sessionId})
      .has_value();
}

TokenCheck checkLiveAccessToken(Context& ctx, std::string_view token) {
  auto check = checkAccessToken(ctx, token);
  if (check.claims && !sessionExists(ctx, check.claims->sessionId)) {
    check.claims.reset();
    check.problem = TokenProblem::Revoked;
  }
  return check;
}

std::optional<std::string> userIdForPassword(Context& ctx, std::string_view email,
                                             std::string_view password) {
  std::string lowered(email);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto row =
      ctx.db->queryOne("SELECT id, encrypted_password FROM auth_users WHERE email = ?", {lowered});
  if (!row || !verifyPassword(text((*row)[1]), password)) return std::nullopt;
  return text((*row)[0]);
}

TokenAnswer startPasswordSession(Context& ctx, const std::string& userId) {
  Database::Transaction tx(*ctx.db);
  auto now = ctx.now();
  auto sessionId = newUuid();
  json amr = json::array({{{"method", "password"}, {"timestamp", now}}});
  ctx.db->run(
      "INSERT INTO auth_sessions (id, user_id, aal, amr, created_at, updated_at) "
      "VALUES (?, ?, 'aal1', ?, ?, ?)",
      {sessionId, userId, amr.dump(), isoZulu(now), isoZulu(now)});
  ctx.db->run("UPDATE auth_users SET last_sign_in_at = ? WHERE id = ?", {isoZulu(now), userId});
  auto answer = answerFor(ctx, sessionId, newRefreshToken(ctx, sessionId));
  tx.commit();
  return answer;
}

RefreshOutcome refreshSession(Context& ctx, std::string_view refreshToken) {
  RefreshOutcome outcome;
  auto row = ctx.db->queryOne(
      "SELECT id, session_id, revoked FROM auth_refresh_tokens WHERE token_hash = ?",
      {sha256Hex(refreshToken)});
  if (!row) {
    outcome.problem = RefreshProblem::NotFound;
    return outcome;
  }
  auto sessionId = text((*row)[1]);
  if (integer((*row)[2]) != 0) {
    ctx.db->run("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id = ?", {sessionId});
    outcome.problem = RefreshProblem::AlreadyUsed;
    return outcome;
  }
  Database::Transaction tx(*ctx.db);
  ctx.db->run("UPDATE auth_refresh_tokens SET revoked = 1 WHERE id = ?", {(*row)[0]});
  ctx.db->run("UPDATE auth_sessions SET updated_at = ? WHERE id = ?",
              {isoZulu(ctx.now()), sessionId});
  outcome.answer = answerFor(ctx, sessionId, newRefreshToken(ctx, sessionId));
  tx.commit();
  return outcome;
}

TokenAnswer elevateSession(Context& ctx, const std::string& sessionId, const std::string& method) {
  auto row = ctx.db->queryOne("SELECT amr FROM auth_sessions WHERE id = ?", {sessionId});
  if (!row) throw std::runtime_error("session vanished");
  auto now = ctx.now();
  auto amr = json::parse(text((*row)[0]));
  json entries = json::array({{{"method", method}, {"timestamp", now}}});
  for (const auto& entry : amr) {
    if (entry.value("method", "") != method) entries.push_back(entry);
  }
  ctx.db->run("UPDATE auth_sessions SET aal = 'aal2', amr = ?, updated_at = ? WHERE id = ?",
              {entries.dump(), isoZulu(now), sessionId});
  ctx.db->run("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id = ?", {sessionId});
  return answerFor(ctx, sessionId, newRefreshToken(ctx, sessionId));
}

void endSession(Context& ctx, const std::string& sessionId) {
  ctx.db->run("DELETE FROM auth_refresh_tokens WHERE session_id = ?", {sessionId});
  ctx.db->run("DELETE FROM auth_sessions WHERE id = ?", {sessionId});
}

json userJson(Context& ctx, const std::string& userId) {
  auto row = ctx.db->queryOne(
      "SELECT email, full_name, email_confirmed_at, last_sign_in_at, created_at, updated_at "
      "FROM auth_users WHERE id = ?",
      {userId});
  if (!row) return nullptr;
  auto email = text((*row)[0]);
  auto confirmed = optionalText((*row)[2]);
  auto lastSignIn = optionalText((*row)[3]);
  json user = {
      {"id", userId},
      {"aud", "authenticated"},
      {"role", "authenticated"},
      {"email", email},
      {"email_confirmed_at", confirmed ? json(*confirmed) : json(nullptr)},
      {"phone", ""},
      {"confirmed_at", confirmed ? json(*confirmed) : json(nullptr)},
      {"last_sign_in_at", lastSignIn ? json(*lastSignIn) : json(nullptr)},
      {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
      {"user_metadata", {{"full_name", text((*row)[1])}}},
      {"identities",
       {{{"identity_id", userId},
         {"id", userId},
         {"user_id", userId},
         {"identity_data",
          {{"email", email}, {"email_verified", true}, {"phone_verified", false}, {"sub", userId}}},
         {"provider", "email"},
         {"last_sign_in_at", lastSignIn ? json(*lastSignIn) : json(nullptr)},
         {"created_at", text((*row)[4])},
         {"updated_at", text((*row)[5])},
         {"email", email}}}},
      {"created_at", text((*row)[4])},
      {"updated_at", text((*row)[5])},
      {"is_anonymous", false}};
  auto factors = ctx.db->query(
      "SELECT id, friendly_name, factor_type, status, created_at, updated_at "
      "FROM auth_mfa_factors WHERE user_id = ? ORDER BY created_at, id",
      {userId});
  if (!factors.rows.empty()) {
    json list = json::array();
    for (const auto& f : factors.rows) {
      list.push_back({{"id", text(f[0])},
                      {"friendly_name", text(f[1])},
                      {"factor_type", text(f[2])},
                      {"status", text(f[3])},
                      {"created_at", text(f[4])},
                      {"updated_at", text(f[5])}});
    }
    user["factors"] = list;
  }
  return user;
}

bool consumeTotpCode(Context& ctx, const std::string& factorId, std::string_view code) {
  if (code.size() != 6 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  auto row = ctx.db->queryOne(
      "SELECT secret, last_used_step FROM auth_mfa_factors WHERE id = ? AND factor_type = 'totp'",
      {factorId});
  if (!row) return false;
  auto secret = base32Decode(text((*row)[0]));
  if (!secret) return false;
  auto lastStep = integer((*row)[1]);
  auto current = ctx.now() / 30;
  std::optional<std::int64_t> matched;
  for (auto step : {current - 1, current, current + 1}) {
    // Every candidate is compared, so that timing does not tell which step matched.
    if (constantTimeEquals(totpCode(*secret, step), code) && step > lastStep) matched = step;
  }
  if (!matched) return false;
  ctx.db->run("UPDATE auth_mfa_factors SET last_used_step = ?, updated_at = ? WHERE id = ?",
              {*matched, isoZulu(ctx.now()), factorId});
  return true;
}

std::optional<std::string> verifiedTotpFactor(Context& ctx, const std::string& userId) {
  auto row = ctx.db->queryOne(
      "SELECT id FROM auth_mfa_factors WHERE user_id = ? AND factor_type = 'totp' AND "
      "status = 'verified' ORDER BY created_at, id",
      {userId});
  if (!row) return std::nullopt;
  return text((*row)[0]);
}

bool hasVerifiedFactor(Context& ctx, const std::string& userId) {
  return ctx.db
      ->queryOne("SELECT 1 FROM auth_mfa_factors WHERE user_id = ? AND status = 'verified'",
                 {userId})
      .has_value();
}

std::vector<MemberFirm> memberFirms(Context& ctx, const std::string& userId) {
  auto result = ctx.db->query(
      "SELECT m.firm_id, f.name, m.role FROM memberships m JOIN firms f ON f.id = m.firm_id "
      "WHERE m.user_id = ? AND m.status = 'ACTIVE' AND m.removed_at IS NULL "
      "ORDER BY m.created_at, m.id",
      {userId});
  std::vector<MemberFirm> firms;
  for (const auto& r : result.rows) firms.push_back({text(r[0]), text(r[1]), text(r[2])});
  return firms;
}

std::optional<MemberFirm> memberFirm(Context& ctx, const std::string& userId,
                                     const std::string& firmId) {
  MemberFirm best;
  bool found = false;
  // A user may hold several memberships of one firm; a write role wins.
  for (auto& f : memberFirms(ctx, userId)) {
    if (f.firmId != firmId) continue;
    if (!found || (!isWriteRole(best.role) && isWriteRole(f.role))) best = f;
    found = true;
  }
  if (!found) return std::nullopt;
  return best;
}

bool isWriteRole(std::string_view role) {
  const auto& roles = writeRoles();
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

}  // namespace quorvel::standin

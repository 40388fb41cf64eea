// The GoTrue-compatible authentication API under /auth/v1.
#include "standin/auth.h"
#include "standin/crypto.h"
#include "standin/routes.h"

namespace quorvel::standin {
namespace {

using nlohmann::json;

constexpr std::int64_t kChallengeLifetime = 300;

void authError(httplib::Response& res, int status, const char* code, const std::string& msg) {
  res.set_header("x-sb-error-code", code);
  sendJson(res, status, {{"code", status}, {"error_code", code}, {"msg", msg}});
}

// The signed-in user of a request, or none after answering with GoTrue's refusal.
std::optional<AccessClaims> requireUser(Context& ctx, const httplib::Request& req,
                                        httplib::Response& res) {
  auto token = bearerToken(req);
  if (!token) {
    authError(res, 401, "no_authorization", "This endpoint requires a Bearer token");
    return std::nullopt;
  }
  auto check = checkAccessToken(ctx, *token);
  switch (check.problem) {
    case TokenProblem::None:
      break;
    case TokenProblem::Malformed:
      authError(res, 403, "bad_jwt",
                "invalid JWT: unable to parse or verify signature, token is malformed");
      return std::nullopt;
    case TokenProblem::BadSignature:
      authError(res, 403, "bad_jwt",
                "invalid JWT: unable to parse or verify signature, token signature is invalid");
      return std::nullopt;
    case TokenProblem::Expired:
      authError(res, 403, "bad_jwt",
                "invalid JWT: unable to parse or verify signature, token has invalid claims: "
                "token is expired");
      return std::nullopt;
    case TokenProblem::Revoked:  // checkAccessToken does not look at the session
      break;
  }
  if (!ctx.db->queryOne("SELECT 1 FROM auth_users WHERE id = ?", {check.claims->userId})) {
    authError(res, 403, "user_not_found", "User from sub claim in JWT does not exist");
    return std::nullopt;
  }
  if (!sessionExists(ctx, check.claims->sessionId)) {
    authError(res, 403, "session_not_found", "Session from session_id claim in JWT does not exist");
    return std::nullopt;
  }
  return check.claims;
}

std::optional<json> requireJsonBody(const httplib::Request& req, httplib::Response& res) {
  auto body = jsonObjectBody(req);
  if (!body) authError(res, 400, "bad_json", "Could not parse request body as JSON");
  return body;
}

std::string stringField(const json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void token(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto grant = req.get_param_value("grant_type");
  if (grant != "password" && grant != "refresh_token") {
    authError(res, 400, "validation_failed", "unsupported_grant_type");
    return;
  }
  auto body = requireJsonBody(req, res);
  if (!body) return;
  if (grant == "password") {
    auto userId =
        userIdForPassword(ctx, stringField(*body, "email"), stringField(*body, "password"));
    if (!userId) {
      authError(res, 400, "invalid_credentials", "Invalid login credentials");
      return;
    }
    sendJson(res, 200, startPasswordSession(ctx, *userId));
    return;
  }
  auto refresh = stringField(*body, "refresh_token");
  if (refresh.empty()) {
    authError(res, 400, "validation_failed", "refresh_token required");
    return;
  }
  auto outcome = refreshSession(ctx, refresh);
  switch (outcome.problem) {
    case RefreshProblem::None:
      sendJson(res, 200, *outcome.answer);
      return;
    case RefreshProblem::NotFound:
      authError(res, 400, "refresh_token_not_found",
                "Invalid Refresh Token: Refresh Token Not Found");
      return;
    case RefreshProblem::AlreadyUsed:
      authError(res, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      return;
  }
}

// The factor named in the path when it is one of the user's own.
std::optional<std::string> requireFactor(Context& ctx, const httplib::Request& req,
                                         httplib::Response& res, const AccessClaims& user) {
  auto id = canonicalUuid(req.matches[1].str());
  if (id && ctx.db->queryOne("SELECT 1 FROM auth_mfa_factors WHERE id = ? AND user_id = ?",
                             {*id, user.userId})) {
    return id;
  }
  authError(res, 404, "mfa_factor_not_found", "Factor not found");
  return std::nullopt;
}

void challenge(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto user = requireUser(ctx, req, res);
  if (!user) return;
  auto factor = requireFactor(ctx, req, res, *user);
  if (!factor) return;
  auto id = newUuid();
  auto now = ctx.now();
  ctx.db->run("INSERT INTO auth_mfa_challenges (id, factor_id, created_at) VALUES (?, ?, ?)",
              {id, *factor, now});
  sendJson(res, 200, {{"id", id}, {"type", "totp"}, {"expires_at", now + kChallengeLifetime}});
}

void verify(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto user = requireUser(ctx, req, res);
  if (!user) return;
  auto factor = requireFactor(ctx, req, res, *user);
  if (!factor) return;
  auto body = requireJsonBody(req, res);
  if (!body) return;
  auto challengeField = body->find("challenge_id");
  auto codeField = body->find("code");
  std::optional<std::string> challengeId;
  if (challengeField != body->end() && challengeField->is_string()) {
    challengeId = canonicalUuid(challengeField->get<std::string>());
  }
  if ((challengeField != body->end() && !challengeId) ||
      (codeField != body->end() && !codeField->is_string())) {
    authError(res, 400, "bad_json", "Could not parse request body as JSON");
    return;
  }
  auto row = challengeId ? ctx.db->queryOne(
                               "SELECT created_at, verified_at FROM auth_mfa_challenges "
                               "WHERE id = ? AND factor_id = ?",
                               {*challengeId, *factor})
                         : std::nullopt;
  if (!row) {
    authError(res, 422, "mfa_factor_not_found",
              "MFA factor with the provided challenge ID not found");
    return;
  }
  if (!isNull((*row)[1])) {
    authError(res, 422, "mfa_ip_address_mismatch", "Challenge and verify IP addresses mismatch.");
    return;
  }
  if (ctx.now() > integer((*row)[0]) + kChallengeLifetime) {
    ctx.db->run("DELETE FROM auth_mfa_challenges WHERE id = ?", {*challengeId});
    authError(res, 422, "mfa_challenge_expired",
              "MFA challenge " + *challengeId +
                  " has expired, verify against another challenge or create a new challenge.");
    return;
  }
  Database::Transaction tx(*ctx.db);
  auto code = codeField != body->end() ? codeField->get<std::string>() : std::string();
  if (!consumeTotpCode(ctx, *factor, code)) {
    authError(res, 422, "mfa_verification_failed", "Invalid TOTP code entered");
    return;
  }
  ctx.db->run("UPDATE auth_mfa_challenges SET verified_at = ? WHERE id = ?",
              {ctx.now(), *challengeId});
  auto answer = elevateSession(ctx, user->sessionId, "totp");
  tx.commit();
  sendJson(res, 200, answer);
}

void logout(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto scope = req.has_param("scope") ? req.get_param_value("scope") : std::string("global");
  if (scope != "global" && scope != "local" && scope != "others") {
    authError(res, 400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
    return;
  }
  auto user = requireUser(ctx, req, res);
  if (!user) return;
  if (scope == "local") {
    endSession(ctx, user->sessionId);
  } else {
    auto sessions = ctx.db->query("SELECT id FROM auth_sessions WHERE user_id = ?", {user->userId});
    for (const auto& s : sessions.rows) {
      if (scope == "global" || text(s[0]) != user->sessionId) endSession(ctx, text(s[0]));
    }
  }
  res.status = 204;
}

// Every backend route answers only requests that carry the project's public API key.
template <typename F>
httplib::Server::Handler backend(Context& ctx, F handler) {
  return guarded(ctx, [&ctx, handler](const httplib::Request& req, httplib::Response& res) {
    if (requireApiKey(ctx, req, res)) handler(ctx, req, res);
  });
}

}  // namespace

bool requireApiKey(Context& ctx, const httplib::Request& req, httplib::Response& res) {
  auto key = req.get_header_value("apikey");
  if (key.empty()) key = req.get_param_value("apikey");
  if (key.empty()) {
    sendJson(res, 401,
             {{"message", "No API key found in request"},
              {"hint", "No `apikey` request header or url param was found."}});
    return false;
  }
  if (!constantTimeEquals(key, ctx.options.publicKey)) {
    sendJson(res, 401,
             {{"message", "Invalid API key"},
              {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
    return false;
  }
  return true;
}

void registerAuthRoutes(httplib::Server& http, Context& ctx) {
  http.Post("/auth/v1/token", backend(ctx, token));
  http.Get("/auth/v1/user",
           backend(ctx, [](Context& c, const httplib::Request& req, httplib::Response& res) {
             if (auto user = requireUser(c, req, res))
               sendJson(res, 200, userJson(c, user->userId));
           }));
  http.Post(R"(/auth/v1/factors/([^/]+)/challenge)", backend(ctx, challenge));
  http.Post(R"(/auth/v1/factors/([^/]+)/verify)", backend(ctx, verify));
  http.Post("/auth/v1/logout", backend(ctx, logout));
}

}  // namespace quorvel::standin

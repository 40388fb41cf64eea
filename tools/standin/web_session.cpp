#include "standin/web_session.h"

#include "standin/crypto.h"
#include "standin/http_util.h"

namespace quorvel::standin {
namespace {

constexpr std::string_view kPrefix = "base64-";

std::string cookieHeader(const std::string& value, long maxAge) {
  return std::string(kSessionCookie) + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; Secure; HttpOnly; SameSite=Lax";
}

}  // namespace

void setSessionCookie(httplib::Response& res, const TokenAnswer& answer) {
  nlohmann::json session = {{"access_token", answer.at("access_token")},
                            {"token_type", "bearer"},
                            {"expires_in", answer.at("expires_in")},
                            {"expires_at", answer.at("expires_at")},
                            {"refresh_token", answer.at("refresh_token")}};
  res.set_header("Set-Cookie",
                 cookieHeader(std::string(kPrefix) + base64UrlEncode(session.dump()), 34'560'000));
}

void clearSessionCookie(httplib::Response& res) {
  res.set_header("Set-Cookie", cookieHeader("", 0));
}

std::optional<WebSession> webSession(Context& ctx, const httplib::Request& req,
                                     httplib::Response& res) {
  auto value = cookieValue(req, kSessionCookie);
  if (!value || value->rfind(kPrefix, 0) != 0) return std::nullopt;
  auto decoded = base64UrlDecode(std::string_view(*value).substr(kPrefix.size()));
  if (!decoded) return std::nullopt;
  auto session = nlohmann::json::parse(*decoded, nullptr, false);
  if (!session.is_object() || !session.contains("access_token") ||
      !session["access_token"].is_string()) {
    return std::nullopt;
  }
  auto check = checkAccessToken(ctx, session["access_token"].get<std::string>());
  if (check.problem == TokenProblem::None) {
    if (!sessionExists(ctx, check.claims->sessionId)) return std::nullopt;
    return WebSession{*check.claims};
  }
  if (check.problem != TokenProblem::Expired || !session.contains("refresh_token") ||
      !session["refresh_token"].is_string()) {
    return std::nullopt;
  }
  auto refreshed = refreshSession(ctx, session["refresh_token"].get<std::string>());
  if (!refreshed.answer) return std::nullopt;
  setSessionCookie(res, *refreshed.answer);
  auto again = checkAccessToken(ctx, refreshed.answer->at("access_token").get<std::string>());
  if (!again.claims) return std::nullopt;
  return WebSession{*again.claims};
}

}  // namespace quorvel::standin

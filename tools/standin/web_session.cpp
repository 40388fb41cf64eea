#include "standin/web_session.h"

#include "standin/crypto.h"
#include "standin/http_util.h"

namespace quorvel::standin {
namespace {

constexpr std::string_view kPrefix = "base64-";

std::string cookieHeader(const std::string& name, const std::string& value, long maxAge) {
  return name + "=" + value + "; Path=/; Max-Age=" + std::to_string(maxAge) +
         "; Secure; HttpOnly; SameSite=Lax";
}

std::string pieceName(std::size_t index) {
  return std::string(kSessionCookie) + "." + std::to_string(index);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sessionCookiePieces(const std::string& value) {
  if (value.size() <= kSessionCookiePieceLength) return {{kSessionCookie, value}};
  std::vector<std::pair<std::string, std::string>> pieces;
  for (std::size_t at = 0; at < value.size(); at += kSessionCookiePieceLength) {
    pieces.emplace_back(pieceName(pieces.size()), value.substr(at, kSessionCookiePieceLength));
  }
  return pieces;
}

std::optional<std::string> sessionCookieValue(const httplib::Request& req) {
  if (auto whole = cookieValue(req, kSessionCookie)) return whole;
  std::optional<std::string> joined;
  for (std::size_t index = 0;; ++index) {
    auto piece = cookieValue(req, pieceName(index));
    if (!piece) return joined;
    joined = joined.value_or("") + *piece;
  }
}

void setSessionCookie(httplib::Response& res, const TokenAnswer& answer) {
  nlohmann::json session = {{"access_token", answer.at("access_token")},
                            {"token_type", "bearer"},
                            {"expires_in", answer.at("expires_in")},
                            {"expires_at", answer.at("expires_at")},
                            {"refresh_token", answer.at("refresh_token")}};
  auto pieces = sessionCookiePieces(std::string(kPrefix) + base64UrlEncode(session.dump()));
  for (const auto& [name, value] : pieces) {
    res.set_header("Set-Cookie", cookieHeader(name, value, 34'560'000));
  }
  // What an earlier session left in the other form must not be read with this one: the whole
  // cookie goes when pieces are set, and the piece after the last ends any older chain.
  if (pieces.size() > 1) res.set_header("Set-Cookie", cookieHeader(kSessionCookie, "", 0));
  res.set_header("Set-Cookie",
                 cookieHeader(pieceName(pieces.size() > 1 ? pieces.size() : 0), "", 0));
}

void clearSessionCookie(httplib::Response& res) {
  res.set_header("Set-Cookie", cookieHeader(kSessionCookie, "", 0));
  res.set_header("Set-Cookie", cookieHeader(pieceName(0), "", 0));
}

std::optional<WebSession> webSession(Context& ctx, const httplib::Request& req,
                                     httplib::Response& res) {
  auto value = sessionCookieValue(req);
  if (!value || value->rfind(kPrefix, 0) != 0) return std::nullopt;
  auto decoded = base64UrlDecode(std::string_view(*value).substr(kPrefix.size()));
  if (!decoded) return std::nullopt;
  auto session = parseUntrustedJson(*decoded);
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

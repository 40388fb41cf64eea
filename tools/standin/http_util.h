#pragma once

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::standin {

void sendJson(httplib::Response& res, int status, const nlohmann::json& body);
void sendHtml(httplib::Response& res, int status, const std::string& html);
void redirect(httplib::Response& res, const std::string& location);  // 303 See Other

// The token of "Authorization: Bearer <token>", or none.
std::optional<std::string> bearerToken(const httplib::Request& req);
std::optional<std::string> cookieValue(const httplib::Request& req, std::string_view name);
// Nesting beyond this is refused: deeper values would exhaust the stack when copied or written.
inline constexpr int kMaxJsonDepth = 256;

// Parses untrusted JSON text; a discarded value when it is malformed, holds a NUL byte or nests
// deeper than kMaxJsonDepth.
nlohmann::json parseUntrustedJson(std::string_view text);
// A JSON object body, or none when the body is not one.
std::optional<nlohmann::json> jsonObjectBody(const httplib::Request& req);

std::string htmlEscape(std::string_view text);

}  // namespace quorvel::standin

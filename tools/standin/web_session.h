#pragma once

#include "standin/auth.h"
#include "standin/context.h"

#include <httplib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::standin {

// The web workspace keeps the backend session in one cookie, as Supabase's server-side helpers
// do: "sb-<project>-auth-token" holding "base64-" and the session as base64url JSON. A value
// longer than one cookie should hold goes into pieces "<name>.0", "<name>.1", ... instead.
inline constexpr const char* kSessionCookie = "sb-standin-auth-token";
inline constexpr std::size_t kSessionCookiePieceLength = 3180;

// The cookies (name, value) that carry `value`, in order.
std::vector<std::pair<std::string, std::string>> sessionCookiePieces(const std::string& value);
// The session cookie's value: the whole cookie, or else its pieces joined from ".0" on.
std::optional<std::string> sessionCookieValue(const httplib::Request& req);

struct WebSession {
  AccessClaims claims;
};

// The session of the request's cookie; an expired access token is refreshed (and the new
// cookie set on `res`). None when there is no usable session.
std::optional<WebSession> webSession(Context& ctx, const httplib::Request& req,
                                     httplib::Response& res);
void setSessionCookie(httplib::Response& res, const TokenAnswer& answer);
void clearSessionCookie(httplib::Response& res);

}  // namespace quorvel::standin

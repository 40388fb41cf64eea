#pragma once

#include "standin/auth.h"
#include "standin/context.h"

#include <httplib.h>

#include <optional>
#include <string>

namespace quorvel::standin {

// The web workspace keeps the backend session in one cookie, as Supabase's server-side helpers
// do: "sb-<project>-auth-token" holding "base64-" and the session as base64url JSON.
inline constexpr const char* kSessionCookie = "sb-standin-auth-token";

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

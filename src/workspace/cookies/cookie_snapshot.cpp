/*
 * Turns saved sign-in cookies into JSON text and back. encodeCookieSnapshot writes one object per
 * cookie. decodeCookieSnapshot parses the text into the same struct with the core JSON helpers,
 * and fromJson turns a single object into a cookie.
 */
#include "workspace/cookies/cookie_snapshot.h"

#include "core/json.h"

namespace quorvel::workspace {

std::string encodeCookieSnapshot(const std::vector<SavedWebCookie>& cookies) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& cookie : cookies) {
    nlohmann::json object = {{"name", cookie.name}, {"value", cookie.value}};
    // Leaving out a missing expiry and a false httpOnly still reads back the same: fromJson turns
    // an absent "expires" into none and an absent "httpOnly" into false.
    if (cookie.expires) object["expires"] = *cookie.expires;
    if (cookie.httpOnly) object["httpOnly"] = true;
    array.push_back(std::move(object));
  }
  return array.dump();
}

SavedWebCookie SavedWebCookie::fromJson(const nlohmann::json& value) {
  if (!value.is_object()) core::json_detail::throwWrongType();
  return SavedWebCookie{core::required<std::string>(value, "name"),
                        core::required<std::string>(value, "value"),
                        core::optional<double>(value, "expires"),
                        core::optional<bool>(value, "httpOnly").value_or(false)};
}

std::vector<SavedWebCookie> decodeCookieSnapshot(std::string_view bytes) {
  return core::decodeJson<std::vector<SavedWebCookie>>(core::parseJson(bytes));
}

}  // namespace quorvel::workspace

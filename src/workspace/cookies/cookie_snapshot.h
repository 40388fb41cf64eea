#pragma once

// The saved form of the web sign-in: a JSON array of {"name", "value", "expires", "httpOnly"}
// objects, the expiry as seconds since 2001-01-01 00:00:00 UTC and left out for a session cookie,
// "httpOnly" written only when set (older snapshots without it read as not HTTP-only).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvel::workspace {

struct SavedWebCookie {
  std::string name;
  std::string value;
  // Seconds since the reference date; none for a session cookie.
  std::optional<double> expires;
  // Kept so that a restored cookie stays out of reach of page scripts when the server said so.
  bool httpOnly = false;

  static SavedWebCookie fromJson(const nlohmann::json& value);

  friend bool operator==(const SavedWebCookie&, const SavedWebCookie&) = default;
};

// Throws when a name or value is not valid UTF-8.
std::string encodeCookieSnapshot(const std::vector<SavedWebCookie>& cookies);
// Throws core::JsonDecodeError unless the bytes are an array of objects, each with a string
// "name" and "value" and, when present and not null, a numeric "expires". Other keys are
// ignored.
std::vector<SavedWebCookie> decodeCookieSnapshot(std::string_view bytes);

}  // namespace quorvel::workspace

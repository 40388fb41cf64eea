#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::standin {

std::int64_t systemNow();

// The forms each interface writes: PostgREST "2025-03-01T09:30:00+00:00" (timestamptz),
// GoTrue "2025-03-01T09:30:00Z", JavaScript "2025-03-01T09:30:00.000Z", and dates "2025-03-01".
std::string timestampText(std::int64_t unixSeconds);
std::string isoZulu(std::int64_t unixSeconds);
std::string isoZuluMillis(std::int64_t unixSeconds);
std::string dateText(std::int64_t unixSeconds);

// Parses ISO 8601 input the way PostgreSQL accepts it and answers the canonical form above
// (in UTC; fractional seconds kept as microseconds when not zero), or none.
std::optional<std::string> normalizeTimestamp(std::string_view text);
std::optional<std::string> normalizeDate(std::string_view text);

}  // namespace quorvel::standin

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::core {

// An instant in UTC with microsecond resolution.
using Timestamp = std::chrono::sys_time<std::chrono::microseconds>;

// Internet date-time: "2026-12-16T11:38:29Z", "2026-12-16T11:38:29.250+01:00".
// The zone ("Z", "z" or ±hh:mm) is required; "T" may be written "t". Fractional seconds
// may have any number of digits; digits past the sixth are dropped. Every field is range
// checked (no month 13, no 31 April, no 29 February outside leap years, no hour 24, no leap
// second), and so is the resulting instant: it must fall within the years 0000 to 9999 UTC.
std::optional<Timestamp> parseInternetDateTime(std::string_view text);

// UTC with "Z", whole seconds ("2026-12-16T11:38:29Z") or milliseconds
// ("2026-12-16T11:38:29.123Z"); smaller units are dropped, not rounded.
// Throws std::out_of_range for instants outside the years 0000 to 9999.
std::string formatInternetDateTime(Timestamp time);
std::string formatInternetDateTimeMilliseconds(Timestamp time);

// Seconds since 2001-01-01 00:00:00 UTC, the reference date of stored records.
double secondsSinceReferenceDate(Timestamp time);
// Rounds to the nearest microsecond; none for NaN, infinities and instants outside the
// years 0000 to 9999.
std::optional<Timestamp> timestampFromReferenceSeconds(double seconds);

// A calendar date written "YYYY-MM-DD", as the backend stores due dates.
std::optional<std::chrono::year_month_day> parseCalendarDate(std::string_view text);
// Throws std::out_of_range for an invalid date or a year outside 0000 to 9999.
std::string formatCalendarDate(std::chrono::year_month_day date);

}  // namespace quorvel::core

#include "core/date_time.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quorvel::core {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr sys_days earliestDay = std::chrono::year{0} / 1 / 1;
constexpr sys_days dayAfterLatest = std::chrono::year{10000} / 1 / 1;
constexpr sys_days referenceDay = std::chrono::year{2001} / 1 / 1;

bool inSupportedRange(Timestamp time) {
  return time >= Timestamp(earliestDay) && time < Timestamp(dayAfterLatest);
}

// Reads exactly `count` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool hasAt(std::string_view text, std::size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

std::optional<year_month_day> dateAt(std::string_view text) {
  auto y = digits(text, 0, 4);
  auto m = digits(text, 5, 2);
  auto d = digits(text, 8, 2);
  if (!y || !m || !d || !hasAt(text, 4, '-') || !hasAt(text, 7, '-')) return std::nullopt;
  year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                      std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string formatDay(year_month_day date) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return buffer;
}

std::string formatSeconds(Timestamp time) {
  if (!inSupportedRange(time)) throw std::out_of_range("instant outside the years 0000 to 9999");
  const auto day = std::chrono::floor<days>(time);
  const std::chrono::hh_mm_ss clock{std::chrono::floor<seconds>(time - day)};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "T%02d:%02d:%02d", static_cast<int>(clock.hours().count()),
                static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return formatDay(year_month_day{day}) + buffer;
}

}  // namespace

std::optional<Timestamp> parseInternetDateTime(std::string_view text) {
  // 2026-12-16T11:38:29 is 19 characters; the zone takes at least one more.
  auto date = dateAt(text);
  if (!date || !(hasAt(text, 10, 'T') || hasAt(text, 10, 't'))) return std::nullopt;
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (!hour || !minute || !second || !hasAt(text, 13, ':') || !hasAt(text, 16, ':')) {
    return std::nullopt;
  }
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;

  std::size_t pos = 19;
  microseconds fraction{0};
  if (hasAt(text, pos, '.')) {
    ++pos;
    const std::size_t start = pos;
    long long micros = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (pos - start < 6) micros = micros * 10 + (text[pos] - '0');
      ++pos;
    }
    if (pos == start) return std::nullopt;
    for (std::size_t kept = pos - start; kept < 6; ++kept) micros *= 10;
    fraction = microseconds{micros};
  }

  minutes offset{0};
  if (hasAt(text, pos, 'Z') || hasAt(text, pos, 'z')) {
    ++pos;
  } else if (hasAt(text, pos, '+') || hasAt(text, pos, '-')) {
    const bool negative = text[pos] == '-';
    auto offsetHour = digits(text, pos + 1, 2);
    auto offsetMinute = digits(text, pos + 4, 2);
    if (!offsetHour || !offsetMinute || !hasAt(text, pos + 3, ':')) return std::nullopt;
    if (*offsetHour > 23 || *offsetMinute > 59) return std::nullopt;
    offset = hours{*offsetHour} + minutes{*offsetMinute};
    if (negative) offset = -offset;
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const Timestamp local =
      Timestamp(sys_days(*date)) + hours{*hour} + minutes{*minute} + seconds{*second} + fraction;
  const Timestamp utc = local - offset;
  if (!inSupportedRange(utc)) return std::nullopt;
  return utc;
}

std::string formatInternetDateTime(Timestamp time) {
  return formatSeconds(time) + "Z";
}

std::string formatInternetDateTimeMilliseconds(Timestamp time) {
  const std::string whole = formatSeconds(time);
  const auto millis =
      std::chrono::floor<std::chrono::milliseconds>(time) - std::chrono::floor<seconds>(time);
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, ".%03d", static_cast<int>(millis.count()));
  return whole + buffer + "Z";
}

double secondsSinceReferenceDate(Timestamp time) {
  return static_cast<double>((time - Timestamp(referenceDay)).count()) / 1e6;
}

std::optional<Timestamp> timestampFromReferenceSeconds(double seconds) {
  if (!std::isfinite(seconds)) return std::nullopt;
  const double lowest = secondsSinceReferenceDate(Timestamp(earliestDay));
  const double beyond = secondsSinceReferenceDate(Timestamp(dayAfterLatest));
  // The bounds are whole seconds that doubles hold exactly, so the micros below fit.
  if (seconds < lowest || seconds >= beyond) return std::nullopt;
  const auto micros = static_cast<long long>(std::llround(seconds * 1e6));
  const Timestamp time = Timestamp(referenceDay) + microseconds{micros};
  if (!inSupportedRange(time)) return std::nullopt;
  return time;
}

std::optional<year_month_day> parseCalendarDate(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  return dateAt(text);
}

std::string formatCalendarDate(year_month_day date) {
  if (!date.ok() || date.year() < std::chrono::year{0} || date.year() > std::chrono::year{9999}) {
    throw std::out_of_range("calendar date outside the years 0000 to 9999");
  }
  return formatDay(date);
}

}  // namespace quorvel::core

#include "standin/time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace quorvel::standin {
namespace {

std::tm utc(std::int64_t seconds) {
  std::tm tm{};
  auto t = static_cast<std::time_t>(seconds);
  gmtime_r(&t, &tm);
  return tm;
}

std::string format(std::int64_t seconds, const char* pattern) {
  auto tm = utc(seconds);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, pattern, &tm);
  return buffer;
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view s, std::size_t& pos, int count, int& value) {
  value = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    if (pos >= s.size() || s[pos] < '0' || s[pos] > '9') return false;
    value = value * 10 + (s[pos] - '0');
  }
  return true;
}

bool leap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool validDate(int y, int m, int d) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1 || m < 1 || m > 12 || d < 1) return false;
  return d <= days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

bool readDate(std::string_view s, std::size_t& pos, int& y, int& m, int& d) {
  return digits(s, pos, 4, y) && pos < s.size() && s[pos++] == '-' && digits(s, pos, 2, m) &&
         pos < s.size() && s[pos++] == '-' && digits(s, pos, 2, d) && validDate(y, m, d);
}

}  // namespace

std::int64_t systemNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string timestampText(std::int64_t s) {
  return format(s, "%Y-%m-%dT%H:%M:%S+00:00");
}
std::string isoZulu(std::int64_t s) {
  return format(s, "%Y-%m-%dT%H:%M:%SZ");
}
std::string isoZuluMillis(std::int64_t s) {
  return format(s, "%Y-%m-%dT%H:%M:%S.000Z");
}
std::string dateText(std::int64_t s) {
  return format(s, "%Y-%m-%d");
}

std::optional<std::string> normalizeDate(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, m = 0, d = 0;
  if (!readDate(text, pos, y, m, d) || pos != text.size()) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> normalizeTimestamp(std::string_view text) {
  std::size_t pos = 0;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  if (!readDate(text, pos, y, mo, d)) return std::nullopt;
  long micros = 0;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!digits(text, pos, 2, h) || pos >= text.size() || text[pos++] != ':' ||
        !digits(text, pos, 2, mi)) {
      return std::nullopt;
    }
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!digits(text, pos, 2, sec)) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int count = 0;
        long scale = 100000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          if (count < 6) micros += (text[pos] - '0') * scale;
          scale /= 10;
          ++count;
          ++pos;
        }
        if (count == 0) return std::nullopt;
      }
    }
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  long offset = 0;  // seconds east of UTC
  if (pos < text.size()) {
    char sign = text[pos];
    if (sign == 'Z' || sign == 'z') {
      ++pos;
    } else if (sign == '+' || sign == '-') {
      ++pos;
      int oh = 0, om = 0;
      if (!digits(text, pos, 2, oh)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (pos < text.size() && !digits(text, pos, 2, om)) return std::nullopt;
      if (oh > 15 || om > 59) return std::nullopt;
      offset = (oh * 3600L + om * 60L) * (sign == '-' ? -1 : 1);
    } else {
      return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = sec;
  std::int64_t seconds = static_cast<std::int64_t>(timegm(&tm)) - offset;
  auto out = format(seconds, "%Y-%m-%dT%H:%M:%S");
  if (micros != 0) {
    char fraction[16];
    std::snprintf(fraction, sizeof fraction, ".%06ld", micros);
    std::string f = fraction;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return out + "+00:00";
}

}  // namespace quorvel::standin

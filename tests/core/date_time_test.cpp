#include "core/date_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel::core {
namespace {

using std::chrono::microseconds;

TEST(InternetDateTime, ParsesToTheSameInstantInUtc) {
  struct Case {
    std::string text;
    std::string utc;  // with milliseconds
  };
  const Case cases[] = {
      {"2026-12-16T11:38:29Z", "2026-12-16T11:38:29.000Z"},
      {"2026-12-16t11:38:29z", "2026-12-16T11:38:29.000Z"},
      {"2025-05-01T10:00:00.250Z", "2025-05-01T10:00:00.250Z"},
      {"2025-05-01T10:00:00.5Z", "2025-05-01T10:00:00.500Z"},
      {"2025-05-01T10:00:00.000000001Z", "2025-05-01T10:00:00.000Z"},
      {"2025-05-01T10:00:00+02:00", "2025-05-01T08:00:00.000Z"},
      {"2025-05-01T10:00:00.125-05:30", "2025-05-01T15:30:00.125Z"},
      {"2025-05-01T10:00:00-00:00", "2025-05-01T10:00:00.000Z"},
      {"2025-01-01T00:30:00+01:00", "2024-12-31T23:30:00.000Z"},  // crosses the year
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00.000Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00.000Z"},
      {"1969-12-31T23:59:59.999Z", "1969-12-31T23:59:59.999Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00.000Z"},
      {"9999-12-31T23:59:59.999999Z", "9999-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto time = parseInternetDateTime(c.text);
    ASSERT_TRUE(time);
    EXPECT_EQ(formatInternetDateTimeMilliseconds(*time), c.utc);
  }
}

TEST(InternetDateTime, KeepsMicroseconds) {
  const auto whole = parseInternetDateTime("2025-05-01T10:00:00Z");
  const auto fine = parseInternetDateTime("2025-05-01T10:00:00.123456789Z");
  ASSERT_TRUE(whole && fine);
  EXPECT_EQ(*fine - *whole, microseconds{123456});
}

TEST(InternetDateTime, RefusesMalformedAndOutOfRangeText) {
  const std::string rejected[] = {
      "",
      "2026-12-16",              // date only
      "2026-12-16T11:38:29",     // zone required
      "2026-12-16T11:38Z",       // seconds required
      "2026-12-16 11:38:29Z",    // space separator
      "2026-12-16T11:38:29.Z",   // empty fraction
      "2026-12-16T11:38:29,5Z",  // comma fraction
      "2026-12-16T11:38:29+01",  // offset without minutes
      "2026-12-16T11:38:29+0100",
      "2026-12-16T11:38:29+24:00",
      "2026-12-16T11:38:29+01:60",
      "2026-12-16T11:38:29ZZ",  // trailing text
      " 2026-12-16T11:38:29Z",
      "2026-12-16T11:38:29Z ",
      "26-12-16T11:38:29Z",
      "+2026-12-16T11:38:29Z",
      "2026-13-16T11:38:29Z",  // month 13
      "2026-00-16T11:38:29Z",
      "2026-12-00T11:38:29Z",
      "2026-04-31T11:38:29Z",  // 31 April
      "2023-02-29T11:38:29Z",  // not a leap year
      "1900-02-29T11:38:29Z",  // century, not a leap year
      "2026-12-16T24:00:00Z",
      "2026-12-16T11:60:29Z",
      "2026-12-16T11:38:60Z",  // leap seconds are refused
      "2026-12-16T1:38:29Z",
      "2026-12-16T11:38:2aZ",
      "２026-12-16T11:38:29Z",      // full-width digit
      "0000-01-01T00:00:00+00:01",  // before year 0000 in UTC
      "9999-12-31T23:59:59-00:01",  // after year 9999 in UTC
  };
  for (const auto& text : rejected) {
    EXPECT_EQ(parseInternetDateTime(text), std::nullopt) << text;
  }
}

TEST(InternetDateTime, FormatsUtcDroppingSmallerUnits) {
  const auto time = *parseInternetDateTime("2026-12-16T11:38:29.123999Z");
  EXPECT_EQ(formatInternetDateTime(time), "2026-12-16T11:38:29Z");
  EXPECT_EQ(formatInternetDateTimeMilliseconds(time), "2026-12-16T11:38:29.123Z");
  // Before 1970 the second still rounds down, not toward zero.
  const auto early = *parseInternetDateTime("1969-12-31T23:59:59.500Z");
  EXPECT_EQ(formatInternetDateTime(early), "1969-12-31T23:59:59Z");
}

TEST(InternetDateTime, FormattingRefusesInstantsOutsideFourDigitYears) {
  const Timestamp beyond = Timestamp(std::chrono::sys_days(std::chrono::year{10000} / 1 / 1));
  const Timestamp before =
      Timestamp(std::chrono::sys_days(std::chrono::year{0} / 1 / 1)) - microseconds{1};
  EXPECT_THROW((void)formatInternetDateTime(beyond), std::out_of_range);
  EXPECT_THROW((void)formatInternetDateTimeMilliseconds(before), std::out_of_range);
}

TEST(ReferenceSeconds, CountFromTheStartOf2001) {
  struct Case {
    std::string text;
    double seconds;
  };
  const Case cases[] = {
      {"2001-01-01T00:00:00Z", 0},         {"1970-01-01T00:00:00Z", -978307200},
      {"2001-01-01T00:00:00.25Z", 0.25},   {"2000-12-31T23:59:59.5Z", -0.5},
      {"2025-05-01T10:00:00Z", 767786400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto time = *parseInternetDateTime(c.text);
    EXPECT_DOUBLE_EQ(secondsSinceReferenceDate(time), c.seconds);
    EXPECT_EQ(timestampFromReferenceSeconds(c.seconds), time);
  }
  EXPECT_EQ(timestampFromReferenceSeconds(0.0000004),
            parseInternetDateTime("2001-01-01T00:00:00Z"));
  EXPECT_EQ(timestampFromReferenceSeconds(0.0000006),
            parseInternetDateTime("2001-01-01T00:00:00.000001Z"));
}

TEST(ReferenceSeconds, RefuseValuesWithoutAnInstant) {
  const double rejected[] = {
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::max(),
      -std::numeric_limits<double>::max(),
      1e18,
      // The first second of year 10000, and the last before year 0000.
      secondsSinceReferenceDate(Timestamp(std::chrono::sys_days(std::chrono::year{10000} / 1 / 1))),
      secondsSinceReferenceDate(Timestamp(std::chrono::sys_days(std::chrono::year{0} / 1 / 1))) - 1,
  };
  for (double seconds : rejected) {
    EXPECT_EQ(timestampFromReferenceSeconds(seconds), std::nullopt) << seconds;
  }
}

TEST(CalendarDate, ParsesAndFormatsYearMonthDay) {
  using namespace std::chrono;
  EXPECT_EQ(parseCalendarDate("2026-02-28"), year{2026} / February / 28);
  EXPECT_EQ(parseCalendarDate("2024-02-29"), year{2024} / February / 29);
  EXPECT_EQ(formatCalendarDate(year{2026} / March / 5), "2026-03-05");
  EXPECT_EQ(formatCalendarDate(year{33} / January / 1), "0033-01-01");
  EXPECT_THROW((void)formatCalendarDate(year{2026} / February / 30), std::out_of_range);
  EXPECT_THROW((void)formatCalendarDate(year{10000} / January / 1), std::out_of_range);

  for (const std::string text : {"", "2026-02-29", "2026-2-28", "2026-02-28T00:00:00Z",
                                 "2026-02-28 ", "2026/02/28", "20260228", "2026-13-01"}) {
    EXPECT_EQ(parseCalendarDate(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace quorvel::core

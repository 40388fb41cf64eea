#include "standin/time_text.h"

#include <gtest/gtest.h>

namespace quorvel::standin {
namespace {

TEST(TimeText, NormalizesTimestampsToUtcTheWayPostgresWritesThem) {
  struct Case {
    const char* input;
    const char* output;  // nullptr: refused
  };
  const Case cases[] = {
      {"2025-03-03T11:06:40Z", "2025-03-03T11:06:40+00:00"},
      {"2025-03-03 11:06:40", "2025-03-03T11:06:40+00:00"},
      {"2025-03-03T12:06:40+01:00", "2025-03-03T11:06:40+00:00"},
      {"2025-03-03T00:30:00-0230", "2025-03-03T03:00:00+00:00"},
      {"2025-03-03T11:06:40.250Z", "2025-03-03T11:06:40.25+00:00"},
      {"2025-03-03T11:06Z", "2025-03-03T11:06:00+00:00"},
      {"2025-03-03", "2025-03-03T00:00:00+00:00"},
      {"2024-02-29T23:59:59+00:00", "2024-02-29T23:59:59+00:00"},
      {"2025-02-29T10:00:00Z", nullptr},
      {"2025-03-03T24:00:00Z", nullptr},
      {"2025-03-03T11:06:40.Z", nullptr},
      {"2025-03-03T11:06:40 Europe/Madrid", nullptr},
      {"mañana", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto out = normalizeTimestamp(c.input);
    if (c.output) {
      EXPECT_EQ(out, c.output) << c.input;
    } else {
      EXPECT_FALSE(out) << c.input;
    }
  }
  EXPECT_EQ(normalizeDate("2025-03-03"), "2025-03-03");
  EXPECT_FALSE(normalizeDate("2025-3-3"));
  EXPECT_FALSE(normalizeDate("2025-03-03T10:00:00Z"));
  EXPECT_EQ(isoZuluMillis(1741000000), "2025-03-03T11:06:40.000Z");
}

}  // namespace
}  // namespace quorvel::standin

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

#include "core/css_number.h"

namespace quorvel::core {
namespace {

TEST(CssNumberTest, WritesAPointAndDropsTrailingZeros) {
  struct Row {
    double value;
    int decimals;
    const char* text;
  };
  const Row rows[] = {
      {0.6, 3, "0.6"},        {0.125, 3, "0.125"},
      {1.0, 3, "1"},          {12, 1, "12"},
      {2.4, 1, "2.4"},        {-0.8, 3, "-0.8"},
      {-0.5, 1, "-0.5"},      {17.0 / 13.0, 3, "1.308"},
      {0.0004, 3, "0"},       {-0.0004, 3, "0"},
      {0.72, 2, "0.72"},      {0.095, 2, "0.1"},
      {std::nan(""), 3, "0"}, {std::numeric_limits<double>::infinity(), 3, "0"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(cssNumber(row.value, row.decimals), row.text) << row.value;
  }
}

TEST(CssNumberTest, IgnoresASpanishNumericLocale) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  if (std::setlocale(LC_NUMERIC, "es_ES.UTF-8") == nullptr) {
    GTEST_SKIP() << "es_ES.UTF-8 is not installed (scripts/setup installs it)";
  }
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 0.5);
  EXPECT_STREQ(printed, "0,5");  // what printf-style formatting would have written
  EXPECT_EQ(cssNumber(0.6), "0.6");
  EXPECT_EQ(cssNumber(-0.8, 1), "-0.8");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace quorvel::core

#include "core/build_settings.h"

#include <gtest/gtest.h>

namespace quorvel::core {
namespace {

TEST(BuildSettings, TableReadsValuesAndTreatsEmptyAsAbsent) {
  TableBuildSettings settings({{"A", "1"}, {"Empty", ""}});
  EXPECT_EQ(settings.value("A"), "1");
  EXPECT_EQ(settings.value("Empty"), std::nullopt);
  EXPECT_EQ(settings.value("Missing"), std::nullopt);
  EXPECT_EQ(settings.valueOr("Missing", "x"), "x");
}

TEST(BuildSettings, CompiledTableHasTheOriginAndDerivedAccessGroups) {
  const auto& s = compiledBuildSettings();
  auto origin = s.value(setting::workspaceOrigin);
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->rfind("https://", 0), 0u);
  auto app = s.value(setting::appIdentifier);
  auto group = s.value(setting::sessionAccessGroup);
  ASSERT_TRUE(app && group);
  EXPECT_TRUE(group->ends_with(*app));
}

}  // namespace
}  // namespace quorvel::core

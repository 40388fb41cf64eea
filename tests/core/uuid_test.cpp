#include "core/uuid.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <unordered_set>

namespace quorvel::core {
namespace {

TEST(Uuid, ParsesEitherLetterCaseAndFormatsBoth) {
  struct Case {
    std::string text;
    std::string upper;
  };
  const Case cases[] = {
      {"6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab", "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB"},
      {"6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB", "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB"},
      {"6f1C2d3E-4a5B-4c6D-8e7F-0123456789aB", "6F1C2D3E-4A5B-4C6D-8E7F-0123456789AB"},
      // Version and variant digits are not checked.
      {"00000000-0000-0000-0000-000000000000", "00000000-0000-0000-0000-000000000000"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto uuid = Uuid::parse(c.text);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->upper(), c.upper);
    std::string lower = c.upper;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(uuid->lower(), lower);
    EXPECT_EQ(Uuid::parse(c.upper), uuid);
  }
  EXPECT_EQ(Uuid::parse("01234567-89ab-cdef-0123-456789abcdef")->bytes(),
            (Uuid::Bytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67,
                         0x89, 0xab, 0xcd, 0xef}));
}

TEST(Uuid, RefusesEveryOtherForm) {
  const std::string rejected[] = {
      "",
      "6f1c2d3e4a5b4c6d8e7f0123456789ab",        // no hyphens
      "{6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab}",  // braces
      "urn:uuid:6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab",
      " 6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab",  // surrounding space
      "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab ",
      "6f1c2d3e-4a5b-4c6d-8e7f-0123456789ab\n",
      "6f1c2d3e-4a5b-4c6d-8e7f-0123456789a",    // 35 characters
      "6f1c2d3e-4a5b-4c6d-8e7f-0123456789abc",  // 37 characters
      "6f1c2d3e4-a5b-4c6d-8e7f-0123456789ab",   // hyphen moved
      "6f1c2d3e-4a5b-4c6d-8e7f_0123456789ab",   // other separator
      "6f1c2d3g-4a5b-4c6d-8e7f-0123456789ab",   // not hexadecimal
      "+f1c2d3e-4a5b-4c6d-8e7f-0123456789ab",   // sign
      "6f1c2d3e--a5b-4c6d-8e7f-0123456789ab",
      std::string("6f1c2d3e-4a5b-4c6d-8e7f-0123456789a\0", 36),
      "６f1c2d3e-4a5b-4c6d-8e7f-0123456789",  // full-width digit, 36 bytes
  };
  for (const auto& text : rejected) {
    EXPECT_EQ(Uuid::parse(text), std::nullopt) << text;
  }
}

TEST(Uuid, RandomIsVersionFourWithTheStandardVariantAndUnique) {
  std::set<Uuid> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid uuid = Uuid::random();
    EXPECT_EQ(uuid.bytes()[6] >> 4, 4);
    EXPECT_EQ(uuid.bytes()[8] >> 6, 2);
    const std::string text = uuid.lower();
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(uuid.upper()), uuid);
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ComparesAndHashesByValue) {
  const auto a = *Uuid::parse("00000000-0000-0000-0000-000000000001");
  const auto b = *Uuid::parse("00000000-0000-0000-0000-000000000002");
  const auto c = *Uuid::parse("10000000-0000-0000-0000-000000000000");
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  EXPECT_EQ(Uuid(), *Uuid::parse("00000000-0000-0000-0000-000000000000"));
  std::unordered_set<Uuid> set{a, b, *Uuid::parse("00000000-0000-0000-0000-000000000001")};
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(a));
  EXPECT_FALSE(set.contains(c));
}

}  // namespace
}  // namespace quorvel::core

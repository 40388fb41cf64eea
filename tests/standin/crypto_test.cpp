#include "standin/crypto.h"

#include <gtest/gtest.h>

namespace quorvel::standin {
namespace {

TEST(Totp, MatchesTheReferenceVectors) {
  // RFC 6238 appendix B (SHA-1 key), cut to the six digits authenticators show.
  const std::string key = "12345678901234567890";
  struct Case {
    std::int64_t time;
    const char* code;
  };
  for (const auto& c :
       {Case{59, "287082"}, Case{1111111109, "081804"}, Case{1111111111, "050471"},
        Case{1234567890, "005924"}, Case{2000000000, "279037"}, Case{20000000000, "353130"}}) {
    EXPECT_EQ(totpCode(key, c.time / 30), c.code) << c.time;
  }
}

TEST(Base32, DecodesAuthenticatorSecrets) {
  EXPECT_EQ(base32Decode("JBSWY3DPEHPK3PXP"), std::string("Hello!\xDE\xAD\xBE\xEF"));
  EXPECT_EQ(base32Decode("jbswy3dpehpk3pxp"), base32Decode("JBSWY3DPEHPK3PXP"));
  EXPECT_EQ(base32Decode("MZXW6==="), std::string("foo"));
  EXPECT_FALSE(base32Decode("JBSWY3DP1"));  // '1' is outside the alphabet
}

TEST(Uuid, CanonicalFormIsLowerCaseAndStrict) {
  EXPECT_EQ(canonicalUuid("3F6C1E2A-8B4D-4C1F-9A7E-2D5B8C9E0F11"),
            "3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f11");
  for (const char* bad :
       {"", "3f6c1e2a8b4d4c1f9a7e2d5b8c9e0f11", "3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f1",
        "3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f1g", "{3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f}"}) {
    EXPECT_FALSE(canonicalUuid(bad)) << bad;
  }
  auto fresh = newUuid();
  EXPECT_EQ(canonicalUuid(fresh), fresh);
  EXPECT_EQ(fresh[14], '4');
}

TEST(Base64Url, RoundTripsAndRejectsPaddingAndForeignCharacters) {
  std::string bytes("\x00\xff\xfe?>", 5);
  auto encoded = base64UrlEncode(bytes);
  EXPECT_EQ(encoded.find_first_of("+/="), std::string::npos);
  EXPECT_EQ(base64UrlDecode(encoded), bytes);
  EXPECT_FALSE(base64UrlDecode("AP_-Pz4="));
  EXPECT_FALSE(base64UrlDecode("AP+/Pz4"));
  EXPECT_EQ(randomToken(32).size(), 43u);
}

}  // namespace
}  // namespace quorvel::standin

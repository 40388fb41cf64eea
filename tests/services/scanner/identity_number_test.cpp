#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/scanner/identity_number.h"
#include "workspace/bridge/native_scan.h"

namespace quorvel::services::scanner {
namespace {

TEST(ScanRequestIdTest, OnlyTheHyphenatedUuidFormIsAccepted) {
  const struct {
    const char* id;
    bool valid;
  } cases[] = {
      {"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", true},
      {"5D1F3B8A-7C2E-4F90-B6A4-1E2D3C4B5A69", true},
      {"00000000-0000-0000-0000-000000000000", true},
      {"5d1f3b8a7c2e4f90b6a41e2d3c4b5a69", false},
      {"{5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69}", false},
      {" 5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69", false},
      {"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a69 ", false},
      {"5d1f3b8a-7c2e-4f90-b6a4-1e2d3c4b5a6g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(workspace::isValidScanRequestID(c.id), c.valid) << c.id;
  }
}

TEST(IdentityNumberTest, ValidatesTheControlLetter) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"12345678Z", true},
      {"12345678z", true},
      {"12345678A", false},
      {"00000000T", true},
      {"X0000000T", true},
      {"Y0000000Z", true},
      {"Z0000000M", true},
      {"X0000000Z", false},
      {"Y0000000T", false},
      {"1234 5678 Z", true},
      {"12345678-Z", true},
      {" 12345678\nZ ", true},
      // Full-width digits are numbers, but not decimal digits we can read.
      {"１２３４５６７８Z", false},
      {"1234567Z", false},
      {"123456789Z", false},
      {"A2345678Z", false},
      {"", false},
      // Upper-casing "ß" gives two letters: nine characters no more.
      {"1234567ßZ", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isValidIdentityNumber(c.text), c.valid) << c.text;
  }
}

// The remainder of the number modulo 23 picks its letter; a number whose remainder is i ends in
// letter i of the table and in no other letter.
TEST(IdentityNumberTest, EachRemainderHasItsOwnControlLetter) {
  const struct {
    const char* digits;
    char letter;
  } cases[] = {
      {"00000000", 'T'}, {"00000001", 'R'}, {"00000002", 'W'}, {"00000003", 'A'}, {"00000004", 'G'},
      {"00000005", 'M'}, {"00000006", 'Y'}, {"00000007", 'F'}, {"00000008", 'P'}, {"00000009", 'D'},
      {"00000010", 'X'}, {"00000011", 'B'}, {"00000012", 'N'}, {"00000013", 'J'}, {"00000014", 'Z'},
      {"00000015", 'S'}, {"00000016", 'Q'}, {"00000017", 'V'}, {"00000018", 'H'}, {"00000019", 'L'},
      {"00000020", 'C'}, {"00000021", 'K'}, {"00000022", 'E'},
  };
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (const auto& c : cases) {
    for (const char letter : alphabet) {
      // 23 more than the number has the same remainder, and a body that is not all zeros.
      const std::string same = "000000" + std::to_string(std::stoi(c.digits) + 23);
      const bool expected = letter == c.letter;
      EXPECT_EQ(isValidIdentityNumber(std::string(c.digits) + letter), expected)
          << c.digits << letter;
      EXPECT_EQ(isValidIdentityNumber(same.substr(same.size() - 8) + letter), expected)
          << same << letter;
    }
    EXPECT_EQ(detectIdentityNumber(std::string("DNI ") + c.digits + c.letter),
              std::string(c.digits) + c.letter);
  }
}

TEST(IdentityNumberTest, FindsTheFirstValidNumberStandingOnItsOwn) {
  const struct {
    const char* text;
    std::optional<std::string> found;
  } cases[] = {
      {"DNI 12345678Z", "12345678Z"},
      {"Titular: 12345678 z, nacido en Soria", "12345678Z"},
      {"NIE x-0000000-t", std::nullopt},
      {"NIE x0000000-t.", "X0000000T"},
      {"nie y0000000 z", "Y0000000Z"},
      {"12345678A y luego 87654321X", "87654321X"},
      {"00000000T y 12345678Z", "00000000T"},
      {"A12345678Z", std::nullopt},
      {"12345678ZA", std::nullopt},
      {"912345678Z", std::nullopt},
      {"12345678Z9", std::nullopt},
      {"1234 5678 Z", std::nullopt},
      {"１２３４５６７８Z", std::nullopt},
      // "ß" upper-cases to "SS": the letter is then followed by another one.
      {"12345678 ß", std::nullopt},
      {"straße 12345678Z", "12345678Z"},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detectIdentityNumber(c.text), c.found) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::services::scanner

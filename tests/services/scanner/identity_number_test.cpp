#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "services/scanner/identity_number.h"
#include "workspace/native_scan.h"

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

/*
 * Checks and finds DNI and NIE numbers in free text, always working on a root-locale, upper-cased
 * ICU copy of the input. Both public functions end in isValidUpperCased. It drops white space and
 * hyphens, keeps only ASCII, and checks the control letter. detectIdentityNumber first narrows the
 * text with a regular expression, then strips the separators from each match and returns the first
 * match that also passes the checksum.
 */
#include "services/scanner/identity_number.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace quorvel::services::scanner {

namespace {

// Indexed by the eight-digit value modulo 23; its 23 letters give one letter for every remainder
// from 0 to 22.
constexpr std::u16string_view controlLetters = u"TRWAGMYFPDXBNJZSQVHLCKE";

icu::UnicodeString upperCased(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Full case mapping ("ß" becomes "SS"), the same in every locale.
  unicode.toUpper(icu::Locale::getRoot());
  return unicode;
}

bool isValidUpperCased(const icu::UnicodeString& upper) {
  std::u16string kept;
  // Walked by code point, so a character outside the basic plane is read whole and then rejected
  // by the ASCII test.
  for (std::int32_t i = 0; i < upper.length();) {
    const UChar32 c = upper.char32At(i);
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c) || c == u'-') continue;
    // Anything but a digit or a letter A to Z cannot be part of a valid number.
    if (c > 0x7F) return false;
    kept.push_back(static_cast<char16_t>(c));
  }
  // Eight digit positions and the letter must remain; other kept ASCII, such as a dot, later fails
  // the digit test or the letter comparison.
  if (kept.size() != 9) return false;
  const char16_t letter = kept[8];
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    char16_t c = kept[i];
    // A leading X, Y or Z counts as 0, 1 or 2, so X1234567 is checked as the value 01234567.
    if (i == 0 && (c == u'X' || c == u'Y' || c == u'Z'))
      c = static_cast<char16_t>(u'0' + (c - u'X'));
    if (c < u'0' || c > u'9') return false;
    value = value * 10 + (c - u'0');
  }
  // For example, 12345678 leaves remainder 14, so the ninth character must equal the letter at
  // index 14.
  return letter == controlLetters[value % 23];
}

}  // namespace

bool isValidIdentityNumber(std::string_view text) {
  return isValidUpperCased(upperCased(text));
}

std::optional<std::string> detectIdentityNumber(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  static constexpr char16_t pattern[] =
      u"(?<![A-Z0-9])(?:[0-9]{8}|[XYZ][0-9]{7})[ -]?[A-Z](?![A-Z0-9])";
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, status));
  if (U_FAILURE(status) || !compiled) return std::nullopt;
  const auto upper = upperCased(text);
  // Match positions index into upper, which is why candidate characters are taken from upper and
  // not from text, whose length can differ after case mapping.
  std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(upper, status));
  if (U_FAILURE(status) || !matcher) return std::nullopt;
  while (matcher->find(status) && U_SUCCESS(status)) {
    const auto start = matcher->start(status);
    const auto end = matcher->end(status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString candidate;
    for (std::int32_t i = start; i < end; ++i) {
      const char16_t c = upper.charAt(i);
      if (c != u' ' && c != u'-') candidate.append(c);
    }
    if (isValidUpperCased(candidate)) {
      std::string normal;
      candidate.toUTF8String(normal);
      return normal;
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::services::scanner

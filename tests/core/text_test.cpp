#include "core/text.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::core {
namespace {

const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD

TEST(TextMetrics, CountUtf16UnitsAndUserPerceivedCharacters) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t utf16;
    std::size_t characters;
  };
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"ascii", "abc", 3, 3},
      {"precomposed", "Ñandú", 5, 5},
      {"combining accent", "e\u0301", 2, 1},
      {"two combining marks", "a\u0301\u0323b", 4, 2},
      {"emoji outside the BMP", "😀😀", 4, 2},
      {"family joined by ZWJ", "👨‍👩‍👧", 8, 1},
      {"flag", "🇪🇸", 4, 1},
      {"skin tone", "👍🏽", 4, 1},
      {"CR LF", "a\r\nb", 4, 3},
      {"Hangul jamo", "\u1100\u1161\u11A8", 3, 1},
      {"ill-formed byte",
       "a\xff"
       "b",
       3, 3},
      {"truncated sequence", "a\xe2\x82", 2, 2},
      {"lone continuation bytes", "\x80\x80", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16Length(c.text), c.utf16);
    EXPECT_EQ(characterCount(c.text), c.characters);
  }
}

TEST(TextCuts, KeepWholeCharacters) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t count;
    std::string prefix;
  };
  const Case cases[] = {
      {"shorter text kept whole", "abc", 5, "abc"},
      {"exact length", "abc", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"ascii cut", "abcdef", 2, "ab"},
      {"combining accent stays", "e\u0301e\u0301e\u0301", 2, "e\u0301e\u0301"},
      {"family is one", "👨‍👩‍👧x", 1, "👨‍👩‍👧"},
      {"CR LF is one", "\r\nab", 1, "\r\n"},
      {"ill-formed becomes U+FFFD",
       "\xff"
       "ab",
       2, replacement + "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefixCharacters(c.text, c.count), c.prefix);
  }
}

TEST(TextCuts, FitUtf16LimitWithoutSplittingACharacter) {
  struct Case {
    std::string name;
    std::string text;
    std::size_t maxUnits;
    std::string prefix;
  };
  const Case cases[] = {
      {"within the limit", "abc", 3, "abc"},
      {"over the limit", "abcd", 3, "abc"},
      {"zero", "abc", 0, ""},
      {"surrogate pair not split", "😀😀", 3, "😀"},
      {"surrogate pair fits", "😀😀", 4, "😀😀"},
      {"combining sequence not split", "e\u0301e\u0301", 3, "e\u0301"},
      {"ZWJ sequence not split", "a👨‍👩‍👧", 8, "a"},
      {"long text", std::string(7000, 'a'), 6000, std::string(6000, 'a')},
      {"ill-formed within the limit", "a\xff", 2, "a" + replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(prefixFittingUtf16(c.text, c.maxUnits), c.prefix);
  }
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  a  b  ", "a  b"},
      {"\r\n\t\v\fa\r\n", "a"},
      {"\u00A0a\u00A0", "a"},
      {"\u2028\u2029\u0085a\u3000\u205F\u202F\u1680", "a"},
      {"\u2003 \n", ""},
      {"a\u00A0\nb", "a\u00A0\nb"},
      // Not white space: zero-width space and byte order mark stay.
      {"\u200Ba\uFEFF", "\u200Ba\uFEFF"},
      {" \xff ", replacement},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trimWhitespace(c.text), c.trimmed) << c.text;
  }
}

TEST(TextSearch, IgnoresCaseAndDiacritics) {
  struct Case {
    std::string text;
    std::string search;
    bool found;
  };
  const Case cases[] = {
      {"Méndez", "mendez", true},
      {"Bufete Méndez y Asociados", "MÉNDEZ Y", true},
      {"Muñoz", "MUNOZ", true},
      {"Munoz", "muñoz", true},
      {"Me\u0301ndez", "méndez", true},  // decomposed accent in the text
      {"Méndez", "Me\u0301n", true},     // and in the search
      {"Straße", "STRASSE", true},       // full case folding
      {"İstanbul", "istanbul", true},
      {"Ångström", "angstrom", true},
      {"Méndez", "mendes", false},
      {"Méndez", "méndez abogados", false},
      {"abc", "", true},
      {"", "", true},
      {"", "a", false},
      {"a  b", "  ", true},
      {"a b", "  ", false},
      {"caf\xff", replacement, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(containsIgnoringCaseAndDiacritics(c.text, c.search), c.found)
        << c.text << " / " << c.search;
  }
}

}  // namespace
}  // namespace quorvel::core

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::core {

// Text metrics and cuts over UTF-8 strings.
//
// Ill-formed UTF-8 is never an error: every ill-formed sequence counts as one U+FFFD
// REPLACEMENT CHARACTER, and the strings returned here hold that character in its place, so
// they are always well-formed UTF-8.

// Length in UTF-16 code units ("a" 1, "ñ" 1, an emoji outside the BMP 2).
std::size_t utf16Length(std::string_view text);

// Number of user-perceived characters (extended grapheme clusters): "e" + U+0301 is one,
// "\r\n" is one, a flag is one.
std::size_t characterCount(std::string_view text);

// The first `count` user-perceived characters (the whole text when it has fewer).
std::string prefixCharacters(std::string_view text, std::size_t count);

// The longest prefix of whole user-perceived characters whose UTF-16 length is at most
// `maxUnits`; a character is never split.
std::string prefixFittingUtf16(std::string_view text, std::size_t maxUnits);

// Removes Unicode White_Space (spaces, tabs, line breaks, U+00A0, U+2028...) at both ends.
std::string trimWhitespace(std::string_view text);

// Whether `text` contains `search`, ignoring letter case and diacritics ("Méndez" contains
// "mendez", "MUÑOZ" contains "munoz"). The comparison folds case and removes nonspacing
// marks after canonical decomposition; it does not depend on the locale. An empty search
// is contained in every text.
bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view search);

}  // namespace quorvel::core

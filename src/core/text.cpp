#include "core/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>

namespace quorvel::core {
namespace {

// fromUTF8 replaces each ill-formed sequence with U+FFFD.
icu::UnicodeString toUnicode(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("text too long");
  }
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return utf8;
}

void check(UErrorCode status, const char* what) {
  if (U_FAILURE(status)) throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

// Creating a break iterator loads rules; keep one per thread.
icu::BreakIterator& characterBreaks(const icu::UnicodeString& text) {
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  if (!iterator) {
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    check(status, "character break iterator");
  }
  iterator->setText(text);
  return *iterator;
}

icu::UnicodeString normalized(const icu::Normalizer2* (*instance)(UErrorCode&),
                              const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  check(status, "normalizer");
  icu::UnicodeString result = normalizer->normalize(text, status);
  check(status, "normalization");
  return result;
}

// Canonical caseless form (Unicode D145) with nonspacing marks removed.
icu::UnicodeString searchForm(const icu::UnicodeString& text) {
  icu::UnicodeString decomposed = normalized(icu::Normalizer2::getNFDInstance, text);
  decomposed.foldCase(U_FOLD_CASE_DEFAULT);
  decomposed = normalized(icu::Normalizer2::getNFDInstance, decomposed);
  icu::UnicodeString bare;
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
    i += U16_LENGTH(c);
  }
  return normalized(icu::Normalizer2::getNFCInstance, bare);
}

}  // namespace

std::size_t utf16Length(std::string_view text) {
  return static_cast<std::size_t>(toUnicode(text).length());
}

std::size_t characterCount(std::string_view text) {
  const icu::UnicodeString unicode = toUnicode(text);
  icu::BreakIterator& breaks = characterBreaks(unicode);
  std::size_t count = 0;
  breaks.first();
  while (breaks.next() != icu::BreakIterator::DONE) ++count;
  return count;
}

std::string prefixCharacters(std::string_view text, std::size_t count) {
  const icu::UnicodeString unicode = toUnicode(text);
  icu::BreakIterator& breaks = characterBreaks(unicode);
  std::int32_t end = breaks.first();
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t next = breaks.next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return toUtf8(unicode.tempSubString(0, end));
}

std::string prefixFittingUtf16(std::string_view text, std::size_t maxUnits) {
  const icu::UnicodeString unicode = toUnicode(text);
  if (static_cast<std::size_t>(unicode.length()) <= maxUnits) return toUtf8(unicode);
  icu::BreakIterator& breaks = characterBreaks(unicode);
  std::int32_t end = breaks.first();
  for (std::int32_t next = breaks.next();
       next != icu::BreakIterator::DONE && static_cast<std::size_t>(next) <= maxUnits;
       next = breaks.next()) {
    end = next;
  }
  return toUtf8(unicode.tempSubString(0, end));
}

std::string trimWhitespace(std::string_view text) {
  const icu::UnicodeString unicode = toUnicode(text);
  std::int32_t start = 0;
  std::int32_t end = unicode.length();
  while (start < end) {
    const UChar32 c = unicode.char32At(start);
    if (!u_isUWhiteSpace(c)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    const std::int32_t previous = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(previous))) break;
    end = previous;
  }
  return toUtf8(unicode.tempSubString(start, end - start));
}

bool containsIgnoringCaseAndDiacritics(std::string_view text, std::string_view search) {
  const icu::UnicodeString needle = searchForm(toUnicode(search));
  if (needle.isEmpty()) return true;
  return searchForm(toUnicode(text)).indexOf(needle) >= 0;
}

}  // namespace quorvel::core

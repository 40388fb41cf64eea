#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.h"
#include "store/records.h"

namespace quorvel::app {

// Getting a source text into a legal AI consultation and its answers out of it. Failures are
// store::NativeError with a fixed Spanish sentence.

inline constexpr std::size_t maximumSourceBytes = 5'242'880;
inline constexpr int maximumSourcePages = 100;
inline constexpr std::size_t maximumSourceUnits = 120'000;  // UTF-16 code units
inline constexpr std::size_t minimumReadableCharacters = 100;
inline constexpr std::size_t sourceLabelCharacters = 180;

// Characters of `text` without its surrounding white space, against minimumReadableCharacters.
inline std::size_t readableCharacters(std::string_view text) {
  return core::characterCount(core::trimWhitespace(text));
}

// The text of a PDF with a text layer ("application/pdf") or of UTF-8 plain text
// ("text/plain"), each page of a PDF under a "[Página N]" header. The returned text is not
// trimmed.
std::string extractSourceText(std::string_view bytes, std::string_view mimeType);

// A file the user picked: its text and its label (the first 180 characters of its name). Its
// kind follows the extension: "pdf" in any case is a PDF, anything else plain text.
std::pair<std::string, std::string> importSource(const std::filesystem::path& file);

// The plain-text export of a conversation's answers, each with the question that led to it.
std::string exportText(const std::vector<store::AiResult>& answers,
                       const std::vector<store::ChatEntry>& history);

// The name the save dialog proposes for that export: a plain-text file, with its extension so
// that the desktop opens it as text.
inline constexpr const char* conversationExportName = "Quorvel - Conversación jurídica.txt";

// Whether `bytes` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace quorvel::app

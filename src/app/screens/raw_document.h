#pragma once

#include <string>

namespace quorvel::app {

// A file's whole contents as the save dialog writes them: one regular file holding `data`.
struct RawDocument {
  std::string data;
};

// The content type a save dialog offers for a document.
enum class DocumentType { data, pdf, plainText };

// The type of a MIME type: PDF and plain text are known; every other type (also one with
// parameters) is generic data.
DocumentType documentTypeOf(const std::string& mimeType);

}  // namespace quorvel::app

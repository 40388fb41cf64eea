#pragma once

#include <string>

namespace quorvel::app {

// A file's whole contents as the save dialog writes them: one regular file holding `data`.
struct RawDocument {
  std::string data;
};

// The content type a save dialog offers for a document.
enum class DocumentType { data, pdf, plainText };

// The type of a MIME type, whatever its letter case and parameters: PDF and plain text are
// known; every other type is generic data.
DocumentType documentTypeOf(const std::string& mimeType);

// The file name a save dialog proposes for a document titled `title` of `type`: the title with
// the type's extension (".pdf", ".txt"; none for generic data) unless it already ends with it,
// and with each "/" made a "-", since a name cannot hold a folder separator.
std::string exportFileName(std::string title, DocumentType type);

}  // namespace quorvel::app

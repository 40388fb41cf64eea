#pragma once

#include <string>

namespace quorvel::services::scanner {

struct ImportedFile {
  std::string data;
  std::string name;
  // Decided by the bytes (see sniffMediaType), never by the name.
  std::string mimeType;
};

// Reads the file the user chose for scanning. Only a regular file is read, and at most one
// byte beyond the document limit, so that a pipe, a device or a link to one can neither hang
// the read nor fill memory. Blocking: call it off the main thread. Fails with a
// store::NativeError carrying the text to show.
ImportedFile readImportedFile(const std::string& path);

}  // namespace quorvel::services::scanner

#pragma once

#include <string>
#include <string_view>

namespace quorvel::services::scanner {

// The MIME type that a document's first bytes declare: "application/pdf", "image/jpeg",
// "image/png", "image/heic", "image/tiff", "image/gif", or "application/octet-stream" for
// anything else. Names and extensions are never consulted: a photo renamed to ".png" is still
// what its bytes say.
std::string sniffMediaType(std::string_view data);

}  // namespace quorvel::services::scanner

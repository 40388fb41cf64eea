#pragma once

#include <string>
#include <string_view>

namespace quorvel::workspace {

// A scan the page asked for: its request id exactly as the page sent it, and whether it is an
// identity document.
struct NativeScanRequest {
  std::string id;
  bool identity = false;

  friend bool operator==(const NativeScanRequest&, const NativeScanRequest&) = default;
};

// What the scanner hands back: the document's bytes and what was read from it.
struct NativeScanResult {
  std::string data;
  std::string mimeType;
  std::string fileName;
  std::string text;
  int pages = 0;
  // The image was converted to JPEG.
  bool convertedImage = false;

  friend bool operator==(const NativeScanResult&, const NativeScanResult&) = default;
};

// A request id the page may use: a UUID in its text form, either letter case.
bool isValidScanRequestID(std::string_view id);

}  // namespace quorvel::workspace

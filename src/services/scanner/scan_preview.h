#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/bridge/native_scan.h"

namespace quorvel::services::scanner {

// Four bytes per pixel (R, G, B, A), rows packed.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// The pages of a document drawn for the preview, each `width` pixels wide at most: every page
// of a PDF, or the image upright as one page. Empty when the document cannot be drawn. Slow:
// call it off the main thread.
std::vector<RgbaImage> renderPreviewPages(std::string_view data, std::string_view mimeType,
                                          int width);

// Which document the preview shows. A document is recognised as the one shown by its buffer
// first, then byte for byte, so that redrawing the same document does not reload it.
class PreviewContent {
 public:
  using Document = std::shared_ptr<const workspace::NativeScanResult>;

  // Whether `document` must be drawn anew; it becomes the document shown either way.
  bool replace(Document document);
  // Nothing is shown (after a failure: never the previous document).
  void clear() { shown_.reset(); }
  const Document& shown() const { return shown_; }

 private:
  Document shown_;
};

}  // namespace quorvel::services::scanner

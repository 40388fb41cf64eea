// The capture's JPEG and the preview's pages: image and PDF work that needs the readers'
// libraries.

#include <algorithm>

#include "services/scanner/clipboard_capture.h"
#include "services/scanner/reading_support.h"
#include "services/scanner/scan_preview.h"

namespace quorvel::services::scanner {

namespace {

// Longest side a capture is shrunk to, and the quality its JPEG is written at.
constexpr int captureSide = 2400;
constexpr int captureQuality = 85;

}  // namespace

// nullopt when the image cannot be decoded or encoded.
std::optional<std::string> captureJpeg(std::string_view image) {
  auto render = decodeUprightImage(image, captureSide);
  if (!render) return std::nullopt;
  auto encoding = encodeJpeg(render.get(), captureQuality);
  if (encoding.failure != JpegEncoding::Failure::none) return std::nullopt;
  return std::move(encoding.jpeg);
}

// A PDF gives up to maxPdfPages pages, each fitted to width and at most four widths tall. Pages
// that fail to render are skipped. Any other type is one decoded image, or an empty list when it
// is unreadable.
std::vector<RgbaImage> renderPreviewPages(std::string_view data, std::string_view mimeType,
                                          int width) {
  std::vector<RgbaImage> pages;
  if (mimeType == "application/pdf") {
    PdfDocument pdf(data);
    if (pdf.opening() != PdfDocument::Opening::opened) return pages;
    const int count = std::min(pdf.pageCount(), maxPdfPages);
    for (int i = 0; i < count; ++i) {
      if (auto page = pdf.renderPage(i, width, width * 4)) pages.push_back(std::move(*page));
    }
    return pages;
  }
  auto image = decodeUprightImage(data, width);
  if (image) pages.push_back(rgbaImage(image.get()));
  return pages;
}

}  // namespace quorvel::services::scanner

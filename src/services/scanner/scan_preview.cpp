#include "services/scanner/scan_preview.h"

#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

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

bool PreviewContent::replace(Document document) {
  const bool same =
      document == shown_ ||
      (document && shown_ && (&document->data == &shown_->data || document->data == shown_->data));
  shown_ = std::move(document);
  return !same;
}

}  // namespace quorvel::services::scanner

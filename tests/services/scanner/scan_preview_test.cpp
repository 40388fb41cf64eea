/*
 * Checks PreviewContent, which judges by a document's bytes whether the preview must be drawn
 * again. Also checks renderPreviewPages, which draws every page of a PDF, or an image as one page,
 * at a requested width.
 */
#include <gtest/gtest.h>

#include "services/scanner/scan_preview.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

using Document = PreviewContent::Document;

// Wraps the bytes as a shared const scan result marked as PDF, the form replace takes; each call
// makes a separate buffer.
Document document(std::string data) {
  workspace::NativeScanResult result;
  result.data = std::move(data);
  result.mimeType = "application/pdf";
  return std::make_shared<const workspace::NativeScanResult>(std::move(result));
}

TEST(ScanPreviewTest, OnlyANewDocumentIsDrawnAgain) {
  PreviewContent preview;
  const auto first = document("uno");
  EXPECT_TRUE(preview.replace(first));
  EXPECT_FALSE(preview.replace(first));
  // Equal bytes in another buffer are the same document.
  EXPECT_FALSE(preview.replace(document("uno")));
  EXPECT_TRUE(preview.replace(document("dos")));
  // After a failure nothing is shown, so even the same bytes are drawn again.
  preview.clear();
  EXPECT_EQ(preview.shown(), nullptr);
  EXPECT_TRUE(preview.replace(document("dos")));
}

TEST(ScanPreviewTest, DrawsEveryPageOfAPdfAndAnImageAsOnePage) {
  const auto pdf = testing::makePdf({{{"Uno"}}, {{"Dos"}}});
  const auto pages = renderPreviewPages(pdf, "application/pdf", 300);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].width, 300);
  // Four bytes per pixel, so a page's buffer is width × height × 4.
  EXPECT_EQ(pages[0].pixels.size(), static_cast<std::size_t>(pages[0].width) * pages[0].height * 4);

  const auto image = renderPreviewPages(testing::makePlainPng(600, 200), "image/png", 300);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_EQ(image[0].width, 300);
  // The image keeps its aspect ratio: 600×200 drawn 300 wide gives 200 × 300 / 600 = 100.
  EXPECT_EQ(image[0].height, 100);

  // Bytes that are no readable document give no pages instead of failing.
  EXPECT_TRUE(renderPreviewPages("nada", "application/pdf", 300).empty());
  EXPECT_TRUE(renderPreviewPages("nada", "image/png", 300).empty());
}

}  // namespace
}  // namespace quorvel::services::scanner

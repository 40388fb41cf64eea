/*
 * Checks how takeCapture picks one item from a clipboard and turns it into a document or a
 * refusal. FakeClipboard is the CaptureSource: each test fills its content map with the types on
 * offer, and it records every type the capture reads. CaptureTest installs a ManualExecutor as the
 * main executor for each test, and take() drives the capture task on it to an outcome. The cases
 * cover the order of preference (a PDF over a photo, a PNG over a TIFF), the limit of 15,728,640
 * bytes, photos scaled and turned upright, and the refusal messages.
 */
#include <gtest/gtest.h>

#include <map>

#include "core/executor.h"
#include "services/scanner/clipboard_capture.h"
#include "services/scanner/document_reader.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

// A clipboard holding some content in some types; a type mapped to nullopt cannot be read.
class FakeClipboard final : public CaptureSource {
 public:
  // A std::map, so offeredTypes lists the types in sorted order, not in the order a test wrote
  // them.
  std::map<std::string, std::optional<std::string>> content;
  std::vector<std::string> reads;

  std::vector<std::string> offeredTypes() const override {
    std::vector<std::string> types;
    for (const auto& [type, data] : content) types.push_back(type);
    return types;
  }
  // Each read is recorded before the data is fetched, so a test can check that only the preferred
  // type was read.
  core::Task<std::optional<std::string>> read(std::string type, std::size_t limit) override {
    reads.push_back(type);
    // at() throws for a type the map does not hold; tests only let the capture read types it was
    // offered.
    auto data = content.at(type);
    // At most limit + 1 bytes come back, so an oversized item still reads as over the limit: a
    // 15,728,641-byte PDF against a limit of 15,728,640 keeps all of its bytes.
    if (data && data->size() > limit + 1) data->resize(limit + 1);
    co_return data;
  }
};

class CaptureTest : public ::testing::Test {
 protected:
  CaptureOutcome take() { return executor->runTask(takeCapture(clipboard)); }

  // Declared before `installed`: members are built in declaration order, so the executor exists
  // when it is installed.
  std::shared_ptr<core::ManualExecutor> executor = std::make_shared<core::ManualExecutor>();
  core::ScopedMainExecutor installed{executor};
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
};

TEST_F(CaptureTest, APdfIsPreferredAsItIs) {
  const auto pdf = testing::makePdf({{{"Acta"}}});
  clipboard->content = {{"application/pdf", pdf}, {"image/png", testing::makePlainPng(8, 8)}};
  const auto outcome = take();
  ASSERT_TRUE(outcome.document);
  EXPECT_EQ(outcome.document->data, pdf);
  EXPECT_EQ(outcome.document->name, "Documento escaneado.pdf");
  EXPECT_EQ(outcome.document->mimeType, "application/pdf");
}

TEST_F(CaptureTest, APdfOverTheLimitLeavesThePhotoConvertedToJpeg) {
  // One byte past 15,728,640, so the PDF is refused and the PNG is taken instead.
  clipboard->content = {{"application/pdf", std::string(15'728'641, '%')},
                        {"image/png", testing::makePlainPng(300, 200)}};
  const auto outcome = take();
  ASSERT_TRUE(outcome.document);
  EXPECT_EQ(outcome.document->name, "Captura de documento.jpg");
  EXPECT_EQ(outcome.document->mimeType, "image/jpeg");
  EXPECT_EQ(testing::imageSize(outcome.document->data), std::make_pair(300, 200));
}

TEST_F(CaptureTest, APngIsPreferredToATiffAndALargePhotoIsScaledUpright) {
  clipboard->content = {{"image/tiff", testing::makeTiff(50, 50, 1)},
                        {"image/png", testing::makePlainPng(3000, 2000)}};
  auto outcome = take();
  ASSERT_TRUE(outcome.document);
  EXPECT_EQ(clipboard->reads, std::vector<std::string>{"image/png"});
  // 3000 x 2000 is brought down to a longest side of 2400, a factor of 0.8, giving 2400 x 1600.
  EXPECT_EQ(testing::imageSize(outcome.document->data), std::make_pair(2400, 1600));

  clipboard->content = {
      {"image/jpeg", testing::withExifOrientation(testing::makePlainJpeg(300, 100), 6)}};
  outcome = take();
  ASSERT_TRUE(outcome.document);
  // EXIF orientation 6 turns the 300 x 100 picture a quarter, so it comes back 100 x 300.
  EXPECT_EQ(testing::imageSize(outcome.document->data), std::make_pair(100, 300));
}

// Each case replaces the clipboard content and expects no document and exactly this refusal text.
TEST_F(CaptureTest, ARefusedCaptureSaysWhy) {
  const struct {
    std::map<std::string, std::optional<std::string>> content;
    const char* refusal;
  } cases[] = {
      {{}, "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo."},
      {{{"text/plain", "hola"}},
       "No hay ninguna foto ni PDF copiado. Copia uno y vuelve a intentarlo."},
      {{{"image/png", std::string(15'728'641, 'x')}}, "El documento copiado supera 15 MB."},
      {{{"application/pdf", std::string(15'728'641, 'x')}}, "El documento copiado supera 15 MB."},
      {{{"image/png", std::string("not a png")}}, "No se pudo leer el documento copiado."},
      {{{"image/png", std::nullopt}}, "No se pudo leer el documento copiado."},
      {{{"image/png", testing::makeDeclaredPng(100000, 100000)}},
       "No se pudo leer el documento copiado."},
  };
  for (const auto& c : cases) {
    clipboard->content = c.content;
    const auto outcome = take();
    EXPECT_FALSE(outcome.document);
    EXPECT_EQ(outcome.refusal, c.refusal);
  }
}

}  // namespace
}  // namespace quorvel::services::scanner

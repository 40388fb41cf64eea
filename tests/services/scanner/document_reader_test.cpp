#include <gtest/gtest.h>

#include <string>

#include "core/text.h"
#include "services/scanner/document_reader.h"
#include "services/scanner/media_type.h"
#include "services/scanner/reading_support.h"
#include "services/scanner/scanner_fixtures.h"

namespace quorvel::services::scanner {
namespace {

using testing::makePdf;
using testing::PdfPageSpec;

const std::string contractLine = "CONTRATO DE ARRENDAMIENTO DE VIVIENDA";
const std::string pictureLine = "Escritura de compraventa";

NativeScanResult read(const std::string& data, const std::string& name,
                      const std::string& mimeType) {
  return processDocument(data, name, mimeType, CancelFlag{});
}

std::string failureOf(const std::string& data, const std::string& name,
                      const std::string& mimeType) {
  try {
    read(data, name, mimeType);
  } catch (const store::NativeError& error) {
    return error.text();
  }
  return "(read)";
}

bool contains(const std::string& text, const std::string& part) {
  return core::containsIgnoringCaseAndDiacritics(text, part);
}

TEST(DocumentReaderTest, APdfKeepsThePagesOwnTextAndRecognisesAPictureOnlyPage) {
  const auto pdf = makePdf(
      {{{contractLine, "Primera. Objeto del contrato."}}, {{pictureLine}, /*asText=*/false}});
  const auto result = read(pdf, "contrato.pdf", "application/pdf");

  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.mimeType, "application/pdf");
  EXPECT_EQ(result.fileName, "contrato.pdf");
  EXPECT_FALSE(result.convertedImage);
  EXPECT_EQ(result.data, pdf);
  const std::string first =
      "[Página 1]\n" + contractLine + "\nPrimera. Objeto del contrato.\n\n[Página 2]\n";
  ASSERT_EQ(result.text.substr(0, first.size()), first);
  EXPECT_TRUE(contains(result.text.substr(first.size()), pictureLine)) << result.text;
}

TEST(DocumentReaderTest, APageWithFewerThanThirtyCharactersIsReadFromItsRender) {
  // Set so small that its render reads as something else: which text wins shows the path.
  const std::string thirty(30, 'W');
  const std::string twentyNine(29, 'W');
  const auto kept = read(makePdf({{{thirty}, true, 1.5}}), "a.pdf", "application/pdf");
  EXPECT_EQ(kept.text, "[Página 1]\n" + thirty);
  const auto recognised = read(makePdf({{{twentyNine}, true, 1.5}}), "b.pdf", "application/pdf");
  EXPECT_NE(recognised.text, "[Página 1]\n" + twentyNine);
  const auto blank = read(makePdf({{{"   "}}}), "c.pdf", "application/pdf");
  EXPECT_EQ(blank.text, "[Página 1]\n");
  EXPECT_EQ(blank.pages, 1);
}

TEST(DocumentReaderTest, RefusesPdfsItCannotReadWhole) {
  const std::string message = "Abre un PDF sin contraseña de hasta 20 páginas.";
  const std::vector<PdfPageSpec> twenty(20, PdfPageSpec{{contractLine}});
  EXPECT_EQ(read(makePdf(twenty), "v.pdf", "application/pdf").pages, 20);
  auto twentyOne = twenty;
  twentyOne.push_back({{contractLine}});
  EXPECT_EQ(failureOf(makePdf(twentyOne), "x.pdf", "application/pdf"), message);
  EXPECT_EQ(failureOf(testing::makeLockedPdf(), "x.pdf", "application/pdf"), message);
  EXPECT_EQ(failureOf("%PDF-1.4 nothing else", "x.pdf", "application/pdf"), message);
  // Taken as an image when the type says so, and no image library reads a PDF.
  EXPECT_EQ(failureOf(makePdf({{{contractLine}}}), "x.pdf", "application/octet-stream"),
            "Selecciona una imagen JPG, PNG o HEIC de una página, o un PDF.");
}

TEST(DocumentReaderTest, EnforcesTheSizeLimitToTheByte) {
  const std::string message = "El archivo debe ocupar menos de 15 MB.";
  EXPECT_EQ(failureOf("", "x.png", "image/png"), message);
  // A PNG padded to the limit with a private chunk of its own.
  std::string png = testing::makeTextPng({"Hola"});
  const std::size_t chunkData = maxDocumentBytes - png.size() - 12;
  std::string chunk(4, '\0');
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(chunkData >> (24 - 8 * i));
  chunk += "quOr" + std::string(chunkData, 'q') + std::string(4, '\0');
  std::string padded = png.substr(0, 33) + chunk + png.substr(33);
  ASSERT_EQ(padded.size(), maxDocumentBytes);
  EXPECT_EQ(read(padded, "a.png", "image/png").data.size(), maxDocumentBytes);
  padded += '\0';
  EXPECT_EQ(failureOf(padded, "a.png", "image/png"), message);
}

TEST(DocumentReaderTest, APngIsHandedOnAsItCameWithTheTextOfItsRender) {
  const auto png = testing::makeTextPng({pictureLine});
  const auto result = read(png, "nota.png", "image/png");
  EXPECT_EQ(result.data, png);
  EXPECT_EQ(result.mimeType, "image/png");
  EXPECT_EQ(result.fileName, "nota.png");
  EXPECT_FALSE(result.convertedImage);
  EXPECT_EQ(result.pages, 1);
  EXPECT_TRUE(contains(result.text, pictureLine)) << result.text;
  EXPECT_EQ(result.text.find("[Página"), std::string::npos);
}

TEST(DocumentReaderTest, AnImageNamedAsAnotherTypeIsConvertedByWhatItsBytesAre) {
  // A TIFF handed over as "image/png" is not passed to the page as a PNG.
  const auto tiff = testing::makeTiff(300, 200, 1);
  const auto result = read(tiff, "scan.png", "image/png");
  EXPECT_EQ(result.mimeType, "image/jpeg");
  EXPECT_EQ(result.fileName, "scan.jpg");
  EXPECT_TRUE(result.convertedImage);
  EXPECT_EQ(sniffMediaType(result.data), "image/jpeg");
}

TEST(DocumentReaderTest, AHeicPhotoComesBackAsAJpegOfAtMost2400Pixels) {
  const auto heic = testing::makeHeic(2500, 500);
  if (heic.empty()) GTEST_SKIP() << "this libheif cannot encode HEIC";
  ASSERT_EQ(sniffMediaType(heic), "image/heic");
  const auto result = read(heic, "fotos/foto.heic", "image/heic");
  EXPECT_EQ(result.fileName, "foto.jpg");
  EXPECT_EQ(result.mimeType, "image/jpeg");
  EXPECT_TRUE(result.convertedImage);
  EXPECT_EQ(testing::imageSize(result.data), std::make_pair(2400, 480));
}

TEST(DocumentReaderTest, RefusesImagesOfSeveralFramesAndOversizedOnes) {
  const std::string message = "Selecciona una imagen JPG, PNG o HEIC de una página, o un PDF.";
  EXPECT_EQ(failureOf(testing::makeTiff(40, 30, 2), "p.tiff", "image/tiff"), message);
  EXPECT_EQ(read(testing::makeTiff(40, 30, 1), "p.tiff", "image/tiff").mimeType, "image/jpeg");
  // Refused from its header alone: decoding it would take gigabytes.
  EXPECT_EQ(failureOf(testing::makeDeclaredPng(100000, 100000), "big.png", "image/png"), message);
  EXPECT_EQ(failureOf("not an image at all", "x.jpg", "image/jpeg"), message);
}

TEST(DocumentReaderTest, ImagesAreTurnedUprightAndDecodedAtScale) {
  const auto sideways = testing::withExifOrientation(testing::makePlainJpeg(400, 200), 6);
  auto upright = decodeUprightImage(sideways, 2400);
  ASSERT_TRUE(upright);
  EXPECT_EQ(gdk_pixbuf_get_width(upright.get()), 200);
  EXPECT_EQ(gdk_pixbuf_get_height(upright.get()), 400);

  auto large =
      decodeUprightImage(testing::withExifOrientation(testing::makePlainJpeg(3000, 1000), 6), 2400);
  ASSERT_TRUE(large);
  EXPECT_EQ(gdk_pixbuf_get_width(large.get()), 800);
  EXPECT_EQ(gdk_pixbuf_get_height(large.get()), 2400);

  // A JPEG is handed on as it came, orientation and all.
  const auto result = read(sideways, "girada.jpg", "image/jpeg");
  EXPECT_EQ(result.data, sideways);
  EXPECT_FALSE(result.convertedImage);
}

TEST(DocumentReaderTest, AConvertedNameKeepsItsExtensionWhenCut) {
  const std::string stem(200, 'a');
  const auto name = convertedImageName("carpeta/" + stem + ".tiff");
  EXPECT_EQ(core::characterCount(name), 180u);
  EXPECT_EQ(name, std::string(176, 'a') + ".jpg");
  EXPECT_EQ(convertedImageName("foto.heic"), "foto.jpg");
  EXPECT_EQ(convertedImageName("sin extension"), "sin extension.jpg");
  EXPECT_EQ(convertedImageName(".oculto"), ".oculto.jpg");

  const auto result = read(testing::makeTiff(40, 30, 1), stem + ".tiff", "image/tiff");
  EXPECT_EQ(result.fileName, std::string(176, 'a') + ".jpg");
  // Names of documents handed on unchanged are cut to 180 characters.
  const auto png = read(testing::makePlainPng(20, 20), stem + ".png", "image/png");
  EXPECT_EQ(png.fileName, std::string(180, 'a'));
}

TEST(DocumentReaderTest, AReadStopsOnceCancelledWithoutAResult) {
  CancelFlag cancel;
  cancel.cancel();
  const auto pdf = makePdf({{{contractLine}}});
  EXPECT_THROW(processDocument(pdf, "a.pdf", "application/pdf", cancel), ReadCancelled);
  EXPECT_THROW(processDocument(testing::makeTextPng({"Hola"}), "a.png", "image/png", cancel),
               ReadCancelled);
}

TEST(DocumentReaderTest, ALongPdfStopsAtTheTextLimit) {
  // Each page holds some 6,600 characters: the limit is passed on page 19.
  const std::vector<std::string> lines(60, std::string(110, 'x'));
  const std::vector<PdfPageSpec> pages(20, PdfPageSpec{lines, true, 3});
  EXPECT_EQ(failureOf(makePdf(pages), "largo.pdf", "application/pdf"),
            "El texto supera 120.000 caracteres. Divide el documento.");
}

TEST(MediaTypeTest, TheBytesDecideTheType) {
  EXPECT_EQ(sniffMediaType(makePdf({{{"x"}}})), "application/pdf");
  EXPECT_EQ(sniffMediaType(testing::makePlainPng(4, 4)), "image/png");
  EXPECT_EQ(sniffMediaType(testing::makePlainJpeg(4, 4)), "image/jpeg");
  EXPECT_EQ(sniffMediaType(testing::makeTiff(4, 4, 1)), "image/tiff");
  EXPECT_EQ(sniffMediaType("GIF89a......"), "image/gif");
  EXPECT_EQ(sniffMediaType(std::string("\0\0\0\x18"
                                       "ftypheic\0\0\0\0mif1heic",
                                       24)),
            "image/heic");
  EXPECT_EQ(sniffMediaType(std::string("\0\0\0\x18"
                                       "ftypisom\0\0\0\0isommp41",
                                       24)),
            "application/octet-stream");
  EXPECT_EQ(sniffMediaType("hola"), "application/octet-stream");
  EXPECT_EQ(sniffMediaType(""), "application/octet-stream");
}

}  // namespace
}  // namespace quorvel::services::scanner

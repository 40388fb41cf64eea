/*
 * Tests the scanner's reading of documents: processDocument on PDFs and images,
 * decodeUprightImage, encodeJpeg, convertedImageName and sniffMediaType. The helpers read and
 * failureOf call processDocument with a flag that is never cancelled, and failureOf turns a
 * NativeError into its text. The cases pin the rules a reader must keep: PDFs of at most 20 pages
 * and files of at most 15,728,640 bytes, PDF pages with fewer than 30 trimmed characters read from
 * their render, images not handed on as they came converted by their bytes to JPEG of quality 90
 * with a longest side of at most 2400, names cut to 180 characters, and a text limit of 120,000
 * UTF-16 code units. Local helpers rebuild JPEG tables, compare pixels with known patterns and
 * build PDFs of a chosen text length.
 */
#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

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

// A fresh CancelFlag that no one cancels, so the outcome depends only on the data, name and type.
NativeScanResult read(const std::string& data, const std::string& name,
                      const std::string& mimeType) {
  return processDocument(data, name, mimeType, CancelFlag{});
}

// Any exception other than NativeError leaves the test.
std::string failureOf(const std::string& data, const std::string& name,
                      const std::string& mimeType) {
  try {
    read(data, name, mimeType);
  } catch (const store::NativeError& error) {
    return error.text();
  }
  // A read that succeeds returns this marker, so an EXPECT_EQ against a message shows that nothing
  // was refused.
  return "(read)";
}

// Text recognised from a render may differ from the source in case or accents, so the render tests
// match loosely.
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
  // Each page opens with a "[Página N]" line, and pages are separated by a blank line; the page's
  // own text is kept exactly.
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
  // Only 29 characters, so the page is read from its render, and the recognised text differs from
  // the 29 W's.
  EXPECT_NE(recognised.text, "[Página 1]\n" + twentyNine);
  // Counted once trimmed: padded with spaces the PDF library keeps (U+1680, a space of the
  // Unicode standard), the page is still 29 characters and is read from its render.
  const std::string space = "\u1680";
  const auto padded = read(makePdf({{{space + space + twentyNine + space + space}, true, 1.5}}),
                           "c.pdf", "application/pdf");
  EXPECT_NE(padded.text, "[Página 1]\n" + twentyNine);
  // The padding never reaches the result, whichever path the page took.
  EXPECT_EQ(padded.text.find(space), std::string::npos);
  // Spaces alone trim to nothing: the page still counts and its entry is the header line with no
  // text after it.
  const auto blank = read(makePdf({{{"   "}}}), "d.pdf", "application/pdf");
  EXPECT_EQ(blank.text, "[Página 1]\n");
  EXPECT_EQ(blank.pages, 1);
}

TEST(DocumentReaderTest, RefusesPdfsItCannotReadWhole) {
  const std::string message = "Abre un PDF sin contraseña de hasta 20 páginas.";
  // Twenty pages is the most accepted; a 21st page, a password, or bytes that only start like a
  // PDF all get the same refusal.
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
  // An empty file is refused with the same message as one that is too large.
  EXPECT_EQ(failureOf("", "x.png", "image/png"), message);
  // A PNG padded to the limit with a private chunk of its own.
  std::string png = testing::makeTextPng({"Hola"});
  // A PNG chunk adds 12 bytes around its data: 4 for the length, 4 for the type and 4 after the
  // data, so the padded file comes to exactly 15,728,640 bytes.
  const std::size_t chunkData = 15'728'640 - png.size() - 12;
  std::string chunk(4, '\0');
  // The length is written big-endian: shifts of 24, 16, 8 and 0 give the most significant byte
  // first.
  for (int i = 0; i < 4; ++i) chunk[i] = static_cast<char>(chunkData >> (24 - 8 * i));
  // A lowercase first letter in the chunk type marks it ancillary in the PNG format, so a decoder
  // may pass over it.
  chunk += "quOr" + std::string(chunkData, 'q') + std::string(4, '\0');
  // Offset 33 is just past the 8-byte signature and the 25-byte IHDR chunk, where PNG lets further
  // chunks go.
  std::string padded = png.substr(0, 33) + chunk + png.substr(33);
  ASSERT_EQ(padded.size(), 15'728'640u);
  // At the limit itself the file is accepted; one more byte makes it refused.
  EXPECT_EQ(read(padded, "a.png", "image/png").data.size(), 15'728'640u);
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
  // A single image gets no page header.
  EXPECT_EQ(result.text.find("[Página"), std::string::npos);
}

TEST(DocumentReaderTest, AnImageNamedAsAnotherTypeIsConvertedByWhatItsBytesAre) {
  // A TIFF is not passed to the page as what it was called: it is re-encoded, and says so even
  // when it was called a JPEG.
  const auto tiff = testing::makeTiff(300, 200, 1);
  // Whatever type is claimed, including a generic one, the TIFF bytes lead to the same conversion.
  for (const char* type : {"image/png", "image/jpeg", "image/heic", "application/octet-stream"}) {
    SCOPED_TRACE(type);
    const auto result = read(tiff, "scan.png", type);
    EXPECT_EQ(result.mimeType, "image/jpeg");
    // The stem is kept and the extension replaced, so "scan.png" becomes "scan.jpg".
    EXPECT_EQ(result.fileName, "scan.jpg");
    EXPECT_TRUE(result.convertedImage);
    EXPECT_EQ(sniffMediaType(result.data), "image/jpeg");
    EXPECT_NE(result.data, tiff);
  }
}

// The quantisation table libjpeg writes for the luminance at `quality` (its standard table
// scaled), in the zig-zag order of the file.
std::vector<int> luminanceTable(int quality) {
  static const int standard[64] = {16,  11, 12, 14,  12,  10,  16,  14,  13, 14,  18,  17,  16,
                                   19,  24, 40, 26,  24,  22,  22,  24,  49, 35,  37,  29,  40,
                                   58,  51, 61, 60,  57,  51,  56,  55,  64, 72,  92,  78,  64,
                                   68,  87, 69, 55,  56,  80,  109, 81,  87, 95,  98,  103, 104,
                                   103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // libjpeg's scaling: below 50 the factor is 5000 / quality, otherwise 200 - 2 x quality. At 90
  // the factor is 20, so an entry of 50 becomes (50 x 20 + 50) / 100 = 10; results are kept within
  // 1 to 255.
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  std::vector<int> table;
  for (int value : standard) table.push_back(std::clamp((value * scale + 50) / 100, 1, 255));
  return table;
}

// The first quantisation table of a JPEG file.
std::vector<int> firstQuantisationTable(const std::string& jpeg) {
  // Starts past the two-byte start-of-image marker and walks segment by segment; each stored
  // length counts its own two bytes but not the two of the marker, hence at += 2 + length.
  for (std::size_t at = 2; at + 4 < jpeg.size();) {
    const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
    const std::size_t length =
        (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
    // 0xDB marks a quantisation table; the byte at at + 4 holds the table's precision and number,
    // so 64 one-byte entries start at at + 5.
    if (marker == 0xDB && at + 5 + 64 <= jpeg.size()) {
      std::vector<int> table;
      for (std::size_t i = 0; i < 64; ++i) {
        table.push_back(static_cast<unsigned char>(jpeg[at + 5 + i]));
      }
      return table;
    }
    at += 2 + length;
  }
  // No table found yields an empty vector, which the caller's size check catches.
  return {};
}

TEST(DocumentReaderTest, AConvertedImageIsAJpegOfQualityNinety) {
  const auto result = read(testing::makeTiff(300, 200, 1), "scan.tiff", "image/tiff");
  const auto table = firstQuantisationTable(result.data);
  ASSERT_EQ(table.size(), 64u);
  EXPECT_EQ(table, luminanceTable(90));
  // The neighbouring qualities give other tables, so the match pins the quality to exactly 90.
  EXPECT_NE(table, luminanceTable(89));
  EXPECT_NE(table, luminanceTable(91));
}

// Only a picture the JPEG format can hold gets an encoder: the reader then says the image could
// not be converted, not that it could not be made small enough.
TEST(DocumentReaderTest, APictureTooWideForJpegHasNoEncoder) {
  // 70,000 pixels is wider than a JPEG can record, since its dimensions are 16-bit fields.
  PixbufPtr wide(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, 70000, 1));
  ASSERT_TRUE(wide);
  gdk_pixbuf_fill(wide.get(), 0xffffffff);
  const auto refused = encodeJpeg(wide.get(), 90);
  EXPECT_EQ(refused.failure, JpegEncoding::Failure::noEncoder);
  EXPECT_TRUE(refused.jpeg.empty());
  // A picture with alpha is still encoded, at its own size.
  PixbufPtr plain(gdk_pixbuf_new(GDK_COLORSPACE_RGB, true, 8, 40, 30));
  ASSERT_TRUE(plain);
  gdk_pixbuf_fill(plain.get(), 0x336699ff);
  const auto made = encodeJpeg(plain.get(), 90);
  EXPECT_EQ(made.failure, JpegEncoding::Failure::none);
  EXPECT_EQ(testing::imageSize(made.jpeg), std::make_pair(40, 30));
}

TEST(DocumentReaderTest, AHeicPhotoComesBackAsAJpegOfAtMost2400Pixels) {
  const auto heic = testing::makeHeic(2500, 500);
  // Skipped, not failed, where the installed libheif has no HEIC encoder.
  if (heic.empty()) GTEST_SKIP() << "this libheif cannot encode HEIC";
  ASSERT_EQ(sniffMediaType(heic), "image/heic");
  const auto result = read(heic, "fotos/foto.heic", "image/heic");
  // The directory is dropped from the name along with the extension.
  EXPECT_EQ(result.fileName, "foto.jpg");
  EXPECT_EQ(result.mimeType, "image/jpeg");
  EXPECT_TRUE(result.convertedImage);
  // The longest side 2500 is brought to 2400, a factor of 0.96, so 500 becomes 480.
  EXPECT_EQ(testing::imageSize(result.data), std::make_pair(2400, 480));
}

TEST(DocumentReaderTest, RefusesImagesOfSeveralFramesAndOversizedOnes) {
  const std::string message = "Selecciona una imagen JPG, PNG o HEIC de una página, o un PDF.";
  EXPECT_EQ(failureOf(testing::makeTiff(40, 30, 2), "p.tiff", "image/tiff"), message);
  // One frame is accepted and converted, so a refusal here comes from the frame count alone.
  EXPECT_EQ(read(testing::makeTiff(40, 30, 1), "p.tiff", "image/tiff").mimeType, "image/jpeg");
  // Refused from its header alone: decoding it would take gigabytes.
  EXPECT_EQ(failureOf(testing::makeDeclaredPng(100000, 100000), "big.png", "image/png"), message);
  EXPECT_EQ(failureOf("not an image at all", "x.jpg", "image/jpeg"), message);
}

TEST(DocumentReaderTest, ImagesAreTurnedUprightAndDecodedAtScale) {
  const auto sideways = testing::withExifOrientation(testing::makePlainJpeg(400, 200), 6);
  // Orientation 6 swaps the sides: the stored 400 x 200 comes back 200 x 400.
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

// The offset is the row stride times y plus the channel count times x; only the first three
// channels are read, so any alpha is left out.
testing::Rgb pixelAt(GdkPixbuf* image, int x, int y) {
  const guchar* p = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  return {p[0], p[1], p[2]};
}

// The largest difference of any colour of any pixel from the pattern, and the mean one.
struct Difference {
  int largest = 0;
  double mean = 0;
};
// Every channel of every pixel is compared with the colour the pattern gives at that place for
// this width and height.
Difference differenceFromPattern(GdkPixbuf* image, testing::Pattern pattern) {
  const int width = gdk_pixbuf_get_width(image);
  const int height = gdk_pixbuf_get_height(image);
  Difference difference;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto got = pixelAt(image, x, y);
      const auto want = testing::patternColour(pattern, x, y, width, height);
      for (const int d : {got.red - want.red, got.green - want.green, got.blue - want.blue}) {
        difference.largest = std::max(difference.largest, std::abs(d));
        sum += std::abs(d);
      }
    }
  }
  // The mean is over all 3 x width x height channel values.
  difference.mean = sum / (3.0 * width * height);
  return difference;
}

TEST(ImageDecodingTest, EveryTiffLayoutDecodesToItsPicture) {
  using testing::TiffLayout;
  const struct {
    TiffLayout layout;
    const char* name;
    int largest;  // lossless layouts: off by one at most (alpha laid on white)
  } cases[] = {
      {TiffLayout::rgbOneStrip, "RGB, one strip", 0},
      {TiffLayout::rgbLzwStrips, "RGB, LZW strips", 0},
      {TiffLayout::rgbTiles, "RGB tiles", 0},
      {TiffLayout::rgbPlanes, "RGB planes", 0},
      {TiffLayout::rgbaUnassociated, "RGBA", 1},
      {TiffLayout::rgbaAssociated, "premultiplied RGBA", 2},
      {TiffLayout::rgb16, "16-bit RGB", 0},
      {TiffLayout::grey16, "16-bit grey", 0},
      {TiffLayout::bilevelG4, "1-bit group 4", 0},
      {TiffLayout::palette4Bit, "4-bit palette", 0},
      {TiffLayout::ycbcrJpeg, "YCbCr JPEG", 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each layout is built at 64 x 40, well under the 2400 limit, so no scaling comes in.
    const auto tiff = testing::makeLayoutTiff(c.layout, 64, 40);
    auto image = decodeUprightImage(tiff, 2400);
    ASSERT_TRUE(image);
    ASSERT_EQ(gdk_pixbuf_get_width(image.get()), 64);
    ASSERT_EQ(gdk_pixbuf_get_height(image.get()), 40);
    const auto difference = differenceFromPattern(image.get(), testing::patternOf(c.layout));
    // Lossy YCbCr JPEG is allowed larger single errors, but every layout must keep its mean error
    // under 4.
    EXPECT_LE(difference.largest, c.largest);
    EXPECT_LT(difference.mean, 4.0);
  }
}

TEST(ImageDecodingTest, EveryPngLayoutDecodesToItsPicture) {
  using testing::PngLayout;
  for (const auto layout : {PngLayout::rgb, PngLayout::rgbInterlaced, PngLayout::rgba16Interlaced,
                            PngLayout::grey1, PngLayout::palette}) {
    SCOPED_TRACE(static_cast<int>(layout));
    // Odd sizes leave some interlacing passes short or empty.
    const auto png = testing::makeLayoutPng(layout, 37, 21);
    auto image = decodeUprightImage(png, 2400);
    ASSERT_TRUE(image);
    ASSERT_EQ(gdk_pixbuf_get_width(image.get()), 37);
    ASSERT_EQ(gdk_pixbuf_get_height(image.get()), 21);
    // Every PNG layout, interlaced or not, must match its pattern to within one on every channel.
    EXPECT_LE(differenceFromPattern(image.get(), testing::patternOf(layout)).largest, 1);
  }
}

// Shrunk while decoding, a picture is the mean of the pixels each small pixel covers, whatever
// order the rows came in.
TEST(ImageDecodingTest, ALargePictureIsShrunkToTheMeanOfItsPixels) {
  using testing::PngLayout;
  // A limit of 100 for a 300 x 120 picture is a factor of 3, giving 100 x 40.
  const auto plain = decodeUprightImage(testing::makeLayoutPng(PngLayout::rgb, 300, 120), 100);
  const auto interlaced =
      decodeUprightImage(testing::makeLayoutPng(PngLayout::rgbInterlaced, 300, 120), 100);
  const auto tiff =
      decodeUprightImage(testing::makeLayoutTiff(testing::TiffLayout::rgbTiles, 300, 120), 100);
  ASSERT_TRUE(plain && interlaced && tiff);
  for (GdkPixbuf* image : {plain.get(), interlaced.get(), tiff.get()}) {
    ASSERT_EQ(gdk_pixbuf_get_width(image), 100);
    ASSERT_EQ(gdk_pixbuf_get_height(image), 40);
    // Each small pixel covers 3 x 3 pixels of the pattern.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{50, 20}, std::pair{99, 39}}) {
      int red = 0, green = 0;
      for (int dy = 0; dy < 3; ++dy) {
        for (int dx = 0; dx < 3; ++dx) {
          const auto colour =
              testing::patternColour(testing::Pattern::colour, x * 3 + dx, y * 3 + dy, 300, 120);
          red += colour.red;
          green += colour.green;
        }
      }
      const auto got = pixelAt(image, x, y);
      EXPECT_NEAR(got.red, red / 9.0, 1) << x << "," << y;
      EXPECT_NEAR(got.green, green / 9.0, 1) << x << "," << y;
    }
  }
  // Plain and interlaced decodes must give byte for byte the same pixels, so the order of rows has
  // no effect on the result.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(plain.get())),
                        gdk_pixbuf_get_byte_length(plain.get())),
            std::string(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(interlaced.get())),
                        gdk_pixbuf_get_byte_length(interlaced.get())));
}

TEST(ImageDecodingTest, ATiffIsTurnedUprightByItsOrientation) {
  // 6: the stored picture is turned a quarter clockwise to stand upright, so that its bottom-left
  // pixel comes to the top-left.
  for (const auto layout : {testing::TiffLayout::rgbOneStrip, testing::TiffLayout::rgbTiles}) {
    // The last argument sets the TIFF's orientation, here 6, for a strip and a tiled layout.
    auto image = decodeUprightImage(testing::makeLayoutTiff(layout, 64, 40, 6), 2400);
    ASSERT_TRUE(image);
    EXPECT_EQ(gdk_pixbuf_get_width(image.get()), 40);
    EXPECT_EQ(gdk_pixbuf_get_height(image.get()), 64);
    const auto corner = pixelAt(image.get(), 0, 0);
    // The top-left of the upright picture is the stored pixel at (0, 39), the bottom-left of the
    // 64 x 40 original.
    const auto want = testing::patternColour(testing::Pattern::colour, 0, 39, 64, 40);
    EXPECT_EQ(std::tuple(corner.red, corner.green, corner.blue),
              std::tuple(want.red, want.green, want.blue));
  }
}

// The planes of a HEIC picture, shrunk and made RGB by the reader, show the colours that the
// HEIC library's own conversion gives.
TEST(ImageDecodingTest, AHeicPictureKeepsItsColours) {
  const auto heic = testing::makeHeic(600, 300);
  if (heic.empty()) GTEST_SKIP() << "this libheif cannot encode HEIC";
  // 600 x 300 at a limit of 200 is a factor of 3, giving 200 x 100.
  auto shrunk = decodeUprightImage(heic, 200);
  ASSERT_TRUE(shrunk);
  ASSERT_EQ(gdk_pixbuf_get_width(shrunk.get()), 200);
  ASSERT_EQ(gdk_pixbuf_get_height(shrunk.get()), 100);

  // The reference comes from libheif's own conversion to interleaved RGB at full size.
  std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(),
                                                                      heif_context_free);
  ASSERT_EQ(
      heif_context_read_from_memory_without_copy(context.get(), heic.data(), heic.size(), nullptr)
          .code,
      heif_error_Ok);
  heif_image_handle* handle = nullptr;
  ASSERT_EQ(heif_context_get_primary_image_handle(context.get(), &handle).code, heif_error_Ok);
  heif_image* rgb = nullptr;
  ASSERT_EQ(
      heif_decode_image(handle, &rgb, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr)
          .code,
      heif_error_Ok);
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(rgb, heif_channel_interleaved, &stride);
  ASSERT_NE(plane, nullptr);
  double sum = 0;
  int largest = 0;
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      for (int c = 0; c < 3; ++c) {
        int mean = 0;
        for (int dy = 0; dy < 3; ++dy) {
          for (int dx = 0; dx < 3; ++dx)
            mean += plane[(y * 3 + dy) * stride + (x * 3 + dx) * 3 + c];
        }
        const auto got = pixelAt(shrunk.get(), x, y);
        const int value = c == 0 ? got.red : c == 1 ? got.green : got.blue;
        // Each expected value is the mean of a 3 x 3 block rounded to nearest: adding 4 before
        // dividing by 9 rounds a remainder of 5 or more upwards.
        const int d = std::abs(value - (mean + 4) / 9);
        largest = std::max(largest, d);
        sum += d;
      }
    }
  }
  // The handle and image are released by hand; only the context is held by the unique_ptr.
  heif_image_release(rgb);
  heif_image_handle_release(handle);
  // The mean error must be under 2 over all 60,000 channel values, and no single value may be off
  // by more than 12.
  EXPECT_LT(sum / (200 * 100 * 3), 2.0);
  EXPECT_LE(largest, 12);
}

TEST(DocumentReaderTest, AConvertedNameKeepsItsExtensionWhenCut) {
  const std::string stem(200, 'a');
  // The directory goes, and the stem is cut so that stem and ".jpg" together come to 180
  // characters: 176 plus 4.
  const auto name = convertedImageName("carpeta/" + stem + ".tiff");
  EXPECT_EQ(core::characterCount(name), 180u);
  EXPECT_EQ(name, std::string(176, 'a') + ".jpg");
  EXPECT_EQ(convertedImageName("foto.heic"), "foto.jpg");
  EXPECT_EQ(convertedImageName("sin extension"), "sin extension.jpg");
  // A name whose only dot is its first character is taken as having no extension, so ".jpg" is
  // added to the whole name.
  EXPECT_EQ(convertedImageName(".oculto"), ".oculto.jpg");

  const auto result = read(testing::makeTiff(40, 30, 1), stem + ".tiff", "image/tiff");
  EXPECT_EQ(result.fileName, std::string(176, 'a') + ".jpg");
  // Names of documents handed on unchanged are cut to 180 characters.
  const auto png = read(testing::makePlainPng(20, 20), stem + ".png", "image/png");
  // Cut to 180 characters as a whole, so the 200-character stem loses its ".png" entirely.
  EXPECT_EQ(png.fileName, std::string(180, 'a'));
}

TEST(DocumentReaderTest, AReadStopsOnceCancelledWithoutAResult) {
  CancelFlag cancel;
  // Cancelled before the read starts, so both a PDF and an image end in ReadCancelled and no
  // result comes back.
  cancel.cancel();
  const auto pdf = makePdf({{{contractLine}}});
  EXPECT_THROW(processDocument(pdf, "a.pdf", "application/pdf", cancel), ReadCancelled);
  EXPECT_THROW(processDocument(testing::makeTextPng({"Hola"}), "a.png", "image/png", cancel),
               ReadCancelled);
}

// Pages of lines of "x" whose entries ("[Página N]" and a line feed before each page's text) add
// up to exactly `total` UTF-16 code units.
std::vector<PdfPageSpec> pagesTotalling(std::size_t total, int count) {
  std::size_t headers = 0;
  for (int page = 1; page <= count; ++page)
    headers += ("[Página " + std::to_string(page) + "]\n").size() - 1;
  const std::size_t text = total - headers;
  std::vector<PdfPageSpec> pages;
  for (int page = 0; page < count; ++page) {
    // The last page also takes the remainder, so the pages together hold exactly `text` units.
    std::size_t length = text / count + (page == count - 1 ? text % count : 0);
    // Lines of 110 characters and one shorter one, a line feed between them.
    std::vector<std::string> lines;
    // Each full line costs 111 units with its line feed: 250 units become 110, 110 and 28, with
    // two line feeds between them.
    while (length > 0) {
      if (length <= 110) {
        lines.emplace_back(length, 'x');
        length = 0;
      } else if (length == 111) {
        // A line of 110 would leave an empty one.
        lines.emplace_back(55, 'x');
        length -= 56;
      } else {
        lines.emplace_back(110, 'x');
        length -= 111;
      }
    }
    pages.push_back({lines, true, 3});
  }
  return pages;
}

// The limit is 120,000 UTF-16 code units: passed while the pages are read, and then again for
// the text with the two line feeds between pages.
TEST(DocumentReaderTest, TheTextLimitHoldsWhileReadingAndForTheJoinedText) {
  const std::string joined = "El texto supera 120.000 caracteres.";
  const std::string running = "El texto supera 120.000 caracteres. Divide el documento.";
  // Ten pages: their entries are joined with 18 line feeds.
  const struct {
    std::size_t entries;
    const char* failure;  // null: read
  } cases[] = {
      {120'000 - 18, nullptr},  // joined, exactly 120,000
      {120'000 - 17, joined.c_str()},
      {120'000, joined.c_str()},
      {120'001, running.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    const auto pdf = makePdf(pagesTotalling(c.entries, 10));
    if (c.failure) {
      EXPECT_EQ(failureOf(pdf, "largo.pdf", "application/pdf"), c.failure);
    } else {
      const auto result = read(pdf, "largo.pdf", "application/pdf");
      EXPECT_EQ(core::utf16Length(result.text), 120'000u);
      EXPECT_EQ(result.pages, 10);
    }
  }
}

TEST(DocumentReaderTest, ALongPdfStopsAtTheTextLimit) {
  // Each page holds some 6,600 characters: the limit is passed on page 19.
  const std::vector<std::string> lines(60, std::string(110, 'x'));
  const std::vector<PdfPageSpec> pages(20, PdfPageSpec{lines, true, 3});
  EXPECT_EQ(failureOf(makePdf(pages), "largo.pdf", "application/pdf"),
            "El texto supera 120.000 caracteres. Divide el documento.");
}

TEST(MediaTypeTest, TheBytesDecideTheType) {
  // The type comes from the leading bytes alone; anything not recognised is reported as
  // application/octet-stream.
  EXPECT_EQ(sniffMediaType(makePdf({{{"x"}}})), "application/pdf");
  EXPECT_EQ(sniffMediaType(testing::makePlainPng(4, 4)), "image/png");
  EXPECT_EQ(sniffMediaType(testing::makePlainJpeg(4, 4)), "image/jpeg");
  EXPECT_EQ(sniffMediaType(testing::makeTiff(4, 4, 1)), "image/tiff");
  EXPECT_EQ(sniffMediaType("GIF89a......"), "image/gif");
  // The brand after "ftyp" decides: a HEIC brand is image/heic, while the brand in the next case
  // is not taken as an image.
  EXPECT_EQ(sniffMediaType(std::string("\0\0\0\x18"
                                       "ftypheic\0\0\0\0mif1heic",
                                       24)),
            "image/heic");
  EXPECT_EQ(sniffMediaType(std::string("\0\0\0\x18"
                                       "ftypisom\0\0\0\0isommp41",
                                       24)),
            "application/octet-stream");
  EXPECT_EQ(sniffMediaType("hola"), "application/octet-stream");
  // Empty input is reported as application/octet-stream, not as an error.
  EXPECT_EQ(sniffMediaType(""), "application/octet-stream");
}

}  // namespace
}  // namespace quorvel::services::scanner

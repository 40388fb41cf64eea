#pragma once

// Small documents made on the spot for the scanner tests: PDFs with text or with only a
// picture of text, pictures of text, photos with an orientation, HEIC, TIFF.

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::testing {

// One PDF page: its text lines set in type, or (asText false) only a picture of them, so that
// the page has no text of its own.
struct PdfPageSpec {
  std::vector<std::string> lines;
  bool asText = true;
  double fontSize = 14;
};
std::string makePdf(const std::vector<PdfPageSpec>& pages);

// Black text on white, large enough to be recognised.
std::string makeTextPng(const std::vector<std::string>& lines, int width = 1400);
// A plain picture of the given size.
std::string makePlainPng(int width, int height);
std::string makePlainJpeg(int width, int height);
// A JPEG whose EXIF orientation says how to turn it upright (6: a quarter turn clockwise).
std::string withExifOrientation(const std::string& jpeg, int orientation);
// HEIC of a plain picture; empty when this libheif has no HEVC encoder.
std::string makeHeic(int width, int height);
// A TIFF with `frames` pages.
std::string makeTiff(int width, int height, int frames);
// The pictures of the layout checks, each a function of the pixel's place: what every layout
// of them must decode to (transparency laid on white).
enum class Pattern {
  colour,       // red rising left to right, green top to bottom, blue falling
  translucent,  // the colour pattern, its left half at alpha 128
  grey,         // grey rising left to right
  checker,      // black and white squares of 4 pixels
  palette,      // 16 colours of a palette, in diagonal bands
};
struct Rgb {
  int red = 0, green = 0, blue = 0;
};
Rgb patternColour(Pattern pattern, int x, int y, int width, int height);

// How a TIFF of the layout checks stores its picture.
enum class TiffLayout {
  rgbOneStrip,       // 8-bit RGB, uncompressed, one strip
  rgbLzwStrips,      // 8-bit RGB, LZW, 16 rows a strip
  rgbTiles,          // 8-bit RGB in 16 x 16 tiles
  rgbPlanes,         // 8-bit RGB, a plane for each colour
  rgbaUnassociated,  // 8-bit RGB and unassociated alpha (the translucent pattern)
  rgbaAssociated,    // 8-bit RGB premultiplied by its alpha (the translucent pattern)
  rgb16,             // 16-bit RGB
  grey16,            // 16-bit grey, black is zero (the grey pattern)
  bilevelG4,         // 1 bit, white is zero, CCITT group 4, one strip (the checker)
  palette4Bit,       // 4-bit palette (the palette pattern)
  ycbcrJpeg,         // JPEG-compressed YCbCr, 16 rows a strip
};
Pattern patternOf(TiffLayout layout);
std::string makeLayoutTiff(TiffLayout layout, int width, int height, int orientation = 1);

// How a PNG of the layout checks stores its picture.
enum class PngLayout { rgb, rgbInterlaced, rgba16Interlaced, grey1, palette };
Pattern patternOf(PngLayout layout);
std::string makeLayoutPng(PngLayout layout, int width, int height);

// A PNG whose header declares the given size over a little data.
std::string makeDeclaredPng(unsigned width, unsigned height);
// A PDF whose content is encrypted with a password.
std::string makeLockedPdf();

// Width and height of an image, as gdk-pixbuf reads it (after no orientation).
std::pair<int, int> imageSize(const std::string& data);

// A folder removed with its contents at the end of the scope.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path write(const std::string& name, const std::string& data) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quorvel::testing

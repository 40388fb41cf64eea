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

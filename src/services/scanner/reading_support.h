#pragma once

// What the reader, the capture and the preview share: decoded images, PDF pages and text
// recognition. GLib types stay in this header and the sources of this folder.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/scanner/document_reader.h"
#include "services/scanner/scan_preview.h"

typedef struct _PopplerDocument PopplerDocument;

namespace quorvel::services::scanner {

struct GObjectUnref {
  void operator()(void* object) const;
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// Eight bits per pixel, rows packed.
struct GrayBitmap {
  int width = 0;
  int height = 0;
  // Resolution of the render when known (PDF pages), else 0.
  int dpi = 0;
  std::vector<std::uint8_t> pixels;
};

// The one image in `data` (JPEG, PNG, HEIC, TIFF or GIF by its bytes), turned upright by its
// orientation, its longest side at most `maxSide`, never enlarged, transparency laid on white
// except for JPEG and GIF. Null when the data is not such an image, holds more than one frame,
// or declares more than maxImagePixels.
PixbufPtr decodeUprightImage(std::string_view data, int maxSide);

// A JPEG made from a picture, or why none was made.
struct JpegEncoding {
  enum class Failure {
    none,
    // No encoder could be set up for the picture (its size or pixel format, or none at all).
    noEncoder,
    // The encoder took the picture and failed while writing it.
    encoding,
  };
  std::string jpeg;
  Failure failure = Failure::none;
};

// JPEG of `image` at `quality` (0 to 100), transparency laid on white.
JpegEncoding encodeJpeg(GdkPixbuf* image, int quality);

GrayBitmap grayBitmap(GdkPixbuf* image);
GrayBitmap grayBitmap(const RgbaImage& image);
RgbaImage rgbaImage(GdkPixbuf* image);

// A PDF opened on bytes that outlive it.
class PdfDocument {
 public:
  enum class Opening { opened, unreadable, locked };

  explicit PdfDocument(std::string_view data);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  Opening opening() const { return opening_; }
  int pageCount() const;
  // Whether the library returns the page at `index`.
  bool hasPage(int index) const;
  // The page's own text (empty when it has none); nullopt when the page is missing.
  std::optional<std::string> pageText(int index) const;
  // The page on white, scaled to fit `maxWidth` x `maxHeight`; nullopt when it cannot be drawn.
  std::optional<RgbaImage> renderPage(int index, int maxWidth, int maxHeight,
                                      int* dpi = nullptr) const;

 private:
  PopplerDocument* document_ = nullptr;
  Opening opening_ = Opening::unreadable;
};

// The text lines recognised in `bitmap` (Spanish, then English), one per line feed.
std::string recognizeText(const GrayBitmap& bitmap, const CancelFlag& cancel);

}  // namespace quorvel::services::scanner

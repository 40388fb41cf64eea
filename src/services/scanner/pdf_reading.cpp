/*
 * Wraps poppler and cairo for PDF work. PdfDocument opens the caller's bytes without copying them
 * and records whether the file opened, was locked or was unreadable. It then serves page counts,
 * page text and page renders. renderPage fits the page's size in points into the requested box and
 * paints it onto a white cairo surface. It then repacks the surface's 32-bit pixels into RGBA
 * bytes. The deleters let unique_ptr free the GLib, poppler and cairo objects on every early
 * return.
 */
#include <cairo.h>
#include <poppler.h>

#include <algorithm>
#include <cmath>

#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

namespace {

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

using PagePtr = std::unique_ptr<PopplerPage, GObjectUnref>;

// Cairo can address this much; anything bigger is no render we would make.
constexpr int maxRenderSide = 16384;

}  // namespace

void GObjectUnref::operator()(void* object) const {
  if (object) g_object_unref(object);
}

PdfDocument::PdfDocument(std::string_view data) {
  // The bytes are the caller's and outlive the document.
  std::unique_ptr<GBytes, BytesUnref> bytes(g_bytes_new_static(data.data(), data.size()));
  GError* raw = nullptr;
  document_ = poppler_document_new_from_bytes(bytes.get(), nullptr, &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  // Only an encryption error counts as locked. Any other failure keeps the default, unreadable.
  if (document_) {
    opening_ = Opening::opened;
  } else if (error && error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED) {
    opening_ = Opening::locked;
  }
}

PdfDocument::~PdfDocument() {
  if (document_) g_object_unref(document_);
}

int PdfDocument::pageCount() const {
  return document_ ? poppler_document_get_n_pages(document_) : 0;
}

bool PdfDocument::hasPage(int index) const {
  // The temporary PagePtr releases the page as soon as it has been tested.
  return document_ && PagePtr(poppler_document_get_page(document_, index)) != nullptr;
}

std::optional<std::string> PdfDocument::pageText(int index) const {
  if (!document_) return std::nullopt;
  PagePtr page(poppler_document_get_page(document_, index));
  if (!page) return std::nullopt;
  std::unique_ptr<char, decltype(&g_free)> text(poppler_page_get_text(page.get()), g_free);
  // A null text from poppler becomes an empty string.
  return text ? std::string(text.get()) : std::string();
}

std::optional<RgbaImage> PdfDocument::renderPage(int index, int maxWidth, int maxHeight,
                                                 int* dpi) const {
  if (!document_) return std::nullopt;
  PagePtr page(poppler_document_get_page(document_, index));
  if (!page) return std::nullopt;
  double width = 0;
  double height = 0;
  poppler_page_get_size(page.get(), &width, &height);
  // The negated comparisons also reject NaN sizes.
  if (!(width > 0) || !(height > 0)) return std::nullopt;
  // The smaller ratio keeps the aspect and fits both limits. A 612x792-point page in an 800x3200
  // box gets scale 800/612, about 1.307, which gives 800x1035 pixels.
  const double scale = std::min(maxWidth / width, maxHeight / height);
  const int pixelsWide = std::clamp(static_cast<int>(std::lround(width * scale)), 1, maxRenderSide);
  const int pixelsHigh =
      std::clamp(static_cast<int>(std::lround(height * scale)), 1, maxRenderSide);

  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, pixelsWide, pixelsHigh));
  // cairo reports failure through the surface's status, not through a null pointer.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  {
    // The scope destroys the context before the surface is flushed and read.
    std::unique_ptr<cairo_t, CairoDestroy> cairo(cairo_create(surface.get()));
    // Pages have no background of their own.
    cairo_set_source_rgb(cairo.get(), 1, 1, 1);
    cairo_paint(cairo.get());
    // Separate x and y factors make the page fill the surface even after rounding or clamping.
    cairo_scale(cairo.get(), pixelsWide / width, pixelsHigh / height);
    poppler_page_render(page.get(), cairo.get());
    if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  }
  cairo_surface_flush(surface.get());

  RgbaImage image;
  image.width = pixelsWide;
  image.height = pixelsHigh;
  image.pixels.resize(static_cast<std::size_t>(pixelsWide) * pixelsHigh * 4);
  const unsigned char* source = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < pixelsHigh; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(source + static_cast<std::size_t>(y) * stride);
    auto* out = image.pixels.data() + static_cast<std::size_t>(y) * pixelsWide * 4;
    for (int x = 0; x < pixelsWide; ++x) {
      // CAIRO_FORMAT_RGB24 keeps each pixel as a native-endian 32-bit word, with red in bits 16 to
      // 23, green in bits 8 to 15 and blue in bits 0 to 7. The shifts therefore work on any byte
      // order.
      const std::uint32_t pixel = row[x];
      out[x * 4 + 0] = static_cast<std::uint8_t>(pixel >> 16);
      out[x * 4 + 1] = static_cast<std::uint8_t>(pixel >> 8);
      out[x * 4 + 2] = static_cast<std::uint8_t>(pixel);
      out[x * 4 + 3] = 0xFF;
    }
  }
  // Points are 1/72 inch. The 612-point page rendered 800 pixels wide reports 94.
  if (dpi) *dpi = static_cast<int>(std::lround(72.0 * pixelsWide / width));
  return image;
}

}  // namespace quorvel::services::scanner

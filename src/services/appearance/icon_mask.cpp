/*
 * Converts between RgbaImage, whose bytes are premultiplied R, G, B, A, and Cairo ARGB32 surfaces,
 * and uses Cairo to clip a source into the rounded square of the 1024 canvas, to rescale an image
 * to a square size and to write PNG files. Each public function first checks that the width,
 * height and byte count agree. It returns none or false when that check or any Cairo step fails.
 * Surfaces and contexts are owned by unique_ptr deleters, so every early return frees them.
 */
#include "services/appearance/icon_mask.h"

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace quorvel::services {

namespace {

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextFree {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Cairo keeps premultiplied ARGB in native-endian 32-bit words.
Surface toSurface(const RgbaImage& image) {
  // Both sides are premultiplied, so each pixel is only repacked as A<<24 | R<<16 | G<<8 | B. For
  // example, the bytes {255, 128, 0, 255} become 0xFFFF8000. Rows are addressed by stride, which
  // can exceed width*4. The flush comes before writing and mark_dirty after it.
  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(surface.get());
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
      row[x] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) |
               (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
    }
  }
  cairo_surface_mark_dirty(surface.get());
  return surface;
}

// Unpacks each word back to bytes in R, G, B, A order; it assumes an ARGB32 image surface.
RgbaImage fromSurface(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  RgbaImage image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < image.width; ++x) {
      std::uint8_t* p = &image.pixels[(y * image.width + x) * 4];
      p[0] = static_cast<std::uint8_t>(row[x] >> 16);
      p[1] = static_cast<std::uint8_t>(row[x] >> 8);
      p[2] = static_cast<std::uint8_t>(row[x]);
      p[3] = static_cast<std::uint8_t>(row[x] >> 24);
    }
  }
  return image;
}

}  // namespace

std::optional<RgbaImage> maskIconImage(const RgbaImage& source) {
  if (source.width <= 0 || source.height <= 0 ||
      source.pixels.size() != static_cast<std::size_t>(source.width) * source.height * 4) {
    return std::nullopt;
  }
  // A new Cairo image surface starts fully transparent, so everything outside the clip stays as
  // the transparent margin.
  const Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, iconCanvas, iconCanvas));
  if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  const Surface picture = toSurface(source);
  if (!picture) return std::nullopt;
  const std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(canvas.get()));
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_BEST);

  // A rounded-square path of four quarter arcs, clockwise from the top-right corner. With the
  // inset at 102.4 and the side at 819.2, the square ends at 921.6, leaving 102.4 on each side of
  // the 1024 canvas.
  const double x = iconInset, y = iconInset, side = iconSquare, r = iconCornerRadius;
  cairo_new_sub_path(cr.get());
  cairo_arc(cr.get(), x + side - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr.get(), x + side - r, y + side - r, r, 0, M_PI / 2);
  cairo_arc(cr.get(), x + r, y + side - r, r, M_PI / 2, M_PI);
  cairo_arc(cr.get(), x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr.get());
  cairo_set_fill_rule(cr.get(), CAIRO_FILL_RULE_WINDING);
  cairo_clip(cr.get());

  cairo_translate(cr.get(), x, y);
  // Each axis is scaled on its own, so the source fills the square exactly and a non-square source
  // is stretched. A 512 x 512 source is scaled by 1.6.
  cairo_scale(cr.get(), side / source.width, side / source.height);
  cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
  // Padding repeats the edge pixels, so filtering at the border does not blend in transparency.
  cairo_pattern_set_extend(cairo_get_source(cr.get()), CAIRO_EXTEND_PAD);
  cairo_paint(cr.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return fromSurface(canvas.get());
}

std::optional<RgbaImage> resizeIconImage(const RgbaImage& image, int pixels) {
  if (pixels <= 0 || image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::nullopt;
  }
  const Surface source = toSurface(image);
  const Surface target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels));
  if (!source || cairo_surface_status(target.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  const std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(target.get()));
  // Each axis is scaled on its own to `pixels`; for example, 1024 down to 64 scales by 0.0625.
  cairo_scale(cr.get(), static_cast<double>(pixels) / image.width,
              static_cast<double>(pixels) / image.height);
  cairo_set_source_surface(cr.get(), source.get(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_BEST);
  cairo_paint(cr.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  return fromSurface(target.get());
}

bool writeIconPng(const RgbaImage& image, const std::filesystem::path& file) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return false;
  }
  const Surface surface = toSurface(image);
  if (!surface) return false;
  // The temporary file is hidden, sits in the same folder and carries a random number. Because it
  // is in the same folder, rename replaces the target in one step. On any failure the temporary
  // file is removed, and the target is left as it was.
  std::random_device random;
  const auto partial = file.parent_path() /
                       ("." + file.filename().string() + "." + std::to_string(random()) + ".tmp");
  if (cairo_surface_write_to_png(surface.get(), partial.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::remove(partial.c_str());
    return false;
  }
  if (std::rename(partial.c_str(), file.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace quorvel::services

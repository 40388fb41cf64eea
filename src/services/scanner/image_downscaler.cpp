/*
 * Shrinks a picture by box averaging as its pixels arrive. The constructor maps every source
 * column and row to a target column and row and counts how many land in each. add sums the colour
 * channels of incoming pixels into their target pixel. flush divides each sum by that pixel's
 * source count and writes the rounded average into an RGB pixbuf. With rowsInOrder only one target
 * row of sums is kept, and it is flushed when add moves on. finish comes after the last add: it
 * flushes what remains and hands over the pixbuf.
 */
#include "services/scanner/image_downscaler.h"

#include <algorithm>
#include <cmath>

namespace quorvel::services::scanner {

// Scales both sides by maxSide over the longest side and rounds, keeping each side at least 1. For
// example, 4000x3000 with maxSide 2400 gives 2400x1800, and 1x5000 gives 1x2400 instead of 0x2400.
std::pair<int, int> fittingSize(int width, int height, int maxSide) {
  const int longest = std::max(width, height);
  if (longest <= maxSide) return {width, height};
  const double scale = static_cast<double>(maxSide) / longest;
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

ImageDownscaler::ImageDownscaler(int width, int height, int maxSide, bool rowsInOrder)
    : width_(std::max(1, width)), height_(std::max(1, height)), rowsInOrder_(rowsInOrder) {
  std::tie(targetWidth_, targetHeight_) = fittingSize(width_, height_, maxSide);
  targetColumn_.resize(static_cast<std::size_t>(width_));
  columnCount_.assign(static_cast<std::size_t>(targetWidth_), 0);
  rowCount_.assign(static_cast<std::size_t>(targetHeight_), 0);
  for (int x = 0; x < width_; ++x) {
    // Floor of x * targetWidth / width, widened to 64 bits. With width 5 and targetWidth 2,
    // columns 0 to 2 map to 0 and columns 3 to 4 map to 1, giving counts 3 and 2. The target is
    // never wider than the source, so every target column gets at least one source column and
    // flush never divides by zero.
    const int target = static_cast<int>(std::int64_t{x} * targetWidth_ / width_);
    targetColumn_[static_cast<std::size_t>(x)] = target;
    ++columnCount_[static_cast<std::size_t>(target)];
  }
  for (int y = 0; y < height_; ++y) {
    ++rowCount_[static_cast<std::size_t>(std::int64_t{y} * targetHeight_ / height_)];
  }
  const std::size_t rows = rowsInOrder_ ? 1 : static_cast<std::size_t>(targetHeight_);
  sums_.assign(rows * static_cast<std::size_t>(targetWidth_) * 3, 0);
  // A null pixbuf, from a failed allocation, makes flush do nothing and finish return null.
  out_.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, targetWidth_, targetHeight_));
}

void ImageDownscaler::add(int y, int x0, int step, const std::uint8_t* pixels, int count,
                          int channels) {
  if (y < 0 || y >= height_ || step < 1 || channels < 1 || channels > 4) return;
  const int targetRow = static_cast<int>(std::int64_t{y} * targetHeight_ / height_);
  std::uint32_t* row = sums_.data();
  if (rowsInOrder_) {
    // A new target row means the kept row has had all its source rows. It is written out before
    // its sums are cleared.
    if (targetRow != keptRow_) {
      if (keptRow_ >= 0) flush(keptRow_);
      std::fill(sums_.begin(), sums_.end(), 0);
      keptRow_ = targetRow;
    }
  } else {
    row += static_cast<std::size_t>(targetRow) * static_cast<std::size_t>(targetWidth_) * 3;
  }
  const bool grey = channels <= 2;
  const bool alpha = channels == 2 || channels == 4;
  // Stops after count pixels or at the right edge. Columns left of zero are skipped, but their
  // bytes are still stepped over.
  for (int i = 0, x = x0; i < count && x < width_; ++i, x += step, pixels += channels) {
    if (x < 0) continue;
    std::uint32_t red = pixels[0];
    std::uint32_t green = grey ? red : pixels[1];
    std::uint32_t blue = grey ? red : pixels[2];
    if (alpha) {
      const std::uint32_t a = pixels[channels - 1];
      // Lays the pixel on white: alpha 0 gives 255. Red 100 at alpha 128 gives (12800 + 32385) /
      // 255 = 177.
      red = (red * a + 255 * (255 - a)) / 255;
      green = (green * a + 255 * (255 - a)) / 255;
      blue = (blue * a + 255 * (255 - a)) / 255;
    }
    std::uint32_t* sum =
        row + static_cast<std::size_t>(targetColumn_[static_cast<std::size_t>(x)]) * 3;
    sum[0] += red;
    sum[1] += green;
    sum[2] += blue;
  }
}

void ImageDownscaler::flush(int targetRow) {
  if (!out_) return;
  const std::uint32_t* row = sums_.data();
  if (!rowsInOrder_) {
    row += static_cast<std::size_t>(targetRow) * static_cast<std::size_t>(targetWidth_) * 3;
  }
  guchar* target = gdk_pixbuf_get_pixels(out_.get()) +
                   static_cast<std::size_t>(targetRow) * gdk_pixbuf_get_rowstride(out_.get());
  const std::uint32_t rows = rowCount_[static_cast<std::size_t>(targetRow)];
  for (int x = 0; x < targetWidth_; ++x) {
    // n is the number of source pixels in this target pixel. Adding n/2 rounds to nearest, so a
    // sum of 7 over 2 pixels gives 4.
    const std::uint32_t n = columnCount_[static_cast<std::size_t>(x)] * rows;
    for (int c = 0; c < 3; ++c) {
      target[x * 3 + c] = static_cast<guchar>((row[x * 3 + c] + n / 2) / n);
    }
  }
}

PixbufPtr ImageDownscaler::finish() {
  if (rowsInOrder_) {
    if (keptRow_ >= 0) flush(keptRow_);
  } else {
    for (int y = 0; y < targetHeight_; ++y) flush(y);
  }
  sums_.clear();
  sums_.shrink_to_fit();
  return std::move(out_);
}

}  // namespace quorvel::services::scanner

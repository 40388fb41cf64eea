#pragma once

// Shrinks a picture while it is being decoded: each pixel is added to the average of the target
// pixel it falls in as soon as the decoder gives it, so that the picture is never held at its
// full size.

#include <cstdint>
#include <utility>
#include <vector>

#include "services/scanner/reading_support.h"

namespace quorvel::services::scanner {

// Width and height of a picture whose longest side is at most `maxSide`, never enlarged.
std::pair<int, int> fittingSize(int width, int height, int maxSide);

class ImageDownscaler {
 public:
  // `rowsInOrder`: every source row comes whole and in order (one target row is kept at a
  // time); otherwise rows and parts of rows may come in any order, each pixel once.
  ImageDownscaler(int width, int height, int maxSide, bool rowsInOrder);

  int width() const { return targetWidth_; }
  int height() const { return targetHeight_; }

  // Adds `count` pixels of source row `y`, starting at column `x0` and `step` columns apart.
  // A pixel is `channels` bytes: grey, grey and alpha, RGB or RGBA; transparency is laid on
  // white.
  void add(int y, int x0, int step, const std::uint8_t* pixels, int count, int channels);
  // The averaged picture (RGB); null when it cannot be allocated.
  PixbufPtr finish();

 private:
  void flush(int targetRow);

  int width_;
  int height_;
  int targetWidth_;
  int targetHeight_;
  bool rowsInOrder_;
  std::vector<int> targetColumn_;
  std::vector<std::uint32_t> columnCount_;
  std::vector<std::uint32_t> rowCount_;
  // Three sums a target pixel: of one target row, or of all of them.
  std::vector<std::uint32_t> sums_;
  int keptRow_ = -1;
  PixbufPtr out_;
};

}  // namespace quorvel::services::scanner

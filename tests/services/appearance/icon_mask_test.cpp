/*
 * Tests maskIconImage, which takes an RGBA image of any size and, on success, returns a 1024x1024
 * image. That image is transparent in its outer margin and in the rounded corners of a centred
 * square, and holds the source scaled to fill the square. solid() builds opaque one-colour
 * sources, and the tests probe alpha and colour at fixed coordinates. An empty source, or one
 * whose buffer does not match its size, gives an empty result.
 */
#include "services/appearance/icon_mask.h"

#include <gtest/gtest.h>

namespace quorvel::services {
namespace {

// Row-major, four bytes per pixel with alpha 255. pixels starts empty and is appended to, so it
// ends with exactly width*height*4 bytes.
RgbaImage solid(int width, int height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  RgbaImage image{width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    image.pixels.insert(image.pixels.end(), {red, green, blue, 255});
  }
  return image;
}

TEST(IconMask, FillsTheRoundedSquareAndLeavesTheMarginTransparent) {
  // The sizes cover wide, square and very tall-and-narrow sources. The output is 1024 square for
  // each of them.
  for (const auto& [width, height] : {std::pair{300, 200}, std::pair{1024, 1024}, {7, 3000}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const auto masked = maskIconImage(solid(width, height, 200, 40, 10));
    ASSERT_TRUE(masked);
    ASSERT_EQ(masked->width, 1024);
    ASSERT_EQ(masked->height, 1024);
    // The canvas corners, the margin and the rounded corners of the square.
    for (const auto& [x, y] : {std::pair{0, 0},
                               {1023, 0},
                               {0, 1023},
                               {1023, 1023},
                               {101, 512},
                               {512, 101},
                               {923, 512},
                               {512, 923},
                               {110, 110},
                               {913, 913}}) {
      // Points at 101 and 923 are transparent, while 104 and 919 below are opaque, so the square's
      // edges lie between these values. (110,110) and (913,913) fall inside the square's bounds
      // but are cut off by its rounded corners.
      EXPECT_EQ(masked->alphaAt(x, y), 0) << x << "," << y;
    }
    // Inside the square, along its edges too: the source scaled to fill it.
    for (const auto& [x, y] : {std::pair{512, 512},
                               {104, 512},
                               {919, 512},
                               {512, 104},
                               {512, 919},
                               {160, 160},
                               {863, 863}}) {
      EXPECT_EQ(masked->alphaAt(x, y), 255) << x << "," << y;
      // Byte offset of the RGBA pixel at (x, y), for example (512,512) gives (512*1024+512)*4 =
      // 2,099,200. The colour must match the source exactly, with no blending at the edges.
      const std::uint8_t* p = &masked->pixels[(y * 1024 + x) * 4];
      EXPECT_EQ(p[0], 200);
      EXPECT_EQ(p[1], 40);
      EXPECT_EQ(p[2], 10);
    }
  }
}

// The 100-pixel source splits at x=50. Scaled into a square that spans roughly 104 to 919, that
// split lands near x=512.
TEST(IconMask, ScalesTheSourceIntoTheSquare) {
  // Left half red, right half blue: the boundary lands in the middle of the square.
  RgbaImage halves = solid(100, 100, 255, 0, 0);
  for (int y = 0; y < 100; ++y) {
    for (int x = 50; x < 100; ++x) {
      std::uint8_t* p = &halves.pixels[(y * 100 + x) * 4];
      p[0] = 0;
      p[2] = 255;
    }
  }
  const auto masked = maskIconImage(halves);
  ASSERT_TRUE(masked);
  // The red channel (offset 0) just left of the middle, and the blue channel (offset 2) just right
  // of it.
  EXPECT_EQ(masked->pixels[(512 * 1024 + 480) * 4 + 0], 255);
  EXPECT_EQ(masked->pixels[(512 * 1024 + 545) * 4 + 2], 255);
}

TEST(IconMask, RefusesAnEmptyOrMalformedSource) {
  // An empty image, and a 10x10 image with 12 bytes instead of 400, both give no result.
  EXPECT_FALSE(maskIconImage(RgbaImage{}));
  EXPECT_FALSE(maskIconImage(RgbaImage{10, 10, std::vector<std::uint8_t>(12)}));
}

}  // namespace
}  // namespace quorvel::services
